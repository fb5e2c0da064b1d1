// The engine functions that turn, walk, aim and answer model questions, on a built map: angle
// approach, yaw of a vector, the world-only walk over floors, stairs and ledges, the aim cone.
#include "sv_map_env.h"
#include "sv_placement.h"

static testing::Environment *const placement_env =
	testing::AddGlobalTestEnvironment(new SampleGameEnv("svplacement", false));

// A room with a raised platform in the west, a stair of step height and one a unit higher, and
// a brush pillar.
static const char *const kSteps = R"(
world -512 -512 0 512 512 512 wall
solid -512 -512 0 -256 512 64 ledge
solid 100 -512 0 132 512 18 step
solid 200 -512 0 232 512 19 step
model func_wall
solid -32 300 0 32 340 200 pillar
end
)";

static float *V(float x, float y, float z)
{
	static vec3_t ring[8];
	static int next;
	float *v = ring[next++ & 7];
	VectorSet(v, x, y, z);
	return v;
}

class Placement : public MapTest
{
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		LoadMap(kSteps);
	}

	// A walker of 16 x 16 x 16 standing on the ground at x, y, z.
	static edict_t *Walker(float x, float y, float z, int flags = FL_ONGROUND)
	{
		edict_t *e = Box("walker", V(x, y, z), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_STEP);
		e->v.flags = flags;
		return e;
	}
};

// Results are reduced in steps of 1/65536 of a turn.
TEST(AngleMod, TurnsTheShortWayByAtMostTheSpeed)
{
	const struct { float ideal, current, speed, result; } cases[] = {
		{ 10, 350, 5, 355 },  // forward across 360
		{ 350, 10, 5, 5 },    // back across 0
		{ 90, 0, 360, 90 },   // reaches the ideal within the speed
		{ 90, 0, 0, 0 },      // no speed, no turn
		{ 90, 450, 5, 450 },  // already there once reduced: unchanged, not reduced
		{ 180, 0, 5, 355 },   // exactly half a turn goes the negative way
		{ 270, 90, 500, 270 },
	};
	for (const auto &c : cases)
		EXPECT_NEAR(SV_AngleMod(c.ideal, c.current, c.speed), c.result, 360.0 / 65536) << c.ideal << " " << c.current << " " << c.speed;
}

TEST(VecToYaw, WholeDegreesFromZeroTo359)
{
	const struct { float x, y, z, yaw; } cases[] = {
		{ 1, 1, 0, 45 }, { 0, 0, 5, 0 }, { -1, 0, 0, 180 }, { 0, -1, 0, 270 }, { 1, -1, 0, 315 },
		{ 1, -0.001f, 0, 0 },      // -0.06 degrees truncates to 0, not 359
		{ -1, -0.01f, 0, 181 },    // -179.4 truncates to -179
	};
	for (const auto &c : cases) {
		const vec3_t v = { c.x, c.y, c.z };
		EXPECT_EQ(gEngfuncs.pfnVecToYaw(v), c.yaw) << c.x << " " << c.y;
	}
	EXPECT_EQ(gEngfuncs.pfnVecToYaw(NULL), 0.0f);
}

TEST_F(Placement, TurningSlotsAndVectors)
{
	edict_t *e = Walker(0, 0, 1);
	VectorSet(e->v.angles, 350, 350, 0);
	e->v.ideal_yaw = 10;
	e->v.yaw_speed = 5;
	e->v.idealpitch = 340;
	e->v.pitch_speed = 20;
	gEngfuncs.pfnChangeYaw(e);
	gEngfuncs.pfnChangePitch(e);
	EXPECT_NEAR(e->v.angles[1], 355.0f, 360.0 / 65536);
	EXPECT_NEAR(e->v.angles[0], 340.0f, 360.0 / 65536);
	const std::string out = Blackbox_CaptureStdout([] {
		gEngfuncs.pfnChangeYaw(NULL);
		gEngfuncs.pfnChangePitch(NULL);
	});
	EXPECT_TRUE(Contains(out, "SV_ChangeYaw: invalid entity (null)")) << out;
	EXPECT_TRUE(Contains(out, "SV_ChangePitch: invalid entity (null)")) << out;

	gEngfuncs.pfnMakeVectors(V(0, 90, 0));
	EXPECT_NEAR(svgame.globals->v_forward[1], 1.0f, 1e-6);
	EXPECT_NEAR(svgame.globals->v_right[0], 1.0f, 1e-6);
	EXPECT_NEAR(svgame.globals->v_up[2], 1.0f, 1e-6);

	// a brush model has no studio data
	edict_t *pillar = Brush("func_wall", 1, SOLID_BSP, MOVETYPE_PUSH);
	EXPECT_EQ(gEngfuncs.pfnGetModelPtr(pillar), nullptr);
	EXPECT_EQ(gEngfuncs.pfnGetModelPtr(NULL), nullptr);

	std::string error;
	EXPECT_TRUE(HostErrorIn([] { gEngfuncs.pfnTraceSphere(V(0, 0, 10), V(0, 0, 20), 0, 4, NULL, NULL); }, &error));
	EXPECT_TRUE(Contains(error, "TraceSphere not yet implemented!")) << error;
}

// The world-only walk: the step height up, never off a ledge unless partly on ground, and through
// entities.
TEST_F(Placement, WorldOnlyWalk)
{
	const struct { const char *what; float x, y, z, yaw, dist; int flags; int result; float end_x, end_z; } cases[] = {
		{ "flat floor", 0, -200, DIST_EPSILON, 0, 10, FL_ONGROUND, 1, 10, DIST_EPSILON },
		{ "up a stair of step height", 90, -200, DIST_EPSILON, 0, 30, FL_ONGROUND, 1, 120, 18 + DIST_EPSILON },
		{ "a stair one unit higher", 190, -200, DIST_EPSILON, 0, 30, FL_ONGROUND, 0, 190, DIST_EPSILON },
		{ "off the ledge", -270, -200, 65, 0, 30, FL_ONGROUND, 0, -270, 65 },
		{ "off the ledge partly on ground", -270, -200, 65, 0, 30, FL_ONGROUND | FL_PARTIALGROUND, 1, -240, 65 },
		{ "flying over the floor", 0, -200, DIST_EPSILON, 180, 20, FL_FLY, 1, -20, DIST_EPSILON },
		{ "without ground, fly or swim", 0, -200, 100, 0, 10, 0, 0, 0, 100 },
	};
	for (const auto &c : cases) {
		edict_t *e = Walker(c.x, c.y, c.z, c.flags);
		EXPECT_EQ(gEngfuncs.pfnWalkMove(e, c.yaw, c.dist, 1), c.result) << c.what;
		EXPECT_NEAR(e->v.origin[0], c.end_x, 1e-3) << c.what;
		EXPECT_NEAR(e->v.origin[2], c.end_z, 1e-3) << c.what;
		if (c.flags & FL_PARTIALGROUND && c.result) {
			EXPECT_FALSE(e->v.flags & FL_ONGROUND) << c.what;
		}
		if (c.result && c.end_z < 60) {
			EXPECT_EQ(e->v.groundentity, world) << c.what;
		}
		SV_FreeEdict(e);
	}

	// another entity in the way does not count, and the move relinks where it ends
	edict_t *block = Box("block", V(40, -200, 0), V(-16, -16, 0), V(16, 16, 32), SOLID_BBOX, MOVETYPE_NONE);
	edict_t *e = Walker(0, -200, DIST_EPSILON);
	EXPECT_EQ(gEngfuncs.pfnWalkMove(e, 0, 40, 1), 1);
	EXPECT_NEAR(e->v.absmin[0], 32 - 1, 1e-3);
	SV_FreeEdict(block);

	// the stepping modes are not built yet and say so once; other modes are refused
	host.developer = 5;
	int results[3] = { -1, -1, -1 };
	const std::string first = Blackbox_CaptureStdout([&] { results[0] = gEngfuncs.pfnWalkMove(e, 0, 10, 0); });
	const std::string out = Blackbox_CaptureStdout([&] {
		results[1] = gEngfuncs.pfnWalkMove(e, 0, 10, 2);
		results[2] = gEngfuncs.pfnWalkMove(e, 0, 10, 3);
		gEngfuncs.pfnWalkMove(NULL, 0, 10, 1);
	});
	EXPECT_EQ(results[0] | results[1] | results[2], 0);
	EXPECT_TRUE(Contains(first, "SV_WalkMove: walk mode 0 not available yet")) << first;
	EXPECT_FALSE(Contains(out, "not available yet")) << out;
	EXPECT_TRUE(Contains(out, "SV_WalkMove: invalid walk mode 3.\n")) << out;
	EXPECT_TRUE(Contains(out, "SV_WalkMove: invalid entity (null)")) << out;
	EXPECT_NEAR(e->v.origin[0], 40, 1e-3);
}

TEST_F(Placement, AimPicksTheBestVisibleTargetInTheCone)
{
	edict_t *shooter = Walker(0, -400, 1);
	VectorSet(shooter->v.view_ofs, 0, 0, 28);
	gEngfuncs.pfnMakeVectors(V(0, 0, 0));
	// the target's centre is 200 ahead and 30 to the left of the eye: a cosine of 0.98893
	edict_t *target = Box("target", V(200, -370, 21), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	target->v.takedamage = DAMAGE_AIM;
	const float cosine = 200.0f / sqrtf(200.0f * 200.0f + 30.0f * 30.0f);

	const struct { const char *what; const char *aim; int shooter_team, target_team, shooter_flags; bool aimed; } cases[] = {
		{ "inside the cone", "0.95", 0, 0, 0, true },
		{ "outside the cone", "0.995", 0, 0, 0, false },
		{ "a team mate", "0.95", 2, 2, 0, false },
		{ "another team", "0.95", 2, 3, 0, true },
		{ "a bot aims straight", "0.95", 0, 0, FL_FAKECLIENT, false },
	};
	for (const auto &c : cases) {
		Cvar_Set("sv_aim", c.aim);
		shooter->v.team = c.shooter_team;
		target->v.team = c.target_team;
		shooter->v.flags = FL_ONGROUND | c.shooter_flags;
		vec3_t dir;
		gEngfuncs.pfnGetAimVector(shooter, 1000, dir);
		if (c.aimed) {
			EXPECT_NEAR(dir[0], cosine, 1e-4) << c.what;
			EXPECT_NEAR(dir[1], 30.0f / sqrtf(200.0f * 200.0f + 30.0f * 30.0f), 1e-4) << c.what;
		} else {
			EXPECT_FLOAT_EQ(dir[0], 1.0f) << c.what;
			EXPECT_FLOAT_EQ(dir[1], 0.0f) << c.what;
		}
	}
	shooter->v.team = target->v.team = 0;
	shooter->v.flags = FL_ONGROUND;
	Cvar_Set("sv_aim", "0.95");

	// a target that something stands in front of is not aimed at
	edict_t *cover = Box("cover", V(100, -385, 21), V(-4, -4, 0), V(4, 4, 16), SOLID_BBOX, MOVETYPE_NONE);
	vec3_t dir;
	gEngfuncs.pfnGetAimVector(shooter, 1000, dir);
	EXPECT_FLOAT_EQ(dir[0], 1.0f);
	SV_FreeEdict(cover);

	// already on a target: straight ahead, even with a better one beside
	edict_t *ahead = Box("ahead", V(300, -400, 21), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	ahead->v.takedamage = DAMAGE_AIM;
	gEngfuncs.pfnGetAimVector(shooter, 1000, dir);
	EXPECT_FLOAT_EQ(dir[0], 1.0f);
	EXPECT_FLOAT_EQ(dir[1], 0.0f);
	gEngfuncs.pfnGetAimVector(NULL, 1000, dir);
	EXPECT_FLOAT_EQ(dir[0], 1.0f);
	Cvar_Reset("sv_aim");
}

TEST_F(Placement, GameCommandsPrintTheAnswers)
{
	edict_t *e = Walker(0, -200, 100, 0);
	const std::string n = std::to_string(pfnIndexOfEdict(e));
	std::string out = Test_Command("sg_walkmove " + n + " 0 10 1");
	EXPECT_TRUE(Contains(out, "zirov: walkmove 0 origin 0 -200 100\n")) << out; // in the air
	out = Test_Command("sg_monsterhull " + n + " 0 0 -200");
	EXPECT_TRUE(Contains(out, "zirov: monsterhull 1 fraction 0.4998")) << out;
	EXPECT_TRUE(Contains(out, " end 0 -200 0.03125 hit 0\n")) << out;
	out = Test_Command("sg_droptofloor " + n);
	EXPECT_TRUE(Contains(out, "zirov: droptofloor 1 origin 0 -200 0.03125\n")) << out;
	out = Test_Command("sg_walkmove " + n + " 0 10 1");
	EXPECT_TRUE(Contains(out, "zirov: walkmove 1 origin 10 -200 0.03125\n")) << out;

	e->v.movetype = MOVETYPE_TOSS;
	e->v.gravity = 1;
	VectorSet(e->v.origin, 0, -200, 100);
	out = Test_Command("sg_tracetoss " + n);
	EXPECT_TRUE(Contains(out, "end 0 -200 0.03125 hit 0\n")) << out;
	VectorSet(e->v.origin, 0, -200, DIST_EPSILON);

	// the target's centre is level with the eye, 80 ahead (before the stair) and 30 to the left
	edict_t *target = Box("target", V(80, -170, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	target->v.takedamage = DAMAGE_AIM;
	VectorSet(e->v.view_ofs, 0, 0, 8 - DIST_EPSILON);
	Cvar_Set("sv_aim", "0.9");
	out = Test_Command("sg_aim " + n + " 0 0");
	EXPECT_TRUE(Contains(out, "zirov: aim 0.9363 0.3511 0.0000\n")) << out;
	Cvar_Reset("sv_aim");
	EXPECT_TRUE(Contains(Test_Command("sg_droptofloor 4000"), "zirov: no entity 4000\n"));
}
