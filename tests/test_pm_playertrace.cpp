// Player traces over box physents: the nearest hit, start-solid results, the skip rules, the
// position test and the game's custom clip.
#include <memory>
#include "engine_env.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"

namespace
{

struct Move
{
	std::unique_ptr<playermove_t> pm { new playermove_t() };
	Move()
	{
		Pmove_Init();
		Mod_SetupHulls(pm->player_mins, pm->player_maxs);
		pm->usehull = 0; // standing: 32 x 32 x 72
	}
	// A box physent of half-size 16 at x.
	physent_t &Box(float x, int solid = SOLID_BBOX)
	{
		physent_t &pe = pm->physents[pm->numphysent++];
		pe = {};
		VectorSet(pe.origin, x, 0, 0);
		VectorSet(pe.mins, -16, -16, -16);
		VectorSet(pe.maxs, 16, 16, 16);
		pe.solid = solid;
		return pe;
	}
	pmtrace_t Trace(float x0, float x1, int flags = 0, int ignore = -1, pfnIgnore filter = NULL)
	{
		const vec3_t a = { x0, 0, 0 }, b = { x1, 0, 0 };
		return PM_PlayerTraceExt(pm.get(), a, b, flags, pm->numphysent, pm->physents, ignore, filter);
	}
};

int SkipPlayers(physent_t *pe)
{
	return pe->player != 0;
}

TEST(PmPlayerTrace, NearestHitAndSkips)
{
	Move m;
	m.Box(1000);                   // 0 "world", out of the way
	m.Box(300);                    // 1
	m.Box(200).rendermode = 1;     // 2 glass
	m.Box(100, SOLID_CUSTOM);      // 3
	m.Box(150).player = 5;         // 4 a player

	// the player's box (half-width 16) meets a box of half-width 16 at 150 at x = 118
	pmtrace_t tr = m.Trace(0, 400);
	EXPECT_EQ(tr.ent, 4);
	EXPECT_NEAR(tr.endpos[0], 118.0f, 0.05f);
	EXPECT_FLOAT_EQ(tr.plane.normal[0], -1.0f);
	EXPECT_NEAR(tr.plane.dist, -tr.endpos[0], 1e-3f) << "the plane through the end point";

	const struct
	{
		int flags, ignore;
		pfnIgnore filter;
		int ent;
	} cases[] = {
		{ 0, 4, NULL, 2 },              // ignoring the player: the glass
		{ PM_GLASS_IGNORE, 4, NULL, 1 }, // and the glass
		{ 0, 4, SkipPlayers, 2 },        // a filter decides alone
		{ 0, -1, SkipPlayers, 2 },
		{ PM_WORLD_ONLY, -1, NULL, -1 }, // only the world, which is far away
	};
	for (const auto &c : cases) {
		tr = m.Trace(0, 400, c.flags, c.ignore, c.filter);
		EXPECT_EQ(tr.ent, c.ent) << c.flags << " " << c.ignore;
	}
	// a custom solid without the game's clip is passed; with it, the game decides
	PM_SetCustomClip([](physent_t *, const float *, const float *, const float *, const float *, pmtrace_t *t) {
		t->allsolid = false;
		t->fraction = 0.1f;
		t->plane.normal[0] = -1.0f;
	});
	tr = m.Trace(0, 400);
	EXPECT_EQ(tr.ent, 3);
	EXPECT_FLOAT_EQ(tr.fraction, 0.1f);
	tr = m.Trace(0, 400, PM_CUSTOM_IGNORE);
	EXPECT_EQ(tr.ent, 4);
	PM_SetCustomClip(NULL);
}

TEST(PmPlayerTrace, StartSolidAndPositions)
{
	Move m;
	m.Box(1000);
	m.Box(20); // 1: overlaps the player at 0
	m.Box(10); // 2: overlaps too, but comes later
	pmtrace_t tr = m.Trace(0, 400);
	EXPECT_TRUE(tr.startsolid);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.ent, 1) << "an earlier start-solid result stays";

	const vec3_t inside = { 0, 0, 0 }, free_pos = { 500, 0, 0 };
	pmtrace_t pt;
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), inside, &pt, NULL), 1);
	EXPECT_TRUE(pt.startsolid);
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), free_pos, &pt, NULL), -1);
	EXPECT_FALSE(pt.allsolid);
	EXPECT_EQ(pt.ent, -1);

	// the point hull fits where the standing box does not
	m.pm->usehull = 2;
	const vec3_t beside = { 45, 0, 0 };
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), beside, NULL, NULL), -1);
	m.pm->usehull = 0;
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), beside, NULL, NULL), 1);
	// a hull index out of range is the standing one
	m.pm->usehull = 77;
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), beside, NULL, NULL), 1);
	// a physent count out of range is clamped
	m.pm->numphysent = 100000;
	EXPECT_EQ(PM_TestPlayerPosition(m.pm.get(), free_pos, NULL, NULL), -1);
}

TEST(PmPlayerTrace, NoBrushModelNoSurface)
{
	physent_t sprite = {};
	const vec3_t a = { 0, 0, 0 }, b = { 100, 0, 0 };
	EXPECT_EQ(PM_TraceTexture(&sprite, a, b), nullptr);
	EXPECT_EQ(PM_TraceSurface(NULL, a, b), nullptr);
}

} // namespace
