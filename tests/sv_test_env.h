// sv_test_env.h — an in-process engine for the server administration tests: the engine pool,
// commands and cvars, a game directory of its own as the write directory, and the server's
// registration. Console output is captured by running commands through Test_Command.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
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
		Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
		FS_Init();
		root = Blackbox_TempDir("svgame");
		gamedir = root + "/zirov/";
		mkdir(gamedir.c_str(), 0755);
		FS_AddGameDirectory(gamedir.c_str(), FS_PATH_GAMEDIR);
		SV_Init();
	}

	void TearDown() override { Blackbox_RemoveDir(root); }

private:
	std::string root;
};

inline std::string ServerEnv::gamedir;

