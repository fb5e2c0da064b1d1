// The engine functions that reach clients and change levels, on a 32-slot game: the messages each
// writes into a client's reliable stream (none for bots), the info buffers, the ids with their
// rotating buffers, voice routing, cvar queries, and the level change with its refusals.
#include <math.h>
#include <setjmp.h>
#include "sv_net_env.h"
#include "cmd.h"
#include "infostring.h"
#include "sv_clientfuncs.h"

// Static initialisation registers both environments before the tests run. googletest sets them up
// in the order of registration and tears them down in reverse, so the order of these two lines
// matters. googletest also owns and deletes the objects.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);
static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new ServerNetEnv);

static std::vector<std::string> queued; // the lines of the recorders below
static int skipped;                     // calls of the skip-updates hook

// Stands in for the real commands and joins the parsed arguments with single spaces, so a test
// compares what the command buffer made of the line and not its raw text. A quoted empty argument
// still counts and leaves a trailing space, as in "endgame ".
static void Record_f(void)
{
	std::string line = Cmd_Argv(0);
	for (int i = 1; i < Cmd_Argc(); i++)
		line += std::string(" ") + Cmd_Argv(i);
	queued.push_back(line);
}

// The count shows which level changes were accepted, since a refused request must not reach the
// hook.
static void SkipUpdates(void)
{
	skipped++;
}

// Fixture for calls made through the engine's function table: Join puts a client in a slot, the
// test calls gEngfuncs, and Sent or Queued shows what came out.
class ClientFuncs : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		StartServer(32);
		// The functions under test refuse clients or answer differently while the server is
		// loading, so the state is forced to active. Tests that switch to ss_loading set it back
		// themselves.
		sv.state = ss_active;
		Cmd_AddCommand("changelevel", Record_f, "records the level change");
		Cmd_AddCommand("endgame", Record_f, "records the section end");
		SV_SetSkipUpdatesHook(SkipUpdates);
		// The recorders are file statics and outlive a fixture, so they are reset for each test.
		queued.clear();
		skipped = 0;
	}

	void TearDown() override
	{
		// Drops text that a test queued but did not execute, so that it cannot run in the next
		// test. The commands and the hook then go before the base teardown, the reverse of the
		// setup.
		Cbuf_Clear();
		Cmd_RemoveCommand("changelevel");
		Cmd_RemoveCommand("endgame");
		SV_SetSkipUpdatesHook(NULL);
		ServerTest::TearDown();
	}

	// Client number n (1-based) in that state, its player entity in use.
	static sv_client_t *Join(int n, cl_state_t state = cs_spawned, bool bot = false)
	{
		// Client numbers count from 1 and the array from 0: Join(3) takes clients[2], with user id
		// 103.
		sv_client_t *cl = &svs.clients[n - 1];
		netadr_t adr = {};
		// The loopback type matters to the identity test, where such a client gets the local id
		// even though its auth_id is filled in.
		adr.type = NA_LOOPBACK;
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, 2000 + n);
		cl->state = state;
		cl->fakeclient = bot;
		cl->userid = 100 + n;
		// A slot already in use keeps its variables; only a free one is initialised.
		if (cl->edict->free)
			SV_InitEdict(cl->edict);
		return cl;
	}

	// What the client's reliable stream holds, for reading.
	static sizebuf_t Sent(sv_client_t *cl)
	{
		sizebuf_t msg;
		// A second buffer over the same memory, positioned at its start, so reading does not move
		// the channel's write position. Its size is the bytes written up to now: zero bytes left
		// after the reads means nothing else was sent, and messages written later need a new call.
		BF_Init(&msg, "sent", BF_GetData(&cl->netchan.message), BF_GetNumBytesWritten(&cl->netchan.message));
		return msg;
	}

	static int SentBytes(sv_client_t *cl) { return BF_GetNumBytesWritten(&cl->netchan.message); }

	// Runs the pending command text and returns the lines recorded by this run alone, one per
	// command. The list is emptied first, so two calls in a row do not report a command twice.
	static std::string Queued()
	{
		queued.clear();
		Cbuf_Execute();
		std::string all;
		for (const std::string &l : queued)
			all += l + "\n";
		return all;
	}

	// Returns true if fn left through a host error and false if it returned normally; the text
	// printed meanwhile goes to out.
	static bool HostErrorIn(void (*fn)(edict_t *), edict_t *e, std::string *out)
	{
		bool failed = true;
		host.framecount = 10; // past start-up, where a host error is fatal
		*out = Blackbox_CaptureStdout([&] {
			// The direct call of setjmp gives 0 and fn runs. A host error jumps back here with a
			// non-zero value, the block is skipped and failed keeps the true it got before the
			// jump point was set.
			if (!setjmp(host.abortframe)) {
				fn(e);
				failed = false;
			}
		});
		// Clears what the error recorded, because one test calls this helper twice in a row.
		host.errorframe = 0;
		host.finalmsg[0] = '\0';
		return failed;
	}
};

TEST_F(ClientFuncs, LevelChangeOncePerSpawnAndNeverAConsoleBreakout)
{
	// Opens both guards: the spawn count differs from the last one that changed level, and the
	// next permitted time has passed.
	svs.spawncount = 7;
	svs.last_spawncount = 0;
	svs.changelevel_next_time = 0;
	gEngfuncs.pfnChangeLevel("c1a1", "lm_one");
	gEngfuncs.pfnChangeLevel("c1a2", NULL); // the same spawn, at once
	EXPECT_EQ(Queued(), "changelevel c1a1 lm_one\n");
	EXPECT_EQ(skipped, 1);
	host.realtime += 1.0;
	gEngfuncs.pfnChangeLevel("c1a2", NULL); // the same spawn, later
	EXPECT_EQ(Queued(), "");
	svs.spawncount++;
	// The clock has not moved since the request refused just above, and that one restarted the
	// one-second wait. With the first change at T, this call comes at T+1 and fails, while the one
	// at T+2 succeeds.
	gEngfuncs.pfnChangeLevel("c1a2", ""); // a new spawn, but too soon after the last request
	EXPECT_EQ(Queued(), "");
	host.realtime += 1.0;
	gEngfuncs.pfnChangeLevel("c1a2", "");
	EXPECT_EQ(Queued(), "changelevel c1a2\n");

	// refused names queue nothing and leave the next change free to happen
	svs.spawncount++;
	host.realtime += 1.0;
	// The first four rows spoil the map name and the last three the landmark, so both arguments
	// are covered. A semicolon or newline could end the command and start another, a space could
	// add an argument, and a quote could close the quoting.
	const char *const bad[][2] = {
		{ "c1a3;quit", NULL }, { "c1a3\nquit", NULL }, { "c1a3 quit", NULL }, { "c1a3\"", NULL },
		{ "c1a3", "lm;quit" }, { "c1a3", "lm\"" }, { "c1a3", "lm\x01" },
	};
	for (const auto &b : bad) {
		const std::string out = Blackbox_CaptureStdout([&] { gEngfuncs.pfnChangeLevel(b[0], b[1]); });
		EXPECT_TRUE(Contains(out, "Error: SV_ChangeLevel: refused the name")) << b[0] << "\n" << out;
		EXPECT_EQ(Queued(), "") << b[0];
	}
	// no name, an unprintable first byte or a background map: silently nothing
	const std::string out = Blackbox_CaptureStdout([] {
		gEngfuncs.pfnChangeLevel(NULL, NULL);
		gEngfuncs.pfnChangeLevel(" c1a3", NULL);
		// Set back before the capture ends, as the valid request below would otherwise be dropped
		// too.
		sv.background = true;
		gEngfuncs.pfnChangeLevel("c1a3", NULL);
		sv.background = false;
	});
	EXPECT_EQ(Queued(), "");
	EXPECT_FALSE(Contains(out, "SV_ChangeLevel")) << out;
	// Same spawn and same clock as the refused requests, so its success shows that none of them
	// used up the spawn or started the wait.
	gEngfuncs.pfnChangeLevel("c1a3", NULL);
	EXPECT_EQ(Queued(), "changelevel c1a3\n");
	// One call for each accepted change: c1a1, c1a2 and c1a3.
	EXPECT_EQ(skipped, 3);
}

TEST_F(ClientFuncs, SectionEndAndSpawnParms)
{
	// This name is handled apart from other sections and queues no endgame command.
	gEngfuncs.pfnEndSection("End_Credits");
	EXPECT_EQ(Queued(), "");
	gEngfuncs.pfnEndSection("intro");
	// A null name is passed on as an empty argument, which explains the space after the second
	// endgame in the expected text.
	gEngfuncs.pfnEndSection(NULL);
	EXPECT_EQ(Queued(), "endgame intro\nendgame \n");
	const std::string out = Blackbox_CaptureStdout([] { gEngfuncs.pfnEndSection("x\";quit"); });
	EXPECT_TRUE(Contains(out, "Error: SV_EndSection: refused the name")) << out;
	EXPECT_EQ(Queued(), "");

	edict_t *player = Join(3)->edict;
	// The error text is built from the class name and the slot number, hence "player [3]"; a null
	// entity gives "(null) [0]".
	player->v.classname = SV_AllocString("player");
	std::string error;
	EXPECT_TRUE(HostErrorIn(gEngfuncs.pfnGetSpawnParms, player, &error));
	EXPECT_TRUE(Contains(error, "SV_GetSpawnParms: player [3]")) << error;
	EXPECT_TRUE(HostErrorIn(gEngfuncs.pfnSaveSpawnParms, NULL, &error));
	EXPECT_TRUE(Contains(error, "SV_SaveSpawnParms: (null) [0]")) << error;
}

TEST_F(ClientFuncs, CommandsAndPrintsGoToTheClientsStream)
{
	sv_client_t *cl = Join(1), *bot = Join(2, cs_spawned, true), *waiting = Join(3, cs_connected);
	gEngfuncs.pfnClientCommand(cl->edict, "echo %d\n", 5);
	gEngfuncs.pfnClientCommand(bot->edict, "echo bot\n");
	// A command must end in a newline. The check sees the formatted text, so the message shows
	// "echo open" and not the format string.
	std::string out = Blackbox_CaptureStdout([&] { gEngfuncs.pfnClientCommand(cl->edict, "echo %s", "open"); });
	EXPECT_TRUE(Contains(out, "Tried to stuff bad command echo open")) << out;
	gEngfuncs.pfnClientPrintf(cl->edict, print_center, "centre");
	gEngfuncs.pfnClientPrintf(cl->edict, print_chat, "chat");
	gEngfuncs.pfnClientPrintf(cl->edict, print_console, "console");
	// Not one of the three print types, so it must write nothing; the check for zero bytes left
	// below covers it.
	gEngfuncs.pfnClientPrintf(cl->edict, (PRINT_TYPE)9, "nothing");
	sizebuf_t msg = Sent(cl);
	EXPECT_EQ(BF_ReadByte(&msg), svc_stufftext);
	EXPECT_STREQ(BF_ReadString(&msg), "echo 5\n");
	EXPECT_EQ(BF_ReadByte(&msg), svc_centerprint);
	EXPECT_STREQ(BF_ReadString(&msg), "centre");
	EXPECT_EQ(BF_ReadByte(&msg), svc_print);
	EXPECT_EQ(BF_ReadByte(&msg), PRINT_CHAT);
	EXPECT_STREQ(BF_ReadString(&msg), "chat");
	EXPECT_EQ(BF_ReadByte(&msg), svc_print);
	EXPECT_EQ(BF_ReadByte(&msg), PRINT_HIGH);
	EXPECT_STREQ(BF_ReadString(&msg), "console");
	EXPECT_EQ(BF_GetNumBytesLeft(&msg), 0);

	out = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnClientPrintf(bot->edict, print_console, "to the bot\n");
		gEngfuncs.pfnClientPrintf(bot->edict, print_center, "unseen");
		gEngfuncs.pfnClientPrintf(waiting->edict, print_console, "early");
		// With 32 players the client entities are slots 1 to 32, so slot 33 is the first that
		// cannot be a client.
		gEngfuncs.pfnClientCommand(svgame.edicts + 33, "echo\n");
		sv.state = ss_loading;
		// While loading, a console print falls back to the server's own output, but a client
		// command is refused with a message.
		gEngfuncs.pfnClientPrintf(cl->edict, print_console, "while loading");
		gEngfuncs.pfnClientCommand(cl->edict, "echo\n");
		sv.state = ss_active;
	});
	EXPECT_EQ(SentBytes(bot), 0);
	EXPECT_EQ(SentBytes(waiting), 0);
	EXPECT_TRUE(Contains(out, "to the bot\n")) << out;
	EXPECT_FALSE(Contains(out, "unseen")) << out;
	EXPECT_TRUE(Contains(out, "SV_ClientPrintf: client is not spawned!")) << out;
	EXPECT_TRUE(Contains(out, "SV_ClientCommand: invalid client!")) << out;
	EXPECT_TRUE(Contains(out, "while loading\n")) << out;
	EXPECT_TRUE(Contains(out, "SV_ClientCommand: server is not active!")) << out;
}

TEST_F(ClientFuncs, ViewCrosshairFadeAndSpeed)
{
	sv_client_t *cl = Join(1);
	edict_t *camera = SV_AllocEdict();
	gEngfuncs.pfnSetView(cl->edict, camera);
	EXPECT_EQ(cl->pViewEntity, camera);
	// Looking through one's own entity is stored as NULL, yet the message still goes out with the
	// player's own index, 1.
	gEngfuncs.pfnSetView(cl->edict, cl->edict);
	EXPECT_EQ(cl->pViewEntity, nullptr);
	gEngfuncs.pfnCrosshairAngle(cl->edict, 10, 20);
	gEngfuncs.pfnCrosshairAngle(cl->edict, 190, -190);
	gEngfuncs.pfnCrosshairAngle(cl->edict, NAN, 1e30f); // saturated, never undefined
	gEngfuncs.pfnFadeClientVolume(cl->edict, 80, 2, 3, 4);
	sizebuf_t msg = Sent(cl);
	EXPECT_EQ(BF_ReadByte(&msg), svc_setview);
	EXPECT_EQ(BF_ReadWord(&msg), pfnIndexOfEdict(camera));
	EXPECT_EQ(BF_ReadByte(&msg), svc_setview);
	EXPECT_EQ(BF_ReadWord(&msg), 1);
	// An angle is brought into the half turn either side of zero and multiplied by 5: 10 gives 50,
	// while 190 counts as -170 and gives -850. As 850 is 6 * 128 + 82, the byte sent is -82.
	const int crosshairs[][2] = {
		{ 50, 100 },
		{ -82, 82 }, // -850 and 850: the low 7 bits with the sign of the whole value
		{ 0, 127 },  // 0 for NaN; the saturated 0x7fffffff
	};
	for (const auto &c : crosshairs) {
		EXPECT_EQ(BF_ReadByte(&msg), svc_crosshairangle);
		EXPECT_EQ(BF_ReadChar(&msg), c[0]);
		EXPECT_EQ(BF_ReadChar(&msg), c[1]);
	}
	// The wire order differs from the argument order: the call passes fade out 2 before hold 3,
	// but hold is written first.
	EXPECT_EQ(BF_ReadByte(&msg), svc_soundfade);
	for (int b : { 80, 3, 2, 4 }) // percent, hold, fade out, fade in
		EXPECT_EQ(BF_ReadByte(&msg), b);
	EXPECT_EQ(BF_GetNumBytesLeft(&msg), 0);

	svgame.movevars.maxspeed = 320;
	// The limit works in both directions, 500.4 becoming 320 and -1000 becoming -320. The physics
	// info holds a rounded whole number, so 99.6 reads back as "100".
	gEngfuncs.pfnSetClientMaxspeed(cl->edict, 500.4f);
	EXPECT_FLOAT_EQ(cl->edict->v.maxspeed, 320.0f);
	EXPECT_STREQ(Info_ValueForKey(cl->physinfo, "maxspd"), "320");
	gEngfuncs.pfnSetClientMaxspeed(cl->edict, -1000);
	EXPECT_STREQ(Info_ValueForKey(cl->physinfo, "maxspd"), "-320");
	gEngfuncs.pfnSetClientMaxspeed(cl->edict, 99.6f);
	EXPECT_STREQ(Info_ValueForKey(cl->physinfo, "maxspd"), "100");

	sv_client_t *bot = Join(2, cs_spawned, true), *waiting = Join(3, cs_connected);
	const std::string out = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnSetView(bot->edict, camera);
		gEngfuncs.pfnCrosshairAngle(bot->edict, 1, 1);
		gEngfuncs.pfnFadeClientVolume(bot->edict, 1, 1, 1, 1);
		gEngfuncs.pfnSetView(NULL, camera);
		gEngfuncs.pfnSetView(camera, camera);
		gEngfuncs.pfnSetView(cl->edict, NULL);
		gEngfuncs.pfnCrosshairAngle(waiting->edict, 1, 1);
		gEngfuncs.pfnFadeClientVolume(waiting->edict, 1, 1, 1, 1);
		gEngfuncs.pfnSetClientMaxspeed(camera, 100);
	});
	// A bot's view entity is still recorded on the server; just the message is left out.
	EXPECT_EQ(bot->pViewEntity, camera);
	EXPECT_EQ(SentBytes(bot), 0);
	EXPECT_EQ(SentBytes(waiting), 0);
	for (const char *m : { "PF_SetView: invalid client!", "PF_SetView: not a client!", "PF_SetView: invalid viewent!",
			 "SV_SetCrosshairAngle: invalid client!", "SV_FadeClientVolume: client is not spawned!",
			 "SV_SetClientMaxspeed: client is not active!" })
		EXPECT_TRUE(Contains(out, m)) << m << "\n" << out;
	// the speed limit is for any player slot, spawned or not
	gEngfuncs.pfnSetClientMaxspeed(waiting->edict, 50);
	EXPECT_FLOAT_EQ(waiting->edict->v.maxspeed, 50.0f);
	// also a slot whose record was cleared (a bot the game refused) and holds no entity
	edict_t *slot = waiting->edict;
	waiting->edict = NULL;
	// The client has to be found from the entity's slot number, since its record no longer points
	// back to the entity.
	gEngfuncs.pfnSetClientMaxspeed(slot, 60);
	EXPECT_FLOAT_EQ(slot->v.maxspeed, 60.0f);
	waiting->edict = slot;
}

TEST_F(ClientFuncs, InfoBuffers)
{
	sv_client_t *cl = Join(1, cs_connected);
	Info_SetValueForKey(cl->userinfo, "name", "one", MAX_INFO_STRING);
	SV_InitEdict(svgame.edicts); // the world
	// The pointers themselves are compared: the game receives the live buffers and may write into
	// them. NULL selects the local info and slot 0 the server info.
	EXPECT_EQ(gEngfuncs.pfnGetInfoKeyBuffer(NULL), svs.localinfo);
	EXPECT_EQ(gEngfuncs.pfnGetInfoKeyBuffer(svgame.edicts), Cvar_Serverinfo());
	EXPECT_EQ(gEngfuncs.pfnGetInfoKeyBuffer(cl->edict), cl->userinfo);

	// the local info holds more than a user info
	char *local = gEngfuncs.pfnGetInfoKeyBuffer(NULL);
	local[0] = '\0';
	const std::string value(60, 'v');
	// Each pair takes two backslashes, the key and 60 characters: ten of 66 and ten of 67 make
	// 1330 bytes.
	for (int i = 0; i < 20; i++)
		gEngfuncs.pfnSetKeyValue(local, ("key" + std::to_string(i)).c_str(), value.c_str());
	EXPECT_EQ(Info_ValueForKey(local, "key0"), value);
	EXPECT_EQ(Info_ValueForKey(local, "key19"), value);
	EXPECT_GT(strlen(local), (size_t)MAX_INFO_STRING);

	// a non-client gets a buffer of its own, cleared on each request, that a set may fill
	edict_t *thing = SV_AllocEdict();
	char *scratch = nullptr;
	const std::string out = Blackbox_CaptureStdout([&] { scratch = gEngfuncs.pfnGetInfoKeyBuffer(thing); });
	EXPECT_TRUE(Contains(out, "SV_GetClientUserinfo: client is not connected!")) << out;
	ASSERT_NE(scratch, nullptr);
	EXPECT_STREQ(scratch, "");
	for (int i = 0; i < 4; i++) // the fourth pair would pass the end
		gEngfuncs.pfnSetKeyValue(scratch, ("k" + std::to_string(i)).c_str(), value.c_str());
	// A pair is two backslashes, a two-letter key and 60 characters, 64 in total, so three make
	// 192. The fourth is refused whole and not cut short, and k2 stays intact.
	EXPECT_EQ(strlen(scratch), 3 * (2 + 2 + value.size()));
	EXPECT_EQ(Info_ValueForKey(scratch, "k2"), value);
	EXPECT_STREQ(gEngfuncs.pfnGetInfoKeyBuffer(thing), "");

	// the client form: spawned clients only, star keys allowed, marked for resending
	sv_client_t *in = Join(2);
	gEngfuncs.pfnSetClientKeyValue(2, in->userinfo, "*sid", "42");
	EXPECT_STREQ(Info_ValueForKey(in->userinfo, "*sid"), "42");
	EXPECT_TRUE(in->sendinfo);
	// Four refusals: client 1 is connected but not spawned, 0 and 33 lie outside 1 to 32, and the
	// last call has no buffer.
	gEngfuncs.pfnSetClientKeyValue(1, cl->userinfo, "team", "red");
	gEngfuncs.pfnSetClientKeyValue(0, cl->userinfo, "team", "red");
	gEngfuncs.pfnSetClientKeyValue(33, cl->userinfo, "team", "red");
	gEngfuncs.pfnSetClientKeyValue(2, NULL, "team", "red");
	EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "team"), "");
	EXPECT_FALSE(cl->sendinfo);

	// physics info of any player slot
	gEngfuncs.pfnSetPhysicsKeyValue(cl->edict, "slj", "1");
	EXPECT_STREQ(gEngfuncs.pfnGetPhysicsKeyValue(cl->edict, "slj"), "1");
	EXPECT_EQ(gEngfuncs.pfnGetPhysicsInfoString(cl->edict), cl->physinfo);
	const std::string refused = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnSetPhysicsKeyValue(thing, "slj", "1");
		// For a non-client the getters return an empty string and not NULL, so the game can
		// compare the result directly.
		EXPECT_STREQ(gEngfuncs.pfnGetPhysicsKeyValue(thing, "slj"), "");
		EXPECT_STREQ(gEngfuncs.pfnGetPhysicsInfoString(NULL), "");
	});
	for (const char *m : { "SV_SetClientPhysinfo: client is not connected!", "SV_GetClientPhysKey: client is not connected!",
			 "SV_GetClientPhysinfo: client is not connected!" })
		EXPECT_TRUE(Contains(refused, m)) << m << "\n" << refused;
}

TEST_F(ClientFuncs, IdentitiesAndStatistics)
{
	sv_client_t *human = Join(1), *bot = Join(2, cs_spawned, true), *proxy = Join(3);
	proxy->tv_proxy = 1;
	human->authentication_method = 2;
	human->NumericID = 0x123456789abcULL;
	Q_strncpy(human->auth_id, "0123456789abcdef0123456789abcdef", sizeof(human->auth_id));
	edict_t *thing = SV_AllocEdict();

	// ids of humans are those of the handshake; a loopback client is a local one
	EXPECT_STREQ(gEngfuncs.pfnGetPlayerAuthId(human->edict), "ZIROV_ID_LOOPBACK");
	const char *first = gEngfuncs.pfnGetPlayerAuthId(bot->edict);
	EXPECT_STREQ(first, "BOT");
	// The answers live in eight buffers used in turn. The bot's answer takes the first and the
	// loop the other seven, proxy for odd i and non-client for even i. The ninth call comes round
	// to the bot's buffer and overwrites it, so a caller must copy an id it wants to keep.
	const char *results[8];
	results[0] = first;
	for (int i = 1; i < 8; i++)
		results[i] = gEngfuncs.pfnGetPlayerAuthId(i % 2 ? proxy->edict : thing);
	EXPECT_STREQ(first, "BOT"); // the eight latest stay
	EXPECT_STREQ(results[1], "TVPROXY");
	EXPECT_STREQ(results[2], "");
	const char *ninth = gEngfuncs.pfnGetPlayerAuthId(thing);
	EXPECT_EQ(ninth, first);
	EXPECT_STREQ(first, "");

	EXPECT_EQ(gEngfuncs.pfnGetPlayerUserId(human->edict), 101);
	EXPECT_EQ(gEngfuncs.pfnGetPlayerUserId(thing), -1);
	// Just the low 32 bits of the 64-bit id are returned: 0x123456789abc loses its leading 0x1234.
	EXPECT_EQ(gEngfuncs.pfnGetPlayerNumericId(human->edict), 0x56789abcu);
	EXPECT_EQ(gEngfuncs.pfnGetPlayerNumericId(bot->edict), UINT32_MAX); // a bot's id is 0
	sv.state = ss_loading;
	EXPECT_EQ(gEngfuncs.pfnGetPlayerUserId(human->edict), -1);
	EXPECT_EQ(gEngfuncs.pfnGetPlayerNumericId(human->edict), UINT32_MAX);
	EXPECT_STREQ(gEngfuncs.pfnGetPlayerAuthId(bot->edict), "");
	sv.state = ss_active;

	human->local_weapons = true;
	EXPECT_EQ(gEngfuncs.pfnCanSkipPlayer(human->edict), 1);
	EXPECT_EQ(gEngfuncs.pfnCanSkipPlayer(thing), 0);
	human->latency = 0.0759f;
	human->packet_loss = 12;
	int ping = -1, loss = -1;
	gEngfuncs.pfnGetPlayerStats(human->edict, &ping, &loss);
	// Seconds become milliseconds and the fraction is cut off, not rounded: 75.9 gives 75.
	EXPECT_EQ(ping, 75);
	EXPECT_EQ(loss, 12);
	gEngfuncs.pfnGetPlayerStats(human->edict, NULL, NULL);
	const std::string out = Blackbox_CaptureStdout([&] { gEngfuncs.pfnGetPlayerStats(thing, &ping, &loss); });
	EXPECT_TRUE(Contains(out, "SV_GetPlayerStats: client is not connected!")) << out;
}

TEST_F(ClientFuncs, VoiceRouting)
{
	EXPECT_TRUE(gEngfuncs.pfnVoice_SetClientListening(32, 1, 1));
	EXPECT_EQ(svs.clients[0].listeners, 1); // receiver 32 is bit 0
	EXPECT_TRUE(gEngfuncs.pfnVoice_GetClientListening(32, 1));
	EXPECT_FALSE(gEngfuncs.pfnVoice_GetClientListening(1, 1));
	EXPECT_TRUE(gEngfuncs.pfnVoice_SetClientListening(31, 1, 1));
	// The arguments are receiver, then sender, and the bits sit in the sender's record at the
	// receiver number modulo 32: 31 is bit 31 and 32 wraps to bit 0. Bit 31 is the sign bit, hence
	// the unsigned cast.
	EXPECT_EQ((uint32_t)svs.clients[0].listeners, 0x80000001u);
	// True means the change was accepted, not that the receiver is listening; clearing receiver 32
	// leaves 31 as it was.
	EXPECT_TRUE(gEngfuncs.pfnVoice_SetClientListening(32, 1, 0));
	EXPECT_EQ((uint32_t)svs.clients[0].listeners, 0x80000000u);
	const std::string out = Blackbox_CaptureStdout([] {
		EXPECT_FALSE(gEngfuncs.pfnVoice_SetClientListening(0, 1, 1));
		EXPECT_FALSE(gEngfuncs.pfnVoice_GetClientListening(1, 33));
	});
	EXPECT_TRUE(Contains(out, "Voice_SetClientListening: invalid client indexes (0, 1).")) << out;
	EXPECT_TRUE(Contains(out, "Voice_GetClientListening: invalid client indexes (1, 33).")) << out;
	svs.initialized = false;
	// Receiver 31 still has its bit set, so false here comes from the server not being
	// initialised.
	EXPECT_FALSE(gEngfuncs.pfnVoice_GetClientListening(31, 1));
	svs.initialized = true;
}

TEST_F(ClientFuncs, CvarQueries)
{
	sv_client_t *cl = Join(1), *bot = Join(2, cs_spawned, true), *waiting = Join(3, cs_connected);
	gEngfuncs.pfnQueryClientCvarValue(cl->edict, "rate");
	gEngfuncs.pfnQueryClientCvarValue2(cl->edict, "cl_updaterate", -5);
	gEngfuncs.pfnQueryClientCvarValue(waiting->edict, "rate"); // any player slot
	gEngfuncs.pfnQueryClientCvarValue(bot->edict, "rate");
	sizebuf_t msg = Sent(cl);
	EXPECT_EQ(BF_ReadByte(&msg), svc_querycvarvalue);
	EXPECT_STREQ(BF_ReadString(&msg), "rate");
	EXPECT_EQ(BF_ReadByte(&msg), svc_querycvarvalue2);
	// The numbered query puts the request id between the message type and the name; the plain one
	// has the name alone.
	EXPECT_EQ(BF_ReadLong(&msg), -5);
	EXPECT_STREQ(BF_ReadString(&msg), "cl_updaterate");
	EXPECT_EQ(BF_GetNumBytesLeft(&msg), 0);
	EXPECT_GT(SentBytes(waiting), 0);
	EXPECT_EQ(SentBytes(bot), 0);

	// a non-client: the game hears "Bad Player" at once
	edict_t *thing = SV_AllocEdict();
	const std::string out = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnQueryClientCvarValue(thing, "rate");
		gEngfuncs.pfnQueryClientCvarValue2(NULL, "rate", 9);
		gEngfuncs.pfnQueryClientCvarValue(cl->edict, "");
		gEngfuncs.pfnQueryClientCvarValue2(cl->edict, NULL, 1);
	});
	EXPECT_TRUE(Contains(out, "zirov: cvar value Bad Player\n")) << out;
	EXPECT_TRUE(Contains(out, "zirov: cvar rate #9 value Bad Player\n")) << out;
	EXPECT_TRUE(Contains(out, "QueryClientCvarValue: tried to send to a non-client!")) << out;
	EXPECT_TRUE(Contains(out, "QueryClientCvarValue: NULL cvar name!")) << out;
	// One type byte and "rate" with its terminator, then one type byte, a four-byte id and
	// "cl_updaterate" with its terminator: 6 + 19 = 25. The calls with an empty or null name
	// therefore added nothing.
	EXPECT_EQ(BF_GetNumBytesWritten(&cl->netchan.message), (1 + 5) + (1 + 4 + 14)); // only the two queries
}

TEST_F(ClientFuncs, GameCommandsPrintTheAnswers)
{
	sv_client_t *cl = Join(1), *bot = Join(2, cs_spawned, true);
	edict_t *camera = SV_AllocEdict();
	EXPECT_TRUE(Contains(Test_Command("sg_authid 2"), "zirov: authid [BOT]\n"));
	EXPECT_TRUE(Contains(Test_Command("sg_authid 40"), "zirov: authid []\n"));
	EXPECT_TRUE(Contains(Test_Command("sg_voice 32 1 1"), "zirov: voice set 1 listening 1\n"));
	// Without a third argument the command just asks, and prints -1 in place of a set result.
	EXPECT_TRUE(Contains(Test_Command("sg_voice 3 1"), "zirov: voice set -1 listening 0\n"));
	EXPECT_TRUE(Contains(Test_Command("sg_print 2 0 hello_bot"), "hello_bot"));
	// The extra number selects the query with a request id; the sensitivity query below omits it
	// and sends the plain message.
	std::string out = Test_Command("sg_querycvar " + std::to_string(pfnIndexOfEdict(camera)) + " rate 7");
	EXPECT_TRUE(Contains(out, "zirov: cvar rate #7 value Bad Player\n")) << out;

	Test_Command("sg_setview 1 " + std::to_string(pfnIndexOfEdict(camera)));
	Test_Command("sg_crosshair 1 10 20");
	Test_Command("sg_print 1 1 centre");
	Test_Command("sg_querycvar 1 sensitivity");
	// One read covers the four commands above, so the messages must arrive in the order in which
	// the commands ran.
	sizebuf_t msg = Sent(cl);
	EXPECT_EQ(BF_ReadByte(&msg), svc_setview);
	EXPECT_EQ(BF_ReadWord(&msg), pfnIndexOfEdict(camera));
	EXPECT_EQ(BF_ReadByte(&msg), svc_crosshairangle);
	EXPECT_EQ(BF_ReadChar(&msg), 50);
	EXPECT_EQ(BF_ReadChar(&msg), 100);
	EXPECT_EQ(BF_ReadByte(&msg), svc_centerprint);
	EXPECT_STREQ(BF_ReadString(&msg), "centre");
	EXPECT_EQ(BF_ReadByte(&msg), svc_querycvarvalue);
	EXPECT_STREQ(BF_ReadString(&msg), "sensitivity");
	EXPECT_EQ(SentBytes(bot), 0);
}
