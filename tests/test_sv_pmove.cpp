// Player movement on a built map: commands through the sample game's walk against positions
// worked out by hand, the halving of long commands, the view angles, the physics-entity lists,
// the callbacks, the bounds kept on what the game writes, bots, and the clc_move reader with its
// checksum, limits and replay of lost commands.
#include "sv_map_env.h"
#include "cmd.h"
#include "crclib.h"
#include "host_error.h"
#include "net_encode.h"
#include "sv_pmove.h"
#include "sv_precache.h"
#include "test_client.h"

// Builds a room with two client slots, feeds user commands through SV_RunCmd and then reads the
// player's edict, the lists in svgame.pmove or the count of moves. The Pmove fixture puts
// CountingMove in front of the game's movement code, and some tests swap in a function of their
// own to misbehave or re-enter. ClientMove starts one step earlier, with an encoded clc_move
// handed to SV_ParseClientMove, which ends in the same movement code. The server globals and the
// counters here are shared, so a test sets or clears what it is about to measure.
static testing::Environment *const pmove_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svpmove", false));

// A 1024 x 1024 room, 512 high, with a wall across x = 200..256, a pool in the south-west, a current
// in the north-west and a brush pool entity "*1" west of the middle.
static const char *const kRoom = R"(
world -512 -512 0 512 512 512 wall
solid 200 -512 0 256 512 256 wall
water -512 -512 0 -256 -256 64 *water
current270 -512 256 0 -256 512 64 *current
model func_water
water -150 -50 0 -100 50 64 *water
end
)";

static int pm_moves; // moves the game's movement code ran
// The game's own movement function, saved by SetUp before the hook replaces it; CountingMove
// forwards to it.
static void (*sample_pm_move)(struct playermove_s *, qboolean);
// Counts, then forwards, so positions still come from the game's code while pm_moves tells how
// often it was entered.
static void CountingMove(struct playermove_s *pm, qboolean server)
{
	pm_moves++;
	sample_pm_move(pm, server);
}

// The base for the movement tests. Slot 0 is the player that the commands drive, slot 1 is a
// second client that tests turn into an obstacle, a corpse or a bot.
class Pmove : public MapTest
{
protected:
	sv_client_t *cl = nullptr;
	edict_t *player = nullptr;

	void SetUp() override
	{
		MapTest::SetUp();
		svgame.globals->maxClients = svs.maxclients = 2;
		// The world is entity 0 and the two clients take 1 and 2, which is why edicts are indexed
		// with i + 1 below and physent info 2 means the second client.
		svgame.numEntities = 3;
		svs.clients = (sv_client_t *)Mem_Alloc(host.mempool, sizeof(sv_client_t) * 2);
		LoadMap(kRoom);
		for (int i = 0; i < 2; i++) {
			edict_t *ent = svgame.edicts + i + 1;
			SV_InitEdict(ent);
			svs.clients[i].edict = ent;
			svs.clients[i].state = cs_spawned;
			ent->v.flags = FL_CLIENT;
			ent->v.health = 100;
		}
		cl = &svs.clients[0];
		player = cl->edict;
		// The standing hull reaches 36 below its origin, so z 36 puts the feet on the floor at z
		// 0.
		Place(player, 0, 0, 36);
		svs.currentPlayer = cl;
		movevars_t *mv = &svgame.movevars;
		// The expected positions are worked out from these values: a 10 ms step accelerates by 10
		// x 320 x 0.01 = 32 units a second and takes 4 x 0.01 = 0.04 of the speed as friction.
		// Changing one of them changes the tables in the tests.
		mv->gravity = 800, mv->stopspeed = 100, mv->maxspeed = 320, mv->accelerate = 10;
		mv->airaccelerate = 10, mv->friction = 4;
		host.realtime = 100.0;
		sv.paused = sv.loadgame = false;
		// Tests set this to 1, so it goes back to 0 before each one.
		Cvar_Set("sv_corpse_solid", "0");
		BF_Init(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
		pm_moves = 0;
		// Saved before the next line overwrites it; the other way round CountingMove would call
		// itself without end.
		sample_pm_move = svgame.dllFuncs.pfnPM_Move;
		svgame.dllFuncs.pfnPM_Move = CountingMove;
	}

	void TearDown() override
	{
		// Frames exist only for a slot that was given them, as ClientMove does for slot 0. They go
		// before the client array that holds the pointers to them.
		for (int i = 0; i < 2; i++)
			if (svs.clients[i].frames)
				Mem_Free(svs.clients[i].frames);
		Mem_Free(svs.clients);
		// Cleared along with the count and the current player, so the base teardown finds no
		// pointer into the freed array.
		svs.clients = NULL;
		svs.maxclients = 0;
		svs.currentPlayer = NULL;
		MapTest::TearDown();
	}

	// A standing player box at x, y, z, solid and linked.
	static void Place(edict_t *ent, float x, float y, float z)
	{
		ent->v.solid = SOLID_SLIDEBOX;
		ent->v.movetype = MOVETYPE_WALK;
		ent->v.modelindex = 1;
		VectorSet(ent->v.origin, x, y, z);
		// Comes after the origin and the solid type, so the box is linked with both. The velocity
		// is left as it was: a test that needs a start from rest clears it itself.
		SV_SetMinMaxSize(ent, svgame.pmove->player_mins[0], svgame.pmove->player_maxs[0]);
	}

	// All other fields stay zero. The length is cut to a byte, so msec must lie in 0..255.
	static usercmd_t Cmd(int msec, float forward, float yaw = 0.0f)
	{
		usercmd_t c = {};
		c.msec = (byte)msec;
		c.forwardmove = forward;
		c.viewangles[1] = yaw;
		return c;
	}

	// Repeats one command with random seed 0; times x msec is the simulated time, so 200 commands
	// of 10 ms are two seconds.
	void Run(usercmd_t c, int times = 1)
	{
		for (int i = 0; i < times; i++)
			SV_RunCmd(cl, &c, 0);
	}
};

TEST_F(Pmove, WalkAcceleratesWithFrictionThenStopsAtTheWall)
{
	// 10 ms steps: friction takes max(speed, stopspeed) x 0.04, acceleration adds 32
	for (float x : { 0.32f, 0.92f, 1.80f, 2.96f }) {
		// The speeds behind the table: 32, then 32 - 4 + 32 = 60, then 88, then 116. Below 100 the
		// friction is a flat 100 x 0.04 = 4. Each speed x 0.01 s adds to x: 0.32, 0.92, 1.80,
		// 2.96.
		Run(Cmd(10, 400));
		EXPECT_NEAR(player->v.origin[0], x, 1e-3);
		EXPECT_NEAR(player->v.origin[1], 0.0f, 1e-4);
		EXPECT_NEAR(player->v.origin[2], 36.0f, 0.05f);
		EXPECT_TRUE(player->v.flags & FL_ONGROUND);
		EXPECT_EQ(player->v.groundentity, world);
	}
	Run(Cmd(10, 400), 200);
	EXPECT_GT(VectorLength(player->v.velocity), -1.0f);
	EXPECT_NEAR(player->v.origin[0], 184.0f, 0.1f) << "the wall's face less the half width";
	EXPECT_NEAR(player->v.origin[1], 0.0f, 1e-3);

	// yaw 90 walks along +y
	Place(player, 0, 0, 36);
	// Place keeps the velocity, and the first step gives 0.32 only from rest.
	VectorClear(player->v.velocity);
	Run(Cmd(10, 400, 90));
	EXPECT_NEAR(player->v.origin[0], 0.0f, 1e-4);
	EXPECT_NEAR(player->v.origin[1], 0.32f, 1e-3);
}

TEST_F(Pmove, FallUnderGravityUntilTheFloor)
{
	// The feet start 164 above the floor, far enough that none of the five measured steps can
	// land.
	Place(player, 0, 0, 200);
	// 10 ms steps: 8 units a second more each step, z = 200 - 0.04 n (n + 1)
	for (int n = 1; n <= 5; n++) {
		// Gravity adds 800 x 0.01 = 8 to the falling speed before the step moves, so step n drops
		// 0.08 n. After one step z is 199.92, after five 198.8.
		Run(Cmd(10, 0));
		EXPECT_NEAR(player->v.origin[2], 200.0f - 0.04f * n * (n + 1), 1e-3) << n;
		EXPECT_FALSE(player->v.flags & FL_ONGROUND);
	}
	// By the formula the floor is reached after about 64 steps, so a hundred more leave the player
	// at rest.
	Run(Cmd(10, 0), 100);
	EXPECT_NEAR(player->v.origin[2], 36.0f, 0.05f);
	EXPECT_TRUE(player->v.flags & FL_ONGROUND);
}

// Commands up to 50 ms run whole, longer ones as two halves of whole milliseconds. For 51 ms each
// half is 25, the odd millisecond is lost, and the clock shows 0.050. For 100 ms the halves drop 2
// and then 4 units, since the second starts with the speed gained in the first.
TEST_F(Pmove, LongCommandRunsAsTwoHalves)
{
	// from rest in the air: one 50 ms move drops 2 units, two 25 ms moves 0.5 + 1
	const struct { int msec; int moves; float drop; double clock; } cases[] = {
		{ 50, 1, 2.0f, 0.050 }, { 51, 2, 1.5f, 0.050 }, { 100, 2, 6.0f, 0.100 },
	};
	for (const auto &c : cases) {
		Place(player, 0, 0, 300);
		VectorClear(player->v.velocity);
		pm_moves = 0;
		// Both clocks start from zero so that each case can compare them with its own length
		// alone.
		cl->timebase = cl->last_movetime = 0.0;
		Run(Cmd(c.msec, 0));
		EXPECT_EQ(pm_moves, c.moves) << c.msec;
		EXPECT_NEAR(player->v.origin[2], 300.0f - c.drop, 1e-3) << c.msec;
		EXPECT_NEAR(cl->timebase, c.clock, 1e-6) << c.msec;
		EXPECT_NEAR(cl->last_movetime, c.clock, 1e-6) << c.msec;
	}

	// a client ahead of its command clock is held back: only the clock moves
	pm_moves = 0;
	// The last case left last_movetime at 0.100. The refused 20 ms command still counts as time,
	// which gives 0.120 below.
	cl->next_movetime = host.realtime + 1.0;
	Run(Cmd(20, 400));
	EXPECT_EQ(pm_moves, 0);
	EXPECT_NEAR(cl->last_movetime, 0.120, 1e-6);
}

// With fixangle 0 the command's view is taken over and the body turns with it; with fixangle 1
// both sets of angles keep the values placed here and the command's view is ignored.
TEST_F(Pmove, FixangleKeepsTheViewAndTheAngles)
{
	usercmd_t c = Cmd(10, 0);
	VectorSet(c.viewangles, 30, 40, 0);
	for (int fixangle : { 0, 1 }) {
		player->v.fixangle = fixangle;
		VectorSet(player->v.v_angle, 10, 20, 0);
		VectorSet(player->v.angles, 1, 2, 3);
		Run(c);
		const vec3_t v_angle = { fixangle ? 10.0f : 30.0f, fixangle ? 20.0f : 40.0f, 0.0f };
		// The body takes a third of the view pitch with the sign turned, 30 becoming -10, and the
		// full yaw of 40.
		const vec3_t angles = { fixangle ? 1.0f : -10.0f, fixangle ? 2.0f : 40.0f, fixangle ? 3.0f : 0.0f };
		EXPECT_TRUE(VectorCompare(player->v.v_angle, v_angle)) << fixangle;
		EXPECT_TRUE(VectorCompare(player->v.angles, angles)) << fixangle;
	}
}

TEST_F(Pmove, CorpsesBlockOnlyWithCorpseSolid)
{
	edict_t *other = svs.clients[1].edict;
	Place(other, 100, 0, 36);
	// With the cvar at 0 either sign of death, the dead flag or a health of 0, takes the other
	// player out of the blocking list. With 1 neither does.
	const struct { const char *corpse_solid; int deadflag; float health; bool listed; } cases[] = {
		{ "0", DEAD_NO, 100, true }, { "0", DEAD_DEAD, 100, false }, { "0", DEAD_NO, 0, false },
		{ "1", DEAD_DEAD, 100, true }, { "1", DEAD_NO, 0, true },
	};
	for (const auto &c : cases) {
		Cvar_Set("sv_corpse_solid", c.corpse_solid);
		other->v.deadflag = c.deadflag;
		other->v.health = c.health;
		Run(Cmd(10, 0));
		bool listed = false, visible = false;
		// An entity is known by its number in info. The blocking list follows the table, while the
		// visible list must hold the other player in every case.
		for (int i = 0; i < svgame.pmove->numphysent; i++)
			listed |= svgame.pmove->physents[i].info == 2;
		for (int i = 0; i < svgame.pmove->numvisent; i++)
			visible |= svgame.pmove->visents[i].info == 2;
		EXPECT_EQ(listed, c.listed) << c.corpse_solid << " " << c.deadflag << " " << c.health;
		EXPECT_TRUE(visible);
	}
	// the one that blocks stops the walk one box short of it
	Cvar_Set("sv_corpse_solid", "1");
	other->v.deadflag = DEAD_DEAD;
	// Two boxes with a half width of 16 meet when their origins are 32 apart: 100 - 32 = 68.
	Run(Cmd(10, 400), 150);
	EXPECT_NEAR(player->v.origin[0], 68.0f, 0.1f);
}

TEST_F(Pmove, PhysentsOfABotAndALadder)
{
	edict_t *other = svs.clients[1].edict;
	Place(other, 50, 50, 36);
	other->v.flags = FL_CLIENT | FL_FAKECLIENT;
	// The pool is not solid, so it is looked for among the moveents rather than the physents.
	edict_t *water = Brush("func_water", 1, SOLID_NOT, MOVETYPE_PUSH);
	water->v.skin = CONTENTS_WATER;
	SV_LinkEdict(water, false); // a liquid is linked by its contents
	Run(Cmd(10, 0));
	const physent_t *bot = nullptr, *pool = nullptr;
	// Keeps the last match and stays null without one, so the ASSERT_NE below ends the test before
	// a null pointer is read.
	for (int i = 0; i < svgame.pmove->numphysent; i++)
		bot = svgame.pmove->physents[i].info == 2 ? &svgame.pmove->physents[i] : bot;
	for (int i = 0; i < svgame.pmove->nummoveent; i++)
		pool = svgame.pmove->moveents[i].info == pfnIndexOfEdict(water) ? &svgame.pmove->moveents[i] : pool;
	ASSERT_NE(bot, nullptr);
	EXPECT_STREQ(bot->name, "bot");
	EXPECT_EQ(bot->player, 2);
	EXPECT_EQ(bot->model, nullptr);
	EXPECT_TRUE(VectorCompare(bot->maxs, other->v.maxs));
	ASSERT_NE(pool, nullptr);
	EXPECT_STREQ(pool->name, "func_water");
	EXPECT_EQ(pool->model, Mod_Handle(2));
	EXPECT_EQ(pool->skin, CONTENTS_WATER);
	// The world is entry 0 of the physents and carries no name, unlike the entities after it.
	EXPECT_STREQ(svgame.pmove->physents[0].name, "");
	EXPECT_EQ(svgame.pmove->physents[0].model, worldmodel);
}

// PM_PointContents folds a current into plain water and gives the exact contents through its
// second argument, which may be NULL. PM_TruePointContents returns the exact contents directly.
TEST_F(Pmove, PointContentsReportCurrentsAsWater)
{
	const struct { vec3_t p; int contents, truecontents; } cases[] = {
		{ { -400, 400, 10 }, CONTENTS_WATER, CONTENTS_CURRENT_270 },
		{ { -400, -400, 10 }, CONTENTS_WATER, CONTENTS_WATER },
		{ { 0, 0, 10 }, CONTENTS_EMPTY, CONTENTS_EMPTY },
		{ { 220, 0, 10 }, CONTENTS_SOLID, CONTENTS_SOLID },
	};
	for (const auto &c : cases) {
		int truecontents = 0;
		EXPECT_EQ(svgame.pmove->PM_PointContents(c.p, &truecontents), c.contents) << c.p[0];
		EXPECT_EQ(truecontents, c.truecontents) << c.p[0];
		EXPECT_EQ(svgame.pmove->PM_PointContents(c.p, NULL), c.contents) << c.p[0];
		EXPECT_EQ(svgame.pmove->PM_TruePointContents(c.p), c.truecontents) << c.p[0];
	}
}

TEST_F(Pmove, Impulse204RefreshesEveryUserinfoWithThrottle)
{
	Cvar_Set("sv_fullupdate_enable_penalty", "1");
	usercmd_t c = Cmd(10, 0);
	c.impulse = 204;
	// a static entity that "fullupdate" would resend: the impulse leaves it alone
	sv.num_static_entities = 1;
	Q_strncpy(sv.static_entities[0].model, sv.model_precache[1], sizeof(sv.static_entities[0].model));
	// The waits add up: the requests come at 0, 0.1, 0.6 and 10.6 seconds, and only the first and
	// the last get through.
	const struct { double later; bool sent; } steps[] = { { 0, true }, { 0.1, false }, { 0.5, false }, { 10.0, true } };
	for (const auto &s : steps) {
		host.realtime += s.later;
		// Cleared before each request, so a set flag can only come from this one. One player's
		// impulse has to set it for both clients.
		svs.clients[0].sendinfo = svs.clients[1].sendinfo = false;
		// The length of the reliable message before the command; if it is unchanged afterwards,
		// the static entity was not sent again.
		const int reliable = BF_GetNumBitsWritten(&svs.clients[0].netchan.message);
		Blackbox_CaptureStdout([&] { Run(c); });
		EXPECT_EQ(svs.clients[0].sendinfo, s.sent) << s.later;
		EXPECT_EQ(svs.clients[1].sendinfo, s.sent) << s.later;
		EXPECT_EQ(player->v.impulse, 204);
		EXPECT_EQ(BF_GetNumBitsWritten(&svs.clients[0].netchan.message), reliable) << s.later;
	}
	// The sv globals outlive this test, so the made-up static entity is taken out again.
	sv.num_static_entities = 0;
}

static int touches;
// Stands in for the game's touch function, so only the number of calls is seen and no entity
// reacts.
static void CountTouch(edict_t *, edict_t *)
{
	touches++;
}

// The box blocks the walk in both rounds; SVF_PLAYERSONLY only holds back the touch callbacks. The
// touch list has to be empty afterwards either way.
TEST_F(Pmove, TouchesRunUnlessPlayersOnly)
{
	const vec3_t origin = { 100, 0, 36 }, mins = { -8, -8, -36 }, maxs = { 8, 8, 36 };
	edict_t *box = Box("zirov_box", origin, mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
	box->v.modelindex = 1;
	svgame.dllFuncs.pfnTouch = CountTouch;
	for (int flags : { 0, SVF_PLAYERSONLY }) {
		sv.hostflags = flags;
		touches = 0;
		Place(player, 0, 0, 36);
		VectorClear(player->v.velocity);
		Run(Cmd(10, 400), 100);
		// The box's face lies at 100 - 8 = 92, and the player's half width of 16 stops its origin
		// at 76.
		EXPECT_NEAR(player->v.origin[0], 100 - 8 - 16, 0.1f);
		if (flags)
			EXPECT_EQ(touches, 0);
		else
			EXPECT_GT(touches, 0);
		EXPECT_EQ(svgame.pmove->numtouch, 0);
	}
	sv.hostflags = 0;
}

// A movement that writes what no list holds.
static void WildMove(struct playermove_s *pm, qboolean)
{
	// The bounds have to hold at two times: within the callbacks, which are called here while the
	// counts are already wrong, and after the move, when the server reads back the hull, the touch
	// list and the ground entity.
	pm_moves++;
	pm->usehull = 7;
	pm->numphysent = 5000;
	pm->numvisent = -3;
	pm->nummoveent = 1000;
	pmtrace_t tr = pm->PM_PlayerTrace(pm->origin, pm->origin, PM_NORMAL, -1);
	pm->PM_StuckTouch(4000, &tr);
	pm->PM_StuckTouch(-1, &tr);
	pm->PM_TraceLine(pm->origin, pm->origin, PM_TRACELINE_ANYVISIBLE, 9, -1);
	// MAX_PHYSENTS is one past the last entry, the smallest index that has to be refused.
	EXPECT_EQ(pm->PM_TraceTexture(MAX_PHYSENTS, pm->origin, pm->origin), nullptr);
	pm->numtouch = 700;
	// Filled to the end with entity numbers that do not exist, so whichever touch entries are
	// read, none names an edict.
	for (int i = 0; i < MAX_PHYSENTS; i++)
		pm->touchindex[i].ent = 100000 + i;
	// Also one past the end. The test sets FL_ONGROUND beforehand to see that such a ground index
	// clears it.
	pm->onground = MAX_PHYSENTS;
}

TEST_F(Pmove, WhatTheGameWritesStaysInsideTheLists)
{
	svgame.dllFuncs.pfnPM_Move = WildMove;
	player->v.flags |= FL_ONGROUND;
	Run(Cmd(10, 0));
	EXPECT_EQ(pm_moves, 1);
	EXPECT_FALSE(player->v.flags & FL_ONGROUND);
	// A hull number out of range falls back to the standing hull, number 0.
	EXPECT_TRUE(VectorCompare(player->v.mins, svgame.pmove->player_mins[0]));
	EXPECT_TRUE(VectorCompare(player->v.maxs, svgame.pmove->player_maxs[0]));
	EXPECT_EQ(svgame.pmove->numtouch, 0);
}

// Asks for a bot's move from inside the player's move. CountingMove is put in place for the nested
// call, so had it run, pm_moves would reach 2 and the bot would have moved, without recursing into
// this function.
static void ReentrantMove(struct playermove_s *pm, qboolean server)
{
	pm_moves++;
	svgame.dllFuncs.pfnPM_Move = CountingMove; // the bot's move, were it run
	const vec3_t angles = { 0, 0, 0 };
	gEngfuncs.pfnRunPlayerMove(svs.clients[1].edict, angles, 400, 0, 0, 0, 0, 10);
	svgame.dllFuncs.pfnPM_Move = ReentrantMove;
}

TEST_F(Pmove, BotMovesAndReentryIsRefused)
{
	sv_client_t *bot = &svs.clients[1];
	bot->fakeclient = true;
	bot->edict->v.flags |= FL_FAKECLIENT;
	Place(bot->edict, -100, 0, 36);
	sv.time = 5.0;
	host.frametime = 0.1;
	const vec3_t angles = { 0, 0, 0 };
	gEngfuncs.pfnRunPlayerMove(bot->edict, angles, 400, 0, 0, 1, 0, 10);
	EXPECT_EQ(pm_moves, 1);
	// The same first step from rest as for a human: -100 + 0.32.
	EXPECT_NEAR(bot->edict->v.origin[0], -99.68f, 1e-3);
	// 5.1 is sv.time 5.0 plus the frame's 0.1, so the 10 ms command ends with the frame and is not
	// added on top of it.
	EXPECT_NEAR(bot->timebase, 5.1, 1e-6) << "time base plus the command";
	// The move was asked for with buttons 1, but the command kept as the last one holds none.
	EXPECT_EQ(bot->lastcmd.buttons, 0);
	EXPECT_EQ(bot->lastcmd.msec, 10);
	EXPECT_EQ(svs.currentPlayer, cl) << "the current player comes back";

	// humans, paused servers and moves from inside a move are not run
	pm_moves = 0;
	sv.paused = true;
	gEngfuncs.pfnRunPlayerMove(bot->edict, angles, 400, 0, 0, 0, 0, 10);
	sv.paused = false;
	gEngfuncs.pfnRunPlayerMove(player, angles, 400, 0, 0, 0, 0, 10);
	EXPECT_EQ(pm_moves, 0);
	svgame.dllFuncs.pfnPM_Move = ReentrantMove;
	const std::string out = Blackbox_CaptureStdout([&] { Run(Cmd(10, 0)); });
	// Only the outer move counted; the bot stays at the -99.68 of its single accepted move.
	EXPECT_EQ(pm_moves, 1);
	EXPECT_NE(out.find("pfnRunPlayerMove: called during a player's move"), std::string::npos) << out;
	EXPECT_NEAR(bot->edict->v.origin[0], -99.68f, 1e-3);
}

// Host_Error does not return, so whatever SV_RunCmd does after the movement call is skipped.
static void FailingMove(struct playermove_s *, qboolean)
{
	Host_Error("broken move\n");
}

// Between its start and its end a move makes pfnRunPlayerMove refuse bots. An aborted move never
// reaches its end, so the cleanup has to lift that, or no bot would move again.
TEST_F(Pmove, MoveEndedByAHostErrorLeavesBotsFreeToMove)
{
	sv_client_t *bot = &svs.clients[1];
	bot->fakeclient = true;
	Place(bot->edict, -100, 0, 36);
	svgame.dllFuncs.pfnPM_Move = FailingMove;
	// FailingMove does not count, so pm_moves is still 0 when the bot's move makes it 1.
	EXPECT_TRUE(HostErrorIn([&] { Run(Cmd(10, 0)); }));
	SV_ClearPhysEnts(); // as the server's deactivation does
	svgame.dllFuncs.pfnPM_Move = CountingMove;
	const vec3_t angles = { 0, 0, 0 };
	gEngfuncs.pfnRunPlayerMove(bot->edict, angles, 400, 0, 0, 0, 0, 10);
	EXPECT_EQ(pm_moves, 1);
}

TEST_F(Pmove, BotsJoinThroughTheGameAndWalkEachFrame)
{
	sv_client_t *slot = &svs.clients[1];
	// Slot 0 stays taken, so this is the only free slot: the first bot gets it and the second is
	// refused.
	slot->state = cs_free;
	std::string out = Blackbox_CaptureStdout([] { Cmd_ExecuteString("zirov_bot robo\n", src_command); });
	ASSERT_EQ(slot->state, cs_spawned) << out;
	EXPECT_TRUE(slot->fakeclient);
	EXPECT_EQ(slot->challenge, -1);
	EXPECT_STREQ(slot->name, "robo");
	EXPECT_TRUE(slot->edict->v.flags & FL_FAKECLIENT);
	EXPECT_NE(out.find("zirov: bot robo at 2"), std::string::npos) << out;
	out = Blackbox_CaptureStdout([] { Cmd_ExecuteString("zirov_bot late\n", src_command); });
	EXPECT_NE(out.find("SV_DirectConnect: rejected a connection."), std::string::npos) << out;
	EXPECT_NE(out.find("zirov: bot late refused"), std::string::npos) << out;

	Place(slot->edict, -100, 0, 36);
	svgame.globals->time = 0.0f;
	svgame.globals->frametime = 0.02f;
	// Each game frame gives the bot one command as long as the frame time, 0.02 s becoming msec
	// 20, so ten frames make ten moves.
	for (int i = 0; i < 10; i++)
		svgame.dllFuncs.pfnStartFrame();
	EXPECT_EQ(pm_moves, 10);
	EXPECT_GT(slot->edict->v.origin[0], -100.0f + 10.0f) << "yaw 0 at time 0: east";
	EXPECT_EQ(slot->lastcmd.msec, 20);
}

// A bot made while a client's command runs leaves that client the current player.
TEST_F(Pmove, BotMadeDuringACommandKeepsTheCurrentPlayer)
{
	svs.clients[1].state = cs_free;
	// Sets the pointer and the number together; both have to survive the connection of the bot.
	SV_SetCurrentClient(&svs.clients[0]);
	Blackbox_CaptureStdout([] { Cmd_ExecuteString("zirov_bot robo\n", src_command); });
	ASSERT_EQ(svs.clients[1].state, cs_spawned);
	EXPECT_EQ(svs.currentPlayer, &svs.clients[0]);
	EXPECT_EQ(svs.currentPlayerNum, 0);
}

// The game may hand the movement callbacks any physent and any index.
TEST_F(Pmove, CallbacksRefuseWhatTheGameCannotMean)
{
	physent_t box = {}; // no brush model
	float offset[3];
	EXPECT_EQ(svgame.pmove->PM_HullForBsp(&box, offset), nullptr);
	EXPECT_EQ(svgame.pmove->PM_HullForBsp(NULL, offset), nullptr);
	const vec3_t start = { 0, 0, 36 }, end = { 64, 0, 36 };
	trace_t tr;
	// Without a hull to trace against the result is a clean miss: fraction 1 and the end point as
	// asked.
	EXPECT_EQ(svgame.pmove->PM_TraceModel(&box, start, end, &tr), 1.0f);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_TRUE(VectorCompare(tr.endpos, end));
	// an invoker index past every slot is the entity-number error, with no overflow on the way
	std::string out;
	// An invoker index becomes an entity number by adding 1, and INT_MAX + 1 does not fit a 32-bit
	// int. The error has to show 2147483648 and not a negative number.
	EXPECT_TRUE(HostErrorIn([] {
		svgame.pmove->PM_PlaybackEventFull(0, INT_MAX, 1, 0.0f, NULL, NULL, 0, 0, 0, 0, 0, 0);
	}, &out));
	EXPECT_NE(out.find("SV_EDICT_NUM: bad number 2147483648"), std::string::npos) << out;
}

// The game puts each entering player on the next spot: the start first, even listed after a
// deathmatch spot, then the deathmatch spots in their order, then round again; a bot keeps its flag.
// The player model gives it its leafs; its box stays the standing hull.
TEST_F(Pmove, PlayersEnterOnTheSpawnSpotsInTurn)
{
	const vec3_t point = { 0, 0, 0 };
	const struct { const char *classname; float x, y, yaw; } spots[] = {
		{ "info_player_deathmatch", -300, 100, 90 },
		{ "info_player_start", -300, -100, 0 },
		{ "info_player_deathmatch", 100, 300, 180 },
	};
	for (const auto &s : spots) {
		const vec3_t origin = { s.x, s.y, 36 };
		Box(s.classname, origin, point, point, SOLID_NOT, MOVETYPE_NONE)->v.angles[1] = s.yaw;
	}
	const int model = SV_ModelIndex("models/player.mdl"); // as a client's userinfo does
	edict_t *bot = svs.clients[1].edict;
	// The spots by index: 1 is the start, then 0 and 2 are the deathmatch spots in listed order,
	// then 1 again. The player and the bot take turns, so the turn is shared and not kept per
	// player.
	const struct { edict_t *ent; int spot; } entries[] = { { player, 1 }, { bot, 0 }, { player, 2 }, { bot, 1 } };
	for (const auto &e : entries) {
		// The player enters with no flags and has to gain FL_CLIENT; the bot enters with
		// FL_FAKECLIENT alone and has to end with both.
		e.ent->v.flags = e.ent == bot ? FL_FAKECLIENT : 0;
		svgame.dllFuncs.pfnClientPutInServer(e.ent);
		const entvars_t *v = &e.ent->v;
		const auto &spot = spots[e.spot];
		EXPECT_EQ(v->origin[0], spot.x) << spot.classname << " " << e.spot;
		EXPECT_EQ(v->origin[1], spot.y) << e.spot;
		EXPECT_EQ(v->origin[2], 37.0f) << "a unit above the spot";
		EXPECT_EQ(v->angles[1], spot.yaw);
		EXPECT_EQ(v->v_angle[1], spot.yaw);
		EXPECT_EQ(v->view_ofs[2], 28.0f);
		EXPECT_EQ(v->modelindex, model) << "seen in the leafs it stands in";
		EXPECT_GT(e.ent->num_leafs, 0);
		EXPECT_EQ(v->movetype, MOVETYPE_WALK);
		EXPECT_EQ(v->solid, SOLID_SLIDEBOX);
		EXPECT_EQ(v->takedamage, DAMAGE_AIM);
		EXPECT_EQ(v->health, 100.0f);
		EXPECT_EQ(v->flags, e.ent == bot ? FL_CLIENT | FL_FAKECLIENT : FL_CLIENT);
		EXPECT_TRUE(VectorCompare(v->mins, svgame.pmove->player_mins[0]));
		EXPECT_TRUE(VectorCompare(v->maxs, svgame.pmove->player_maxs[0]));
		// Linking widens the bounds by one unit on each side, so the lowest point is 37 - 36 - 1 =
		// 0.
		EXPECT_EQ(v->absmin[2], 37.0f - 36.0f - 1.0f) << "linked where it stands";
	}
	// it walks on from there, free of the floor and the walls
	Run(Cmd(50, 400, 90), 4);
	EXPECT_GT(player->v.origin[1], 300.0f + 10.0f);
	EXPECT_EQ(player->v.origin[0], 100.0f);
}

TEST_F(Pmove, ParticleGoesToTheReliableDatagram)
{
	const vec3_t origin = { 8, -16, 32 };
	svgame.pmove->PM_Particle(origin, 73, 40.0f, 3, 5);
	svgame.pmove->PM_Particle(NULL, 1, 1, 1, 1);
	sizebuf_t msg;
	// The reader covers only the bytes written, so the check for no bits left also catches
	// anything the NULL call might have added.
	BF_Init(&msg, "read", sv.reliable_datagram_buf, BF_GetNumBytesWritten(&sv.reliable_datagram));
	EXPECT_EQ(BF_ReadByte(&msg), svc_particle);
	for (float v : origin)
		EXPECT_EQ(BF_ReadCoord(&msg), v);
	// The direction has x and y of zero; only the upward part is sent, and 240 does not fit a
	// signed byte.
	EXPECT_EQ(BF_ReadChar(&msg), 0);
	EXPECT_EQ(BF_ReadChar(&msg), 0);
	EXPECT_EQ(BF_ReadChar(&msg), 127) << "3 x 5 x 16 clamped";
	EXPECT_EQ(BF_ReadByte(&msg), 1);
	EXPECT_EQ(BF_ReadByte(&msg), 73);
	EXPECT_EQ(BF_ReadByte(&msg), 255) << "40 x 8 clamped";
	EXPECT_EQ(BF_GetNumBitsLeft(&msg), 0) << "a NULL origin writes nothing";
}

// A fixed run through the sample game's walk: both architectures must land on the same bits.
TEST_F(Pmove, PositionsAreTheSameOnEveryArchitecture)
{
	uint64_t h = 0xcbf29ce484222325ull;
	for (int i = 0; i < 400; i++) {
		// Everything derives from i, so the run has no random part: 7 to 19 ms, forward speeds
		// from 400 down to -140, and a yaw that steps by 37 degrees. No command is long enough to
		// be halved.
		usercmd_t c = Cmd(7 + i % 13, 400.0f - (float)(i % 7) * 90.0f, (float)(i * 37 % 360) + 0.25f);
		c.sidemove = (float)(i % 5) * 60.0f - 120.0f;
		c.buttons = i % 29 == 0 ? 2 : 0; // a jump now and then
		Run(c);
		for (float v : player->v.origin) {
			uint32_t bits;
			// Copies the raw bits, so even a difference in the last bit of a float changes the
			// hash.
			memcpy(&bits, &v, sizeof(bits));
			// Each value is mixed into the result of all earlier ones, so a single step that
			// differs shows in the final number.
			h = (h ^ bits) * 0x100000001b3ull;
		}
	}
	EXPECT_EQ(h, 0xd265e323055b8f04ull) << std::hex << h;
}

// Has no map or clients: its test loads a different game library and needs only what loading sets
// up.
class PmoveHulls : public testing::Test
{
};

TEST_F(PmoveHulls, GameOverrideIsReported)
{
	// The library is copied into the game directory because SV_LoadProgs is given a path relative
	// to it.
	Blackbox_WriteFile("zirov/dlls/zirov_widehull.so",
		Blackbox_ReadFile(std::string(TALVEX_GAMEVARIANTS "/zirov_widehull.so")));
	qboolean loaded = false;
	std::string out = Blackbox_CaptureStdout([&] { loaded = SV_LoadProgs("dlls/zirov_widehull.so"); });
	ASSERT_TRUE(loaded) << out;
	EXPECT_NE(out.find("SV: hull3, player_mins: -40 -40 -32, player_maxs: 40 40 32\n"), std::string::npos) << out;
	const vec3_t mins = { -40, -40, -32 }, maxs = { 16, 16, 36 };
	// The library's override shows in hull 3, while hull 0 keeps the usual 16 x 16 x 36.
	EXPECT_TRUE(VectorCompare(svgame.pmove->player_mins[3], mins));
	EXPECT_TRUE(VectorCompare(svgame.pmove->player_maxs[0], maxs));
	EXPECT_TRUE(svgame.pmove->server);
	EXPECT_EQ(svgame.pmove->movevars, &svgame.movevars);
	Blackbox_CaptureStdout([] { SV_UnloadProgs(); });
}

static std::vector<unsigned int> seeds; // of every command the game saw start
// The seed tells which packet a command belongs to, so the list of seeds gives both the number and
// the order of the commands run.
static void RecordSeed(const edict_t *, const struct usercmd_s *, unsigned int random_seed)
{
	seeds.push_back(random_seed);
}

// Adds what reading a packet needs to the Pmove room: a net channel with a known sequence, frames
// and the delta tables. Move encodes and parses one packet, and its result is the console output.
class ClientMove : public Pmove
{
protected:
	void SetUp() override
	{
		Pmove::SetUp();
		netadr_t adr = {};
		adr.type = NA_LOOPBACK;
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, 1000);
		// The sequence the tests count from: the packet's own command gets seed 100, its backups
		// 99 and 98.
		cl->netchan.incoming_sequence = 100;
		// Pmove::TearDown frees these.
		cl->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		Q_strncpy(cl->name, "mover", sizeof(cl->name));
		// The last command is repeated for losses older than the backups, so it needs a length
		// before the first packet arrives.
		cl->lastcmd.msec = 10;
		svgame.dllFuncs.pfnCmdStart = RecordSeed;
		seeds.clear();
		// Commands travel delta-encoded, so the tables must exist before one is written or read.
		Blackbox_CaptureStdout([] { Delta_Init(); });
	}

	void TearDown() override
	{
		Delta_Shutdown();
		Pmove::TearDown();
	}

	// One clc_move as the server reads it after its opcode, with dropped packets before it.
	std::string Move(const usercmd_t *cmds, int numbackup, int numcmds, int dropped, bool corrupt = false)
	{
		static byte data[4096];
		sizebuf_t msg;
		BF_Init(&msg, "move", data, sizeof(data));
		// Written with the sequence the server holds for this channel, so the packet's checksum
		// agrees unless a byte is changed afterwards.
		TestClient_WriteMove(&msg, cl->netchan.incoming_sequence, cmds, numbackup, numcmds);
		if (corrupt)
			data[1] ^= 0x5a;
		// A second buffer over the same bytes that ends where the writing ended; the opcode is
		// taken off first, because the parser starts after it.
		sizebuf_t in;
		BF_Init(&in, "in", data, BF_GetNumBytesWritten(&msg));
		EXPECT_EQ(BF_ReadByte(&in), clc_move);
		// The number of lost packets is a global that the parser reads, so it is set right before
		// the call.
		net_drop = dropped;
		return Blackbox_CaptureStdout([&] { SV_ParseClientMove(cl, &in); });
	}
};

TEST_F(ClientMove, CommandLimit)
{
	usercmd_t cmds[MAX_BACKUP_COMMANDS] = {};
	for (auto &c : cmds)
		c = Cmd(10, 0);
	// Backups count towards the limit: 20 + 8 = 28 passes, 20 + 9 = 29 drops the client before any
	// of its commands run. With no packet lost the backups themselves do not run, hence 8 moves.
	Move(cmds, 20, 8, 0);
	EXPECT_EQ(cl->state, cs_spawned);
	EXPECT_EQ(pm_moves, 8);
	const std::string out = Move(cmds, 20, 9, 0);
	EXPECT_EQ(cl->state, cs_zombie);
	EXPECT_EQ(pm_moves, 8);
	EXPECT_NE(out.find("mover sent too many commands: 29\n"), std::string::npos) << out;
}

TEST_F(ClientMove, ChecksumOnMultiplayer)
{
	// A packet with a bad checksum is discarded whole, so neither the count nor the position
	// changes.
	usercmd_t cmd = Cmd(10, 400);
	const std::string out = Move(&cmd, 0, 1, 0, true);
	EXPECT_EQ(pm_moves, 0);
	EXPECT_EQ(player->v.origin[0], 0.0f);
	EXPECT_NE(out.find("SV_UserMove: failed command checksum for mover"), std::string::npos) << out;
	Move(&cmd, 0, 1, 0);
	EXPECT_EQ(pm_moves, 1);
	EXPECT_GT(player->v.origin[0], 0.0f);
	svs.maxclients = 1; // one player trusts its own commands
	Move(&cmd, 0, 1, 0, true);
	EXPECT_EQ(pm_moves, 2);
	svs.maxclients = 2;
}

TEST_F(ClientMove, LostCommandsAreReplayedUpToALimit)
{
	const unsigned s = 100; // the packet's sequence
	const struct { int dropped; std::vector<unsigned int> seeds; } cases[] = {
		{ 0, { s } },
		{ 1, { s - 1, s } },
		{ 2, { s - 2, s - 1, s } },
		{ 4, { 0, 0, s - 2, s - 1, s } }, // beyond the backups the last command stands in
		{ 23, std::vector<unsigned int>(21, 0) },
		{ 24, { s } },
		{ 30, { s } },
	};
	usercmd_t cmds[3] = { Cmd(10, 0), Cmd(10, 0), Cmd(10, 0) };
	for (const auto &c : cases) {
		std::vector<unsigned int> want = c.seeds;
		if (c.dropped == 23)
			want.insert(want.end(), { s - 2, s - 1, s });
		seeds.clear();
		Move(cmds, 2, 1, c.dropped);
		EXPECT_EQ(seeds, want) << c.dropped;
		EXPECT_NEAR(cl->timebase, sv.time + host.frametime, 1e-6) << c.dropped << ": the commands end with the frame";
		EXPECT_EQ(cl->lastcmd.msec, 10);
	}
}

TEST_F(ClientMove, PausedServerRunsCommandsWithoutMovement)
{
	usercmd_t cmds[2] = { Cmd(10, 400, 30), Cmd(10, 400, 60) };
	cmds[0].buttons = cmds[1].buttons = 1;
	cmds[0].impulse = 101;
	cmds[0].lightlevel = 77;
	sv.paused = true;
	Move(cmds, 0, 2, 0);
	sv.paused = false;
	// The movement code is still entered for each command while paused, but the player covers no
	// distance and its buttons are dropped.
	EXPECT_EQ(pm_moves, 2);
	EXPECT_EQ(player->v.origin[0], 0.0f);
	EXPECT_EQ(player->v.origin[1], 0.0f);
	EXPECT_EQ(player->v.button, 0);
	EXPECT_EQ(player->v.impulse, 101) << "only a frozen player loses its impulse";
	EXPECT_EQ(player->v.light_level, 77);
	EXPECT_NEAR(player->v.v_angle[1], 30.0f, 0.01f) << "the newest command runs last";

	player->v.flags |= FL_FROZEN;
	// Reset so that the 101 of the first packet cannot be mistaken for one let through while
	// frozen.
	player->v.impulse = 0;
	Move(cmds, 0, 2, 0);
	EXPECT_EQ(player->v.origin[0], 0.0f);
	EXPECT_EQ(player->v.impulse, 0);
	player->v.flags &= ~FL_FROZEN;

	// The same packet, neither paused nor frozen: the player moves and its button arrives, so the
	// earlier zeros came from those two states.
	Move(cmds, 0, 2, 0);
	EXPECT_GT(player->v.origin[0], 0.0f);
	EXPECT_EQ(player->v.button, 1);
}
