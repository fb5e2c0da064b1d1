// net_buffer.h — the bit buffer every network message is built in and parsed from: values of
// 1..32 bits packed least significant bit first with no alignment, over caller-owned storage.
// Nothing here fails loudly: a write that does not fit or a read past the end sets bOverflow,
// which stays set until the buffer is cleared or bound again.
#pragma once
#include "talvex_types.h"

typedef struct sizebuf_s
{
	qboolean bOverflow;     // a read or write ran past the end
	const char *pDebugName; // for diagnostics only; never owned
	byte *pData;            // caller-owned storage
	int iCurBit;            // read/write position in bits
	int nDataBits;          // capacity in bits (the end of the data when parsing)
} sizebuf_t;

// Capacity is nBytes * 8 bits, or nMaxBits when that is not -1 (never more than the storage).
void BF_InitExt(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes, int nMaxBits);
// As BF_InitExt, keeping the debug name, with the position at iStartBit (behind a header).
void BF_StartWriting(sizebuf_t *bf, void *pData, int nBytes, int iStartBit, int nBits);
void BF_Clear(sizebuf_t *bf);
// Sets the overflow flag when the position lies past the capacity; returns the flag.
qboolean BF_CheckOverflow(sizebuf_t *bf);
// A position outside 0..nDataBits is refused: the flag is set and the position clamped.
void BF_SeekToBit(sizebuf_t *bf, int bitPos);
void BF_SeekToByte(sizebuf_t *bf, int bytePos);
// Cuts bitstoremove bits out at startbit, moving the rest of the data down; the position
// becomes startbit. A run that does not lie inside the data is refused with the flag.
void BF_ExciseBits(sizebuf_t *bf, int startbit, int bitstoremove);

static inline void BF_Init(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes)
{
	BF_InitExt(bf, pDebugName, pData, nBytes, -1);
}

// The inline queries.
static inline int BF_GetNumBitsWritten(const sizebuf_t *bf) { return bf->iCurBit; }
static inline int BF_GetNumBytesWritten(const sizebuf_t *bf) { return (bf->iCurBit + 7) >> 3; }
static inline int BF_GetNumBitsLeft(const sizebuf_t *bf) { return bf->nDataBits - bf->iCurBit; }
static inline int BF_GetNumBytesLeft(const sizebuf_t *bf) { return BF_GetNumBitsLeft(bf) >> 3; }
static inline int BF_GetMaxBytes(const sizebuf_t *bf) { return bf->nDataBits >> 3; }
static inline byte *BF_GetData(const sizebuf_t *bf) { return bf->pData; }
static inline const char *BF_GetName(const sizebuf_t *bf) { return bf->pDebugName; }

// Writers. Widths outside 1..32 are refused like a write that does not fit.
void BF_WriteOneBit(sizebuf_t *bf, int nValue);
void BF_WriteUBitLongExt(sizebuf_t *bf, uint32_t curData, int numbits, qboolean bCheckRange);
// The low numbits-1 bits, then a sign bit (1 for a negative value).
void BF_WriteSBitLong(sizebuf_t *bf, int32_t data, int numbits);
void BF_WriteBitLong(sizebuf_t *bf, uint32_t data, int numbits, qboolean bSigned);
void BF_WriteChar(sizebuf_t *bf, int val);
void BF_WriteByte(sizebuf_t *bf, int val);
void BF_WriteShort(sizebuf_t *bf, int val);
void BF_WriteWord(sizebuf_t *bf, int val);
void BF_WriteLong(sizebuf_t *bf, int32_t val);
void BF_WriteFloat(sizebuf_t *bf, float val);
void BF_WriteBitFloat(sizebuf_t *bf, float val);
// 16-bit fixed point: 1/8 unit, or 1/2 unit with the big-world feature bit of host.features.
void BF_WriteCoord(sizebuf_t *bf, float val);
void BF_WriteVec3Coord(sizebuf_t *bf, const float *fa);
// The angle folded into 0..360 and quantised to numbits.
void BF_WriteBitAngle(sizebuf_t *bf, float fAngle, int numbits);
// Raw bits of a byte array, byte 0 first; true when no overflow.
qboolean BF_WriteBits(sizebuf_t *bf, const void *pData, int nBits);
qboolean BF_WriteBytes(sizebuf_t *bf, const void *pBuf, int nBytes);
// The bytes and the terminating zero; NULL writes a single zero byte.
qboolean BF_WriteString(sizebuf_t *bf, const char *pStr);

static inline void BF_WriteUBitLong(sizebuf_t *bf, uint32_t curData, int numbits)
{
	BF_WriteUBitLongExt(bf, curData, numbits, true);
}

// Readers: 0 past the end. An unsigned 8-bit read with fewer than 8 bits left returns 0
// without the flag and without moving, so opcode loops stop cleanly at the end of a message.
int BF_ReadOneBit(sizebuf_t *bf);
uint32_t BF_ReadUBitLong(sizebuf_t *bf, int numbits);
int32_t BF_ReadSBitLong(sizebuf_t *bf, int numbits);
uint32_t BF_ReadBitLong(sizebuf_t *bf, int numbits, qboolean bSigned);
int BF_ReadChar(sizebuf_t *bf);
int BF_ReadByte(sizebuf_t *bf);
int BF_ReadShort(sizebuf_t *bf);
int BF_ReadWord(sizebuf_t *bf);
int32_t BF_ReadLong(sizebuf_t *bf);
float BF_ReadFloat(sizebuf_t *bf);
float BF_ReadBitFloat(sizebuf_t *bf);
float BF_ReadCoord(sizebuf_t *bf);
void BF_ReadVec3Coord(sizebuf_t *bf, float *fa);
// Degrees in (-180, 180].
float BF_ReadBitAngle(sizebuf_t *bf, int numbits);
// The last partial byte gets the remaining bits in its low bits (its high bits cleared). A
// block that does not fit reads nothing, leaves the output alone and returns false.
qboolean BF_ReadBits(sizebuf_t *bf, void *pOutData, int nBits);
qboolean BF_ReadBytes(sizebuf_t *bf, void *pOut, int nBytes);
// Up to a zero byte, the end of the data or, with bLine, a newline; at most 4095 characters,
// every '%' turned into '.'. The text lives in one static buffer that the next call overwrites.
char *BF_ReadStringExt(sizebuf_t *bf, qboolean bLine);

static inline char *BF_ReadString(sizebuf_t *bf) { return BF_ReadStringExt(bf, false); }
static inline char *BF_ReadStringLine(sizebuf_t *bf) { return BF_ReadStringExt(bf, true); }

short BF_BigShort(short swap);
