// Out-of-band packets: the reply table, challenges, the connect handshake with its refusals and
// extension bits, rcon and its redirect, the per-address budgets, and rcon on the real binary.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include "sv_net_env.h"
#include "con_utils.h"
#include "infostring.h"

// Sends connectionless packets to the server and compares the raw answers. In most tests a UdpPeer
// sends real datagrams, SV_ReadPackets handles them in the same process, and the peer collects
// what came back; some go through the in-process loopback or call a handler directly. Time passes
// only where a test moves host.realtime, so budgets, challenge ages and reconnect delays can be
// checked exactly. The fixture builds the connect line, the rcon fixture adds a password to it,
// and the last test repeats rcon against a separate server process.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);
// GoogleTest takes ownership of both environments, sets them up in the order they are registered
// and tears them down in reverse, so the network part comes up after the server part.
static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new ServerNetEnv);

static const char *const GOOD_ID = "0123456789abcdef0123456789abcdef";

class Oob : public ServerTest
{
protected:
	// One query from the peer through the packet intake; the answers it drew.
	std::vector<std::string> Ask(const std::string &text)
	{
		// Inside this fixture the plain name Oob means the class itself, so the packet helper of
		// the same name needs the leading ::.
		peer.Send(::Oob(text));
		SV_ReadPackets();
		return peer.Receive(20);
	}

	// Returns the number from the answer, or 0 after a recorded failure when nothing came. It
	// skips the four 0xff bytes that mark the packet and the ten characters in front of the
	// number. Asking again from the same address gives the same number until a connect uses it up.
	int Challenge()
	{
		const auto got = Ask("getchallenge");
		EXPECT_EQ(got.size(), 1u);
		return got.empty() ? 0 : atoi(got[0].c_str() + 4 + 10);
	}

	// The quotes keep each info string one word on the server's side; nothing here escapes a quote
	// inside them. ConnectLine(1, "\\name\\a", 0, "\\d\\1") gives: connect 48 1234 1 "\name\a" 0
	// "\d\1".
	static std::string ConnectLine(int challenge, const std::string &info, int ext, const std::string &useragent, int qport = 1234)
	{
		return "connect 48 " + std::to_string(qport) + " " + std::to_string(challenge) + " \"" + info + "\" " + std::to_string(ext) + " \"" + useragent + "\"";
	}

	// The smallest useragent that a UDP connect gets through with: a device list under d and a
	// 32-digit ID under i. The refusal table takes away or changes one of them at a time.
	static std::string Agent() { return std::string("\\d\\1\\i\\") + GOOD_ID; }

	UdpPeer peer;
};

TEST_F(Oob, ReplyTable)
{
	StartServer(8);
	// Taken before the queries, because the status and netinfo answers must carry this exact
	// string.
	const std::string si = Cvar_Serverinfo();
	const struct { const char *query; std::vector<std::string> replies; } cases[] = {
		{ "ping", { ::Oob("ack") } },
		{ "info 48", { ::Oob("info\n\\host\\unnamed\\map\\testmap\\dm\\1\\team\\0\\coop\\0\\numcl\\0\\maxcl\\8\\gamedir\\zirov\\password\\0") } },
		{ "info 47", { ::Oob("info\nunnamed: wrong version\n") } },
		{ "status", { ::Oob("print\n" + si + "\n") } },
		{ "netinfo 48 7 1", { ::Oob("netinfo 7 1\n") } },
		{ "netinfo 48 7 2", { ::Oob("netinfo 7 2 " + si + "\n") } },
		{ "netinfo 48 7 4", { ::Oob("netinfo 7 4 \\hostname\\unnamed\\gamedir\\zirov\\current\\0\\max\\8\\map\\testmap\\password\\0\n") } },
		{ "netinfo 47 7 1", {} },
		{ "netinfo 48 7 5", {} },
		{ "i", { ::Oob("j") } },
		{ "ack", {} },
		{ "PING", {} }, // words are case-sensitive
		{ "c 127.0.0.1:27015", {} }, // sv_nat is off
		{ "s", {} },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Ask(c.query), c.replies) << c.query;

	// sizeof counts the terminator the compiler adds, so the expected packet ends with one zero
	// byte more than the literal spells out. A std::string built without the length would stop at
	// the first embedded zero.
	const char tsource[] = "\xff\xff\xff\xffI\x30unnamed\0testmap\0zirov\0Talvex Sample\0\0\0\0\x08\0dw\0";
	EXPECT_EQ(Ask("TSource Engine Query"), std::vector<std::string>({ std::string(tsource, sizeof(tsource)) }));

	Cvar_Set("sv_nat", "1");
	EXPECT_TRUE(Ask("c 127.0.0.1:27015").empty()); // a LAN address
	EXPECT_TRUE(Ask("c localhost").empty());       // never a name lookup
	// Back to the off state that the table above relies on.
	Cvar_Set("sv_nat", "0");
}

TEST_F(Oob, QueriesNeedARunningMultiplayerServer)
{
	EXPECT_TRUE(Ask("info 48").empty()); // nothing but rcon before a server runs
	EXPECT_TRUE(Ask("ping").empty());
	// A one-player server still answers ping but stays silent to info and netinfo.
	StartServer(1);
	EXPECT_TRUE(Ask("info 48").empty());
	EXPECT_TRUE(Ask("netinfo 48 1 1").empty());
	EXPECT_EQ(Ask("ping").size(), 1u);
}

TEST_F(Oob, PlayerLists)
{
	StartServer(4);
	const cl_state_t states[] = { cs_connected, cs_zombie, cs_spawned, cs_free };
	// One slot in each state: p0 connected, p1 zombie, p2 spawned, p3 free. Only p0 and p2 may
	// show up in the lists. Pings are 40 plus the slot number, and a lastconnect 2.5 seconds back
	// gives the 2.500000 below.
	for (int i = 0; i < 4; i++) {
		svs.clients[i].state = states[i];
		svs.clients[i].netchan.remote_address.type = NA_LOOPBACK;
		Q_snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "p%i", i);
		svs.clients[i].ping = 40.0f + i;
		svs.clients[i].lastconnect = host.realtime - 2.5;
	}
	EXPECT_EQ(std::string(SV_StatusString()), Cvar_Serverinfo() + std::string("\n0 40 \"p0\"\n0 42 \"p2\"\n"));
	// The number in front of each name counts the listed players and is not the slot: p2 sits in
	// slot 2 but is listed as 1.
	EXPECT_EQ(Ask("netinfo 48 7 3"), std::vector<std::string>({ ::Oob("netinfo 7 3 0\\p0\\0\\2.500000\\1\\p2\\0\\2.500000\\\n") }));
	EXPECT_TRUE(Contains(Ask("info 48")[0], "\\numcl\\2\\maxcl\\4\\"));
}

TEST_F(Oob, ChallengeReuseAndEviction)
{
	StartServer(8);
	const int first = Challenge();
	EXPECT_EQ(Challenge(), first);
	// Marks the entry the way an accepted connect does. A used challenge is not handed out again,
	// so the next request from this address has to get a new entry.
	for (int i = 0; i < MAX_CHALLENGES; i++)
		if (svs.challenges[i].challenge == first)
			svs.challenges[i].connected = true;
	const int second = Challenge();
	int entries = 0;
	for (const auto &ch : svs.challenges)
		entries += NET_CompareAdr(ch.adr, peer.adr);
	EXPECT_EQ(entries, 2); // a fresh value in another entry
	EXPECT_EQ(Challenge(), second);

	// 1024 other senders fill the table; the next one replaces the oldest entry
	Q_memset(svs.challenges, 0, sizeof(svs.challenges));
	// Only the port changes below; the address with its port identifies a sender, so each port
	// counts as another one.
	netadr_t from = peer.adr;
	for (int i = 0; i < MAX_CHALLENGES; i++) {
		from.port = NET_HostToNetShort((uint16_t)(20000 + i));
		// A millisecond between requests gives each entry its own age and makes entry 0 the oldest
		// without a tie.
		host.realtime += 0.001;
		SV_GetChallenge(from);
	}
	// A copy, since the next request overwrites the entry.
	const netadr_t oldest = svs.challenges[0].adr;
	// One below the range used in the loop, so this sender has no entry to reuse and must evict
	// one.
	from.port = NET_HostToNetShort(19999);
	SV_GetChallenge(from);
	EXPECT_TRUE(NET_CompareAdr(svs.challenges[0].adr, from));
	EXPECT_FALSE(NET_CompareAdr(svs.challenges[0].adr, oldest));
	EXPECT_TRUE(NET_CompareAdr(svs.challenges[1].adr, svs.challenges[1].adr));
}

TEST_F(Oob, ConnectRefusals)
{
	StartServer(1);
	const std::string disconnect = ::Oob("disconnect\n");
	const std::string agent = Agent();
	// No challenge has been issued yet, so the number 1 in these lines is not valid. A row that
	// gets its own message therefore also shows that its check runs before the challenge check,
	// which only the last row reaches. Rows without a cvar leave the last two members null.
	const struct { const char *what; std::string line; std::vector<std::string> replies; const char *cvar, *value; } cases[] = {
		{ "protocol", "connect 47 1 2 \"\\name\\a\" 0 \"" + agent + "\"",
			{ ::Oob("print\nServer uses protocol version 48.\n"), ::Oob("errormsg\nServer uses protocol version 48.\n"), disconnect } },
		{ "userinfo", ConnectLine(1, "\\name", 0, agent), { ::Oob("errormsg\nconnect rejected : invalid userinfo\n"), disconnect } },
		{ "useragent", ConnectLine(1, "\\name\\a", 0, "\\d"), { ::Oob("errormsg\nconnect rejected : invalid useragent\n"), disconnect } },
		{ "no devices", ConnectLine(1, "\\name\\a", 0, "\\x\\1"),
			{ ::Oob("print\nThis server does not allow\nconnect without input devices list.\nPlease update your engine.\n"), disconnect } },
		{ "touch", ConnectLine(1, "\\name\\a", 0, "\\d\\3"),
			{ ::Oob("errormsg\nThis server does not allow touch\nDisable it (touch_enable 0)\nto play on this server\n"), disconnect }, "sv_allow_touch", "0" },
		{ "mouse", ConnectLine(1, "\\name\\a", 0, "\\d\\1"),
			{ ::Oob("errormsg\nThis server does not allow mouse\nDisable it(m_ignore 1)\nto play on this server\n"), disconnect }, "sv_allow_mouse", "0" },
		{ "joystick", ConnectLine(1, "\\name\\a", 0, "\\d\\4"),
			{ ::Oob("errormsg\nThis server does not allow joystick\nDisable it(joy_enable 0)\nto play on this server\n"), disconnect }, "sv_allow_joystick", "0" },
		{ "vr", ConnectLine(1, "\\name\\a", 0, "\\d\\8"), { ::Oob("errormsg\nThis server does not allow VR\n"), disconnect }, "sv_allow_vr", "0" },
		{ "no id", ConnectLine(1, "\\name\\a", 0, "\\d\\1"), { ::Oob("errormsg\nThis server does not allow\nconnect without ID.\n"), disconnect } },
		{ "bad id", ConnectLine(1, "\\name\\a", 0, "\\d\\1\\i\\00000000000000000000000000000000"), { ::Oob("errormsg\nYour ID is bad!\n"), disconnect } },
		{ "tv proxy", ConnectLine(1, "\\name\\a\\tvproxy\\1", 0, agent),
			{ ::Oob("print\nThis server dosent allow TV proxies.\n"), ::Oob("errormsg\nThis server dosent allow TV proxies.\n"), disconnect } },
		{ "challenge", ConnectLine(1, "\\name\\a", 0, agent), { ::Oob("errormsg\nNo or bad challenge for address.\n"), disconnect } },
	};
	for (const auto &c : cases) {
		// The device is forbidden for this row only; left at 0, it could refuse a later row for
		// the wrong reason.
		if (c.cvar)
			Cvar_Set(c.cvar, c.value);
		EXPECT_EQ(Ask(c.line), c.replies) << c.what;
		if (c.cvar)
			Cvar_Set(c.cvar, "1");
		EXPECT_EQ(svs.clients[0].state, cs_free) << c.what;
	}

	// The ban matches the ID inside the useragent, and it is reported although the challenge is
	// still a bad one.
	Test_Command(std::string("banid 0 ZIROV_TALV_") + GOOD_ID + " test");
	EXPECT_EQ(Ask(ConnectLine(1, "\\name\\a", 0, agent)), std::vector<std::string>({ ::Oob("errormsg\nYou are banned!\n"), disconnect }));
	// Drops the ban, because the connects below use the same ID.
	SV_ShutdownFilter();

	Cvar_Set("sv_password", "Secret");
	int challenge = Challenge();
	// A wrong password does not use up the challenge: the next connect succeeds with the same
	// number.
	EXPECT_EQ(Ask(ConnectLine(challenge, "\\name\\a\\password\\wrong", 0, agent)),
		std::vector<std::string>({ ::Oob("errormsg\nInvalid server password.\n"), disconnect }));
	// The server password is compared without regard to case, unlike the rcon password.
	EXPECT_EQ(Ask(ConnectLine(challenge, "\\name\\a\\password\\sECRET", 0, agent)), std::vector<std::string>({ ::Oob("client_connect 0\n") }));
	Cvar_Set("sv_password", "");

	// the same address and qport again, too soon; then another qport finds the server full
	EXPECT_EQ(Ask(ConnectLine(challenge, "\\name\\a", 0, agent)), std::vector<std::string>({ disconnect }));
	// Lets the reconnect delay for the first peer run out. Its client keeps the only slot, so the
	// second peer finds none.
	host.realtime += 10.0;
	challenge = Challenge();
	UdpPeer other;
	other.Send(::Oob("getchallenge"));
	SV_ReadPackets();
	// 14 is the same offset as in Challenge(): four marker bytes and ten characters.
	const int otherchallenge = atoi(other.Receive(20)[0].c_str() + 14);
	other.Send(::Oob(ConnectLine(otherchallenge, "\\name\\b", 0, agent, 99)));
	SV_ReadPackets();
	EXPECT_EQ(other.Receive(20), std::vector<std::string>({ ::Oob("errormsg\nServer is full.\n"), disconnect }));
}

// Strings that readers could pair or pick differently: an empty or a repeated key, and the
// 255-character one fuzzing found. A connect with one is refused with the reason; a clc_userinfo
// with one is ignored. A full string cannot keep an address of its own either.
TEST_F(Oob, AmbiguousUserinfoIsRefused)
{
	StartServer(2);
	Cvar_Set("sv_userinfo_enable_penalty", "0");
	const std::string v63(63, 'v');
	// In order: a repeated name, a repeated ip, an empty key at the end, an empty key at the
	// start, and the long string. That one is 10 characters up to the k, three names of 6 + 63,
	// then 3 + 35, which makes 255.
	const std::string cases[] = {
		"\\name\\Bob\\name\\Bob",
		"\\name\\a\\ip\\1.2.3.4\\ip\\5.6.7.8",
		"\\name\\a\\\\x",
		"\\\\1\\name\\a",
		"\\name\\N\\\\k\\name\\" + v63 + "\\name\\" + v63 + "\\name\\" + v63 + "\\j\\" + std::string(35, 'y'),
	};
	const std::vector<std::string> refused = { ::Oob("errormsg\nconnect rejected : invalid userinfo\n"), ::Oob("disconnect\n") };
	for (const std::string &info : cases) {
		EXPECT_EQ(Ask(ConnectLine(Challenge(), info, 0, Agent())), refused) << info;
		EXPECT_EQ(svs.clients[0].state, cs_free) << info;
	}

	ASSERT_EQ(Ask(ConnectLine(Challenge(), "\\name\\Al", 0, Agent())), std::vector<std::string>({ ::Oob("client_connect 0\n") }));
	sv_client_t *cl = &svs.clients[0];
	EXPECT_EQ(cl->edict, svgame.edicts + 1); // its player slot
	// A copy to compare with, since cl->userinfo is the live buffer a wrongly accepted message
	// would change.
	const std::string applied = cl->userinfo;
	for (const std::string &info : cases) {
		static byte data[NET_MAX_MESSAGE];
		data[0] = clc_userinfo;
		memcpy(data + 1, info.c_str(), info.size() + 1);
		sizebuf_t msg;
		// The length is the command byte, the text and its terminating zero, hence size + 2.
		BF_Init(&msg, "test", data, (int)info.size() + 2);
		SV_ExecuteClientMessage(cl, &msg);
		EXPECT_EQ(cl->userinfo, applied) << info;
		EXPECT_STREQ(cl->name, "Al") << info;
		EXPECT_EQ(cl->state, cs_connected) << info;
	}

	// 255 characters with an "ip" of the client's: the real address does not fit, so none is left
	std::string full = "\\name\\Al\\ip\\6.6.6.6\\a\\" + v63 + "\\b\\" + v63 + "\\c\\" + v63 + "\\d\\";
	// 220 characters stand before this line, so 35 are added to reach 255.
	full += std::string(255 - full.size(), 'w');
	ASSERT_TRUE(Info_IsValid(full.c_str()));
	// The same address and qport connect again, which is refused when it comes too soon. The
	// client lands in slot 0 again, so cl stays the right pointer.
	host.realtime += 10.0;
	ASSERT_EQ(Ask(ConnectLine(Challenge(), full, 0, Agent())), std::vector<std::string>({ ::Oob("client_connect 0\n") }));
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "");
	// The last value keeps its 35 characters; a failed insert must not cut the end of the string.
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "d"), std::string(255 - full.find("\\d\\") - 3, 'w').c_str());
	Cvar_Set("sv_userinfo_enable_penalty", "1");
}

// Without a running server only the packet intake's rcon path is open; the handler itself still
// answers by the length of the line.
TEST_F(Oob, ConnectPrefixFollowsTheWordCount)
{
	// The first line has six words and is answered with print; the useragent makes a seventh and
	// the answer becomes errormsg.
	const struct { const char *line, *reply; } cases[] = {
		{ "connect 48 1 1 \"\\name\\a\" 0", "print\nServer not running any map!\n" },
		{ "connect 48 1 1 \"\\name\\a\" 0 \"\\d\\1\"", "errormsg\nServer not running any map!\n" },
	};
	for (const auto &c : cases) {
		byte data[256];
		const std::string packet = ::Oob(c.line);
		memcpy(data, packet.data(), packet.size());
		sizebuf_t msg;
		BF_Init(&msg, "test", data, (int)packet.size());
		// Calls the handler directly, because SV_ReadPackets would drop these packets while no
		// server runs.
		SV_ConnectionlessPacket(peer.adr, &msg);
		EXPECT_EQ(peer.Receive(20), std::vector<std::string>({ ::Oob(c.reply), ::Oob("disconnect\n") })) << c.line;
	}
}

TEST_F(Oob, ConnectAccepts)
{
	StartServer(4);
	const int before = g_userid;
	const int challenge = Challenge();
	// The name has blanks around it, and a password is sent although the server asks for none; the
	// checks below expect the blanks trimmed and the password removed from the stored userinfo.
	const auto got = Ask(ConnectLine(challenge, "\\name\\ player \\cl_maxpacket\\1400\\password\\x", 3, Agent()));
	EXPECT_EQ(got, std::vector<std::string>({ ::Oob("client_connect 3\n") }));

	const sv_client_t *cl = &svs.clients[0];
	EXPECT_EQ(cl->state, cs_connected);
	EXPECT_EQ(cl->userid, before);
	EXPECT_EQ(g_userid, before + 1);
	EXPECT_EQ(cl->challenge, challenge);
	EXPECT_EQ(cl->netchan.qport, 1234);
	EXPECT_TRUE(NET_CompareAdr(cl->netchan.remote_address, peer.adr));
	EXPECT_TRUE(cl->netchan.compress);
	EXPECT_TRUE(cl->netchan.split);
	EXPECT_EQ(cl->netchan.maxpacket, 1400u);
	EXPECT_STREQ(cl->name, "player");
	// The client sent no ip key; the server adds it from the packet's source address.
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "127.0.0.1");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "password"), "");
	EXPECT_EQ(cl->delta_sequence, -1);
	EXPECT_EQ(cl->lastconnect, host.realtime);
	EXPECT_DOUBLE_EQ(cl->next_messagetime, host.realtime + 0.05);
	EXPECT_NE(cl->frames, nullptr);
	// A time far in the past, so the next heartbeat is due at once.
	EXPECT_EQ(svs.last_heartbeat, -99999.0);
	EXPECT_STREQ(SV_GetClientIDString(&svs.clients[0]), (std::string("ZIROV_TALV_") + GOOD_ID).c_str());
	int used = 0;
	for (const auto &ch : svs.challenges)
		used += ch.connected;
	// Exactly one challenge entry is marked as used by the connect.
	EXPECT_EQ(used, 1);
}

TEST_F(Oob, ExtensionBitsAndLoopback)
{
	StartServer(2);
	// Bit 1 is compression and bit 2 is splitting. Bit 4 survives only together with bit 2 and
	// without bit 1: 6 stays 6, but 7 becomes 3, 5 becomes 1 and 4 becomes 0.
	const struct { int sent, accepted; } cases[] = { { 3, 3 }, { 7, 3 }, { 6, 6 }, { 5, 1 }, { 4, 0 }, { 0, 0 } };
	for (const auto &c : cases) {
		// the loopback needs neither challenge nor password, and may reconnect at once
		Cvar_Set("sv_password", "pw");
		// The useragent has no ID either, which a UDP client would be refused for.
		LoopbackSend(::Oob(ConnectLine(0, "\\name\\me", c.sent, "\\d\\1")));
		SV_ReadPackets();
		EXPECT_EQ(LoopbackReceive(), std::vector<std::string>({ ::Oob("client_connect " + std::to_string(c.accepted) + "\n") })) << c.sent;
		EXPECT_EQ(svs.clients[1].state, cs_free) << c.sent; // the same slot every time
	}
	Cvar_Set("sv_password", "");
	EXPECT_STREQ(SV_GetClientIDString(&svs.clients[0]), "ZIROV_ID_LOOPBACK");

	Cvar_Set("sv_allow_compress", "0");
	// With compression off, 7 comes back as 2 and not as 6: asking for bit 1 costs the client bit
	// 4 even when bit 1 is not granted.
	LoopbackSend(::Oob(ConnectLine(0, "\\name\\me\\cl_maxpacket\\99999", 7, "\\d\\1")));
	SV_ReadPackets();
	EXPECT_EQ(LoopbackReceive(), std::vector<std::string>({ ::Oob("client_connect 2\n") }));
	EXPECT_EQ(svs.clients[0].netchan.maxpacket, 2000u); // sv_maxpacket caps it
	Cvar_Set("sv_allow_compress", "1");
}

TEST_F(Oob, ClientIdText)
{
	StartServer(1);
	sv_client_t *cl = &svs.clients[0];
	// A real UDP address is needed here, because a loopback client gets ZIROV_ID_LOOPBACK instead
	// of these texts.
	cl->netchan.remote_address = peer.adr;
	// Method 0 prints the number padded to ten digits. Method 2 prefers the text ID, then a number
	// other than zero, and reports a pending ID when it has neither. Method 1 gives UNKNOWN.
	const struct { int method; uint64_t numeric; const char *auth, *text; } cases[] = {
		{ 0, 0, "", "0000000000" },
		{ 0, 42, "", "0000000042" },
		{ 2, 0, "abc", "ZIROV_TALV_abc" },
		{ 2, 77, "", "ZIROV_0000000077" },
		{ 2, 0, "", "ZIROV_ID_PENDING" },
		{ 1, 0, "", "UNKNOWN" },
	};
	for (const auto &c : cases) {
		cl->authentication_method = c.method;
		cl->NumericID = c.numeric;
		Q_strncpy(cl->auth_id, c.auth, sizeof(cl->auth_id));
		EXPECT_STREQ(SV_GetClientIDString(cl), c.text);
	}
	EXPECT_STREQ(SV_GetClientIDString(NULL), "");
}

TEST_F(Oob, QueryBudgetPerAddress)
{
	StartServer(8);
	int answered = 0;
	// The clock stands still during the loop, so nothing is refilled and only the first ten of the
	// twenty queries are answered.
	for (int i = 0; i < 20; i++)
		answered += (int)Ask("info 48").size();
	EXPECT_EQ(answered, 10); // the burst
	// One second earns five more answers. The second loop sends status instead of info to show
	// that both draw on the same budget.
	host.realtime += 1.0;
	answered = 0;
	for (int i = 0; i < 20; i++)
		answered += (int)Ask("status").size();
	EXPECT_EQ(answered, 5); // one second's refill, shared by every large answer
	EXPECT_EQ(Ask("ping").size(), 1u); // a small answer costs nothing

	// the in-process loopback has no budget
	answered = 0;
	for (int i = 0; i < 20; i++) {
		LoopbackSend(::Oob("info 48"));
		SV_ReadPackets();
		answered += (int)LoopbackReceive().size();
	}
	EXPECT_EQ(answered, 20);
}

TEST_F(Oob, BannedAddressGetsNothing)
{
	// Banned before the server starts; the pings after StartServer show that starting a server
	// keeps the address filter.
	Test_Command("addip 0 127.0.0.1");
	Cvar_Set("rcon_password", "secret");
	EXPECT_TRUE(Ask("rcon secret echo hi").empty()); // before a server runs too
	StartServer(8);
	EXPECT_TRUE(Ask("ping").empty());
	EXPECT_TRUE(Ask("getchallenge").empty());
	SV_ShutdownFilter();
	EXPECT_EQ(Ask("ping").size(), 1u);
}

TEST_F(Oob, Redirect)
{
	// Static, because the flush callback is a plain function pointer: its lambda cannot capture a
	// local, but it can reach a static one. It is cleared first in case the test is repeated in
	// one process.
	static std::vector<std::string> flushed;
	flushed.clear();
	// Room for 15 characters and the terminator. The long text is therefore cut to "a long text
	// wit" and its rest is lost.
	char buffer[16];
	const rdflush_t flush = [](netadr_t, rdtype_t, char *buf) { flushed.emplace_back(buf); };
	netadr_t adr = {};

	Rcon_Print("nobody listens\n");
	SV_BeginRedirect(adr, RD_PACKET, buffer, sizeof(buffer), flush);
	EXPECT_EQ(svs.rd.lines, -1);
	// Text is held until a newline completes it, so these two prints leave as one flush. "tail"
	// has no newline and does not fit behind the long text, so it leaves on its own.
	Rcon_Print("one ");
	Rcon_Print("line\n");
	Rcon_Print("^1colour\n");
	Rcon_Print("a long text without end");
	Rcon_Print("tail");
	SV_EndRedirect();
	EXPECT_EQ(flushed, std::vector<std::string>({ "one line\n", "^1colour\n", "a long text wit", "tail" }));
	Rcon_Print("closed\n");
	EXPECT_EQ(flushed.size(), 4u);

	// a line budget keeps the redirect open past its end, then closes it
	flushed.clear();
	// The budget must be set before SV_BeginRedirect. It lets two more lines through after
	// SV_EndRedirect; the second one closes the redirect, so "c" reaches nobody.
	svs.rd.lines = 2;
	SV_BeginRedirect(adr, RD_PACKET, buffer, sizeof(buffer), flush);
	SV_EndRedirect();
	Rcon_Print("a\n");
	const std::string out = Blackbox_CaptureStdout([] { Rcon_Print("b\n"); });
	EXPECT_TRUE(Contains(out, "End of redirection!\n")) << out;
	Rcon_Print("c\n");
	EXPECT_EQ(flushed, std::vector<std::string>({ "a\n", "b\n" }));
	SV_EndRedirect();
}

TEST(ConUtils, EscapeCommand)
{
	char out[64];
	// This test does not use the server fixture, so it registers the cvar itself before changing
	// it.
	Cvar_Get("cmd_scripting", "0", 0, "");
	// A quote gets a backslash in either mode, while a $ is doubled only when cmd_scripting is on.
	Com_EscapeCommand(out, "say \"hi\" $x", sizeof(out));
	EXPECT_STREQ(out, "say \\\"hi\\\" $x");
	Cvar_Set("cmd_scripting", "1");
	Com_EscapeCommand(out, "say \"hi\" $x", sizeof(out));
	EXPECT_STREQ(out, "say \\\"hi\\\" $$x");
	Cvar_Set("cmd_scripting", "0");
	// After "ab" one character and the terminator are left of the four. The escaped quote needs
	// two, so it is dropped whole instead of leaving a lone backslash.
	Com_EscapeCommand(out, "ab\"", 4); // the escaped quote does not fit
	EXPECT_STREQ(out, "ab");
}

class Rcon : public Oob
{
protected:
	// The base fixture goes first, so that the password is set on the state it has prepared.
	void SetUp() override
	{
		Oob::SetUp();
		Cvar_Set("rcon_password", "secret");
	}
};

TEST_F(Rcon, AnswersBeforeAnyServerRuns)
{
	// An answer takes two packets: the printed text, then an empty print that ends the redirect.
	// The blank before the newline is there because echo puts one after each word.
	EXPECT_EQ(Ask("rcon secret echo hello world"), std::vector<std::string>({ ::Oob("print\nhello world \n"), ::Oob("print\n") }));
	// Case matters here. This test sends three bad passwords in total, which stays below the five
	// that silence an address.
	EXPECT_EQ(Ask("rcon Secret echo hello"), std::vector<std::string>({ ::Oob("print\n^1Error:^7 Bad rcon_password.\n"), ::Oob("print\n") }));
	Cvar_Set("rcon_password", "");
	EXPECT_EQ(Ask("rcon \"\" echo hello"), std::vector<std::string>({ ::Oob("print\n^1Error:^7 Bad rcon_password.\n"), ::Oob("print\n") }));
	EXPECT_EQ(Ask("rcon"), std::vector<std::string>({ ::Oob("print\n^1Error:^7 Bad rcon_password.\n"), ::Oob("print\n") }));
}

TEST_F(Rcon, WordsStayWords)
{
	// a quote or a semicolon inside a word cannot start another command
	EXPECT_EQ(Ask("rcon secret echo \"a;quit\" \"b\\\"c\""), std::vector<std::string>({ ::Oob("print\na;quit b\"c \n"), ::Oob("print\n") }));
}

TEST_F(Rcon, ConsoleShowsNoSecret)
{
	std::string out = Blackbox_CaptureStdout([&] { Ask("rcon secret rcon_password newsecret"); });
	EXPECT_TRUE(Contains(out, "Rcon from " + std::string(NET_AdrToString(peer.adr)) + ":\nrcon_password ***\n")) << out;
	EXPECT_FALSE(Contains(out, "newsecret")) << out;
	// The blank matters: it looks for the old password as it would stand in the line, followed by
	// the next word.
	EXPECT_FALSE(Contains(out, "secret ")) << out;
	// The stars are only in the log; the command itself ran with the real value.
	EXPECT_STREQ(rcon_password->string, "newsecret");

	out = Blackbox_CaptureStdout([&] { Ask("rcon wrong \"say\x7fhi\" quit"); });
	EXPECT_TRUE(Contains(out, "Rcon from " + std::string(NET_AdrToString(peer.adr)) + "\n")) << out;
	EXPECT_FALSE(Contains(out, "say")) << out; // nothing of a refused command
	EXPECT_FALSE(Contains(out, "wrong")) << out;
}

TEST_F(Rcon, WrongPasswordsAreThrottled)
{
	// Five wrong passwords are answered; after that the address gets silence, not an error.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(Ask("rcon guess echo x").size(), 2u) << i;
	EXPECT_TRUE(Ask("rcon secret echo x").empty()); // the right one waits too
	// Five seconds buy back one wrong attempt. The right password in between does not spend it,
	// since the wrong one after it is still answered, and then the address is silent again.
	host.realtime += 5.0;
	EXPECT_EQ(Ask("rcon secret echo x").size(), 2u);
	EXPECT_EQ(Ask("rcon guess echo x").size(), 2u);
	EXPECT_TRUE(Ask("rcon secret echo x").empty());
	// the in-process loopback is never throttled
	LoopbackSend(::Oob("rcon secret echo x"));
	SV_ReadPackets();
	EXPECT_EQ(LoopbackReceive().size(), 2u);
}

class RconBlackbox : public TempDirTest
{
};

// The real binary answers rcon on the UDP port it reports, before any map has started.
TEST_F(RconBlackbox, RightAndWrongPassword)
{
	UdpPeer probe;
	// The server gets a base directory of its own with an empty game folder, so it starts without
	// any game data or map.
	const std::string root = TempDir("rcon");
	mkdir((root + "/zirov").c_str(), 0755);
	BlackboxRun run;
	// Port 0 lets the system pick a free port, which avoids clashes between parallel runs; the
	// port is then read back from the server.
	run.args = { "+ip", "127.0.0.1", "+port", "0", "+rcon_password", "secret" };
	run.env = { "TALVEX_BASEDIR=" + root };
	BlackboxChild server;
	Blackbox_Start(run, &server);
	const int port = Blackbox_ServerPort(&server);

	netadr_t to = probe.adr;
	to.port = NET_HostToNetShort((uint16_t)port);
	std::vector<std::string> wrong, right;
	if (port) {
		probe.SendTo(to, ::Oob("rcon nope echo hi"));
		// Both packets are collected before the next command, so the two answers cannot mix.
		wrong = probe.ReceiveCount(2);
		probe.SendTo(to, ::Oob("rcon secret echo hello there"));
		right = probe.ReceiveCount(2);
		probe.SendTo(to, ::Oob("rcon secret quit"));
	} else {
		// Without a port no quit can be sent, so the process is killed to let Blackbox_Finish
		// return.
		kill(server.pid, SIGKILL);
	}
	// Comes before the first ASSERT, which leaves the test on failure and would otherwise abandon
	// the child process.
	const BlackboxResult result = Blackbox_Finish(&server);
	ASSERT_NE(port, 0) << result.out << result.err;

	EXPECT_EQ(wrong, std::vector<std::string>({ ::Oob("print\n^1Error:^7 Bad rcon_password.\n"), ::Oob("print\n") })) << result.out;
	EXPECT_EQ(right, std::vector<std::string>({ ::Oob("print\nhello there \n"), ::Oob("print\n") })) << result.out;
	EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
	EXPECT_TRUE(Contains(result.out, "Rcon from 127.0.0.1:")) << result.out;
	EXPECT_FALSE(Contains(result.out, "nope")) << result.out;
}
