// The simulation's speed on a built room with pillars: short box traces among 256 linked
// entities, relinking without touches, and physics frames of 1000 tossed entities in flight and
// at rest. The game library is replaced by minimal entry points so that only the engine is timed.
#include <benchmark/benchmark.h>
#include "bench_gameroot.h"
#include "mathlib.h"
#include "sv_phys.h"
#include "sv_world.h"

// Times SV_Move, SV_LinkEdict and SV_Physics in one room that BenchInit builds once and all the
// benchmarks share. Each benchmark calls BenchInit first, then empties the edict array through
// BenchClear, by way of BenchGrid or BenchTosses, and places its own boxes, so it does not depend
// on the entities an earlier one left. Of the callbacks installed, BenchSetAbsBox works out bounds
// and the others are empty.
static globalvars_t bench_globals;

// Widens the box by one unit on every side: with mins -16 and maxs 16 at origin 0, the bounds
// become -17 and 17.
static void BenchSetAbsBox(edict_t *e)
{
	for (int i = 0; i < 3; i++) {
		e->v.absmin[i] = e->v.origin[i] + e->v.mins[i] - 1.0f;
		e->v.absmax[i] = e->v.origin[i] + e->v.maxs[i] + 1.0f;
	}
}

static void BenchEntity(edict_t *e) {}
static void BenchPair(edict_t *a, edict_t *b) {}
static void BenchFrame(void) {}

// A 2048-unit room, 512 high, with 16 pillars.
static void BenchLoadMap(void)
{
	std::string text = "world -1024 -1024 0 1024 1024 512 wall\n";
	// Pillars are 32 units wide and start 512 apart: on each axis the first spans -784 to -752,
	// the last 752 to 784.
	for (int x = 0; x < 4; x++)
		for (int y = 0; y < 4; y++)
			text += "solid " + std::to_string(-784 + x * 512) + " " + std::to_string(-784 + y * 512) + " 0 " +
				std::to_string(-752 + x * 512) + " " + std::to_string(-752 + y * 512) + " 256 pillar\n";
	Bench_LoadWorld(text.c_str());
}

static void BenchInit(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	Bench_StartGameRoot();
	BenchLoadMap();

	svgame.globals = &bench_globals;
	svgame.mempool = Mem_AllocPool("Server Edicts Zone");
	bench_globals.maxEntities = 4096;
	bench_globals.maxClients = 1;
	svgame.edicts = (edict_t *)Mem_Alloc(svgame.mempool, sizeof(edict_t) * bench_globals.maxEntities);
	for (int i = 0; i < bench_globals.maxEntities; i++)
		svgame.edicts[i].free = true;
	// Covers slot 0, the world, and slot 1, set aside for the single client; BenchClear goes back
	// to the same count.
	svgame.numEntities = 2;
	svgame.dllFuncs.pfnSetAbsBox = BenchSetAbsBox;
	svgame.dllFuncs.pfnThink = BenchEntity;
	svgame.dllFuncs.pfnTouch = BenchPair;
	svgame.dllFuncs.pfnStartFrame = BenchFrame;
	edict_t *ground = svgame.edicts;
	SV_InitEdict(ground);
	ground->v.modelindex = 1;
	ground->v.solid = SOLID_BSP;
	ground->v.movetype = MOVETYPE_PUSH;
	sv.state = ss_active;
	host.frametime = 1.0 / 60.0;
	sv.time = 1.0;
}

// Frees every entity but the world and builds the tree again.
static void BenchClear(void)
{
	// Must run before numEntities is cut back, since that count bounds the loop; slots already
	// free are skipped so that none is freed twice.
	for (int i = 1; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free)
			SV_FreeEdict(svgame.edicts + i);
	svgame.numEntities = 2;
	SV_ClearWorld();
}

static edict_t *BenchBox(float x, float y, float z, int solid, int movetype)
{
	static const vec3_t mins = { -16, -16, 0 }, maxs = { 16, 16, 32 };
	edict_t *e = SV_AllocEdict();
	e->v.solid = solid;
	e->v.movetype = movetype;
	VectorSet(e->v.origin, x, y, z);
	SV_SetMinMaxSize(e, mins, maxs);
	return e;
}

// 256 boxes on a 16 x 16 grid.
static void BenchGrid(void)
{
	BenchClear();
	for (int x = 0; x < 16; x++)
		for (int y = 0; y < 16; y++)
			BenchBox(-900 + x * 120.0f, -900 + y * 120.0f, 0, SOLID_BBOX, MOVETYPE_NONE);
}

static void BM_SV_Move_ShortBox(benchmark::State &state)
{
	BenchInit();
	BenchGrid();
	static const vec3_t mins = { -16, -16, 0 }, maxs = { 16, 16, 32 };
	int i = 0;
	for (auto _ : state) {
		// Steps of 37 and 53 modulo 1900 scatter the starts over -950 to 949, the same in every
		// run: i = 52 gives x = -950 + 24 = -926.
		const float x = -950 + (float)(i * 37 % 1900), y = -950 + (float)(i * 53 % 1900);
		const vec3_t start = { x, y, 40 }, end = { x + 8, y + 6, 36 };
		trace_t tr = SV_Move(start, mins, maxs, end, MOVE_NORMAL, NULL);
		benchmark::DoNotOptimize(tr);
		i++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SV_Move_ShortBox);

static void BM_SV_LinkEdict(benchmark::State &state)
{
	BenchInit();
	BenchGrid();
	edict_t *e = BenchBox(0, 0, 100, SOLID_BBOX, MOVETYPE_NONE);
	e->v.modelindex = 1; // the leafs are found as well
	int i = 0;
	for (auto _ : state) {
		VectorSet(e->v.origin, -950 + (float)(i * 37 % 1900), -950 + (float)(i * 53 % 1900), 300);
		SV_LinkEdict(e, false);
		i++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SV_LinkEdict);

static std::vector<edict_t *> BenchTosses(void)
{
	BenchClear();
	std::vector<edict_t *> tosses;
	// 40 columns 50 apart and 25 rows 80 apart: x runs from -1000 to 950 and y from -1000 to 920,
	// so the 32-unit boxes start clear of each other and of the walls.
	for (int i = 0; i < 1000; i++)
		tosses.push_back(BenchBox(-1000 + (float)(i % 40) * 50, -1000 + (float)(i / 40) * 80, 300, SOLID_BBOX, MOVETYPE_TOSS));
	return tosses;
}

static void BM_SV_Physics_InFlight(benchmark::State &state)
{
	BenchInit();
	std::vector<edict_t *> tosses = BenchTosses();
	for (auto _ : state) {
		state.PauseTiming();
		// Puts every box back in the air with the timer stopped; otherwise they would land after
		// some frames and the result would slide toward the at-rest case.
		for (edict_t *e : tosses) {
			e->v.origin[2] = 300;
			VectorSet(e->v.velocity, 40, 30, 100);
			e->v.flags &= ~FL_ONGROUND;
		}
		state.ResumeTiming();
		SV_Physics();
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)tosses.size());
}
BENCHMARK(BM_SV_Physics_InFlight)->Unit(benchmark::kMicrosecond);

static void BM_SV_Physics_AtRest(benchmark::State &state)
{
	BenchInit();
	std::vector<edict_t *> tosses = BenchTosses();
	for (int i = 0; i < 120; i++) // two seconds: every one has landed
		SV_Physics();
	for (auto _ : state)
		SV_Physics();
	// Reported so that a reader can check the boxes really were at rest: 1000 means all of them.
	int resting = 0;
	for (edict_t *e : tosses)
		resting += (e->v.flags & FL_ONGROUND) != 0;
	state.counters["resting"] = resting;
}
BENCHMARK(BM_SV_Physics_AtRest)->Unit(benchmark::kMicrosecond);
