// BSP files. The input is the map, loaded as the world the way the cache loads one (the slot, the
// world's version, then the brush loader on the file image), a refusal caught as the frame's
// Host_Error. A loaded world builds its hearability sets and then every brush slot answers point
// contents and a trace in each hull across its bounds, which walk the trees the loader accepted;
// then every slot is cleared. The image stays the input's own: the cache's file buffer would
// outlive a refusal.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include "fuzz_env.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"

static char gamedir[256];

void FuzzBsp_Init(void)
{
	const char *root = Fuzz_TempRoot("bsp");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	mkdir(gamedir, 0755);
	Fuzz_Quiet();
	Fuzz_StartEngine(gamedir);
	Mod_Init();
	Pmove_Init();
	host.framecount = 10; // past start-up, where a host error is fatal
}

static void Fuzz_WalkHulls(model_t *mod)
{
	for (int h = 0; h < MAX_MAP_HULLS; h++) {
		hull_t *hull = &mod->hulls[h];
		PM_HullPointContents(hull, hull->firstclipnode, mod->mins);
		PM_HullPointContents(hull, hull->firstclipnode, mod->maxs);
		pmtrace_t tr;
		memset(&tr, 0, sizeof(tr));
		tr.allsolid = true;
		tr.fraction = 1.0f;
		VectorCopy(mod->maxs, tr.endpos);
		PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, mod->mins, mod->maxs, &tr);
	}
}

int FuzzBsp_Run(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	host.framecount++;
	model_t *mod = Mod_FindName("maps/fuzz.bsp", true);
	Q_strncpy(modelname, "fuzz", sizeof(modelname));
	world.loading = true;
	world.lm_sample_size = LM_SAMPLE_SIZE;
	memcpy(&world.version, data, sizeof(world.version));
	bmodel_version = world.version;
	static qboolean loaded;
	loaded = false;
	if (!setjmp(host.abortframe)) {
		Mod_LoadBrushModel(mod, data, size, &loaded);
		if (loaded) {
			worldmodel = mod;
			Mod_CalcPHS();
			for (int i = 0; i < cm_nummodels; i++)
				if (cm_models[i].type == mod_brush)
					Fuzz_WalkHulls(&cm_models[i]);
		}
	}
	world.loading = false;
	Mod_ClearAll(false);
	worldmodel = NULL;
	return 0;
}

FUZZ_ENTRY(Bsp)
