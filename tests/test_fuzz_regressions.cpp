// Every kept fuzz input replayed through its target's own entry points: fuzz/regressions/<target>/
// holds the inputs of mended faults (and a first seed, so that every target runs).
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <string>
#include <vector>
#include "blackbox.h"
#include "fuzz_env.h"

static const fuzz_target_t targets[] = {
	{ "huffman", FuzzHuffman_Init, FuzzHuffman_Run },
	{ "netchan", FuzzNetchan_Init, FuzzNetchan_Run },
	{ "info", FuzzInfo_Init, FuzzInfo_Run },
	{ "parse", FuzzParse_Init, FuzzParse_Run },
	{ "console", FuzzConsole_Init, FuzzConsole_Run },
	{ "pak", FuzzPak_Init, FuzzPak_Run },
	{ "wad", FuzzWad_Init, FuzzWad_Run },
	{ "gameinfo", FuzzGameinfo_Init, FuzzGameinfo_Run },
	{ "oob_intake", FuzzOobIntake_Init, FuzzOobIntake_Run },
	{ "server_intake", FuzzServerIntake_Init, FuzzServerIntake_Run },
	{ "elf_exports", FuzzElfExports_Init, FuzzElfExports_Run },
	{ "bsp", FuzzBsp_Init, FuzzBsp_Run },
	{ "delta_lst", FuzzDeltaLst_Init, FuzzDeltaLst_Run },
	{ "delta_read", FuzzDeltaRead_Init, FuzzDeltaRead_Run },
	{ "entities", FuzzEntities_Init, FuzzEntities_Run },
};

static std::vector<std::string> Fuzz_Inputs(const char *target)
{
	const std::string dir = std::string(TALVEX_FUZZ_DIR) + "/regressions/" + target;
	std::vector<std::string> files;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return files;
	for (const dirent *e; (e = readdir(d)) != NULL;)
		if (e->d_name[0] != '.')
			files.push_back(dir + "/" + e->d_name);
	closedir(d);
	std::sort(files.begin(), files.end());
	return files;
}

// In the child: every input in turn, each named on standard error first so that a failure
// shows which one it was. Exits 0 once all ran, 3 when the folder held none.
static void Fuzz_Replay(const fuzz_target_t &target)
{
	const std::vector<std::string> files = Fuzz_Inputs(target.name);
	target.init();
	for (const auto &file : files) {
		fprintf(stderr, "replaying %s\n", file.c_str());
		const std::string data = Blackbox_ReadFile(file);
		target.run((const uint8_t *)data.data(), data.size());
	}
	exit(files.empty() ? 3 : 0);
}

static void PrintTo(const fuzz_target_t &target, std::ostream *os)
{
	*os << target.name;
}

class FuzzRegressions : public testing::TestWithParam<fuzz_target_t>
{
};

// Each target owns the engine's global state, so each replays in a process of its own.
TEST_P(FuzzRegressions, Replay)
{
	EXPECT_EXIT(Fuzz_Replay(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(targets),
	[](const testing::TestParamInfo<fuzz_target_t> &p) { return std::string(p.param.name); });
