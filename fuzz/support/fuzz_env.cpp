// The shared set-up of the fuzz targets.
#include "fuzz_env.h"
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "mod_local.h"
#include "filesystem.h"
#include "host.h"
#include "net_encode.h"
#include "netchan.h"
#include "platform_fs.h"
#include "server.h"

// Gives each fuzzing process one temporary root, brings the engine up for the targets that need
// it, and cuts raw input into texts. Fuzz_TempRoot fills temproot once and registers its removal
// at exit; Fuzz_EnterRoot and Fuzz_LeaveRoot move the working directory and keep `inside` in step,
// which the exit handler reads to decide whether the root may go. The two start-ups share the
// host's registrations and differ in how the game is found: one is handed a game directory, the
// other loads the game's description.
static char temproot[256], startdir[4096];
static qboolean inside; // the working directory is the temporary root

// Level 0 is the directory the walk began at, which stays. A failed remove returns nonzero, which
// ends the walk and leaves the remaining entries in place.
static int Fuzz_RemoveEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	return ftw->level > 0 ? remove(path) : 0;
}

// Runs through atexit, so a run that ends in abort() never gets here and its root stays on disk.
static void Fuzz_RemoveRoot(void)
{
	if (!temproot[0])
		return;
	if (inside) {
		// the run ended during an input, and libFuzzer wrote the input here
		fprintf(stderr, "fuzz: an input ended the run inside %s, which is kept\n", temproot);
		return;
	}
	Fuzz_EmptyDir(temproot);
	remove(temproot);
}

const char *Fuzz_TempRoot(const char *tag)
{
	// A second root would overwrite the path that callers hold and the exit handler removes,
	// leaving the first directory behind.
	if (temproot[0])
		abort();
	// A lookup of a missing file reads the listing of every directory on its path, and each file
	// created drops the listings read: a root in a small directory keeps that cheap, and in
	// memory no file is ever flushed to a disk.
	const char *tmp = getenv("TMPDIR");
	// An empty TMPDIR counts as unset; otherwise the template would begin at "/".
	if (!tmp || !*tmp)
		tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
	snprintf(temproot, sizeof(temproot), "%s/talvex-fuzz-%s-XXXXXX", tmp, tag);
	// The X's are replaced in place, so temproot holds the real name from here on.
	if (!mkdtemp(temproot))
		abort();
	atexit(Fuzz_RemoveRoot);
	return temproot;
}

void Fuzz_EnterRoot(void)
{
	// Taken at the first entry only; every later leave returns to this same directory.
	if (!startdir[0] && !getcwd(startdir, sizeof(startdir)))
		abort();
	if (chdir(temproot))
		abort();
	inside = true;
}

void Fuzz_LeaveRoot(void)
{
	if (chdir(startdir))
		abort();
	inside = false;
}

void Fuzz_EmptyDir(const char *dir)
{
	// FTW_DEPTH visits contents before their directory, so each directory is empty when removed;
	// FTW_PHYS removes a symbolic link itself and does not follow it. The result is ignored, so a
	// directory that was never created is no error.
	nftw(dir, Fuzz_RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
	// The walk deletes behind the platform layer's back, so its cached listings would still name
	// the deleted files.
	Platform_FSFlushCache();
}

void Fuzz_WriteFile(const char *path, const void *data, size_t size)
{
	// Truncation keeps the tail of a longer earlier input out of a shorter one.
	const int fd = Platform_FSOpen(path, PFS_WRITE | PFS_CREATE | PFS_TRUNC);
	if (fd < 0 || Platform_FSWrite(fd, data, (int)size) != (int)size)
		abort();
	Platform_FSClose(fd);
}

void Fuzz_Quiet(void)
{
	host.developer = 0;
	// Only stdout is redirected; the harness's own messages go to stderr and still show.
	if (!freopen("/dev/null", "w", stdout))
		abort();
}

// What the host's start-up registers before the server's part, in its order.
static void Fuzz_RegisterHost(void)
{
	Cmd_AddRestrictedCommand("clear", Host_Clear_f, "clear console history");
	Cvar_Get("developer", "0", CVAR_INIT, "current developer level");
	Cmd_AddRestrictedCommand("exec", Host_Exec_f, "execute a script file");
	Cmd_AddCommand("memlist", Host_MemStats_f, "prints memory pool information");
	Cmd_AddRestrictedCommand("userconfigd", Host_Userconfigd_f, "execute all scripts from userconfig.d");
	Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable simple condition checking and variable operations");
	Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow usage of cheat commands and variables");
}

void Fuzz_StartEngine(const char *gamedir)
{
	host.state = HOST_FRAME;
	host.shutdown_issued = false;
	host.developer = 0;
	host.mempool = Mem_AllocPool("Zone Engine");
	Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Fuzz_RegisterHost();
	FS_Init();
	FS_AddGameDirectory(gamedir, FS_PATH_GAMEDIR);
	NET_Init();
	Netchan_Init();
	SV_Init();
}

void Fuzz_StartGameEngine(const char *rootdir)
{
	host.state = HOST_FRAME;
	host.shutdown_issued = false;
	host.developer = 0;
	host.type = HOST_DEDICATED;
	host.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Fuzz_RegisterHost();
	// the sample game's files are read from the build's game root; what the server writes lands
	// in the temporary root
	Q_strncpy(host.rodir, TALVEX_GAMEROOT, sizeof(host.rodir));
	Q_strncpy(host.rootdir, rootdir, sizeof(host.rootdir));
	// A filesystem shutdown clears this name, so every start sets it again before FS_Init.
	Q_strncpy(SI.ModuleName, "zirov", sizeof(SI.ModuleName));
	FS_Init();
	FS_LoadGameInfo(NULL);
	Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
	Mod_Init();
	NET_Init();
	Netchan_Init();
	SV_Init();
}

void Fuzz_StopEngine(void)
{
	Host_Shutdown();
}

// outsize must be at least 1. Text beyond outsize - 1 is dropped, not left for the next call: with
// "ab", a 0 byte and "cd" in the input and outsize 2, n is 2 and kept is 1, out becomes "a", and
// *data then points at "cd" with *size 2. Once the input is used up, further calls give empty
// strings.
void Fuzz_TakeText(const uint8_t **data, size_t *size, char *out, size_t outsize)
{
	size_t n = 0;
	while (n < *size && (*data)[n])
		n++;
	const size_t kept = n < outsize - 1 ? n : outsize - 1;
	memcpy(out, *data, kept);
	out[kept] = '\0';
	if (n < *size)
		n++; // the terminator
	*data += n;
	*size -= n;
}

// The kept delta seeds were written against these tables, so changing a field or its bit count
// changes what those inputs decode to.
const char fuzz_delta_tables[] =
	"event_t none { DEFINE_DELTA( entindex, DT_INTEGER, 11, 1.0 ) DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 )\n"
	"  DEFINE_DELTA( fparam1, DT_FLOAT, 20, 100.0 ) DEFINE_DELTA( iparam1, DT_INTEGER | DT_SIGNED, 16, 0.5 ) }\n"
	"movevars_t none { DEFINE_DELTA( gravity, DT_SIGNED | DT_FLOAT, 16, 8.0 ) DEFINE_DELTA( skyName, DT_STRING, 1, 1.0 )\n"
	"  DEFINE_DELTA_POST( waveHeight, DT_SIGNED | DT_FLOAT, 16, 16.0, 8.0 ) DEFINE_DELTA( skyangle, DT_ANGLE, 16, 1.0 )\n"
	"  DEFINE_DELTA( footsteps, DT_INTEGER, 1, 1.0 ) }\n"
	"usercmd_t none { DEFINE_DELTA( lerp_msec, DT_SHORT, 9, 1.0 ) DEFINE_DELTA( msec, DT_BYTE, 8, 1.0 )\n"
	"  DEFINE_DELTA( viewangles[1], DT_ANGLE, 16, 1.0 ) DEFINE_DELTA( forwardmove, DT_SIGNED | DT_FLOAT, 12, 1.0 )\n"
	"  DEFINE_DELTA( buttons, DT_SHORT, 16, 1.0 ) DEFINE_DELTA( impulse, DT_BYTE | DT_SIGNED, 8, 1.0 )\n"
	"  DEFINE_DELTA( impact_index, DT_INTEGER, 32, 1.0 ) }\n"
	"clientdata_t none { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 128.0 ) DEFINE_DELTA( flags, DT_INTEGER, 32, 1.0 )\n"
	"  DEFINE_DELTA( physinfo, DT_STRING, 1, 1.0 ) DEFINE_DELTA( m_flNextAttack, DT_TIMEWINDOW_BIG | DT_SIGNED, 22, 1000.0 )\n"
	"  DEFINE_DELTA( fuser1, DT_TIMEWINDOW_8, 8, 1.0 ) DEFINE_DELTA( iuser1, DT_INTEGER | DT_SIGNED, 32, 3.0 ) }\n"
	"weapon_data_t none { DEFINE_DELTA( m_iId, DT_INTEGER, 5, 1.0 ) DEFINE_DELTA( m_flNextPrimaryAttack, DT_FLOAT | DT_SIGNED, 22, 1000.0 )\n"
	"  DEFINE_DELTA( m_fAimedDamage, DT_FLOAT, 6, 0.1 ) }\n"
	"entity_state_t none { DEFINE_DELTA( entityType, DT_INTEGER, 2, 1.0 ) DEFINE_DELTA( animtime, DT_TIMEWINDOW_8, 8, 1.0 )\n"
	"  DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 ) DEFINE_DELTA( angles[1], DT_ANGLE, 16, 1.0 )\n"
	"  DEFINE_DELTA( skin, DT_SHORT | DT_SIGNED, 9, 1.0 ) DEFINE_DELTA( eflags, DT_BYTE, 8, 1.0 )\n"
	"  DEFINE_DELTA( rendercolor.b, DT_BYTE, 8, 1.0 ) DEFINE_DELTA( impacttime, DT_TIMEWINDOW_BIG, 13, 100.0 )\n"
	"  DEFINE_DELTA( vuser4[2], DT_SIGNED | DT_FLOAT, 16, 128.0 ) }\n"
	"entity_state_player_t none { DEFINE_DELTA( origin[2], DT_SIGNED | DT_FLOAT, 21, 8.0 ) DEFINE_DELTA( gaitsequence, DT_INTEGER, 8, 1.0 ) }\n"
	"custom_entity_state_t none { DEFINE_DELTA( rendermode, DT_INTEGER, 8, 1.0 ) DEFINE_DELTA( blending[3], DT_BYTE, 8, 1.0 ) }\n";

void Fuzz_LoadDeltaTables(void)
{
	// The parser gets a writable copy, refreshed on each call, so the constant text stays intact;
	// sizeof counts the terminator, which is copied along.
	static char text[sizeof(fuzz_delta_tables)];
	memcpy(text, fuzz_delta_tables, sizeof(text));
	Delta_InitFromText(text);
}
