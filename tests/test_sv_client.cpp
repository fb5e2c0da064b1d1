// Client slots: userinfo rules, lookups, ping and latency, the client-message parser, direct
// downloads, dropping and the userinfo broadcast.
#include "sv_net_env.h"
#include "infostring.h"
#include "test_client.h"

// Drives the server's client-slot code through hand-filled slots instead of a real connection.
// Each test starts a four-slot server in SetUp, fills slots with Connect, then either calls a slot
// function directly or passes raw message bytes through Execute, and checks the slot, the outgoing
// buffers or the captured console text. The state under test is global (svs, sv, host.realtime and
// the cvars), so several tests put changed values back before they end. Many tables run their rows
// in order on the same client, and a later row may depend on what an earlier one left.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);
// googletest sets environments up in the order they were registered and tears them down in
// reverse, so the server environment is there before the network one and outlasts it.
static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new ServerNetEnv);

class Clients : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		StartServer(4);
	}

	// Overwrites the slot in place without a handshake and sets just the fields listed here; flags
	// such as fakeclient or messagelevel are left to the test. The user id is 100 + slot, so slot
	// 1 is found as 101.
	sv_client_t *Connect(int slot, const char *name, cl_state_t state = cs_connected)
	{
		sv_client_t *cl = &svs.clients[slot];
		netadr_t adr = {};
		adr.type = NA_LOOPBACK;
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, 1000 + slot);
		// A ring of frames: the tests index it with sequence & SV_UPDATE_MASK, so it needs the
		// full SV_UPDATE_BACKUP entries.
		cl->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		BF_Init(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf));
		cl->state = state;
		cl->userid = 100 + slot;
		cl->cl_updaterate = 0.05;
		Q_strncpy(cl->name, name, sizeof(cl->name));
		return cl;
	}

	// Parses payload as one packet of cl's channel.
	static void Execute(sv_client_t *cl, const std::string &payload)
	{
		// One buffer shared by all calls. The copy below has no length check, so a payload must
		// fit in NET_MAX_MESSAGE.
		static byte data[NET_MAX_MESSAGE];
		memcpy(data, payload.data(), payload.size());
		sizebuf_t msg;
		// The size is the payload's own length, so bytes left by a longer earlier payload lie past
		// the end of the message.
		BF_Init(&msg, "test", data, (int)payload.size());
		SV_ExecuteClientMessage(cl, &msg);
	}
};

// Appends byte by byte so that zero bytes survive; a string built from a plain literal would end
// at the first one.
static std::string Bytes(std::initializer_list<int> bytes)
{
	std::string s;
	for (int b : bytes)
		s += (char)b;
	return s;
}

// A well-formed clc_move of empty commands, then the bytes after it in the same bit stream.
static std::string MoveThen(int numbackup, int numcmds, std::initializer_list<int> after = {})
{
	// The trailing bytes go through the same bit writer as the move, so they follow its last bit
	// directly even when that is not on a byte boundary.
	byte data[4096];
	sizebuf_t msg;
	BF_Init(&msg, "move", data, sizeof(data));
	const usercmd_t cmds[MAX_BACKUP_COMMANDS] = {};
	TestClient_WriteMove(&msg, 0, cmds, numbackup, numcmds);
	for (int b : after)
		BF_WriteByte(&msg, b);
	// The explicit length keeps the zero bytes that empty commands produce.
	return std::string((const char *)data, BF_GetNumBytesWritten(&msg));
}

TEST_F(Clients, Names)
{
	// With the penalty on, changes sent at the same host.realtime would be refused after the
	// first.
	Cvar_Set("sv_userinfo_enable_penalty", "0");
	const std::string longname(40, 'x');
	// The rows build on each other. Slot 1 gets its suffix because slot 0 already holds the long
	// name, and the end of the name gives way so that the suffix fits. Slot 2 becomes "Unnamed
	// (2)" because the comparison ignores case and slot 1 has already taken (1).
	const struct { int slot; std::string sent; const char *name; } cases[] = {
		{ 0, "\\name\\ CoNsOlE ", "unnamed" },
		{ 0, "\\name\\  ", "unnamed" },
		{ 0, "\\name\\a\x7f" "b", "a?b" }, // no control byte reaches the console or the log
		{ 0, "\\name\\" + longname, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" },
		{ 1, "\\name\\" + longname, "xxxxxxxxxxxxxxxxxxxxxxxxxxx (1)" },
		{ 0, "\\name\\unnamed", "unnamed" },
		{ 1, "\\name\\unnamed", "unnamed (1)" },
		{ 2, "\\name\\Unnamed", "Unnamed (2)" },
		{ 2, "\\name\\", "Unnamed (2)" }, // an invalid string changes nothing
	};
	for (int i = 0; i < 3; i++)
		Connect(i, "", cs_spawned);
	for (const auto &c : cases) {
		sv_client_t *cl = &svs.clients[c.slot];
		SV_UserinfoChanged(cl, c.sent.c_str());
		EXPECT_STREQ(cl->name, c.name) << c.sent;
		EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "name"), c.name) << c.sent;
		EXPECT_TRUE(cl->sendinfo);
	}
	Cvar_Set("sv_userinfo_enable_penalty", "1");
}

TEST_F(Clients, Settings)
{
	Cvar_Set("sv_userinfo_enable_penalty", "0");
	sv_client_t *cl = Connect(0, "");
	// One client takes all the rows, so a setting missing from a string may keep its last value:
	// the 1/300 interval from the row with 1000 lasts to the end. Update rates are stored as
	// seconds between updates, 20 giving 0.05. When both sizes are sent, cl_maxpayload wins: 5000
	// with a cl_maxpacket of 10 gives 2000, not 100.
	const struct { const char *info; double rate, updaterate; int payload; bool split; } cases[] = {
		{ "\\name\\a\\rate\\1000000", 50000, 0.05, 2000, false },
		{ "\\name\\a\\rate\\10", 5000, 0.05, 2000, false },
		{ "\\name\\a", 9999, 0.05, 2000, false },
		{ "\\name\\a\\cl_updaterate\\5", 9999, 0.1, 2000, false },
		{ "\\name\\a\\cl_updaterate\\20", 9999, 0.05, 2000, false },
		{ "\\name\\a\\cl_updaterate\\1000", 9999, 1.0 / 300, 2000, false },
		{ "\\name\\a\\cl_maxpayload\\50", 9999, 1.0 / 300, 100, false },
		{ "\\name\\a\\cl_maxpayload\\5000\\cl_maxpacket\\10", 9999, 1.0 / 300, 2000, false },
		{ "\\name\\a\\cl_maxpacket\\1000", 9999, 1.0 / 300, 1400, true },
		{ "\\name\\a\\cl_maxpacket\\1800", 9999, 1.0 / 300, 1000, false },
		{ "\\name\\a\\cl_maxpacket\\10", 9999, 1.0 / 300, 100, false },
	};
	for (const auto &c : cases) {
		// Set before the change, because the limit for cl_maxpacket depends on it: 1000 is raised
		// to 1400 on a split channel, while 1800 is cut to 1000 on an unsplit one.
		cl->netchan.split = c.split;
		SV_UserinfoChanged(cl, c.info);
		EXPECT_DOUBLE_EQ(cl->netchan.rate, c.rate) << c.info;
		EXPECT_DOUBLE_EQ(cl->cl_updaterate, c.updaterate) << c.info;
		EXPECT_EQ(cl->maxpayload, c.payload) << c.info;
	}

	Cvar_Set("sv_maxpacket", "50"); // the floor of 100 holds even below it
	for (const char *info : { "\\name\\a\\cl_maxpayload\\5000", "\\name\\a\\cl_maxpacket\\5000" }) {
		SV_UserinfoChanged(cl, info);
		EXPECT_EQ(cl->maxpayload, 100) << info;
	}
	Cvar_Set("sv_maxpacket", "2000");

	// The password does not stay in the stored userinfo, while "ip", which was not sent, is there
	// with the channel's loopback address.
	SV_UserinfoChanged(cl, "\\name\\a\\password\\pw\\msg\\2\\cl_lw\\1\\cl_lc\\0\\tvproxy\\3");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "password"), "");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "loopback");
	EXPECT_EQ(cl->messagelevel, 2);
	EXPECT_TRUE(cl->local_weapons);
	EXPECT_FALSE(cl->lag_compensation);
	EXPECT_EQ(cl->tv_proxy, 3);

	svs.maxclients = 1; // a single-player server takes what fits a packet
	SV_UserinfoChanged(cl, "\\name\\a\\cl_maxpayload\\500");
	EXPECT_EQ(cl->maxpayload, 40000);
	svs.maxclients = 4;
	Cvar_Set("sv_userinfo_enable_penalty", "1");
}

TEST_F(Clients, UserinfoFloodPenalty)
{
	host.realtime = 100.0; // the timers are single precision
	sv_client_t *cl = Connect(0, "");
	// The penalty starts at 0.3 s. The change at 0.1 is too early, and those at 0.45, 0.8, 1.15
	// and 1.5 each come at least 0.35 after the last accepted one. With the penalty at 0.6 after
	// 1.5, 1.7 is refused and 2.35 passes.
	const struct { double at; bool applied; } steps[] = {
		{ 0.0, true }, { 0.1, false }, { 0.45, true }, { 0.8, true }, { 1.15, true },
		{ 1.5, true }, // the fifth change in a row doubles the penalty to 0.6
		{ 1.7, false }, { 2.35, true },
	};
	for (const auto &s : steps) {
		host.realtime = 100.0 + s.at;
		// Each step gets its own name (n0, n1, n4, n8 and so on), so a match proves that this very
		// change was applied.
		const std::string name = "n" + std::to_string((int)(s.at * 10));
		SV_UserinfoChanged(cl, ("\\name\\" + name).c_str());
		EXPECT_EQ(std::string(cl->name) == name, s.applied) << s.at;
	}
	EXPECT_FLOAT_EQ(cl->userinfo_penalty, 0.6f);
	// bots are never held back
	cl->fakeclient = true;
	// Both changes come at the same instant as the last accepted one, which would hold a human
	// back.
	SV_UserinfoChanged(cl, "\\name\\bot1");
	SV_UserinfoChanged(cl, "\\name\\bot2");
	EXPECT_STREQ(cl->name, "bot2");
}

TEST_F(Clients, Lookups)
{
	Connect(1, "Alpha");
	Connect(2, "alpha");
	EXPECT_EQ(SV_ClientById(101), &svs.clients[1]);
	EXPECT_EQ(SV_ClientById(-1), nullptr); // refused, never fatal
	EXPECT_EQ(SV_ClientById(0), nullptr);
	// The lookup is case-sensitive: "Alpha" in slot 1 is passed over.
	EXPECT_EQ(SV_ClientByName("alpha"), &svs.clients[2]);
	EXPECT_EQ(SV_ClientByName(""), nullptr);
	EXPECT_EQ(SV_ClientByName(NULL), nullptr);
	// Player indices are one-based: with four slots, 1 to 4 are players and 0 is not.
	const struct { int idx; bool player; } cases[] = { { 0, false }, { 1, true }, { 4, true }, { 5, false }, { -1, false } };
	for (const auto &c : cases)
		EXPECT_EQ(SV_IsPlayerIndex(c.idx), c.player) << c.idx;
	SV_SetCurrentClient(&svs.clients[2]);
	EXPECT_EQ(svs.currentPlayerNum, 2);
}

TEST_F(Clients, PingLatencyAndLoss)
{
	sv_client_t *cl = Connect(0, "a");
	cl->netchan.incoming_acknowledged = 200;
	const float pings[] = { 0.0625f, 0.125f, 0.0f, 0.25f }; // frames 200, 199, 198, 197
	for (int i = 0; i < 4; i++)
		cl->frames[(200 - i) & SV_UPDATE_MASK].ping_time = pings[i];
	// Frame 200, the newest, is left out and 198 has no ping, so the mean is (0.125 + 0.25) / 2 =
	// 0.1875 s, cut to 187 ms.
	EXPECT_EQ(SV_CalcPing(cl), 187); // frames 199..184 that have a ping: 0.125 and 0.25

	Cvar_Set("sv_unlagsamples", "1");
	// Unlike the ping, this average starts at the acknowledged frame itself.
	EXPECT_FLOAT_EQ(SV_CalcClientTime(cl), 0.0625f);
	Cvar_Set("sv_unlagsamples", "4");
	// Four frames are looked at but the one without a ping is not counted: (0.0625 + 0.125 + 0.25)
	// / 3.
	EXPECT_FLOAT_EQ(SV_CalcClientTime(cl), 0.4375f / 3);
	// The spread was 0.25 - 0.0625 = 0.1875 and is now 0.2375; past the limit the result is 0
	// rather than an average.
	cl->frames[197 & SV_UPDATE_MASK].ping_time = 0.3f; // more than 0.2 s of spread
	EXPECT_FLOAT_EQ(SV_CalcClientTime(cl), 0.0f);
	Cvar_Set("sv_unlagsamples", "1");

	// Every fourth of the 64 frames before the acknowledged one is marked lost with a negative
	// latency: 16 of 64 is 25 percent.
	for (int i = 1; i <= 64; i++)
		cl->frames[(200 - i) & SV_UPDATE_MASK].latency = i % 4 ? 0.1f : -1.0f;
	EXPECT_EQ(SV_CalcPacketLoss(cl), 25);
	cl->fakeclient = true;
	EXPECT_EQ(SV_CalcPing(cl), 0);
	EXPECT_EQ(SV_CalcPacketLoss(cl), 0);

	cl->next_checkpingtime = 0;
	// A call that returns true also moves the next check time on, so the second call at the same
	// time is refused.
	EXPECT_TRUE(SV_ShouldUpdatePing(cl));
	EXPECT_FALSE(SV_ShouldUpdatePing(cl));
	host.realtime += 2.5;
	EXPECT_TRUE(SV_ShouldUpdatePing(cl));
}

TEST_F(Clients, ArrivalTimesTheAcknowledgedFrame)
{
	sv_client_t *cl = Connect(0, "a");
	cl->lastconnect = host.realtime - 10.0;
	cl->cl_updaterate = 0.05;
	cl->netchan.incoming_acknowledged = 5;
	// The frame was sent 0.25 s ago; one update interval of 0.05 is taken off, leaving 0.2.
	cl->frames[5].senttime = host.realtime - 0.25;
	// An empty payload is enough: the timing comes from the packet's arrival, not from a command
	// in it.
	Execute(cl, "");
	EXPECT_FLOAT_EQ(cl->frames[5].ping_time, 0.2f);
	EXPECT_FLOAT_EQ(cl->latency, 0.2f);
	cl->frames[5].senttime = 0.0; // never sent: no time can be taken
	Execute(cl, "");
	EXPECT_FLOAT_EQ(cl->frames[5].ping_time, 0.0f);
	EXPECT_EQ(svs.currentPlayer, cl);
}

TEST_F(Clients, MessageParser)
{
	// The count of 10 takes in the terminating zero that ends the string on the wire; the other
	// counted literals in the table do the same.
	const std::string bob = Bytes({ clc_userinfo }) + std::string("\\name\\bob", 10);
	// A clc_delta at the end of a row is a marker: its value arrives only if the command before it
	// consumed exactly its own bytes. A delta read before a full move does not outlast it. Backup
	// and new commands are counted together, so 20 + 8 passes and 20 + 9 drops the client. The
	// second move claims 60 commands yet does no harm, as it is not parsed. A dropped client's
	// name is empty, and a userinfo that follows the drop is not applied.
	const struct { const char *what; std::string payload; bool dropped; int delta; const char *name, *printed; } cases[] = {
		{ "nop", Bytes({ clc_nop, clc_nop }), false, -1, "a" },
		{ "delta", Bytes({ clc_delta, 5 }), false, 5, "a" },
		{ "bad", Bytes({ clc_bad }), true, -1, "", "SV_ReadClientMessage: clc_bad\n" },
		{ "above the table", Bytes({ 11 }), true, -1, "" },
		{ "consistency", Bytes({ clc_fileconsistency }), true, -1, "" },
		{ "voice", Bytes({ clc_voicedata }), true, -1, "" },
		{ "29 commands", Bytes({ clc_move, 0, 0, 20, 9 }), true, -1, "", "a sent too many commands: 29\n" },
		{ "28 commands", Bytes({ clc_delta, 4 }) + MoveThen(20, 8), false, -1, "a" },
		{ "second move", MoveThen(0, 1, { clc_move, 0, 0, 30, 30 }), false, -1, "a" },
		{ "userinfo", bob, false, -1, "bob" },
		{ "strings", Bytes({ clc_stringcmd }) + std::string("say hi", 7) + Bytes({ clc_delta, 3 }), false, 3, "a" },
		{ "cut cvar answer", Bytes({ clc_requestcvarvalue2, 1, 2 }), true, -1, "" },
		{ "cvar answers", Bytes({ clc_requestcvarvalue }) + std::string("1", 2) + Bytes({ clc_requestcvarvalue2, 1, 0, 0, 0 }) +
			std::string("a\0b", 4) + Bytes({ clc_delta, 8 }), false, 8, "a" },
		{ "download off", Bytes({ clc_resourcelist }) + std::string("maps/a.bsp", 11), true, -1, "" },
		{ "after a drop", Bytes({ clc_bad }) + bob, true, -1, "" },
	};
	for (const auto &c : cases) {
		sv_client_t *cl = Connect(0, "a");
		const std::string out = Blackbox_CaptureStdout([&] { Execute(cl, c.payload); });
		EXPECT_EQ(cl->state == cs_zombie, c.dropped) << c.what;
		EXPECT_EQ(cl->delta_sequence, c.delta) << c.what;
		EXPECT_STREQ(cl->name, c.name) << c.what;
		// Rows without an expected text leave printed null; the empty string used instead is found
		// in any output.
		EXPECT_TRUE(Contains(out, c.printed ? c.printed : "")) << c.what << "\n" << out;
		SV_CleanupClient(cl, true);
		host.realtime += 10.0; // past the userinfo penalty
	}
}

TEST_F(Clients, DirectDownloads)
{
	Blackbox_WriteFile(ServerEnv::gamedir + "sound/a.wav", std::string(100, 'w'));
	// The file has to exist, so that the refusal below comes from its name and not from a failed
	// lookup.
	Blackbox_WriteFile(ServerEnv::gamedir + "server.cfg", "rcon_password secret\n");
	Cvar_Set("sv_allow_fragment", "1");
	// There are three outcomes: a file that is there is queued, a missing one is passed over and
	// the client stays, and a forbidden name drops the client. The upper-case row shows that the
	// check ignores case.
	const struct { const char *name; bool dropped; bool queued; } cases[] = {
		{ "sound/a.wav", false, true },
		{ "sound/none.wav", false, false },
		{ "server.cfg", true, false },
		{ "SERVER.CFG", true, false },
		{ "../zirov/sound/a.wav", true, false },
		{ "/etc/passwd", true, false },
		{ "c:/x.wav", true, false },
	};
	for (const auto &c : cases) {
		sv_client_t *cl = Connect(0, "a");
		Execute(cl, Bytes({ clc_resourcelist }) + std::string(c.name) + std::string(1, '\0'));
		EXPECT_EQ(cl->state == cs_zombie, c.dropped) << c.name;
		// A queued file may sit in either place, in the active fragments or still on the waiting
		// list.
		EXPECT_EQ(cl->netchan.fragbufs[FRAG_FILE_STREAM] != nullptr || cl->netchan.waitlist[FRAG_FILE_STREAM] != nullptr, c.queued) << c.name;
		SV_CleanupClient(cl, true);
	}
	// The parser test's "download off" row needs this cvar at 0.
	Cvar_Set("sv_allow_fragment", "0");
}

TEST_F(Clients, DropAndBroadcast)
{
	sv_client_t *a = Connect(0, "a"), *b = Connect(1, "b");
	// a player model is kept only when its file is there; a name that would leave its folder never is
	Blackbox_WriteFile(ServerEnv::gamedir + "models/player/walker/walker.mdl", "IDST");
	// With a model's path built as models/player/NAME/NAME.mdl, "../up" resolves to this file. It
	// exists, so a refusal must come from the name itself.
	Blackbox_WriteFile(ServerEnv::gamedir + "models/up.mdl", "IDST");
	for (const char *model : { "ghost", "../up", "..\\up" }) {
		Blackbox_CaptureStdout([&] { SV_UserinfoChanged(b, (std::string("\\name\\b\\model\\") + model).c_str()); });
		EXPECT_STREQ(Info_ValueForKey(b->userinfo, "model"), "player") << model;
		EXPECT_EQ(b->modelindex, 0) << model;
		b->userinfo_next_changetime = 0.0f; // past the flood penalty for the next change
	}
	Blackbox_CaptureStdout([&] {
		// Of these keys, only name and model may reach the other clients, as the string read back
		// below shows.
		SV_UserinfoChanged(b, "\\name\\b\\_hidden\\1\\rate\\9999\\model\\walker\\cl_lw\\1\\hud_autokill\\1\\cl_nopred\\1\\cl_lc\\1");
	});
	EXPECT_NE(b->modelindex, 0);
	EXPECT_EQ(b->edict->v.modelindex, b->modelindex);
	BF_Clear(&sv.reliable_datagram);
	SV_FullClientUpdate(b, &sv.reliable_datagram);
	// The copy shares the written bytes but has its own read position. Its size is cut to the bits
	// written, so that a read cannot run on into stale data.
	sizebuf_t read = sv.reliable_datagram;
	read.nDataBits = BF_GetNumBitsWritten(&sv.reliable_datagram);
	BF_SeekToBit(&read, 0);
	EXPECT_EQ(BF_ReadByte(&read), svc_updateuserinfo);
	// The slot number takes five bits, then one bit tells whether the slot is in use; the userinfo
	// string follows when it is.
	EXPECT_EQ(BF_ReadUBitLong(&read, 5), 1u);
	EXPECT_EQ(BF_ReadOneBit(&read), 1);
	EXPECT_STREQ(BF_ReadString(&read), "\\name\\b\\model\\walker");

	// A recognisable value, to see whether a drop touches the timer.
	svs.last_heartbeat = 5.0;
	BF_Clear(&sv.reliable_datagram);
	SV_DropClient(a);
	EXPECT_EQ(a->state, cs_zombie);
	EXPECT_EQ(a->frames, nullptr);
	EXPECT_STREQ(a->name, "");
	EXPECT_EQ(a->netchan.message.pData[0], svc_disconnect);
	read = sv.reliable_datagram;
	read.nDataBits = BF_GetNumBitsWritten(&sv.reliable_datagram);
	BF_SeekToBit(&read, 0);
	EXPECT_EQ(BF_ReadByte(&read), svc_updateuserinfo);
	EXPECT_EQ(BF_ReadUBitLong(&read, 5), 0u);
	EXPECT_EQ(BF_ReadOneBit(&read), 0); // the slot was vacated
	EXPECT_EQ(svs.last_heartbeat, 5.0); // b is still there

	// The length of the broadcast buffer shows whether a second drop wrote anything.
	const int written = BF_GetNumBitsWritten(&sv.reliable_datagram);
	SV_DropClient(a); // a zombie is not dropped twice
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), written);

	// the last one out asks for a heartbeat, and an rcon redirect to its address ends
	char buffer[64];
	SV_BeginRedirect(b->netchan.remote_address, RD_PACKET, buffer, sizeof(buffer), SV_FlushRedirect);
	SV_DropClient(b);
	// A time far in the past makes the next heartbeat due at once.
	EXPECT_EQ(svs.last_heartbeat, -99999.0);
	EXPECT_EQ(svs.rd.target, RD_NONE);
	LoopbackReceive();
}

TEST_F(Clients, PauseAndRefresh)
{
	Connect(0, "a");
	Connect(2, "c", cs_spawned);
	// Marked by hand with no channel behind it, and set back to free before the pause is sent.
	svs.clients[3].state = cs_zombie;
	// Connected and spawned clients are both marked for a resend; a zombie is not.
	SV_RefreshUserinfo();
	EXPECT_TRUE(svs.clients[0].sendinfo);
	EXPECT_TRUE(svs.clients[2].sendinfo);
	EXPECT_FALSE(svs.clients[3].sendinfo);
	svs.clients[3].state = cs_free;

	BF_Clear(&sv.reliable_datagram);
	SV_TogglePause(NULL);
	EXPECT_TRUE(sv.paused);
	EXPECT_EQ(sv.reliable_datagram.pData[0], svc_setpause);
	// The new state is the single bit right after the message byte, so it is the lowest bit of the
	// next byte.
	EXPECT_EQ(sv.reliable_datagram.pData[1] & 1, 1);
	SV_TogglePause("again");
	EXPECT_FALSE(sv.paused);
}

// A broadcast reaches the spawned humans that asked for its level, and the console; the pause
// message is one.
TEST_F(Clients, BroadcastPrint)
{
	// The four slots differ in one respect each from a normal listener: b has not spawned, c asks
	// for a higher level than PRINT_HIGH, and d is a bot.
	sv_client_t *spawned = Connect(0, "a", cs_spawned);
	Connect(1, "b");
	sv_client_t *picky = Connect(2, "c", cs_spawned);
	picky->messagelevel = PRINT_CHAT;
	sv_client_t *bot = Connect(3, "d", cs_spawned);
	bot->fakeclient = true;
	// Turns a pending print into "level:text": the level is byte 1 and the text starts at byte 2.
	// Anything else in the buffer reads as "?", so a stray message cannot pass for silence.
	auto text = [](const sv_client_t *cl) {
		const sizebuf_t *m = &cl->netchan.message;
		if (BF_GetNumBytesWritten(m) < 3 || m->pData[0] != svc_print)
			return std::string(BF_GetNumBytesWritten(m) ? "?" : "");
		return std::to_string(m->pData[1]) + ":" + (const char *)(m->pData + 2);
	};
	// Until the server is active nothing goes out, not even to the console.
	std::string out = Blackbox_CaptureStdout([] { SV_BroadcastPrintf(PRINT_HIGH, "no level %i\n", 1); });
	EXPECT_EQ(out, "");
	EXPECT_EQ(text(spawned), "");

	sv.state = ss_active;
	out = Blackbox_CaptureStdout([] { SV_BroadcastPrintf(PRINT_HIGH, "hello %i\n", 5); });
	EXPECT_NE(out.find("hello 5\n"), std::string::npos) << out;
	EXPECT_EQ(text(spawned), "2:hello 5\n");
	for (int i = 1; i < 4; i++)
		EXPECT_EQ(text(&svs.clients[i]), "") << i;

	// text() reads from the start of the buffer, so the earlier print has to go first.
	BF_Clear(&spawned->netchan.message);
	Blackbox_CaptureStdout([] { SV_TogglePause("^2a^7 paused the game\n"); });
	EXPECT_EQ(text(spawned), "2:^2a^7 paused the game\n");
	BF_Clear(&spawned->netchan.message);
	// Without a text the pause still toggles, but no print is sent.
	SV_TogglePause(NULL);
	EXPECT_EQ(text(spawned), "");
	sv.state = ss_dead;
}

TEST_F(Clients, UploadsFollowTheCvar)
{
	// The cvar is read at each call, so a change takes effect without a restart.
	Cvar_Set("sv_allow_upload", "0");
	EXPECT_FALSE(SV_UploadAllowed());
	Cvar_Set("sv_allow_upload", "1");
	EXPECT_TRUE(SV_UploadAllowed());
}
