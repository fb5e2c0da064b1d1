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
#include "sv_game_env.h"

class ServerEnv : public SampleGameEnv
{
public:
	static std::string gamedir; // real path of the write directory, with a trailing '/'

	ServerEnv() : SampleGameEnv("svgame", false, 3) {}

	void SetUp() override
	{
		SampleGameEnv::SetUp();
		gamedir = root + "/zirov/";
	}
};

inline std::string ServerEnv::gamedir;

