// sv_game.h — the game library as the engine holds it: the loaded library and its tables, the
// entity slots, the shared globals and the game strings; loading, unloading, the fatal-error
// notice, the spawn-function lookup and the slot conversions of the engine-function table.
#pragma once
#include "common.h"
#include "eiface.h"
#include "library.h"

// An entity class of the game library: its export of the class name.
typedef void (*LINK_ENTITY_FUNC)(entvars_t *pev);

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

// Slot conversions of the engine-function table. An index or byte offset names a slot in use
// (below numEntities); a slot pointer must lie in the slot array.
entvars_t *pfnGetVarsOfEnt(edict_t *pEdict);         // NULL for NULL
edict_t *pfnPEntityOfEntIndex(int iEntIndex);        // NULL outside the slots in use
edict_t *pfnPEntityOfEntOffset(int iEntOffset);      // a byte offset: NULL unless at a slot in use
int pfnEntOffsetOfPEntity(const edict_t *pEdict);    // bytes from slot 0; 0 outside the array
int pfnIndexOfEdict(const edict_t *pEdict);          // 0 for NULL and outside the slots in use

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
