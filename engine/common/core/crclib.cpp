// crclib.cpp — CRC-32, the move-message checksum, MD5 and the name hash.
#include "crclib.h"
#include <stdio.h>
#include <string.h>
#include "common.h"

// Starting from all ones makes leading zero bytes count: a register of 0 would stay 0 through
// them, because entry 0 of the table is 0.
#define CRC32_INIT_VALUE 0xFFFFFFFFu
#define CRC32_XOR_VALUE 0xFFFFFFFFu
#define CRC_BLOCK_MAX 60     // bytes of a move message that the checksum covers
// The table's size in bytes, 256 entries of 4; CRC32_BlockSequence relies on it to keep its read
// inside the table.
#define CRC_TABLE_BYTES 1024

// Entry i is byte i after eight shifts through the reflected polynomial 0xEDB88320.
const dword crc32table[256] = {
	0x00000000, 0x77073096, 0xee0e612c, 0x990951ba, 0x076dc419, 0x706af48f, 0xe963a535, 0x9e6495a3,
	0x0edb8832, 0x79dcb8a4, 0xe0d5e91e, 0x97d2d988, 0x09b64c2b, 0x7eb17cbd, 0xe7b82d07, 0x90bf1d91,
	0x1db71064, 0x6ab020f2, 0xf3b97148, 0x84be41de, 0x1adad47d, 0x6ddde4eb, 0xf4d4b551, 0x83d385c7,
	0x136c9856, 0x646ba8c0, 0xfd62f97a, 0x8a65c9ec, 0x14015c4f, 0x63066cd9, 0xfa0f3d63, 0x8d080df5,
	0x3b6e20c8, 0x4c69105e, 0xd56041e4, 0xa2677172, 0x3c03e4d1, 0x4b04d447, 0xd20d85fd, 0xa50ab56b,
	0x35b5a8fa, 0x42b2986c, 0xdbbbc9d6, 0xacbcf940, 0x32d86ce3, 0x45df5c75, 0xdcd60dcf, 0xabd13d59,
	0x26d930ac, 0x51de003a, 0xc8d75180, 0xbfd06116, 0x21b4f4b5, 0x56b3c423, 0xcfba9599, 0xb8bda50f,
	0x2802b89e, 0x5f058808, 0xc60cd9b2, 0xb10be924, 0x2f6f7c87, 0x58684c11, 0xc1611dab, 0xb6662d3d,
	0x76dc4190, 0x01db7106, 0x98d220bc, 0xefd5102a, 0x71b18589, 0x06b6b51f, 0x9fbfe4a5, 0xe8b8d433,
	0x7807c9a2, 0x0f00f934, 0x9609a88e, 0xe10e9818, 0x7f6a0dbb, 0x086d3d2d, 0x91646c97, 0xe6635c01,
	0x6b6b51f4, 0x1c6c6162, 0x856530d8, 0xf262004e, 0x6c0695ed, 0x1b01a57b, 0x8208f4c1, 0xf50fc457,
	0x65b0d9c6, 0x12b7e950, 0x8bbeb8ea, 0xfcb9887c, 0x62dd1ddf, 0x15da2d49, 0x8cd37cf3, 0xfbd44c65,
	0x4db26158, 0x3ab551ce, 0xa3bc0074, 0xd4bb30e2, 0x4adfa541, 0x3dd895d7, 0xa4d1c46d, 0xd3d6f4fb,
	0x4369e96a, 0x346ed9fc, 0xad678846, 0xda60b8d0, 0x44042d73, 0x33031de5, 0xaa0a4c5f, 0xdd0d7cc9,
	0x5005713c, 0x270241aa, 0xbe0b1010, 0xc90c2086, 0x5768b525, 0x206f85b3, 0xb966d409, 0xce61e49f,
	0x5edef90e, 0x29d9c998, 0xb0d09822, 0xc7d7a8b4, 0x59b33d17, 0x2eb40d81, 0xb7bd5c3b, 0xc0ba6cad,
	0xedb88320, 0x9abfb3b6, 0x03b6e20c, 0x74b1d29a, 0xead54739, 0x9dd277af, 0x04db2615, 0x73dc1683,
	0xe3630b12, 0x94643b84, 0x0d6d6a3e, 0x7a6a5aa8, 0xe40ecf0b, 0x9309ff9d, 0x0a00ae27, 0x7d079eb1,
	0xf00f9344, 0x8708a3d2, 0x1e01f268, 0x6906c2fe, 0xf762575d, 0x806567cb, 0x196c3671, 0x6e6b06e7,
	0xfed41b76, 0x89d32be0, 0x10da7a5a, 0x67dd4acc, 0xf9b9df6f, 0x8ebeeff9, 0x17b7be43, 0x60b08ed5,
	0xd6d6a3e8, 0xa1d1937e, 0x38d8c2c4, 0x4fdff252, 0xd1bb67f1, 0xa6bc5767, 0x3fb506dd, 0x48b2364b,
	0xd80d2bda, 0xaf0a1b4c, 0x36034af6, 0x41047a60, 0xdf60efc3, 0xa867df55, 0x316e8eef, 0x4669be79,
	0xcb61b38c, 0xbc66831a, 0x256fd2a0, 0x5268e236, 0xcc0c7795, 0xbb0b4703, 0x220216b9, 0x5505262f,
	0xc5ba3bbe, 0xb2bd0b28, 0x2bb45a92, 0x5cb36a04, 0xc2d7ffa7, 0xb5d0cf31, 0x2cd99e8b, 0x5bdeae1d,
	0x9b64c2b0, 0xec63f226, 0x756aa39c, 0x026d930a, 0x9c0906a9, 0xeb0e363f, 0x72076785, 0x05005713,
	0x95bf4a82, 0xe2b87a14, 0x7bb12bae, 0x0cb61b38, 0x92d28e9b, 0xe5d5be0d, 0x7cdcefb7, 0x0bdbdf21,
	0x86d3d2d4, 0xf1d4e242, 0x68ddb3f8, 0x1fda836e, 0x81be16cd, 0xf6b9265b, 0x6fb077e1, 0x18b74777,
	0x88085ae6, 0xff0f6a70, 0x66063bca, 0x11010b5c, 0x8f659eff, 0xf862ae69, 0x616bffd3, 0x166ccf45,
	0xa00ae278, 0xd70dd2ee, 0x4e048354, 0x3903b3c2, 0xa7672661, 0xd06016f7, 0x4969474d, 0x3e6e77db,
	0xaed16a4a, 0xd9d65adc, 0x40df0b66, 0x37d83bf0, 0xa9bcae53, 0xdebb9ec5, 0x47b2cf7f, 0x30b5ffe9,
	0xbdbdf21c, 0xcabac28a, 0x53b39330, 0x24b4a3a6, 0xbad03605, 0xcdd70693, 0x54de5729, 0x23d967bf,
	0xb3667a2e, 0xc4614ab8, 0x5d681b02, 0x2a6f2b94, 0xb40bbe37, 0xc30c8ea1, 0x5a05df1b, 0x2d02ef8d,
};

void CRC32_Init(dword *pulCRC)
{
	*pulCRC = CRC32_INIT_VALUE;
}

// The low byte of the register, mixed with the input byte, picks the table entry, and the other
// three bytes move down. From 0xFFFFFFFF, byte 0 picks entry 0xFF: 0x00FFFFFF ^ 0x2D02EF8D gives
// 0x2DFD1072.
static inline dword CRC32_Step(dword crc, byte ch)
{
	return (crc >> 8) ^ crc32table[(crc ^ ch) & 0xFF];
}

void CRC32_ProcessByte(dword *pulCRC, byte ch)
{
	*pulCRC = CRC32_Step(*pulCRC, ch);
}

// Byte steps up to 4-byte alignment, then 8 bytes per pass as two little-endian words: the
// result is that of the byte-by-byte definition.
void CRC32_ProcessBuffer(dword *pulCRC, const void *pBuffer, int nBuffer)
{
	const byte *p = (const byte *)pBuffer;
	dword crc = *pulCRC;
	// The count is tested first, so a zero or negative nBuffer passes through all three loops
	// without reading. Alignment matters only for speed here, since the words below are loaded
	// with memcpy.
	for (; nBuffer > 0 && ((uintptr_t)p & 3); nBuffer--)
		crc = CRC32_Step(crc, *p++);
	for (; nBuffer >= 8; nBuffer -= 8, p += 8) {
		dword w[2];
		memcpy(w, p, sizeof(w));
		// One XOR mixes in four message bytes; each of the four steps then uses the lowest byte as
		// its index and shifts the next one down. This matches the byte-wise result only because a
		// little-endian load puts the first byte in the lowest bits.
		crc ^= w[0];
		for (int k = 0; k < 4; k++)
			crc = (crc >> 8) ^ crc32table[crc & 0xFF];
		crc ^= w[1];
		for (int k = 0; k < 4; k++)
			crc = (crc >> 8) ^ crc32table[crc & 0xFF];
	}
	// Takes the up to 7 bytes left over from the 8-byte passes.
	for (; nBuffer > 0; nBuffer--)
		crc = CRC32_Step(crc, *p++);
	*pulCRC = crc;
}

// Applied once, after the last byte: a second call would invert the value back into the running
// register.
void CRC32_Final(dword *pulCRC)
{
	*pulCRC ^= CRC32_XOR_VALUE;
}

// Joins the clamped message with 4 salt bytes taken from the CRC table at a place set by sequence,
// and keeps the low byte of the CRC over both. With a length of 0 or less, base is not read and
// only the salt is hashed.
byte CRC32_BlockSequence(const byte *base, int length, int sequence)
{
	byte buffer[CRC_BLOCK_MAX + 4];
	const int n = length < 0 ? 0 : (length > CRC_BLOCK_MAX ? CRC_BLOCK_MAX : length);
	const uint32_t seq = (uint32_t)sequence;
	// Uses the magnitude of sequence, negated unsigned so that INT_MIN does not overflow. The
	// remainder is 0 to 1019, so the 4 bytes read end inside the 1024-byte table: sequence 1021
	// and sequence -1 both give offset 1.
	const uint32_t offset = (sequence < 0 ? 0u - seq : seq) % (CRC_TABLE_BYTES - 4);
	if (n)
		memcpy(buffer, base, n);
	// The offset counts bytes, not entries, so the salt may straddle two entries and depends on
	// the table's byte order in memory.
	memcpy(buffer + n, (const byte *)crc32table + offset, 4);
	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, buffer, n + 4);
	CRC32_Final(&crc);
	return (byte)(crc & 0xFF);
}

// MD5 after RFC 1321.

static inline uint32_t MD5_Load32(const byte *p)
{
	// Built byte by byte, so p needs no alignment. The cast on p[3] keeps a top byte of 0x80 or
	// more from being shifted into the sign bit of an int.
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void MD5_Store32(byte *p, uint32_t v)
{
	p[0] = (byte)v;
	p[1] = (byte)(v >> 8);
	p[2] = (byte)(v >> 16);
	p[3] = (byte)(v >> 24);
}

// A bit count of 0 also marks the pending block as empty, so ctx->in needs no clearing: bytes
// beyond the count are not read.
void MD5Init(MD5Context_t *ctx)
{
	ctx->buf[0] = 0x67452301u;
	ctx->buf[1] = 0xEFCDAB89u;
	ctx->buf[2] = 0x98BADCFEu;
	ctx->buf[3] = 0x10325476u;
	ctx->bits[0] = ctx->bits[1] = 0;
}

// Unpacks the block into words first, which lets MD5Update pass pointers straight into the
// caller's data.
static void MD5_TransformBlock(uint32_t buf[4], const byte block[64])
{
	uint32_t in[16];
	for (int i = 0; i < 16; i++)
		in[i] = MD5_Load32(block + i * 4);
	MD5Transform(buf, in);
}

// Tops up a partly filled pending block, compresses whole blocks directly from the caller's
// buffer, and keeps the tail for the next call. Splitting the input differently over several calls
// therefore gives the same digest.
void MD5Update(MD5Context_t *ctx, const byte *buf, uint len)
{
	// The fill of the pending block follows from the bit count, so it must be read before the
	// count advances: after 70 bytes, 560 >> 3 is 70, and 70 & 63 leaves 6.
	uint32_t used = (ctx->bits[0] >> 3) & 0x3F;
	const uint32_t low = ctx->bits[0] + ((uint32_t)len << 3);
	// A sum smaller than what it started from has wrapped, so one is carried into the high word.
	// The three bits that len << 3 pushes out are added below through len >> 29.
	if (low < ctx->bits[0])
		ctx->bits[1]++;
	ctx->bits[0] = low;
	ctx->bits[1] += (uint32_t)len >> 29;

	if (used) {
		const uint32_t room = 64 - used;
		// Strictly less: when len equals room the block is full and has to be compressed now, as a
		// fill of 64 would later read as 0.
		if (len < room) {
			memcpy(ctx->in + used, buf, len);
			return;
		}
		memcpy(ctx->in + used, buf, room);
		MD5_TransformBlock(ctx->buf, ctx->in);
		buf += room;
		len -= room;
	}
	for (; len >= 64; buf += 64, len -= 64)
		MD5_TransformBlock(ctx->buf, buf);
	// The pending block is empty at this point, either from the start or just compressed, so the
	// tail goes to its beginning.
	if (len)
		memcpy(ctx->in, buf, len);
}

void MD5Final(byte digest[16], MD5Context_t *ctx)
{
	byte lengthbytes[8];
	// The length is saved before padding, because the MD5Update calls below advance the bit count
	// as well.
	MD5_Store32(lengthbytes, ctx->bits[0]);
	MD5_Store32(lengthbytes + 4, ctx->bits[1]);
	// Pad with 0x80 and zeros up to 56 bytes mod 64, then the bit count.
	static const byte padding[64] = { 0x80 };
	const uint32_t used = (ctx->bits[0] >> 3) & 0x3F;
	// Adds 1 to 64 bytes, so the 0x80 marker always fits: a fill of 10 takes 46 bytes to reach 56,
	// while a fill of 60 takes 60 and ends at 56 in the following block.
	MD5Update(ctx, padding, used < 56 ? 56 - used : 120 - used);
	// These 8 bytes complete the last block, which makes MD5Update compress it before the state is
	// read out.
	MD5Update(ctx, lengthbytes, 8);
	for (int i = 0; i < 4; i++)
		MD5_Store32(digest + i * 4, ctx->buf[i]);
	// The cleared state is not a valid starting state; the context needs MD5Init before it is used
	// again.
	memset(ctx, 0, sizeof(*ctx));
}

// Bitwise choice without a branch: y where x has a 1, z where it has a 0. MD5_F2 reuses it with z
// as the selector.
#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_F2(x, y, z) MD5_F1(z, x, y)
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))
// Adds, rotates w left by s, then adds x. The macro repeats w, x and s, so they must be free of
// side effects, and s must lie in 1 to 31 to keep both shifts defined.
#define MD5_STEP(f, w, x, y, z, data, s) \
	(w += f(x, y, z) + data, w = w << s | w >> (32 - s), w += x)

// Four rounds of 16 steps, each step updating one register. The arguments rotate from line to line
// instead of the values being moved, so the order of the lines is part of the algorithm.
void MD5Transform(uint32_t buf[4], const uint32_t in[16])
{
	uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

	MD5_STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478u, 7);
	MD5_STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756u, 12);
	MD5_STEP(MD5_F1, c, d, a, b, in[2] + 0x242070dbu, 17);
	MD5_STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceeeu, 22);
	MD5_STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0fafu, 7);
	MD5_STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62au, 12);
	MD5_STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613u, 17);
	MD5_STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501u, 22);
	MD5_STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8u, 7);
	MD5_STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7afu, 12);
	MD5_STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1u, 17);
	MD5_STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7beu, 22);
	MD5_STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122u, 7);
	MD5_STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193u, 12);
	MD5_STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438eu, 17);
	MD5_STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821u, 22);

	// Each later round visits all 16 words in its own order: here the index grows by 5 modulo 16,
	// in the third round by 3 from 5, in the fourth by 7 from 0.
	MD5_STEP(MD5_F2, a, b, c, d, in[1] + 0xf61e2562u, 5);
	MD5_STEP(MD5_F2, d, a, b, c, in[6] + 0xc040b340u, 9);
	MD5_STEP(MD5_F2, c, d, a, b, in[11] + 0x265e5a51u, 14);
	MD5_STEP(MD5_F2, b, c, d, a, in[0] + 0xe9b6c7aau, 20);
	MD5_STEP(MD5_F2, a, b, c, d, in[5] + 0xd62f105du, 5);
	MD5_STEP(MD5_F2, d, a, b, c, in[10] + 0x02441453u, 9);
	MD5_STEP(MD5_F2, c, d, a, b, in[15] + 0xd8a1e681u, 14);
	MD5_STEP(MD5_F2, b, c, d, a, in[4] + 0xe7d3fbc8u, 20);
	MD5_STEP(MD5_F2, a, b, c, d, in[9] + 0x21e1cde6u, 5);
	MD5_STEP(MD5_F2, d, a, b, c, in[14] + 0xc33707d6u, 9);
	MD5_STEP(MD5_F2, c, d, a, b, in[3] + 0xf4d50d87u, 14);
	MD5_STEP(MD5_F2, b, c, d, a, in[8] + 0x455a14edu, 20);
	MD5_STEP(MD5_F2, a, b, c, d, in[13] + 0xa9e3e905u, 5);
	MD5_STEP(MD5_F2, d, a, b, c, in[2] + 0xfcefa3f8u, 9);
	MD5_STEP(MD5_F2, c, d, a, b, in[7] + 0x676f02d9u, 14);
	MD5_STEP(MD5_F2, b, c, d, a, in[12] + 0x8d2a4c8au, 20);

	MD5_STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942u, 4);
	MD5_STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681u, 11);
	MD5_STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122u, 16);
	MD5_STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380cu, 23);
	MD5_STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44u, 4);
	MD5_STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9u, 11);
	MD5_STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60u, 16);
	MD5_STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70u, 23);
	MD5_STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6u, 4);
	MD5_STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fau, 11);
	MD5_STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085u, 16);
	MD5_STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05u, 23);
	MD5_STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039u, 4);
	MD5_STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5u, 11);
	MD5_STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8u, 16);
	MD5_STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665u, 23);

	MD5_STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244u, 6);
	MD5_STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97u, 10);
	MD5_STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7u, 15);
	MD5_STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039u, 21);
	MD5_STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3u, 6);
	MD5_STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92u, 10);
	MD5_STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47du, 15);
	MD5_STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1u, 21);
	MD5_STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4fu, 6);
	MD5_STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0u, 10);
	MD5_STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314u, 15);
	MD5_STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1u, 21);
	MD5_STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82u, 6);
	MD5_STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235u, 10);
	MD5_STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bbu, 15);
	MD5_STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391u, 21);

	// Adding to the old state rather than replacing it chains this block to those before it.
	buf[0] += a;
	buf[1] += b;
	buf[2] += c;
	buf[3] += d;
}

// Mixes the position into each step, modulo 2^32: "ab" and "AB" both give 97, then (97 + 1) * 37 +
// 98 = 3724, which is bucket 652 of 1024. Bytes from 0x80 up count as negative whatever the
// platform's char is. An empty text or a hashSize of 0 gives 0, the latter avoiding a division by
// zero.
uint Com_HashKey(const char *text, uint hashSize)
{
	uint32_t h = 0;
	for (uint32_t i = 0; text[i]; i++)
		h = (h + i) * 37u + (uint32_t)(int32_t)(signed char)Q_tolower(text[i]);
	return hashSize ? h % hashSize : 0;
}
