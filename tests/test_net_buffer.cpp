// The bit buffer: bit order, the encodings, the end-of-data rules, raw blocks, strings, excision.
#include <gtest/gtest.h>
#include <math.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "common.h"
#include "net_buffer.h"

namespace {

// Bit i of a message is bit i % 8 of byte i / 8: the model every packed value must match.
int BitAt(const std::vector<byte> &data, int i)
{
	// The shift by three picks the byte and the low three bits of i pick the bit inside it, lowest
	// first: i = 10 reads bit 2 of byte 1. The caller keeps i inside the vector; there is no range
	// check.
	return (data[i >> 3] >> (i & 7)) & 1;
}

// Clears the target bit before setting it, so a 1 left from earlier content can become 0 and the
// other seven bits keep their values. The bit argument must be 0 or 1, as a larger number would
// spill into neighbouring bits.
void SetBit(std::vector<byte> &data, int i, int bit)
{
	data[i >> 3] = (byte)((data[i >> 3] & ~(1 << (i & 7))) | (bit << (i & 7)));
}

// Scope guard over the whole host.features word. The destructor puts the old word back on every
// way out of the scope, so one case's features can't change how the next case scales its
// coordinates.
struct BigWorld
{
	// The initialiser of saved runs before the body, so it holds the old word and not the one just
	// assigned.
	explicit BigWorld(uint32_t features) : saved(host.features) { host.features = features; }
	~BigWorld() { host.features = saved; }
	uint32_t saved;
};

} // namespace

// Pins the wire layout with hand-computed bytes. The fields stack upwards from bit 0: 1, plus 17
// << 1 = 34, plus 0x1234 << 6 = 0x48D00, gives 0x48D23, stored low byte first as 23 8D 04.
TEST(NetBuffer, BitOrder)
{
	byte data[4] = {};
	sizebuf_t bf;
	BF_Init(&bf, "test", data, sizeof data);
	BF_WriteOneBit(&bf, 1);
	BF_WriteUBitLong(&bf, 17, 5);
	BF_WriteUBitLong(&bf, 0x1234, 16);
	EXPECT_EQ(bf.iCurBit, 22);
	EXPECT_EQ(data[0], 0x23);
	EXPECT_EQ(data[1], 0x8D);
	EXPECT_EQ(data[2], 0x04);
	EXPECT_FALSE(bf.bOverflow);
}

// Each case writes one value into a zeroed buffer, then reads the raw field and the value back.
TEST(NetBuffer, Encodings)
{
	// Some raw values worked out: -3 in 6 bits is 64 - 3 = 0x3D; short 40000 keeps its low 15
	// bits, 7232, with the top bit taken from the sign of the value; a coordinate is scaled by 8,
	// or by 2 under feature bit 1, and -0.1 * 8 = -0.8 truncates to 0; the angle -90 is 270 / 360
	// * 65536 = 49152.
	const struct
	{
		const char *name;
		void (*write)(sizebuf_t *);
		int bits;
		uint32_t raw;
		double (*read)(sizebuf_t *);
		// A double holds every 32-bit integer and every float exactly, so one column serves all
		// the readers.
		double value;
		uint32_t features;
	} cases[] = {
		{ "short -1", [](sizebuf_t *b) { BF_WriteShort(b, -1); }, 16, 0xFFFF,
			[](sizebuf_t *b) { return (double)BF_ReadShort(b); }, -1, 0 },
		{ "short -32768", [](sizebuf_t *b) { BF_WriteShort(b, -32768); }, 16, 0x8000,
			[](sizebuf_t *b) { return (double)BF_ReadShort(b); }, -32768, 0 },
		{ "short 40000", [](sizebuf_t *b) { BF_WriteShort(b, 40000); }, 16, 7232,
			[](sizebuf_t *b) { return (double)BF_ReadShort(b); }, 7232, 0 },
		{ "sbit 1 of -1", [](sizebuf_t *b) { BF_WriteSBitLong(b, -1, 1); }, 1, 1,
			[](sizebuf_t *b) { return (double)BF_ReadSBitLong(b, 1); }, -1, 0 },
		{ "char -128", [](sizebuf_t *b) { BF_WriteChar(b, -128); }, 8, 0x80,
			[](sizebuf_t *b) { return (double)BF_ReadChar(b); }, -128, 0 },
		{ "long min", [](sizebuf_t *b) { BF_WriteLong(b, INT32_MIN); }, 32, 0x80000000u,
			[](sizebuf_t *b) { return (double)BF_ReadLong(b); }, INT32_MIN, 0 },
		{ "bitlong signed -3", [](sizebuf_t *b) { BF_WriteBitLong(b, (uint32_t)-3, 6, true); }, 6, 0x3D,
			[](sizebuf_t *b) { return (double)(int32_t)BF_ReadBitLong(b, 6, true); }, -3, 0 },
		{ "word 65535", [](sizebuf_t *b) { BF_WriteWord(b, 65535); }, 16, 0xFFFF,
			[](sizebuf_t *b) { return (double)BF_ReadWord(b); }, 65535, 0 },
		{ "float", [](sizebuf_t *b) { BF_WriteFloat(b, -2.5f); }, 32, 0xC0200000u,
			[](sizebuf_t *b) { return (double)BF_ReadFloat(b); }, -2.5, 0 },
		{ "bitfloat", [](sizebuf_t *b) { BF_WriteBitFloat(b, 0.75f); }, 32, 0x3F400000u,
			[](sizebuf_t *b) { return (double)BF_ReadBitFloat(b); }, 0.75, 0 },
		{ "coord 1", [](sizebuf_t *b) { BF_WriteCoord(b, 1.0f); }, 16, 8,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, 1.0, 0 },
		{ "coord -0.1", [](sizebuf_t *b) { BF_WriteCoord(b, -0.1f); }, 16, 0,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, 0.0, 0 },
		{ "coord -4096", [](sizebuf_t *b) { BF_WriteCoord(b, -4096.0f); }, 16, 0x8000,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, -4096.0, 0 },
		{ "coord big world 1", [](sizebuf_t *b) { BF_WriteCoord(b, 1.0f); }, 16, 2,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, 1.0, 1 },
		{ "coord big world -16384", [](sizebuf_t *b) { BF_WriteCoord(b, -16384.0f); }, 16, 0x8000,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, -16384.0, 1 },
		// Conversions saturate: far values keep the wire rule of the signed writer, NaN is 0.
		{ "coord huge", [](sizebuf_t *b) { BF_WriteCoord(b, 1e30f); }, 16, 0x7FFF,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, 32767 / 8.0, 0 },
		{ "coord -huge", [](sizebuf_t *b) { BF_WriteCoord(b, -1e30f); }, 16, 0x8000,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, -4096.0, 0 },
		{ "coord nan", [](sizebuf_t *b) { BF_WriteCoord(b, NAN); }, 16, 0,
			[](sizebuf_t *b) { return (double)BF_ReadCoord(b); }, 0.0, 0 },
		{ "angle -90", [](sizebuf_t *b) { BF_WriteBitAngle(b, -90.0f, 16); }, 16, 49152,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 16); }, -90.0, 0 },
		{ "angle 360", [](sizebuf_t *b) { BF_WriteBitAngle(b, 360.0f, 16); }, 16, 0,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 16); }, 0.0, 0 },
		{ "angle 180", [](sizebuf_t *b) { BF_WriteBitAngle(b, 180.0f, 8); }, 8, 128,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 8); }, 180.0, 0 },
		{ "angle -1e-6", [](sizebuf_t *b) { BF_WriteBitAngle(b, -1e-6f, 16); }, 16, 0,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 16); }, 0.0, 0 },
		{ "angle 32 bits", [](sizebuf_t *b) { BF_WriteBitAngle(b, 90.0f, 32); }, 32, 0x40000000u,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 32); }, 90.0, 0 },
		{ "angle inf", [](sizebuf_t *b) { BF_WriteBitAngle(b, INFINITY, 16); }, 16, 0,
			[](sizebuf_t *b) { return (double)BF_ReadBitAngle(b, 16); }, 0.0, 0 },
	};
	for (const auto &c : cases) {
		// Has to be alive for both the write and the read, since both sides take the coordinate
		// scale from host.features.
		BigWorld features(c.features);
		// Behind a 3-bit prefix, so no value starts on a byte boundary.
		byte data[16] = {};
		sizebuf_t bf;
		BF_Init(&bf, "test", data, sizeof data);
		BF_WriteUBitLong(&bf, 5, 3);
		c.write(&bf);
		EXPECT_EQ(bf.iCurBit, 3 + c.bits) << c.name;
		BF_SeekToBit(&bf, 3);
		// The raw bits are checked apart from the decoded value, because a matching mistake in
		// writer and reader would cancel out in a plain round trip.
		EXPECT_EQ(BF_ReadUBitLong(&bf, c.bits), c.raw) << c.name;
		BF_SeekToBit(&bf, 3);
		EXPECT_DOUBLE_EQ(c.read(&bf), c.value) << c.name;
		EXPECT_FALSE(bf.bOverflow) << c.name;
	}

	// Three coordinates take 3 * 16 = 48 bits. 4095.875 * 8 = 32767 is the largest value the
	// signed 16-bit field can carry, and -2.5 * 8 = -20 covers the negative side.
	byte data[8] = {};
	sizebuf_t bf;
	BF_Init(&bf, "vec", data, sizeof data);
	const float v[3] = { 1.0f, -2.5f, 4095.875f };
	float back[3];
	BF_WriteVec3Coord(&bf, v);
	EXPECT_EQ(bf.iCurBit, 48);
	BF_SeekToBit(&bf, 0);
	BF_ReadVec3Coord(&bf, back);
	EXPECT_FLOAT_EQ(back[0], 1.0f);
	EXPECT_FLOAT_EQ(back[1], -2.5f);
	EXPECT_FLOAT_EQ(back[2], 4095.875f);
	EXPECT_EQ(BF_BigShort((short)0x1234), 0x3412);
}

// Random fields of 1..32 bits at every alignment, over storage that is exactly as long as the
// data (not a multiple of 4: the sanitizer build catches any access past it), against the model.
TEST(NetBuffer, MixedWidthsMatchBitModel)
{
	// The fixed seed makes every run draw the same fields, so a failing round number can be
	// reproduced.
	std::mt19937 rng(4101);
	for (int round = 0; round < 200; round++) {
		const int bytes = 1 + (int)(rng() % 61);
		// Both vectors start from the same random bytes, not zeros, so a write that disturbs a
		// neighbouring bit shows up in the comparison.
		std::vector<byte> data(bytes), model(bytes);
		for (int i = 0; i < bytes; i++)
			data[i] = model[i] = (byte)rng();
		sizebuf_t bf;
		BF_Init(&bf, "mixed", data.data(), bytes);

		struct Field { int bits; uint32_t value; bool sign; };
		std::vector<Field> fields;
		for (;;) {
			// Members of a braced list are evaluated left to right, which keeps the order of the
			// random draws fixed.
			Field f = { 1 + (int)(rng() % 32), (uint32_t)rng(), (rng() & 1) != 0 };
			// The first field that would not fit ends the round, so overflow is never provoked
			// here and up to 31 trailing bits stay unwritten.
			if (bf.iCurBit + f.bits > bytes * 8)
				break;
			const int at = bf.iCurBit;
			if (f.sign)
				BF_WriteSBitLong(&bf, (int32_t)f.value, f.bits);
			else
				BF_WriteUBitLong(&bf, f.value, f.bits);
			// Shifting a 32-bit 1 by 32 is undefined, so the full width needs its own branch.
			const uint32_t low = f.bits == 32 ? f.value : f.value & ((1u << f.bits) - 1);
			for (int i = 0; i < f.bits; i++) {
				int bit = (low >> i) & 1;
				// The signed writer takes the top bit from the sign of the value, not from the
				// value's own bit at that place: 9 (binary 1001) written as 4 signed bits leaves
				// 0001 and reads back as 1.
				if (f.sign && i == f.bits - 1)
					bit = (int32_t)f.value < 0;
				SetBit(model, at + i, bit);
			}
			fields.push_back(f);
		}
		ASSERT_FALSE(bf.bOverflow);
		// Bits after the last field keep their old values too.
		ASSERT_EQ(data, model) << "round " << round;

		BF_SeekToBit(&bf, 0);
		int at = 0;
		for (const Field &f : fields) {
			uint32_t expect = 0;
			for (int i = 0; i < f.bits; i++)
				expect |= (uint32_t)BitAt(model, at + i) << i;
			if (f.sign) {
				const int64_t top = (int64_t)1 << (f.bits - 1);
				// Sign extension by hand: with the top bit set the value is the low bits minus
				// top, so a 1-bit field holding 1 gives 0 - 1 = -1. The 64-bit type keeps top
				// positive even for 32-bit fields.
				const int64_t v = (expect & top) ? (int64_t)(expect & (top - 1)) - top : expect;
				ASSERT_EQ(BF_ReadSBitLong(&bf, f.bits), v);
			} else {
				ASSERT_EQ(BF_ReadUBitLong(&bf, f.bits), expect);
			}
			at += f.bits;
		}
		ASSERT_FALSE(bf.bOverflow);
	}
}

TEST(NetBuffer, EndOfData)
{
	byte data[4] = {};
	sizebuf_t bf;

	// A byte read with 0..7 bits left is the parsers' clean stop; other reads overflow.
	BF_Init(&bf, "end", data, sizeof data);
	// Leaves 32 - 27 = 5 bits, too few for a byte. The byte read, the 8-bit field read and the
	// string read all return empty results without raising the flag or moving the cursor.
	BF_SeekToBit(&bf, 27);
	EXPECT_EQ(BF_ReadByte(&bf), 0);
	EXPECT_EQ(BF_ReadUBitLong(&bf, 8), 0u);
	EXPECT_STREQ(BF_ReadString(&bf), "");
	EXPECT_FALSE(bf.bOverflow);
	EXPECT_EQ(bf.iCurBit, 27);
	EXPECT_EQ(BF_ReadShort(&bf), 0);
	EXPECT_TRUE(bf.bOverflow);
	// The failed 16-bit read moves the cursor to the end, so a parser that carries on finds no
	// bits left.
	EXPECT_EQ(bf.iCurBit, 32);

	// Once the flag is set, single bits neither read nor write.
	data[0] = 0xFF;
	// Seeking back does not lower the flag. The first byte is all ones, so the 0 returned below
	// shows that no bit was read.
	BF_SeekToBit(&bf, 0);
	EXPECT_EQ(BF_ReadOneBit(&bf), 0);
	EXPECT_EQ(bf.iCurBit, 0);
	BF_WriteOneBit(&bf, 0);
	EXPECT_EQ(data[0], 0xFF);
	EXPECT_TRUE(BF_CheckOverflow(&bf));
	// Clearing lowers the flag but leaves the storage alone, which is why the next bit read is
	// still 1.
	BF_Clear(&bf);
	EXPECT_FALSE(bf.bOverflow);
	EXPECT_EQ(BF_ReadOneBit(&bf), 1);

	// 33 bits into 32: the write that does not fit writes nothing and parks at the end.
	BF_Init(&bf, "end", data, sizeof data);
	BF_WriteLong(&bf, 0x12345678);
	BF_WriteOneBit(&bf, 1);
	EXPECT_TRUE(bf.bOverflow);
	EXPECT_EQ(bf.iCurBit, 32);
	BF_Init(&bf, "end", data, sizeof data);
	BF_WriteUBitLong(&bf, 0, 17);
	// 17 + 16 = 33 bits, one more than the buffer holds. Byte 3 still has 0x12 from the long
	// written before, so the field was refused whole and not cut to the 15 bits left.
	BF_WriteUBitLong(&bf, 0xFFFF, 16);
	EXPECT_TRUE(bf.bOverflow);
	EXPECT_EQ(bf.iCurBit, 32);
	EXPECT_EQ(data[3], 0x12);

	// Widths outside 1..32 are refused like a field that does not fit.
	for (int bits : { 0, -1, 33 }) {
		// The buffer is set up afresh before each of the three calls, since a flag left by the one
		// before would make the later checks pass on their own.
		BF_Init(&bf, "width", data, sizeof data);
		BF_WriteUBitLong(&bf, 1, bits);
		EXPECT_TRUE(bf.bOverflow) << bits;
		EXPECT_EQ(bf.iCurBit, 32) << bits;
		BF_Init(&bf, "width", data, sizeof data);
		EXPECT_EQ(BF_ReadUBitLong(&bf, bits), 0u) << bits;
		EXPECT_TRUE(bf.bOverflow) << bits;
		BF_Init(&bf, "width", data, sizeof data);
		EXPECT_EQ(BF_ReadSBitLong(&bf, bits), 0) << bits;
		EXPECT_TRUE(bf.bOverflow) << bits;
	}

	// The failed assertion ends the process with code 1, so the call runs in a child process and
	// the rest of the suite goes on.
	EXPECT_EXIT(BF_CheckOverflow(NULL), testing::ExitedWithCode(1), "assert failed at .*net_buffer.cpp");
}

TEST(NetBuffer, SetUpAndSeeking)
{
	byte data[8] = { 0xAB };
	sizebuf_t bf;

	// Capacity never exceeds the storage the caller gave.
	BF_InitExt(&bf, "cap", data, 4, 1000);
	// 4 bytes hold 32 bits, so the request for 1000 is cut down; the smaller request of 12 is kept
	// as it is.
	EXPECT_EQ(bf.nDataBits, 32);
	BF_InitExt(&bf, "cap", data, 4, 12);
	EXPECT_EQ(bf.nDataBits, 12);
	EXPECT_STREQ(bf.pDebugName, "cap");

	// Starting at bit 8 leaves the first byte as a header the writer never touches, and the debug
	// name set earlier stays.
	BF_StartWriting(&bf, data, sizeof data, 8, -1);
	EXPECT_EQ(bf.iCurBit, 8);
	EXPECT_STREQ(bf.pDebugName, "cap");
	BF_WriteByte(&bf, 0x11);
	EXPECT_EQ(data[0], 0xAB);
	EXPECT_EQ(data[1], 0x11);

	// The end itself, bit 64 or byte 8, is a legal position. Past it the cursor parks at 64, and
	// below zero at 0, with the flag raised both times. INT32_MAX bytes would overflow an int if
	// multiplied by 8 before the range check.
	const struct { int pos; bool bytes; bool refused; int at; } seeks[] = {
		{ 64, false, false, 64 }, { 0, false, false, 0 }, { 65, false, true, 64 }, { -1, false, true, 0 },
		{ 8, true, false, 64 }, { 9, true, true, 64 }, { INT32_MAX, true, true, 64 }, { -5, true, true, 0 },
	};
	for (const auto &s : seeks) {
		BF_Init(&bf, "seek", data, sizeof data);
		if (s.bytes)
			BF_SeekToByte(&bf, s.pos);
		else
			BF_SeekToBit(&bf, s.pos);
		EXPECT_EQ(bf.bOverflow, s.refused) << s.pos;
		EXPECT_EQ(bf.iCurBit, s.at) << s.pos;
	}
	BF_Init(&bf, "seek", data, sizeof data);
	EXPECT_EQ(BF_GetNumBytesLeft(&bf), 8);
	BF_WriteUBitLong(&bf, 0, 9);
	// A partly filled byte counts as written: 9 bits make 2 bytes, and 64 - 9 = 55 bits remain.
	EXPECT_EQ(BF_GetNumBytesWritten(&bf), 2);
	EXPECT_EQ(BF_GetNumBitsLeft(&bf), 55);
}

// Raw blocks land on the wire exactly as bytes written one by one, at any bit offset.
TEST(NetBuffer, RawBlocks)
{
	std::mt19937 rng(7);
	// The prefix is shift + 1 bits, so blocks start at offsets 1 to 9, which covers every position
	// inside a byte, the aligned one included.
	for (int shift = 0; shift < 9; shift++) {
		for (int nBits : { 1, 7, 8, 31, 32, 33, 64, 100, 1399 * 8 + 3 }) {
			// The output has four extra bytes of 0xEE behind the block as a guard against a reader
			// that stores too much. The longest block, 11195 bits plus the prefix, fits in 1500
			// bytes.
			std::vector<byte> src((nBits + 7) / 8), viaBits(1500), viaBytes(1500), back(src.size() + 4, 0xEE);
			for (byte &b : src)
				b = (byte)rng();
			sizebuf_t a, b;
			BF_Init(&a, "a", viaBits.data(), (int)viaBits.size());
			BF_Init(&b, "b", viaBytes.data(), (int)viaBytes.size());
			BF_WriteUBitLong(&a, 0, shift + 1);
			BF_WriteUBitLong(&b, 0, shift + 1);
			ASSERT_TRUE(BF_WriteBits(&a, src.data(), nBits));
			// Whole bytes first, then the rest: 100 bits go as twelve bytes and one 4-bit field.
			for (int i = 0; i < nBits; i += 8)
				BF_WriteUBitLong(&b, src[i / 8], nBits - i < 8 ? nBits - i : 8);
			ASSERT_EQ(a.iCurBit, b.iCurBit);
			ASSERT_EQ(viaBits, viaBytes) << shift << "/" << nBits;

			BF_SeekToBit(&a, shift + 1);
			ASSERT_TRUE(BF_ReadBits(&a, back.data(), nBits));
			// The source bits above the block's end were never sent, so they are cleared before
			// the comparison.
			if (nBits & 7)
				src.back() &= (byte)((1 << (nBits & 7)) - 1); // the last byte gets the low bits
			ASSERT_TRUE(std::equal(src.begin(), src.end(), back.begin())) << shift << "/" << nBits;
			ASSERT_EQ(back[src.size()], 0xEE);
		}
	}

	// A block that does not fit moves nothing: the reader's output stays untouched.
	byte data[8] = {}, out[16];
	memset(out, 0x5A, sizeof out);
	sizebuf_t bf;
	BF_Init(&bf, "raw", data, sizeof data);
	EXPECT_FALSE(BF_ReadBytes(&bf, out, 9));
	EXPECT_TRUE(bf.bOverflow);
	EXPECT_EQ(out[0], 0x5A);
	BF_Init(&bf, "raw", data, sizeof data);
	EXPECT_FALSE(BF_WriteBytes(&bf, out, 9));
	EXPECT_EQ(data[0], 0);
	BF_Init(&bf, "raw", data, sizeof data);
	// Counts whose bit size would overflow an int, and negative counts, are refused like a block
	// that is too long.
	EXPECT_FALSE(BF_ReadBytes(&bf, out, INT32_MAX));
	EXPECT_FALSE(BF_WriteBits(&bf, out, -8));
}

TEST(NetBuffer, Strings)
{
	static byte data[8192];
	sizebuf_t bf;

	// Longer than 4095: the rest stays unread in the message.
	const std::string text(5000, 'x');
	BF_Init(&bf, "str", data, sizeof data);
	ASSERT_TRUE(BF_WriteString(&bf, text.c_str()));
	EXPECT_EQ(bf.iCurBit, 5001 * 8);
	BF_SeekToBit(&bf, 0);
	// The first read returns 4095 characters and leaves the cursor in the middle of the text; the
	// second takes the other 905 and the terminator, which brings the cursor to 5001 bytes.
	EXPECT_EQ(std::string(BF_ReadString(&bf)), text.substr(0, 4095));
	EXPECT_EQ(std::string(BF_ReadString(&bf)), text.substr(0, 905));
	EXPECT_EQ(bf.iCurBit, 5001 * 8);

	BF_Init(&bf, "str", data, sizeof data);
	BF_WriteString(&bf, "100%");
	BF_WriteString(&bf, NULL);
	BF_WriteString(&bf, "one\ntwo");
	BF_WriteByte(&bf, 0xFF);
	BF_WriteByte(&bf, 'z');
	// Four characters and a terminator, a lone terminator for NULL, seven characters and a
	// terminator, then two raw bytes: 16 bytes in all.
	EXPECT_EQ(bf.iCurBit, (5 + 1 + 8 + 2) * 8);
	const int end = bf.iCurBit;
	// The capacity is set to exactly what was written, so the last string meets the end of the
	// data and not a zero byte further on.
	BF_InitExt(&bf, "str", data, sizeof data, end);
	// The reader turns a percent sign into a dot, while the writer had sent it unchanged.
	EXPECT_STREQ(BF_ReadString(&bf), "100.");
	EXPECT_STREQ(BF_ReadString(&bf), "");
	// The line reader stops at a newline as well as at a terminator, so one written string comes
	// back in two calls.
	EXPECT_STREQ(BF_ReadStringLine(&bf), "one");
	EXPECT_STREQ(BF_ReadStringLine(&bf), "two");
	// Unterminated at the end of the message: the string ends there, cleanly.
	EXPECT_STREQ(BF_ReadString(&bf), "\xFFz");
	EXPECT_FALSE(bf.bOverflow);
	EXPECT_EQ(bf.iCurBit, end);

	// A string that does not fit writes nothing.
	byte small[4] = {};
	BF_Init(&bf, "str", small, sizeof small);
	// Four characters need five bytes with the terminator, one more than there is.
	EXPECT_FALSE(BF_WriteString(&bf, "four"));
	EXPECT_EQ(small[0], 0);
}

TEST(NetBuffer, ExciseBits)
{
	std::mt19937 rng(11);
	// Covers a cut inside a byte, the whole buffer, the very end, a run over many bytes, an
	// aligned run and a run of zero bits.
	const struct { int bytes, start, remove; } cases[] = {
		{ 13, 5, 3 }, { 13, 0, 104 }, { 13, 100, 4 }, { 100, 17, 333 }, { 100, 64, 64 }, { 7, 3, 0 },
	};
	for (const auto &c : cases) {
		std::vector<byte> data(c.bytes);
		for (byte &b : data)
			b = (byte)rng();
		const std::vector<byte> orig = data;
		sizebuf_t bf;
		BF_Init(&bf, "cut", data.data(), c.bytes);
		// The cursor starts at the end so that the check below can see it being moved to the start
		// of the cut.
		BF_SeekToBit(&bf, c.bytes * 8);
		BF_ExciseBits(&bf, c.start, c.remove);
		ASSERT_FALSE(bf.bOverflow);
		EXPECT_EQ(bf.iCurBit, c.start);
		EXPECT_EQ(bf.nDataBits, c.bytes * 8 - c.remove);
		for (int i = 0; i < bf.nDataBits; i++) {
			// Bits before the cut stay and later ones move down by its length: after removing 3
			// bits at 5, bit 5 holds what was bit 8.
			const int from = i < c.start ? i : i + c.remove;
			ASSERT_EQ(BitAt(data, i), BitAt(orig, from)) << c.start << "+" << c.remove << " bit " << i;
		}
	}

	// A run that reaches outside the data is refused and nothing moves.
	byte data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	// 60 + 5 passes the end by one bit, 65 lies outside even with nothing to remove, and 1 +
	// INT32_MAX would wrap to a negative number if added as ints.
	const struct { int start, remove; } bad[] = { { -1, 4 }, { 0, -1 }, { 60, 5 }, { 65, 0 }, { 1, INT32_MAX } };
	for (const auto &b : bad) {
		sizebuf_t bf;
		BF_Init(&bf, "cut", data, sizeof data);
		BF_ExciseBits(&bf, b.start, b.remove);
		EXPECT_TRUE(bf.bOverflow) << b.start << "+" << b.remove;
		EXPECT_EQ(bf.nDataBits, 64);
		EXPECT_EQ(data[7], 8);
	}
}
