// sv_spawn.h — a map's entities: the entity text (the map's own or its "maps/%s.ent" patch),
// the blocks of key/value pairs handed to the game, the map check for spawn points and
// landmarks, and the patch writer.
#pragma once
#include "sv_state.h"

// Bits of SV_MapIsValid.
#define MAPCHECK_FOUND 1      // the map file opens
#define MAPCHECK_SPAWNPOINT 2 // an entity of the asked spawn class exists
#define MAPCHECK_LANDMARK 4   // an entity with the asked landmark name exists
#define MAPCHECK_BADVERSION 8 // not a map of version 29 or 30, or no header

// The entity text of the loaded world: its patch when one in the game directory is not older
// than the map, else the world's own text.
char *SV_EntityScript(void);
// Sets up the world entity and the globals, spawns every entity of the text, then frees the text
// unless it is the world's own.
void SV_SpawnEntities(const char *mapname, char *entities);
// The block loop: "{" pairs "}" per entity, the first one the world's. Bad text, or more
// entities than there are slots, is a Host_Error.
void SV_LoadFromFile(const char *mapname, char *entities);
// The entity text of "maps/<name>.bsp" without loading it (a strictly newer patch wins), from
// the engine pool; NULL when there is none. flags gets MAPCHECK_FOUND and MAPCHECK_BADVERSION.
char *SV_ReadEntityScript(const char *name, int *flags);
// The MAPCHECK_ bits of a map; spawnclass and landmark may be NULL.
int SV_MapIsValid(const char *name, const char *spawnclass, const char *landmark);
// The engine slot: the map holds a spawn point of the game's class for this player count.
int pfnIsMapValid(const char *name);
// Writes the entity text of "maps/<name>.bsp" to "maps/<name>.ent".
void SV_WriteEntityPatch(const char *name);
