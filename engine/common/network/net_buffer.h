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
// Empties the buffer: position 0 and the overflow flag cleared; the capacity stays.
void BF_Clear(sizebuf_t *bf);
// Sets the overflow flag when the position lies past the capacity; returns the flag.
qboolean BF_CheckOverflow(sizebuf_t *bf);
// A position outside 0..nDataBits is refused: the flag is set and the position clamped.
void BF_SeekToBit(sizebuf_t *bf, int bitPos);
// BF_SeekToBit at bytePos * 8.
void BF_SeekToByte(sizebuf_t *bf, int bytePos);
// Cuts bitstoremove bits out at startbit, moving the rest of the data down; the position
// becomes startbit. A run that does not lie inside the data is refused with the flag.
void BF_ExciseBits(sizebuf_t *bf, int startbit, int bitstoremove);

// BF_InitExt with the capacity of the whole storage.
static inline void BF_Init(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes)
{
	BF_InitExt(bf, pDebugName, pData, nBytes, -1);
}

// The inline queries: positions and sizes in bits, or in bytes (written rounded up, left and the
// capacity rounded down).
static inline int BF_GetNumBitsWritten(const sizebuf_t *bf) { return bf->iCurBit; }
static inline int BF_GetNumBytesWritten(const sizebuf_t *bf) { return (bf->iCurBit + 7) >> 3; }
static inline int BF_GetNumBitsLeft(const sizebuf_t *bf) { return bf->nDataBits - bf->iCurBit; }
static inline int BF_GetNumBytesLeft(const sizebuf_t *bf) { return BF_GetNumBitsLeft(bf) >> 3; }
static inline int BF_GetMaxBytes(const sizebuf_t *bf) { return bf->nDataBits >> 3; }
static inline byte *BF_GetData(const sizebuf_t *bf) { return bf->pData; }
static inline const char *BF_GetName(const sizebuf_t *bf) { return bf->pDebugName; }

// Writers. Widths outside 1..32 are refused like a write that does not fit.
// Any non-zero nValue writes a 1.
void BF_WriteOneBit(sizebuf_t *bf, int nValue);
// The low numbits bits of curData; bCheckRange is not used.
void BF_WriteUBitLongExt(sizebuf_t *bf, uint32_t curData, int numbits, qboolean bCheckRange);
// The low numbits-1 bits, then a sign bit (1 for a negative value).
void BF_WriteSBitLong(sizebuf_t *bf, int32_t data, int numbits);
// BF_WriteSBitLong when bSigned, else the unsigned write.
void BF_WriteBitLong(sizebuf_t *bf, uint32_t data, int numbits, qboolean bSigned);
// 8 bits signed and unsigned, 16 bits signed and unsigned, 32 bits.
void BF_WriteChar(sizebuf_t *bf, int val);
void BF_WriteByte(sizebuf_t *bf, int val);
void BF_WriteShort(sizebuf_t *bf, int val);
void BF_WriteWord(sizebuf_t *bf, int val);
void BF_WriteLong(sizebuf_t *bf, int32_t val);
// The 32 bits of a float; the two give the same bits on the wire.
void BF_WriteFloat(sizebuf_t *bf, float val);
void BF_WriteBitFloat(sizebuf_t *bf, float val);
// 16-bit fixed point: 1/8 unit, or 1/2 unit with the big-world feature bit of host.features.
void BF_WriteCoord(sizebuf_t *bf, float val);
// Three BF_WriteCoord.
void BF_WriteVec3Coord(sizebuf_t *bf, const float *fa);
// The angle folded into 0..360 and quantised to numbits.
void BF_WriteBitAngle(sizebuf_t *bf, float fAngle, int numbits);
// Raw bits of a byte array, byte 0 first; true when no overflow.
qboolean BF_WriteBits(sizebuf_t *bf, const void *pData, int nBits);
// BF_WriteBits of nBytes whole bytes.
qboolean BF_WriteBytes(sizebuf_t *bf, const void *pBuf, int nBytes);
// The bytes and the terminating zero; NULL writes a single zero byte.
qboolean BF_WriteString(sizebuf_t *bf, const char *pStr);

// BF_WriteUBitLongExt with the range check asked for.
static inline void BF_WriteUBitLong(sizebuf_t *bf, uint32_t curData, int numbits)
{
	BF_WriteUBitLongExt(bf, curData, numbits, true);
}

// Readers: 0 past the end. An unsigned 8-bit read with fewer than 8 bits left returns 0
// without the flag and without moving, so opcode loops stop cleanly at the end of a message.
int BF_ReadOneBit(sizebuf_t *bf);
// numbits (1..32) bits as an unsigned number.
uint32_t BF_ReadUBitLong(sizebuf_t *bf, int numbits);
// numbits bits as a two's-complement number, as BF_WriteSBitLong wrote them.
int32_t BF_ReadSBitLong(sizebuf_t *bf, int numbits);
// BF_ReadSBitLong (its bits) when bSigned, else BF_ReadUBitLong.
uint32_t BF_ReadBitLong(sizebuf_t *bf, int numbits, qboolean bSigned);
// The widths of the writers: 8 bits signed and unsigned, 16 bits signed and unsigned, 32 bits.
int BF_ReadChar(sizebuf_t *bf);
int BF_ReadByte(sizebuf_t *bf);
int BF_ReadShort(sizebuf_t *bf);
int BF_ReadWord(sizebuf_t *bf);
int32_t BF_ReadLong(sizebuf_t *bf);
// The 32 bits of a float.
float BF_ReadFloat(sizebuf_t *bf);
float BF_ReadBitFloat(sizebuf_t *bf);
// A coordinate as BF_WriteCoord wrote it.
float BF_ReadCoord(sizebuf_t *bf);
// Three BF_ReadCoord.
void BF_ReadVec3Coord(sizebuf_t *bf, float *fa);
// Degrees in (-180, 180].
float BF_ReadBitAngle(sizebuf_t *bf, int numbits);
// The last partial byte gets the remaining bits in its low bits (its high bits cleared). A
// block that does not fit reads nothing, leaves the output alone and returns false.
qboolean BF_ReadBits(sizebuf_t *bf, void *pOutData, int nBits);
// BF_ReadBits of nBytes whole bytes.
qboolean BF_ReadBytes(sizebuf_t *bf, void *pOut, int nBytes);
// Up to a zero byte, the end of the data or, with bLine, a newline; at most 4095 characters,
// every '%' turned into '.'. The text lives in one static buffer that the next call overwrites.
char *BF_ReadStringExt(sizebuf_t *bf, qboolean bLine);

// Up to a zero byte; the Line form also stops at a newline.
static inline char *BF_ReadString(sizebuf_t *bf) { return BF_ReadStringExt(bf, false); }
static inline char *BF_ReadStringLine(sizebuf_t *bf) { return BF_ReadStringExt(bf, true); }

// Toward zero, saturating at the 32-bit range (NaN gives 0): out-of-range values from the game
// or the wire are no undefined behaviour.
int32_t BF_Truncate(double v);

// The 16-bit value with its two bytes swapped.
short BF_BigShort(short swap);
