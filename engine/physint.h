// physint.h — the optional physics extension: the engine's physics API table handed to the game
// library through its export Server_GetPhysicsInterface, and the game's hooks that replace or
// extend engine behaviour. A NULL hook means the engine's own behaviour.
#pragma once
#include "com_model.h"
#include "eiface.h"
#include "pmtrace.h"

#define SV_PHYSICS_INTERFACE_VERSION 6

// Engine feature bits that the game reports through SV_CheckFeatures (kept in host.features).
#define FEATURE_BIG_WORLD 0x1             // coordinates of a world up to 131070 units
#define FEATURE_SURFMESHES 0x2
#define FEATURE_DELUXEMAP 0x4             // load light directions from maps/%s.dlit
#define FEATURE_TRANSFORM_TRACE_AABB 0x8  // boxes against turned brush entities
#define FEATURE_LARGE_LIGHTMAPS 0x10
#define FEATURE_LEGACY_COMPAT 0x20        // studio pitch not negated

// A node of the area tree: split along x or y, or a leaf cell (axis -1).
typedef struct areanode_s
{
	int axis;
	float dist;
	struct areanode_s *children[2]; // [0] above dist, [1] below
	link_t trigger_edicts;
	link_t solid_edicts;
	link_t water_edicts;
} areanode_t;

typedef struct
{
	short sequence;
	short frame;
	byte blending[2];
	byte controller[4];
	byte body;
	byte skin;
} modelstate_t;

// decallist_t.flags
#define DECAL_PERMANENT 0x01    // not carried into an adjacent level
#define DECAL_USE_LANDMARK 0x02 // position relative to the landmark
#define DECAL_TRACED 0x04       // re-attached by a trace
#define DECAL_STUDIO 0x40       // on a studio model; studio_state is kept

typedef struct decallist_s
{
	vec3_t position;
	char name[64];
	short entityIndex;
	byte depth;
	byte flags;
	float scale;
	vec3_t impactPlaneNormal;
	modelstate_t studio_state;
} decallist_t;

struct con_nprint_s;
struct physent_s;
struct triangleapi_s;

typedef struct server_physics_api_s
{
	void (*pfnLinkEdict)(edict_t *ent, qboolean touch_triggers);
	double (*pfnGetServerTime)(void);
	double (*pfnGetFrameTime)(void);
	model_t *(*pfnGetModel)(int modelindex);
	areanode_t *(*pfnGetHeadnode)(void);
	int (*pfnServerState)(void);
	void (*pfnHost_Error)(const char *error, ...) TALV_PRINTF(1, 2);
	struct triangleapi_s *pTriAPI; // NULL on a dedicated server
	int (*pfnDrawConsoleString)(int x, int y, char *string);
	void (*pfnDrawSetTextColor)(float r, float g, float b);
	void (*pfnDrawConsoleStringLen)(const char *string, int *length, int *height);
	void (*Con_NPrintf)(int pos, const char *fmt, ...) TALV_PRINTF(2, 3);
	void (*Con_NXPrintf)(struct con_nprint_s *info, const char *fmt, ...) TALV_PRINTF(2, 3);
	const char *(*pfnGetLightStyle)(int style);
	void (*pfnUpdateFogSettings)(unsigned int packed_fog);
	char **(*pfnGetFilesList)(const char *pattern, int *numFiles, int gamedironly);
	msurface_t *(*pfnTraceSurface)(edict_t *pTextureEntity, const float *v1, const float *v2);
	const byte *(*pfnGetTextureData)(unsigned int texnum);
	void *(*pfnMemAlloc)(size_t cb, const char *filename, const int fileline);
	void (*pfnMemFree)(void *mem, const char *filename, const int fileline);
} server_physics_api_t;

typedef struct physics_interface_s
{
	int version;
	int (*SV_CreateEntity)(edict_t *pent, const char *szName); // -1: not created
	int (*SV_PhysicsEntity)(edict_t *pEntity); // non-zero: moved by the game this frame
	int (*SV_LoadEntities)(const char *mapname, const char *entities); // non-zero: spawned them
	void (*SV_UpdatePlayerBaseVelocity)(edict_t *ent);
	int (*SV_AllowSaveGame)(void);
	int (*SV_TriggerTouch)(edict_t *pent, edict_t *trigger); // non-zero: touch
	unsigned int (*SV_CheckFeatures)(void); // FEATURE_ bits
	void (*DrawDebugTriangles)(void);
	void (*DrawNormalTriangles)(void);
	void (*DrawOrthoTriangles)(void);
	void (*ClipMoveToEntity)(edict_t *ent, const vec3_t start, vec3_t mins, vec3_t maxs,
		const vec3_t end, trace_t *trace);
	void (*ClipPMoveToEntity)(struct physent_s *pe, const vec3_t start, vec3_t mins, vec3_t maxs,
		const vec3_t end, pmtrace_t *tr);
	void (*SV_EndFrame)(void);
	void (*pfnCreateEntitiesInTransitionList)(SAVERESTOREDATA *pSaveData, int levelMask);
	void (*pfnCreateEntitiesInRestoreList)(SAVERESTOREDATA *pSaveData, int createPlayers);
	string_t (*pfnAllocString)(const char *szValue);
	string_t (*pfnMakeString)(const char *szValue);
	const char *(*pfnGetString)(string_t iString);
	int (*pfnRestoreDecal)(decallist_t *entry, edict_t *pEdict, qboolean adjacent);
} physics_interface_t;

static_assert(sizeof(server_physics_api_t) == 20 * sizeof(void (*)(void)), "server_physics_api_t slots");
static_assert(sizeof(physics_interface_t) == 20 * sizeof(void (*)(void)), "physics_interface_t slots");

// Optional export of the game library; zero refuses the exchange.
typedef int (*PHYSICAPI)(int version, server_physics_api_t *pfuncs_from_engine,
	physics_interface_t *pFunctionTable);
TALV_EXTERN_C TALV_EXPORT int Server_GetPhysicsInterface(int version,
	server_physics_api_t *pfuncs_from_engine, physics_interface_t *pFunctionTable);
