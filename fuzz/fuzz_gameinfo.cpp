// Game descriptions, "gameinfo.txt" and "liblist.gam". The first byte picks the files; the rest
// is the text of gameinfo.txt and then, after a 0 byte, that of liblist.gam. Both texts go
// through the parser from memory; then the files are written into the game directory and the
// filesystem starts up on them as the host does: the scan of the root (which converts a newer
// liblist.gam), the choice of the game and its search paths.
//   0: gameinfo.txt only   1: liblist.gam only
//   2: both, liblist.gam older   3: both, liblist.gam newer
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include "filesystem.h"
#include "fuzz_env.h"

#define FUZZ_GAMEINFO_TEXT 65536

static char gamedir[256], gameinfo_path[512], liblist_path[512];

// Sets the file's times seconds apart from the other file's, since times are compared in seconds.
static void Fuzz_Age(const char *path, int seconds)
{
	struct timeval times[2];
	gettimeofday(&times[0], NULL);
	times[0].tv_sec -= seconds;
	times[1] = times[0];
	if (utimes(path, times))
		abort();
}

void FuzzGameinfo_Init(void)
{
	const char *root = Fuzz_TempRoot("gameinfo");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov", root);
	snprintf(gameinfo_path, sizeof(gameinfo_path), "%s/gameinfo.txt", gamedir);
	snprintf(liblist_path, sizeof(liblist_path), "%s/liblist.gam", gamedir);
	mkdir(gamedir, 0755);
	Fuzz_Quiet();
	Fuzz_StartEngine(gamedir);
	FS_Shutdown();
	Q_strncpy(host.rootdir, root, sizeof(host.rootdir));
	host.rodir[0] = '\0';
	host.type = HOST_DEDICATED;
}

int FuzzGameinfo_Run(const uint8_t *data, size_t size)
{
	static char gameinfo[FUZZ_GAMEINFO_TEXT], liblist[FUZZ_GAMEINFO_TEXT];
	static gameinfo_t parsed;
	if (size < 1)
		return 0;
	const int mode = *data++ & 3;
	size--;
	Fuzz_TakeText(&data, &size, gameinfo, sizeof(gameinfo));
	Fuzz_TakeText(&data, &size, liblist, sizeof(liblist));

	FS_InitGameInfo(&parsed, "zirov");
	FS_ParseGenericGameInfo(&parsed, gameinfo, true);
	FS_InitGameInfo(&parsed, "zirov");
	FS_ParseGenericGameInfo(&parsed, liblist, false);

	Fuzz_EmptyDir(gamedir);
	if (mode != 1)
		Fuzz_WriteFile(gameinfo_path, gameinfo, Q_strlen(gameinfo));
	if (mode != 0)
		Fuzz_WriteFile(liblist_path, liblist, Q_strlen(liblist));
	if (mode == 2)
		Fuzz_Age(liblist_path, 100);
	if (mode == 3)
		Fuzz_Age(gameinfo_path, 100);
	Fuzz_EnterRoot();
	Q_strncpy(SI.ModuleName, "zirov", sizeof(SI.ModuleName)); // the shutdown clears it
	FS_Init();
	FS_LoadGameInfo(NULL);
	FS_Shutdown();
	Fuzz_LeaveRoot();
	return 0;
}

FUZZ_ENTRY(Gameinfo)
