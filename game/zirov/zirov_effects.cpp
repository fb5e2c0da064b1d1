// zirov_effects.cpp — the game's sounds, events, decals, particles, static entities and light
// styles: map classes that place them while the level loads, and one table of effects that a
// player's "fx" command and the console's "sg_fx" play.
#include <stdlib.h>
#include <string.h>
#include "entity_state.h"
#include "zirov.h"

#define ZIROV_EVENT "events/zirov_shot.sc"
#define ZIROV_SOUND "zirov/hum.wav"

static unsigned short zirov_event;

static const char *Arg(int i)
{
	return g_engfuncs.pfnCmd_Argv(i);
}

static const char *ClassOf(const edict_t *pent)
{
	return GameString(gpGlobals, pent->v.classname);
}

// An ambient sound at its origin: key "message" names the sample.
TALV_EXTERN_C TALV_EXPORT void zirov_ambient(entvars_t *pev)
{
}

// A model that only the clients keep: key "model".
TALV_EXTERN_C TALV_EXPORT void zirov_static(entvars_t *pev)
{
}

// A world decal at its origin: key "texture" names it.
TALV_EXTERN_C TALV_EXPORT void zirov_decal(entvars_t *pev)
{
}

static qboolean IsEffectClass(const char *classname)
{
	return !strcmp(classname, "zirov_ambient") || !strcmp(classname, "zirov_static") ||
		!strcmp(classname, "zirov_decal");
}

int Zirov_EffectsKeyValue(edict_t *pent, KeyValueData *pkvd)
{
	if (!IsEffectClass(pkvd->szClassName))
		return 0;
	if (!strcmp(pkvd->szKeyName, "origin")) {
		Zirov_ReadVector(pkvd->szValue, pent->v.origin);
	} else if (!strcmp(pkvd->szKeyName, "message") || !strcmp(pkvd->szKeyName, "texture")) {
		pent->v.message = g_engfuncs.pfnAllocString(pkvd->szValue);
	} else if (!strcmp(pkvd->szKeyName, "model")) {
		pent->v.model = g_engfuncs.pfnAllocString(pkvd->szValue);
	} else {
		return 0;
	}
	pkvd->fHandled = 1;
	return 1;
}

void Zirov_EffectsSpawn(edict_t *pent)
{
	const char *classname = ClassOf(pent);
	if (!strcmp(classname, "worldspawn")) {
		zirov_event = g_engfuncs.pfnPrecacheEvent(1, ZIROV_EVENT);
		g_engfuncs.pfnPrecacheSound(ZIROV_SOUND);
		g_engfuncs.pfnLightStyle(0, "m");
		g_engfuncs.pfnLightStyle(1, "mmnmmommommnonmmonqnmmo");
	} else if (!strcmp(classname, "zirov_ambient")) {
		const char *sample = GameString(gpGlobals, pent->v.message);
		g_engfuncs.pfnPrecacheSound(sample);
		g_engfuncs.pfnEmitAmbientSound(pent, pent->v.origin, sample, 0.5f, 0.8f, 0, 100);
	} else if (!strcmp(classname, "zirov_static")) {
		g_engfuncs.pfnPrecacheModel(GameString(gpGlobals, pent->v.model));
		g_engfuncs.pfnSetModel(pent, GameString(gpGlobals, pent->v.model));
		g_engfuncs.pfnMakeStatic(pent);
	} else if (!strcmp(classname, "zirov_decal")) {
		const int decal = g_engfuncs.pfnDecalIndex(GameString(gpGlobals, pent->v.message));
		g_engfuncs.pfnStaticDecal(pent->v.origin, decal, 0, 0);
		pent->v.flags |= FL_KILLME;
	}
}

/*
==============================================================================
Effects on request; arguments from first on
==============================================================================
*/

// sound <channel> <sample> [volume attenuation flags pitch]
static void FxSound(edict_t *ent, int first)
{
	const char *vol = Arg(first + 2), *attn = Arg(first + 3), *pitch = Arg(first + 5);
	g_engfuncs.pfnEmitSound(ent, atoi(Arg(first)), Arg(first + 1), *vol ? (float)atof(vol) : 1.0f,
		*attn ? (float)atof(attn) : 0.8f, atoi(Arg(first + 4)), *pitch ? atoi(pitch) : 100);
}

// hum <channel> [volume]: the game's own sample, the one sound a player may ask for
static void FxHum(edict_t *ent, int first)
{
	const char *vol = Arg(first + 1);
	g_engfuncs.pfnEmitSound(ent, atoi(Arg(first)), ZIROV_SOUND, *vol ? (float)atof(vol) : 1.0f, 0.8f, 0, 100);
}

// ambient <x> <y> <z> <sample>
static void FxAmbient(edict_t *ent, int first)
{
	const float pos[3] = { (float)atof(Arg(first)), (float)atof(Arg(first + 1)), (float)atof(Arg(first + 2)) };
	g_engfuncs.pfnEmitAmbientSound(ent, pos, Arg(first + 3), 1.0f, 0.0f, 0, 100);
}

// event <flags> [delay]: the game's shot with iparam1 42
static void FxEvent(edict_t *ent, int first)
{
	float zero[3] = { 0.0f, 0.0f, 0.0f };
	g_engfuncs.pfnPlaybackEvent(atoi(Arg(first)), ent, zirov_event, (float)atof(Arg(first + 1)), zero, zero, 0.5f,
		0.0f, 42, 0, 1, 0);
}

// particle: a burst over the entity
static void FxParticle(edict_t *ent, int first)
{
	const float dir[3] = { 0.0f, 0.0f, 4.0f };
	g_engfuncs.pfnParticleEffect(ent->v.origin, dir, 73.0f, 20.0f);
}

// lightstyle <style> <pattern>: the style as given, so the console can try the engine's checks
static void FxLightStyle(edict_t *ent, int first)
{
	g_engfuncs.pfnLightStyle(atoi(Arg(first)), Arg(first + 1));
}

// What a player may ask for: nothing that names files, grows a table or reaches an engine error.
static const struct
{
	const char *name;
	void (*play)(edict_t *ent, int first);
	bool player;
} zirov_effects[] = {
	{ "sound", FxSound, false },
	{ "hum", FxHum, true },
	{ "ambient", FxAmbient, false },
	{ "event", FxEvent, true },
	{ "particle", FxParticle, true },
	{ "lightstyle", FxLightStyle, false },
};

static void PlayEffect(edict_t *ent, int at, bool player)
{
	for (const auto &e : zirov_effects)
		if (!strcmp(Arg(at), e.name) && (e.player || !player)) {
			e.play(ent, at + 1);
			return;
		}
	Zirov_Print("zirov: no effect %s\n", Arg(at));
}

// A player's "fx <effect> ...": played by the player.
int Zirov_EffectsClientCommand(edict_t *player)
{
	if (strcmp(Arg(0), "fx"))
		return 0;
	PlayEffect(player, 1, true);
	return 1;
}

// sg_fx <entity index> <effect> ...
static void Cmd_Fx(void)
{
	edict_t *ent = g_engfuncs.pfnPEntityOfEntIndex(atoi(Arg(1)));
	if (!ent) {
		Zirov_Print("zirov: no entity %s\n", Arg(1));
		return;
	}
	PlayEffect(ent, 2, false);
}

void Zirov_RegisterEffects(void)
{
	g_engfuncs.pfnAddServerCommand("sg_fx", Cmd_Fx);
}
