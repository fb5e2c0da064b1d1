// PAK archives as the search paths take them. The input is the pack: written into the game
// directory, which is then added to the search paths. Every entry is listed, looked up and read
// through them, and read again through its own handle with a seek.
#include <stdio.h>
#include <sys/stat.h>
#include "fs_local.h"
#include "fuzz_env.h"

static char gamedir[256], pakpath[512];

// The whole entry in small reads, a seek back into it and one more read.
static void Fuzz_ReadEntry(pack_t *pack, int index)
{
	file_t *f = FS_OpenPackedFile(pack, index);
	if (!f)
		return;
	byte buf[512];
	while (FS_Read(f, buf, sizeof(buf)) > 0)
		;
	FS_Seek(f, FS_FileLength(f) / 2, SEEK_SET);
	FS_Read(f, buf, sizeof(buf));
	FS_Close(f);
}

void FuzzPak_Init(void)
{
	const char *root = Fuzz_TempRoot("pak");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	snprintf(pakpath, sizeof(pakpath), "%sfuzz.pak", gamedir);
	mkdir(gamedir, 0755);
	Fuzz_Quiet();
	Fuzz_StartEngine(gamedir);
}

int FuzzPak_Run(const uint8_t *data, size_t size)
{
	Fuzz_WriteFile(pakpath, data, size);
	FS_ClearSearchPath();
	FS_AddGameDirectory(gamedir, FS_PATH_GAMEDIR);

	search_t *list = FS_Search("*", true, false);
	if (list)
		Mem_Free(list);
	for (searchpath_t *sp = FS_GetSearchPaths(); sp; sp = sp->next) {
		if (!sp->pack)
			continue;
		for (int i = 0; i < sp->pack->numfiles; i++) {
			fs_offset_t len;
			byte *file = FS_LoadFile(sp->pack->files[i].name, &len, false);
			if (file)
				Mem_Free(file);
			Fuzz_ReadEntry(sp->pack, i);
		}
	}
	FS_ClearSearchPath();
	return 0;
}

FUZZ_ENTRY(Pak)
