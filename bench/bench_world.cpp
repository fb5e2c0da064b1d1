// Clip-hull collision speed: point contents on a generated deep tree of clip nodes (at points
// anywhere and at points along a walk), box-hull traces, and short and long traces through the
// generated tree.
#include <benchmark/benchmark.h>
#include <random>
#include <string.h>
#include <vector>
#include "mathlib.h"
#include "pm_local.h"

// A kd-tree over a 4096-unit cube: every node halves its cell near the middle along the next axis;
// the cells at the bottom are solid or empty at random.
struct GeneratedHull
{
	std::vector<mplane_t> planes;
	std::vector<dclipnode_t> nodes;
	hull_t hull;
};

static int Generate(GeneratedHull *g, std::mt19937 &rng, vec3_t mins, vec3_t maxs, int depth)
{
	if (depth == 0)
		return std::uniform_int_distribution<int>(0, 9)(rng) < 3 ? CONTENTS_SOLID : CONTENTS_EMPTY;
	const int axis = depth % 3, num = (int)g->nodes.size();
	const float dist = mins[axis] + (maxs[axis] - mins[axis]) * std::uniform_real_distribution<float>(0.4f, 0.6f)(rng);
	mplane_t plane = {};
	plane.normal[axis] = 1.0f;
	plane.dist = dist;
	plane.type = (byte)axis;
	g->planes.push_back(plane);
	g->nodes.push_back(dclipnode_t{ num, { 0, 0 } });
	vec3_t split;
	VectorCopy(maxs, split);
	split[axis] = dist;
	const int back = Generate(g, rng, mins, split, depth - 1);
	VectorCopy(mins, split);
	split[axis] = dist;
	const int front = Generate(g, rng, split, maxs, depth - 1);
	g->nodes[num].children[0] = (int16_t)front;
	g->nodes[num].children[1] = (int16_t)back;
	return num;
}

// Trees 12 and 14 deep: 4095 and 16383 clip nodes.
static GeneratedHull *World(int depth)
{
	static GeneratedHull trees[2];
	GeneratedHull &g = trees[depth > 12];
	if (g.nodes.empty()) {
		std::mt19937 rng(42);
		vec3_t mins = { -2048, -2048, -2048 }, maxs = { 2048, 2048, 2048 };
		Generate(&g, rng, mins, maxs, depth);
		g.hull.clipnodes = g.nodes.data();
		g.hull.planes = g.planes.data();
		g.hull.firstclipnode = 0;
		g.hull.lastclipnode = (int)g.nodes.size() - 1;
	}
	return &g;
}

enum { POINTS = 4096 };
static std::vector<float> RandomPoints(float range, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> coord(-range, range);
	std::vector<float> p(POINTS * 3);
	for (float &f : p)
		f = coord(rng);
	return p;
}

static void BM_HullPointContents(benchmark::State &state)
{
	GeneratedHull *g = World((int)state.range(0));
	const std::vector<float> points = RandomPoints(2048, 1);
	unsigned i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(PM_HullPointContents(&g->hull, 0, &points[(i++ % POINTS) * 3]));
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["nodes"] = (double)g->nodes.size();
}
BENCHMARK(BM_HullPointContents)->Arg(12)->Arg(14);

// The way a moving entity asks: each point a few units from the one before.
static void BM_HullPointContentsNearby(benchmark::State &state)
{
	GeneratedHull *g = World((int)state.range(0));
	std::mt19937 rng(4);
	std::uniform_real_distribution<float> step(-8, 8);
	std::vector<float> points(POINTS * 3);
	vec3_t p = { 0, 0, 0 };
	for (int i = 0; i < POINTS; i++) {
		for (int j = 0; j < 3; j++)
			p[j] = fminf(fmaxf(p[j] + step(rng), -2048.0f), 2048.0f);
		VectorCopy(p, &points[i * 3]);
	}
	unsigned i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(PM_HullPointContents(&g->hull, 0, &points[(i++ % POINTS) * 3]));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HullPointContentsNearby)->Arg(12)->Arg(14);

static pmtrace_t Trace(hull_t *hull, const float *start, const float *end)
{
	pmtrace_t tr;
	memset(&tr, 0, sizeof tr);
	tr.allsolid = true;
	tr.fraction = 1.0f;
	VectorCopy(end, tr.endpos);
	PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start, end, &tr);
	return tr;
}

// Segments of 64 units between random points near a box of player size; most of them cross it.
static void BM_BoxHullTrace(benchmark::State &state)
{
	Pmove_Init();
	static const vec3_t mins = { -16, -16, -36 }, maxs = { 16, 16, 36 };
	const std::vector<float> points = RandomPoints(48, 2);
	unsigned i = 0;
	for (auto _ : state) {
		const float *start = &points[(i % POINTS) * 3], *end = &points[((i + 1) % POINTS) * 3];
		i++;
		hull_t *box = PM_HullForBox(mins, maxs);
		benchmark::DoNotOptimize(Trace(box, start, end));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoxHullTrace);

// Traces of a given length from random open points of the generated tree in random directions.
static void BM_GeneratedHullTrace(benchmark::State &state)
{
	GeneratedHull *g = World(14);
	const float length = (float)state.range(0);
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> coord(-2048, 2048), dir(-1, 1);
	std::vector<float> segments;
	while (segments.size() < POINTS * 6) {
		vec3_t start = { coord(rng), coord(rng), coord(rng) }, d = { dir(rng), dir(rng), dir(rng) };
		if (PM_HullPointContents(&g->hull, 0, start) == CONTENTS_SOLID || VectorLength(d) < 0.1f)
			continue;
		VectorScale(d, length / VectorLength(d), d);
		vec3_t end;
		VectorAdd(start, d, end);
		segments.insert(segments.end(), { start[0], start[1], start[2], end[0], end[1], end[2] });
	}
	unsigned i = 0;
	for (auto _ : state) {
		const float *s = &segments[(i++ % POINTS) * 6];
		benchmark::DoNotOptimize(Trace(&g->hull, s, s + 3));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeneratedHullTrace)->Arg(64)->Arg(4096);
