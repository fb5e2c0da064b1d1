// Lag compensation on a running map with four slots: the shooter in slot 0 has a ring of sent
// frames built by hand, whose entity states show the other players where it saw them. The clock
// stands past two days of uptime, where a float no longer holds the target time to the
// millisecond.
#include <sys/stat.h>
#include <functional>
#include <string>
#include <vector>
#include "cmd.h"
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "sv_test_env.h"
#include "sv_unlag.h"
#include "sv_world.h"

static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

static const double kNow = 200000.31;
static const int kRing = 1024;
static const uint32_t kSequence = 500; // the shooter's next outgoing sequence
static const vec3_t kMins = { -16, -16, -36 }, kMaxs = { 16, 16, 36 };

// Where each slot's player stands now; slot 2 is connected but not spawned.
static const vec3_t kShooter = { -300, 0, 36 }, kTarget = { 0, -100, 36 }, kIdle = { 200, 200, 36 },
					kOther = { 200, -300, 36 };

static int RefuseLagCompensation(void)
{
	return 0;
}

class Unlag : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		Mod_Init();
		mb_map_t map;
		MapBuild_Init(&map);
		std::string error;
		const char *text = "world -512 -512 0 512 512 256 wall\n"
						   "entity worldspawn\n"
						   "entity info_player_deathmatch origin \"0 0 36\"\n";
		ASSERT_TRUE(MapBuild_Parse(&map, text, &error)) << error;
		const mb_write_t how = { 30, false, MB_CORRUPT_NONE };
		std::vector<uint8_t> bsp;
		ASSERT_TRUE(MapBuild_Write(&map, &how, &bsp, &error)) << error;
		mkdir("zirov/maps", 0755);
		Blackbox_WriteFile("zirov/maps/unlag.bsp", std::string(bsp.begin(), bsp.end()));
		host.framecount = 10; // past start-up
		Cvar_Set("maxplayers", "4");
		Cvar_Set("deathmatch", "1");
		Test_Command("map unlag");
	}

	static void TearDownTestSuite()
	{
		Blackbox_CaptureStdout([] {
			SV_Shutdown(false);
			SV_UnloadProgs();
		});
		Mod_Shutdown();
		host.framecount = 0;
		Cvar_Set("maxplayers", "1");
	}

	void SetUp() override
	{
		ASSERT_EQ(sv.state, ss_active);
		ASSERT_EQ(svs.maxclients, 4);
		host.realtime = kNow;
		for (const char *name : { "sv_unlag", "sv_maxunlag", "sv_unlagpush" })
			Cvar_Reset(name);
		saved_ring = svs.packet_entities;
		saved_count = svs.num_client_entities;
		saved_next = svs.next_client_entities;
		svs.packet_entities = (entity_state_t *)Mem_Alloc(host.mempool, sizeof(entity_state_t) * kRing);
		svs.num_client_entities = kRing;
		svs.next_client_entities = 0;

		const vec3_t *origins[] = { &kShooter, &kTarget, &kIdle, &kOther };
		for (int i = 0; i < 4; i++) {
			sv_client_t *cl = &svs.clients[i];
			cl->state = i == 2 ? cs_connected : cs_spawned;
			Q_snprintf(cl->name, sizeof(cl->name), "player%d", i);
			edict_t *e = cl->edict;
			e->v.solid = SOLID_SLIDEBOX;
			e->v.movetype = MOVETYPE_WALK;
			e->v.health = 100;
			VectorCopy(*origins[i], e->v.origin);
			SV_SetMinMaxSize(e, kMins, kMaxs);
		}
		shooter = &svs.clients[0];
		target = svs.clients[1].edict;
		shooter->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		shooter->netchan.outgoing_sequence = kSequence;
		shooter->local_weapons = shooter->lag_compensation = true;
		shooter->latency = 0.125f;
		shooter->cl_updaterate = 0.05;
		shooter->lastcmd.lerp_msec = 0;
	}

	void TearDown() override
	{
		svgame.has_update = false;
		for (int i = 0; i < 4; i++) {
			sv_client_t *cl = &svs.clients[i];
			if (cl->frames)
				Mem_Free(cl->frames);
			cl->frames = NULL;
			cl->state = cs_free;
			cl->fakeclient = false;
		}
		Mem_Free(svs.packet_entities);
		svs.packet_entities = saved_ring;
		svs.num_client_entities = saved_count;
		svs.next_client_entities = saved_next;
	}

	static entity_state_t State(int number, float x, float y, int health = 100, int effects = 0)
	{
		entity_state_t s = {};
		s.number = number;
		VectorSet(s.origin, x, y, 36);
		s.health = health;
		s.effects = effects;
		return s;
	}

	// The frame sent k datagrams ago, age seconds before now, its states stored next in the ring.
	client_frame_t *Send(int k, double age, const std::vector<entity_state_t> &states)
	{
		client_frame_t *frame = &shooter->frames[(kSequence - k) & SV_UPDATE_MASK];
		frame->senttime = kNow - age;
		frame->first_entity = svs.next_client_entities;
		frame->num_entities = (int)states.size();
		for (const entity_state_t &s : states)
			svs.packet_entities[svs.next_client_entities++ % svs.num_client_entities] = s;
		return frame;
	}

	// 40 frames, one every 0.05 s: the target walked east at 100 units a second to where it
	// stands, the shooter stood still.
	void Walk(void)
	{
		for (int k = 40; k >= 1; k--)
			Send(k, 0.05 * k, { State(1, kShooter[0], kShooter[1]), State(2, (float)(-5.0 * k), kTarget[1]) });
	}

	// n states of other clients' snapshots
	static void Fill(int n, const entity_state_t &s)
	{
		for (int i = 0; i < n; i++)
			svs.packet_entities[svs.next_client_entities++ % svs.num_client_entities] = s;
	}

	// The frames of 0.2 and 0.1 s, around the view time of the shooter's defaults.
	void Around(const entity_state_t &older, const entity_state_t &later)
	{
		Send(2, 0.2, { older });
		Send(1, 0.1, { later });
	}

	static std::string Shoot(edict_t *player)
	{
		return Blackbox_CaptureStdout([&] {
			Cmd_TokenizeString("shoot");
			svgame.dllFuncs.pfnClientCommand(player);
		});
	}

	sv_client_t *shooter = nullptr;
	edict_t *target = nullptr;

private:
	entity_state_t *saved_ring = nullptr;
	int saved_count = 0;
	int64_t saved_next = 0;
};

// The view time lies a quarter of the way from the older frame to the later one; the target is
// put there and relinked without touching the trigger it now stands in. The true position and box
// are the ones before; the restore brings them back. A player missing from the later frame takes
// the older frame's position; the shooter and a slot not in the game are never moved.
TEST_F(Unlag, SetupInterpolatesBetweenSnapshotsAndRestorePutsBack)
{
	edict_t *trigger = SV_AllocEdict();
	trigger->v.classname = SV_AllocString("zirov_trigger_remove");
	trigger->v.solid = SOLID_TRIGGER;
	trigger->v.movetype = MOVETYPE_NONE;
	const vec3_t tmins = { -48, -240, 0 }, tmaxs = { 48, -208, 72 };
	SV_SetMinMaxSize(trigger, tmins, tmaxs);

	// latency 0.125 and one update interval of 0.05: 0.175 s back, between the frames of 0.2 and 0.1
	Send(3, 0.3, { State(2, 0, -224) });
	Send(2, 0.2, { State(1, -250, 0), State(2, 20, -224), State(3, 0, 0), State(4, 100, -250) });
	Send(1, 0.1, { State(1, -200, 0), State(2, 40, -224), State(3, 10, 0) });
	vec3_t absmin, absmax;
	VectorCopy(target->v.absmin, absmin);
	VectorCopy(target->v.absmax, absmax);

	const std::string out = Blackbox_CaptureStdout([&] { SV_SetupMoveInterpolant(shooter); });
	EXPECT_TRUE(svgame.has_update);
	EXPECT_NEAR(target->v.origin[0], 25.0f, 1e-3);
	EXPECT_FLOAT_EQ(target->v.origin[1], -224.0f);
	EXPECT_FLOAT_EQ(target->v.absmin[1], absmin[1] - 124.0f);
	EXPECT_FALSE(trigger->free);
	EXPECT_FALSE(Contains(out, "touched")) << out;
	const edict_t *other = svs.clients[3].edict;
	EXPECT_FLOAT_EQ(other->v.origin[0], 100.0f);
	EXPECT_FLOAT_EQ(other->v.origin[1], -250.0f);
	EXPECT_TRUE(VectorCompare(shooter->edict->v.origin, kShooter));
	EXPECT_TRUE(VectorCompare(svs.clients[2].edict->v.origin, kIdle));

	vec3_t origin = {}, mins = {}, maxs = {};
	SV_GetTrueOrigin(shooter, 1, origin);
	SV_GetTrueMinMax(shooter, 1, mins, maxs);
	EXPECT_TRUE(VectorCompare(origin, kTarget));
	EXPECT_TRUE(VectorCompare(mins, absmin));
	EXPECT_TRUE(VectorCompare(maxs, absmax));
	for (int slot : { -1, 0, 2, 4, 31, 32 }) {
		vec3_t untouched = { 1, 2, 3 };
		SV_GetTrueOrigin(shooter, slot, untouched);
		EXPECT_EQ(untouched[0], 1.0f) << slot;
	}

	SV_RestoreMoveInterpolant(shooter);
	EXPECT_FALSE(svgame.has_update);
	EXPECT_TRUE(VectorCompare(target->v.origin, kTarget));
	EXPECT_TRUE(VectorCompare(target->v.absmin, absmin));
	EXPECT_TRUE(VectorCompare(other->v.origin, kOther));
	// with the set-up over nobody is displaced any more
	vec3_t after = { 1, 2, 3 };
	SV_GetTrueOrigin(shooter, 1, after);
	EXPECT_EQ(after[0], 1.0f);
	SV_FreeEdict(trigger);
}

// The target time: the latency (at most 1.5 s, then at most sv_maxunlag when positive), the
// interpolation lag (at most 0.1 s, at least the update interval) and the push; never later than
// now. The target walked at 100 units a second, so its x is -100 times how far back it was put.
TEST_F(Unlag, TargetTimeFromLatencyInterpolationAndPush)
{
	const struct { float latency; short lerp_msec; double interval; const char *maxunlag, *push; double back; } cases[] = {
		{ 0.1f, 0, 0.05, "0.5", "0", 0.15 },
		{ 2.0f, 0, 0.05, "0.5", "0", 0.55 },   // capped by sv_maxunlag
		{ 1.0f, 0, 0.05, "0.25", "0", 0.30 },
		{ 2.0f, 0, 0.05, "0", "0", 1.55 },     // no cvar cap: 1.5 s at most
		{ 1.0f, 0, 0.05, "0", "0", 1.05 },
		{ 0.1f, 80, 0.05, "0.5", "0", 0.18 },
		{ 0.1f, 250, 0.05, "0.5", "0", 0.20 }, // interpolation capped at 0.1 s
		{ 0.1f, 20, 0.05, "0.5", "0", 0.15 },  // raised to the update interval
		{ 0.1f, 0, 0.05, "0.5", "0.05", 0.10 },
		{ 0.0f, 0, 0.0, "0.5", "2", 0.05 },    // not later than now: the newest frame
	};
	Walk();
	for (const auto &c : cases) {
		shooter->latency = c.latency;
		shooter->lastcmd.lerp_msec = c.lerp_msec;
		shooter->cl_updaterate = c.interval;
		Cvar_Set("sv_maxunlag", c.maxunlag);
		Cvar_Set("sv_unlagpush", c.push);
		SV_SetupMoveInterpolant(shooter);
		EXPECT_NEAR(target->v.origin[0], -100.0 * c.back, 1e-3) << c.latency << " " << c.lerp_msec << " " << c.push;
		EXPECT_FLOAT_EQ(target->v.origin[1], kTarget[1]);
		SV_RestoreMoveInterpolant(shooter);
		EXPECT_TRUE(VectorCompare(target->v.origin, kTarget));
	}
}

// A negative sv_maxunlag becomes 0 through the cvar system at the next compensated command, which
// gets no latency; the commands after it are capped only at 1.5 s.
TEST_F(Unlag, NegativeMaxUnlagIsResetAndGivesNoLatencyOnce)
{
	Walk();
	shooter->latency = 2.0f;
	Cvar_Set("sv_maxunlag", "-1");
	const double backs[] = { 0.05, 1.55 };
	for (double back : backs) {
		SV_SetupMoveInterpolant(shooter);
		EXPECT_NEAR(target->v.origin[0], -100.0 * back, 1e-3) << back;
		EXPECT_STREQ(Cvar_VariableString("sv_maxunlag"), "0");
		EXPECT_EQ(sv_maxunlag->value, 0.0f);
		SV_RestoreMoveInterpolant(shooter);
	}
}

// Who is left where they stand, and whether the set-up stays in effect: dead, flagged or
// teleported players in the frames walked; frames whose states have left the shared ring; a view
// time too far after the frame found; and clients compensation does not apply to.
TEST_F(Unlag, WhoStaysWhereItStands)
{
	typedef std::function<void()> scenario_t;
	const struct { const char *what; scenario_t scenario; bool moved, in_effect; } cases[] = {
		{ "plain", [this] { Around(State(2, 20, -100), State(2, 40, -100)); }, true, true },
		{ "moved 128", [this] { Around(State(2, 20, -100), State(2, 148, -100)); }, true, true },
		{ "moved 129", [this] { Around(State(2, 20, -100), State(2, 20, 29)); }, false, true },
		{ "teleported in a newer frame", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 Send(0, 0.0, { State(2, 200, -100) }); // sent just now, after the view time
			 shooter->netchan.outgoing_sequence = kSequence + 1;
		 }, false, true },
		{ "dead when seen", [this] { Around(State(2, 20, -100, 0), State(2, 40, -100)); }, false, true },
		{ "dead later", [this] { Around(State(2, 20, -100), State(2, 40, -100, -5)); }, false, true },
		{ "no interpolation", [this] { Around(State(2, 20, -100, 100, EF_NOINTERP), State(2, 40, -100)); },
			false, true },
		// a ring of 8: the older frame's one state is number 0, the later frame's number 1; the
		// states other clients were sent follow
		{ "older state overwritten", [this] {
			 svs.num_client_entities = 8;
			 Around(State(2, 20, -100), State(2, 40, -100));
			 Fill(7, State(2, 30, -100));
		 }, false, false },
		{ "older frame at the ring's edge", [this] {
			 svs.num_client_entities = 8;
			 Around(State(2, 20, -100), State(2, 40, -100));
			 Fill(6, State(2, 30, -100));
		 }, false, false },
		{ "older frame just inside the ring", [this] {
			 svs.num_client_entities = 8;
			 Around(State(2, 20, -100), State(2, 40, -100));
			 Fill(5, State(2, 30, -100));
		 }, true, true },
		{ "newest frame 1.15 s before the view time", [this] { Send(1, 1.325, { State(2, 20, -100) }); },
			false, false },
		{ "newest frame 0.95 s before the view time", [this] { Send(1, 1.125, { State(2, 20, -100) }); },
			true, true },
		{ "bot", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 shooter->fakeclient = true;
		 }, false, false },
		{ "game refuses", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 svgame.dllFuncs.pfnAllowLagCompensation = RefuseLagCompensation;
		 }, false, false },
		{ "sv_unlag 0", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 Cvar_Set("sv_unlag", "0");
		 }, false, false },
		{ "weapons not predicted", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 shooter->local_weapons = false;
		 }, false, false },
		{ "not asked for", [this] {
			 Around(State(2, 20, -100), State(2, 40, -100));
			 shooter->lag_compensation = false;
		 }, false, false },
	};
	const auto allow = svgame.dllFuncs.pfnAllowLagCompensation;
	for (const auto &c : cases) {
		TearDown(); // every case on fresh slots and ring
		SetUp();
		c.scenario();
		SV_SetupMoveInterpolant(shooter);
		svgame.dllFuncs.pfnAllowLagCompensation = allow;
		EXPECT_EQ(!VectorCompare(target->v.origin, kTarget), c.moved) << c.what;
		EXPECT_EQ(svgame.has_update, (qboolean)c.in_effect) << c.what;
		SV_RestoreMoveInterpolant(shooter);
		EXPECT_TRUE(VectorCompare(target->v.origin, kTarget)) << c.what;
	}
}

// The restore puts back every player the set-up moved, whatever changed during the command,
// except one the command itself moved: it stays where the command left it.
TEST_F(Unlag, RestoreWhateverChangedDuringTheCommand)
{
	static const vec3_t kPushed = { 50, 50, 36 };
	typedef std::function<void()> change_t;
	const struct { const char *what; change_t change; const float *after; } cases[] = {
		{ "nothing", [] {}, kTarget },
		{ "sv_unlag 0", [] { Cvar_Set("sv_unlag", "0"); }, kTarget },
		{ "game refuses", [] { svgame.dllFuncs.pfnAllowLagCompensation = RefuseLagCompensation; }, kTarget },
		{ "client stops asking", [this] { shooter->lag_compensation = false; }, kTarget },
		{ "weapons no longer predicted", [this] { shooter->local_weapons = false; }, kTarget },
		{ "pushed by the command", [this] {
			 VectorCopy(kPushed, target->v.origin);
			 SV_LinkEdict(target, false);
		 }, kPushed },
	};
	const auto allow = svgame.dllFuncs.pfnAllowLagCompensation;
	for (const auto &c : cases) {
		TearDown(); // every case on fresh slots and ring
		SetUp();
		Around(State(2, 20, -100), State(2, 40, -100));
		SV_SetupMoveInterpolant(shooter);
		ASSERT_NEAR(target->v.origin[0], 25.0f, 1e-3) << c.what;
		c.change();
		SV_RestoreMoveInterpolant(shooter);
		svgame.dllFuncs.pfnAllowLagCompensation = allow;
		EXPECT_TRUE(VectorCompare(target->v.origin, c.after)) << c.what;
		EXPECT_FALSE(svgame.has_update) << c.what;
	}
}

// "shoot" traces from the eye along the view angles and names the player it meets; under
// compensation it meets the target where the shooter saw it.
TEST_F(Unlag, ShootHitsWhereTheShooterSawTheTarget)
{
	edict_t *player = shooter->edict;
	VectorSet(player->v.view_ofs, 0, 0, 28);
	// from the eye at (-300, 0, 64) the target's box spans z 0 .. 72 around (0, -100)
	const float yaw = (float)(Q_atan2(-100, 300) * 180.0 / M_PI);
	const struct { float pitch, yaw; const char *said; } cases[] = {
		{ 0, yaw, "zirov: shoot hit 2" }, { 10, yaw, "zirov: shoot hit 2" }, { -30, yaw, "zirov: shoot miss" },
		{ 0, 0, "zirov: shoot miss" }, { 0, yaw + 180, "zirov: shoot miss" },
	};
	for (const auto &c : cases) {
		VectorSet(player->v.v_angle, c.pitch, c.yaw, 0);
		const std::string out = Shoot(player);
		EXPECT_TRUE(Contains(out, c.said)) << c.pitch << " " << c.yaw << ": " << out;
	}

	VectorClear(player->v.v_angle);
	Around(State(2, 0, 0), State(2, 0, 0));
	SV_SetupMoveInterpolant(shooter);
	std::string out = Shoot(player);
	EXPECT_TRUE(Contains(out, "zirov: shoot hit 2")) << out;
	SV_RestoreMoveInterpolant(shooter);
	out = Shoot(player);
	EXPECT_TRUE(Contains(out, "zirov: shoot miss")) << out;

	// any other command is the game's to ignore
	out = Blackbox_CaptureStdout([&] {
		Cmd_TokenizeString("shoo t");
		svgame.dllFuncs.pfnClientCommand(player);
	});
	EXPECT_FALSE(Contains(out, "zirov: shoot")) << out;
}
