// Clip-hull collision: the box hull's faces, point contents and traces through a hand-built room
// with a step, the epsilon before a crossed plane, the back-off, and broken trees.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include "engine_env.h"
#include "mathlib.h"
#include "pm_local.h"

struct Vec
{
	vec3_t v;
	operator const float *() const { return v; }
};
static Vec V(float x, float y, float z) { return Vec{ { x, y, z } }; }

// An axial clip-node tree: cut i splits along axis at dist, front (>= dist) and back children.
struct Cut
{
	int axis;
	float dist;
	int front, back;
};

struct TestHull
{
	mplane_t planes[16];
	dclipnode_t nodes[16];
	hull_t hull;
};

static void Hull_Build(TestHull *h, const Cut *cuts, int count)
{
	memset(h, 0, sizeof *h);
	for (int i = 0; i < count; i++) {
		h->planes[i].normal[cuts[i].axis] = 1.0f;
		h->planes[i].dist = cuts[i].dist;
		h->planes[i].type = (byte)cuts[i].axis;
		h->nodes[i].planenum = i;
		h->nodes[i].children[0] = (int16_t)cuts[i].front;
		h->nodes[i].children[1] = (int16_t)cuts[i].back;
	}
	h->hull.clipnodes = h->nodes;
	h->hull.planes = h->planes;
	h->hull.lastclipnode = count - 1;
}

// The room 0..256 x 0..256 x 0..128 with a step where x >= 128 and z < 16.
static const Cut room_cuts[] = {
	{ 0, 0, 1, CONTENTS_SOLID }, { 0, 256, CONTENTS_SOLID, 2 }, { 1, 0, 3, CONTENTS_SOLID },
	{ 1, 256, CONTENTS_SOLID, 4 }, { 2, 0, 5, CONTENTS_SOLID }, { 2, 128, CONTENTS_SOLID, 6 },
	{ 2, 16, CONTENTS_EMPTY, 7 }, { 0, 128, CONTENTS_SOLID, CONTENTS_EMPTY },
};

static bool Room_Solid(const float *p) // the boxes the tree was built from
{
	for (int i = 0; i < 3; i++)
		if (p[i] < 0.0f || p[i] >= (i == 2 ? 128.0f : 256.0f))
			return true;
	return p[0] >= 128.0f && p[2] < 16.0f;
}

static pmtrace_t Trace(hull_t *hull, const vec3_t start, const vec3_t end)
{
	pmtrace_t tr;
	memset(&tr, 0, sizeof tr);
	tr.allsolid = true;
	tr.fraction = 1.0f;
	VectorCopy(end, tr.endpos);
	PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start, end, &tr);
	return tr;
}

// A point on a plane is in front of it: on a box's maximum face it is outside, on its minimum
// face inside.
TEST(PmTrace, BoxHullFaces)
{
	Pmove_Init();
	const vec3_t mins = { -8, -12, -20 }, maxs = { 10, 14, 30 };
	hull_t *box = PM_HullForBox(mins, maxs);
	EXPECT_EQ(PM_HullPointContents(box, box->firstclipnode, V(0, 0, 0)), CONTENTS_SOLID);
	for (int axis = 0; axis < 3; axis++) {
		const struct { float at; int contents; } cases[] = {
			{ maxs[axis], CONTENTS_EMPTY }, { mins[axis], CONTENTS_SOLID },
			{ maxs[axis] - 0.001f, CONTENTS_SOLID }, { mins[axis] - 0.001f, CONTENTS_EMPTY },
		};
		for (const auto &c : cases) {
			vec3_t p = { 0, 0, 0 };
			p[axis] = c.at;
			EXPECT_EQ(PM_HullPointContents(box, 0, p), c.contents) << axis << " " << c.at;
		}
	}
	EXPECT_EQ(PM_HullPointContents(box, CONTENTS_WATER, V(0, 0, 0)), CONTENTS_WATER);
	EXPECT_EQ(PM_HullPointContents(NULL, 0, V(0, 0, 0)), 0);
}

TEST(PmTrace, BoxHullTraces)
{
	Pmove_Init();
	hull_t *box = PM_HullForBox(V(-16, -16, -16), V(16, 16, 16));
	const struct { Vec start, end; float endx, normalx, dist; } hits[] = {
		{ V(-100, 0, 0), V(100, 0, 0), -16 - DIST_EPSILON, -1, 16 },
		{ V(100, 0, 0), V(-100, 0, 0), 16 + DIST_EPSILON, 1, 16 },
	};
	for (const auto &h : hits) {
		const pmtrace_t tr = Trace(box, h.start, h.end);
		EXPECT_FALSE(tr.allsolid);
		EXPECT_FALSE(tr.startsolid);
		EXPECT_TRUE(tr.inopen);
		EXPECT_FLOAT_EQ(tr.endpos[0], h.endx);
		EXPECT_FLOAT_EQ(tr.fraction, (h.endx - h.start[0]) / (h.end[0] - h.start[0]));
		EXPECT_TRUE(VectorCompare(tr.plane.normal, V(h.normalx, 0, 0)));
		EXPECT_EQ(tr.plane.dist, h.dist);
	}

	pmtrace_t tr = Trace(box, V(0, 0, 0), V(100, 0, 0)); // out of the box
	EXPECT_TRUE(tr.startsolid);
	EXPECT_FALSE(tr.allsolid);
	EXPECT_TRUE(tr.inopen);
	EXPECT_EQ(tr.fraction, 1.0f);
	tr = Trace(box, V(-5, 0, 0), V(5, 3, 0)); // inside all the way
	EXPECT_TRUE(tr.startsolid && tr.allsolid);
	EXPECT_EQ(tr.fraction, 1.0f);
	tr = Trace(box, V(-100, 20, 0), V(100, 20, 0)); // passes beside it
	EXPECT_FALSE(tr.allsolid || tr.startsolid);
	EXPECT_EQ(tr.fraction, 1.0f);
}

TEST(PmTrace, RoomPointContents)
{
	TestHull room;
	Hull_Build(&room, room_cuts, 8);
	const struct { Vec p; int contents; } cases[] = {
		{ V(64, 64, 64), CONTENTS_EMPTY }, { V(200, 64, 8), CONTENTS_SOLID }, { V(200, 64, 16), CONTENTS_EMPTY },
		{ V(128, 64, 8), CONTENTS_SOLID }, { V(127.99f, 64, 8), CONTENTS_EMPTY }, { V(0, 64, 64), CONTENTS_EMPTY },
		{ V(256, 64, 64), CONTENTS_SOLID }, { V(-1, 64, 64), CONTENTS_SOLID }, { V(64, 64, 128), CONTENTS_SOLID },
	};
	for (const auto &c : cases)
		EXPECT_EQ(PM_HullPointContents(&room.hull, 0, c.p), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

TEST(PmTrace, RoomTraces)
{
	TestHull room;
	Hull_Build(&room, room_cuts, 8);
	const struct { Vec start, end; bool allsolid, startsolid; Vec endpos, normal; float dist; } cases[] = {
		{ V(10, 10, 50), V(100, 100, 50), false, false, V(100, 100, 50), V(0, 0, 0), 0 },
		{ V(64, 64, 8), V(192, 64, 8), false, false, V(128 - DIST_EPSILON, 64, 8), V(-1, 0, 0), -128 },
		{ V(192, 64, 100), V(192, 64, 0), false, false, V(192, 64, 16 + DIST_EPSILON), V(0, 0, 1), 16 },
		{ V(10, 10, 50), V(-50, 10, 50), false, false, V(DIST_EPSILON, 10, 50), V(1, 0, 0), 0 },
		{ V(-10, 50, 50), V(50, 50, 50), false, true, V(50, 50, 50), V(0, 0, 0), 0 },
		{ V(-10, 50, 50), V(-20, 50, 50), true, true, V(-20, 50, 50), V(0, 0, 0), 0 },
	};
	for (const auto &c : cases) {
		const pmtrace_t tr = Trace(&room.hull, c.start, c.end);
		SCOPED_TRACE(testing::Message() << c.start[0] << " " << c.start[1] << " " << c.start[2]);
		EXPECT_EQ(!!tr.allsolid, c.allsolid);
		EXPECT_EQ(!!tr.startsolid, c.startsolid);
		EXPECT_EQ(!!tr.inopen, !c.allsolid);
		for (int i = 0; i < 3; i++) {
			EXPECT_FLOAT_EQ(tr.endpos[i], c.endpos[i]) << i;
			EXPECT_EQ(tr.plane.normal[i], c.normal[i]) << i;
		}
		EXPECT_EQ(tr.plane.dist, c.dist);
	}
}

// Traces agree with the boxes: the way to the end position is open, and a stop lies one epsilon
// (or less) before the plane that was hit, with solid just past it.
TEST(PmTrace, RoomTracesAgreeWithBoxes)
{
	TestHull room;
	Hull_Build(&room, room_cuts, 8);
	uint32_t seed = 11;
	auto next = [&seed](float lo, float hi) {
		seed = seed * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
	};
	for (int n = 0; n < 3000; n++) {
		vec3_t a = { next(0, 256), next(0, 256), next(0, 128) };
		if (Room_Solid(a))
			a[2] = 64.0f; // start in the open
		const vec3_t b = { next(-20, 276), next(-20, 276), next(-20, 148) };
		const pmtrace_t tr = Trace(&room.hull, a, b);
		ASSERT_FALSE(tr.allsolid || tr.startsolid);
		ASSERT_FALSE(Room_Solid(tr.endpos)) << n;
		for (int s = 1; s <= 32; s++) {
			vec3_t p;
			for (int i = 0; i < 3; i++)
				p[i] = a[i] + (tr.endpos[i] - a[i]) * (s / 32.0f);
			ASSERT_FALSE(Room_Solid(p)) << n << " " << s;
		}
		if (tr.fraction < 1.0f) {
			// nearer when the segment began within an epsilon of the plane
			const float d = DotProduct(tr.endpos, tr.plane.normal) - tr.plane.dist;
			EXPECT_GE(d, 0.0f) << n;
			EXPECT_LE(d, DIST_EPSILON + 1e-4f) << n;
			// one epsilon past the plane, on the way to the end, is solid
			const float db = DotProduct(b, tr.plane.normal) - tr.plane.dist;
			vec3_t past;
			VectorSubtract(b, tr.endpos, past);
			VectorMA(tr.endpos, (d + DIST_EPSILON) / (d - db), past, past);
			EXPECT_TRUE(Room_Solid(past)) << n;
		}
	}
}

// A sliver of solid (x 127.98..128, z < 23) lies on the near side of the root's plane x = 128,
// out of reach of the far half of a trace that crosses it: the stop one epsilon before the floor
// of the far side (z = 22) lands in the sliver, and the trace steps back out of it.
TEST(PmTrace, BackOffLeavesSolid)
{
	static const Cut sliver_cuts[] = {
		{ 0, 128, 3, 1 }, { 0, 127.98f, 2, CONTENTS_EMPTY }, { 2, 23, CONTENTS_EMPTY, CONTENTS_SOLID },
		{ 2, 22, CONTENTS_EMPTY, CONTENTS_SOLID },
	};
	TestHull h;
	Hull_Build(&h, sliver_cuts, 4);
	Test_InitConsole(D_WARN);

	pmtrace_t tr;
	std::string out = Blackbox_CaptureStdout([&] { tr = Trace(&h.hull, V(127.9f, 64, 40), V(128.1f, 64, 0)); });
	EXPECT_FALSE(tr.allsolid || tr.startsolid);
	EXPECT_EQ(PM_HullPointContents(&h.hull, 0, tr.endpos), CONTENTS_EMPTY);
	EXPECT_TRUE(VectorCompare(tr.plane.normal, V(0, 0, 1)));
	EXPECT_EQ(tr.plane.dist, 22.0f);
	EXPECT_NEAR(tr.fraction, 0.38359f, 1e-4f); // a tenth of the far half back from 0.44
	EXPECT_NEAR(tr.endpos[2], 40.0f - 40.0f * tr.fraction, 1e-3f);
	EXPECT_FALSE(Contains(out, "backed up")) << out;

	// here the stop is nearer than a tenth to the crossing: the trace gives up where it is
	out = Blackbox_CaptureStdout([&] { tr = Trace(&h.hull, V(127.8f, 64, 38), V(128.2f, 64, 3)); });
	EXPECT_TRUE(Contains(out, "trace backed up past 0.0")) << out;
	EXPECT_EQ(PM_HullPointContents(&h.hull, 0, tr.endpos), CONTENTS_SOLID);
	EXPECT_NEAR(tr.endpos[2], 22.0f + DIST_EPSILON, 1e-4f);
	EXPECT_NEAR(tr.fraction, (38.0f - tr.endpos[2]) / 35.0f, 1e-5f);
}

// Trees the loader would refuse: a walk out of range or round a loop stops with a host error.
TEST(PmTrace, BrokenTreesStop)
{
	Test_InitConsole(0);
	const struct { Cut cuts[2]; const char *points, *traces; } cases[] = {
		{ { { 0, 0, 1, CONTENTS_EMPTY }, { 0, 10, 0, CONTENTS_SOLID } }, "PM_HullPointContents: bad node number",
			"PM_RecursiveHullCheck: clip node 0 lies on a loop" },
		{ { { 0, 0, 1, CONTENTS_EMPTY }, { 0, 10, 5, CONTENTS_SOLID } }, "PM_HullPointContents: bad node number 5",
			"PM_RecursiveHullCheck: bad node number 5" },
	};
	for (const auto &c : cases) {
		TestHull h;
		Hull_Build(&h, c.cuts, 2);
		host.framecount = 10; // past start-up, where a host error is fatal
		std::string out = Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe))
				PM_HullPointContents(&h.hull, 0, V(20, 0, 0));
		});
		EXPECT_TRUE(Contains(out, c.points)) << out;
		host.errorframe = 0;
		out = Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe))
				Trace(&h.hull, V(20, 0, 0), V(30, 0, 0));
		});
		EXPECT_TRUE(Contains(out, c.traces)) << out;
		host.framecount = host.errorframe = 0;

		// during a shutdown the error only prints: the walks stop without reading past the nodes
		const host_state before = host.state;
		host.state = HOST_SHUTDOWN;
		Blackbox_CaptureStdout([&] {
			EXPECT_EQ(PM_HullPointContents(&h.hull, 0, V(20, 0, 0)), CONTENTS_SOLID);
			const pmtrace_t tr = Trace(&h.hull, V(20, 0, 0), V(30, 0, 0));
			EXPECT_EQ(tr.fraction, 1.0f);
		});
		host.state = before;
	}

	// a hull of one node counts as open to a trace
	TestHull single;
	const Cut one = { 0, 0, CONTENTS_SOLID, CONTENTS_SOLID };
	Hull_Build(&single, &one, 1);
	const pmtrace_t tr = Trace(&single.hull, V(-5, 0, 0), V(5, 0, 0));
	EXPECT_FALSE(tr.allsolid);
	EXPECT_TRUE(tr.inopen);
}

// Standing, ducked, point and large use hulls 1, 3, 0 and 2; a liquid model is traced with the
// point hull unless it is a trigger; the offset is the hull's box against the player's, plus the
// origin. An index out of 0..3 from the game is clamped.
TEST(PmTrace, HullForBsp)
{
	static model_t model;
	static physent_t pe;
	static playermove_t pmove;
	for (int i = 0; i < MAX_MAP_HULLS; i++)
		VectorSet(model.hulls[i].clip_mins, -10.0f * i, 0, 0);
	for (int i = 0; i < 4; i++)
		VectorSet(pmove.player_mins[i], -1.0f * i, 0, -100);
	pe.model = &model;
	VectorSet(pe.origin, 1000, 0, 0);
	const struct { int usehull, flags, solid, hull; float offsetx; } cases[] = {
		{ 0, 0, 0, 1, 1000 - 10 - 0 }, { 1, 0, 0, 3, 1000 - 30 + 1 }, { 2, 0, 0, 0, 1000 + 2 },
		{ 3, 0, 0, 2, 1000 - 20 + 3 }, { 0, MODEL_LIQUID, 0, 0, 1000 }, { 0, MODEL_LIQUID, SOLID_TRIGGER, 1, 990 },
		{ 7, 0, 0, 1, 990 }, { -2, 0, 0, 1, 990 },
	};
	for (const auto &c : cases) {
		pmove.usehull = c.usehull;
		model.flags = c.flags;
		pe.solid = c.solid;
		vec3_t offset;
		EXPECT_EQ(PM_HullForBsp(&pe, &pmove, offset), &model.hulls[c.hull]) << c.usehull;
		EXPECT_EQ(offset[0], c.offsetx) << c.usehull;
		EXPECT_EQ(offset[2], 100.0f) << c.usehull;
	}
}

// One digest over many traces: the two builds must agree bit for bit.
TEST(PmTrace, GoldenBitsOnEveryArchitecture)
{
	TestHull room;
	Hull_Build(&room, room_cuts, 8);
	Pmove_Init();
	uint32_t seed = 5;
	auto next = [&seed](float lo, float hi) {
		seed = seed * 1664525u + 1013904223u;
		return lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
	};
	uint64_t digest = 0xcbf29ce484222325ull;
	for (int n = 0; n < 4000; n++) {
		const vec3_t a = { next(-20, 276), next(-20, 276), next(-20, 148) };
		const vec3_t b = { next(-20, 276), next(-20, 276), next(-20, 148) };
		const vec3_t mins = { next(-40, 0), next(-40, 0), next(-40, 0) }, maxs = { next(0, 40), next(0, 40), next(0, 40) };
		hull_t *hulls[2] = { &room.hull, PM_HullForBox(mins, maxs) };
		for (hull_t *hull : hulls) {
			const pmtrace_t tr = Trace(hull, a, b);
			const float fields[] = { tr.fraction, tr.endpos[0], tr.endpos[1], tr.endpos[2], tr.plane.normal[0],
				tr.plane.normal[1], tr.plane.normal[2], tr.plane.dist, (float)(tr.allsolid + 2 * tr.startsolid) };
			for (float f : fields) {
				uint32_t bits;
				memcpy(&bits, &f, sizeof bits);
				digest = (digest ^ bits) * 0x100000001b3ull;
			}
		}
	}
	EXPECT_EQ(digest, 0x8c9837d2786ccfb1ull) << std::hex << digest;
}
