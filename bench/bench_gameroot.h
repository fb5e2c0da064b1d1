// bench_gameroot.h — a throw-away game root for the benchmarks that load maps through the
// filesystem: a temporary directory holding "zirov/gameinfo.txt", with the engine's pools,
// console, filesystem, server variables and model cache started on it; removed at exit.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "mapbuild.h"
#include "mod_local.h"
#include "server.h"

static char bench_root[] = "/tmp/talvex_bench_root_XXXXXX";

static inline void Bench_WriteFile(const std::string &path, const std::string &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (!f || fwrite(data.data(), 1, data.size(), f) != data.size())
		abort();
	fclose(f);
}

static inline int Bench_RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path);
}

static inline void Bench_RemoveRoot(void)
{
	nftw(bench_root, Bench_RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

static inline void Bench_StartGameRoot(void)
{
	host.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	if (!mkdtemp(bench_root) || chdir(bench_root) != 0)
		abort();
	atexit(Bench_RemoveRoot);
	mkdir("zirov", 0755);
	mkdir("zirov/maps", 0755);
	Bench_WriteFile("zirov/gameinfo.txt", "game \"Zirov\"\n");
	Q_strncpy(host.rootdir, bench_root, sizeof(host.rootdir));
	Q_strncpy(SI.ModuleName, "zirov", sizeof(SI.ModuleName));
	Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
	host.type = HOST_DEDICATED;
	FS_Init();
	FS_LoadGameInfo(NULL);
	SV_Init();
	Mod_Init();
}

// Builds the map of the map builder's text as "maps/bench.bsp" and makes it the server's world.
static inline void Bench_LoadWorld(const char *text)
{
	mb_map_t map;
	MapBuild_Init(&map);
	std::string error;
	std::vector<uint8_t> bsp;
	const mb_write_t how = { 30, false, MB_CORRUPT_NONE };
	if (!MapBuild_Parse(&map, text, &error) || !MapBuild_Write(&map, &how, &bsp, &error)) {
		fprintf(stderr, "map: %s\n", error.c_str());
		abort();
	}
	Bench_WriteFile("zirov/maps/bench.bsp", std::string(bsp.begin(), bsp.end()));
	Mod_LoadWorld("maps/bench.bsp", NULL, false);
	if (!worldmodel) {
		fprintf(stderr, "the bench map did not load\n");
		abort();
	}
	sv.worldmodel = worldmodel;
}
