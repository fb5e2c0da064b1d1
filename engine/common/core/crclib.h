// crclib.h — checksums of memory: CRC-32, the move-message checksum byte, MD5 digests and the
// case-blind name hash (checksums of game files are the filesystem's). Clients and the game
// library compute the same values, so every constant and order here is part of the protocol.
#pragma once
#include "talvex_types.h"

// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), in little-endian memory order:
// the move-message checksum reads it as 1024 bytes.
extern const dword crc32table[256];

// A running CRC-32: Init sets the register to all ones, the Process calls feed it bytes (a count of
// 0 or less feeds none), Final inverts it into the checksum.
void CRC32_Init(dword *pulCRC);
void CRC32_ProcessByte(dword *pulCRC, byte ch);
void CRC32_ProcessBuffer(dword *pulCRC, const void *pBuffer, int nBuffer);
void CRC32_Final(dword *pulCRC);
// The checksum byte of a client move message: at most 60 bytes of base, salted by sequence.
byte CRC32_BlockSequence(const byte *base, int length, int sequence);

typedef struct
{
	uint32_t buf[4];  // running state
	uint32_t bits[2]; // message length in bits, low word first
	byte in[64];      // pending block
} MD5Context_t;

// Starts a digest.
void MD5Init(MD5Context_t *ctx);
// Hashes len more bytes.
void MD5Update(MD5Context_t *ctx, const byte *buf, uint len);
// Writes the digest, then clears the whole context.
void MD5Final(byte digest[16], MD5Context_t *ctx);
// The compression function over one 64-byte block, given as 16 little-endian words.
void MD5Transform(uint32_t buf[4], const uint32_t in[16]);

// The bucket of a name in [0, hashSize), case-blind.
uint Com_HashKey(const char *text, uint hashSize);
