// zirov_move.cpp — the player's movement: the movement code the engine runs for each command,
// the hull boxes and the command hooks around a move.
#include <string.h>
#include "zirov.h"

void Zirov_PM_Move(struct playermove_s *ppmove, qboolean server)
{
}

void Zirov_PM_Init(struct playermove_s *ppmove)
{
}

void Zirov_CmdStart(const edict_t *player, const struct usercmd_s *cmd, unsigned int random_seed)
{
}

void Zirov_CmdEnd(const edict_t *player)
{
}

// standing, crouched, point and large hulls
static const float zirov_hulls[4][2][3] = {
	{ { -16, -16, -36 }, { 16, 16, 36 } },
	{ { -16, -16, -18 }, { 16, 16, 18 } },
	{ { 0, 0, 0 }, { 0, 0, 0 } },
	{ { -32, -32, -32 }, { 32, 32, 32 } },
};

int Zirov_GetHullBounds(int hullnumber, float *mins, float *maxs)
{
	if (hullnumber < 0 || hullnumber > 3)
		return 0;
	memcpy(mins, zirov_hulls[hullnumber][0], sizeof(zirov_hulls[0][0]));
	memcpy(maxs, zirov_hulls[hullnumber][1], sizeof(zirov_hulls[0][1]));
	return 1;
}
