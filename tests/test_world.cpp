// The world's small routines: circular links, swept bounds, trace merging, rotated boxes,
// contents ranks and the box-against-plane test.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "engine_env.h"
#include "mathlib.h"
#include "world.h"

TEST(World, LinksStayCircular)
{
	link_t head, a, b, c;
	ClearLink(&head);
	EXPECT_EQ(head.next, &head);
	InsertLinkBefore(&a, &head); // at the end: head a
	InsertLinkBefore(&b, &head); // head a b
	InsertLinkBefore(&c, &a);    // head c a b
	const link_t *order[] = { &c, &a, &b, &head };
	const link_t *l = &head;
	for (const link_t *want : order) {
		EXPECT_EQ(l->next, want);
		EXPECT_EQ(l->next->prev, l);
		l = l->next;
	}
	RemoveLink(&a);
	EXPECT_EQ(c.next, &b);
	EXPECT_EQ(b.prev, &c);
	EXPECT_EQ(a.next, &b); // its own links are left
}

TEST(World, MoveBoundsAndRanks)
{
	const vec3_t start = { 0, 0, 0 }, end = { 10, -5, 0 }, mins = { -1, -1, -1 }, maxs = { 1, 1, 1 };
	vec3_t boxmins, boxmaxs;
	World_MoveBounds(start, mins, maxs, end, boxmins, boxmaxs);
	const vec3_t wantmins = { -2, -7, -2 }, wantmaxs = { 12, 2, 2 };
	EXPECT_TRUE(VectorCompare(boxmins, wantmins));
	EXPECT_TRUE(VectorCompare(boxmaxs, wantmaxs));

	const struct { int contents, rank; } ranks[] = {
		{ CONTENTS_EMPTY, 0 }, { CONTENTS_WATER, 1 }, { CONTENTS_TRANSLUCENT, 2 }, { CONTENTS_CURRENT_0, 3 },
		{ CONTENTS_CURRENT_DOWN, 8 }, { CONTENTS_SLIME, 9 }, { CONTENTS_LAVA, 10 }, { CONTENTS_SKY, 11 },
		{ CONTENTS_SOLID, 12 }, { CONTENTS_ORIGIN, 13 }, { CONTENTS_CLIP, 13 }, { 0, 13 }, { -16, 13 }, { 5, 13 },
	};
	for (const auto &r : ranks)
		EXPECT_EQ(RankForContents(r.contents), r.rank) << r.contents;
}

TEST(World, BoxOnPlaneSide)
{
	const vec3_t mins = { -1, -1, -1 }, maxs = { 1, 1, 1 };
	const struct { float nx, ny, dist; byte signbits; int sides; } cases[] = {
		{ 1, 0, -2, 0, 1 }, { 1, 0, 2, 0, 2 }, { 1, 0, 0, 0, 3 },
		{ 1, 0, 1, 0, 3 },   // the top corner on the plane counts as in front
		{ 1, 0, -1, 0, 1 },  // the bottom corner on the plane is not behind
		{ -0.6f, 0.8f, 1.5f, 1, 2 }, { -0.6f, 0.8f, -1.5f, 1, 1 }, { -0.6f, 0.8f, 0.1f, 1, 3 },
		{ 1, 0, 0.5f, 8, 2 }, // signbits past 7: both distances 0
	};
	for (const auto &c : cases) {
		mplane_t plane = {};
		VectorSet(plane.normal, c.nx, c.ny, 0);
		plane.dist = c.dist;
		plane.type = PLANE_NONAXIAL;
		plane.signbits = c.signbits;
		EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &plane), c.sides) << c.nx << " " << c.dist << " " << (int)c.signbits;
	}
}

TEST(World, CombineTraces)
{
	edict_t touch;
	trace_t clip = {}, tr = {};
	clip.fraction = 0.5f;
	tr.fraction = 0.75f;
	World_CombineTraces(&clip, &tr, &touch); // farther: kept out
	EXPECT_EQ(clip.fraction, 0.5f);
	EXPECT_EQ(clip.ent, nullptr);

	clip.startsolid = true;
	tr.fraction = 0.25f;
	trace_t result = World_CombineTraces(&clip, &tr, &touch);
	EXPECT_EQ(clip.fraction, 0.25f);
	EXPECT_EQ(clip.ent, &touch);
	EXPECT_TRUE(clip.startsolid); // kept from the running result
	EXPECT_EQ(memcmp(&result, &clip, sizeof result), 0);

	trace_t solid = {};
	solid.allsolid = true;
	solid.fraction = 1.0f;
	World_CombineTraces(&clip, &solid, nullptr); // all solid wins at any fraction
	EXPECT_TRUE(clip.allsolid);
	EXPECT_EQ(clip.fraction, 1.0f);
}

TEST(World, TransformAABB)
{
	matrix4x4 m;
	const vec3_t angles = { 0, 90, 0 }, origin = { 100, 200, 300 };
	Matrix4x4_CreateFromEntity(m, angles, origin, 1.0f);
	const vec3_t mins = { -1, -2, -3 }, maxs = { 4, 5, 6 };
	vec3_t outmins, outmaxs;
	World_TransformAABB(m, mins, maxs, outmins, outmaxs); // a quarter turn back: x and y swap
	const float wantmins[3] = { -2, -4, -3 }, wantmaxs[3] = { 5, 1, 6 };
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(outmins[i], wantmins[i], 1e-5f) << i;
		EXPECT_NEAR(outmaxs[i], wantmaxs[i], 1e-5f) << i;
	}
	World_TransformAABB(m, mins, maxs, NULL, outmaxs); // nothing to write

	Test_InitConsole(D_ERROR);
	const vec3_t bad = { NAN, 0, 0 };
	const std::string out = Blackbox_CaptureStdout([&] { World_TransformAABB(m, bad, bad, outmins, outmaxs); });
	EXPECT_TRUE(Contains(out, "World_TransformAABB: backwards mins/maxs")) << out;
	EXPECT_TRUE(VectorCompare(outmins, vec3_origin) && VectorCompare(outmaxs, vec3_origin));
}
