// WAD2/WAD3 files. The input is the WAD: opened for reading with every lump looked up and read
// (and checked against the input's bytes); opened to append and closed, which writes its table
// back; then found through the search paths, listed and every listed lump loaded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "fs_local.h"
#include "fuzz_env.h"

static char gamedir[256], wadpath[512];

// Every lump looked up by its name and type and read: its bytes must be the file's own.
static void Fuzz_ReadLumps(const uint8_t *data)
{
	wfile_t *wad = W_Open(wadpath, "rb");
	if (!wad)
		return;
	for (int i = 0; i < wad->numlumps; i++) {
		char name[WAD3_NAMELEN + 1];
		memcpy(name, wad->lumps[i].name, WAD3_NAMELEN);
		name[WAD3_NAMELEN] = '\0';
		W_FindLump(wad, name, wad->lumps[i].type);
		fs_offset_t len;
		const dlumpinfo_t *lump = &wad->lumps[i];
		const byte *buf = W_ReadLump(wad, &wad->lumps[i], &len);
		if (buf && (len != lump->size || memcmp(buf, data + lump->filepos, lump->disksize)))
			abort();
	}
	W_Close(wad);
}

static void Fuzz_LoadListed(const char *pattern)
{
	search_t *list = FS_Search(pattern, true, false);
	if (!list)
		return;
	for (int i = 0; i < list->numfilenames; i++) {
		fs_offset_t len;
		byte *file = FS_LoadFile(list->filenames[i], &len, false);
		if (file)
			Mem_Free(file);
	}
	Mem_Free(list);
}

void FuzzWad_Init(void)
{
	const char *root = Fuzz_TempRoot("wad");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	snprintf(wadpath, sizeof(wadpath), "%sfuzz.wad", gamedir);
	mkdir(gamedir, 0755);
	Fuzz_Quiet();
	Fuzz_StartEngine(gamedir);
}

int FuzzWad_Run(const uint8_t *data, size_t size)
{
	Fuzz_WriteFile(wadpath, data, size);
	Fuzz_ReadLumps(data);
	W_Close(W_Open(wadpath, "a"));

	FS_ClearSearchPath();
	FS_AddGameDirectory(gamedir, FS_PATH_GAMEDIR);
	Fuzz_LoadListed("fuzz/*");
	Fuzz_LoadListed("fuzz/*.mip");
	FS_ClearSearchPath();
	return 0;
}

FUZZ_ENTRY(Wad)
