// Clip-hull collision speed: point contents on a generated deep tree of clip nodes (at points
// anywhere and at points along a walk), box-hull traces, and short and long traces through the
// generated tree; traces through the hulls of a loaded map; and the load of a 4 MB map of 1024
// models against a plain read of its file.
#include <benchmark/benchmark.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "bench_bsp.h"
#include "filesystem.h"
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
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

// ---- loaded maps

// A 4096-unit hall with a 16 x 16 grid of pillars and blocks of random heights and a few floating
// slabs: a world tree of some thousands of nodes.
static model_t *Bench_Hall(void)
{
	static model_t *hall;
	if (hall && hall->mempool) // until a later load clears the slots
		return hall;
	mb_map_t map;
	MapBuild_Init(&map);
	map.visibility = false; // hundreds of leafs, and nothing here asks what they see
	VectorSet(map.world_mins, -2048, -2048, 0);
	VectorSet(map.world_maxs, 2048, 2048, 1024);
	map.world_texture = "sky";
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> height(1, 12);
	for (int x = 0; x < 16; x++)
		for (int y = 0; y < 16; y++) {
			const float x0 = -2048 + x * 256 + 64, y0 = -2048 + y * 256 + 64;
			const float z0 = (x + y) % 5 == 0 ? 384 : 0;
			map.models[0].boxes.push_back(
				mb_box_t { { x0, y0, z0 }, { x0 + 96, y0 + 96, z0 + height(rng) * 32.0f }, CONTENTS_SOLID, "sky", -1 });
		}
	std::vector<uint8_t> file;
	std::string error;
	const mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_NONE };
	if (!MapBuild_Write(&map, &how, &file, &error)) {
		fprintf(stderr, "bench map: %s\n", error.c_str());
		abort();
	}
	hall = Bench_LoadBsp(file);
	if (!hall)
		abort();
	return hall;
}

// Traces of a given length from random open points in random directions through hull 0 or 1 of
// the loaded hall.
static void BM_LoadedWorldTrace(benchmark::State &state)
{
	model_t *hall = Bench_Hall();
	hull_t *hull = &hall->hulls[state.range(1)];
	const float length = (float)state.range(0);
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> x(-2040, 2040), z(1, 1000), dir(-1, 1);
	std::vector<float> segments;
	while (segments.size() < POINTS * 6) {
		vec3_t start = { x(rng), x(rng), z(rng) }, d = { dir(rng), dir(rng), dir(rng) * 0.25f };
		if (PM_HullPointContents(hull, hull->firstclipnode, start) == CONTENTS_SOLID || VectorLength(d) < 0.1f)
			continue;
		VectorScale(d, length / VectorLength(d), d);
		vec3_t end;
		VectorAdd(start, d, end);
		segments.insert(segments.end(), { start[0], start[1], start[2], end[0], end[1], end[2] });
	}
	unsigned i = 0;
	for (auto _ : state) {
		const float *s = &segments[(i++ % POINTS) * 6];
		benchmark::DoNotOptimize(Trace(hull, s, s + 3));
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["nodes"] = (double)(hull->lastclipnode + 1);
}
BENCHMARK(BM_LoadedWorldTrace)->Args({ 64, 0 })->Args({ 64, 1 })->Args({ 4096, 0 })->Args({ 4096, 1 });

// The crowd map (1024 models, about 4 MB) in a file; the page cache holds it after the first read.
static const char *Bench_CrowdFile(size_t *size)
{
	static char path[] = "/tmp/talvex-bench-crowd-XXXXXX";
	static size_t bytes;
	if (!bytes) {
		mb_map_t map;
		MapBuild_Init(&map);
		MapBuild_Crowd(&map, MAX_MAP_MODELS - 1);
		std::vector<uint8_t> file;
		std::string error;
		const mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_NONE };
		const int fd = mkstemp(path);
		if (!MapBuild_Write(&map, &how, &file, &error) || fd < 0 ||
			write(fd, file.data(), file.size()) != (ssize_t)file.size())
			abort();
		close(fd);
		bytes = file.size();
		atexit([] { unlink(path); });
	}
	*size = bytes;
	return path;
}

static void Bench_Read(const char *path, std::vector<uint8_t> *buf)
{
	FILE *f = fopen(path, "rb");
	if (!f || fread(buf->data(), 1, buf->size(), f) != buf->size())
		abort();
	fclose(f);
}

static void BM_CrowdRead(benchmark::State &state)
{
	size_t size;
	const char *path = Bench_CrowdFile(&size);
	std::vector<uint8_t> buf(size);
	for (auto _ : state) {
		Bench_Read(path, &buf);
		benchmark::DoNotOptimize(buf.data());
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * size));
}
BENCHMARK(BM_CrowdRead)->Unit(benchmark::kMillisecond);

// The same read, then the loader over it: the 1024 models, their 1023 slots and every check.
static void BM_CrowdLoad(benchmark::State &state)
{
	size_t size;
	const char *path = Bench_CrowdFile(&size);
	std::vector<uint8_t> buf(size);
	for (auto _ : state) {
		Bench_Read(path, &buf);
		if (!Bench_LoadBsp(buf))
			abort();
		state.PauseTiming();
		Mod_ClearAll(false);
		state.ResumeTiming();
	}
	state.SetBytesProcessed((int64_t)(state.iterations() * size));
	state.counters["models"] = MAX_MAP_MODELS;
}
BENCHMARK(BM_CrowdLoad)->Unit(benchmark::kMillisecond);
