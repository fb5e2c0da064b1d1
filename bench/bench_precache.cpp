// Precache lookups in a full model table (2047 names), each name found again in another spelling
// (upper case, backslashes): through SV_ModelIndex, which adds what it does not find, and through
// pfnModelIndex, which only looks. Target: at most 1 us a lookup.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "sv_precache.h"

static std::vector<std::string> FillModelTable(void)
{
	Q_memset(&sv, 0, sizeof(sv));
	sv.state = ss_loading;
	std::vector<std::string> spelled;
	for (int i = 1; i <= 2047; i++) {
		SV_ModelIndex(va("models/props/crate%04d.mdl", i));
		spelled.push_back(va("MODELS\\props\\CRATE%04d.mdl", i));
	}
	return spelled;
}

static void BM_ModelIndexFullTable(benchmark::State &state)
{
	const std::vector<std::string> names = FillModelTable();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(SV_ModelIndex(names[i].c_str()));
		i = (i + 97) % names.size();
	}
}
BENCHMARK(BM_ModelIndexFullTable);

static void BM_ModelIndexLookupOnly(benchmark::State &state)
{
	const std::vector<std::string> names = FillModelTable();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(pfnModelIndex(names[i].c_str()));
		i = (i + 97) % names.size();
	}
}
BENCHMARK(BM_ModelIndexLookupOnly);
