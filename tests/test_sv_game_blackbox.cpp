// The real server on the sample game: the library loads at start-up, its console commands answer
// through engine services, and it is told of the shutdown and of a fatal error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include "blackbox.h"
#include "engine_env.h"
#include "fs_test_env.h"

// Starts the server as a program of its own on a temporary game root and judges it by its exit
// code and console text. A test builds the root with MakeRoot, then Run feeds it a script of
// console commands as input and collects the result. No engine state is shared between tests, but
// the commands within one script run in order in the same server and can see each other's effects.
// The order of calls during shutdown is checked by comparing the positions of their lines in the
// output.
class GameBlackbox : public TempDirTest
{
protected:
	// A root holding a copy of the built game directory; with in_pak the library lies inside
	// zirov/pak0.pak instead of zirov/dlls.
	std::string MakeRoot(bool in_pak = false)
	{
		const std::string root = TempDir("gameroot");
		const std::string library = Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/dlls/zirov.so");
		Blackbox_WriteFile(root + "/zirov/gameinfo.txt", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/gameinfo.txt"));
		// Names inside the pack are relative to the game directory, so the entry is dlls/zirov.so
		// without the zirov/ in front.
		if (in_pak)
			Blackbox_WriteFile(root + "/zirov/pak0.pak", FsTest_MakePak({ { "dlls/zirov.so", library } }));
		else
			Blackbox_WriteFile(root + "/zirov/dlls/zirov.so", library);
		return root;
	}

	static BlackboxResult Run(const std::string &root, const std::string &input)
	{
		BlackboxRun run;
		// The zirov_checkparm case depends on this order: with the program name at 0 and "-noip"
		// at 1, "-dev" is at 2 and its value 5 follows.
		run.args = { "-noip", "-dev", "5" };
		run.env = { "TALVEX_BASEDIR=" + root };
		run.input = input;
		return Blackbox_Run(run);
	}
};

static size_t Count(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

TEST_F(GameBlackbox, StartupLoadsTheGameAndItsCommandsReachTheEngine)
{
	const std::string root = MakeRoot();
	// Order matters: the first command must read version 1 before the second sets it to 7.
	// cbf43926 is the standard CRC-32 check value for "123456789", and a random range from 5 to 5
	// leaves one possible answer. Slot 2 is the first after the world and the single client;
	// func_wall and zirov_thinker both get it, so the first must have been released. The filesize
	// answer stops before the number, so gameinfo.txt may change in size.
	const struct { const char *command, *answer; } cases[] = {
		{ "zirov_cvar zirov_version", "zirov: cvar zirov_version = \"1\" (1)\n" },
		{ "zirov_setcvar zirov_version 7", "zirov: cvar zirov_version = \"7\" (7)\n" },
		{ "zirov_crc 123456789", "zirov: crc cbf43926\n" },
		{ "zirov_random 5 5", "zirov: random 5\n" },
		{ "zirov_info \\name\\bob\\team\\red team", "zirov: info team = \"red\"\n" },
		{ "zirov_string hello", "zirov: string \"hello\" \"hello\" offset nonzero, 0 is \"\"\n" },
		{ "zirov_edicts", "zirov: edicts 900 clients 1, client index 1, offset back same, off by one none, after the clients none\n" },
		{ "zirov_entity func_wall", "zirov: entity func_wall at 2, by vars same, by class same, in use 1\n" },
		{ "zirov_entity zirov_thinker", "zirov: entity zirov_thinker at 2, by vars same, by class same, in use 1\n" },
		{ "zirov_entity no_such_class", "zirov: entity no_such_class none\n" },
		{ "zirov_function worldspawn", "zirov: function worldspawn -> worldspawn\n" },
		{ "zirov_function exit", "zirov: function exit -> none\n" },
		{ "zirov_args a b c", "zirov: args 4 [a] [a b c]\n" },
		{ "zirov_checkparm -dev", "zirov: checkparm -dev at 2 next 5\n" },
		{ "zirov_filesize zirov/gameinfo.txt", "zirov: filesize zirov/gameinfo.txt " },
		{ "zirov_servercmd echo from_the_game", "from_the_game" },
		{ "zirov_pending", "zirov: pending 0 0 0\n" },
	};
	std::string input;
	for (const auto &c : cases)
		input += std::string(c.command) + "\n";
	// the game's console text runs filtered: no restricted command from it
	input += "zirov_servercmd sys_error from_the_game\nzirov_pending\nquit\n";
	const BlackboxResult r = Run(root, input);
	// sys_error ends the server with code 1, as the next test shows, so 0 also proves that the one
	// sent through zirov_servercmd did not run.
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	for (const char *line : { "Sys_LoadLibrary: Loading dlls/zirov.so - ok\n", "Dll loaded for mod Talvex Sample\n",
			"zirov: GameInit\n" })
		EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
	for (const auto &c : cases)
		EXPECT_TRUE(Contains(r.out, c.answer)) << c.command << "\n" << r.out;
	EXPECT_EQ(Count(r.out, "pfnGetApproxWavePlayLen: not available yet\n"), 1u) << r.out;
	EXPECT_FALSE(Contains(r.out, "Sys_Error")) << r.out;
	EXPECT_EQ(Count(r.out, "zirov: GameShutdown\n"), 1u) << r.out;
	// The game must be told while its code is still mapped, so its shutdown line has to come after
	// the unload begins and before the library is released.
	EXPECT_LT(r.out.find("SV_UnloadProgs()"), r.out.find("zirov: GameShutdown")) << r.out;
	EXPECT_LT(r.out.find("zirov: GameShutdown"), r.out.find("Sys_FreeLibrary: Unloading dlls/zirov.so")) << r.out;
}

// The input has no quit, because sys_error itself ends the process. The game hears the error text
// first and its normal shutdown call afterwards, still just once.
TEST_F(GameBlackbox, FatalErrorTellsTheGameBeforeItShutsDown)
{
	const BlackboxResult r = Run(MakeRoot(), "sys_error out_of_luck\n");
	EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
	const size_t told = r.out.find("zirov: Sys_Error: out_of_luck");
	ASSERT_NE(told, std::string::npos) << r.out;
	EXPECT_LT(told, r.out.find("zirov: GameShutdown\n")) << r.out;
	EXPECT_EQ(Count(r.out, "zirov: GameShutdown\n"), 1u) << r.out;
}

// This root has no zirov/dlls directory, so the library can come only from the pack. Resolving
// worldspawn shows that its exports are found there as well.
TEST_F(GameBlackbox, LibraryInsideAPackLoads)
{
	const BlackboxResult r = Run(MakeRoot(true), "zirov_function worldspawn\nquit\n");
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(Contains(r.out, "Sys_LoadLibrary: Loading dlls/zirov.so - ok\n")) << r.out;
	EXPECT_TRUE(Contains(r.out, "zirov: function worldspawn -> worldspawn\n")) << r.out;
	EXPECT_EQ(Count(r.out, "zirov: GameShutdown\n"), 1u) << r.out;
}
