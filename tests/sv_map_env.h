// sv_map_env.h — a running map in process for the simulation tests: the sample game loaded, a map
// built from text by the map builder and loaded as the world with its brush models under their
// handles, the area tree over it, and helpers that make entities and catch a recovered error.
#pragma once
#include <setjmp.h>
#include <functional>
#include <string>
#include <vector>
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"
#include "server.h"
#include "sv_game_env.h"
#include "sv_phys.h"
#include "sv_world.h"

static double MapTest_Time(void)
{
	return sv.time;
}

class MapTest : public testing::Test
{
protected:
	edict_t *world = nullptr;

	void SetUp() override
	{
		static bool once;
		if (!once) {
			once = true;
			Mod_Init();
		}
		const sv_edict_hooks_t hooks = { MapTest_Time, nullptr, nullptr };
		SV_SetEdictHooks(&hooks);
		qboolean loaded = false;
		const std::string out = Blackbox_CaptureStdout([&] { loaded = SV_LoadProgs("dlls/zirov.so"); });
		ASSERT_TRUE(loaded) << out;
		host.framecount = 10; // past start-up, where a host error is fatal
		host.errorframe = 0;
		host.frametime = 0.1;
		host.features = 0;
		sv.time = 1.0;
		sv.state = ss_active;
		sv.hostflags = 0;
		svs.groupmask = svs.groupop = 0;
		for (const char *name : { "sv_gravity", "sv_friction", "sv_stopspeed", "sv_legacyhulls", "sv_maxvelocity" })
			Cvar_Reset(name);
	}

	void TearDown() override
	{
		Blackbox_CaptureStdout([] {
			SV_UnloadProgs();
			Mod_ClearAll(false);
		});
		sv.worldmodel = NULL;
		sv.state = ss_dead;
		host.framecount = host.errorframe = 0;
	}

	// Builds the map, loads it as the world with its submodels at handles 2, 3, ... ("*1", "*2",
	// ...) and spawns the world entity over it.
	void LoadMap(const char *text)
	{
		mb_map_t map;
		MapBuild_Init(&map);
		std::string error;
		ASSERT_TRUE(MapBuild_Parse(&map, text, &error)) << error;
		std::vector<uint8_t> bsp;
		const mb_write_t how = { 30, false, MB_CORRUPT_NONE };
		ASSERT_TRUE(MapBuild_Write(&map, &how, &bsp, &error)) << error;
		LoadBsp(std::string(bsp.begin(), bsp.end()));
	}

	// The same with a map file's bytes.
	void LoadBsp(const std::string &bsp)
	{
		Blackbox_WriteFile("zirov/maps/test.bsp", bsp);
		const std::string out = Blackbox_CaptureStdout([] { Mod_LoadWorld("maps/test.bsp", NULL, false); });
		ASSERT_NE(worldmodel, nullptr) << out;
		for (int i = 1; i < worldmodel->numsubmodels; i++)
			ASSERT_TRUE(Mod_RegisterModel(("*" + std::to_string(i)).c_str(), i + 1)) << i;
		sv.worldmodel = worldmodel;
		world = svgame.edicts;
		SV_InitEdict(world);
		world->v.modelindex = 1;
		world->v.solid = SOLID_BSP;
		world->v.movetype = MOVETYPE_PUSH;
		SV_ClearWorld();
	}

	// A box entity of class classname, linked without touches.
	static edict_t *Box(const char *classname, const vec3_t origin, const vec3_t mins, const vec3_t maxs, int solid,
		int movetype)
	{
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString(classname);
		e->v.solid = solid;
		e->v.movetype = movetype;
		VectorCopy(origin, e->v.origin);
		SV_SetMinMaxSize(e, mins, maxs);
		return e;
	}

	// The brush entity of submodel n ("*n"), linked without touches.
	static edict_t *Brush(const char *classname, int n, int solid, int movetype)
	{
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString(classname);
		e->v.modelindex = n + 1;
		e->v.solid = solid;
		e->v.movetype = movetype;
		const model_t *mod = Mod_Handle(n + 1);
		SV_SetMinMaxSize(e, mod->mins, mod->maxs);
		return e;
	}

	// Runs fn and tells whether a host error ended it.
	static bool HostErrorIn(const std::function<void()> &fn, std::string *out = nullptr)
	{
		bool failed = true;
		const std::string text = Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe)) {
				fn();
				failed = false;
			}
		});
		host.errorframe = 0;
		if (out)
			*out = text;
		return failed;
	}

	static void Frames(int n)
	{
		for (int i = 0; i < n; i++) {
			SV_Physics();
			sv.time += host.frametime;
		}
	}
};
