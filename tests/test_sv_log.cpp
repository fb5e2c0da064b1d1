// The server log: line format, numbered daily files, one-file mode, the console and remote
// copies, the `log` and `logaddress` commands, and control bytes from clients.
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <time.h>
#include <unistd.h>
#include "sv_test_env.h"
#include "net_platform.h"
#include "net_ws.h"
#include "platform.h"

// Each test drives logging through the console commands and Log_Printf, then looks at where the
// text came out: files below the game directory, captured standard output, or a UDP socket on
// loopback. The fixture resets svs.log, the cvars that steer logging and the log directories
// before each test, because all of these are shared by the whole process. The expected file names
// are built from today's date and a running number. A removed directory makes number 000 the first
// one again.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

static std::string Today(const char *format)
{
	const time_t now = time(NULL);
	std::ostringstream text;
	text << std::put_time(localtime(&now), format);
	return text.str();
}

// The result is relative to the game directory: number 2 on March 5 gives "logs/L0305002.log",
// month and day first, then the number padded to three digits.
static std::string LogName(int number, const char *dir = "logs")
{
	char name[32];
	snprintf(name, sizeof(name), "%03d.log", number);
	return std::string(dir) + "/L" + Today("%m%d") + name;
}

// True when line is "L MM/DD/YYYY - hh:mm:ss: " followed by body.
static bool StampedLine(const std::string &line, const std::string &body)
{
	// A 9 stands for any digit and every other character for itself; the stamp is 25 characters
	// long.
	const std::string shape = "L 99/99/9999 - 99:99:99: ";
	// Equal lengths are checked first, which keeps both the compare offset and the index in the
	// loop below inside the line.
	if (line.size() != shape.size() + body.size() || line.compare(shape.size(), std::string::npos, body))
		return false;
	for (size_t i = 0; i < shape.size(); i++)
		if (shape[i] == '9' ? !isdigit((unsigned char)line[i]) : line[i] != shape[i])
			return false;
	return true;
}

static std::string LastLine(const std::string &text)
{
	// The search starts at the second to last character to step over the closing newline. For
	// "a\nb\n" it starts at index 2, finds the newline at 1 and returns "b\n". Text with no
	// earlier newline comes back whole.
	const size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
	return start == std::string::npos ? text : text.substr(start + 1);
}

static std::string ReadGameFile(const std::string &name)
{
	// The parts are joined with no separator, so gamedir has to end in a slash.
	return Blackbox_ReadFile(ServerEnv::gamedir + name);
}

class Log : public testing::Test
{
protected:
	void SetUp() override
	{
		// The file is closed before its directory is deleted below, so no test goes on writing to
		// a removed file.
		Log_Close();
		svs.log.active = false;
		svs.log.network_logging = false;
		// More than one player makes this a multiplayer server; with 1, and sv_log_singleplayer at
		// 0, lines would reach neither console nor file.
		Cvar_Set("maxplayers", "8");
		Cvar_Set("sv_log_onefile", "0");
		Cvar_Set("sv_log_singleplayer", "0");
		Cvar_Set("mp_logfile", "1");
		Cvar_Set("mp_logecho", "1");
		Cvar_Set("logsdir", "");
		std::filesystem::remove_all(ServerEnv::gamedir + "logs");
		std::filesystem::remove_all(ServerEnv::gamedir + "mylogs");
	}

	// Cvars keep what the test gave them; the next SetUp puts back the ones it lists.
	void TearDown() override
	{
		Log_Close();
		svs.log.active = false;
		svs.log.network_logging = false;
	}
};

TEST_F(Log, LineFormatAndFirstFile)
{
	Test_Command("log on");
	ASSERT_TRUE(svs.log.file);
	// The second may change while the line is written, so the clock is read on both sides and
	// either stamp is accepted.
	const std::string before = Today("%m/%d/%Y - %H:%M:%S");
	Log_Printf("World triggered \"%s\"\n", "Round_Start");
	const std::string after = Today("%m/%d/%Y - %H:%M:%S");
	EXPECT_TRUE(Contains(Test_Command("log off"), "Server logging disabled.\n"));
	EXPECT_FALSE(svs.log.active);

	const std::string text = ReadGameFile(LogName(0));
	char started[256];
	snprintf(started, sizeof(started), ": Log file started (file \"%s\") (game \"zirov\") (version \"48/1.3.0/%d\")\n",
		LogName(0).c_str(), Q_buildnum());
	EXPECT_TRUE(Contains(text, started)) << text;
	const bool stamped = Contains(text, "L " + before + ": World triggered \"Round_Start\"\n") ||
		Contains(text, "L " + after + ": World triggered \"Round_Start\"\n");
	EXPECT_TRUE(stamped) << text;
	EXPECT_TRUE(StampedLine(LastLine(text), "Log file closed\n")) << text;
}

TEST_F(Log, NextFreeNumberAndOneFileMode)
{
	// Empty files are enough, since a number counts as taken once its file exists.
	Blackbox_WriteFile(ServerEnv::gamedir + LogName(0), "");
	Blackbox_WriteFile(ServerEnv::gamedir + LogName(1), "");
	Test_Command("log on");
	// The log is still open here, so this also requires the line to be in the file by the time the
	// command returns.
	EXPECT_TRUE(Contains(ReadGameFile(LogName(2)), "Log file started"));

	Log_Open(); // the next map: the old file is closed, the next number opened
	EXPECT_TRUE(Contains(ReadGameFile(LogName(2)), "Log file closed\n"));
	EXPECT_TRUE(Contains(ReadGameFile(LogName(3)), "Log file started"));

	Cvar_Set("sv_log_onefile", "1");
	// With a file already open, one-file mode keeps writing to 003, and 004 must not appear.
	Log_Open();
	Log_Printf("after map change\n");
	EXPECT_TRUE(Contains(ReadGameFile(LogName(3)), "after map change\n"));
	EXPECT_EQ(access((ServerEnv::gamedir + LogName(4)).c_str(), F_OK), -1);
}

TEST_F(Log, AllNumbersTakenDisablesLogging)
{
	// Three digits allow 000 to 999, so this leaves no free number.
	for (int i = 0; i < 1000; i++)
		Blackbox_WriteFile(ServerEnv::gamedir + LogName(i), "");
	const std::string out = Test_Command("log on");
	EXPECT_TRUE(Contains(out, "Unable to open logfiles under logs/L" + Today("%m%d") + "\nLogging disabled\n")) << out;
	// A failed open must leave neither the active flag nor a file handle set.
	EXPECT_FALSE(svs.log.active);
	EXPECT_FALSE(svs.log.file);
}

TEST_F(Log, ConsoleOnlyWithoutLogFile)
{
	// The echo comes from mp_logecho, which SetUp turned on; logging stays active with no file.
	Cvar_Set("mp_logfile", "0");
	EXPECT_TRUE(Contains(Test_Command("log on"), "Server logging data to console.\n"));
	EXPECT_FALSE(svs.log.file);
	testing::internal::CaptureStdout();
	Log_Printf("echoed\n");
	// The leading ": " is the end of the time stamp, so the console copy has to be stamped too.
	EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), ": echoed\n"));
}

TEST_F(Log, LogsDirMustBeSafe)
{
	Cvar_Set("logsdir", "mylogs");
	Test_Command("log on");
	EXPECT_TRUE(Contains(ReadGameFile(LogName(0, "mylogs")), "Log file started"));
	Test_Command("log off");

	// A path that climbs out of the game directory is refused in favour of logs, where 000 is
	// still free because the first run wrote to mylogs.
	Cvar_Set("logsdir", "../escape");
	Test_Command("log on");
	EXPECT_TRUE(Contains(ReadGameFile(LogName(0)), "Log file started"));
}

TEST_F(Log, ControlBytesFromClientsAreBlanked)
{
	Test_Command("log on");
	// The newline, escape and carriage return in the name each become one space, while the newline
	// ending the format stays and closes the line.
	Log_Printf("\"%s\" say \"hi\"\n", "evil\nL 01/01/2000 - 00:00:00: forged\x1b[2J\r");
	Test_Command("log off");
	const std::string text = ReadGameFile(LogName(0));
	EXPECT_TRUE(Contains(text, ": \"evil L 01/01/2000 - 00:00:00: forged [2J \" say \"hi\"\n")) << text;
	EXPECT_FALSE(Contains(text, "\nL 01/01/2000"));
}

TEST_F(Log, ServerVarsWithSecretsMasked)
{
	Cvar_Get("test_notify_secret", "hunter2", CVAR_SERVERNOTIFY | CVAR_PROTECTED, "test");
	Test_Command("log on");
	Log_PrintServerVars();
	Test_Command("log off");
	const std::string text = ReadGameFile(LogName(0));
	const size_t start = text.find(": Server cvars start\n"), end = text.find(": Server cvars end\n");
	// Both markers must be found before the cut below, as substr throws when given npos for its
	// start.
	ASSERT_NE(start, std::string::npos);
	ASSERT_NE(end, std::string::npos);
	const std::string vars = text.substr(start, end - start);
	EXPECT_TRUE(Contains(vars, ": Server cvar \"hostname\" = \"unnamed\"\n")) << vars;
	EXPECT_TRUE(Contains(vars, ": Server cvar \"maxplayers\" = \"8\"\n")) << vars;
	EXPECT_FALSE(Contains(vars, "\"sv_gravity\"")); // not server-notify
	EXPECT_FALSE(Contains(vars, "hunter2"));
	EXPECT_TRUE(Contains(vars, "\"test_notify_secret\" = \"***PROTECTED***\"")) << vars;
	// list order: "gamedir" sorts before "hostname"
	EXPECT_LT(vars.find("\"gamedir\""), vars.find("\"hostname\""));
}

TEST_F(Log, Commands)
{
	// Logging is off for the whole table. Matching is by substring, so the two `log` rows check
	// two parts of the same output.
	const struct { const char *line, *text; } cases[] = {
		{ "log", "usage:  log < on | off >\n" },
		{ "log", "not currently logging\n" },
		{ "log maybe", "log:  unknown parameter maybe, 'on' and 'off' are valid\n" },
		{ "logaddress", "logaddress:  usage\nlogaddress ip port\n" },
		{ "logaddress 10.0.0.5 0", "logaddress:  must specify a valid port\n" },
		{ "logaddress \"\" 27500", "logaddress:  unparseable address\n" },
		{ "logaddress 10.0.0.5.7 27500", "logaddress:  unable to resolve 10.0.0.5.7:27500\n" },
	};
	for (const auto &c : cases) {
		const std::string out = Test_Command(c.line);
		EXPECT_TRUE(Contains(out, c.text)) << c.line << "\n" << out;
		// A refused address must not switch the remote copy on.
		EXPECT_FALSE(svs.log.network_logging) << c.line;
	}
	Test_Command("log on");
	EXPECT_TRUE(Contains(Test_Command("log"), "currently logging\n"));
	EXPECT_TRUE(Contains(Test_Command("logaddress"), "current:  "));
}

// Binding to port 0 lets the system choose a free port, which is read back into *port. The caller
// closes the socket.
static int PeerSocket(uint16_t *port)
{
	const uint8_t lo[4] = { 127, 0, 0, 1 };
	uint8_t ip[4];
	const int sock = Platform_UDPSocket();
	EXPECT_NE(sock, NET_INVALID_SOCKET);
	EXPECT_TRUE(Platform_SetNonBlocking(sock));
	EXPECT_TRUE(Platform_Bind(sock, lo, 0));
	EXPECT_TRUE(Platform_GetSockName(sock, ip, port));
	return sock;
}

// The first datagram to reach sock that holds `part` (any, when empty), waiting at most 5 s for
// each; "" when none does.
static std::string ReceiveWith(int sock, const std::string &part = "")
{
	char buf[8192];
	uint8_t ip[4];
	uint16_t port;
	// Datagrams without the wanted text are dropped, and a failed receive just leads to another
	// wait.
	while (Test_WaitReadable(sock)) {
		const int n = Platform_RecvFrom(sock, buf, sizeof(buf), ip, &port);
		if (n >= 0 && Contains(std::string(buf, n), part))
			return std::string(buf, n);
	}
	return "";
}

// A single-player server keeps its log off the console and out of the file, but the remote
// copy still goes out, to the configured address only.
TEST_F(Log, RemoteCopyInSinglePlayer)
{
	NET_Init();
	// Address and port are set before NET_Config so that it can pick them up.
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", "0");
	NET_Config(true, true);
	uint16_t port, otherport;
	const int peer = PeerSocket(&port), other = PeerSocket(&otherport);

	const std::string out = Test_Command("logaddress 127.0.0.1 " + std::to_string(port));
	EXPECT_TRUE(Contains(out, "logaddress:  127.0.0.1:" + std::to_string(port) + "\n")) << out;
	ASSERT_TRUE(svs.log.network_logging);
	// One player, with sv_log_singleplayer still 0 from SetUp, is what silences console and file.
	Cvar_Set("maxplayers", "1");
	Test_Command("log on");

	testing::internal::CaptureStdout();
	Log_Printf("single\n");
	EXPECT_FALSE(Contains(testing::internal::GetCapturedStdout(), "single"));

	const std::string seen = ReceiveWith(peer, "single");
	ASSERT_GT(seen.size(), 4u);
	// The datagram is four 0xff bytes, then "log ", then the stamped line from offset 8.
	EXPECT_EQ(seen.substr(0, 4), "\xff\xff\xff\xff");
	EXPECT_EQ(seen.substr(4, 4), "log ");
	EXPECT_TRUE(StampedLine(seen.substr(8), "single\n")) << seen;
	// a marker sent after the copy from the same socket is the first datagram the other one sees
	NET_SendPacket(NS_SERVER, 6, "marker", Test_IP(127, 0, 0, 1, otherport));
	EXPECT_EQ(ReceiveWith(other), "marker");

	Test_Command("log off");
	EXPECT_FALSE(Contains(ReadGameFile(LogName(0)), "single"));
	Platform_CloseSocket(peer);
	Platform_CloseSocket(other);
	NET_Shutdown();
}
