// sv_test_env.h — an in-process engine for the server administration tests: the engine pool,
// commands and cvars, a game directory of its own with the sample game as the write directory,
// and the server's registration. Console output is captured by running commands through
// Test_Command.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "blackbox.h"
#include "engine_env.h"
#include "filesystem.h"
#include "server.h"

class ServerEnv : public testing::Environment
{
public:
	static std::string gamedir; // real path of the write directory, with a trailing '/'

	void SetUp() override
	{
		Test_InitConsole(3);
		root = Blackbox_TempDir("svgame");
		gamedir = root + "/zirov/";
		// the server game loads the sample game's library when it starts
		Blackbox_WriteFile(gamedir + "gameinfo.txt", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/gameinfo.txt"));
		Blackbox_WriteFile(gamedir + "delta.lst", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/delta.lst"));
		Blackbox_WriteFile(gamedir + "dlls/zirov.so", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/dlls/zirov.so"));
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

private:
	std::string root;
};

inline std::string ServerEnv::gamedir;

