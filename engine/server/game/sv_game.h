// sv_game.h — the game library as the engine holds it: the loaded library and its tables, the
// entity slots, the shared globals and the game strings; loading, unloading, the fatal-error
// notice, the spawn-function lookup and the slot conversions of the engine-function table.
#pragma once
#include "common.h"
#include "eiface.h"
#include "library.h"
#include "pm_defs.h"
#include "pm_movevars.h"
#include "protocol.h"

// An entity class of the game library: its export of the class name.
typedef void (*LINK_ENTITY_FUNC)(entvars_t *pev);

#define MAX_USER_MESSAGES 191

// A message the game registered: its number on the wire and its size (-1 variable).
typedef struct
{
	char name[32]; // empty: a free record
	int number;
	int size;
} sv_user_message_t;

// A client slot's player while another client's command is lag-compensated (sv_unlag.cpp).
typedef struct
{
	qboolean active;     // spawned when the set-up began
	qboolean moving;     // displaced by the set-up
	qboolean firstframe; // a snapshot position was seen
	qboolean nointerp;   // left where it is: dead, teleported or flagged
	vec3_t mins, maxs;   // the absolute box before the displacement
	vec3_t curpos;       // where the set-up put it
	vec3_t oldpos;       // where it was before
	vec3_t newpos;       // the displaced position, compared at the restore
	vec3_t finalpos;     // the position in the last snapshot examined
} sv_interp_t;

// Zeroed whenever the library is unloaded.
typedef struct
{
	dll_user_t *hInstance;       // non-NULL exactly while the game library is loaded
	edict_t *edicts;             // maxEntities slots of the globals
	int numEntities;             // slots in use: the highest used slot plus one
	globalvars_t *globals;
	DLL_FUNCTIONS dllFuncs;
	NEW_DLL_FUNCTIONS dllFuncs2; // any slot may be NULL
	poolhandle_t mempool;        // "Server Edicts Zone": the slots and the games' private data
	sv_user_message_t msg[MAX_USER_MESSAGES];
	// The message the game is building in sv.multicast.
	const char *msg_name;
	int msg_size_index; // byte of the length placeholder, -1 for none
	int msg_realsize;   // bytes written after the message number
	int msg_index;      // the user message's record, or minus the engine message's number
	int msg_dest;
	qboolean msg_started;
	edict_t *msg_ent;
	vec3_t msg_org;
	int gmsgHudText; // the number of "HudText", 0 until registered
	movevars_t movevars;    // sent to the clients
	movevars_t oldmovevars; // as last sent
	sv_interp_t interp[MAX_CLIENTS];
	qboolean has_update; // a lag-compensation set-up is in effect
	playermove_t *pmove;    // the one movement record, shared with the game's movement code
} svgame_static_t;

extern svgame_static_t svgame;
// The table the engine hands over; every load gets a fresh copy of it.
extern const enginefuncs_t gEngfuncs;

// Loads the library of the game description unless one is loaded; empties the library-error
// buffer after the attempt. True when a library is loaded.
qboolean SV_InitGameProgs(void);
// Unloads a loaded library first. A refused library is unloaded again without another call into
// it; the reason is in the library-error buffer or printed.
qboolean SV_LoadProgs(const char *name);
// Lets the game shut down, then unloads it with its commands and cvars.
void SV_UnloadProgs(void);
// The fatal-error notice to a loaded game, before the program stops.
void SV_SysError(const char *error_string);
// Where the game's at_logged alerts go in a multiplayer game: set by the server log's layer.
void SV_SetGameLogHook(void (*hook)(const char *text));

// The spawn function of an entity class: only a function the game library itself exports under
// exactly that name, never an interface entry point; NULL when there is none.
LINK_ENTITY_FUNC SV_FindEntitySpawnFunction(const char *classname);

// What the slots ask of the server above them; an unset hook answers 0 or false.
typedef struct
{
	double (*time)(void);     // the server time: when a slot was freed, when it may be reused
	qboolean (*active)(void); // the map runs: a freed global entity stays as a dormant slot
	// Client slot clientnum (0-based) exists in the running game, and is spawned with spawned_only.
	qboolean (*client)(int clientnum, qboolean spawned_only);
} sv_edict_hooks_t;
void SV_SetEdictHooks(const sv_edict_hooks_t *hooks);

// The 13 string fields of entvars_t, the ones the string search accepts.
#define SV_ENTVARS_STRINGS 13
extern const TYPEDESCRIPTION gEntvarsDescription[SV_ENTVARS_STRINGS];

// Entity slots. Slot 0 is the world, 1 to maxClients the clients; game entities follow.
// Clears the variables (freeing any private data) and marks the slot used.
void SV_InitEdict(edict_t *pEdict);
// The first free slot above the clients that has rested (freed in the first two seconds of a
// map or more than half a second ago), else a new one; none left is fatal.
edict_t *SV_AllocEdict(void);
// Whether SV_AllocEdict would find a slot.
qboolean SV_HasFreeEdict(void);
// Frees a used slot; while the map runs, an entity with a global name stays as a dormant slot.
void SV_FreeEdict(edict_t *pEdict);
// Every used slot below numEntities through SV_FreeEdict.
void SV_FreeEdicts(void);
// The game object of className on pEdict (a new slot for NULL) from the class's spawn export;
// without one the slot is freed and the answer is NULL.
edict_t *SV_AllocPrivateData(edict_t *pEdict, string_t className);
// The game's notice, then the block freed when it is one of the slot pool's.
void SV_FreePrivateData(edict_t *pEdict);
// "(null)", "freed" or the class name.
const char *SV_ClassName(const edict_t *pEdict);

// Private data and lookups of the engine-function table.
void *pfnPvAllocEntPrivateData(edict_t *pEdict, int32_t cb); // NULL for cb <= 0 or too large
void *pfnPvEntPrivateData(edict_t *pEdict);
void pfnRemoveEntity(edict_t *e);                             // refuses the world and the clients
edict_t *pfnCreateNamedEntity(string_t className);
// The next match after the start (from slot 1 for NULL), the world when none.
edict_t *SV_FindEntityByString(edict_t *pStartEdict, const char *pszField, const char *pszValue);
edict_t *pfnFindEntityInSphere(edict_t *pStartEdict, const float *org, float flRadius);
// The slot whose variables are at pvars, NULL for any other address.
edict_t *pfnFindEntityByVars(entvars_t *pvars);
int pfnNumberOfEntities(void); // used slots below numEntities

// Slot conversions of the engine-function table. An index or byte offset names a slot in use
// (below numEntities); a slot pointer must lie in the slot array.
entvars_t *pfnGetVarsOfEnt(edict_t *pEdict);         // NULL for NULL
edict_t *pfnPEntityOfEntIndex(int iEntIndex);        // NULL outside the slots in use
edict_t *pfnPEntityOfEntOffset(int iEntOffset);      // a byte offset: NULL unless at a slot in use
int pfnEntOffsetOfPEntity(const edict_t *pEdict);    // bytes from slot 0; 0 outside the array
int pfnIndexOfEdict(const edict_t *pEdict);          // 0 for NULL and outside the slots in use
// An entity pointer the game set (aiment, owner, groundentity, an argument) names a slot in use.
qboolean SV_IsLiveEdict(const edict_t *pEdict);

// Game strings: one arena of address space reserved once for the process and committed as it
// fills, so a string never moves and each string_t is a 32-bit offset from its first byte, the
// constant empty string.
// Empties the arena and returns its base, the string base of the globals.
const char *SV_AllocStringPool(void);
// Drops every string and gives the memory back; the reservation stays.
void SV_FreeStringPool(void);
// A copy of text; 0 ("") for NULL. A full arena is a Host_Error.
string_t SV_AllocString(const char *szValue);
// The text of a game string: the base plus the offset.
const char *SV_GetString(string_t iString);
