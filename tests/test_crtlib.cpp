// The string and number library: copies, compares, number forms, wildcards, the tokenizer.
#include <gtest/gtest.h>
#include <math.h>
#include <algorithm>
#include <float.h>
#include <random>
#include <string>
#include <vector>
#include "common.h"

// Pins down the behaviour of the string, number, wildcard, tokenizer and memory helpers, mostly
// with tables of inputs and expected results that one loop runs through. Where a table can't cover
// enough ground, slow plain references (RefLen, RefCmp, RefMatch) give the expected answer for
// random inputs, drawn from fixed seeds so that a failing round comes back on the next run.
// Buffers are prefilled with '#' to expose stray writes. Q_pretifymem and va hand out rotating
// static buffers, so those tests count calls relative to the first pointer they get, not from a
// known start.
TEST(Crtlib, BoundedCopyAndAppend)
{
	// The result is the length the full text would have had, not the length stored: "abc" plus
	// "defghij" in size 8 stores 7 characters and returns 3 + 7 = 10. A result of size or more
	// therefore tells the caller that the text was cut.
	const struct { const char *dst, *src; size_t size; const char *expect; size_t result; } cases[] = {
		{ "", "hello", 4, "hel", 5 },
		{ "", "hello", 1, "", 5 },
		{ "", "hello", 6, "hello", 5 },
		{ "abc", "defghij", 8, "abcdefg", 10 },
		{ "abcdefg", "xyz", 8, "abcdefg", 10 },
		{ "abc", "de", 8, "abcde", 5 },
		{ "", "", 8, "", 0 },
	};
	for (const auto &c : cases) {
		char buf[16];
		memset(buf, '#', sizeof(buf));
		strcpy(buf, c.dst);
		// An empty dst picks the copy, any other dst the append, so one table serves both
		// functions.
		const size_t got = c.dst[0] ? Q_strncat(buf, c.src, c.size) : Q_strncpy(buf, c.src, c.size);
		EXPECT_STREQ(buf, c.expect) << c.dst << "+" << c.src << "/" << c.size;
		EXPECT_EQ(got, c.result) << c.dst << "+" << c.src << "/" << c.size;
		// Bytes from size on must still hold the fill. The second condition allows for bytes that
		// the strcpy above would place there if a row's dst were longer than its size.
		for (size_t i = c.size; i < sizeof(buf); i++)
			ASSERT_TRUE(buf[i] == '#' || i <= strlen(c.dst)) << "wrote past size at " << i;
	}

	// A zero size or a NULL argument returns 0 and leaves the destination as it was, which the
	// "keep" check after these calls confirms.
	char buf[8] = "keep";
	EXPECT_EQ(Q_strncpy(buf, "x", 0), 0u);
	EXPECT_EQ(Q_strncpy(buf, NULL, 8), 0u);
	EXPECT_EQ(Q_strncpy(NULL, "x", 8), 0u);
	EXPECT_EQ(Q_strncat(buf, "x", 0), 0u);
	EXPECT_EQ(Q_strncat(buf, NULL, 8), 0u);
	EXPECT_EQ(Q_strcpy(buf, NULL), 0u);
	EXPECT_STREQ(buf, "keep");
	EXPECT_EQ(Q_strcat(buf, "er"), 6u);
	EXPECT_STREQ(buf, "keeper");
	EXPECT_EQ(Q_strlen(NULL), 0);

	// A destination without a terminator inside its size is never read past that size.
	char full[4] = { 'a', 'b', 'c', 'd' };
	// With no terminator in its 4 bytes the destination counts as length 4, so the result is 4 + 2
	// = 6 and nothing is stored. The array stays unterminated, hence memcmp instead of a string
	// compare.
	EXPECT_EQ(Q_strncat(full, "xy", sizeof(full)), 6u);
	EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

TEST(Crtlib, CompareResultsAndNullRules)
{
	// NULL sorts before any string, even the empty one, and equals another NULL. The first row
	// fixes the direction of case folding: 'a' (97) is above '_' (95), but folded to 'A' (65) it
	// is below, so a change to lower-case folding would flip the sign. n matters to the two
	// counted compares alone.
	const struct { const char *a, *b; int n, cmp, icmp, ncmp, nicmp; } cases[] = {
		{ "a", "_", 0, 1, -1, 0, 0 },
		{ NULL, NULL, 4, 0, 0, 0, 0 },
		{ NULL, "", 4, -1, -1, -1, -1 },
		{ "", NULL, 4, 1, 1, 1, 1 },
		{ "abcX", "ABCy", 3, 1, -1, 1, 0 },
		{ "abcX", "abcy", 3, -1, -1, 0, 0 },
		{ "a", "z", 1, -1, -1, -1, -1 },   // -1, not the byte difference
		{ "\x80", "a", 1, 1, 1, 1, 1 },    // bytes compare unsigned
		{ "abc", "abcd", 3, -1, -1, 0, 0 },
		{ "same", "SAME", 9, 1, 0, 1, 0 },
	};
	for (const auto &c : cases) {
		// Building a std::string from NULL is undefined, so the label puts a word in its place.
		const std::string what = std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)");
		EXPECT_EQ(Q_strcmp(c.a, c.b), c.cmp) << what;
		EXPECT_EQ(Q_stricmp(c.a, c.b), c.icmp) << what;
		EXPECT_EQ(Q_strncmp(c.a, c.b, c.n), c.ncmp) << what;
		EXPECT_EQ(Q_strnicmp(c.a, c.b, c.n), c.nicmp) << what;
	}
	// A count of 0 gives 0 before the NULL rule applies: NULL against "xyz" would otherwise be -1.
	EXPECT_EQ(Q_strnicmp("abc", "xyz", 0), 0);
	EXPECT_EQ(Q_strncmp(NULL, "xyz", 0), 0);
}

TEST(Crtlib, FindBytesAndSubstrings)
{
	const char *s = "*abc*";
	EXPECT_EQ(Q_strchr(s, '*'), s);
	EXPECT_EQ(Q_strrchr(s, '*'), s + 4);
	// Unlike the standard strchr, a search for the terminator finds nothing.
	EXPECT_EQ(Q_strchr(s, '\0'), nullptr);
	EXPECT_EQ(Q_strrchr(s, '\0'), nullptr);
	EXPECT_EQ(Q_strchr(s, 'z'), nullptr);
	EXPECT_EQ(Q_strchr(NULL, 'a'), nullptr);

	const char *hello = "Hello";
	// An empty needle is not found, where the standard strstr would return the start of the text.
	EXPECT_EQ(Q_strstr("abc", ""), nullptr);
	EXPECT_EQ(Q_strstr(NULL, "a"), nullptr);
	EXPECT_EQ(Q_strstr(hello, "llo"), hello + 2);
	EXPECT_EQ(Q_strstr(hello, "LL"), nullptr);
	EXPECT_EQ(Q_stristr(hello, "LL"), hello + 2);
	// The needle is longer than the text, so the search has to stop at the text's terminator while
	// it is still matching.
	EXPECT_EQ(Q_stristr(hello, "hellox"), nullptr);
	EXPECT_EQ(Q_stristr(hello, ""), nullptr);
}

// Byte-wise references for the word-at-a-time header functions.
static int RefLen(const char *s)
{
	int n = 0;
	while (s[n])
		n++;
	return n;
}

// Compares at most n unsigned bytes and returns exactly -1, 0 or 1, as the tested functions must.
// Folding touches a to z alone, so bytes from 0x80 up keep their value. Callers pass SIZE_MAX for
// the uncounted compares.
static int RefCmp(const char *a, const char *b, size_t n, bool fold)
{
	for (size_t i = 0; i < n; i++) {
		int x = (unsigned char)a[i], y = (unsigned char)b[i];
		if (fold) {
			x = (x >= 'a' && x <= 'z') ? x - 32 : x;
			y = (y >= 'a' && y <= 'z') ? y - 32 : y;
		}
		if (x != y)
			return x < y ? -1 : 1;
		// Both bytes are equal here, so a zero means that both strings ended. Without this stop a
		// SIZE_MAX compare would run past the terminators.
		if (!x)
			return 0;
	}
	return 0;
}

TEST(Crtlib, WordFunctionsMatchByteReference)
{
	std::mt19937 rng(1234);
	// Few distinct bytes so that compares run long; high bytes raise the zero-test's false alarms.
	const char alphabet[] = { 'a', 'A', 'b', 'B', '_', '\x81', '\xff', '\x80' };
	// The furthest byte used is offset 7 plus 39 characters plus the terminator, 47 bytes in all.
	// What is left of the two destination buffers holds '#' as a guard.
	char srcbuf[64 + 8], cmpbuf[64 + 8], dstbuf[64 + 16], refbuf[64 + 16];

	for (int iter = 0; iter < 20000; iter++) {
		const int len = rng() % 40;
		// Three independent offsets from 0 to 7 bring up all pairings of alignment within an
		// 8-byte word.
		const int soff = rng() % 8, coff = rng() % 8, doff = rng() % 8;
		char *src = srcbuf + soff, *cmp = cmpbuf + coff;
		for (int i = 0; i < len; i++)
			src[i] = alphabet[rng() % 8];
		src[len] = '\0';
		memcpy(cmp, src, len + 1);
		// The cut may equal len, the place of the terminator. The next test excludes that case
		// from the byte change, since a letter there would leave cmp unterminated; writing a zero
		// there is harmless. The outcome is a mix of changed, shortened and equal strings.
		const int cut = len ? (int)(rng() % (len + 1)) : 0;
		if (rng() % 2 && cut < len)
			cmp[cut] = alphabet[rng() % 8];
		else if (rng() % 2)
			cmp[cut] = '\0';

		ASSERT_EQ(Q_strlen(src), RefLen(src));
		// The count goes up to 47 while strings end at 39, so some counts reach beyond both
		// terminators.
		const int n = rng() % 48;
		ASSERT_EQ(Q_strcmp(src, cmp), RefCmp(src, cmp, SIZE_MAX, false)) << iter;
		ASSERT_EQ(Q_stricmp(src, cmp), RefCmp(src, cmp, SIZE_MAX, true)) << iter;
		ASSERT_EQ(Q_strncmp(src, cmp, n), RefCmp(src, cmp, n, false)) << iter;
		ASSERT_EQ(Q_strnicmp(src, cmp, n), RefCmp(src, cmp, n, true)) << iter;

		// Copies: same bytes written as a plain loop, nothing touched beyond them.
		const size_t size = 1 + rng() % 48;
		memset(dstbuf, '#', sizeof(dstbuf));
		memset(refbuf, '#', sizeof(refbuf));
		// One byte of size belongs to the terminator: a source of 10 characters with size 4 keeps
		// 3, yet the call must still return 10.
		const size_t keep = std::min((size_t)len, size - 1);
		memcpy(refbuf + doff, src, keep);
		refbuf[doff + keep] = '\0';
		ASSERT_EQ(Q_strncpy(dstbuf + doff, src, size), (size_t)len);
		// The whole buffer is compared, so a write before the start shows up as well as one past
		// the end. It also rules out zero padding in the manner of the standard strncpy.
		ASSERT_EQ(memcmp(dstbuf, refbuf, sizeof(dstbuf)), 0) << iter;

		memset(dstbuf, '#', sizeof(dstbuf));
		Q_strcpy(dstbuf + doff, src);
		ASSERT_EQ(memcmp(dstbuf + doff, src, len + 1), 0);
		ASSERT_EQ(dstbuf[doff + len + 1], '#');
	}
}

TEST(Crtlib, IntegerForms)
{
	// Leading spaces are skipped but a tab is not, and a plus sign is not accepted; both give 0. A
	// leading zero does not mean octal, and a quote yields the code of the next character as a
	// signed char, so 0xff gives -1. Overflow keeps the low 32 bits: 4294967297 is 2^32 + 1 and
	// reads as 1.
	const struct { const char *text; int value; } cases[] = {
		{ " -0x1F", -31 }, { "'A", 65 }, { "-'A", -65 }, { "'\xff", -1 }, { "\t5", 0 }, { "+5", 0 },
		{ "12abc", 12 }, { "012", 12 }, { "0XfF", 255 }, { "0x", 0 }, { "- 5", 0 }, { "", 0 },
		{ "2147483647", 2147483647 }, { "2147483648", INT32_MIN }, { "-2147483648", INT32_MIN },
		{ "4294967297", 1 }, { "0x1FFFFFFFF", -1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Q_atoi(c.text), c.value) << c.text;
	// NULL reads as 0. The run of 5000 nines further down equals 10^5000 - 1, and 10^5000 is a
	// multiple of 2^32, so the low 32 bits left are those of -1.
	EXPECT_EQ(Q_atoi(NULL), 0);

	// A long run of digits wraps without trapping.
	EXPECT_EQ(Q_atoi(std::string(5000, '9').c_str()), (int)(0u - 1u));
}

TEST(Crtlib, FloatForms)
{
	// A second point does not end the number: "1.2.3" collects the digits 123 and the last point
	// decides the scale, giving 12.3. Exponents are not read, so "2e3" stops at the 'e' with 2.
	const struct { const char *text; float value; } cases[] = {
		{ "-1.25", -1.25f }, { ".5", 0.5f }, { "1.2.3", 12.3f }, { "2e3", 2.0f }, { " -0x10", -16.0f },
		{ "'A", 65.0f }, { "abc", 0.0f }, { "7.", 7.0f }, { "0.001", 0.001f },
	};
	for (const auto &c : cases)
		EXPECT_FLOAT_EQ(Q_atof(c.text), c.value) << c.text;
	EXPECT_EQ(Q_atof(NULL), 0.0f);

	// Out of the float range: infinity, without undefined conversions.
	EXPECT_TRUE(isinf(Q_atof(std::string(5000, '9').c_str())));
	EXPECT_TRUE(isinf(Q_atof(("-" + std::string(50, '9')).c_str())));
	EXPECT_LT(Q_atof(("-" + std::string(50, '9')).c_str()), 0.0f);
	// This is FLT_MAX written out in full. It must come back exactly and not tip over into
	// infinity.
	EXPECT_EQ(Q_atof("340282346638528859811704183484516925440"), FLT_MAX);
	// Thousands of decimals have to fade to zero; a scale that overflowed along the way could give
	// NaN instead.
	EXPECT_EQ(Q_atof(("0." + std::string(5000, '0') + "1").c_str()), 0.0f);

	// The nines make an untouched element visible. A vector with too few numbers gets zeros for
	// the rest, surplus numbers are ignored, and NULL text clears it.
	float v[3] = { 9, 9, 9 };
	Q_atov(v, "1 2", 3);
	EXPECT_EQ(v[0], 1.0f);
	EXPECT_EQ(v[1], 2.0f);
	EXPECT_EQ(v[2], 0.0f);
	Q_atov(v, "4 -5.5 6 7", 3);
	EXPECT_EQ(v[1], -5.5f);
	EXPECT_EQ(v[2], 6.0f);
	Q_atov(v, NULL, 3);
	EXPECT_EQ(v[0], 0.0f);
}

// Every float operation rounds to float on both architectures (x87 registers would keep the
// product below 7 and the conversion would give 6).
TEST(Crtlib, FloatResultsRoundedEachStep)
{
	// volatile forces the arithmetic to happen at run time, since the compiler would otherwise
	// fold it. 0.7f is slightly below 0.7, so the exact product is about 6.9999999, and rounding
	// to float makes it 7.
	volatile float a = 0.7f, b = 10.0f;
	EXPECT_EQ((int)(a * b), 7);
	volatile float big = 16777216.0f, one = 1.0f;
	EXPECT_EQ(big + one - big, 0.0f); // 2^24 + 1 is not a float
}

TEST(Crtlib, CaseAndDigits)
{
	char out[8];
	// The size counts the terminator, so 5 leaves room for four characters.
	Q_strnupr("abc_xyz\xe9", out, 5);
	EXPECT_STREQ(out, "ABC_");
	// Bytes above 0x7f pass through unchanged, because case conversion covers the ASCII letters
	// alone.
	Q_strnlwr("ABC\xc9", out, sizeof(out));
	EXPECT_STREQ(out, "abc\xc9");
	out[0] = 'q';
	Q_strnlwr("ABC", out, 0);
	EXPECT_EQ(out[0], 'q');
	EXPECT_EQ(Q_toupper('\xe9'), '\xe9');
	EXPECT_EQ(Q_tolower('Z'), 'z');

	EXPECT_TRUE(Q_isdigit("0123"));
	EXPECT_FALSE(Q_isdigit(""));
	EXPECT_FALSE(Q_isdigit(NULL));
	EXPECT_FALSE(Q_isdigit("-1"));
	EXPECT_FALSE(Q_isdigit("1.5"));
}

// The match as a plain recursion, the way the rules read (the escaped terminator matches the
// end of the text and nothing after a star).
static bool RefMatch(const char *p, const char *t)
{
	for (;; p++, t++) {
		// An exhausted pattern matches whatever text is left, so "abc" matches "abcdef": patterns
		// are tied to the start of the text, not to its end.
		if (!*p)
			return true;
		if (*p == '*') {
			// A run of stars and question marks acts as one star, but each '?' in it still uses up
			// a character, which is why "*?" fails on an empty text.
			for (p++; *p == '*' || *p == '?'; p++)
				if (*p == '?' && !*t++)
					return false;
			if (!*p)
				return true;
			// The first literal after the star filters start positions before the costly
			// recursion. With a lone backslash at the end the anchor is the terminator, which the
			// loop never meets, so "*\" matches nothing.
			const char anchor = *p == '\\' ? p[1] : *p;
			for (; *t; t++)
				if (Q_toupper(*t) == Q_toupper(anchor) && RefMatch(p, t))
					return true;
			return false;
		}
		if (*p == '?') {
			if (!*t)
				return false;
			continue;
		}
		if (*p == '\\') {
			p++;
			if (!*p)
				return !*t;
		}
		// This also handles the end of the text: a zero never equals the pattern character here,
		// so t does not step past the terminator.
		if (Q_toupper(*p) != Q_toupper(*t))
			return false;
	}
}

TEST(Crtlib, WildcardMatch)
{
	const struct { const char *pattern, *text; bool match; } cases[] = {
		{ "*.BSP", "maps/a.bsp", true }, { "de_*", "DE_DUST", true }, { "abc", "abcdef", true },
		{ "\\*x", "*X", true }, { "a?c", "ab", false }, { "a?c", "aXc", true }, { "*", "", true },
		{ "?", "", false }, { "*?", "", false }, { "*?", "a", true }, { "a*b*c", "aXbYc", true },
		{ "a*b*c", "aXcYb", false }, { "*\\?", "why?", true }, { "*\\?", "why", false },
		{ "abc\\", "abc", true }, { "abc\\", "abcd", false }, { "*\\", "abc", false },
		{ "", "anything", true }, { "*.wad", "x.WAD.bak", true },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Q_stricmpext(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;

	// Random small patterns against the recursion.
	std::mt19937 rng(99);
	// The random index stops short of the arrays' own terminators: 6 pattern characters and 5 text
	// characters.
	const char pchars[] = "aAb*?\\";
	const char tchars[] = "abB*?";
	for (int iter = 0; iter < 200000; iter++) {
		char p[9], t[9];
		const int pl = rng() % 9, tl = rng() % 9;
		for (int i = 0; i < pl; i++)
			p[i] = pchars[rng() % 6];
		for (int i = 0; i < tl; i++)
			t[i] = tchars[rng() % 5];
		p[pl] = t[tl] = '\0';
		ASSERT_EQ(Q_stricmpext(p, t), RefMatch(p, t)) << p << " ~ " << t;
	}

	// Backtracking stays polynomial: this would take ages with the plain recursion.
	const std::string as(20000, 'a');
	EXPECT_FALSE(Q_stricmpext("*a*a*a*a*a*a*a*a*b", as.c_str()));
	EXPECT_TRUE(Q_stricmpext("*a*a*a*a*a*a*a*a*a", as.c_str()));
}

TEST(Crtlib, PretifyMem)
{
	// A value must exceed 1024 * 1024 to reach Mb, so 1048576 still prints as 1,024 Kb. Whole
	// results lose their decimals, and a negative digit count acts as 0: 2600 / 1024 is 2.54 and
	// prints as 3.
	const struct { float value; int digits; const char *text; } cases[] = {
		{ 1000, 2, "1,000 bytes" }, { 1048576, 2, "1,024 Kb" }, { 1536, 2, "1.50 Kb" },
		{ 5000000, 2, "4.77 Mb" }, { 12, 0, "12 bytes" }, { 1000000000, 1, "953.7 Mb" },
		{ 2600, -3, "3 Kb" }, { 3000, 1, "2.9 Kb" },
	};
	for (const auto &c : cases)
		EXPECT_STREQ(Q_pretifymem(c.value, c.digits), c.text) << c.value;

	// Huge values and digit counts stay inside the 32-byte buffer.
	const char *huge = Q_pretifymem(3.0e38f, 3);
	// Mb is the largest unit, so 3.0e38 becomes about 2.86e32. Its 33 digits and their commas
	// don't fit in 32 bytes, and the text has to be cut.
	EXPECT_LT(strlen(huge), 32u);
	EXPECT_EQ(strncmp(huge, "286,", 4), 0) << huge;
	EXPECT_LT(strlen(Q_pretifymem(1500, 60)), 32u);

	// Eight results live at once.
	char *first = Q_pretifymem(1, 0);
	for (int i = 0; i < 7; i++)
		EXPECT_NE(Q_pretifymem(2, 0), first);
	// The ninth call reuses the first slot, so a caller that holds a result across eight more
	// calls sees it change.
	EXPECT_EQ(Q_pretifymem(3, 0), first);
}

TEST(Crtlib, VaRotation)
{
	char *first = va("%d", 1);
	for (int i = 2; i <= 256; i++)
		EXPECT_NE(va("%d", i), first);
	// After 255 further calls the first text is still intact; the 257th call then overwrites it.
	EXPECT_STREQ(first, "1");
	EXPECT_EQ(va("%d", 257), first);
	EXPECT_STREQ(first, "257");

	// A slot holds 1024 bytes, so longer text is cut to 1023 characters.
	const std::string long_text(3000, 'x');
	EXPECT_EQ(strlen(va("%s", long_text.c_str())), 1023u);
}

// Every token of text, read into a buffer of the given size.
static std::vector<std::string> ParseAll(const char *text, int size = 256)
{
	std::vector<std::string> tokens;
	// The tokenizer takes a non-const pointer, so it gets a copy of its own.
	std::string copy(text);
	char token[256];
	char *data = copy.data();
	// NULL alone ends the loop. An empty token does not, since "" in quotes is a valid token. size
	// must not exceed the 256 bytes of token.
	while ((data = COM_ParseFile(data, token, size)) != NULL)
		tokens.push_back(token);
	return tokens;
}

TEST(Crtlib, Tokenizer)
{
	using V = std::vector<std::string>;
	// Two slashes start a comment only at the start of a token, so a//b stays whole, and a quote
	// inside a word belongs to that word. Within quotes \" becomes a quote while any other
	// backslash is kept. Control bytes separate tokens like spaces; bytes from 0x80 up are
	// ordinary letters.
	const struct { const char *text; V tokens; } cases[] = {
		{ "{ \"class name\" } // comment", { "{", "class name", "}" } },
		{ "key,value", { "key", ",", "value" } },
		{ "\"open", { "open" } },
		{ "\"a\\\"b\\c\"", { "a\"b\\c" } },
		{ "\"\" x", { "", "x" } },
		{ "// only\n//two\nword", { "word" } },
		{ "a/b a//b /x", { "a/b", "a//b", "/x" } },
		{ "(1)'q'", { "(", "1", ")", "'", "q", "'" } },
		{ "w\"x; \"{ }\"", { "w\"x;", "{ }" } },
		{ "\xe9t\xe9 \x01x", { "\xe9t\xe9", "x" } },
		{ "  \t\n ", {} },
		{ "", {} },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ParseAll(c.text), c.tokens) << c.text;

	// A long token is consumed whole and stored cut to the buffer.
	EXPECT_EQ(ParseAll("abcdefgh next \"quoted long\" {", 4), (V{ "abc", "nex", "quo", "{" }));
	EXPECT_EQ(ParseAll("xy", 1), (V{ "" }));

	// NULL data still empties the token, so a caller can't mistake an old token for a new one.
	char token[8] = "junk";
	EXPECT_EQ(COM_ParseFile(NULL, token, sizeof(token)), nullptr);
	EXPECT_STREQ(token, "");
	char data[] = "word";
	EXPECT_EQ(COM_ParseFile(data, NULL, 8), nullptr);
	// The last token returns a pointer to the terminator, not NULL; the end is reported by the
	// call after it.
	EXPECT_EQ(COM_ParseFile(data, token, sizeof(token)), data + 4);

	char path[] = "maps\\sub\\a.bsp";
	COM_FixSlashes(path);
	EXPECT_STREQ(path, "maps/sub/a.bsp");
}

TEST(Crtlib, TrimSpace)
{
	const struct { const char *in, *out; } cases[] = {
		{ "  a b \r\n", "a b" }, { "", "" }, { " \t\r\n ", "" }, { "x", "x" }, { "\tx\ty\t", "x\ty" },
	};
	for (const auto &c : cases) {
		char out[32];
		TrimSpace(c.in, out);
		EXPECT_STREQ(out, c.out) << c.in;
	}
}

TEST(Crtlib, Timestamp)
{
	EXPECT_EQ(Q_timestamp(6), nullptr);
	EXPECT_EQ(Q_timestamp(-1), nullptr);
	const char *year = Q_timestamp(TIME_YEAR_ONLY);
	ASSERT_NE(year, nullptr);
	EXPECT_TRUE(Q_isdigit(year)) << year;
	EXPECT_EQ(strlen(year), 4u);
	// The clock decides the content, so the test can check nothing but shape and length.
	EXPECT_EQ(strlen(Q_timestamp(TIME_NO_SECONDS)), 5u);
}

TEST(Crtlib, MemoryHelpers)
{
	char buf[8] = "abcdefg";
	// Two NULL pointers are accepted even with a nonzero size, while a single NULL ends the
	// program, as the exit checks below show.
	Q_memcpy(NULL, NULL, 4); // nothing to copy: no error
	Q_memcpy(buf, "xy", 0);
	// Source and destination overlap. A plain forward byte copy would smear the first letter and
	// give "aaaaefg".
	Q_memmove(buf + 1, buf, 3);
	EXPECT_STREQ(buf, "aabcefg");
	Q_memset(buf, 'z', 2);
	EXPECT_EQ(Q_memcmp(buf, "zzb", 3), 0);

	// EXPECT_EXIT runs the call in a child process and matches its error output. The pattern
	// demands the name of this file, so the message must report the caller's place and not that of
	// the helper.
	EXPECT_EXIT(Q_memcpy(NULL, buf, 1), testing::ExitedWithCode(1), "memcpy: dest == NULL \\(called at .*test_crtlib.cpp:[0-9]+\\)");
	EXPECT_EXIT(Q_memmove(NULL, buf, 1), testing::ExitedWithCode(1), "memmove: dest == NULL");
	EXPECT_EXIT(Q_memset(NULL, 0, 1), testing::ExitedWithCode(1), "memset: dest == NULL");
	EXPECT_EXIT(Q_memcmp(NULL, buf, 1), testing::ExitedWithCode(1), "memcmp: src1 == NULL");
	EXPECT_EXIT(Q_memcmp(buf, NULL, 1), testing::ExitedWithCode(1), "memcmp: src2 == NULL");
}

TEST(Crtlib, CopyString)
{
	poolhandle_t pool = Mem_AllocPool("crtlib test");
	char *copy = _copystring(pool, "hello", __FILE__, __LINE__);
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy, "hello");
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, copy));
	EXPECT_EQ(copystring(NULL), nullptr);
	// The copy lives in the pool and is released along with it, so it has no free of its own.
	Mem_FreePool(&pool);
}
