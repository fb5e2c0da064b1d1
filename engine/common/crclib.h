// crclib.h — checksums: CRC-32 of buffers and game files, the move-message checksum byte, the
// map checksum, MD5 digests and the case-blind name hash. Clients and the game library compute
// the same values, so every constant and order here is part of the protocol.
#pragma once
#include "talvex_types.h"

// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), in little-endian memory order:
// the move-message checksum reads it as 1024 bytes.
extern const dword crc32table[256];

void CRC32_Init(dword *pulCRC);
void CRC32_ProcessByte(dword *pulCRC, byte ch);
void CRC32_ProcessBuffer(dword *pulCRC, const void *pBuffer, int nBuffer);
void CRC32_Final(dword *pulCRC);
// The checksum byte of a client move message: at most 60 bytes of base, salted by sequence.
byte CRC32_BlockSequence(const byte *base, int length, int sequence);
// The register over a whole game file, without the final inversion; false when it can't be read.
qboolean CRC32_File(dword *crcvalue, const char *filename);
// The map checksum of a BSP file (the entity lump never counts); untouched on failure.
qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer);

typedef struct
{
	uint32_t buf[4];  // running state
	uint32_t bits[2]; // message length in bits, low word first
	byte in[64];      // pending block
} MD5Context_t;

void MD5Init(MD5Context_t *ctx);
void MD5Update(MD5Context_t *ctx, const byte *buf, uint len);
// Writes the digest, then clears the whole context.
void MD5Final(byte digest[16], MD5Context_t *ctx);
void MD5Transform(uint32_t buf[4], const uint32_t in[16]);
// MD5 of a game file, the 16 seed bytes hashed first when seed is given.
qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const uint32_t seed[4]);

// The bucket of a name in [0, hashSize), case-blind.
uint Com_HashKey(const char *text, uint hashSize);
