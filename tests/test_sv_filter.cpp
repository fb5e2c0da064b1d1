// Ban lists: address parsing, IP and id bans with expiry, the commands and the archive files.
#include "sv_test_env.h"
#include "net_ws.h"

static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

static const char *const GOOD_ID = "0123456789abcdef0123456789abcdef";
static const char *const OTHER_ID = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

static netadr_t IPAddr(byte a, byte b, byte c, byte d)
{
	return Test_IP(a, b, c, d, 0);
}

static bool Banned(byte a, byte b, byte c, byte d)
{
	const netadr_t adr = IPAddr(a, b, c, d);
	return SV_CheckIP(&adr);
}

static std::string Dotted(uint32_t v)
{
	const byte *b = (const byte *)&v;
	return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
		std::to_string(b[3]);
}

// What the queued kick command received: "<first arg>|<second arg>".
static std::string kicked;

static void Kick_f(void)
{
	kicked = std::string(Cmd_Argv(1)) + "|" + Cmd_Argv(2);
}

class Filter : public testing::Test
{
protected:
	void SetUp() override
	{
		SV_ShutdownFilter();
		host.realtime = 1000.0;
		Cvar_Set("bannedcfgfile", "banned.cfg");
		Cvar_Set("listipcfgfile", "listip.cfg");
		if (!Cmd_Exists("kick"))
			Cmd_AddCommand("kick", Kick_f, "test kick");
		kicked.clear();
	}

	void TearDown() override
	{
		// the test's clients have no channel to send a final message on
		for (int i = 0; i < svs.maxclients; i++)
			svs.clients[i].state = cs_free;
		Blackbox_CaptureStdout([] { SV_Shutdown(false); });
	}

	// A game of eight slots, no map.
	void StartServer()
	{
		Cvar_Set("maxplayers", "8");
		qboolean started = false;
		const std::string out = Blackbox_CaptureStdout([&] { started = SV_InitGame(); });
		ASSERT_TRUE(started) << out;
	}

	void SetClient(int slot, int userid, const char *id)
	{
		sv_client_t *cl = &svs.clients[slot];
		cl->state = cs_spawned;
		cl->userid = userid;
		Q_snprintf(cl->useragent, sizeof(cl->useragent), "\\d\\1\\i\\%s", id);
	}
};

TEST_F(Filter, StringToIP)
{
	const struct { const char *ip, *mask; bool ok; const char *addr, *outmask; } cases[] = {
		{ "192.168.1", NULL, true, "192.168.1.0", "255.255.255.0" },
		{ "192.168.1", "255.255.0.0", true, "192.168.1.0", "255.255.0.0" },
		{ "10.1", "", true, "10.1.0.0", "255.255.0.0" },
		{ "10.1.", NULL, true, "10.1.0.0", "255.255.255.0" },   // the dot opens an empty octet
		{ "1.2.3.4.5", NULL, true, "1.2.3.4", "255.255.255.255" }, // four octets at most
		{ "300.1.1.1", NULL, true, "44.1.1.1", "255.255.255.255" }, // octets keep 8 bits
		{ "10.0.0.1", "255.0", true, "10.0.0.1", "255.0.255.255" }, // only the given octets
		{ "1.2.3.4", "mask", true, "1.2.3.4", "255.255.255.255" },  // a mask must start with a digit
		{ "8.8.8.8:27015", NULL, true, "8.8.8.8", "255.255.255.255" },
		{ "x.1.2.3", NULL, false, "", "" },
		{ "", NULL, false, "", "" },
		{ ".1", NULL, false, "", "" },
	};
	for (const auto &c : cases) {
		uint32_t ip = 0, mask = 0;
		ASSERT_EQ(StringToIP(c.ip, c.mask, &ip, &mask), c.ok) << c.ip;
		if (!c.ok)
			continue;
		EXPECT_EQ(Dotted(ip), c.addr) << c.ip;
		EXPECT_EQ(Dotted(mask), c.outmask) << c.ip << " " << (c.mask ? c.mask : "");
	}
}

TEST_F(Filter, AddIPCoversTheMaskedRange)
{
	Test_Command("addip 0 192.168.1");
	EXPECT_TRUE(Banned(192, 168, 1, 77));
	EXPECT_FALSE(Banned(192, 168, 2, 77));

	Test_Command("addip 0 192.168.1 255.255.0.0");
	EXPECT_TRUE(Banned(192, 168, 200, 1));
	EXPECT_FALSE(Banned(192, 169, 0, 1));

	Test_Command("removeip 192.168.1");
	EXPECT_TRUE(Banned(192, 168, 200, 1)); // the wider ban has another mask and stays
	Test_Command("removeip 192.168.1 255.255.0.0");
	EXPECT_FALSE(Banned(192, 168, 1, 77));

	EXPECT_TRUE(Contains(Test_Command("addip 0 nohost"), "Usage: addip <minutes> <ip> [mask]\n0 minutes for permanent ban\n"));
	EXPECT_TRUE(Contains(Test_Command("removeip"), "Usage: removeip <ip> [mask]\n"));
}

TEST_F(Filter, TimedIPBanExpiresAndIsDropped)
{
	Test_Command("addip 1 10.0.0.1");
	host.realtime = 1059.0;
	EXPECT_TRUE(Banned(10, 0, 0, 1));
	EXPECT_TRUE(Contains(Test_Command("listip"), "10.0.0.1 255.255.255.255 expries in 0.016667 minutes\n"));

	host.realtime = 1060.5;
	EXPECT_FALSE(Contains(Test_Command("listip"), "10.0.0.1")); // ended entries are not listed
	EXPECT_FALSE(Banned(10, 0, 0, 1));
	host.realtime = 1000.0; // the check removed the entry: earlier times no longer see it
	EXPECT_FALSE(Banned(10, 0, 0, 1));
}

TEST_F(Filter, WriteIPKeepsPermanentBansNewestFirst)
{
	Test_Command("addip 0 1.2.3.4");
	Test_Command("addip 5 5.6.7.8");
	Test_Command("addip 0 10.20");
	Test_Command("addip 0 1.2.3.4"); // replaces the older entry of the same address and mask
	Test_Command("writeip");
	EXPECT_EQ(Blackbox_ReadFile(ServerEnv::gamedir + "listip.cfg"),
		"//\t\t    listip.cfg - archive of IP blacklist\n"
		"addip 0 1.2.3.4 255.255.255.255\n"
		"addip 0 10.20.0.0 255.255.0.0\n");

	const std::string list = Test_Command("listip");
	EXPECT_TRUE(Contains(list, "ip ban list\n"));
	EXPECT_TRUE(Contains(list, "-----------\n"));
	EXPECT_TRUE(Contains(list, "10.20.0.0 255.255.0.0 permanent\n"));
	EXPECT_TRUE(Contains(list, "5.6.7.8 255.255.255.255 expries in 5.000000 minutes\n"));
}

TEST_F(Filter, WriteFailsOnUnsafeName)
{
	Cvar_Set("listipcfgfile", "../outside.cfg");
	EXPECT_TRUE(Contains(Test_Command("writeip"), "Could not write ../outside.cfg\n"));
	Cvar_Set("bannedcfgfile", "");
	EXPECT_TRUE(Contains(Test_Command("writeid"), "Could not write \n"));
}

TEST_F(Filter, BanIDWithoutServer)
{
	const struct { const char *args; bool added; const char *text; } cases[] = {
		{ "", false, "Usage: banid <minutes> <#userid or unique id> <reason>\n0 minutes for permanent ban\n" },
		{ "0 #5", false, "banid: bad id\n" },
		{ "0 ZIROV_", false, "banid: bad id\n" },     // empty once the prefix is cut
		{ "0 0123456789", false, "banid: bad id\n" }, // too short for a client id
		{ "0 ZIROV_TALV_0123456789abcdef0123456789abcdef cheater", true, "" },
	};
	for (const auto &c : cases) {
		SV_ShutdownFilter();
		const std::string out = Test_Command(std::string("banid ") + c.args);
		EXPECT_TRUE(Contains(out, c.text)) << c.args << "\n" << out;
		EXPECT_EQ(SV_CheckID(GOOD_ID), c.added) << c.args;
	}
	EXPECT_TRUE(Contains(Test_Command("listid"), "id time reason\n"));
	EXPECT_TRUE(Contains(Test_Command("listid"), std::string(GOOD_ID) + " permanent for cheater\n"));
}

TEST_F(Filter, IDMatchesOverTheShorterLength)
{
	Test_Command(std::string("banid 0 ") + GOOD_ID);
	EXPECT_TRUE(SV_CheckID(GOOD_ID));
	EXPECT_TRUE(SV_CheckID("0123"));  // a client id that is a prefix of the ban
	EXPECT_TRUE(SV_CheckID(""));      // with any id ban listed, an empty id counts as banned
	EXPECT_FALSE(SV_CheckID(OTHER_ID));
	EXPECT_FALSE(SV_CheckID(NULL));

	SV_RemoveID("0123"); // removal wants the exact id
	EXPECT_TRUE(SV_CheckID(GOOD_ID));
	Test_Command(std::string("removeid ") + GOOD_ID);
	EXPECT_FALSE(SV_CheckID(GOOD_ID));
	EXPECT_TRUE(Contains(Test_Command("removeid"), "Usage: removeid <#slotnumber or uniqueid>\n"));
}

TEST_F(Filter, TimedIDBanAndWriteID)
{
	Test_Command(std::string("banid 2 ") + OTHER_ID + " spam");
	Test_Command(std::string("banid 0 ") + GOOD_ID); // reason defaults
	Test_Command(std::string("banid 0 ") + GOOD_ID + " aimbot"); // the same id again replaces it

	const std::string list = Test_Command("listid");
	EXPECT_TRUE(Contains(list, std::string(OTHER_ID) + " 2.000000 minutes for spam\n")) << list;
	EXPECT_TRUE(Contains(list, std::string(GOOD_ID) + " permanent for aimbot\n")) << list;

	Test_Command("writeid");
	EXPECT_EQ(Blackbox_ReadFile(ServerEnv::gamedir + "banned.cfg"),
		"// banned.cfg - archive of id blacklist\n"
		"banid 0 " + std::string(GOOD_ID) + " \"aimbot\"\n");

	host.realtime = 1000.0 + 121.0;
	EXPECT_FALSE(SV_CheckID(OTHER_ID));
	EXPECT_TRUE(SV_CheckID(GOOD_ID));
}

TEST_F(Filter, BanIDOfConnectedClientAndKick)
{
	StartServer();
	SetClient(3, 5, GOOD_ID);
	SetClient(4, 6, OTHER_ID);
	SetClient(5, 7, "");

	Test_Command("banid 0 #5 cheating kick");
	EXPECT_TRUE(SV_CheckID(GOOD_ID));
	EXPECT_TRUE(Contains(Test_Command("listid"), std::string(GOOD_ID) + " permanent for cheating\n"));
	EXPECT_EQ(kicked, "#5|Kicked and banned for cheating");

	// A prefix names the first client whose id begins with it; the full id is banned.
	kicked.clear();
	Test_Command("banid 0 TALV_f0e1d2c3");
	EXPECT_TRUE(SV_CheckID(OTHER_ID));
	EXPECT_EQ(kicked, ""); // no "kick" word, no kick

	const struct { const char *args, *text; } refusals[] = {
		{ "0 #7", "Could not ban, not implemented yet\n" },
		{ "0 #9", "banid: no such player\n" },
		{ "0 #-5", "banid: bad id\n" },
		{ "0 #99999999999", "banid: bad id\n" },
		{ "0 #", "banid: bad id\n" },
		{ "0 ZIROV_", "banid: bad id\n" }, // an empty id names nobody, not the first client
	};
	for (const auto &r : refusals) {
		SV_ShutdownFilter();
		const std::string out = Test_Command(std::string("banid ") + r.args + " kick");
		EXPECT_TRUE(Contains(out, r.text)) << r.args << "\n" << out;
		EXPECT_FALSE(SV_CheckID(GOOD_ID)) << r.args;
		EXPECT_FALSE(SV_CheckID(OTHER_ID)) << r.args;
	}
	EXPECT_EQ(kicked, "");
}

// The reason travels into the queued kick line and into banned.cfg: an escaped quote in it must
// not end the quoted text and smuggle in a command of its own.
TEST_F(Filter, ReasonCannotBreakOutOfItsQuotes)
{
	static int trapped;
	Cmd_AddCommand("h8_trap", [] { trapped++; }, "must never run");

	StartServer();
	SetClient(0, 5, GOOD_ID);
	Test_Command("banid 0 #5 \"x\\\";h8_trap;\\\"\" kick");
	EXPECT_EQ(kicked, "#5|Kicked and banned for x;h8_trap;");
	EXPECT_EQ(trapped, 0);

	Test_Command("writeid");
	EXPECT_EQ(Blackbox_ReadFile(ServerEnv::gamedir + "banned.cfg"),
		"// banned.cfg - archive of id blacklist\n"
		"banid 0 " + std::string(GOOD_ID) + " \"x;h8_trap;\"\n");
}

TEST_F(Filter, RemoveIDBySlot)
{
	StartServer();
	SetClient(3, 11, GOOD_ID);
	Test_Command(std::string("banid 0 ") + GOOD_ID);

	Test_Command("removeid #40"); // beyond maxplayers: nothing
	EXPECT_TRUE(SV_CheckID(GOOD_ID));
	EXPECT_TRUE(Contains(Test_Command("removeid #-3"), "Usage: removeid <#slotnumber or uniqueid>\n"));
	EXPECT_TRUE(Contains(Test_Command("removeid #2"), "Usage: removeid")); // a free slot has no id
	EXPECT_TRUE(SV_CheckID(GOOD_ID));

	Test_Command("removeid #3");
	EXPECT_FALSE(SV_CheckID(GOOD_ID));
}
