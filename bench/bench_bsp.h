// bench_bsp.h — a built map file loaded straight into the model cache's world slot, as the cache
// does for a map, without a filesystem: for the collision benchmarks.
#pragma once
#include <stdint.h>
#include <vector>
#include "filesystem.h"
#include "mod_local.h"

// The loaded world, or NULL when the loader refused the file.
static inline model_t *Bench_LoadBsp(const std::vector<uint8_t> &file)
{
	static gameinfo_t gameinfo;
	if (!SI.GameInfo) {
		FS_InitGameInfo(&gameinfo, "zirov");
		SI.GameInfo = &gameinfo;
	}
	Mod_ClearAll(false);
	model_t *mod = Mod_FindName("maps/bench.bsp", true);
	Q_strncpy(modelname, "bench", sizeof(modelname));
	world.loading = true;
	world.lm_sample_size = LM_SAMPLE_SIZE;
	world.version = bmodel_version = HLBSP_VERSION;
	qboolean loaded = false;
	Mod_LoadBrushModel(mod, file.data(), file.size(), &loaded);
	world.loading = false;
	return loaded ? mod : NULL;
}
