// The real binary with a map running, on 127.0.0.1: every out-of-band answer byte for byte, the
// refusals of "connect", broken maps given to "map" over rcon, and Debian's qstat as an outside
// client.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "bspfile.h"
#include "mapbuild.h"
#include "sv_net_env.h"

namespace {

const char *const kRcon = "secret";

class LevelBlackbox : public TempDirTest
{
protected:
	// A game root with the sample game, its arena and a server configuration of our own.
	std::string MakeRoot()
	{
		const std::string root = TempDir("level");
		const std::string game = root + "/zirov/";
		for (const char *f : { "gameinfo.txt", "delta.lst", "dlls/zirov.so", "maps/arena.bsp" })
			Blackbox_WriteFile(game + f, Blackbox_ReadFile(std::string(TALVEX_GAMEROOT "/zirov/") + f));
		Blackbox_WriteFile(game + "server.cfg", "hostname blackbox\n");
		return root;
	}

	// Starts the server on root with the map; false (and the server reaped) when it never ran it.
	bool Start(const std::string &root, const char *map)
	{
		BlackboxRun run;
		run.args = { "+ip", "127.0.0.1", "+port", "0", "+rcon_password", kRcon, "+maxplayers", "8", "+map", map };
		run.env = { "TALVEX_BASEDIR=" + root };
		run.timeout = 60.0;
		// a host error before the third frame is fatal; each "wait" holds the rest of the line
		// for the next frame, so the echo comes when the start-up is over
		run.input = "wait;wait;wait;echo frames_passed\n";
		Blackbox_Start(run, &server);
		const int port = Blackbox_ServerPort(&server);
		to = peer.adr;
		to.port = NET_HostToNetShort((uint16_t)port);
		if (port) {
			Blackbox_WaitForLine(&server, "frames_passed");
			if (Contains(server.result.out, "8 player server started") && Contains(server.result.out, "frames_passed"))
				return true;
		}
		kill(server.pid, SIGKILL);
		Blackbox_Finish(&server);
		return false;
	}

	std::vector<std::string> Ask(const std::string &text, size_t replies)
	{
		peer.SendTo(to, Oob(text));
		return replies ? peer.ReceiveCount(replies) : peer.Receive(200);
	}

	BlackboxResult Stop()
	{
		peer.SendTo(to, Oob(std::string("rcon ") + kRcon + " quit"));
		return Blackbox_Finish(&server);
	}

	UdpPeer peer;
	netadr_t to = {};
	BlackboxChild server;
};

std::vector<std::string> Oobs(std::initializer_list<std::string> texts)
{
	std::vector<std::string> v;
	for (const auto &t : texts)
		v.push_back(Oob(t));
	return v;
}

TEST_F(LevelBlackbox, AnswersWithAMapRunning)
{
	const std::string root = MakeRoot();
	ASSERT_TRUE(Start(root, "arena")) << server.result.out << server.result.err;

	const std::string serverinfo = "\\coop\\0\\deathmatch\\1\\gamedir\\zirov\\teamplay\\0";
	const struct { std::string query; std::vector<std::string> replies; } cases[] = {
		{ "ping", Oobs({ "ack" }) },
		{ "info 48", Oobs({ "info\n\\host\\blackbox\\map\\arena\\dm\\1\\team\\0\\coop\\0\\numcl\\0\\maxcl\\8"
							"\\gamedir\\zirov\\password\\0" }) },
		{ "info 47", Oobs({ "info\nblackbox: wrong version\n" }) },
		{ "status", Oobs({ "print\n" + serverinfo + "\n" }) },
		{ "netinfo 48 7 1", Oobs({ "netinfo 7 1\n" }) },
		{ "netinfo 48 7 2", Oobs({ "netinfo 7 2 " + serverinfo + "\n" }) },
		{ "netinfo 48 7 3", Oobs({ "netinfo 7 3 \n" }) },
		{ "netinfo 48 7 4", Oobs({ "netinfo 7 4 \\hostname\\blackbox\\gamedir\\zirov\\current\\0\\max\\8\\map\\arena"
								   "\\password\\0\n" }) },
		{ "netinfo 47 7 1", {} },
		{ "i", Oobs({ "j" }) },
		// refusals are prefixed "print" on a line of six words, "errormsg" on a longer one
		{ "connect 47 1234 1 \"\\name\\a\" 0 \"\\d\\1\"",
			Oobs({ "print\nServer uses protocol version 48.\n", "errormsg\nServer uses protocol version 48.\n",
				"disconnect\n" }) },
		{ "connect 48 1234 1 \"\\name\\a\" 0", Oobs({ "print\nconnect rejected : invalid useragent\n", "disconnect\n" }) },
		{ "connect 48 1234 1 \"name\" 0 \"\\d\\1\"",
			Oobs({ "errormsg\nconnect rejected : invalid userinfo\n", "disconnect\n" }) },
		{ "connect 48 1234 1 \"\\name\\a\" 0 \"\\v\\1\"",
			Oobs({ "print\nThis server does not allow\nconnect without input devices list.\nPlease update your engine.\n",
				"disconnect\n" }) },
		{ "connect 48 1234 1 \"\\name\\a\" 0 \"\\d\\1\"",
			Oobs({ "errormsg\nThis server does not allow\nconnect without ID.\n", "disconnect\n" }) },
		{ "connect 48 1234 1 \"\\name\\a\" 0 \"\\d\\1\\i\\0123456789abcdef0123456789abcdef\"",
			Oobs({ "errormsg\nNo or bad challenge for address.\n", "disconnect\n" }) },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Ask(c.query, c.replies.size()), c.replies) << c.query;

	const auto challenge = Ask("getchallenge", 1);
	ASSERT_EQ(challenge.size(), 1u);
	EXPECT_EQ(challenge[0].substr(0, 14), Oob("challenge "));
	EXPECT_EQ(Ask("getchallenge", 1), challenge); // the same until a connect uses it

	// the sample game asks the engine over rcon; its answers come back through the redirect
	const std::string rcon = std::string("rcon ") + kRcon + " ";
	const struct { const char *command, *answer; } game[] = {
		{ "sg_ismapvalid arena", "zirov: ismapvalid arena 1\n" },
		{ "sg_ismapvalid nothere", "zirov: ismapvalid nothere 0\n" },
		{ "sg_precache modelindex MAPS\\arena.bsp", "zirov: precache modelindex MAPS\\arena.bsp = 1\n" },
		// after the map's own: the game's hum and the ambient wind, the game's shot event
		{ "sg_precache sound late.wav", "zirov: precache sound late.wav = 3\n" },
		{ "sg_precache event events/late.sc", "zirov: precache event events/late.sc = 2\n" },
	};
	for (const auto &g : game)
		EXPECT_EQ(Ask(rcon + g.command, 2), Oobs({ std::string("print\n") + g.answer, "print\n" })) << g.command;

	const char tsource[] = "\xff\xff\xff\xffI\x30" "blackbox\0arena\0zirov\0Talvex Sample\0\0\0\0\x08\0dw\0";
	EXPECT_EQ(Ask("TSource Engine Query", 1), std::vector<std::string>({ std::string(tsource, sizeof(tsource)) }));

	const BlackboxResult r = Stop();
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	for (const char *line : { "Spawn Server: arena\n", "zirov: ResetGlobalState\n", "SV_LoadFromFile: 0 entities inhibited\n",
			 "zirov: ServerActivate", "8 player server started\n", "zirov: ServerDeactivate\n" })
		EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
}

// A map that fails to load or to spawn ends the level with a host error; the server stays up,
// answers rcon, and runs the next good map.
TEST_F(LevelBlackbox, BrokenMapsLeaveTheServerAnswering)
{
	const std::string root = MakeRoot();
	const std::string maps = root + "/zirov/maps/";
	mb_map_t map;
	MapBuild_Init(&map);
	std::string error;
	ASSERT_TRUE(MapBuild_Parse(&map, "world -256 -256 0 256 256 256 wall\nentity worldspawn\n"
									 "entity info_player_deathmatch origin \"0 0 36\"\n", &error)) << error;
	std::vector<uint8_t> file;
	const mb_write_t broken = { HLBSP_VERSION, false, MB_CORRUPT_CLIPNODE_CHILD };
	ASSERT_TRUE(MapBuild_Write(&map, &broken, &file, &error)) << error;
	Blackbox_WriteFile(maps + "broken.bsp", std::string(file.begin(), file.end()));
	// a good map whose newer patch breaks off inside a block
	const mb_write_t good = { HLBSP_VERSION, false, MB_CORRUPT_NONE };
	ASSERT_TRUE(MapBuild_Write(&map, &good, &file, &error)) << error;
	Blackbox_WriteFile(maps + "badtext.bsp", std::string(file.begin(), file.end()));
	Blackbox_WriteFile(maps + "badtext.ent", "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_deathmatch\"");
	const struct timeval old_times[2] = { { 1000000, 0 }, { 1000000, 0 } };
	utimes((maps + "badtext.bsp").c_str(), old_times);
	// a map whose entity precaches more sounds than the table holds
	mb_map_t flood;
	MapBuild_Init(&flood);
	ASSERT_TRUE(MapBuild_Parse(&flood, "world -256 -256 0 256 256 256 wall\nentity worldspawn\n"
									   "entity info_player_deathmatch origin \"0 0 36\"\nentity zirov_precache count 3000\n", &error)) << error;
	ASSERT_TRUE(MapBuild_Write(&flood, &good, &file, &error)) << error;
	Blackbox_WriteFile(maps + "flood.bsp", std::string(file.begin(), file.end()));
	std::string v31 = Blackbox_ReadFile(maps + "arena.bsp");
	v31[0] = 31;
	Blackbox_WriteFile(maps + "v31.bsp", v31);

	ASSERT_TRUE(Start(root, "arena")) << server.result.out << server.result.err;
	const std::string rcon = std::string("rcon ") + kRcon + " ";
	const struct { const char *map, *said; bool running; } cases[] = {
		{ "broken", "Host_Error: ", false },
		{ "arena", "8 player server started", true },
		{ "badtext", "Host_Error: ED_ParseEdict: EOF without closing brace", false },
		{ "missing", "SV_NewMap: map missing doesn't exist", false },
		{ "flood", "Host_Error: SV_SoundIndex: MAX_SOUNDS limit exceeded", false },
		{ "arena", "8 player server started", true },
		{ "v31", "SV_NewMap: map v31 is invalid or not supported", true }, // the running level stays
	};
	UdpPeer control; // takes the redirected output of the map commands
	int step = 0;
	for (const auto &c : cases) {
		const std::string marker = "step_" + std::to_string(++step);
		control.SendTo(to, Oob(rcon + "map " + c.map));
		control.SendTo(to, Oob(rcon + "echo " + marker));
		Blackbox_WaitForLine(&server, marker);
		EXPECT_EQ(Ask("ping", c.running ? 1 : 0), c.running ? Oobs({ "ack" }) : std::vector<std::string>()) << c.map;
		EXPECT_EQ(Ask(rcon + "echo alive", 2), Oobs({ "print\nalive \n", "print\n" })) << c.map;
	}
	const BlackboxResult r = Stop();
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	size_t at = 0;
	for (const auto &c : cases) {
		at = r.out.find(c.said, at);
		EXPECT_NE(at, std::string::npos) << c.map << "\n" << r.out;
	}
}

// Debian's qstat, as an outside client, reads the name, map and player count.
TEST_F(LevelBlackbox, QstatReadsTheServer)
{
	const char *qstat = NULL;
	for (const char *path : { "/usr/bin/qstat", "/usr/bin/quakestat" })
		if (access(path, X_OK) == 0)
			qstat = path;
	if (!qstat)
		GTEST_SKIP() << "qstat is not installed (scripts/deps.sh installs it)";

	const std::string root = MakeRoot();
	ASSERT_TRUE(Start(root, "arena")) << server.result.out << server.result.err;
	const std::string address = "127.0.0.1:" + std::to_string(NET_NetToHostShort(to.port));
	const std::string command = std::string(qstat) + " -a2s " + address + " -raw , -timeout 5 2>&1";
	std::string got;
	FILE *p = popen(command.c_str(), "r");
	ASSERT_NE(p, nullptr);
	char line[1024];
	while (fgets(line, sizeof(line), p))
		got += line;
	pclose(p);
	const BlackboxResult r = Stop();
	// type, address, name, map, most players, players, then the ping and retries it measured
	const std::string fixed = "A2S," + address + ",blackbox,arena,8,0,";
	EXPECT_EQ(got.substr(0, fixed.size()), fixed) << got << r.out;
	EXPECT_EQ(std::count(got.begin(), got.end(), ','), 7) << got;
}

} // namespace
