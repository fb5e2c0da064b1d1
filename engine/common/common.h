// common.h — the engine-wide records (`host`, `SI`) and the host's entry points: start-up,
// the frame loop, recoverable errors and shutdown.
#pragma once
#include <setjmp.h>
#include "talvex_types.h"
#include "crtlib.h"
#include "zone.h"
#include "system.h"

#define TALVEX_VERSION_STRING "1.3.0"
#define LEGACY_VERSION_STRING "48/0.90.2400"
#define LEGACY_BUILD_STRING "2400"
#define MAX_DECALS 512
#define MAX_GAMES 512

typedef enum
{
	HOST_INIT = 0,
	HOST_FRAME,
	HOST_SHUTDOWN,
	HOST_ERR_FATAL,
	HOST_SLEEP,
	HOST_NOFOCUS,
	HOST_RESTART,
	HOST_CRASHED,
} host_state;

typedef enum
{
	HOST_UNKNOWN = 0,
	HOST_NORMAL,
	HOST_DEDICATED,
} instance_t;

typedef void (*pfnChangeGame)(const char *progname);

typedef struct host_parm_s
{
	void *hInst;
	host_state state;
	instance_t type;
	jmp_buf abortframe;
	uint32_t errorframe;
	poolhandle_t mempool;
	char finalmsg[MAX_STRING];
	int argc;
	char **argv;
	double realtime;
	double frametime;
	double realframetime;
	uint32_t framecount;
	char draw_decals[MAX_DECALS][64];
	int developer;
	int old_developer;
	qboolean stuffcmdsrun;
	qboolean con_showalways;
	qboolean change_game;
	qboolean mouse_visible;
	qboolean shutdown_issued;
	qboolean write_to_clipboard;
	qboolean crashed;
	char rodir[MAX_STRING];
	char rootdir[MAX_STRING];
	char gamefolder[64];
	poolhandle_t soundpool;
	uint32_t features;
	qboolean enabledll;
	qboolean textmode;
	qboolean daemonized;
} host_parm_t;

struct gameinfo_s;

typedef struct sysinfo_s
{
	char ModuleName[MAX_STRING];
	struct gameinfo_s *GameInfo;
	struct gameinfo_s *games[MAX_GAMES];
	int numgames;
	char gamedll[MAX_STRING];
	char clientlib[MAX_STRING];
} sysinfo_t;

extern host_parm_t host;
extern sysinfo_t SI;

// Start-up, the frame loop and shutdown. Host_Main returns HOST_MAIN_RESTART when a game
// change ended the run: its caller then runs it again with the new game directory.
#define HOST_MAIN_RESTART (-1)
int Host_Main(int argc, char **argv, const char *progname, int bChangeGame, pfnChangeGame func);
void Host_Shutdown(void);
void Host_RunFrame(void);
void Host_Frame(float time);
qboolean Host_FilterTime(float time);
void Host_PrintEngineFeatures(void);

// Recoverable errors. Host_Error and Host_AbortCurrentFrame do not return when they recover.
void Host_Error(const char *error, ...) TALV_PRINTF(1, 2);
void Host_AbortCurrentFrame(void);
void Host_EndGame(const char *message, ...) TALV_PRINTF(1, 2);
void Host_MapDesignError(const char *format, ...) TALV_PRINTF(1, 2);
int Host_CompareFileTime(int64_t ft1, int64_t ft2);

// Asks the launcher to restart the host under another game directory. With a change-game
// callback it does not return: the run is shut down and its Host_Main returns HOST_MAIN_RESTART.
void Host_NewInstance(const char *name, const char *finalmsg);

// Host commands and the decal-name table (host_cmds.cpp).
void Host_Exec_f(void);
void Host_Userconfigd_f(void);
void Host_MemStats_f(void);
void Host_Clear_f(void);
void Host_ChangeGame_f(void);
void Sys_Error_f(void);
void Host_Error_f(void);
void Host_Crash_f(void);
qboolean Host_RegisterDecal(const char *name);
void Host_InitDecals(void);

// Build identity.
int Q_buildnum(void);
int Q_buildnum_date(const char *date);
const char *Q_buildos(void);
const char *Q_buildarch(void);
const char *Q_buildcommit(void);
