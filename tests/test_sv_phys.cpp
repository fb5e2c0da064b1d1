// The physics frame on a built map, against positions worked out by hand (frame time 0.1 s,
// gravity 800): falling and resting, bouncing, flying and sliding, stepping with friction,
// noclip, follow and compound carriers, thinking, water and currents, and the velocity check.
#include "sv_map_env.h"

static testing::Environment *const phys_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svphys", false));

// A 1024 x 1024 room, 512 high, with a pool in the south-west and a current in the north-east.
static const char *const kRoom = R"(
world -512 -512 0 512 512 512 wall
water -512 -512 0 -256 -256 64 *water
current0 256 256 0 512 512 64 *current
)";

static const vec3_t kMins = { -8, -8, 0 }, kMaxs = { 8, 8, 16 };

class Phys : public MapTest
{
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		LoadMap(kRoom);
	}

	static edict_t *Mover(const char *classname, float x, float y, float z, int movetype, int solid = SOLID_BBOX)
	{
		const vec3_t origin = { x, y, z };
		return Box(classname, origin, kMins, kMaxs, solid, movetype);
	}
};

TEST_F(Phys, TossFallsThenRestsWithoutTracing)
{
	edict_t *e = Mover("toss", 0, -100, 100, MOVETYPE_TOSS);
	// z = 100 - 8 (1 + 2 + ... + n): the speed grows by 80 units a second each frame
	for (float z : { 92.0f, 76.0f, 52.0f, 20.0f }) {
		Frames(1);
		EXPECT_NEAR(e->v.origin[2], z, 1e-3);
		EXPECT_FALSE(e->v.flags & FL_ONGROUND);
	}
	Frames(1);
	EXPECT_NEAR(e->v.origin[2], DIST_EPSILON, 1e-3);
	EXPECT_TRUE(e->v.flags & FL_ONGROUND);
	EXPECT_EQ(e->v.groundentity, world);
	EXPECT_TRUE(VectorCompare(e->v.velocity, vec3_origin));

	// at rest nothing is traced: the last trace in the game's globals stays
	svgame.globals->trace_fraction = 0.25f;
	Frames(3);
	EXPECT_EQ(svgame.globals->trace_fraction, 0.25f);
	EXPECT_NEAR(e->v.origin[2], DIST_EPSILON, 1e-3);
}

TEST_F(Phys, BounceReflectsUntilSlow)
{
	// friction 0 reflects fully: falling at 160 it leaves the floor at 160 and moves on with 90%
	// of the rest of the frame
	edict_t *e = Mover("bounce", 0, -100, 20, MOVETYPE_BOUNCE);
	Frames(2);
	const float fraction = (12 - DIST_EPSILON) / 16;
	EXPECT_NEAR(e->v.velocity[2], 160.0f, 1e-2);
	EXPECT_NEAR(e->v.origin[2], DIST_EPSILON + 160 * (1 - fraction) * 0.1f * 0.9f, 1e-2);
	EXPECT_FALSE(e->v.flags & FL_ONGROUND);

	// friction 0.5 bounces back at half speed: 10 units a second is slow, it rests at once
	Cvar_Set("sv_gravity", "200");
	edict_t *slow = Mover("bounce", 100, -100, 0.5f, MOVETYPE_BOUNCE);
	slow->v.friction = 0.5f;
	Frames(1);
	EXPECT_TRUE(slow->v.flags & FL_ONGROUND);
	EXPECT_TRUE(VectorCompare(slow->v.velocity, vec3_origin));
	EXPECT_NEAR(slow->v.origin[2], DIST_EPSILON, 1e-3);
}

TEST_F(Phys, FlyKeepsItsSpeedAndSlidesOffWalls)
{
	edict_t *e = Mover("fly", 0, 0, 100, MOVETYPE_FLY);
	e->v.velocity[0] = 100;
	Frames(3);
	EXPECT_NEAR(e->v.origin[0], 30.0f, 1e-3);
	EXPECT_FLOAT_EQ(e->v.origin[2], 100.0f);
	EXPECT_FLOAT_EQ(e->v.velocity[0], 100.0f);

	// into the west wall (its box stops at x = -504) at 45 degrees: the x part is clipped away
	edict_t *s = Mover("fly", -500, 0, 100, MOVETYPE_FLY);
	VectorSet(s->v.velocity, -100, 100, 0);
	Frames(1);
	const float fraction = (4 - DIST_EPSILON) / 10;
	EXPECT_NEAR(s->v.origin[0], -504 + DIST_EPSILON, 1e-3);
	EXPECT_NEAR(s->v.origin[1], 10 * fraction, 1e-3);
	EXPECT_FLOAT_EQ(s->v.velocity[0], 0.0f);
	EXPECT_FLOAT_EQ(s->v.velocity[1], 100.0f);
	Frames(1);
	EXPECT_NEAR(s->v.origin[1], 10 * fraction + 10, 1e-3);
}

TEST_F(Phys, SlidingIntoACornerFollowsTheCrease)
{
	// two walls leave the vertical crease; a ceiling as a third plane stops the move
	const struct { float z; bool moves; } cases[] = { { 100, true }, { 474, false } };
	for (const auto &c : cases) {
		edict_t *e = Mover("corner", -500, -500, c.z, MOVETYPE_FLY);
		VectorSet(e->v.velocity, -100, -100, 50);
		const int blocked = SV_FlyMove(e, 0.1f, NULL);
		EXPECT_TRUE(blocked & 2) << c.z;
		EXPECT_FLOAT_EQ(e->v.velocity[0], 0.0f) << c.z;
		EXPECT_FLOAT_EQ(e->v.velocity[1], 0.0f) << c.z;
		EXPECT_EQ(e->v.velocity[2] > 0.0f, c.moves) << c.z;
		SV_FreeEdict(e);
	}
}

TEST_F(Phys, StepFrictionAndHalfFrictionOnAMover)
{
	// speed 100 loses frame time x max(speed, stopspeed 100) x friction 4 a frame, half that on a
	// moving lift; gravity waits while on the ground
	edict_t *lift = Mover("lift", 0, 400, 200, MOVETYPE_PUSH, SOLID_NOT);
	lift->v.velocity[2] = 10;
	const struct { bool on_lift; std::vector<float> xs; } cases[] = {
		{ false, { 6, 8, 8 } },
		{ true, { 8 } },
	};
	for (const auto &c : cases) {
		edict_t *e = Mover("zirov_step", 0, 0, 0, MOVETYPE_STEP, SOLID_SLIDEBOX);
		e->v.health = 10;
		e->v.friction = 1;
		e->v.flags = FL_ONGROUND | FL_MONSTER;
		e->v.groundentity = c.on_lift ? lift : world;
		e->v.velocity[0] = 100;
		for (float x : c.xs) {
			Frames(1);
			EXPECT_NEAR(e->v.origin[0], x, 1e-3) << c.on_lift;
			EXPECT_FLOAT_EQ(e->v.origin[2], 0.0f) << c.on_lift;
			EXPECT_TRUE(e->v.flags & FL_ONGROUND) << c.on_lift;
			EXPECT_EQ(e->v.groundentity, world);
		}
		SV_FreeEdict(e);
	}

	// off the ground it falls as a tossed entity does
	edict_t *falling = Mover("zirov_step", 0, -200, 100, MOVETYPE_STEP, SOLID_SLIDEBOX);
	falling->v.health = 10;
	Frames(1);
	EXPECT_NEAR(falling->v.origin[2], 92.0f, 1e-3);
}

TEST_F(Phys, NoclipFollowAndCompound)
{
	edict_t *ghost = Mover("noclip", 500, 0, 100, MOVETYPE_NOCLIP, SOLID_NOT);
	VectorSet(ghost->v.velocity, 200, 0, 0);
	VectorSet(ghost->v.avelocity, 0, 90, 0);
	edict_t *toss = Mover("toss", 0, 100, 100, MOVETYPE_TOSS);
	edict_t *rider = Mover("follow", 0, 0, 0, MOVETYPE_FOLLOW, SOLID_NOT);
	rider->v.aiment = toss;
	VectorSet(rider->v.v_angle, 0, 0, 32);
	toss->v.angles[1] = 45;
	edict_t *orphan = Mover("orphan", 0, 0, 0, MOVETYPE_FOLLOW, SOLID_NOT);
	edict_t *parent = Mover("parent", 0, 0, 200, MOVETYPE_PUSH, SOLID_NOT);
	edict_t *child = Mover("child", 10, 0, 200, MOVETYPE_COMPOUND);
	child->v.aiment = parent;

	std::string out = Blackbox_CaptureStdout([] { Frames(1); });
	EXPECT_NEAR(ghost->v.origin[0], 520.0f, 1e-3); // through the wall
	EXPECT_NEAR(ghost->v.angles[1], 9.0f, 1e-3);
	EXPECT_NEAR(rider->v.origin[1], 100.0f, 1e-3);
	EXPECT_NEAR(rider->v.origin[2], 92.0f + 32.0f, 1e-3);
	EXPECT_FLOAT_EQ(rider->v.angles[1], 45.0f);
	EXPECT_EQ(orphan->v.movetype, MOVETYPE_NONE);
	EXPECT_TRUE(Contains(out, "orphan have MOVETYPE_FOLLOW with no corresponding ent!")) << out;
	// the child's first frame only notes where the parent is
	EXPECT_EQ(child->v.solid, SOLID_NOT);
	EXPECT_FLOAT_EQ(child->v.origin[0], 10.0f);
	EXPECT_FLOAT_EQ(child->v.ltime, 0.1f);

	// the parent rises 50 and turns a quarter: the child keeps its place on it
	parent->v.origin[2] = 250;
	parent->v.angles[1] = 90;
	Frames(1);
	EXPECT_NEAR(child->v.origin[0], 0.0f, 1e-3);
	EXPECT_NEAR(child->v.origin[1], 10.0f, 1e-3);
	EXPECT_NEAR(child->v.origin[2], 250.0f, 1e-3);
	EXPECT_NEAR(anglemod(child->v.angles[1]), 90.0f, 1e-2);
	Frames(1);
	EXPECT_NEAR(child->v.origin[1], 10.0f, 1e-3);
}

TEST_F(Phys, ParentPointersOutsideTheSlotsAreNoParent)
{
	edict_t *const bad[] = {
		NULL, // stands for a freed slot
		(edict_t *)((byte *)svgame.edicts + 3),         // inside a slot
		svgame.edicts + svgame.globals->maxEntities - 1, // past the slots in use
		svgame.edicts - 1,                               // before the array
	};
	for (int movetype : { MOVETYPE_FOLLOW, MOVETYPE_COMPOUND }) {
		for (edict_t *parent : bad) {
			edict_t *e = Mover("orphan", 0, 0, 0, movetype, SOLID_NOT);
			if (!parent) {
				parent = Mover("freed", 0, 0, 0, MOVETYPE_NONE, SOLID_NOT);
				SV_FreeEdict(parent);
			}
			e->v.aiment = parent;
			e->v.groundentity = parent;
			e->v.flags = FL_ONGROUND;
			Blackbox_CaptureStdout([] { Frames(1); });
			EXPECT_EQ(e->v.movetype, MOVETYPE_NONE) << movetype << " " << (const void *)parent;
			SV_FreeEdict(e);
		}
	}
}

TEST_F(Phys, ThinkingWhenDue)
{
	// the sample game's counter counts in iuser1 and thinks again a tenth later
	const struct { float nextthink; bool thinks; float think_time; } cases[] = {
		{ 0.95f, true, 1.0f },  // late: runs at the frame's time
		{ 1.05f, true, 1.05f }, // due within the frame: runs at its own time
		{ 1.15f, false, 0 },
		{ 0.0f, false, 0 },
		{ -1.0f, false, 0 },
	};
	for (const auto &c : cases) {
		edict_t *e = Mover("zirov_counter", 0, 0, 100, MOVETYPE_NONE, SOLID_NOT);
		e->v.nextthink = c.nextthink;
		SV_Physics();
		EXPECT_EQ(e->v.iuser1, c.thinks ? 1 : 0) << c.nextthink;
		if (c.thinks) {
			EXPECT_FLOAT_EQ(e->v.nextthink, c.think_time + 0.1f) << c.nextthink;
		}
		SV_FreeEdict(e);
	}
}

static edict_t *spawned;

static void SpawnOnThink(edict_t *e)
{
	spawned = SV_AllocEdict();
	spawned->v.classname = SV_AllocString("toss");
	spawned->v.movetype = MOVETYPE_TOSS;
	spawned->v.solid = SOLID_BBOX;
	VectorSet(spawned->v.origin, 0, -200, 100);
	SV_SetMinMaxSize(spawned, kMins, kMaxs);
	e->v.flags |= FL_KILLME;
}

TEST_F(Phys, ThinkCreatesAMoverAndKillsItself)
{
	svgame.dllFuncs.pfnThink = SpawnOnThink;
	edict_t *e = Mover("spawner", 0, 0, 100, MOVETYPE_NONE, SOLID_NOT);
	e->v.nextthink = 1.0f;
	spawned = nullptr;
	SV_Physics();
	EXPECT_TRUE(e->free); // FL_KILLME after its think
	ASSERT_NE(spawned, nullptr);
	EXPECT_NEAR(spawned->v.origin[2], 92.0f, 1e-3); // moved in the frame it was made
	// the count drops past free slots at the end
	SV_FreeEdict(spawned);
	SV_Physics();
	EXPECT_EQ(svgame.numEntities, svgame.globals->maxClients + 1);
}

TEST_F(Phys, EnteringWaterHalvesTheFallOnce)
{
	edict_t *e = Mover("toss", -400, -400, 80, MOVETYPE_TOSS);
	std::string out = Blackbox_CaptureStdout([] { Frames(2); });
	EXPECT_NEAR(e->v.origin[2], 56.0f, 1e-3);
	EXPECT_NEAR(e->v.velocity[2], -80.0f, 1e-3);
	EXPECT_EQ(e->v.watertype, CONTENTS_WATER);
	out += Blackbox_CaptureStdout([] { Frames(1); });
	EXPECT_EQ(out.find("pl_wade1.wav"), out.rfind("pl_wade1.wav")) << out;
	EXPECT_NE(out.find("pl_wade1.wav"), std::string::npos) << out;
}

TEST_F(Phys, CurrentPushesByWaterLevel)
{
	edict_t *e = Mover("swimmer", 400, 400, 1, MOVETYPE_STEP);
	EXPECT_TRUE(SV_CheckWater(e));
	EXPECT_EQ(e->v.waterlevel, 3);
	EXPECT_EQ(e->v.watertype, CONTENTS_WATER);
	EXPECT_FLOAT_EQ(e->v.basevelocity[0], 150.0f);
	EXPECT_FLOAT_EQ(e->v.basevelocity[1], 0.0f);

	edict_t *dry = Mover("dry", 0, 0, 1, MOVETYPE_STEP);
	EXPECT_FALSE(SV_CheckWater(dry));
	EXPECT_EQ(dry->v.waterlevel, 0);
	EXPECT_EQ(dry->v.watertype, CONTENTS_EMPTY);
}

TEST_F(Phys, VelocityCheckZeroesAndClamps)
{
	edict_t *e = Mover("wild", 0, 0, 100, MOVETYPE_NONE, SOLID_NOT);
	VectorSet(e->v.velocity, NAN, 3000, -3000);
	e->v.origin[1] = INFINITY;
	const std::string out = Blackbox_CaptureStdout([&] { SV_CheckVelocity(e); });
	EXPECT_FLOAT_EQ(e->v.velocity[0], 0.0f);
	EXPECT_FLOAT_EQ(e->v.velocity[1], 2000.0f);
	EXPECT_FLOAT_EQ(e->v.velocity[2], -2000.0f);
	EXPECT_FLOAT_EQ(e->v.origin[1], 0.0f);
	for (const char *text : { "Got a NaN velocity on wild", "Got a NaN origin on wild", "Got a velocity too high on wild",
			 "Got a velocity too low on wild" })
		EXPECT_TRUE(Contains(out, text)) << out;
}

TEST_F(Phys, ImpactTouchesBothUnlessOneIsGone)
{
	// the second touch waits for both to be in use after the first
	static std::vector<int> order;
	static bool free_other;
	svgame.dllFuncs.pfnTouch = [](edict_t *a, edict_t *b) {
		order.push_back(pfnIndexOfEdict(a));
		if (free_other)
			SV_FreeEdict(b);
	};
	edict_t *a = Mover("a", 0, 0, 100, MOVETYPE_NONE);
	edict_t *b = Mover("b", 100, 0, 100, MOVETYPE_NONE);
	const int ia = pfnIndexOfEdict(a), ib = pfnIndexOfEdict(b);
	trace_t trace = {};
	for (bool f : { false, true }) {
		order.clear();
		free_other = f;
		SV_Impact(a, b, &trace);
		const std::vector<int> expected = f ? std::vector<int> { ia } : std::vector<int> { ia, ib };
		EXPECT_EQ(order, expected) << f;
	}
}
