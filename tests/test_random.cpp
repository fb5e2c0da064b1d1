// The shared generator: known sequences, clock seeding, and the bounds and spread of its ranges.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include "random.h"

// Outputs of the minimal standard generator with a 32-entry shuffle table, computed apart from
// this code (each seed as it is stored: above 1000 negated, small ones offset).
TEST(Random, KnownSequences)
{
	const struct { int seed; int first[5]; int at1001; } cases[] = {
		{ 12345, { 1982386332, 715426902, 424962143, 2038867620, 1683198519 }, 738425355 },
		{ 7, { 1214368708, 1089930004, 2055211289, 1887525377, 332164162 }, 708711473 },
		{ -5000, { 1054266414, 1791973190, 1848022716, 1775390362, 648548389 }, 2020751531 },
	};
	for (const auto &c : cases) {
		COM_SetRandomSeed(c.seed);
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(lran1(), c.first[i]) << c.seed << " draw " << i;
		for (int i = 5; i < 1000; i++)
			lran1();
		EXPECT_EQ(lran1(), c.at1001) << c.seed;
	}
}

// Seed 0 takes -time().
TEST(Random, SeedZeroTakesTheClock)
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const time_t now = time(NULL);
		COM_SetRandomSeed(0);
		const int fromzero = lran1();
		COM_SetRandomSeed((int)-now);
		const int fromclock = lran1();
		if (time(NULL) != now)
			continue; // a second boundary passed in between
		EXPECT_EQ(fromzero, fromclock);
		break;
	}
}

// The child process runs only this test, so its first draw finds the generator unseeded.
TEST(Random, FirstDrawSeedsFromTheClock)
{
	EXPECT_EXIT({
		const time_t now = time(NULL);
		const float first = Com_RandomFloat(0.0f, 1.0f);
		COM_SetRandomSeed((int)-now);
		exit(fran1() == first || time(NULL) != now ? 0 : 2);
	}, testing::ExitedWithCode(0), "");
}

TEST(Random, LongStaysInRange)
{
	const struct { int low, high; } cases[] = {
		{ 0, 1 }, { -3, 3 }, { 0, 100 }, { 1, 65535 }, { 0, 0x7FFFFFFF },
		{ INT_MAX - 1, INT_MAX }, { INT_MIN, INT_MIN + 1 }, { INT_MIN, INT_MAX },
		{ 1, 2147483646 }, { 0, 2147483646 }, { -1, 2147483646 },
	};
	COM_SetRandomSeed(4242);
	for (const auto &c : cases) {
		bool lowseen = false, highseen = false;
		for (int i = 0; i < 20000; i++) {
			const int v = Com_RandomLong(c.low, c.high);
			ASSERT_GE(v, c.low) << c.low << ".." << c.high;
			ASSERT_LE(v, c.high) << c.low << ".." << c.high;
			lowseen |= v == c.low;
			highseen |= v == c.high;
		}
		if ((long long)c.high - c.low < 100) {
			EXPECT_TRUE(lowseen && highseen) << c.low << ".." << c.high;
		}
	}
}

// Ranges of up to 2^31 values take one draw each, reduced modulo the range: the game library
// sees the same sequence as the engine.
TEST(Random, LongIsOneDrawModuloTheRange)
{
	const struct { int low, high; } cases[] = { { 0, 0x7FFFFFFF }, { 0, 9 }, { 100, 199 }, { -1, 0x7FFFFFFE } };
	for (const auto &c : cases) {
		COM_SetRandomSeed(31337);
		int raw[50];
		for (int &r : raw)
			r = lran1();
		COM_SetRandomSeed(31337);
		const unsigned n = (unsigned)c.high - (unsigned)c.low + 1u;
		for (int r : raw)
			ASSERT_EQ(Com_RandomLong(c.low, c.high), (int)((unsigned)c.low + (unsigned)r % n)) << c.low << ".." << c.high;
	}
}

TEST(Random, LongDegenerateRanges)
{
	COM_SetRandomSeed(99);
	EXPECT_EQ(Com_RandomLong(5, 5), 5);
	const int next = lran1();

	COM_SetRandomSeed(99);
	EXPECT_EQ(Com_RandomLong(5, 5), 5);
	EXPECT_EQ(Com_RandomLong(5, 4), 5); // a reversed range draws nothing
	EXPECT_EQ(Com_RandomLong(INT_MAX, INT_MIN), INT_MAX);
	EXPECT_EQ(lran1(), next);
}

// Every value of a small range as often as the others, and both halves and both signs of the
// widest ones: a bias that sizeable shows in these counts.
TEST(Random, LongSpread)
{
	COM_SetRandomSeed(2024);
	int counts[10] = {};
	const int draws = 100000;
	for (int i = 0; i < draws; i++)
		counts[Com_RandomLong(0, 9)]++;
	double chi2 = 0;
	for (int c : counts)
		chi2 += (c - draws / 10.0) * (c - draws / 10.0) / (draws / 10.0);
	EXPECT_LT(chi2, 27.9); // 9 degrees of freedom, p = 0.001

	int negative = 0, odd = 0, tophalf = 0;
	for (int i = 0; i < draws; i++) {
		const int v = Com_RandomLong(INT_MIN, INT_MAX);
		negative += v < 0;
		odd += v & 1;
		tophalf += Com_RandomLong(0, 0x7FFFFFFF) >= 0x40000000;
	}
	for (int n : { negative, odd, tophalf })
		EXPECT_NEAR(n, draws / 2, draws / 50);
}

TEST(Random, FloatRanges)
{
	COM_SetRandomSeed(77);
	EXPECT_EQ(Com_RandomFloat(1.0f, 1.0f), 1.0f);
	for (int i = 0; i < 20000; i++) {
		const float t = fran1();
		ASSERT_GT(t, 0.0f);
		ASSERT_LT(t, 1.0f);
		const float up = Com_RandomFloat(2.0f, 3.0f);
		ASSERT_GE(up, 2.0f);
		ASSERT_LE(up, 3.0f);
		const float down = Com_RandomFloat(3.0f, 2.0f); // a reversed range stays between its ends
		ASSERT_GE(down, 2.0f);
		ASSERT_LE(down, 3.0f);
	}
}
