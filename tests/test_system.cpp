// The output chain: filtering, stamps and developer levels; the command-line helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "blackbox.h"
#include "common.h"

// Drops the "[HH:MM:SS] " stamps so the text can be compared.
static std::string Unstamp(const std::string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '[' && i + 11 <= s.size() && s[i + 9] == ']' && s[i + 3] == ':') {
			i += 10;
			continue;
		}
		out += s[i];
	}
	return out;
}

TEST(Output, FilterAndLevels)
{
	host.developer = 3;
	// `shown` is what standard output carries after the stamp and its separator blank
	const struct { int level; const char *text; const char *shown; } cases[] = {
		{ -1, "^1red^7 text\n", "red text\n" },
		{ -1, "caret at end^", "caret at end^" },
		{ -1, "\n", "\n" },
		{ -1, "a\x1e" "bc\n", "ac\n" },
		{ -1, "cr\r\nnext\n", "cr\nnext\n" },
		{ D_WARN, "low disk\n", "Warning: low disk\n" },
		{ D_ERROR, "broken\n", "Error: broken\n" },
		{ D_INFO, "info\n", "info\n" },
		{ D_AICONSOLE, "hidden\n", "" },
		{ 6, "never\n", "" },
		{ 0, "never\n", "" },
	};
	for (const auto &c : cases) {
		std::string out = Blackbox_CaptureStdout([&] {
			if (c.level < 0)
				Msg("%s", c.text);
			else
				MsgDev(c.level, "%s", c.text);
			Msg("\n"); // leaves the next case at a line start
		});
		const std::string shown = c.shown;
		EXPECT_EQ(Unstamp(out), (shown.empty() ? "" : " " + shown) + " \n") << c.text;
	}
}

TEST(Output, ContinuedLineHasOneStamp)
{
	host.developer = 3;
	std::string out = Blackbox_CaptureStdout([] {
		Msg("first");
		Msg("second\n");
	});
	ASSERT_GE(out.size(), 11u);
	EXPECT_EQ(out[0], '[');
	EXPECT_EQ(out.substr(10), "  first second\n");
}

TEST(Output, OnePrintIsOneWrite)
{
	host.developer = 3;
	// a datagram socket keeps the bounds of every write
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
	const std::string big(20000, 'b');
	fflush(stdout);
	const int saved = dup(1);
	dup2(pair[0], 1);
	Msg("\n"); // leaves the prints below at a line start
	Msg("first line\n");
	Msg("part");
	Msg(" and end\n");
	Sys_Print((big + "\n").c_str());
	fflush(stdout);
	dup2(saved, 1);
	close(saved);
	std::vector<std::string> writes;
	static char buf[65536];
	for (ssize_t n; (n = recv(pair[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0;)
		writes.emplace_back(buf, (size_t)n);
	close(pair[0]);
	close(pair[1]);
	ASSERT_EQ(writes.size(), 5u);
	EXPECT_EQ(Unstamp(writes[1]), " first line\n");
	EXPECT_EQ(Unstamp(writes[2]), " part");
	EXPECT_EQ(writes[3], "  and end\n");
	EXPECT_TRUE(Unstamp(writes[4]) == " " + big + "\n") << writes[4].size();
}

TEST(Output, LongTextsStayInBounds)
{
	// line ends double in the console copy; a text of line ends near the limit must not overflow
	std::string big(40000, '\n');
	std::string out = Blackbox_CaptureStdout([&] { Sys_Print(big.c_str()); });
	EXPECT_FALSE(out.empty());
	EXPECT_LE(out.size(), 32768u + 16);
}

TEST(CommandLine, ParmLookup)
{
	const char *argv_c[] = { "talvds", "-dev", "7", "-LOG", "-rodir" };
	char *argv[5];
	for (int i = 0; i < 5; i++)
		argv[i] = (char *)argv_c[i];
	host.change_game = false;
	Sys_ParseCommandLine(5, argv);
	char out[4];
	EXPECT_EQ(Sys_CheckParm("-log"), 3);
	EXPECT_EQ(Sys_CheckParm("talvds"), 0); // the program name is not an option
	EXPECT_TRUE(Sys_GetParmFromCmdLine("-dev", out));
	EXPECT_STREQ(out, "7");
	EXPECT_FALSE(Sys_GetParmFromCmdLine("-rodir", out)); // last word
	EXPECT_FALSE(Sys_GetParmFromCmdLine("-game", out));
}

TEST(CommandLine, GameChangeCensorsOldMapAndGame)
{
	const char *argv_c[] = { "talvds", "+map", "arena", "-GAME", "x", "+menu_main", "+echo" };
	char *argv[7];
	for (int i = 0; i < 7; i++)
		argv[i] = (char *)argv_c[i];
	host.change_game = true;
	Sys_ParseCommandLine(7, argv);
	Sys_MergeCommandLine();
	host.change_game = false;
	const char *expect[] = { "talvds", "censored", "arena", "censored", "x", "censored", "+echo" };
	for (int i = 0; i < 7; i++)
		EXPECT_STREQ(argv[i], expect[i]) << i;
}
