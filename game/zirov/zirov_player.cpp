// zirov_player.cpp — a player entering the level: it stands on the next spawn spot, the single
// start first, then each deathmatch spot in turn, and walks from there.
#include <string.h>
#include "zirov.h"

#define ZIROV_PLAYER_MODEL "models/player.mdl"

static const char *const zirov_spot_classes[] = { "info_player_start", "info_player_deathmatch" };
static int zirov_spots_used; // on this level

void Zirov_ResetSpawnSpots(void)
{
	zirov_spots_used = 0;
}

int Zirov_SpotKeyValue(edict_t *pent, KeyValueData *pkvd)
{
	float *to = !strcmp(pkvd->szKeyName, "origin") ? pent->v.origin
		: !strcmp(pkvd->szKeyName, "angles")       ? pent->v.angles
												   : NULL;
	if (!to)
		return 0;
	for (const char *classname : zirov_spot_classes)
		if (!strcmp(pkvd->szClassName, classname)) {
			Zirov_ReadVector(pkvd->szValue, to);
			pkvd->fHandled = 1;
			return 1;
		}
	return 0;
}

// The spot after the last one used, wrapping round to the first; NULL on a level without spots.
static edict_t *NextSpot(void)
{
	for (int pass = 0; pass < 2; pass++) {
		int n = 0;
		for (const char *classname : zirov_spot_classes)
			for (edict_t *e = Zirov_FindClass(NULL, classname); e; e = Zirov_FindClass(e, classname))
				if (n++ == zirov_spots_used) {
					zirov_spots_used++;
					return e;
				}
		if (!n)
			return NULL;
		zirov_spots_used = 0;
	}
	return NULL;
}

void Zirov_PutInServer(edict_t *player)
{
	entvars_t *v = &player->v;
	float origin[3] = { 0.0f, 0.0f, 0.0f };
	const edict_t *spot = NextSpot();
	if (spot) {
		memcpy(origin, spot->v.origin, sizeof(origin));
		origin[2] += 1.0f; // clear of the floor the spot stands on
		memcpy(v->angles, spot->v.angles, sizeof(v->angles));
		memcpy(v->v_angle, spot->v.angles, sizeof(v->v_angle));
	}
	v->view_ofs[0] = v->view_ofs[1] = 0.0f;
	v->view_ofs[2] = 28.0f;
	v->movetype = MOVETYPE_WALK;
	v->solid = SOLID_SLIDEBOX;
	v->takedamage = DAMAGE_AIM;
	v->health = 100.0f;
	v->flags |= FL_CLIENT; // a bot keeps its own flag
	// the engine precaches the player model as the client's userinfo arrives; the model gives the
	// entity the leafs it is seen in, and its box is the standing hull whatever the model holds
	if (g_engfuncs.pfnModelIndex(ZIROV_PLAYER_MODEL))
		g_engfuncs.pfnSetModel(player, ZIROV_PLAYER_MODEL);
	float mins[3], maxs[3];
	Zirov_GetHullBounds(0, mins, maxs);
	g_engfuncs.pfnSetSize(player, mins, maxs);
	g_engfuncs.pfnSetOrigin(player, origin);
}
