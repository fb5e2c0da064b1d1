// Delta tables and field coding: the value coding of every field type, the records built on it,
// the tables read from delta.lst text and from svc_deltatable records, and the game's hooks.
#include <gtest/gtest.h>
#include <math.h>
#include <setjmp.h>
#include <string.h>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "entity_state.h"
#include "fs_test_env.h"
#include "host_error.h"
#include "net_encode.h"
#include "physint.h"
#include "pm_movevars.h"
#include "protocol.h"
#include "usercmd.h"
#include "weaponinfo.h"

// Sends known values through the delta coder into a bit buffer, then checks the raw bits, the
// decoded records and the exact number of bits used. The tests share one process-wide set of
// tables: Test_Load or Delta_Init fills it, the Delta_ and MSG_ calls work from it, and
// Delta_Shutdown empties it for the next test. Recoverable errors leave by a jump, so calls
// expected to raise one go through Test_Recover, while fatal ones run in a child process. Readers
// get a second buffer limited to the bits written, so that reading too far is noticed.
static gameinfo_t test_game;

// The limit of 900 makes 0 to 899 the valid entity numbers in these tests. The game info has
// static storage because SI keeps pointing at it after this function returns.
static void Test_Engine(void)
{
	FsTest_InitEngine();
	test_game.max_edicts = 900;
	SI.GameInfo = &test_game;
}

// Delta_InitFromText takes a writable buffer, so the text is copied first and the caller's string
// stays as it was. The result is the printed output, where the parser's complaints are looked for.
static std::string Test_Load(const std::string &text)
{
	Test_Engine();
	std::string copy = text;
	return Blackbox_CaptureStdout([&] { Delta_InitFromText(copy.data()); });
}

static std::string Test_SampleText(void)
{
	return Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/delta.lst");
}

// Runs fn past start-up, where a recoverable error jumps back here; returns what was printed.
template <typename F> static std::string Test_Recover(F fn)
{
	// A nonzero frame count makes a host error jump to host.abortframe and not end the process.
	// The jump makes setjmp return nonzero, which skips fn the second time and lets the capture
	// finish normally.
	host.framecount = 10;
	std::string out = Blackbox_CaptureStdout([&] {
		if (!setjmp(host.abortframe))
			fn();
	});
	// Both counters go back to zero, so the next test begins in the start-up state again.
	host.framecount = host.errorframe = 0;
	return out;
}

// Gives NULL for a missing table as well as for a missing field. The pointer leads into the live
// table, so loading other text can change what it shows.
static const delta_t *Test_Field(const char *table, const char *name)
{
	delta_info_t *dt = Delta_FindStruct(table);
	const int i = dt ? Delta_FindField(dt->pFields, name) : -1;
	return i >= 0 ? &dt->pFields[i] : NULL;
}

/*
==============================================================================
One field
==============================================================================
*/

// A member of size bytes at offset 0: integers stored with that width, float types as a float.
static void Test_Store(byte *rec, const delta_t &f, double value)
{
	if (f.flags & (DT_BYTE | DT_SHORT | DT_INTEGER)) {
		// 64 bits are needed on the way, as the cases hold both 4294967295 and negative numbers. A
		// negative value keeps its two's complement form in the low bytes.
		const int64_t v = (int64_t)value;
		memcpy(rec, &v, f.size); // little-endian: the low bytes
	} else {
		const float v = (float)value;
		memcpy(rec, &v, 4);
	}
}

// Reads the whole member at its own width, not the field's wire width, so stray upper bytes in a
// wide member would be seen. The signed flag decides whether the bytes are sign-extended.
static double Test_Fetch(const byte *rec, const delta_t &f)
{
	const bool sign = f.flags & DT_SIGNED;
	if (f.flags & (DT_BYTE | DT_SHORT | DT_INTEGER)) {
		if (f.size == 1)
			return sign ? (double)(int8_t)rec[0] : rec[0];
		if (f.size == 2) {
			uint16_t v;
			memcpy(&v, rec, 2);
			return sign ? (double)(int16_t)v : v;
		}
		uint32_t v;
		memcpy(&v, rec, 4);
		return sign ? (double)(int32_t)v : v;
	}
	float v;
	memcpy(&v, rec, 4);
	return v;
}

TEST(NetEncode, FieldValueCoding)
{
	Test_Engine();
	const int S = DT_SIGNED;
	// mul scales a value before it is cut to an integer, and the reader divides by it and then
	// applies post: 1.26 * 8 = 10.08 sends 10 and reads as 1.25, while 2.0 * 16 = 32 reads as 32 /
	// 16 * 8 = 16. Time windows send only the distance from the base: 32.5 against 10 is 2250
	// hundredths, read back as 32 whole seconds, and 7.5 against 10 comes back mirrored as 12.5.
	const struct
	{
		const char *what;
		int flags, bits;
		float mul, post;
		int size;
		double in;
		float base;
		// Wide enough for the largest unsigned and the smallest signed 32-bit value in one column.
		int64_t wire; // the n-bit integer after the change bit
		double out;
	} cases[] = {
		{ "float scaled", DT_FLOAT | S, 16, 8, 1, 4, 1.26, 0, 10, 1.25 },
		{ "negative float scaled", DT_FLOAT | S, 16, 8, 1, 4, -1.26, 0, -10, -1.25 },
		{ "post-multiplier", DT_FLOAT | S, 16, 16, 8, 4, 2.0, 0, 32, 16.0 },
		{ "float saturates", DT_FLOAT | S, 32, 8, 1, 4, 1e20, 0, INT32_MAX, 268435456.0 },
		{ "negative float unsigned", DT_FLOAT, 8, 1, 1, 4, -3.0, 0, 253, 253.0 },
		{ "integer clamped high", DT_INTEGER, 8, 1, 1, 4, 300, 0, 255, 255 },
		{ "integer clamped low", DT_INTEGER | S, 8, 1, 1, 4, -200, 0, -128, -128 },
		{ "clamp of the low 16 bits", DT_INTEGER, 8, 1, 1, 4, 70000, 0, 255, 255 },
		{ "17 bits unclamped", DT_INTEGER, 17, 1, 1, 4, 70000, 0, 70000, 70000 },
		{ "32 bits unsigned", DT_INTEGER, 32, 1, 1, 4, 4294967295.0, 0, 4294967295LL, 4294967295.0 },
		{ "32 bits signed", DT_INTEGER | S, 32, 1, 1, 4, INT32_MIN, 0, INT32_MIN, INT32_MIN },
		{ "integer scaled", DT_INTEGER | S, 16, 0.5f, 1, 4, -101, 0, -50, -100 },
		{ "signed byte", DT_BYTE | S, 8, 1, 1, 1, -5, 0, -5, -5 },
		{ "unsigned byte", DT_BYTE, 8, 1, 1, 1, 200, 0, 200, 200 },
		{ "byte of a wider member", DT_BYTE, 8, 1, 1, 4, 258, 0, 2, 2 },
		{ "short", DT_SHORT | S, 16, 1, 1, 2, -32768, 0, -32768, -32768 },
		{ "short clamped to 9 bits", DT_SHORT | S, 9, 1, 1, 2, 300, 0, 255, 255 },
		{ "angle", DT_ANGLE, 16, 1, 1, 4, 90, 0, 16384, 90 },
		{ "negative angle", DT_ANGLE, 8, 1, 1, 4, -90, 0, 192, -90 },
		{ "time window 8", DT_TIMEWINDOW_8, 8, 1, 1, 4, 10.04, 10, 4, 10.0 },
		{ "time window 8 before its base", DT_TIMEWINDOW_8, 8, 1, 1, 4, 9.5, 10, 50, 10.0 },
		{ "time window 8 whole seconds", DT_TIMEWINDOW_8, 12, 1, 1, 4, 32.5, 10, 2250, 32.0 },
		{ "time window 8 rounds half away", DT_TIMEWINDOW_8, 12, 1, 1, 4, 10.005, 0, 1001, 10.0 },
		{ "big time window", DT_TIMEWINDOW_BIG, 16, 100, 1, 4, 12.5, 10, 250, 12.5 },
		{ "big time window, past value", DT_TIMEWINDOW_BIG, 16, 100, 1, 4, 7.5, 10, 250, 12.5 },
	};
	for (const auto &c : cases) {
		const delta_t f = { "x", 0, c.size, c.flags, c.mul, c.post, c.bits, false };
		// The old record is all zeros and every input differs from zero, so each case has to send
		// its value.
		byte from[4] = {}, to[4] = {}, back[4] = {};
		Test_Store(to, f, c.in);
		byte data[16] = {};
		sizebuf_t msg;
		BF_Init(&msg, "field", data, sizeof(data));
		EXPECT_TRUE(Delta_WriteField(&msg, &f, from, to, c.base)) << c.what;
		EXPECT_EQ(BF_GetNumBitsWritten(&msg), 1 + c.bits) << c.what;

		sizebuf_t in;
		// The capacity ends right after the field, so a decoder that takes one bit too many raises
		// the overflow flag.
		BF_InitExt(&in, "field", data, sizeof(data), BF_GetNumBitsWritten(&msg));
		EXPECT_EQ(BF_ReadOneBit(&in), 1) << c.what;
		const uint32_t raw = BF_ReadBitLong(&in, c.bits, (c.flags & S) != 0);
		// The raw read returns unsigned bits. Signed cases pass through int32_t first so that -10
		// is compared as -10 and not as a number above four billion.
		EXPECT_EQ((c.flags & S) ? (int64_t)(int32_t)raw : (int64_t)raw, c.wire) << c.what;

		// Starts again from bit 0, because the delta reader expects the change bit that was
		// consumed by hand above.
		BF_InitExt(&in, "field", data, sizeof(data), BF_GetNumBitsWritten(&msg));
		EXPECT_TRUE(Delta_ReadField(&in, &f, from, back, c.base)) << c.what;
		EXPECT_EQ(in.iCurBit, 1 + c.bits) << c.what;
		EXPECT_FALSE(in.bOverflow) << c.what;
		// Integers must match exactly. Float members are compared after rounding the expected
		// value to float, the precision the record stores.
		if (c.flags & (DT_BYTE | DT_SHORT | DT_INTEGER))
			EXPECT_EQ(Test_Fetch(back, f), c.out) << c.what;
		else
			EXPECT_EQ((float)Test_Fetch(back, f), (float)c.out) << c.what;
	}
}

// A field that counts as unchanged costs one 0 bit, and the reader keeps the old value.
TEST(NetEncode, FieldChangeTest)
{
	Test_Engine();
	const int S = DT_SIGNED;
	// Integers are compared as they would be sent: 300 and 400 both clamp to 255, and 4 and 5 at
	// scale 0.5 both give 2. Plain floats are compared by bit pattern, so 1.0 and 1.01 count as a
	// change even though both send 8, and so do 0.0 and -0.0. The 8-bit time window compares
	// rounded hundredths: 10.001 and 10.004 are both 1000, 10.006 is 1001.
	const struct
	{
		const char *what;
		int flags, bits;
		float mul;
		double from, to;
		float base;
		bool inactive, unchanged;
	} cases[] = {
		{ "equal integers", DT_INTEGER, 8, 1, 7, 7, 0, false, true },
		{ "both above the clamp", DT_INTEGER, 8, 1, 300, 400, 0, false, true },
		{ "equal after scaling", DT_INTEGER, 16, 0.5f, 4, 5, 0, false, true },
		{ "different after scaling", DT_INTEGER, 16, 0.5f, 4, 6, 0, false, false },
		{ "signed clamp", DT_INTEGER | S, 4, 1, -9, -20, 0, false, true },
		{ "float bit patterns", DT_FLOAT | S, 16, 8, 0.0, -0.0, 0, false, false },
		{ "float below the scale", DT_FLOAT | S, 16, 8, 1.0, 1.01, 0, false, false },
		{ "angle", DT_ANGLE, 8, 1, 10, 10, 0, false, true },
		{ "same hundredth", DT_TIMEWINDOW_8, 8, 1, 10.001, 10.004, 10, false, true },
		{ "next hundredth", DT_TIMEWINDOW_8, 8, 1, 10.001, 10.006, 10, false, false },
		{ "big window, scaled", DT_TIMEWINDOW_BIG, 16, 100, 1.5, 1.5, 3, false, true },
		{ "big window, unscaled", DT_TIMEWINDOW_BIG, 16, 1, 1.5, 1.75, 3, false, false },
		{ "switched off by the game", DT_INTEGER, 8, 1, 1, 2, 0, true, true },
		{ "no type", DT_SIGNED, 8, 1, 1, 2, 0, false, true },
	};
	for (const auto &c : cases) {
		const delta_t f = { "x", 0, 4, c.flags, c.mul, 1.0f, c.bits, c.inactive };
		byte from[4], to[4], back[4] = {};
		Test_Store(from, f, c.from);
		Test_Store(to, f, c.to);
		// The comparison and the writer must agree: a field called unchanged by one and sent by
		// the other would break the bit counts callers rely on.
		EXPECT_EQ(Delta_CompareField(&f, from, to, c.base), c.unchanged) << c.what;
		byte data[16] = {};
		sizebuf_t msg;
		BF_Init(&msg, "field", data, sizeof(data));
		EXPECT_EQ(Delta_WriteField(&msg, &f, from, to, c.base), !c.unchanged) << c.what;
		// Changed fields are followed through the reader by the value coding test; here only the
		// single 0 bit is of interest.
		if (!c.unchanged)
			continue;
		EXPECT_EQ(BF_GetNumBitsWritten(&msg), 1) << c.what;
		sizebuf_t in;
		BF_InitExt(&in, "field", data, sizeof(data), 1);
		EXPECT_FALSE(Delta_ReadField(&in, &f, from, back, c.base)) << c.what;
		// The reader restores the old bytes themselves, not their clamped or scaled form: 300
		// stays 300 in an 8-bit field.
		EXPECT_EQ(memcmp(back, from, 4), 0) << c.what;
	}
}

// Texts are bounded by their member, terminated or not, on both sides.
TEST(NetEncode, StringFields)
{
	Test_Engine();
	clientdata_t from = {}, to = {}, back = {};
	// The width of 1 bit has no effect on a text, whose length is bounded by the member size
	// alone.
	const delta_t f = { "physinfo", offsetof(clientdata_t, physinfo), sizeof(to.physinfo), DT_STRING, 1, 1, 1, false };
	memset(to.physinfo, 'a', sizeof(to.physinfo)); // no terminator
	// The pattern fills the whole output record, so a store past the text member would change the
	// marker in the member behind it.
	memset(&back, 0x55, sizeof(back));
	static byte data[512];
	sizebuf_t msg;
	BF_Init(&msg, "text", data, sizeof(data));
	EXPECT_TRUE(Delta_WriteField(&msg, &f, &from, &to, 0));
	// One change bit, all 256 characters of the member, and a terminator that the writer adds
	// itself: 2057 bits.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 1 + 8 * (256 + 1));
	sizebuf_t in;
	BF_InitExt(&in, "text", data, sizeof(data), BF_GetNumBitsWritten(&msg));
	EXPECT_TRUE(Delta_ReadField(&in, &f, &from, &back, 0));
	// The reader gives up the last character to keep room for a terminator, so 256 characters sent
	// become 255 stored.
	EXPECT_EQ(std::string(back.physinfo), std::string(255, 'a'));
	EXPECT_EQ(back.iuser1, 0x55555555); // the next member is untouched

	// equal up to the member's end counts as unchanged
	memcpy(&from, &to, sizeof(from));
	// Neither text has a terminator, so the comparison has to stop at the member's size by itself.
	EXPECT_TRUE(Delta_CompareField(&f, &from, &to, 0));
	to.physinfo[3] = 'b';
	EXPECT_FALSE(Delta_CompareField(&f, &from, &to, 0));
}

/*
==============================================================================
Records
==============================================================================
*/

class NetEncodeRecords : public testing::Test
{
protected:
	byte data[8192];
	sizebuf_t msg;

	// The sample text is loaded before each test, so changes a test makes to the tables don't
	// reach the next one.
	void SetUp() override
	{
		Test_Load(Test_SampleText());
		BF_Init(&msg, "records", data, sizeof(data));
	}
	void TearDown() override { Delta_Shutdown(); }

	// A fresh reader over the same storage, limited to what msg holds at the moment of the call.
	// It has its own cursor, so msg can go on writing, but it must be taken again to see later
	// records.
	sizebuf_t Written()
	{
		sizebuf_t in;
		BF_InitExt(&in, "records", data, sizeof(data), BF_GetNumBitsWritten(&msg));
		return in;
	}
};

TEST_F(NetEncodeRecords, EntityHeaderRemovalAndTakeBack)
{
	entity_state_t base = {}, to = {};
	base.entityType = to.entityType = ENTITY_NORMAL;
	base.number = to.number = 37;

	// no change: nothing at all; forced: number, 2 bits, the type bit and a 0 bit per field
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0);
	MSG_WriteDeltaEntity(&base, &to, &msg, true, false, 0);
	// 110 bits: a 16-bit number, the 2-bit header, the type flag and 91 fields of one 0 bit. The
	// loop below reads 92 zeros because it takes in the type flag.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 16 + 2 + 1 + 91);
	sizebuf_t in = Written();
	EXPECT_EQ(BF_ReadWord(&in), 37);
	EXPECT_EQ(BF_ReadUBitLong(&in, 2), 0u);
	for (int i = 0; i < 92; i++)
		EXPECT_EQ(BF_ReadOneBit(&in), 0) << i;

	// removal: the number and 1, or 2 when forced
	for (const bool force : { false, true }) {
		// Each pass starts an empty message, so the 18 bits counted are those of a single removal.
		BF_Clear(&msg);
		MSG_WriteDeltaEntity(&base, NULL, &msg, force, false, 0);
		EXPECT_EQ(BF_GetNumBitsWritten(&msg), 18);
		in = Written();
		EXPECT_EQ(BF_ReadWord(&in), 37);
		EXPECT_EQ(BF_ReadUBitLong(&in, 2), force ? 2u : 1u);
	}
	BF_Clear(&msg);
	// With no old and no new record there is no entity to name, so even force writes nothing.
	MSG_WriteDeltaEntity(NULL, NULL, &msg, true, false, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0);

	// a new type travels in 2 bits after its flag; the custom table codes it
	to.entityType = ENTITY_BEAM;
	// The type change alone is enough to send a record without force. Only the header is read
	// here; the fields behind it belong to the custom table.
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0);
	in = Written();
	EXPECT_EQ(BF_ReadWord(&in), 37);
	EXPECT_EQ(BF_ReadUBitLong(&in, 2), 0u);
	EXPECT_EQ(BF_ReadOneBit(&in), 1);
	EXPECT_EQ(BF_ReadUBitLong(&in, 2), (uint32_t)ENTITY_BEAM);

	// an entity number outside the game's slots writes nothing
	BF_Clear(&msg);
	to.entityType = ENTITY_NORMAL;
	// Gives the record a real difference, so an empty message below can only come from the refused
	// number.
	to.origin[0] = 1;
	for (const int number : { 900, -1 }) {
		to.number = number;
		const std::string out = Blackbox_CaptureStdout([&] { MSG_WriteDeltaEntity(&base, &to, &msg, true, false, 0); });
		EXPECT_TRUE(Contains(out, "MSG_WriteDeltaEntity: Bad entity number: " + std::to_string(number))) << out;
		EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0);
	}
	// The last valid number, one below the limit of 900.
	to.number = 899;
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0);
	EXPECT_GT(BF_GetNumBitsWritten(&msg), 0);

	// an entity of no known type has no table
	to.entityType = 0;
	// The failure is a host error that jumps out of the writer, so the call needs Test_Recover
	// around it.
	const std::string out = Test_Recover([&] { MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0); });
	EXPECT_TRUE(Contains(out, "MSG_WriteDeltaEntity: delta not initialized!")) << out;
}

TEST_F(NetEncodeRecords, WeaponRecords)
{
	weapon_data_t from = {}, to = {}, back = {};
	MSG_WriteWeaponData(&msg, &from, &to, 1.0f, 3);
	// The slot header can't be written without knowing whether any field follows, so an unchanged
	// record has its header removed again.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0); // nothing changed: taken back
	to.m_iClip = -7;
	to.m_flNextPrimaryAttack = 0.25f;
	MSG_WriteWeaponData(&msg, &from, &to, 1.0f, 31);
	// Slots travel in 5 bits, so 31 is the highest. 32 would arrive as slot 0 and is refused with
	// a message.
	const std::string out = Blackbox_CaptureStdout([&] { MSG_WriteWeaponData(&msg, &from, &to, 1.0f, 32); });
	EXPECT_TRUE(Contains(out, "weapon slot 32")) << out;
	sizebuf_t in = Written();
	// The leading 1 and the slot number belong to the caller: MSG_ReadWeaponData starts behind
	// them, at the first field.
	EXPECT_EQ(BF_ReadOneBit(&in), 1);
	EXPECT_EQ(BF_ReadUBitLong(&in, 5), 31u);
	MSG_ReadWeaponData(&in, &from, &back, 1.0f);
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg)); // slot 32 left nothing behind
	EXPECT_EQ(back.m_iClip, -7);
	EXPECT_EQ(back.m_flNextPrimaryAttack, 0.25f);
}

TEST_F(NetEncodeRecords, MovevarsMessage)
{
	movevars_t from = {}, to = {}, back = {};
	// The return value tells whether a message was written. Without a change even the message byte
	// is absent.
	EXPECT_FALSE(MSG_WriteDeltaMovevars(&msg, &from, &to));
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0);
	to.gravity = 800;
	to.waveHeight = 4; // 16 per unit on the wire, then 8 times the value after reading
	Q_strncpy(to.skyName, "desert", sizeof(to.skyName));
	to.features = 5; // not sent
	EXPECT_TRUE(MSG_WriteDeltaMovevars(&msg, &from, &to));
	sizebuf_t in = Written();
	// The reader expects the message byte to be consumed already, as a dispatcher would have done
	// to choose it.
	EXPECT_EQ(BF_ReadByte(&in), svc_deltamovevars);
	MSG_ReadDeltaMovevars(&in, &from, &back);
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg));
	EXPECT_EQ(back.gravity, 800);
	// 4 * 16 = 64 on the wire, 64 / 16 = 4, then times 8 gives 32. The round trip is not an
	// identity for this member, so a sender holds a different number from its receiver.
	EXPECT_EQ(back.waveHeight, 32);
	EXPECT_STREQ(back.skyName, "desert");
	EXPECT_EQ(back.features, 0);

	// texts that differ only past their first four bytes are still changes
	BF_Clear(&msg);
	// With both records equal but for the sky name, the text comparison alone decides whether the
	// message is sent.
	from = to;
	Q_strncpy(to.skyName, "desert2", sizeof(to.skyName));
	EXPECT_TRUE(MSG_WriteDeltaMovevars(&msg, &from, &to));
	in = Written();
	EXPECT_EQ(BF_ReadByte(&in), svc_deltamovevars);
	MSG_ReadDeltaMovevars(&in, &from, &back);
	EXPECT_STREQ(back.skyName, "desert2");
}

// Records in a row: each reader stops exactly where its writer did.
TEST_F(NetEncodeRecords, RecordsInSequence)
{
	usercmd_t c0 = {}, c1 = {}, cb = {};
	event_args_t e0 = {}, e1 = {}, eb = {};
	clientdata_t d0 = {}, d1 = {}, db = {};
	// The values here are ones their fields carry without loss, such as -12.5 at a scale of 8,
	// because the results are compared byte for byte.
	c1.msec = 16, c1.viewangles[1] = 90, c1.buttons = 0x8001, c1.forwardmove = -400, c1.impulse = 201;
	e1.entindex = 5, e1.velocity[2] = -12.5f, e1.iparam1 = -3, e1.bparam2 = 1;
	d1.origin[0] = -1024.5f, d1.health = 100, d1.flags = (int)0x80000001u, d1.m_flNextAttack = 3.5f; // after the time base: the window keeps no sign
	Q_strncpy(d1.physinfo, "\\slj\\1", sizeof(d1.physinfo));
	MSG_WriteDeltaUsercmd(&msg, &c0, &c1);
	MSG_WriteDeltaEvent(&msg, &e0, &e1);
	MSG_WriteClientData(&msg, &d0, &d1, 3.0f);
	// An unchanged command still takes its 0 bits in the stream, so the reader has to be called
	// for it too.
	MSG_WriteDeltaUsercmd(&msg, &c1, &c1);
	sizebuf_t in = Written();
	// The read order repeats the write order, since a reader starts at the bit where the last one
	// stopped. One bit too few or too many would shift all the records behind it.
	MSG_ReadDeltaUsercmd(&in, &c0, &cb);
	MSG_ReadDeltaEvent(&in, &e0, &eb);
	// The time base has to be the writer's 3.0: only the distance of 0.5 is sent, and the reader
	// adds it to its own base to get 3.5.
	MSG_ReadClientData(&in, &d0, &db, 3.0f);
	EXPECT_EQ(memcmp(&cb, &c1, sizeof(cb)), 0);
	EXPECT_EQ(memcmp(&eb, &e1, sizeof(eb)), 0);
	EXPECT_EQ(memcmp(&db, &d1, sizeof(db)), 0);
	// Left uninitialised on purpose of the check: the comparison passes only if the reader fills
	// the whole struct from the old record.
	usercmd_t same;
	MSG_ReadDeltaUsercmd(&in, &c1, &same);
	EXPECT_EQ(memcmp(&same, &c1, sizeof(same)), 0);
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg));
	EXPECT_FALSE(in.bOverflow);
}

// The old record's members are taken over whole, those no table names included.
TEST_F(NetEncodeRecords, ReadersStartFromTheOldRecord)
{
	movevars_t from = {}, back = {};
	from.entgravity = 0.5f;
	from.features = 3;
	sizebuf_t in;
	const byte zeros[64] = {};
	// A limit of -1 makes the whole storage readable. The cast drops const, which is fine here
	// because the buffer is only read.
	BF_InitExt(&in, "zeros", (void *)zeros, sizeof(zeros), -1);
	MSG_ReadDeltaMovevars(&in, &from, &back);
	EXPECT_EQ(memcmp(&back, &from, sizeof(back)), 0);
	// One 0 bit for each of the 31 fields, with nothing read beyond them.
	EXPECT_EQ(in.iCurBit, 31);
}

TEST(NetEncode, MissingTablesAreRecoverableErrors)
{
	// Defines just one table, which leaves the record writers and readers tried below without
	// theirs.
	Test_Load("usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8, 1.0 ) }");
	byte data[256];
	sizebuf_t msg;
	BF_Init(&msg, "missing", data, sizeof(data));
	entity_state_t es = {};
	es.entityType = ENTITY_NORMAL;
	clientdata_t cd = {};
	weapon_data_t wd = {};
	event_args_t ev = {};
	// Each call is kept as a function so that it runs inside Test_Recover, where the error can
	// jump out of it. The two entity cases differ in the player flag, which selects another
	// missing table.
	const struct { const char *error; std::function<void()> write; } cases[] = {
		{ "MSG_WriteDeltaEntity: delta not initialized!", [&] { MSG_WriteDeltaEntity(&es, &es, &msg, true, false, 0); } },
		{ "MSG_WriteDeltaEntity: delta not initialized!", [&] { MSG_WriteDeltaEntity(&es, &es, &msg, true, true, 0); } },
		{ "MSG_WriteClientData: delta not initialized!", [&] { MSG_WriteClientData(&msg, &cd, &cd, 0); } },
		{ "MSG_ReadClientData: delta not initialized!", [&] { MSG_ReadClientData(&msg, &cd, &cd, 0); } },
		{ "MSG_WriteWeaponData: delta not initialized!", [&] { MSG_WriteWeaponData(&msg, &wd, &wd, 0, 1); } },
		{ "MSG_ReadWeaponData: delta not initialized!", [&] { MSG_ReadWeaponData(&msg, &wd, &wd, 0); } },
		// the velocity fields are added to event_t, but it has no section
		{ "MSG_WriteDeltaEvent: delta not initialized!", [&] { MSG_WriteDeltaEvent(&msg, &ev, &ev); } },
		{ "MSG_ReadDeltaEvent: delta not initialized!", [&] { MSG_ReadDeltaEvent(&msg, &ev, &ev); } },
	};
	for (const auto &c : cases) {
		const std::string out = Test_Recover(c.write);
		EXPECT_TRUE(Contains(out, std::string("Host_Error: ") + c.error)) << out;
	}
	// The missing table is noticed before the first bit goes out, so no half-written record stays
	// in the message.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0);
	Delta_Shutdown();
}

/*
==============================================================================
Tables
==============================================================================
*/

TEST(NetEncode, ScriptTables)
{
	// The text mixes accepted and odd forms: definitions separated by commas or nothing, a field
	// that doesn't exist, loose words, an unknown flag and a section without line breaks. Only the
	// missing field is expected to be dropped; the rest is skipped or read around.
	const std::string out = Test_Load(
		"usercmd_t none\n{\n DEFINE_DELTA( msec, DT_BYTE, 8, 1.0 )\n}\n"
		"entity_state_t gamedll Ent_Encode { DEFINE_DELTA(origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0), "
		"DEFINE_DELTA_POST(angles[0], DT_FLOAT|DT_SIGNED DT_ANGLE, 16, 0.5, 2) DEFINE_DELTA( nothing, DT_BYTE, 8, 1 ) "
		"stray words DEFINE_DELTA(skin, DT_SHORT | DT_UNKNOWN, 9, 1), }\n"
		"event_t none { DEFINE_DELTA( velocity[1], DT_INTEGER, 3, 1.0 ) }\n");
	EXPECT_TRUE(Contains(out, "Delta_ParseField: unable to find field nothing")) << out;

	// Table names are found without regard to case.
	const delta_info_t *uc = Delta_FindStruct("USERCMD_T");
	ASSERT_NE(uc, nullptr);
	EXPECT_EQ(uc->numFields, 1);
	EXPECT_EQ(uc->customEncode, CUSTOM_NONE);
	// The word none in the text is stored as the function name "null", which the encoder test
	// relies on when it tries to register that name.
	EXPECT_STREQ(uc->funcName, "null");
	EXPECT_TRUE(uc->bInitialized);
	const delta_t &msec = uc->pFields[0];
	EXPECT_STREQ(msec.name, "msec");
	// Offset and size aren't in the text; they come from the engine's own description of the
	// struct.
	EXPECT_EQ(msec.offset, 2);
	EXPECT_EQ(msec.size, 1);
	EXPECT_EQ(msec.flags, DT_BYTE);
	EXPECT_EQ(msec.bits, 8);

	const delta_info_t *es = Delta_FindStruct("entity_state_t");
	EXPECT_EQ(es->customEncode, CUSTOM_SERVER_ENCODE);
	EXPECT_STREQ(es->funcName, "Ent_Encode");
	// Four definitions were given and one named no member, so three remain, in the order of the
	// text.
	ASSERT_EQ(es->numFields, 3);
	// 260 is written as a number because the flags travel as such in table records, so their
	// values are part of the protocol.
	const struct { const char *name; int flags, bits; float mul, post; } fields[] = {
		{ "origin[0]", 260, 21, 8, 1 },
		{ "angles[0]", DT_ANGLE, 16, 0.5f, 2 }, // "DT_FLOAT|DT_SIGNED" is one word, and no flag
		{ "skin", DT_SHORT, 9, 1, 1 },
	};
	for (int i = 0; i < 3; i++) {
		EXPECT_STREQ(es->pFields[i].name, fields[i].name);
		EXPECT_EQ(es->pFields[i].flags, fields[i].flags) << i;
		EXPECT_EQ(es->pFields[i].bits, fields[i].bits) << i;
		EXPECT_EQ(es->pFields[i].multiplier, fields[i].mul) << i;
		EXPECT_EQ(es->pFields[i].post_multiplier, fields[i].post) << i;
	}

	// event_t gets the two velocity fields it lacks; movevars_t is built in
	const delta_info_t *ev = Delta_FindStruct("event_t");
	// The one defined field keeps its place and its own type, and the two missing velocity
	// components are appended behind it with default coding.
	ASSERT_EQ(ev->numFields, 3);
	EXPECT_STREQ(ev->pFields[0].name, "velocity[1]");
	EXPECT_EQ(ev->pFields[0].flags, DT_INTEGER);
	EXPECT_STREQ(ev->pFields[1].name, "velocity[0]");
	EXPECT_EQ(ev->pFields[1].flags, DT_FLOAT | DT_SIGNED);
	EXPECT_EQ(ev->pFields[1].multiplier, 8);
	const delta_info_t *mv = Delta_FindStruct("movevars_t");
	EXPECT_TRUE(mv->bInitialized);
	ASSERT_EQ(mv->numFields, 31);
	// Positions are checked by index because records carry no field names: both sides walk the
	// table in the same order.
	EXPECT_STREQ(mv->pFields[14].name, "waveHeight");
	EXPECT_EQ(mv->pFields[14].post_multiplier, 8);
	EXPECT_STREQ(mv->pFields[30].name, "fog_settings");
	EXPECT_EQ(mv->pFields[30].bits, 32);

	// every table a snapshot needs is reported when missing
	EXPECT_FALSE(Contains(out, "no entity_state_t section")) << out;
	EXPECT_TRUE(Contains(out, "no entity_state_player_t section")) << out;
	EXPECT_TRUE(Contains(out, "no clientdata_t section")) << out;

	EXPECT_EQ(Delta_FindStruct("nothing_t"), nullptr);
	EXPECT_EQ(Delta_FindStructByIndex(8), nullptr);
	// Records refer to tables by index, so the link between number and name has to stay fixed.
	EXPECT_EQ(Delta_FindStructByIndex(6), Delta_FindStruct("entity_state_player_t"));
	EXPECT_EQ(Delta_FindStructByDelta(es->pFields), es);
	Delta_Shutdown();
	// The table's description outlives the shutdown, so the old pointer can still be read; only
	// its fields and state are gone.
	EXPECT_EQ(es->numFields, 0);
	EXPECT_FALSE(es->bInitialized);
}

// A section of movement variables replaces the built-in table; the zmax field grows with the world.
TEST(NetEncode, MovevarsSectionOrBuiltIn)
{
	Test_Load("movevars_t none { DEFINE_DELTA( gravity, DT_FLOAT, 10, 1 ) }");
	EXPECT_EQ(Delta_FindStruct("movevars_t")->numFields, 1);
	// The feature word counts while the table is being built, so it is set before the load and can
	// be reset straight after it. The wider world then needs 18 bits for this field.
	host.features = FEATURE_BIG_WORLD;
	Test_Load("");
	host.features = 0;
	EXPECT_EQ(Test_Field("movevars_t", "zmax")->bits, 18);
	// A second load without the feature must give 16 bits again, which shows that the built-in
	// table is not kept from the load before.
	Test_Load("");
	EXPECT_EQ(Test_Field("movevars_t", "zmax")->bits, 16);
	Delta_Shutdown();
}

// Definitions the coder could not handle are refused with their line; the section goes on.
TEST(NetEncode, ScriptRefusals)
{
	static const char *const event_members[] = { "flags", "entindex", "origin[0]", "origin[1]", "origin[2]",
		"angles[0]", "angles[1]", "angles[2]", "velocity[0]", "velocity[1]", "velocity[2]", "ducking", "fparam1",
		"fparam2", "iparam1", "iparam2", "bparam1", "bparam2" };
	std::string eighteen;
	for (const char *m : event_members)
		eighteen += std::string("DEFINE_DELTA( ") + m + ", DT_INTEGER, 8, 1 )\n";
	const struct { const char *table; std::string body; const char *message; } cases[] = {
		{ "event_t", eighteen + "DEFINE_DELTA( flags, DT_INTEGER, 8, 1 )\n",
			"delta.lst:20: event_t->flags left out: event_t holds at most 18 fields" },
		{ "usercmd_t", "DEFINE_DELTA( msec, DT_BYTE, 8, 1 )\n\nDEFINE_DELTA( msec, DT_BYTE, 7, 1 )\n",
			"delta.lst:4: usercmd_t->msec is defined twice, the second left out" },
		{ "usercmd_t", "DEFINE_DELTA( msec, DT_BYTE, 0, 1 )\n", "delta.lst:2: usercmd_t->msec has 0 bits, not 1 to 32" },
		{ "usercmd_t", "\n\nDEFINE_DELTA( buttons, DT_SHORT, 33, 1 )\n", "delta.lst:4: usercmd_t->buttons has 33 bits, not 1 to 32" },
		{ "usercmd_t", "DEFINE_DELTA( forwardmove, DT_FLOAT, 12, 0.0 )\n", "delta.lst:2: usercmd_t->forwardmove has a zero multiplier" },
		{ "movevars_t", "DEFINE_DELTA( gravity, DT_STRING, 1, 1 )\n", "delta.lst:2: movevars_t->gravity is no character array for DT_STRING" },
		{ "usercmd_t", "DEFINE_DELTA( msec, DT_INTEGER, 8, 1 )\n", "delta.lst:2: usercmd_t->msec is a 1-byte member, too narrow for its 4-byte integer type" },
		{ "entity_state_t", "DEFINE_DELTA( skin, DT_INTEGER | DT_SIGNED, 8, 1 )\n", "delta.lst:2: entity_state_t->skin is a 2-byte member, too narrow for its 4-byte integer type" },
		{ "usercmd_t", "DEFINE_DELTA( impulse, DT_SHORT, 8, 1 )\n", "delta.lst:2: usercmd_t->impulse is a 1-byte member, too narrow for its 2-byte integer type" },
		// the refusals of a definition
		{ "usercmd_t", "DEFINE_DELTA msec, DT_BYTE, 8, 1 )\n", "Delta_ParseField: expected '(', found 'msec' instead" },
		{ "usercmd_t", "DEFINE_DELTA( msec DT_BYTE, 8, 1 )\n", "Delta_ParseField: expected ',', found 'DT_BYTE' instead" },
		{ "usercmd_t", "DEFINE_DELTA( msec, DT_BYTE, 8 1 )\n", "Delta_ReadField: expected ',', found '1' instead" },
		{ "usercmd_t", "DEFINE_DELTA( msec, DT_BYTE, 8, 1 ]\n", "Delta_ParseField: expected ')', found ']' instead" },
		{ "usercmd_t", "DEFINE_DELTA_POST( msec, DT_BYTE, 8, 1 )\n", "Delta_ReadField: expected ',', found ')' instead" },
	};
	for (const auto &c : cases) {
		// A correct definition follows the refused one, to show that parsing picks up again at the
		// next DEFINE_DELTA.
		const std::string text = std::string(c.table) + " none {\n" + c.body +
			"DEFINE_DELTA( lightlevel, DT_BYTE, 8, 1 )\n}\n";
		const std::string out = Test_Load(text);
		EXPECT_TRUE(Contains(out, c.message)) << c.message << "\n" << out;
		const delta_info_t *dt = Delta_FindStruct(c.table);
		// at most the first of a doubled member joined, and what follows is still read
		const int expected = !strcmp(c.table, "event_t") ? 18 : Contains(c.message, "twice") ? 1 : 0;
		// The event table stays at its 18 fields. A command table has the extra lightlevel field
		// plus, for the doubled member, the first msec, so 2 in that case and 1 otherwise. The
		// other structs have no lightlevel member and stay empty.
		EXPECT_EQ(dt->numFields, expected + (!strcmp(c.table, "usercmd_t") ? 1 : 0)) << c.message;
		if (!strcmp(c.table, "usercmd_t")) {
			EXPECT_NE(Test_Field("usercmd_t", "lightlevel"), nullptr) << c.message;
		}
	}
	// the end of the text ends a definition and its section
	for (const char *text : { "usercmd_t none { DEFINE_DELTA(", "usercmd_t none { DEFINE_DELTA( msec,",
			"usercmd_t none { DEFINE_DELTA( msec, DT_BYTE,", "usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8,",
			"usercmd_t none { DEFINE_DELTA_POST( msec, DT_BYTE, 8, 1,", "usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8, 1" }) {
		Test_Load(text);
		// Even a definition with all its values is dropped when the closing bracket is missing.
		// The section still counts as read, so the table is initialised with no fields.
		EXPECT_EQ(Delta_FindStruct("usercmd_t")->numFields, 0) << text;
		EXPECT_TRUE(Delta_FindStruct("usercmd_t")->bInitialized) << text;
	}
	Delta_Shutdown();
}

TEST(NetEncode, ScriptFatalErrors)
{
	// The messages are regular expressions, which is why the brace is escaped.
	const struct { const char *text, *message; } cases[] = {
		{ "usercmd_t none { } players_t none { }", "delta.lst: unknown struct players_t" },
		{ "usercmd_t none DEFINE_DELTA", "delta.lst: missing '\\{' in section usercmd_t" },
		{ "entity_state_t gamedll", "delta.lst: missing '\\{' in section entity_state_t" },
	};
	for (const auto &c : cases)
		EXPECT_EXIT(Test_Load(c.text), testing::ExitedWithCode(1), c.message) << c.text;
}

// The sample game's file defines every table in full and codes every member its table allows.
TEST(NetEncode, SampleFileTables)
{
	const std::string out = Test_Load(Test_SampleText());
	EXPECT_FALSE(Contains(out, "Error")) << out;
	for (int i = 0; i < Delta_NumTables(); i++) {
		const delta_info_t *dt = Delta_FindStructByIndex(i);
		EXPECT_TRUE(dt->bInitialized) << dt->pName;
		// A table is full when every member of its struct has a field, so a member missing from
		// the sample text fails here by table name.
		EXPECT_EQ(dt->numFields, dt->maxFields) << dt->pName;
	}
	EXPECT_EQ(Delta_FindStruct("entity_state_t")->customEncode, CUSTOM_SERVER_ENCODE);
	Delta_Shutdown();
}

// Every field of every table through svc_deltatable builds the same tables on the other side.
TEST(NetEncode, TablesTravelWhole)
{
	Test_Load(Test_SampleText());
	// Full copies of the fields, needed because the shutdown below empties the tables they are
	// compared with later.
	std::vector<std::vector<delta_t>> sent(DT_NUM_TABLES);
	static byte data[32768];
	sizebuf_t msg;
	BF_Init(&msg, "tables", data, sizeof(data));
	for (int t = 0; t < DT_NUM_TABLES; t++) {
		const delta_info_t *dt = Delta_FindStructByIndex(t);
		sent[t].assign(dt->pFields, dt->pFields + dt->numFields);
		for (const delta_t &f : sent[t])
			Delta_WriteTableField(&msg, t, &f);
	}
	ASSERT_FALSE(msg.bOverflow);
	// The receiving side has to start from nothing, or fields left from the text would hide a
	// record that got lost.
	Delta_Shutdown();

	sizebuf_t in;
	BF_InitExt(&in, "tables", data, sizeof(data), BF_GetNumBitsWritten(&msg));
	// A record begins with its message byte, so fewer than 8 bits left means that the stream is
	// finished.
	while (BF_GetNumBitsLeft(&in) >= 8) {
		ASSERT_EQ(BF_ReadByte(&in), svc_deltatable);
		Delta_ParseTableField(&in);
	}
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg));
	// Called after the last record: parsing adds fields, and this step is what the receiving side
	// runs before its tables are checked as initialised.
	Delta_InitClient();
	for (int t = 0; t < DT_NUM_TABLES; t++) {
		const delta_info_t *dt = Delta_FindStructByIndex(t);
		EXPECT_TRUE(dt->bInitialized);
		ASSERT_EQ(dt->numFields, (int)sent[t].size()) << dt->pName;
		for (int i = 0; i < dt->numFields; i++) {
			const delta_t &a = dt->pFields[i], &b = sent[t][i];
			// The names are compared as pointers, so both sides have to refer to the same stored
			// string and not just to equal text.
			EXPECT_TRUE(a.name == b.name && a.offset == b.offset && a.size == b.size && a.flags == b.flags &&
				a.multiplier == b.multiplier && a.post_multiplier == b.post_multiplier && a.bits == b.bits)
				<< dt->pName << " " << i;
		}
	}
	Delta_Shutdown();
}

TEST(NetEncode, TableFieldRecord)
{
	Test_Load("entity_state_t none { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 ) "
		"DEFINE_DELTA_POST( angles[0], DT_ANGLE, 16, 1.0, 0.5 ) }");
	byte data[64] = {};
	sizebuf_t msg;
	BF_Init(&msg, "table", data, sizeof(data));
	const delta_info_t *es = Delta_FindStruct("entity_state_t");
	Delta_WriteTableField(&msg, DT_ENTITY, &es->pFields[0]);
	// 69 bits: message byte, table, member index, flags, width, a flag with the 32-bit multiplier,
	// and a flag saying that no post-multiplier follows.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 8 + 4 + 8 + 10 + 5 + 1 + 32 + 1);
	Delta_WriteTableField(&msg, DT_ENTITY, &es->pFields[1]);
	sizebuf_t in;
	BF_InitExt(&in, "table", data, sizeof(data), BF_GetNumBitsWritten(&msg));
	// The width is sent minus one, so 21 goes as 20 and 5 bits reach up to 32. A factor of 1.0
	// costs only a 0 flag; others follow as raw floats, 0x41000000 for 8.0 and 0x3f000000 for 0.5.
	const struct { int bits; uint32_t value; } expected[] = {
		{ 8, svc_deltatable }, { 4, DT_ENTITY }, { 8, 1 }, { 10, 260 }, { 5, 20 }, { 1, 1 }, { 32, 0x41000000 },
		{ 1, 0 },
		{ 8, svc_deltatable }, { 4, DT_ENTITY }, { 8, 4 }, { 10, DT_ANGLE }, { 5, 15 }, { 1, 0 }, { 1, 1 },
		{ 32, 0x3f000000 },
	};
	for (const auto &e : expected)
		EXPECT_EQ(BF_ReadUBitLong(&in, e.bits), e.value);
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg));

	// a field with no name writes nothing
	const delta_t unnamed = { "", 0, 4, DT_INTEGER, 1, 1, 8, false };
	Delta_WriteTableField(&msg, DT_ENTITY, &unnamed);
	// The reader still stands at the end of the second record, so equal counts mean that the third
	// call added no bits.
	EXPECT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg));
	Delta_Shutdown();
}

// Received records that name nothing or could not be coded are recoverable errors.
TEST(NetEncode, TableFieldRefusals)
{
	Test_Engine();
	// Starts from empty tables, so the last loop can tell whether a refused record left a field
	// behind.
	Delta_Shutdown();
	// The 4-bit table number and the 8-bit member index can both name more than exists, so the
	// parser has to check them. The other cases name a real member with a type or scale that
	// doesn't suit it.
	const struct { int table, field, flags, bits; float mul; const char *error; } cases[] = {
		{ 8, 0, DT_INTEGER, 8, 1, "Delta_ParseTableField: not initialized" },
		{ 15, 0, DT_INTEGER, 8, 1, "Delta_ParseTableField: not initialized" },
		{ DT_USERCMD, 16, DT_INTEGER, 8, 1, "Delta_ParseTableField: wrong nameIndex" },
		{ DT_EVENT, 255, DT_INTEGER, 8, 1, "Delta_ParseTableField: wrong nameIndex" },
		{ DT_USERCMD, 1, DT_INTEGER, 8, 1, "Delta_ParseTableField: usercmd_t->msec is a 1-byte member, too narrow for its 4-byte integer type" },
		{ DT_USERCMD, 5, DT_FLOAT, 8, 0, "Delta_ParseTableField: usercmd_t->forwardmove has a zero multiplier" },
		{ DT_EVENT, 0, DT_STRING, 8, 1, "Delta_ParseTableField: event_t->flags is no character array" },
	};
	for (const auto &c : cases) {
		byte data[32] = {};
		sizebuf_t msg;
		BF_Init(&msg, "table", data, sizeof(data));
		// Built by hand without the message byte, since the parser starts behind it. The
		// multiplier is sent in every case, which lets one of them carry a zero.
		BF_WriteUBitLong(&msg, c.table, 4);
		BF_WriteUBitLong(&msg, c.field, 8);
		BF_WriteUBitLong(&msg, c.flags, 10);
		BF_WriteUBitLong(&msg, c.bits - 1, 5);
		BF_WriteOneBit(&msg, 1);
		BF_WriteFloat(&msg, c.mul);
		BF_WriteOneBit(&msg, 0);
		// Sets the cursor back to the start for reading; the bytes just written stay in place.
		BF_Init(&msg, "table", data, sizeof(data));
		const std::string out = Test_Recover([&] { Delta_ParseTableField(&msg); });
		EXPECT_TRUE(Contains(out, c.error)) << c.error << "\n" << out;
	}
	for (int t = 0; t < DT_NUM_TABLES; t++)
		EXPECT_EQ(Delta_FindStructByIndex(t)->numFields, 0);
}

/*
==============================================================================
The game's encoders and hooks
==============================================================================
*/

static void Test_SkipOrigin(delta_t *pFields, const unsigned char *from, const unsigned char *to)
{
	// Receives the records as raw bytes and switches fields off by name and by index, then turns
	// the origin on again when iuser1 is set in the new record. That lets the test see both a
	// field left out and one restored within a single call.
	Delta_UnsetField(pFields, "origin[0]");
	Delta_UnsetFieldByIndex(pFields, Delta_FindField(pFields, "angles[0]"));
	if (((const entity_state_t *)to)->iuser1)
		Delta_SetField(pFields, "origin[0]");
}

TEST(NetEncode, GameEncoders)
{
	// Two tables ask for the same encoder name, so the test can tell which of them gets the
	// function. The player table has the angle but no encoder, as a contrast.
	Test_Load("entity_state_t gamedll Ent_Encode { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 ) "
		"DEFINE_DELTA( angles[0], DT_ANGLE, 16, 1 ) DEFINE_DELTA( iuser1, DT_INTEGER, 8, 1 ) }\n"
		"entity_state_player_t none { DEFINE_DELTA( angles[0], DT_ANGLE, 16, 1 ) }\n"
		"custom_entity_state_t clientdll Ent_Encode { }\n"
		"usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8, 1 ) }\n");
	// "null" does match the stored name of a table without an encoder, so it is found and then
	// refused for its type, with a different message from a name that isn't found.
	const struct { const char *name, *message; } refusals[] = {
		{ "null", "Delta_AddEncoder: usercmd_t not supposed for custom encoding" },
		{ "Other_Encode", "Delta_AddEncoder: couldn't find delta with specified custom encode Other_Encode" },
		{ "", "Delta_AddEncoder: couldn't find delta with specified custom encode " },
	};
	for (const auto &r : refusals) {
		const std::string out = Blackbox_CaptureStdout([&] { Delta_AddEncoder(r.name, Test_SkipOrigin); });
		EXPECT_TRUE(Contains(out, r.message)) << out;
	}
	Delta_AddEncoder("ent_encode", Test_SkipOrigin); // the first table of that name takes it
	EXPECT_EQ(Delta_FindStruct("entity_state_t")->userCallback, Test_SkipOrigin);
	EXPECT_EQ(Delta_FindStruct("custom_entity_state_t")->userCallback, nullptr);

	byte data[64];
	sizebuf_t msg;
	BF_Init(&msg, "encoder", data, sizeof(data));
	entity_state_t base = {}, to = {};
	base.entityType = to.entityType = ENTITY_NORMAL;
	to.origin[0] = 5;
	to.angles[0] = 90;
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0);
	// Origin and angle both differ, yet the encoder has turned them off and nothing else changed,
	// so the entity header is taken back as well.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 0); // both changes switched off
	to.iuser1 = 1;
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 0);
	// Number, 2-bit header and type flag make 19 bits, then 1 + 21 for the origin, a 0 bit for the
	// angle that stays off, and 1 + 8 for iuser1: 51 in all.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 16 + 3 + 1 + 21 + 1 + 1 + 8);
	// the player table has no encoder and codes the angle
	BF_Clear(&msg);
	MSG_WriteDeltaEntity(&base, &to, &msg, false, true, 0);
	// 19 header bits and 1 + 16 for the angle. The switch-off in the other table has no effect on
	// this one.
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 16 + 3 + 1 + 16);

	// the hooks ignore arrays no table owns and indexes outside the table
	delta_t loose[2] = { { "msec", 2, 1, DT_BYTE, 1, 1, 8, false }, { "msec", 2, 1, DT_BYTE, 1, 1, 8, false } };
	// The hooks find the table through the address of its field array. This array belongs to none,
	// so the calls do nothing, although the name matches.
	Delta_UnsetField(loose, "msec");
	Delta_UnsetFieldByIndex(loose, 0);
	EXPECT_EQ(Delta_FindField(loose, "msec"), -1);
	EXPECT_FALSE(loose[0].bInactive);
	delta_t *uc = Delta_FindStruct("usercmd_t")->pFields;
	// The table has one field, so 1 and -1 lie just outside it on either side and must not touch
	// memory there.
	Delta_UnsetFieldByIndex(uc, 1);
	Delta_UnsetFieldByIndex(uc, -1);
	EXPECT_EQ(Delta_FindField(uc, "msec"), 0);
	EXPECT_EQ(Delta_FindField(uc, "lightlevel"), -1);
	Delta_UnsetFieldByIndex(uc, 0);
	EXPECT_TRUE(uc[0].bInactive);
	Delta_SetFieldByIndex(uc, 0);
	EXPECT_FALSE(uc[0].bInactive);
	Delta_Shutdown();
	// The shutdown also forgets the registered function, so it has to be registered again after
	// the next load.
	EXPECT_EQ(Delta_FindStruct("entity_state_t")->userCallback, nullptr);
}

/*
==============================================================================
Random records through every table of the sample game
==============================================================================
*/

// A value the field can carry: integers inside its bits and member, scaled floats inside its bits.
static void Test_RandomValue(std::mt19937 &rng, const delta_t &f, byte *rec, float base)
{
	byte *p = rec + f.offset;
	const bool sign = f.flags & DT_SIGNED;
	const int type = f.flags & (DT_BYTE | DT_SHORT | DT_INTEGER) ? DT_INTEGER : f.flags & ~DT_SIGNED;
	// A field may be wider than its member, so the smaller of the two bounds the value: 16 bits
	// for a 1-byte member leaves 8.
	const int n = type == DT_INTEGER ? std::min(f.bits, 8 * std::min(f.size, 4)) : f.bits;
	std::uniform_real_distribution<double> unit(0, 1);
	// The largest magnitude that fits: 127 for 8 signed bits and 255 for 8 unsigned ones. Staying
	// inside it keeps clamping out of this test.
	const double span = ldexp(1.0, sign ? n - 1 : n) - 1;
	const double x = sign ? (unit(rng) * 2 - 1) * span : unit(rng) * span;
	float v;
	switch (type) {
	case DT_INTEGER: {
		const int64_t i = (int64_t)x;
		memcpy(p, &i, std::min(f.size, 4));
		return;
	}
	case DT_STRING: {
		// At most size - 2 characters, so a terminator always fits; the rest of the member is
		// zeroed.
		const int len = (int)(unit(rng) * (f.size - 1));
		for (int i = 0; i < f.size; i++)
			p[i] = i < len ? (byte)('a' + rng() % 26) : 0;
		return;
	}
	// Dividing by the multiplier here means that the scaled value the writer computes stays within
	// the field's bits.
	case DT_FLOAT: v = (float)(x / f.multiplier); break;
	case DT_ANGLE: v = (float)(unit(rng) * 720 - 360); break;
	// Times lie at or before the base, because the sign of the distance isn't sent. The step is a
	// hundredth of a second, so span / 100 is the longest distance the bits allow.
	case DT_TIMEWINDOW_8: v = base - (float)(unit(rng) * span / 100); break;
	default: v = base - (float)(unit(rng) * span / f.multiplier); break;
	}
	memcpy(p, &v, 4);
}

// How far a decoded value may lie from what was sent.
static void Test_CheckValue(const delta_t &f, const byte *sent, const byte *got, float base, const char *table)
{
	// Integers were drawn inside the field's range, so they have to come back without any loss.
	if (f.flags & (DT_BYTE | DT_SHORT | DT_INTEGER)) {
		EXPECT_EQ(memcmp(sent + f.offset, got + f.offset, std::min(f.size, 4)), 0) << table << " " << f.name;
		return;
	}
	if (f.flags & DT_STRING) {
		EXPECT_STREQ((const char *)got + f.offset, (const char *)sent + f.offset) << table << " " << f.name;
		return;
	}
	float s, g;
	memcpy(&s, sent + f.offset, 4);
	memcpy(&g, got + f.offset, 4);
	if (f.flags & DT_FLOAT) {
		// Truncation loses less than one step of 1 / multiplier, which the post-multiplier then
		// enlarges. The last term allows for the rounding of large floats.
		EXPECT_NEAR(g, s * f.post_multiplier, f.post_multiplier / f.multiplier + fabs(s) * 1e-6) << table << " " << f.name;
	} else if (f.flags & DT_ANGLE) {
		// The distance is taken around the circle, so 359.9 and -0.1 count as equal: d is 360 and
		// 360 - d is 0.
		const double d = fmod(fabs((double)g - s), 360.0);
		EXPECT_LE(std::min(d, 360 - d), 360.0 / ldexp(1.0, f.bits) + 1e-3) << table << " " << f.name;
	} else if (f.flags & DT_TIMEWINDOW_8) {
		EXPECT_GE(g, base) << table << " " << f.name; // whole seconds past the base
		// The reader adds the distance and drops the fraction: 97.5 sent against 100 gives 102.5,
		// read as 102. That is 2 past the base, within the 2.5 sent.
		EXPECT_LE(g - base, base - s + 0.01f) << table << " " << f.name;
	} else {
		// The past value comes back mirrored on the far side of the base: 97.5 against 100 is
		// expected near 102.5.
		EXPECT_NEAR(g, base + (base - s), 1.0 / f.multiplier + fabs(s) * 1e-6) << table << " " << f.name;
	}
}

TEST(NetEncode, RandomRecordsThroughEveryTable)
{
	Test_Load(Test_SampleText());
	std::mt19937 rng(1234);
	static byte data[8192];
	const float base = 100.0f;
	for (int t = 0; t < DT_NUM_TABLES; t++) {
		delta_info_t *dt = Delta_FindStructByIndex(t);
		for (int round = 0; round < 200; round++) {
			// Plain byte arrays stand in for every struct, as the coder reaches members only by
			// offset and size.
			byte from[512] = {}, to[512] = {}, back[512];
			for (int i = 0; i < dt->numFields; i++) {
				Test_RandomValue(rng, dt->pFields[i], from, base);
				// About half of the fields are copied from the old record, so rounds mix 0 bits
				// with values and the reader has to follow both.
				if (rng() % 2)
					Test_RandomValue(rng, dt->pFields[i], to, base);
				else
					memcpy(to + dt->pFields[i].offset, from + dt->pFields[i].offset, dt->pFields[i].size);
			}
			sizebuf_t msg;
			BF_Init(&msg, "random", data, sizeof(data));
			// Runs before the fields are written, in the order a record writer uses, because an
			// encoder decides which fields are switched off.
			Delta_CustomEncode(dt, from, to);
			for (int i = 0; i < dt->numFields; i++)
				Delta_WriteField(&msg, &dt->pFields[i], from, to, base);
			ASSERT_FALSE(msg.bOverflow);
			memcpy(back, from, sizeof(back));
			sizebuf_t in;
			BF_InitExt(&in, "random", data, sizeof(data), BF_GetNumBitsWritten(&msg));
			for (int i = 0; i < dt->numFields; i++)
				Delta_ReadField(&in, &dt->pFields[i], from, back, base);
			// Checked before the values, since a wrong bit count in one field would make all later
			// ones look wrong.
			ASSERT_EQ(in.iCurBit, BF_GetNumBitsWritten(&msg)) << dt->pName;
			for (int i = 0; i < dt->numFields; i++) {
				const delta_t &f = dt->pFields[i];
				// Asks the coder itself, since two different values can be equal once coded. For
				// those the old bytes must return; only sent fields are measured against the new
				// value.
				if (Delta_CompareField(&f, from, to, base))
					EXPECT_EQ(memcmp(back + f.offset, from + f.offset, f.size), 0) << dt->pName << " " << f.name;
				else
					Test_CheckValue(f, to, back, base, dt->pName);
			}
		}
	}
	Delta_Shutdown();
}

/*
==============================================================================
delta.lst through the filesystem
==============================================================================
*/

class NetEncodeFile : public FsRoot
{
};

// A delta.lst that clients could have put in downloaded/ is never read.
TEST_F(NetEncodeFile, ReadThroughTheTrustedScopeOnly)
{
	Write("zirov/gameinfo.txt", "title \"Zirov\"\n");
	Write("zirov/downloaded/delta.lst", "usercmd_t none { DEFINE_DELTA( msec, DT_BYTE, 8, 1 ) }");
	Start();
	// The only copy is the downloaded one, so loading fails and ends the process; the child
	// process takes that exit and the test continues.
	EXPECT_EXIT(Delta_Init(), testing::ExitedWithCode(1), "DELTA_Load: couldn't load file delta.lst");
	Write("zirov/delta.lst", "usercmd_t none { DEFINE_DELTA( lightlevel, DT_BYTE, 8, 1 ) }");
	// The file was created after the start, so the search paths are read again before it is looked
	// up.
	FS_Rescan();
	Blackbox_CaptureStdout([] { Delta_Init(); });
	// The two copies define different fields, so the table shows which file was read: lightlevel
	// is there and msec is not.
	EXPECT_NE(Test_Field("usercmd_t", "lightlevel"), nullptr);
	EXPECT_EQ(Test_Field("usercmd_t", "msec"), nullptr);
	Delta_Shutdown();
}
