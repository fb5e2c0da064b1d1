// zirov_level.cpp — what the game does while a level starts and ends: the spawn and key/value
// entry points, activation and deactivation, and the entity classes the level tests use (a
// landmark, one that refuses to spawn, one that marks itself for removal, one that prints every
// pair it gets, one that precaches many sounds). The sg_ commands print engine answers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "zirov.h"

static const char *ClassOf(const edict_t *pent)
{
	return GameString(gpGlobals, pent->v.classname);
}

static const char *Arg(int i)
{
	return g_engfuncs.pfnCmd_Argv(i);
}

TALV_EXTERN_C TALV_EXPORT void info_landmark(entvars_t *pev)
{
	Zirov_Print("zirov: spawn info_landmark\n");
}

// The sample map's lights: nothing for a server to do.
TALV_EXTERN_C TALV_EXPORT void light(entvars_t *pev)
{
}

// Its spawn answers -1: the engine frees it and counts it as inhibited.
TALV_EXTERN_C TALV_EXPORT void zirov_inhibit(entvars_t *pev)
{
}

// Marked for removal at once: the engine frees it after the level's entities are spawned.
TALV_EXTERN_C TALV_EXPORT void zirov_killme(entvars_t *pev)
{
	pev->flags |= FL_KILLME;
}

// Prints every key/value pair in the order it gets them.
TALV_EXTERN_C TALV_EXPORT void zirov_keyvalues(entvars_t *pev)
{
}

// Precaches "count" sounds (its impulse) at its spawn.
TALV_EXTERN_C TALV_EXPORT void zirov_precache(entvars_t *pev)
{
}

int Zirov_Spawn(edict_t *pent)
{
	const char *classname = ClassOf(pent);
	if (!strcmp(classname, "zirov_inhibit"))
		return -1;
	Zirov_EffectsSpawn(pent);
	if (!strcmp(classname, "zirov_changelevel") && pent->v.model)
		g_engfuncs.pfnSetModel(pent, GameString(gpGlobals, pent->v.model)); // its pairs came after its class
	if (!strcmp(classname, "zirov_precache")) {
		char name[64];
		int last = 0;
		for (int i = 0; i < pent->v.impulse; i++) {
			snprintf(name, sizeof(name), "zirov/s%d.wav", i);
			last = g_engfuncs.pfnPrecacheSound(name);
		}
		Zirov_Print("zirov: precached %d sounds, last index %d\n", pent->v.impulse, last);
	}
	return 0;
}

void Zirov_ReadVector(const char *text, float *v)
{
	if (sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]) != 3)
		v[0] = v[1] = v[2] = 0.0f;
}

void Zirov_KeyValue(edict_t *pent, KeyValueData *pkvd)
{
	if (Zirov_EffectsKeyValue(pent, pkvd) || Zirov_SpotKeyValue(pent, pkvd))
		return;
	if (!strcmp(pkvd->szClassName, "zirov_keyvalues")) {
		Zirov_Print("zirov: keyvalue %s %s=%s\n", pkvd->szClassName, pkvd->szKeyName, pkvd->szValue);
		pkvd->fHandled = 1;
	} else if (!strcmp(pkvd->szClassName, "zirov_precache") && !strcmp(pkvd->szKeyName, "count")) {
		pent->v.impulse = atoi(pkvd->szValue);
		pkvd->fHandled = 1;
	} else if (!strcmp(pkvd->szClassName, "zirov_changelevel")) {
		// a brush trigger: its model, and the level it asks for, kept in netname
		string_t *field = !strcmp(pkvd->szKeyName, "model") ? &pent->v.model
			: !strcmp(pkvd->szKeyName, "map")                ? &pent->v.netname
															 : NULL;
		if (field) {
			*field = g_engfuncs.pfnAllocString(pkvd->szValue);
			pkvd->fHandled = 1;
		}
	}
}

void Zirov_ServerActivate(edict_t *pEdictList, int edictCount, int clientMax)
{
	Zirov_Print("zirov: ServerActivate %d entities, %d clients, map %s\n", edictCount, clientMax,
		GameString(gpGlobals, gpGlobals->mapname));
	Zirov_ResetSpawnSpots();
	Zirov_SignonMessages();
}

void Zirov_ServerDeactivate(void)
{
	Zirov_Print("zirov: ServerDeactivate\n");
	Zirov_ForgetBots();
}

void Zirov_RegisterEncoders(void)
{
	Zirov_Print("zirov: RegisterEncoders\n");
}

void Zirov_ResetGlobalState(void)
{
	Zirov_Print("zirov: ResetGlobalState\n");
}

// sg_ismapvalid <map>
static void Cmd_IsMapValid(void)
{
	Zirov_Print("zirov: ismapvalid %s %d\n", Arg(1), g_engfuncs.pfnIsMapValid(Arg(1)));
}

// sg_precache <model|sound|event|generic|modelindex> <name>
static void Cmd_Precache(void)
{
	const char *kind = Arg(1), *name = Arg(2);
	int index = -1;
	if (!strcmp(kind, "model"))
		index = g_engfuncs.pfnPrecacheModel(name);
	else if (!strcmp(kind, "sound"))
		index = g_engfuncs.pfnPrecacheSound(name);
	else if (!strcmp(kind, "event"))
		index = g_engfuncs.pfnPrecacheEvent(1, name);
	else if (!strcmp(kind, "generic"))
		index = g_engfuncs.pfnPrecacheGeneric(name);
	else if (!strcmp(kind, "modelindex"))
		index = g_engfuncs.pfnModelIndex(name);
	Zirov_Print("zirov: precache %s %s = %d\n", kind, name, index);
}

void Zirov_RegisterLevelCommands(void)
{
	g_engfuncs.pfnAddServerCommand("sg_ismapvalid", Cmd_IsMapValid);
	g_engfuncs.pfnAddServerCommand("sg_precache", Cmd_Precache);
}
