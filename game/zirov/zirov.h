// zirov.h — the sample game: a game library written from the interface headers alone. It keeps
// the engine's table and globals, fills every slot of its own tables that the engine calls, and
// registers console commands that call engine services and print what they answer.
#pragma once
#include "eiface.h"

extern enginefuncs_t g_engfuncs;
extern globalvars_t *gpGlobals;

// Formats one line of the game's output and prints it through the engine.
void Zirov_Print(const char *format, ...) TALV_PRINTF(1, 2);
// Notes the spawn of an entity class.
void Zirov_Spawned(const char *classname, entvars_t *pev);
// Registers the game's console commands (at game start).
void Zirov_RegisterCommands(void);
// The table of the game's entry points; the compile definitions of a variant change it.
void Zirov_EntityFunctions(DLL_FUNCTIONS *table);
void Zirov_NewFunctions(NEW_DLL_FUNCTIONS *table);

// The level's entry points (zirov_level.cpp).
int Zirov_Spawn(edict_t *pent);
void Zirov_KeyValue(edict_t *pent, KeyValueData *pkvd);
void Zirov_ServerActivate(edict_t *pEdictList, int edictCount, int clientMax);
void Zirov_ServerDeactivate(void);
void Zirov_ResetGlobalState(void);
void Zirov_RegisterEncoders(void);
void Zirov_RegisterLevelCommands(void);
// Three numbers of a key's value; a value that is not three numbers reads as 0 0 0.
void Zirov_ReadVector(const char *text, float *v);

// The moving and touching entities (zirov_physics.cpp): the think and touch entry points, the
// collision filter and the commands that print the engine's traces.
void Zirov_Think(edict_t *pent);
void Zirov_Touch(edict_t *pentTouched, edict_t *pentOther);
int Zirov_ShouldCollide(edict_t *pentTouched, edict_t *pentOther);
// The next entity of a class after from (NULL: the first); NULL after the last.
edict_t *Zirov_FindClass(edict_t *from, const char *classname);
void Zirov_RegisterPhysicsCommands(void);

// Commands that print the engine's placement, trace, aim and client services (zirov_services.cpp).
void Zirov_RegisterServiceCommands(void);

// A player entering the level stands on the next spawn spot (zirov_player.cpp); a new level
// starts again at the first spot.
void Zirov_PutInServer(edict_t *player);
// A spawn spot's origin and angles (1 when the key was one of them).
int Zirov_SpotKeyValue(edict_t *pent, KeyValueData *pkvd);
void Zirov_ResetSpawnSpots(void);

// The player's movement (zirov_move.cpp).
void Zirov_PM_Move(struct playermove_s *ppmove, qboolean server);
void Zirov_PM_Init(struct playermove_s *ppmove);
void Zirov_CmdStart(const edict_t *player, const struct usercmd_s *cmd, unsigned int random_seed);
void Zirov_CmdEnd(const edict_t *player);
int Zirov_GetHullBounds(int hullnumber, float *mins, float *maxs);
void Zirov_ForgetBots(void);
// Moves every bot once per frame; zirov_bot and zirov_origin.
void Zirov_StartFrame(void);
void Zirov_RegisterMoveCommands(void);

// The user messages and the commands that send them (zirov_messages.cpp), at game start.
void Zirov_RegisterMessages(void);
// A message into the sign-on while the map loads (from ServerActivate).
void Zirov_SignonMessages(void);

// What each client is sent (zirov_client.cpp).
void Zirov_SetupVisibility(edict_t *pViewEntity, edict_t *pClient, unsigned char **pvs, unsigned char **pas);
void Zirov_UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd);
int Zirov_AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	unsigned char *pSet);
int Zirov_GetWeaponData(edict_t *player, struct weapon_data_s *info);
// zirov_mover: a visible moving entity.
void Zirov_RegisterClientCommands(void);

// A client's string command the engine does not handle (zirov_shoot.cpp).
void Zirov_ClientCommand(edict_t *pEntity);

// Sounds, events, decals, particles, static entities and light styles (zirov_effects.cpp): the
// map classes' keys and spawns, a player's "fx" command (1 when it was one) and "sg_fx".
int Zirov_EffectsKeyValue(edict_t *pent, KeyValueData *pkvd);
void Zirov_EffectsSpawn(edict_t *pent);
int Zirov_EffectsClientCommand(edict_t *player);
void Zirov_RegisterEffects(void);
