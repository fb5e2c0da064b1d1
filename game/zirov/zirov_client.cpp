// zirov_client.cpp — what each client is sent: its visibility sets, the entities of its snapshot,
// its own data and its weapons.
#include <stdlib.h>
#include <string.h>
#include "entity_state.h"
#include "weaponinfo.h"
#include "zirov.h"

static void CopyVector(const float *from, float *to)
{
	to[0] = from[0], to[1] = from[1], to[2] = from[2];
}

void Zirov_SetupVisibility(edict_t *pViewEntity, edict_t *pClient, unsigned char **pvs, unsigned char **pas)
{
	const edict_t *view = pViewEntity ? pViewEntity : pClient;
	float org[3];
	for (int i = 0; i < 3; i++)
		org[i] = view->v.origin[i] + view->v.view_ofs[i];
	*pvs = g_engfuncs.pfnSetFatPVS(org);
	*pas = g_engfuncs.pfnSetFatPAS(org);
}

void Zirov_UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd)
{
	const entvars_t *v = &ent->v;
	CopyVector(v->origin, cd->origin);
	CopyVector(v->velocity, cd->velocity);
	CopyVector(v->view_ofs, cd->view_ofs);
	CopyVector(v->punchangle, cd->punchangle);
	cd->health = v->health;
	cd->flags = v->flags;
	cd->maxspeed = v->maxspeed;
	cd->fov = v->fov;
	cd->waterlevel = v->waterlevel;
	cd->watertype = v->watertype;
	cd->bInDuck = v->bInDuck;
	cd->weapons = v->weapons;
	cd->deadflag = v->deadflag;
	cd->weaponanim = v->weaponanim;
	cd->viewmodel = v->viewmodel ? g_engfuncs.pfnModelIndex(GameString(gpGlobals, v->viewmodel)) : 0;
	cd->iuser1 = v->iuser1;
	cd->fuser1 = v->fuser1;
	if (sendweapons)
		cd->m_iId = 1;
}

// Players always, other entities with a model inside the visible set; a set the engine does not
// give counts as "everything visible".
int Zirov_AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	unsigned char *pSet)
{
	if (!player && !ent->v.modelindex)
		return 0;
	if ((ent->v.effects & EF_NODRAW) && ent != host)
		return 0;
	if (ent != host && pSet && !g_engfuncs.pfnCheckVisibility(ent, pSet))
		return 0;
	const entvars_t *v = &ent->v;
	memset(state, 0, sizeof(*state));
	state->number = e;
	state->entityType = ENTITY_NORMAL;
	CopyVector(v->origin, state->origin);
	CopyVector(v->angles, state->angles);
	CopyVector(v->mins, state->mins);
	CopyVector(v->maxs, state->maxs);
	CopyVector(v->velocity, state->velocity);
	state->modelindex = v->modelindex;
	state->frame = v->frame;
	state->skin = (short)v->skin;
	state->solid = (short)v->solid;
	state->effects = v->effects;
	state->scale = v->scale;
	state->rendermode = v->rendermode;
	state->renderamt = (int)v->renderamt;
	state->renderfx = v->renderfx;
	state->movetype = v->movetype;
	state->sequence = v->sequence;
	state->animtime = v->animtime;
	state->framerate = v->framerate;
	state->body = v->body;
	state->aiment = v->aiment ? g_engfuncs.pfnIndexOfEdict(v->aiment) : 0;
	state->owner = v->owner ? g_engfuncs.pfnIndexOfEdict(v->owner) : 0;
	state->team = v->team;
	state->health = (int)v->health;
	if (player) {
		CopyVector(v->basevelocity, state->basevelocity);
		state->gaitsequence = v->gaitsequence;
		state->usehull = (v->flags & FL_DUCKING) ? 1 : 0;
		state->weaponmodel = v->weaponmodel ? g_engfuncs.pfnModelIndex(GameString(gpGlobals, v->weaponmodel)) : 0;
	}
	return 1;
}

// Two weapons: the first ready, the second reloading.
int Zirov_GetWeaponData(edict_t *player, struct weapon_data_s *info)
{
	info[1].m_iId = 1;
	info[1].m_iClip = 12;
	info[2].m_iId = 2;
	info[2].m_iClip = 4;
	info[2].m_fInReload = 1;
	info[2].m_flNextPrimaryAttack = 0.5f;
	return 1;
}

// zirov_mover <x> <y> <z> <vx> <vy> <vz> [noclip]: a flying entity with the first brush model,
// moving at the given speed, so that snapshots have something visible that changes; a noclip one
// passes through walls
static void Cmd_Mover(void)
{
	const char *classname = !strcmp(g_engfuncs.pfnCmd_Argv(7), "noclip") ? "zirov_noclip" : "zirov_fly";
	edict_t *e = g_engfuncs.pfnCreateNamedEntity(g_engfuncs.pfnAllocString(classname));
	if (!e) {
		Zirov_Print("zirov: mover none\n");
		return;
	}
	float origin[3];
	for (int i = 0; i < 3; i++) {
		origin[i] = (float)atof(g_engfuncs.pfnCmd_Argv(1 + i));
		e->v.velocity[i] = (float)atof(g_engfuncs.pfnCmd_Argv(4 + i));
	}
	g_engfuncs.pfnSetModel(e, "*1");
	g_engfuncs.pfnSetOrigin(e, origin);
	Zirov_Print("zirov: mover %d\n", g_engfuncs.pfnIndexOfEdict(e));
}

void Zirov_RegisterClientCommands(void)
{
	g_engfuncs.pfnAddServerCommand("zirov_mover", Cmd_Mover);
}
