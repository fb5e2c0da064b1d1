// Client identifiers: the id checks, the bloom filter and the two commands that show them.
#include <string>
#include "sv_test_env.h"
#include "identification.h"

static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

TEST(ClientID, Verify)
{
	const struct { const char *id; bool ok; } cases[] = {
		{ "0123456789abcdef0123456789abcdef", true },  // 9 -> a breaks the steady count
		{ "A1b2C3d4E5f60718293a4b5c6d7e8f90", true },  // mixed case
		{ "0123456789abcdef0123456789abcde", false },  // 31 digits
		{ "0123456789abcdef0123456789abcdef0", false }, // 33 digits
		{ "77777777777777777777777777777777", false },  // one digit throughout
		{ "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", false },  // only two digit values
		{ "01210121012101210121012101210121", false },  // a run: every step is -1, 0 or +1
		{ "ABCBABCBABCBABCBABCBABCBABCBABCB", false },  // the same run in capitals
		{ "0123456789abcdef0123456789abcdeg", false },  // not a hex digit
		{ "", false },
		{ NULL, false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ID_Verify(c.id), c.ok) << (c.id ? c.id : "(null)");
}

TEST(ClientID, VerifyHEX)
{
	const std::string longhex = std::string(200, 'a') + "12";
	const struct { const char *text; bool ok; } cases[] = {
		{ "abc", true }, { "1aF", true }, { longhex.c_str(), true },
		{ "ab", false },  // two values
		{ "AaB", false }, // 'A' and 'a' are one value
		{ "12g", false }, { "", false }, { NULL, false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ID_VerifyHEX(c.text), c.ok) << (c.text ? c.text : "(null)");
}

TEST(ClientID, BloomFilter)
{
	// The CRC register of "123456789" is 0x340BC6D9; its 6-bit groups from the bottom pick
	// the bits 25, 27, 60, 2 and 52; the top byte 0x34 is already below 64, so no sixth step.
	EXPECT_EQ(BloomFilter_ProcessStr("123456789"), 0x101000000A000004ull);
	EXPECT_EQ(BloomFilter_Weight(0x101000000A000004ull), 5u);
	EXPECT_EQ(BloomFilter_Weight(~0ull), 64u);

	const std::string max(512, 'x'), over(513, 'x');
	EXPECT_NE(BloomFilter_ProcessStr(max.c_str()), 0u);
	EXPECT_EQ(BloomFilter_ProcessStr(over.c_str()), 0u);
	EXPECT_EQ(BloomFilter_Process("abc", 0), 0u);
	// Four 0xFF bytes leave the register at 0, which sets no bit (not bit 0).
	EXPECT_EQ(BloomFilter_ProcessStr("\xff\xff\xff\xff"), 0u);

	const bloomfilter_t both = BloomFilter_ProcessStr("abc") | BloomFilter_ProcessStr("def");
	EXPECT_EQ(both, 0x2D4A000040004408ull);
	EXPECT_TRUE(BloomFilter_ContainsString(both, "abc"));
	EXPECT_TRUE(BloomFilter_ContainsString(both, "def"));
	EXPECT_FALSE(BloomFilter_ContainsString(both, "123456789"));
	for (const char *trivial : { (const char *)NULL, "", over.c_str(), "\xff\xff\xff\xff" })
		EXPECT_TRUE(BloomFilter_ContainsString(0, trivial));
}

TEST(ClientID, Commands)
{
	ID_Init();
	EXPECT_TRUE(Contains(Test_Command("verifyhex 0a1b"), "Good\n"));
	EXPECT_TRUE(Contains(Test_Command("verifyhex 0a0a"), "Bad\n"));
	EXPECT_TRUE(Contains(Test_Command("verifyhex"), "Bad\n"));
	EXPECT_TRUE(Contains(Test_Command("bloomfilter abc def"), "11 2D4A000040004408\n"));
	EXPECT_TRUE(Contains(Test_Command("bloomfilter"), "0 0000000000000000\n"));
}
