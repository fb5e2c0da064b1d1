// net_buffer.cpp — bit packing for every network message, least significant bit first.
#include "net_buffer.h"
#include <limits.h>
#include <math.h>
#include <string.h>
#include "common.h"

// The word paths load storage bytes straight into integers: bit i of the message must be
// bit i of the little-endian word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "bit buffer needs a little-endian host");

static const uint32_t FEATURE_BIG_WORLD = 0x1; // host.features: coordinates in 1/2 units

static inline uint32_t BF_LowMask(int n) // n in 0..32
{
	return (uint32_t)(((uint64_t)1 << n) - 1);
}

// Bytes that hold data: accesses never go past them, whatever the storage size.
static inline int BF_DataBytes(const sizebuf_t *bf)
{
	return (bf->nDataBits + 7) >> 3;
}

// Stores the low n (1..32) bits of value at bit pos and leaves every other bit alone. Stores go
// to the 8-byte words of the data, so consecutive fields modify the same word in place (and the
// processor forwards each store to the next load); near the end of the data the bytes go one
// at a time.
static inline void BF_PutBits(byte *data, int limit, int pos, uint32_t value, int n)
{
	const int at = (pos >> 6) << 3, shift = pos & 63;
	const uint64_t mask = BF_LowMask(n), bits = value & mask;

	if (at + 16 <= limit) {
		uint64_t w;
		memcpy(&w, data + at, sizeof w);
		w = (w & ~(mask << shift)) | (bits << shift);
		memcpy(data + at, &w, sizeof w);
		if (shift + n > 64) {
			memcpy(&w, data + at + 8, sizeof w);
			w = (w & ~(mask >> (64 - shift))) | (bits >> (64 - shift));
			memcpy(data + at + 8, &w, sizeof w);
		}
		return;
	}
	byte *p = data + (pos >> 3);
	const int bit = pos & 7;
	for (int i = 0, count = (bit + n + 7) >> 3; i < count; i++)
		p[i] = (byte)((p[i] & ~((mask << bit) >> (i * 8))) | ((bits << bit) >> (i * 8)));
}

static inline uint32_t BF_GetBits(const byte *data, int limit, int pos, int n)
{
	const byte *p = data + (pos >> 3);
	const int shift = pos & 7;
	uint64_t w = 0;

	if ((pos >> 3) + 8 <= limit)
		memcpy(&w, p, sizeof w);
	else
		for (int i = 0, count = (shift + n + 7) >> 3; i < count; i++)
			w |= (uint64_t)p[i] << (i * 8);
	return (uint32_t)(w >> shift) & BF_LowMask(n);
}

static inline void BF_SetOverflow(sizebuf_t *bf)
{
	bf->bOverflow = true;
	bf->iCurBit = bf->nDataBits;
}

// A run of numbits (any count) that does not fit sets the flag and parks the position at the end.
static inline qboolean BF_Fits(sizebuf_t *bf, int numbits)
{
	if (numbits >= 0 && numbits <= bf->nDataBits - bf->iCurBit)
		return true;
	BF_SetOverflow(bf);
	return false;
}

static inline qboolean BF_FitsWidth(sizebuf_t *bf, int numbits)
{
	if (numbits >= 1 && numbits <= 32)
		return BF_Fits(bf, numbits);
	BF_SetOverflow(bf);
	return false;
}

static inline void BF_Put(sizebuf_t *bf, uint32_t value, int numbits)
{
	BF_PutBits(bf->pData, BF_DataBytes(bf), bf->iCurBit, value, numbits);
	bf->iCurBit += numbits;
}

static inline uint32_t BF_Get(sizebuf_t *bf, int numbits)
{
	const uint32_t value = BF_GetBits(bf->pData, BF_DataBytes(bf), bf->iCurBit, numbits);
	bf->iCurBit += numbits;
	return value;
}

int32_t BF_Truncate(double v)
{
	if (v != v)
		return 0;
	if (v >= (double)INT32_MAX)
		return INT32_MAX;
	if (v <= (double)INT32_MIN)
		return INT32_MIN;
	return (int32_t)v;
}

static float BF_CoordScale(qboolean writing)
{
	if (host.features & FEATURE_BIG_WORLD)
		return writing ? 2.0f : 0.5f;
	return writing ? 8.0f : 0.125f;
}

void BF_StartWriting(sizebuf_t *bf, void *pData, int nBytes, int iStartBit, int nBits)
{
	const int64_t storage = nBytes > 0 ? (int64_t)nBytes * 8 : 0;
	int64_t capacity = (nBits == -1 || nBits > storage) ? storage : (nBits > 0 ? nBits : 0);

	if (capacity > INT_MAX)
		capacity = INT_MAX;
	bf->pData = (byte *)pData;
	bf->nDataBits = (int)capacity;
	bf->iCurBit = 0;
	bf->bOverflow = false;
	BF_SeekToBit(bf, iStartBit);
}

void BF_InitExt(sizebuf_t *bf, const char *pDebugName, void *pData, int nBytes, int nMaxBits)
{
	BF_StartWriting(bf, pData, nBytes, 0, nMaxBits);
	bf->pDebugName = pDebugName;
}

void BF_Clear(sizebuf_t *bf)
{
	bf->iCurBit = 0;
	bf->bOverflow = false;
}

qboolean BF_CheckOverflow(sizebuf_t *bf)
{
	Assert(bf != NULL);
	if (!bf)
		return true; // the assertion returns while another fatal error is being handled
	if (bf->iCurBit > bf->nDataBits)
		bf->bOverflow = true;
	return bf->bOverflow;
}

void BF_SeekToBit(sizebuf_t *bf, int bitPos)
{
	if (bitPos >= 0 && bitPos <= bf->nDataBits) {
		bf->iCurBit = bitPos;
		return;
	}
	bf->bOverflow = true;
	bf->iCurBit = bitPos < 0 ? 0 : bf->nDataBits;
}

void BF_SeekToByte(sizebuf_t *bf, int bytePos)
{
	BF_SeekToBit(bf, bytePos > INT_MAX / 8 ? INT_MAX : (bytePos < 0 ? -1 : bytePos * 8));
}

void BF_ExciseBits(sizebuf_t *bf, int startbit, int bitstoremove)
{
	if (startbit < 0 || bitstoremove < 0 || startbit > bf->nDataBits - bitstoremove) {
		bf->bOverflow = true;
		return;
	}
	// The source is always ahead of the destination, so moving upward in place is safe.
	const int limit = BF_DataBytes(bf);
	int src = startbit + bitstoremove, dst = startbit;
	while (src < bf->nDataBits) {
		const int n = bf->nDataBits - src < 32 ? bf->nDataBits - src : 32;
		BF_PutBits(bf->pData, limit, dst, BF_GetBits(bf->pData, limit, src, n), n);
		src += n;
		dst += n;
	}
	bf->iCurBit = startbit;
	bf->nDataBits -= bitstoremove;
}

void BF_WriteOneBit(sizebuf_t *bf, int nValue)
{
	if (bf->bOverflow || !BF_Fits(bf, 1))
		return;
	byte *p = bf->pData + (bf->iCurBit >> 3);
	const byte bit = (byte)(1u << (bf->iCurBit & 7));
	*p = nValue ? (byte)(*p | bit) : (byte)(*p & ~bit);
	bf->iCurBit++;
}

void BF_WriteUBitLongExt(sizebuf_t *bf, uint32_t curData, int numbits, qboolean bCheckRange)
{
	if (BF_FitsWidth(bf, numbits))
		BF_Put(bf, curData, numbits);
}

void BF_WriteSBitLong(sizebuf_t *bf, int32_t data, int numbits)
{
	if (!BF_FitsWidth(bf, numbits))
		return;
	// The sign bit is that of the whole value, even when the value does not fit in numbits.
	const uint32_t sign = data < 0 ? 1u << (numbits - 1) : 0;
	BF_Put(bf, ((uint32_t)data & BF_LowMask(numbits - 1)) | sign, numbits);
}

void BF_WriteBitLong(sizebuf_t *bf, uint32_t data, int numbits, qboolean bSigned)
{
	if (bSigned)
		BF_WriteSBitLong(bf, (int32_t)data, numbits);
	else
		BF_WriteUBitLongExt(bf, data, numbits, true);
}

void BF_WriteChar(sizebuf_t *bf, int val)
{
	BF_WriteSBitLong(bf, val, 8);
}

void BF_WriteByte(sizebuf_t *bf, int val)
{
	BF_WriteUBitLongExt(bf, (uint32_t)val, 8, true);
}

void BF_WriteShort(sizebuf_t *bf, int val)
{
	BF_WriteSBitLong(bf, val, 16);
}

void BF_WriteWord(sizebuf_t *bf, int val)
{
	BF_WriteUBitLongExt(bf, (uint32_t)val, 16, true);
}

void BF_WriteLong(sizebuf_t *bf, int32_t val)
{
	BF_WriteSBitLong(bf, val, 32);
}

void BF_WriteFloat(sizebuf_t *bf, float val)
{
	BF_WriteBits(bf, &val, 32);
}

void BF_WriteBitFloat(sizebuf_t *bf, float val)
{
	uint32_t bits;
	memcpy(&bits, &val, sizeof bits);
	BF_WriteUBitLongExt(bf, bits, 32, true);
}

void BF_WriteCoord(sizebuf_t *bf, float val)
{
	BF_WriteSBitLong(bf, BF_Truncate((double)val * BF_CoordScale(true)), 16);
}

void BF_WriteVec3Coord(sizebuf_t *bf, const float *fa)
{
	for (int i = 0; i < 3; i++)
		BF_WriteCoord(bf, fa[i]);
}

void BF_WriteBitAngle(sizebuf_t *bf, float fAngle, int numbits)
{
	if (!BF_FitsWidth(bf, numbits))
		return;
	// Single precision as the peers compute it; 360 folds to 2^numbits, which the mask drops.
	float a = fmodf(fAngle, 360.0f);
	if (a < 0.0f)
		a += 360.0f;
	const float d = a * ldexpf(1.0f, numbits) / 360.0f;
	const uint64_t steps = d >= 0.0f ? (uint64_t)d : 0; // NaN from an infinite angle gives 0
	BF_WriteUBitLongExt(bf, (uint32_t)steps, numbits, true);
}

qboolean BF_WriteBits(sizebuf_t *bf, const void *pData, int nBits)
{
	if (!BF_Fits(bf, nBits))
		return false;
	const byte *src = (const byte *)pData;
	for (; nBits >= 32; nBits -= 32, src += 4) {
		uint32_t w;
		memcpy(&w, src, sizeof w);
		BF_Put(bf, w, 32);
	}
	for (; nBits >= 8; nBits -= 8)
		BF_Put(bf, *src++, 8);
	if (nBits)
		BF_Put(bf, *src, nBits);
	return !bf->bOverflow;
}

qboolean BF_WriteBytes(sizebuf_t *bf, const void *pBuf, int nBytes)
{
	return BF_WriteBits(bf, pBuf, nBytes > INT_MAX / 8 ? -1 : nBytes * 8);
}

qboolean BF_WriteString(sizebuf_t *bf, const char *pStr)
{
	if (!pStr)
		pStr = "";
	return BF_WriteBytes(bf, pStr, Q_strlen(pStr) + 1);
}

int BF_ReadOneBit(sizebuf_t *bf)
{
	if (bf->bOverflow || !BF_Fits(bf, 1))
		return 0;
	const int bit = (bf->pData[bf->iCurBit >> 3] >> (bf->iCurBit & 7)) & 1;
	bf->iCurBit++;
	return bit;
}

uint32_t BF_ReadUBitLong(sizebuf_t *bf, int numbits)
{
	// A byte read at the end of a message is the parsers' clean stop, not an overflow.
	if (numbits == 8 && bf->nDataBits - bf->iCurBit < 8 && bf->nDataBits >= bf->iCurBit)
		return 0;
	if (!BF_FitsWidth(bf, numbits))
		return 0;
	return BF_Get(bf, numbits);
}

int32_t BF_ReadSBitLong(sizebuf_t *bf, int numbits)
{
	if (!BF_FitsWidth(bf, numbits))
		return 0;
	const uint32_t raw = BF_Get(bf, numbits);
	const uint32_t top = 1u << (numbits - 1);
	const uint32_t value = raw & (top - 1);
	return (int32_t)((raw & top) ? value - top : value);
}

uint32_t BF_ReadBitLong(sizebuf_t *bf, int numbits, qboolean bSigned)
{
	if (bSigned)
		return (uint32_t)BF_ReadSBitLong(bf, numbits);
	return BF_ReadUBitLong(bf, numbits);
}

int BF_ReadChar(sizebuf_t *bf)
{
	return BF_ReadSBitLong(bf, 8);
}

int BF_ReadByte(sizebuf_t *bf)
{
	return (int)BF_ReadUBitLong(bf, 8);
}

int BF_ReadShort(sizebuf_t *bf)
{
	return BF_ReadSBitLong(bf, 16);
}

int BF_ReadWord(sizebuf_t *bf)
{
	return (int)BF_ReadUBitLong(bf, 16);
}

int32_t BF_ReadLong(sizebuf_t *bf)
{
	return BF_ReadSBitLong(bf, 32);
}

float BF_ReadFloat(sizebuf_t *bf)
{
	const uint32_t bits = BF_ReadUBitLong(bf, 32);
	float val;
	memcpy(&val, &bits, sizeof val);
	return val;
}

float BF_ReadBitFloat(sizebuf_t *bf)
{
	float val = 0.0f;
	BF_ReadBits(bf, &val, 32);
	return val;
}

float BF_ReadCoord(sizebuf_t *bf)
{
	return (float)BF_ReadShort(bf) * BF_CoordScale(false);
}

void BF_ReadVec3Coord(sizebuf_t *bf, float *fa)
{
	for (int i = 0; i < 3; i++)
		fa[i] = BF_ReadCoord(bf);
}

float BF_ReadBitAngle(sizebuf_t *bf, int numbits)
{
	const uint32_t v = BF_ReadUBitLong(bf, numbits);
	if (numbits < 1 || numbits > 32)
		return 0.0f;
	float angle = (float)((double)v * 360.0 / ldexp(1.0, numbits));
	if (angle > 180.0f)
		angle -= 360.0f;
	return angle;
}

qboolean BF_ReadBits(sizebuf_t *bf, void *pOutData, int nBits)
{
	if (!BF_Fits(bf, nBits))
		return false;
	byte *dst = (byte *)pOutData;
	for (; nBits >= 32; nBits -= 32, dst += 4) {
		const uint32_t w = BF_Get(bf, 32);
		memcpy(dst, &w, sizeof w);
	}
	for (; nBits >= 8; nBits -= 8)
		*dst++ = (byte)BF_Get(bf, 8);
	if (nBits)
		*dst = (byte)BF_Get(bf, nBits);
	return !bf->bOverflow;
}

qboolean BF_ReadBytes(sizebuf_t *bf, void *pOut, int nBytes)
{
	return BF_ReadBits(bf, pOut, nBytes > INT_MAX / 8 ? -1 : nBytes * 8);
}

char *BF_ReadStringExt(sizebuf_t *bf, qboolean bLine)
{
	static char text[4096];
	int l = 0;

	while (l < (int)sizeof(text) - 1) {
		const int c = BF_ReadByte(bf);
		if (!c || (bLine && c == '\n'))
			break;
		// A received text must never act as a format string.
		text[l++] = c == '%' ? '.' : (char)c;
	}
	text[l] = '\0';
	return text;
}

short BF_BigShort(short swap)
{
	const uint16_t u = (uint16_t)swap;
	return (short)(uint16_t)((u >> 8) | (u << 8));
}
