// common.h — the engine-wide records (`host`, `SI`), the version strings and the build identity.
// The records belong to the core so that every layer may read them; the host layer fills them.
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

// Build identity.
// Days from 1 April 2015 to the day the engine was compiled.
int Q_buildnum(void);
// The same for a date in the compiler's "Mmm dd yyyy" form.
int Q_buildnum_date(const char *date);
// "Linux".
const char *Q_buildos(void);
// "amd64" or "i386".
const char *Q_buildarch(void);
// The short source revision the build was configured at, "00000000" when it was unknown.
const char *Q_buildcommit(void);
