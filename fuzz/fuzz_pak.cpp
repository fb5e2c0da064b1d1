// PAK archives as the search paths take them. The input is the pack: written into the game
// directory, which is then added to the search paths. Every entry is listed, looked up and read
// through them, and read again through its own handle, with a seek, against the input's bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "fs_local.h"
#include "fuzz_env.h"

static char gamedir[256], pakpath[512];

// The whole entry in small reads, then again from a seek into its middle: every byte must be the
// file's own at the entry's place.
static void Fuzz_ReadEntry(pack_t *pack, int index, const uint8_t *data)
{
	file_t *f = FS_OpenPackedFile(pack, index);
	if (!f)
		return;
	const packfile_t *entry = &pack->files[index];
	byte buf[512];
	fs_offset_t at = 0, got;
	while ((got = FS_Read(f, buf, sizeof(buf))) > 0) {
		if (at + got > entry->realsize || memcmp(buf, data + entry->offset + at, got))
			abort();
		at += got;
	}
	const fs_offset_t middle = entry->realsize / 2;
	if (at != entry->realsize || FS_Seek(f, middle, SEEK_SET))
		abort();
	got = FS_Read(f, buf, sizeof(buf));
	if (got != (entry->realsize - middle < (fs_offset_t)sizeof(buf) ? entry->realsize - middle : (fs_offset_t)sizeof(buf)) ||
		memcmp(buf, data + entry->offset + middle, got))
		abort();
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
			Fuzz_ReadEntry(sp->pack, i, data);
		}
	}
	FS_ClearSearchPath();
	return 0;
}

FUZZ_ENTRY(Pak)
