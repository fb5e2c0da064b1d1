// Player traces of a move: the standing box traced over a loaded map plus 20 box physents around
// the player, as the movement code's PM_PlayerTrace does several times per command.
#include <benchmark/benchmark.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "bench_bsp.h"
#include "filesystem.h"
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"

static playermove_t bench_pmove;

// A 2048-unit hall with an 8 x 8 grid of pillars and blocks of random heights.
static model_t *Bench_Hall(void)
{
	mb_map_t map;
	MapBuild_Init(&map);
	map.visibility = false; // 64 pillars make hundreds of leafs; the traces never ask what they see
	VectorSet(map.world_mins, -1024, -1024, 0);
	VectorSet(map.world_maxs, 1024, 1024, 512);
	map.world_texture = "sky";
	std::mt19937 rng(7);
	std::uniform_int_distribution<int> height(1, 8);
	for (int x = 0; x < 8; x++)
		for (int y = 0; y < 8; y++) {
			const float x0 = -1024 + x * 256 + 64, y0 = -1024 + y * 256 + 64;
			map.models[0].boxes.push_back(
				mb_box_t { { x0, y0, 0 }, { x0 + 96, y0 + 96, height(rng) * 32.0f }, CONTENTS_SOLID, "sky", -1 });
		}
	std::vector<uint8_t> file;
	std::string error;
	const mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_NONE };
	if (!MapBuild_Write(&map, &how, &file, &error)) {
		fprintf(stderr, "bench map: %s\n", error.c_str());
		abort();
	}
	model_t *mod = Bench_LoadBsp(file);
	if (!mod)
		abort();
	return mod;
}

// The world and 20 player-sized boxes within 256 units of the middle.
static playermove_t *Bench_Pmove(void)
{
	playermove_t *pm = &bench_pmove;
	if (pm->numphysent)
		return pm;
	Pmove_Init();
	float mins[4][3], maxs[4][3];
	Mod_SetupHulls(mins, maxs);
	memcpy(pm->player_mins, mins, sizeof(mins));
	memcpy(pm->player_maxs, maxs, sizeof(maxs));
	pm->physents[0].model = Bench_Hall();
	pm->physents[0].solid = SOLID_BSP;
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> near(-256, 256);
	for (int i = 1; i <= 20; i++) {
		physent_t *pe = &pm->physents[i];
		VectorSet(pe->origin, near(rng), near(rng), 36);
		VectorSet(pe->mins, -16, -16, -36);
		VectorSet(pe->maxs, 16, 16, 36);
		pe->solid = SOLID_SLIDEBOX;
		pe->info = i;
	}
	pm->numphysent = 21;
	return pm;
}

// Moves of up to 64 units from random points in the open, as a walk, a fall and a slide trace.
static void BM_PlayerTrace(benchmark::State &state)
{
	playermove_t *pm = Bench_Pmove();
	hull_t *hull = &pm->physents[0].model->hulls[1];
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> xy(-300, 300), z(40, 400), dir(-64, 64);
	const unsigned count = 4096;
	std::vector<float> segments;
	while (segments.size() < count * 6) {
		const vec3_t start = { xy(rng), xy(rng), z(rng) };
		if (PM_HullPointContents(hull, hull->firstclipnode, start) == CONTENTS_SOLID)
			continue;
		segments.insert(segments.end(),
			{ start[0], start[1], start[2], start[0] + dir(rng), start[1] + dir(rng), start[2] + dir(rng) });
	}
	unsigned i = 0;
	for (auto _ : state) {
		const float *s = &segments[(i++ % count) * 6];
		benchmark::DoNotOptimize(PM_PlayerTraceExt(pm, s, s + 3, PM_NORMAL, pm->numphysent, pm->physents, -1, NULL));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerTrace);
