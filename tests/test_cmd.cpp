// The console language: name index, command buffer, line cutting, tokens, scripting, aliases,
// the "+" words of the command line and the filter for untrusted text.
#include <gtest/gtest.h>
#include "engine_env.h"
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "blackbox.h"
#include "common.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"

// Drives the console through its public calls and judges it by what the registered handlers
// record. A test queues text with Exec or the Cbuf_ calls, lets Cbuf_Execute run it, then compares
// the recorded runs, the captured stdout or cvar values. The fixture sets the console up again and
// empties both recorders before each of its tests, while a test that loops over cases clears the
// recorder itself between them. Output is checked by searching for fragments, so the rest of a
// message may change freely.
static size_t CountOf(const std::string &text, const std::string &what)
{
	size_t n = 0;
	// The search resumes one character past the last hit, so overlapping matches count too: "aa"
	// is found twice in "aaa".
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// Every run of "rec" leaves its arguments joined by '|'.
static std::vector<std::string> runs;
static int secret_runs;

static void Rec_f(void)
{
	std::string s;
	// Argument 0 is the command name, so the loop starts at 1. "rec a b" records "a|b", and a bare
	// "rec" records an empty string, which keeps a call without arguments visible.
	for (int i = 1; i < Cmd_Argc(); i++)
		s += (i > 1 ? "|" : "") + std::string(Cmd_Argv(i));
	runs.push_back(s);
}

static void Secret_f(void)
{
	secret_runs++;
}

// Makes a single pass over the buffer and adds no line end of its own. After a "wait" the rest
// stays queued, so such a caller must run Cbuf_Execute again or clear the buffer.
static void Exec(const std::string &text)
{
	Cbuf_AddText(text.c_str());
	Cbuf_Execute();
}

class Console : public testing::Test
{
protected:
	void SetUp() override
	{
		Test_InitConsole(5);
		Cmd_AddCommand("rec", Rec_f, "records its arguments");
		Cmd_AddRestrictedCommand("secret", Secret_f, "must not run from filtered text");
		// Scripting starts switched off, so tests of "$", "if" and ":" turn it on themselves. The
		// 72 of fps_max is the value the expansion tests expect.
		Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable simple condition checking and variable operations");
		Cvar_Get("fps_max", "72", CVAR_ARCHIVE, "host fps upper limit");
		runs.clear();
		secret_runs = 0;
	}
};

TEST_F(Console, NameIndexIgnoresCaseAndKeepsFirstInserted)
{
	static char first[] = "Alpha", second[] = "ALPHA", other[] = "beta";
	// The index hands back the address it was given, so plain ints can serve as entries and are
	// compared by address.
	int a = 1, b = 2, c = 3;
	BaseCmd_Insert(HM_CMD, &a, first);
	BaseCmd_Insert(HM_CMD, &b, second);
	BaseCmd_Insert(HM_CVAR, &c, other);
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "alpha"), &a);
	EXPECT_EQ(BaseCmd_Find(HM_CVAR, "alpha"), nullptr);
	EXPECT_EQ(BaseCmd_GetBucket("alpha"), BaseCmd_GetBucket("ALPHA"));

	base_command_t *cmd, *alias, *cvar;
	// The three results start uninitialised, so the lookup has to write each of them, with null
	// for a kind that has no such name.
	BaseCmd_FindAll("BETA", &cmd, &alias, &cvar);
	EXPECT_EQ(cmd, nullptr);
	EXPECT_EQ(alias, nullptr);
	EXPECT_EQ(cvar, &c);

	// Two entries now answer to this name. Replace swaps the record of the first one from &a to
	// &c, and Remove then takes that entry out, which uncovers &b behind it.
	EXPECT_TRUE(BaseCmd_Replace(HM_CMD, &c, first));
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "ALPHA"), &c);
	BaseCmd_Remove(HM_CMD, first);
	EXPECT_EQ(BaseCmd_Find(HM_CMD, "alpha"), &b);

	// A name that was never inserted is survivable: Replace returns false, Remove returns
	// normally, and both print a message.
	std::string out = Blackbox_CaptureStdout([&] {
		EXPECT_FALSE(BaseCmd_Replace(HM_CMDALIAS, &a, "gamma"));
		BaseCmd_Remove(HM_CMDALIAS, "gamma");
	});
	EXPECT_NE(out.find("BaseCmd_Replace: couldn't find gamma"), std::string::npos) << out;
	EXPECT_NE(out.find("Couldn't find gamma in buckets"), std::string::npos) << out;
}

TEST_F(Console, RegistrationRefusalsAndOrder)
{
	std::string out = Blackbox_CaptureStdout([] {
		// "Echo" collides with the built-in "echo" because names are compared without case. A game
		// command is also refused when a cvar already has its name.
		Cmd_AddCommand("Echo", Rec_f, "dup");
		Cmd_AddGameCommand("fps_max", Rec_f);
	});
	EXPECT_NE(out.find("Cmd_AddCommand: Echo already defined"), std::string::npos) << out;
	EXPECT_NE(out.find("Cmd_AddGameCommand: fps_max already defined as a var"), std::string::npos) << out;
	EXPECT_FALSE(Cmd_Exists("fps_max"));
	EXPECT_TRUE(Cmd_Exists("ECHO"));

	// sorted by byte order, case-sensitive
	Cmd_AddCommand("Zed", Rec_f, "");
	std::vector<std::string> names;
	for (cmd_t *c = Cmd_GetFirstFunctionHandle(); c; c = Cmd_GetNextFunctionHandle(c))
		names.push_back(Cmd_GetName(c));
	EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
	// "Z" is 90 and "a" is 97 in byte order, so "Zed" must come before "alias". Sorting without
	// case would put it near the end.
	EXPECT_LT(std::find(names.begin(), names.end(), "Zed"), std::find(names.begin(), names.end(), "alias"));

	Cmd_RemoveCommand("Zed");
	EXPECT_FALSE(Cmd_Exists("zed"));
	Cmd_AddGameCommand("gamecmd", Rec_f);
	// Unlinking works by flag: the command added through Cmd_AddGameCommand goes, while "rec",
	// added through Cmd_AddCommand, stays.
	Cmd_Unlink(CMD_GAME);
	EXPECT_FALSE(Cmd_Exists("gamecmd"));
	EXPECT_TRUE(Cmd_Exists("rec"));
}

TEST_F(Console, LineCutting)
{
	const std::string overlong = "rec " + std::string(1020, 'x');  // 1024 characters
	const std::string longest = "rec " + std::string(1019, 'x');   // 1023 characters
	const struct { std::string text; std::vector<std::string> runs; } cases[] = {
		{ "rec a;rec b\nrec c", { "a", "b", "c" } },
		{ "rec \"a;b\" c", { "a;b|c" } },
		{ "rec \"a\nrec b", { "a", "b" } },            // a line end ends the line inside quotes
		{ "rec a\rrec b", { "a", "b" } },
		{ "rec a // rec b\nrec c", { "a", "c" } },
		{ "//rec a\nrec b", { "b" } },
		{ "rec http://x.org/a;rec b", { "http://x.org/a", "b" } },
		{ "rec \"a\\\";rec b\"", { "a\";rec b" } },     // an escaped quote keeps the quotes open
		{ "rec \"a\\\\\";rec b", { "a\\\"", "b" } },    // an escaped backslash does not
		{ "rec a;;rec b", { "a", "b" } },
		{ overlong + "\nrec after", { "after" } },
		{ longest, { std::string(1019, 'x') } },
	};
	for (const auto &c : cases) {
		runs.clear();
		std::string out = Blackbox_CaptureStdout([&] { Exec(c.text); });
		EXPECT_EQ(runs, c.runs) << c.text;
		// The check works both ways: the overlong line must be reported, and no other case may
		// print that message. The 1024-character line is dropped whole, so no shortened "rec"
		// appears in the runs.
		EXPECT_EQ(out.find("overlong line") != std::string::npos, c.text == overlong + "\nrec after") << c.text;
	}
}

TEST_F(Console, WaitInsertAndOverflow)
{
	// "wait" ends the current pass, so not even the separate line "rec c" runs until the next
	// Cbuf_Execute.
	Exec("rec a;wait;rec b\nrec c");
	EXPECT_EQ(runs, (std::vector<std::string>{ "a" }));
	Cbuf_Execute();
	EXPECT_EQ(runs, (std::vector<std::string>{ "a", "b", "c" }));

	runs.clear();
	Cbuf_AddText("rec second\n");
	// Inserted text goes ahead of what is already queued, which is why "first" runs before
	// "second" although it was handed over later.
	Cbuf_InsertText("rec first\n");
	Cbuf_Execute();
	EXPECT_EQ(runs, (std::vector<std::string>{ "first", "second" }));

	// 32767 bytes fit; one more byte does not, and the whole text is dropped
	runs.clear();
	// The 7 is the length of "rec ok\n" and the 3 covers the two slashes and the line end. The
	// filler comes to 32760 bytes, and with the command the buffer holds exactly 32767.
	const std::string fill = "//" + std::string(MAX_CMD_BUFFER - 1 - 7 - 3, 'x') + "\n";
	std::string out = Blackbox_CaptureStdout([&] {
		Cbuf_AddText((fill + "rec ok\n").c_str());
		// The buffer is full here, so a single byte must be refused at either end. The text
		// already queued has to survive both refusals, as the "ok" run shows.
		Cbuf_AddText("x");
		Cbuf_InsertText("x");
		Cbuf_Execute();
	});
	EXPECT_EQ(runs, (std::vector<std::string>{ "ok" }));
	EXPECT_NE(out.find("Cbuf_AddText: overflow"), std::string::npos) << out;
	EXPECT_NE(out.find("Cbuf_InsertText: overflow"), std::string::npos) << out;
}

TEST_F(Console, Tokens)
{
	std::string line = "rec";
	// Together with "rec" this makes 91 words for 80 places. Argument 1 is t0, so the last one
	// kept, number 79, is t78.
	for (int i = 0; i < 90; i++)
		line += " t" + std::to_string(i);
	Cmd_TokenizeString(line.c_str());
	EXPECT_EQ(Cmd_Argc(), MAX_CMD_TOKENS);
	EXPECT_STREQ(Cmd_Argv(79), "t78");
	EXPECT_STREQ(Cmd_Argv(80), "");
	EXPECT_STREQ(Cmd_Argv(-1), "");
	// Cmd_Args returns the raw text after the command name, so it still holds the words that found
	// no place among the tokens.
	EXPECT_STREQ(Cmd_Args(), line.c_str() + 4);

	// Each brace is a token by itself even without spaces around it, and the line end stops the
	// cutting: one, two words, {, x and } make five, and "next" is left out.
	Cmd_TokenizeString("  one  \"two words\" {x}\nnext");
	ASSERT_EQ(Cmd_Argc(), 5);
	EXPECT_STREQ(Cmd_Argv(1), "two words");
	EXPECT_STREQ(Cmd_Argv(2), "{");
	EXPECT_STREQ(Cmd_Argv(4), "}");
	Cmd_TokenizeString("single");
	// Without arguments Cmd_Args gives null, unlike Cmd_Argv, which gives an empty string for an
	// index out of range. A caller has to test for it.
	EXPECT_EQ(Cmd_Args(), nullptr);

	// every word of a text as long as the command buffer is kept whole
	std::string words;
	for (int i = 0; i < MAX_CMD_TOKENS - 1; i++)
		words += std::string(400, (char)('a' + i % 26)) + " ";
	words += "last";
	Cmd_TokenizeString(words.c_str());
	ASSERT_EQ(Cmd_Argc(), MAX_CMD_TOKENS);
	// 78 is a multiple of 26, so word 78 consists of the letter "a" again.
	EXPECT_EQ(std::string(Cmd_Argv(78)), std::string(400, (char)('a' + 78 % 26)));
	EXPECT_STREQ(Cmd_Argv(79), "last");
	const std::string one(MAX_CMD_BUFFER - 1, 'w');
	Cmd_TokenizeString((one + " x").c_str());
	ASSERT_EQ(Cmd_Argc(), 2);
	EXPECT_EQ(Cmd_Argv(0), one);
	EXPECT_STREQ(Cmd_Argv(1), "x");
}

// Queues its first argument as untrusted text, then records its own words.
static void FilterThenRec_f(void)
{
	Cbuf_AddFilterText(Cmd_Argv(1));
	// Rec_f reads the arguments after the filter has cut its own text into tokens, so it records
	// the wrong words unless the filter puts the handler's tokens back.
	Rec_f();
}

TEST_F(Console, HandlerWordsOutliveTheFilter)
{
	Cmd_AddCommand("filterthen", FilterThenRec_f, "");
	// the filter's words are longer than the handler's first two, so they would cover them
	const std::string q(40, 'q');
	Exec("alias inner \"rec z\"\nfilterthen \"inner;rec " + q + " r\" keep these\n");
	// The handler's own record comes first, because the filtered text is merely queued while it
	// runs. "inner" then expands to "rec z", and the last line follows.
	EXPECT_EQ(runs, (std::vector<std::string>{ "inner;rec " + q + " r|keep|these", "z", q + "|r" }));
}

// cmd_scripting may be set before it is registered; that record goes with unsetall.
TEST(ConsoleScripting, ReadsWhicheverRecordExists)
{
	// Written without the fixture, since that would register cmd_scripting, and the first half
	// needs the cvar to be absent until "set" creates it.
	Test_InitConsole(5);
	Cmd_AddCommand("rec", Rec_f, "records its arguments");
	Cvar_Get("fps_max", "72", CVAR_ARCHIVE, "host fps upper limit");
	runs.clear();
	// The first line runs while the cvar does not exist, so "$fps_max" stays as typed. "set"
	// creates it and gives 72, and "unsetall" removes it, so the last line is literal again.
	Exec("rec $fps_max\nset cmd_scripting 1\nrec $fps_max\nunsetall\nrec $fps_max\n");
	EXPECT_EQ(runs, (std::vector<std::string>{ "$fps_max", "72", "$fps_max" }));

	Exec("set cmd_scripting 1\n");
	Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable simple condition checking and variable operations");
	runs.clear();
	// The value set before registration is kept, so the first line already expands. Once
	// registered, the cvar outlives "unsetall" and can still be switched on, which the last 72
	// proves.
	Exec("rec $fps_max\ncmd_scripting 0\nrec $fps_max\nunsetall\ncmd_scripting 1\nrec $fps_max\n");
	EXPECT_EQ(runs, (std::vector<std::string>{ "72", "$fps_max", "72" }));
	Cvar_Set("cmd_scripting", "0");
}

TEST_F(Console, DollarExpansion)
{
	// With scripting on, a doubled or escaped "$" gives one literal "$", and an unknown name
	// expands to nothing. In "$fps_max$x" the second "$" ends the name and is copied as it stands.
	// With scripting off the text passes unchanged, doubled signs included.
	const struct { const char *scripting, *line, *arg; } cases[] = {
		{ "1", "rec $fps_max", "72" },
		{ "1", "rec $$fps_max", "$fps_max" },
		{ "1", "rec \\$fps_max", "$fps_max" },
		{ "1", "rec $fps_max$x", "72$x" },
		{ "1", "rec <$fps_max>", "<72>" },
		{ "1", "rec $nosuchcvar.", "." },
		{ "1", "rec $", "$" },
		{ "0", "rec $fps_max", "$fps_max" },
		{ "0", "rec $$fps_max", "$$fps_max" },
	};
	for (const auto &c : cases) {
		Cvar_Set("cmd_scripting", c.scripting);
		runs.clear();
		Exec(std::string(c.line) + "\n");
		// This has to stop the test, because runs[0] below would read past the end of an empty
		// vector.
		ASSERT_EQ(runs.size(), 1u) << c.line;
		EXPECT_EQ(runs[0], c.arg) << c.line << " scripting " << c.scripting;
	}
}

TEST_F(Console, ConditionsAndOperators)
{
	Cvar_Set("cmd_scripting", "1");
	// "1" equals "1.0" as a number, yet "0" and "0.0" do not match, and words compare with case. A
	// lone value holds unless it is 0. An empty operator or a word too many makes the test fail.
	const struct { const char *test; bool set; } cases[] = {
		{ "if 1 == 1.0", true }, { "if 0 == 0.0", false }, { "if abc == abc", true },
		{ "if abc = ABC", false }, { "if 3 >= 2", true }, { "if 2 >= 2", true }, { "if 1 >= 2", false },
		{ "if 2 != 2", false }, { "if 2 != 3", true }, { "if 1 < 2", true }, { "if 2 < 1", false },
		{ "if 3 > 2", true }, { "if 2 <= 2", true }, { "if 5", true }, { "if 0", false },
		{ "if $fps_max > 60", true }, { "if 1 \"\" 1", false }, { "if 1 == 1 extra", false },
	};
	for (const auto &c : cases) {
		runs.clear();
		// A line with a colon runs when the condition bit is set, and "else" inverts that bit.
		// Exactly one of the two records must therefore appear.
		Exec(std::string(c.test) + "\n:rec then\nelse\n:rec else\n");
		EXPECT_EQ(runs, (std::vector<std::string>{ c.set ? "then" : "else" })) << c.test;
	}

	// nested tests go one colon deeper; a failed outer test skips the inner lines
	runs.clear();
	// The outer test holds, so ":if 0" is evaluated and clears the inner level. "::rec inner-then"
	// is skipped, ":else" inverts that level, and "::rec inner-else" runs.
	Exec("if 1\n:if 0\n::rec inner-then\n:else\n::rec inner-else\n");
	EXPECT_EQ(runs, (std::vector<std::string>{ "inner-else" }));
	runs.clear();
	Exec("if 0\n:if 1\n::rec no\n");
	EXPECT_TRUE(runs.empty());

	// without scripting the colon is part of the command name
	Cvar_Set("cmd_scripting", "0");
	runs.clear();
	Exec("if 1\n:rec no\n");
	EXPECT_TRUE(runs.empty());
}

TEST_F(Console, EchoAndUnknownWords)
{
	std::string out = Blackbox_CaptureStdout([] { Exec("echo hello world\nnosuchthing 1 2\n"); });
	// The words are searched for separately, so the test does not depend on what is printed
	// between them. The unknown command must leave no message at all.
	EXPECT_NE(out.find("hello"), std::string::npos);
	EXPECT_NE(out.find("world"), std::string::npos);
	EXPECT_EQ(out.find("nosuch"), std::string::npos) << out;
}

TEST_F(Console, Aliases)
{
	// The quotes keep the semicolon inside the alias. Without them the line would be cut there and
	// "rec y" would run at once.
	Exec("alias both \"rec x; rec y\"\nboth\n");
	EXPECT_EQ(runs, (std::vector<std::string>{ "x", "y" }));

	// an alias hides the command of its name; replacing ignores case as lookup does
	runs.clear();
	// "Twice" and "twice" name the same alias, so the second definition replaces the first, and
	// the count below must find one list entry.
	Exec("alias echo rec hidden\nalias Twice rec one\nalias twice rec two\nECHO\nTWICE\n");
	EXPECT_EQ(runs, (std::vector<std::string>{ "hidden", "two" }));
	int count = 0;
	for (cmdalias_t *a = Cmd_AliasGetList(); a; a = a->next)
		count += !Q_stricmp(a->name, "twice");
	EXPECT_EQ(count, 1);

	const std::string name31(31, 'n'), name32(32, 'n');
	// A name of 31 characters is accepted and one of 32 is refused. The message must therefore
	// appear once for the two definitions.
	std::string out = Blackbox_CaptureStdout([&] { Exec("alias " + name31 + " rec ok\nalias " + name32 + " rec no\n" + name31 + "\n"); });
	EXPECT_EQ(CountOf(out, "Alias name is too long"), 1u) << out;
	EXPECT_EQ(runs.back(), "ok");

	// A name that is not found does not keep "both" from being removed. Calling it afterwards
	// records nothing, so the last record is still "ok".
	out = Blackbox_CaptureStdout([] { Exec("unalias both nosuch\nboth\nunalias\n"); });
	EXPECT_NE(out.find("unalias: nosuch alias not found"), std::string::npos) << out;
	EXPECT_NE(out.find("Usage: unalias alias1 [alias2 ...]"), std::string::npos) << out;
	EXPECT_EQ(runs.back(), "ok");
}

TEST_F(Console, SelfExpandingAliasIsBounded)
{
	// "loop" expands to itself and "grow" to two copies of itself, so neither would ever end. The
	// limit must be reported once per run, and the line queued behind the alias must still be
	// executed.
	for (const char *script : { "alias loop loop\nloop\n", "alias grow \"grow;grow\"\ngrow\n" }) {
		std::string out = Blackbox_CaptureStdout([&] {
			Exec(std::string(script) + "rec after\n");
		});
		EXPECT_EQ(CountOf(out, "alias expansions in one run"), 1u) << script;
		EXPECT_EQ(runs.back(), "after") << script;
		// the next run starts with a fresh allowance
		runs.clear();
		Exec("alias again rec again\nagain\n");
		EXPECT_EQ(runs, (std::vector<std::string>{ "again" }));
	}
	// a loop that waits for the next frame is not cut short
	runs.clear();
	// Exec runs the first pass and the loop 2000 more. With at least one "t" per pass the total
	// must exceed 2000.
	Exec("alias tick \"rec t;wait;tick\"\ntick\n");
	for (int frame = 0; frame < 2000; frame++)
		Cbuf_Execute();
	EXPECT_GT(runs.size(), 2000u);
	// The alias always leaves another "tick" queued, so the buffer has to be emptied before the
	// test ends.
	Cbuf_Clear();
}

TEST_F(Console, StuffCmdsBuildsCommandLines)
{
	// host.argv takes pointers to writable text, so the words are arrays and not literals. They
	// are static because host is a global that keeps the pointers.
	static char a0[] = "talvds", a1[] = "-dev", a2[] = "2", a3[] = "+map", a4[] = "arena", a5[] = "-dev", a6[] = "3",
		a7[] = "+maxplayers", a8[] = "8", a9[] = "+hostname", a10[] = "my server", a11[] = "-5", a12[] = "+1";
	static char *argv[] = { a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12 };
	host.argc = 13;
	host.argv = argv;
	host.stuffcmdsrun = false;
	Cmd_AddCommand("map", Rec_f, "");
	Cmd_AddCommand("maxplayers", Rec_f, "");
	Cmd_AddCommand("hostname", Rec_f, "");

	Cbuf_AddText("rec queued-before\nstuffcmds\nstuffcmds\n");
	Cbuf_Execute();
	// "-dev" ends the arguments of "+map" and is left out with its value. A sign followed by a
	// digit is a number, so "-5" and "+1" stay with "+hostname". The second "stuffcmds" adds
	// nothing, since the first has set host.stuffcmdsrun.
	EXPECT_EQ(runs, (std::vector<std::string>{ "queued-before", "arena", "8", "my server|-5|+1" }));
	EXPECT_TRUE(host.stuffcmdsrun);

	std::string out = Blackbox_CaptureStdout([] { Exec("stuffcmds now\n"); });
	EXPECT_NE(out.find("Usage: stuffcmds : execute command line parameters"), std::string::npos);

	// an argument that would pass 1023 characters ends its command; a command word that would
	// is left out with its arguments
	static char l1[] = "+rec", l3[] = "+rec", l4[] = "short", l5[] = "x";
	static std::string huge(1100, 'h'), hugecmd = "+" + std::string(1100, 'c');
	static char *longv[] = { a0, l1, huge.data(), hugecmd.data(), l5, l3, l4 };
	host.argc = 7;
	host.argv = longv;
	host.stuffcmdsrun = false;
	runs.clear();
	Exec("stuffcmds\n");
	// The first "+rec" loses its 1100-character argument but still runs, hence the empty record.
	// The oversized command vanishes together with "x", and the next "+rec" is unaffected.
	EXPECT_EQ(runs, (std::vector<std::string>{ "", "short" }));
	host.argc = 0;
	host.argv = NULL;
}

TEST_F(Console, FilteredTextNeverRunsRestrictedCommands)
{
	Cvar_Get("sleeptime", "1", CVAR_ARCHIVE | CVAR_LOCALONLY, "higher value means lower accuracy");
	Exec("alias trusted secret\n");
	// Each pair puts plain text in the buffer first and filtered text behind it, because an open
	// quote, a condition or a cvar set earlier can change how the filtered part is read.
	const struct { const char *trusted, *filtered; } attempts[] = {
		{ "", "secret" },
		{ "", "SeCrEt now" },
		{ "", "rec a;secret" },
		{ "", "rec a\nsecret" },
		{ "", "rec a\rsecret" },
		{ "", "rec \"a\nsecret" },
		{ "", "rec \"a\\\"\";secret" },
		{ "", "rec \"a\\\\\";secret" },
		{ "", "rec // x\nsecret" },
		{ "", "trusted" },
		{ "", "alias later secret;later" },
		{ "", "alias later2 \"rec x;secret\"\nlater2" },
		{ "", "alias set secret\nset anything" },
		{ "", "set secret" },
		{ "cmd_scripting 1\n", "set v secret;$v" },
		{ "", "cmd_scripting 1;set v2 secret;$v2" },
		{ "cmd_scripting 1\nif 1\n", ":secret" },
		{ "rec \"", "x\";secret" },  // trusted text left without its line end
		{ "rec a;", "secret" },
	};
	for (const auto &a : attempts) {
		// A case may have switched scripting on, so it is reset to keep the cases independent of
		// their order.
		Cvar_Set("cmd_scripting", "0");
		secret_runs = 0;
		Blackbox_CaptureStdout([&] {
			Cbuf_AddText(a.trusted);
			Cbuf_AddFilterText(a.filtered);
			Cbuf_Execute();
		});
		EXPECT_EQ(secret_runs, 0) << a.filtered;
	}

	// local-only cvars cannot be set, directly or through set
	Blackbox_CaptureStdout([] {
		Cbuf_AddFilterText("sleeptime 5;set sleeptime 6\n");
		Cbuf_Execute();
	});
	EXPECT_STREQ(Cvar_VariableString("sleeptime"), "1");
}

TEST_F(Console, FilteredTextNeverExpandsProtectedValues)
{
	Cvar_Get("pw", "hunter2", CVAR_PROTECTED, "a password");
	Cvar_Set("cmd_scripting", "1");
	Exec("rec $pw\n"); // the operator's own text may use it
	Cbuf_AddFilterText("rec $pw;rec $fps_max\n");
	Cbuf_Execute();
	Cvar_Set("cmd_scripting", "0");
	ASSERT_EQ(runs.size(), 3u);
	EXPECT_EQ(runs[0], "hunter2");
	// The filtered line still runs, but the protected value is replaced by nothing, while the
	// ordinary fps_max expands in the same text.
	EXPECT_EQ(runs[1], "");
	EXPECT_EQ(runs[2], "72");
}

TEST_F(Console, FilteredTextStillRunsAllowedLines)
{
	Exec("alias greet \"rec hi;rec there\"\n");
	std::string out = Blackbox_CaptureStdout([] {
		// One line for each kind the filter tells apart: a command, an alias, a cvar, "set", and a
		// word that is none of these and counts as a forward. The log lines below show which way
		// each was judged.
		Cbuf_AddFilterText("rec \"x;y\";greet;fps_max 90;set newvar 5;forwarded 1\n");
		Cbuf_Execute();
	});
	EXPECT_EQ(runs, (std::vector<std::string>{ "x;y", "hi", "there" }));
	EXPECT_STREQ(Cvar_VariableString("fps_max"), "90");
	EXPECT_STREQ(Cvar_VariableString("newvar"), "5");
	EXPECT_NE(out.find("AddFilterText(cmd, allowed): rec \"x;y\""), std::string::npos) << out;
	EXPECT_NE(out.find("AddFilterText(alias): greet => rec hi;rec there"), std::string::npos) << out;
	EXPECT_NE(out.find("AddFilterText(cvar, allowed): fps_max 90"), std::string::npos) << out;
	EXPECT_NE(out.find("AddFilterText(forwards, allowed): forwarded 1"), std::string::npos) << out;

	out = Blackbox_CaptureStdout([] {
		Cbuf_AddFilterText("secret\n");
		Cbuf_AddFilterText(std::string(1100, 'x').c_str());
	});
	EXPECT_NE(out.find("AddFilterText(cmd, restricted): secret"), std::string::npos) << out;
	EXPECT_NE(out.find("Cbuf_AddFilterText: overflow!"), std::string::npos) << out;

	// aliases nest at most three deep
	Exec("alias d1 d2\nalias d2 d3\nalias d3 d4\nalias d4 rec deep\n");
	out = Blackbox_CaptureStdout([] { Cbuf_AddFilterText("d1\n"); });
	EXPECT_NE(out.find("AddFilterText(alias, recursion)"), std::string::npos) << out;
	// The filtered texts since the last run were queued but not executed, so whatever remains of
	// them is dropped here.
	Cbuf_Clear();
}

static void QueueFromHandler_f(void)
{
	// The copy is taken before the filter runs. A kept pointer could show the changed text on both
	// sides of the comparison.
	const std::string before = Cmd_Argv(1);
	Cbuf_AddFilterText("rec queued a b c d\n");
	runs.push_back(before + "=" + Cmd_Argv(1) + "/" + std::to_string(Cmd_Argc()));
}

TEST_F(Console, FilterKeepsTheRunningHandlersTokens)
{
	Cmd_AddCommand("queue", QueueFromHandler_f, "");
	Blackbox_CaptureStdout([] { Exec("queue mine\n"); });
	// The count of 2 is "queue" plus "mine". The queued line has six words, so leftover tokens of
	// the filter would show up in the count as well.
	EXPECT_EQ(runs, (std::vector<std::string>{ "mine=mine/2", "queued|a|b|c|d" }));
}

TEST_F(Console, ListingsAndApropos)
{
	std::string out = Blackbox_CaptureStdout([] { Exec("cmdlist e\n"); });
	EXPECT_NE(out.find("echo      print a message"), std::string::npos) << out;  // padded to "stuffcmds"
	EXPECT_NE(out.find("else      invert condition bit"), std::string::npos) << out;
	EXPECT_NE(out.find("2 commands beginning with \"e\""), std::string::npos) << out;
	EXPECT_EQ(out.find("@unlink"), std::string::npos) << out;

	// The prefix is matched with case, unlike a command lookup, so "E" finds nothing although "e"
	// finds two.
	out = Blackbox_CaptureStdout([] { Exec("cmdlist E\n"); });
	EXPECT_NE(out.find("0 command beginning with \"E\""), std::string::npos) << out;
	out = Blackbox_CaptureStdout([] { Exec("cmdlist *list\n"); });
	EXPECT_NE(out.find("2 commands matching \"*list\""), std::string::npos) << out;  // cmdlist, cvarlist

	out = Blackbox_CaptureStdout([] { Exec("apropos fps\n"); });
	EXPECT_NE(out.find("cvar fps_max is \"72\" [\"72\"] host fps upper limit"), std::string::npos) << out;
	EXPECT_NE(out.find("1 result"), std::string::npos) << out;
	// The search ignores case and covers descriptions: "LIMIT" matches "host fps upper limit", not
	// the cvar's name.
	out = Blackbox_CaptureStdout([] { Exec("alias lim rec\napropos LIMIT\napropos\n"); });
	EXPECT_NE(out.find("cvar fps_max"), std::string::npos) << out;
	EXPECT_NE(out.find("usage: apropos <string>"), std::string::npos) << out;
}
