// Black-box runs of the server binary: start-up options, banners, the engine log, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include "blackbox.h"
#include "fs_test_env.h"
#include "host.h"

// Starts the server binary as a child process on a temporary root and judges it by exit code,
// output and the files it leaves. MakeRoot() lays out the tree, RunIn() turns it and the arguments
// into a BlackboxRun, and Blackbox_Run() carries that out and returns the result. Every run needs
// a way to end: a quit command, a fatal error, or a signal sent once a given text has appeared.
// The build number is the exception and is checked in this process, while the long game-change
// test has a fixture of its own.
class HostBlackbox : public TempDirTest
{
protected:
	// A root with an empty game directory "zirov".
	std::string MakeRoot(const char *tag)
	{
		std::string root = TempDir(tag);
		mkdir((root + "/zirov").c_str(), 0755);
		return root;
	}
};

// Without "-noip": tests that run in parallel would all want the default port.
static BlackboxRun RunIn(const std::string &root, std::vector<std::string> args)
{
	BlackboxRun run;
	run.args = std::move(args);
	// It goes in front, so a test that does need the socket can drop it by erasing the first
	// argument, as BusyPortStopsStartup does.
	run.args.insert(run.args.begin(), "-noip");
	run.env = { "TALVEX_BASEDIR=" + root };
	return run;
}

TEST_F(HostBlackbox, FatalStartupOptions)
{
	const std::string root = MakeRoot("fatal");
	// Even the help texts end the run as a fatal error: exit code 1, with the text on both
	// standard error and standard output.
	const struct { std::vector<std::string> args; const char *text; } cases[] = {
		{ { "-help" }, "Usage:" },
		{ { "--help" }, "   -dev <level>       set developer level" },
		{ { "-h" }, "   -gldebug           enable OpenGL debug log" },
		{ { "-daemonize" }, "Daemonize not supported on this platform!" },
	};
	for (const auto &c : cases) {
		BlackboxResult r = Blackbox_Run(RunIn(root, c.args));
		EXPECT_EQ(r.exit_code, 1) << c.args[0];
		EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args[0] << "\n" << r.err;
		EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args[0] << "\n" << r.out;
	}
}

TEST_F(HostBlackbox, BadBaseDirIsFatal)
{
	// Filled in by hand, because RunIn() is meant for a root that exists.
	BlackboxRun run;
	run.env = { "TALVEX_BASEDIR=/nonexistent/talvex-root/" };
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 1);
	// the trailing slash is dropped before the change of directory
	EXPECT_NE(r.err.find("Changing working directory to /nonexistent/talvex-root failed."), std::string::npos) << r.err;
}

TEST_F(HostBlackbox, BannersAndCleanStopOnSignal)
{
	// Each of these signals would kill the process by default, so exit code 0 together with the
	// closing banner shows that the server caught it and shut down in order.
	for (int sig : { SIGTERM, SIGINT, SIGHUP }) {
		const std::string root = MakeRoot("signal");
		BlackboxRun run = RunIn(root, {});
		run.signal_after_output = sig;
		// The signal waits for this text; sent at once, it could arrive before the start banner
		// was printed.
		run.signal_when = "started at";
		BlackboxResult r = Blackbox_Run(run);
		EXPECT_EQ(r.exit_code, 0) << sig << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find("\tTalvex KVRD (build "), std::string::npos) << r.out;
		EXPECT_NE(r.out.find("Shutting down..."), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(") stopped at "), std::string::npos) << r.out;
		EXPECT_NE(r.out.find(std::string(80, '=')), std::string::npos);
	}
}

TEST_F(HostBlackbox, EngineLogNeedsDeveloperLevel)
{
	const struct { std::vector<std::string> args; bool written; } cases[] = {
		{ { "-log", "-dev", "1" }, true },
		{ { "-log", "-console" }, true },
		{ { "-log" }, false },
	};
	for (const auto &c : cases) {
		const std::string root = MakeRoot("log");
		BlackboxRun run = RunIn(root, c.args);
		run.signal_after_output = SIGTERM;
		run.signal_when = "started at";
		BlackboxResult r = Blackbox_Run(run);
		EXPECT_EQ(r.exit_code, 0);
		// Read only after the process has ended, so the "stopped at" line is already in it.
		const std::string log = Blackbox_ReadFile(root + "/engine.log");
		// Having content is what counts as written, so an empty log is treated as none.
		EXPECT_EQ(!log.empty(), c.written) << c.args.size();
		if (c.written) {
			EXPECT_NE(log.find("started at"), std::string::npos) << log;
			EXPECT_NE(log.find("stopped at"), std::string::npos) << log;
			// log lines carry the date stamp "[YYYY:MM:DD|HH:MM:SS]"
			EXPECT_NE(log.find("|"), std::string::npos) << log;
		}
	}
}

TEST_F(HostBlackbox, DisableHelpIgnoresHelp)
{
	const std::string root = MakeRoot("nohelp");
	// -disablehelp wins over the -help after it, so the server starts normally and the run needs a
	// signal to end.
	BlackboxRun run = RunIn(root, { "-disablehelp", "-help" });
	run.signal_after_output = SIGTERM;
	run.signal_when = "started at";
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

TEST(Build, NumberFromCompileDate)
{
	// Days since 1 April 2015, from text laid out like __DATE__, where a one-digit day is padded
	// with a blank. 14 September 2022 is seven years with two leap days, 7 * 365 + 2 = 2557, then
	// 153 days to 1 September and 13 more: 2723. The dates around 29 February 2016 check that the
	// leap day is counted once.
	const struct { const char *date; int build; } cases[] = {
		{ "Apr  1 2015", 0 },
		{ "Sep 14 2022", 2723 },
		{ "Mar  1 2016", 335 },
		{ "Feb 29 2016", 334 },
		{ "Dec 31 2015", 274 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Q_buildnum_date(c.date), c.build) << c.date;
	EXPECT_STREQ(Q_buildos(), "Linux");
	EXPECT_EQ(strlen(Q_buildcommit()), 8u);
}

TEST_F(HostBlackbox, ConsoleFromCommandLineAndInput)
{
	const std::string root = MakeRoot("console");
	// Commands come from the arguments in the first two cases and from standard input in the rest.
	// The alias case packs a whole command with its quotes into one argument, while the echo case
	// spreads its command over two. Each case quits by itself, so no signal is set.
	const struct { std::vector<std::string> args; const char *input; const char *text; } cases[] = {
		{ { "+echo", "hello", "+quit" }, "", "  hello " },
		{ { "+alias hi \"echo hi\"", "+hi", "+quit" }, "", "  hi " },
		{ {}, "fps_max\nquit\n", "  fps_max: 72 ( 72 )\n" },
		{ {}, "host_build 1\nquit\n", "  host_build is write protected.\n" },
		{ {}, "echo one; echo two\nquit\n", "  one " },
		// end of input stops reading but does not quit: the +quit after it does not exist,
		// so the test's signal ends the run
	};
	for (const auto &c : cases) {
		BlackboxRun run = RunIn(root, c.args);
		run.input = c.input;
		BlackboxResult r = Blackbox_Run(run);
		EXPECT_EQ(r.exit_code, 0) << r.out;
		EXPECT_NE(r.out.find(c.text), std::string::npos) << c.text << "\n" << r.out;
	}
}

TEST_F(HostBlackbox, EndOfInputDoesNotQuit)
{
	const std::string root = MakeRoot("eof");
	BlackboxRun run = RunIn(root, {});
	run.input = "echo typed\n";
	run.signal_after_output = SIGTERM;
	// The signal goes out once the only input line has run, by which time the input has nothing
	// more to give.
	run.signal_when = "typed";
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("Shutting down..."), std::string::npos) << r.out;
}

TEST_F(HostBlackbox, ExecTakesTheWinnerOfTheSearchOrder)
{
	const std::string root = MakeRoot("exec");
	const std::string game = root + "/zirov";
	Blackbox_WriteFile(game + "/pak0.pak", FsTest_MakePak({ { "t.cfg", "echo from_pak0\n" } }));
	Blackbox_WriteFile(game + "/pak1.pak", FsTest_MakePak({ { "t.cfg", "echo from_pak1\n" } }));
	Blackbox_WriteFile(game + "/t.cfg", "echo from_loose"); // no line end: still runs whole
	Blackbox_WriteFile(game + "/downloaded/d.cfg", "echo from_downloaded\n");
	Blackbox_WriteFile(game + "/x.txt", "123456789");
	// The rows depend on their order: each later row first deletes the file that won before, and
	// nothing is put back. With all three present the loose file wins, without it pak1 does, and
	// without pak1 only pak0 is left.
	const struct { const char *remove; const char *arg; const char *text; } cases[] = {
		{ nullptr, "t.cfg", "from_loose" },
		{ "/t.cfg", "t", "from_pak1" }, // ".cfg" is added
		{ "/pak1.pak", "t.cfg", "from_pak0" },
	};
	for (const auto &c : cases) {
		if (c.remove)
			unlink((game + c.remove).c_str());
		BlackboxResult r = Blackbox_Run(RunIn(root, { "+exec", c.arg, "+echo", "after", "+quit" }));
		EXPECT_EQ(r.exit_code, 0);
		EXPECT_NE(r.out.find(std::string("  ") + c.text + " "), std::string::npos) << c.text << "\n" << r.out;
		// The command after the exec must run as well, so a script may not swallow the rest of the
		// command line.
		EXPECT_NE(r.out.find("  after "), std::string::npos) << r.out;
	}
	// files that clients or downloads wrote never configure the server
	BlackboxResult r = Blackbox_Run(RunIn(root, { "+exec", "d.cfg", "+exec", "downloaded/d.cfg", "+exec", "./DOWNLOADED/d.cfg",
		"+exec", "../zirov/downloaded/d.cfg", "+crc32", "x.txt", "+quit" }));
	EXPECT_EQ(r.out.find("from_downloaded"), std::string::npos) << r.out;
	// The checksum is asked for after the four exec commands, so its presence shows that the run
	// got past them and the missing text is not due to an early stop.
	EXPECT_NE(r.out.find("0x340bc6d9"), std::string::npos) << r.out;
}

TEST_F(HostBlackbox, MissingGameDirectoryIsFatal)
{
	const std::string root = TempDir("nogame");
	BlackboxRun run = RunIn(root, {});
	// Names a directory that was not created; TempDir() is used here instead of MakeRoot(), so the
	// root has no "zirov" either.
	run.env.push_back("TALVEX_GAMEDIR=nogame");
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("Couldn't find game directory 'nogame'"), std::string::npos) << r.err;
}

TEST_F(HostBlackbox, StartupRunsConfigThenServerConfig)
{
	const std::string root = MakeRoot("configs");
	Blackbox_WriteFile(root + "/zirov/config.cfg", "echo config_ran\n");
	Blackbox_WriteFile(root + "/zirov/server.cfg", "echo server_cfg_ran\n");
	Blackbox_WriteFile(root + "/zirov/downloaded/config.cfg", "echo downloaded_ran\n");
	BlackboxRun run = RunIn(root, {});
	run.input = "quit\n";
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 0);
	// The offsets of the two echoes in the output give the order in which the files ran, so both
	// must be found before they are compared.
	const size_t config = r.out.find("config_ran"), server = r.out.find("server_cfg_ran");
	ASSERT_NE(config, std::string::npos) << r.out;
	ASSERT_NE(server, std::string::npos) << r.out;
	EXPECT_LT(config, server);
	EXPECT_EQ(r.out.find("downloaded_ran"), std::string::npos) << r.out;
	// a "+map" on the command line replaces the default map; the map command runs the
	// configuration itself, once
	run.args = { "+map", "arena" };
	r = Blackbox_Run(run);
	ASSERT_NE(r.out.find("server_cfg_ran"), std::string::npos) << r.out;
	// The first and the last match at the same offset mean that the text occurs exactly once.
	EXPECT_EQ(r.out.find("server_cfg_ran"), r.out.rfind("server_cfg_ran")) << r.out;
	EXPECT_LT(r.out.find("config_ran"), r.out.find("server_cfg_ran")) << r.out;
}

TEST_F(HostBlackbox, DeveloperLevelFromCommandLine)
{
	const std::string root = MakeRoot("dev");
	const struct { std::vector<std::string> args; const char *level; } cases[] = {
		{ { "-dev", "7" }, "7" },
		{ { "-dev", "1234" }, "123" }, // three characters are looked at
		{ { "-dev", "x" }, "3" },
		{ { "-dev" }, "3" },
		{ {}, "3" },
	};
	for (const auto &c : cases) {
		BlackboxRun run = RunIn(root, c.args);
		// Entering the bare name makes the console print the variable's value, which is how the
		// level is read back.
		run.input = "developer\nquit\n";
		BlackboxResult r = Blackbox_Run(run);
		// The line end belongs to the match: without it "developer: 123" would also be found in
		// "developer: 1234".
		const std::string want = std::string("developer: ") + c.level + "\n";
		EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
	}
}

TEST_F(HostBlackbox, ExecRulesForListenServerConfig)
{
	const std::string root = MakeRoot("listen");
	const std::string header = "//" + std::string(71, '=') + "\n//\t\t\tCopyright Talvex team\n//\t\t\tserver.cfg - server temp\n";
	Blackbox_WriteFile(root + "/zirov/old.cfg", header + "echo old_ran\n");
	Blackbox_WriteFile(root + "/zirov/partial.cfg", "//" + std::string(71, '=') + "\n//\t\t\tserver.cfg - server temp\necho partial_ran\n");
	Blackbox_WriteFile(root + "/zirov/listenserver.cfg", "echo listen_ran\n");
	BlackboxRun run = RunIn(root, {});
	// exec applies its special rules to the file that lservercfgfile names, so the variable is set
	// before each new file is tried. old.cfg is skipped for its header although two players are
	// allowed, partial.cfg runs, and listenserver.cfg is tried once with one player and once with
	// two.
	run.input = "maxplayers 2\nlservercfgfile old.cfg\nexec old.cfg\nlservercfgfile partial.cfg\nexec partial.cfg\n"
		"lservercfgfile listenserver.cfg\nmaxplayers 1\nexec listenserver.cfg\nmaxplayers 2\nexec listenserver.cfg\nquit\n";
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.out.find("old_ran"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("Found old generated talvex listenserver config, skipping!"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("partial_ran"), std::string::npos) << r.out; // all three lines are needed
	// skipped on a one-player server, run on a bigger one
	const size_t first = r.out.find("listen_ran");
	ASSERT_NE(first, std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("listen_ran", first + 1), std::string::npos) << r.out;
}

TEST_F(HostBlackbox, GameChangeRestartsInProcess)
{
	const std::string root = MakeRoot("game");
	Blackbox_WriteFile(root + "/other/gameinfo.txt", "title \"Other Game\"\n");
	Blackbox_WriteFile(root + "/other/config.cfg", "echo other_config\n");
	BlackboxRun run = RunIn(root, { "-log", "-dev", "3" });
	// The first name has no directory and is refused, and the second is the running game in
	// another case, so the name is compared without case. Only the third changes the game.
	run.input = "game nosuch\ngame ZIROV\ngame other\n";
	run.signal_after_output = SIGTERM;
	// This text comes from the new game's config.cfg, so the signal reaches the second run and not
	// the first.
	run.signal_when = "other_config";
	BlackboxResult r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("nosuch not exist"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("ZIROV already active"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(") change game to 'Other Game' at"), std::string::npos) << r.out;
	// the engine log of the second run is appended to the first's
	const std::string log = Blackbox_ReadFile(root + "/engine.log");
	const size_t first = log.find("started at");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(log.find("started at", first + 1), std::string::npos) << log;

	// a start-up error of the new game is as fatal as one of the first run
	Blackbox_WriteFile(root + "/other/config.cfg", "host_error inconfig\n");
	// The rewritten config.cfg no longer echoes other_config, so the signal is not triggered and
	// the exit code comes from the error itself.
	run.input = "game other\n";
	r = Blackbox_Run(run);
	EXPECT_EQ(r.exit_code, 1) << r.out;
	EXPECT_NE(r.err.find("Host_InitError: inconfig"), std::string::npos) << r.err;
}

TEST_F(HostBlackbox, BusyPortStopsStartup)
{
	// hold a port on 127.0.0.1, then ask the server for the same one
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(s, 0);
	// The port stays zero, which makes the kernel pick a free one; getsockname() then tells which,
	// in network byte order.
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(s, (sockaddr *)&addr, sizeof(addr)), 0);
	socklen_t len = sizeof(addr);
	getsockname(s, (sockaddr *)&addr, &len);
	const std::string port = std::to_string(ntohs(addr.sin_port));
	const std::string root = MakeRoot("busy");
	BlackboxRun run = RunIn(root, { "+ip", "127.0.0.1", "+port", port });
	// Removes the "-noip" that RunIn() put first; with it there would be no clash to test.
	run.args.erase(run.args.begin()); // this one opens the socket
	BlackboxResult r = Blackbox_Run(run);
	// Closed only after the run, since the port has to stay taken while the server tries to bind
	// it.
	close(s);
	EXPECT_EQ(r.exit_code, 1) << r.out;
	EXPECT_NE(r.out.find("WSAEADDRINUSE"), std::string::npos) << r.out;
	EXPECT_NE(r.err.find("Couldn't allocate dedicated server IP port."), std::string::npos) << r.err;
}

// A root with the games "a" and "b", each of which changes to the other in its first frame;
// the directory goes with the test.
class GameChangeLoop : public testing::Test
{
protected:
	void SetUp() override
	{
		root = Blackbox_TempDir("changes");
		for (const char *game : { "a", "b" }) {
			const std::string dir = root + "/" + game;
			Blackbox_WriteFile(dir + "/gameinfo.txt", std::string("title \"") + game + "\"\n");
			// no wait for the first frame and no sleep: the loop runs at start-up speed
			Blackbox_WriteFile(dir + "/config.cfg", "fps_max 0\nsleeptime 0\n");
			const std::string other = *game == 'a' ? "b" : "a";
			// The echo stands after the game command, so it would appear only if the old run went
			// on with its script after the change. The test requires that it does not.
			Blackbox_WriteFile(dir + "/userconfig.d/next.cfg", "game " + other + "\necho old_run_resumed\n");
		}
	}
	void TearDown() override { std::filesystem::remove_all(root); }
	std::string root;
};

// Resident memory of a running process in kilobytes, 0 when it cannot be read.
static long ResidentKb(int pid)
{
	const std::string status = Blackbox_ReadFile("/proc/" + std::to_string(pid) + "/status");
	const size_t at = status.find("VmRSS:");
	// The 6 skips "VmRSS:" itself. From "VmRSS:    5120 kB" atol() passes over the blanks and
	// stops at the unit, giving 5120.
	return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

TEST_F(GameChangeLoop, TenThousandChangesOnASmallStack)
{
	// The first memory reading is taken after 1000 changes rather than at the start, so what grows
	// only once in the early changes is not counted.
	const size_t total = 10000, early = 1000;
	BlackboxRun run = RunIn(root, {});
	run.env.push_back("TALVEX_GAMEDIR=a");
	// freed blocks wait in the sanitizer's quarantine, which would read as growth
	const char *asan = getenv("ASAN_OPTIONS");
	// Options already in the environment are kept and joined with a colon: "a=1" becomes
	// "a=1:quarantine_size_mb=0". With none set, no stray colon is left in front.
	run.env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "quarantine_size_mb=0");
	run.stack_limit = 1 << 20; // each change used to nest a run: a few hundred filled this
	run.timeout = 300;
	size_t changes = 0, scanned = 0;
	long rss_early = 0, rss_late = 0;
	// Called with all the output so far while the process runs. The search resumes just past the
	// last match, so no change is counted twice, and a marker of which only half had arrived is
	// found whole on a later call.
	run.watch = [&](int pid, const std::string &out) {
		for (size_t at; (at = out.find(") change game to '", scanned)) != std::string::npos; scanned = at + 1)
			changes++;
		// Zero means "not yet read", so a failed reading is tried again at the next call.
		if (changes >= early && !rss_early)
			rss_early = ResidentKb(pid);
		if (changes >= total && !rss_late) {
			// Memory is read before the signal, because a process that is shutting down would no
			// longer show what the changes left behind.
			rss_late = ResidentKb(pid);
			kill(pid, SIGTERM);
		}
	};
	BlackboxResult r = Blackbox_Run(run);
	// Only the last 2000 characters go into failure messages; the size test keeps the unsigned
	// subtraction from wrapping on shorter output.
	const std::string tail = r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
	ASSERT_EQ(r.exit_code, 0) << changes << " changes\n" << tail << r.err;
	ASSERT_GE(changes, total);
	EXPECT_NE(tail.find("Shutting down..."), std::string::npos) << tail;
	EXPECT_EQ(r.out.find("old_run_resumed"), std::string::npos);
	// A baseline of zero would mean that memory was never read, and the difference below would say
	// nothing about growth.
	ASSERT_GT(rss_early, 0);
	// 9000 more changes: any per-change growth of a hundred bytes or more shows
	EXPECT_LT(rss_late - rss_early, 900) << rss_early << " kB after " << early << ", " << rss_late << " kB after " << total;
}
