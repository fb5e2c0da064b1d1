// zirov_shoot.cpp — the client commands of the game: "shoot" traces a line from the player's eye
// along its view and tells whether it met another player, so hits can be checked against what a
// lag-compensated shooter saw.
#include <math.h>
#include <string.h>
#include "zirov.h"

#define SHOOT_RANGE 8192.0f

// A positive pitch looks down.
static void ViewForward(const float *angles, float *forward)
{
	const float pitch = angles[0] * (float)(M_PI / 180.0), yaw = angles[1] * (float)(M_PI / 180.0);
	forward[0] = cosf(pitch) * cosf(yaw);
	forward[1] = cosf(pitch) * sinf(yaw);
	forward[2] = -sinf(pitch);
}

static void Shoot(edict_t *player)
{
	float start[3], forward[3], end[3];
	ViewForward(player->v.v_angle, forward);
	for (int i = 0; i < 3; i++) {
		start[i] = player->v.origin[i] + player->v.view_ofs[i];
		end[i] = start[i] + forward[i] * SHOOT_RANGE;
	}
	TraceResult tr;
	g_engfuncs.pfnTraceLine(start, end, 0, player, &tr);
	const int hit = g_engfuncs.pfnIndexOfEdict(tr.pHit); // 0 for the world
	if (hit >= 1 && hit <= gpGlobals->maxClients)
		Zirov_Print("zirov: shoot hit %d\n", hit);
	else
		Zirov_Print("zirov: shoot miss\n");
}

void Zirov_ClientCommand(edict_t *pEntity)
{
	if (!strcmp(g_engfuncs.pfnCmd_Argv(0), "shoot"))
		Shoot(pEntity);
}
