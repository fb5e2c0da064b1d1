// mapbuild: writes a BSP file from a box description.
//   mapbuild [-v 29|30] [-p] [-g gameinfo.txt] [-c corruption] description output.bsp
// -p writes the planes-first layout.
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include "bspfile.h"
#include "mapbuild.h"

// Appends to *out without clearing it, so a caller reusing a string must empty it first; after a
// read error the bytes already read stay there.
static bool ReadFile(const char *path, std::string *out)
{
	FILE *f = fopen(path, "rb");
	if (!f)
		return false;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out->append(buf, n);
	bool ok = !ferror(f);
	fclose(f);
	return ok;
}

// Returns 2 so that main can pass it on as the exit status, distinct from the 1 of a failed read,
// build or write.
static int Usage(void)
{
	fprintf(stderr, "usage: mapbuild [-v 29|30] [-p] [-g gameinfo.txt] [-c corruption] description output.bsp\n");
	return 2;
}

int main(int argc, char **argv)
{
	mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_NONE };
	const char *gameinfo = NULL;
	int i = 1;
	for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
		if (!strcmp(argv[i], "-p")) {
			how.planes_first = true;
			// -p takes no value, so this cancels half of the loop's step of two: with -p at index
			// 1, i drops to 0 and then becomes 2.
			i--;
		} else if (!strcmp(argv[i], "-v"))
			how.version = atoi(argv[i + 1]);
		else if (!strcmp(argv[i], "-g"))
			gameinfo = argv[i + 1];
		else if (!strcmp(argv[i], "-c"))
			how.corrupt = MapBuild_CorruptByName(argv[i + 1]);
		else
			return Usage();
	}
	if (argc - i != 2 || (how.version != Q1BSP_VERSION && how.version != HLBSP_VERSION) ||
		how.corrupt == MB_CORRUPT_COUNT)
		return Usage();
	mb_map_t map;
	MapBuild_Init(&map);
	std::string text, error;
	if (gameinfo) {
		if (!ReadFile(gameinfo, &text)) {
			fprintf(stderr, "mapbuild: cannot read %s\n", gameinfo);
			return 1;
		}
		MapBuild_ParseHulls(&map, text.c_str());
		// Without this the description would be appended to the game description's text.
		text.clear();
	}
	if (!ReadFile(argv[i], &text)) {
		fprintf(stderr, "mapbuild: cannot read %s\n", argv[i]);
		return 1;
	}
	std::vector<uint8_t> bsp;
	// The image is complete in memory before the output is opened, so a failure here leaves an
	// existing file untouched.
	if (!MapBuild_Parse(&map, text.c_str(), &error) || !MapBuild_Write(&map, &how, &bsp, &error)) {
		fprintf(stderr, "mapbuild: %s: %s\n", argv[i], error.c_str());
		return 1;
	}
	FILE *f = fopen(argv[i + 1], "wb");
	bool ok = f && fwrite(bsp.data(), 1, bsp.size(), f) == bsp.size();
	// Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
	if (f && fclose(f))
		ok = false;
	if (!ok) {
		fprintf(stderr, "mapbuild: cannot write %s\n", argv[i + 1]);
		return 1;
	}
	return 0;
}
