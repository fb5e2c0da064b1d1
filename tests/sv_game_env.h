// sv_game_env.h — a game root with the sample game (and, when asked, its refusing variants under
// zirov/dlls) as the working directory, with the filesystem and the server started on it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include "blackbox.h"
#include "engine_env.h"
#include "filesystem.h"
#include "server.h"

// Copies the sample game's info, delta table and library from the build's game root into a
// temporary directory, then brings the console, filesystem and server up there. A derived
// environment must run this SetUp before it reads root, which is empty until then. TearDown
// unloads the game library and shuts the filesystem down before it deletes the directory.
class SampleGameEnv : public testing::Environment
{
public:
	SampleGameEnv(const char *dirtag, bool withvariants, int developer = 5)
		: tag(dirtag), variants(withvariants), level(developer)
	{
	}

	void SetUp() override
	{
		Test_InitConsole(level);
		root = Blackbox_TempDir(tag);
		const std::string dlls = root + "/zirov/dlls/";
		Blackbox_WriteFile(root + "/zirov/gameinfo.txt", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/gameinfo.txt"));
		Blackbox_WriteFile(root + "/zirov/delta.lst", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/delta.lst"));
		Blackbox_WriteFile(dlls + "zirov.so", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/dlls/zirov.so"));
		for (const char *v : { "nogive", "noapi", "api1", "api2refuses", "newdllrefuses", "nullslot" })
			if (variants)
				Blackbox_WriteFile(dlls + "zirov_" + v + ".so",
					Blackbox_ReadFile(std::string(TALVEX_GAMEVARIANTS "/zirov_") + v + ".so"));
		// Relative paths such as "zirov/maps/test.bsp" resolve against this directory from here
		// on; a failed assertion returns from SetUp, so nothing below runs.
		ASSERT_EQ(chdir(root.c_str()), 0);
		Q_strncpy(host.rootdir, root.c_str(), sizeof(host.rootdir));
		Q_strncpy(SI.ModuleName, "zirov", sizeof(SI.ModuleName));
		host.type = HOST_DEDICATED;
		FS_Init();
		FS_LoadGameInfo(NULL);
		Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
		Cvar_Get("host_gameloaded", "0", CVAR_INIT, "indicates a loaded game library");
		Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow usage of cheat commands and variables"); // the host's
		SV_Init();
	}

	void TearDown() override
	{
		SV_UnloadProgs();
		FS_Shutdown();
		Blackbox_RemoveDir(root);
	}

protected:
	std::string root;

private:
	// Only the pointer is kept until SetUp, so pass a string literal or one that lives as long.
	const char *tag;
	bool variants;
	int level;
};
