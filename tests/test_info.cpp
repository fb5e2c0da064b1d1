// Info strings: the setter's rules and eviction, the readers, validation, printing and the
// builders over flagged cvars. Examples use C escapes: "\\name\\Al" is '\name\Al'.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "blackbox.h"
#include "common.h"
#include "cvar.h"
#include "infostring.h"

class Info : public testing::Test
{
protected:
	void SetUp() override
	{
		host.developer = 3; // the setter's refusals print at the error level
		if (!host.mempool)
			host.mempool = Mem_AllocPool("test engine");
	}
};

// Runs a setter on a copy of before and reports the result, the string and what was printed.
struct SetResult
{
	bool ok;
	std::string info, printed;
};

static SetResult Info_Run(const char *before, const char *key, const char *value, int maxsize, bool star = false)
{
	char buf[512];
	memset(buf, '#', sizeof(buf));
	strcpy(buf, before);
	bool ok = false;
	const std::string printed = Blackbox_CaptureStdout([&] {
		ok = star ? Info_SetValueForStarKey(buf, key, value, maxsize) : Info_SetValueForKey(buf, key, value, maxsize);
	});
	SetResult r = { ok, buf, printed };
	for (int i = maxsize; i < (int)sizeof(buf); i++)
		EXPECT_EQ(buf[i], '#') << "wrote past maxsize at " << i;
	return r;
}

TEST_F(Info, SetterTable)
{
	const std::string k63(63, 'k'), k64(64, 'k'), v63(63, 'v'), v64(64, 'v');
	const std::string widest = "\\" + k63 + "\\" + v63;
	const struct
	{
		const char *before, *key, *value;
		bool ok;
		const char *after;   // NULL: unchanged
		const char *message; // a part of what is printed, "" for silence
	} cases[] = {
		{ "\\name\\Al\\rate\\1000", "name", "Bob", true, "\\rate\\1000\\name\\Bob", "" },
		{ "", "name", "Bob", true, "\\name\\Bob", "" },
		{ "\\a\\1\\b\\2", "a", "", true, "\\b\\2", "" },
		{ "\\a\\1\\b\\2", "b", NULL, true, "\\a\\1", "" },
		{ "\\a\\1", "missing", "", true, NULL, "" },
		{ "\\a\\1", "a", "x;y", false, NULL, "can't use keys or values with a semicolon\n" },
		{ "\\a\\1", "a;", "x", false, NULL, "with a semicolon\n" },
		{ "\\a\\1", "a", "x\\y", false, NULL, "can't use keys or values with a \\\n" },
		{ "\\a\\1", "a\\", NULL, false, NULL, "with a \\\n" },
		{ "\\a\\1", "a", "\"q\"", false, NULL, "can't use keys or values with a \"\n" },
		{ "\\a\\1", k64.c_str(), "v", false, NULL, "keys and values must be < 64 characters.\n" },
		{ "\\a\\1", k64.c_str(), NULL, false, NULL, "must be < 64 characters.\n" },
		{ "\\a\\1", "a", v64.c_str(), false, NULL, "must be < 64 characters.\n" },
		{ "", k63.c_str(), v63.c_str(), true, widest.c_str(), "" },
		{ "\\a\\1", "*sid", "5", false, NULL, "Can't set *keys\n" },
		{ "", "t", "a\tb\x01" "c\xe9", true, "\\t\\abc\xe9", "" }, // control bytes dropped, high bytes kept
	};
	for (const auto &c : cases) {
		const SetResult r = Info_Run(c.before, c.key, c.value, 256);
		const std::string tag = std::string(c.key) + "=" + (c.value ? c.value : "(null)");
		EXPECT_EQ(r.ok, c.ok) << tag;
		EXPECT_EQ(r.info, c.after ? c.after : c.before) << tag;
		if (*c.message) {
			EXPECT_NE(r.printed.find(c.message), std::string::npos) << tag << ": " << r.printed;
		} else {
			EXPECT_EQ(r.printed, "") << tag;
		}
	}

	const SetResult star = Info_Run("\\a\\1", "*sid", "5", 256, true);
	EXPECT_TRUE(star.ok);
	EXPECT_EQ(star.info, "\\a\\1\\*sid\\5");
}

// maxsize 32 and a 28-character string: a new pair of 6 would need 35 bytes.
TEST_F(Info, FullStringEvictsByImportance)
{
	const char *full = "\\k1\\vvvvvvv\\k2\\vv\\rate\\25000";
	ASSERT_EQ(strlen(full), 28u);
	const struct
	{
		const char *before, *key, *value;
		int maxsize;
		bool ok;
		const char *after; // NULL: unchanged
	} cases[] = {
		// importance 0: nothing may go
		{ full, "ab", "cd", 32, false, NULL },
		// "k1" and "rate" are equally long and both below "name": the first goes
		{ full, "name", "B", 32, true, "\\k2\\vv\\rate\\25000\\name\\B" },
		// "rate" outranks plain keys, so only they go, largest first, until the pair fits
		{ full, "cl_lw", "123456789", 32, true, "\\rate\\25000\\cl_lw\\123456789" },
		// the old pair's room counts: replacing it needs no eviction
		{ full, "k1", "xxxxxxx", 29, true, "\\k2\\vv\\rate\\25000\\k1\\xxxxxxx" },
		// even after every lower pair went it would not fit: nothing is lost, the old name stays
		{ "\\name\\Al\\model\\walker\\k\\v", "name", "Bartholomew", 30, false, NULL },
		// star keys make room only at the expense of plain keys
		{ "\\*sid\\1234567890\\*ab\\cd", "*id", "22", 30, false, NULL },
		{ "\\*sid\\1\\k\\vvvvvvvvvvvvvvvv", "*id", "22", 27, true, "\\*sid\\1\\*id\\22" },
	};
	for (const auto &c : cases) {
		const SetResult r = Info_Run(c.before, c.key, c.value, c.maxsize, true);
		EXPECT_EQ(r.ok, c.ok) << c.key << " in " << c.before;
		EXPECT_EQ(r.info, c.after ? c.after : c.before) << c.key << " in " << c.before;
		if (!c.ok) {
			EXPECT_NE(r.printed.find("SetValueForKey: info string length exceeded\n"), std::string::npos) << r.printed;
		}
	}
}

// Strings built from pieces that double backslashes and repeat important keys, set into a
// 256-byte slot: the setter never writes past it, a refusal leaves the string as it was, and an
// accepted pair ends the string. The first string is the one fuzzing found: once its first pair
// was cut, a reader that skipped a backslash at every pair saw three "name" pairs that eviction
// could not move, and the append ran past the slot.
TEST_F(Info, SetterStaysInsideItsSize)
{
	host.developer = 0;
	const std::string v63(63, 'v');
	std::vector<std::string> strings = { "\\name\\N\\\\k\\name\\" + v63 + "\\name\\" + v63 + "\\name\\" + v63 + "\\j\\" + std::string(35, 'y') };
	ASSERT_EQ(strings[0].size(), 255u);
	const char *const pieces[] = { "\\", "\\", "\\", "name", "model", "rate", "*sid", "k", "1", "vvvvvvvvvvvvvvvvvvvvvvvvv" };
	uint32_t seed = 12345;
	auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 16; };
	while (strings.size() < 2000) {
		std::string s;
		while (s.size() < 255)
			s += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
		s.resize(200 + next() % 56);
		strings.push_back(s);
	}
	const struct { const char *key, *value; } sets[] = {
		{ "name", "Bartholomew_Bartholomew_Bartholomew_Bartholomew" }, { "ip", "255.255.255.255" },
		{ "*sid", "12345678901234567890" }, { "model", "m" },
	};
	for (const std::string &before : strings) {
		for (const auto &set : sets) {
			const SetResult r = Info_Run(before.c_str(), set.key, set.value, 256, true);
			if (r.ok) {
				const std::string pair = std::string("\\") + set.key + "\\" + set.value;
				EXPECT_LT(r.info.size(), 256u) << before;
				EXPECT_EQ(r.info.substr(r.info.size() - pair.size()), pair) << before;
			} else {
				EXPECT_EQ(r.info, before) << set.key;
			}
		}
	}
	EXPECT_FALSE(Info_Run(strings[0].c_str(), sets[0].key, sets[0].value, 256).ok);
}

TEST_F(Info, KeyImportance)
{
	const struct { const char *key; int importance; } cases[] = {
		{ "name", 2 }, { "model", 2 }, { "*sid", 1 }, { "*", 1 }, { "rate", 1 }, { "cl_lw", 1 },
		{ "cl_lc", 1 }, { "cl_updaterate", 1 }, { "tvproxy", 1 }, { "Name", 0 }, { "names", 0 },
		{ "topcolor", 0 }, { "", 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Info_KeyImportance(c.key), c.importance) << c.key;
}

TEST_F(Info, ValueForKey)
{
	const std::string longvalue(300, 'x');
	const std::string withlong = "\\k\\" + longvalue + "\\after\\ok";
	const struct { const char *info, *key, *value; } cases[] = {
		{ "\\a\\1\\b\\2", "b", "2" },
		{ "\\a\\1\\b\\2", "B", "" },
		{ "a\\1\\b\\2", "a", "1" },          // the first backslash is optional
		{ "\\a\\1\\b", "b", "" },            // a key without its value
		{ "\\a\\\\b\\2", "a", "" },
		{ "\\a\\1\\\\b\\2", "b", "" },       // only the first pair may open with a backslash:
		{ "\\a\\1\\\\b\\2", "", "b" },       // a doubled one later is an empty key
		{ "\\\\1\\b\\2", "", "1" },          // an empty first key
		{ "\\a\\x\ny\\b\\2", "a", "x" },     // a line feed ends the string
		{ "\\a\\x\ny\\b\\2", "b", "" },
		{ "\\a\\1\\a\\2", "a", "1" },
		{ withlong.c_str(), "after", "ok" },
		{ "", "a", "" },
	};
	for (const auto &c : cases)
		EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.value) << c.info << " [" << c.key << "]";

	// A long value is cut to the result buffer.
	EXPECT_EQ(std::string(Info_ValueForKey(withlong.c_str(), "k")), longvalue.substr(0, 255));

	// A result stays valid through one more call.
	const char *first = Info_ValueForKey("\\a\\1\\b\\2", "a");
	const char *second = Info_ValueForKey("\\a\\1\\b\\2", "b");
	EXPECT_STREQ(first, "1");
	EXPECT_STREQ(second, "2");
}

TEST_F(Info, Removal)
{
	const struct { const char *before, *key; bool ok; const char *after; } cases[] = {
		{ "\\a\\1\\b\\2\\c\\3", "b", true, "\\a\\1\\c\\3" },
		{ "\\a\\1\\b\\2\\c\\3", "c", true, "\\a\\1\\b\\2" },
		{ "a\\1\\b\\2", "a", true, "\\b\\2" },
		{ "\\a\\1\\a\\2", "a", true, "\\a\\2" },
		{ "\\a\\1\\b\\2", "B", false, "\\a\\1\\b\\2" },
		{ "\\a\\1\\b", "b", false, "\\a\\1\\b" },     // an unfinished pair is never read
		{ "\\a\\1\\\\b\\2", "b", false, "\\a\\1\\\\b\\2" },
		{ "\\a\\1\\\\b\\2", "", true, "\\a\\1\\2" },
		{ "a\\1\\\\b\\2", "a", true, "\\\\b\\2" },  // the rest keeps its pairing
		{ "\\a\\1\\b\\2", "a\\1", false, "\\a\\1\\b\\2" },
	};
	for (const auto &c : cases) {
		char buf[64];
		strcpy(buf, c.before);
		EXPECT_EQ(Info_RemoveKey(buf, c.key), c.ok) << c.before << " - " << c.key;
		EXPECT_STREQ(buf, c.after) << c.before << " - " << c.key;
	}

	char buf[64] = "\\_a\\1\\b\\2\\_c\\3\\_d\\4\\e\\_5";
	Info_RemovePrefixedKeys(buf, '_');
	EXPECT_STREQ(buf, "\\b\\2\\e\\_5");
}

TEST_F(Info, Validation)
{
	const std::string v63(63, 'v'), v64(64, 'v'), k64(64, 'k');
	const std::string longest = "\\a\\" + v63 + "\\b\\" + v63 + "\\c\\" + v63 + "\\d\\" + std::string(54, 'v');
	ASSERT_EQ(longest.size(), 255u);
	const struct { std::string info; bool valid; } cases[] = {
		{ "", false },
		{ "\\", false },
		{ "\\key\\", false },
		{ "\\key", false },
		{ "\\key\\" + v64, false },
		{ "\\" + k64 + "\\v", false },
		{ "a\\1", true },
		{ "\\a\\\\b\\2", true },             // an empty value with a pair after it
		// an empty or a repeated key: readers take the first pair, other readers may not
		{ "\\\\1\\b\\2", false },
		{ "\\a\\1\\\\b", false },
		{ "\\a\\\\\\b", false },
		{ "\\name\\Bob\\name\\Bob", false },
		{ "\\name\\a\\ip\\1.2.3.4\\ip\\5.6.7.8", false },
		{ "a\\1\\a\\1", false },
		{ "\\name\\a\\Name\\b", true },     // keys are compared exactly
		{ "\\a\\1\\", false },
		{ "\\key\\" + v63, true },
		{ "\\a\\1;", false },
		{ "\\a\\\"1\"", false },
		{ "\\name\\x\ny", false },           // no byte below 32 gets through
		{ "\\name\\x\ty", false },
		{ "\\name\\\xe9", true },
		{ longest, true },
		{ longest + "v", false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Info_IsValid(c.info.c_str()), c.valid) << "'" << c.info << "'";
}

TEST_F(Info, Print)
{
	const std::string out = Blackbox_CaptureStdout([] {
		Info_Print("\\name\\Bob\\\\empty key\\a_key_longer_than_twenty\\v\\pct\\100%d\\rate");
	});
	// Each Msg piece that continues a line starts after one blank.
	for (const std::string &expect : std::initializer_list<std::string>{
			"name                 Bob\n",
			std::string(20, ' ') + " empty key\n",
			"a_key_longer_than_twenty v\n",
			"pct                  100%d\n",
			"rate                 (null)\n" })
		EXPECT_NE(out.find(expect), std::string::npos) << "'" << expect << "' in\n" << out;

	EXPECT_EQ(Blackbox_CaptureStdout([] { Info_Print(""); }), "");
	// after the backslash that ends the last value no pair begins
	EXPECT_EQ(Blackbox_CaptureStdout([] { Info_Print("\\a\\1\\"); }).find("(null)"), std::string::npos);
}

TEST_F(Info, BuildersCollectFlaggedCvars)
{
	Cvar_Get("h3_hostname", "Test Server", CVAR_SERVERINFO, "");
	Cvar_Get("h3_gravity", "800", CVAR_SERVERINFO | CVAR_PHYSICINFO, "");
	Cvar_Get("h3_name", "Player", CVAR_USERINFO, "");
	Cvar_Get("h3_private", "secret", CVAR_ARCHIVE, "");
	Cvar_Get("h3_bad", "a;b", CVAR_SERVERINFO, ""); // refused by the setter, so left out

	const std::string server = Cvar_Serverinfo();
	EXPECT_STREQ(Info_ValueForKey(server.c_str(), "h3_hostname"), "Test Server");
	EXPECT_STREQ(Info_ValueForKey(server.c_str(), "h3_gravity"), "800");
	EXPECT_EQ(server.find("h3_name"), std::string::npos);
	EXPECT_EQ(server.find("h3_private"), std::string::npos);
	EXPECT_EQ(server.find("h3_bad"), std::string::npos);

	EXPECT_STREQ(Info_ValueForKey(Cvar_Userinfo(), "h3_name"), "Player");
	const std::string physics = Cvar_Physicinfo();
	EXPECT_STREQ(Info_ValueForKey(physics.c_str(), "h3_gravity"), "800");
	EXPECT_EQ(physics.find("h3_hostname"), std::string::npos);
}
