// pm_defs.h — the player-movement record that the engine fills for each command and the game's
// movement code works on: the player's state, the physics entities near it, the command, the
// touch list and the engine callbacks that the movement code calls.
#pragma once
#include "com_model.h"
#include "pm_movevars.h"
#include "pmtrace.h"
#include "usercmd.h"

#define MAX_PHYSENTS 600
#define MAX_MOVEENTS 64
#define MAX_PHYSINFO_STRING 256

// Trace flags of PM_PlayerTrace and PM_TraceLine.
#define PM_NORMAL 0
#define PM_STUDIO_IGNORE 0x1 // skip physents that have only a studio model
#define PM_STUDIO_BOX 0x2    // studio models by their box even for the point hull
#define PM_GLASS_IGNORE 0x4  // skip physents with a non-zero rendermode
#define PM_WORLD_ONLY 0x8    // stop after physent 0, the world
#define PM_CUSTOM_IGNORE 0x10 // skip SOLID_CUSTOM physents

// PM_TraceLine flags argument: which list is traced.
#define PM_TRACELINE_PHYSENTSONLY 0
#define PM_TRACELINE_ANYVISIBLE 1

typedef struct physent_s
{
	char name[32]; // class name, "player" or "bot"
	int player;    // the entity number of a player, else 0
	vec3_t origin;
	model_t *model;       // brush model
	model_t *studiomodel; // studio model traced by hitboxes or box
	vec3_t mins;
	vec3_t maxs;
	int info; // entity number
	vec3_t angles;
	int solid;
	int skin; // brush models: the contents of a non-solid liquid volume
	int rendermode;
	float frame;
	int sequence;
	byte controller[4];
	byte blending[2];
	int movetype;
	int takedamage;
	int blooddecal;
	int team;
	int classnumber;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
} physent_t;

// Skip filter of the Ex traces: non-zero skips the physent.
typedef int (*pfnIgnore)(physent_t *pe);

typedef struct playermove_s
{
	int player_index; // entity number - 1
	qboolean server;
	qboolean multiplayer;
	float time;      // milliseconds
	float frametime; // seconds
	vec3_t forward, right, up;
	vec3_t origin;
	vec3_t angles;
	vec3_t oldangles;
	vec3_t velocity;
	vec3_t movedir;
	vec3_t basevelocity;
	vec3_t view_ofs;
	float flDuckTime;
	qboolean bInDuck;
	int flTimeStepSound;
	int iStepLeft;
	float flFallVelocity;
	vec3_t punchangle;
	float flSwimTime;
	float flNextPrimaryAttack;
	int effects;
	int flags;
	int usehull; // 0 standing, 1 ducked, 2 point, 3 large
	float gravity;
	float friction;
	int oldbuttons;
	float waterjumptime;
	qboolean dead;
	int deadflag;
	int spectator;
	int movetype;
	int onground; // physent index, -1 in the air
	int waterlevel;
	int watertype;
	int oldwaterlevel;
	char sztexturename[256];
	char chtexturetype;
	float maxspeed;
	float clientmaxspeed;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
	int numphysent;
	physent_t physents[MAX_PHYSENTS]; // [0] is the world
	int nummoveent;
	physent_t moveents[MAX_MOVEENTS]; // ladders
	int numvisent;
	physent_t visents[MAX_PHYSENTS];
	usercmd_t cmd;
	int numtouch;
	pmtrace_t touchindex[MAX_PHYSENTS];
	char physinfo[MAX_PHYSINFO_STRING];
	movevars_t *movevars;
	vec3_t player_mins[4];
	vec3_t player_maxs[4];

	const char *(*PM_Info_ValueForKey)(const char *s, const char *key);
	void (*PM_Particle)(const float *origin, int color, float life, int zpos, int zvel);
	int (*PM_TestPlayerPosition)(const float *pos, pmtrace_t *ptrace);
	void (*Con_NPrintf)(int idx, const char *fmt, ...) TALV_PRINTF(2, 3);
	void (*Con_DPrintf)(const char *fmt, ...) TALV_PRINTF(1, 2);
	void (*Con_Printf)(const char *fmt, ...) TALV_PRINTF(1, 2);
	double (*Sys_FloatTime)(void);
	void (*PM_StuckTouch)(int hitent, pmtrace_t *ptraceresult);
	int (*PM_PointContents)(const float *p, int *truecontents);
	int (*PM_TruePointContents)(const float *p);
	int (*PM_HullPointContents)(hull_t *hull, int num, const float *p);
	pmtrace_t (*PM_PlayerTrace)(const float *start, const float *end, int traceFlags, int ignore_pe);
	pmtrace_t *(*PM_TraceLine)(const float *start, const float *end, int flags, int usehull,
		int ignore_pe);
	int32_t (*RandomLong)(int32_t lLow, int32_t lHigh);
	float (*RandomFloat)(float flLow, float flHigh);
	int (*PM_GetModelType)(model_t *mod);
	void (*PM_GetModelBounds)(model_t *mod, float *mins, float *maxs);
	hull_t *(*PM_HullForBsp)(physent_t *pe, float *offset);
	float (*PM_TraceModel)(physent_t *pe, const float *start, const float *end, trace_t *trace);
	int (*COM_FileSize)(const char *filename);
	byte *(*COM_LoadFile)(const char *path, int usehunk, int *pLength);
	void (*COM_FreeFile)(void *buffer);
	char *(*memfgets)(byte *pMemFile, int fileSize, int *pFilePos, char *pBuffer, int bufferSize);
	qboolean runfuncs; // true while the server runs the game's movement code
	void (*PM_PlaySound)(int channel, const char *sample, float volume, float attenuation,
		int fFlags, int pitch);
	const char *(*PM_TraceTexture)(int ground, const float *vstart, const float *vend);
	void (*PM_PlaybackEventFull)(int flags, int clientindex, unsigned short eventindex,
		float delay, const float *origin, const float *angles, float fparam1, float fparam2,
		int iparam1, int iparam2, int bparam1, int bparam2);
	pmtrace_t (*PM_PlayerTraceEx)(const float *start, const float *end, int traceFlags,
		pfnIgnore pmFilter);
	int (*PM_TestPlayerPositionEx)(const float *pos, pmtrace_t *ptrace, pfnIgnore pmFilter);
	pmtrace_t *(*PM_TraceLineEx)(const float *start, const float *end, int flags, int usehull,
		pfnIgnore pmFilter);
	msurface_t *(*PM_TraceSurface)(int ground, const float *vstart, const float *vend);
} playermove_t;
