// zirov_move.cpp — the player's movement: a plain walk the engine runs for each command (gravity,
// ground, acceleration along the view, friction, sliding along walls), the hull boxes, the command
// hooks around a move, and bots that walk in a circle.
//   ZIROV_WIDE_HULL   the large hull is widened, so the engine reports the game's override
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "pm_defs.h"
#include "zirov.h"

#define ZIROV_IN_JUMP (1 << 1)
#define ZIROV_IN_DUCK (1 << 2)
#define ZIROV_BUMPS 4          // slides along walls per move
#define ZIROV_STEP_MS 300      // between footsteps on the ground
#define ZIROV_JUMP_SPEED 270.0f
#define ZIROV_CHAN_BODY 4
#define ZIROV_MAX_BOTS 8

static float Dot(const float *a, const float *b)
{
	return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The ground is the physent right under the feet, when its floor is not too steep.
static void CategorizePosition(playermove_t *pm)
{
	const float down[3] = { pm->origin[0], pm->origin[1], pm->origin[2] - 2.0f };
	const pmtrace_t tr = pm->PM_PlayerTrace(pm->origin, down, PM_NORMAL, -1);
	pm->onground = pm->velocity[2] <= 180.0f && tr.plane.normal[2] >= 0.7f && !tr.startsolid ? tr.ent : -1;
	if (pm->onground != -1 && !tr.allsolid)
		memcpy(pm->origin, tr.endpos, sizeof(pm->origin));

	int truecontents;
	const float feet[3] = { pm->origin[0], pm->origin[1], pm->origin[2] + pm->player_mins[pm->usehull][2] + 1.0f };
	const int contents = pm->PM_PointContents(feet, &truecontents);
	pm->watertype = contents;
	pm->waterlevel = contents <= -3 && contents >= -5 ? 1 : 0;
}

static void Friction(playermove_t *pm)
{
	const float speed = sqrtf(Dot(pm->velocity, pm->velocity));
	if (speed < 0.1f)
		return;
	const float control = speed < pm->movevars->stopspeed ? pm->movevars->stopspeed : speed;
	float newspeed = speed - pm->frametime * control * pm->movevars->friction;
	newspeed = newspeed < 0.0f ? 0.0f : newspeed / speed;
	for (int i = 0; i < 3; i++)
		pm->velocity[i] *= newspeed;
}

static void Accelerate(playermove_t *pm, const float *wishdir, float wishspeed, float accel)
{
	const float addspeed = wishspeed - Dot(pm->velocity, wishdir);
	if (addspeed <= 0.0f)
		return;
	float accelspeed = accel * pm->frametime * wishspeed;
	accelspeed = accelspeed > addspeed ? addspeed : accelspeed;
	for (int i = 0; i < 3; i++)
		pm->velocity[i] += accelspeed * wishdir[i];
}

// Moves by velocity for the frame, sliding along what it hits; each entity hit is a touch.
static void FlyMove(playermove_t *pm)
{
	float timeleft = pm->frametime;
	for (int bump = 0; bump < ZIROV_BUMPS && timeleft > 0.0f; bump++) {
		float end[3];
		for (int i = 0; i < 3; i++)
			end[i] = pm->origin[i] + timeleft * pm->velocity[i];
		const pmtrace_t tr = pm->PM_PlayerTrace(pm->origin, end, PM_NORMAL, -1);
		if (tr.allsolid) {
			memset(pm->velocity, 0, sizeof(pm->velocity));
			return;
		}
		if (tr.fraction > 0.0f)
			memcpy(pm->origin, tr.endpos, sizeof(pm->origin));
		if (tr.fraction == 1.0f)
			return;
		if (tr.ent > 0)
			pm->PM_StuckTouch(tr.ent, (pmtrace_t *)&tr);
		timeleft -= timeleft * tr.fraction;
		const float backoff = Dot(pm->velocity, tr.plane.normal);
		for (int i = 0; i < 3; i++)
			pm->velocity[i] -= tr.plane.normal[i] * backoff;
	}
}

// A player that ended up inside something is lifted out of it a unit at a time.
static void Unstick(playermove_t *pm)
{
	for (int i = 0; i < 8 && pm->PM_TestPlayerPosition(pm->origin, NULL) != -1; i++)
		pm->origin[2] += 1.0f;
}

void Zirov_PM_Move(struct playermove_s *ppmove, qboolean server)
{
	playermove_t *pm = ppmove;
	pm->frametime = pm->cmd.msec * 0.001f; // the engine leaves the move's own time to the game
	pm->usehull = (pm->cmd.buttons & ZIROV_IN_DUCK) ? 1 : 0;
	if (pm->usehull)
		pm->flags |= FL_DUCKING;
	else
		pm->flags &= ~FL_DUCKING;
	Unstick(pm);
	CategorizePosition(pm);

	const float yaw = pm->angles[1] * (float)(M_PI / 180.0);
	const float forward[3] = { cosf(yaw), sinf(yaw), 0.0f }, right[3] = { sinf(yaw), -cosf(yaw), 0.0f };
	float wishdir[3];
	for (int i = 0; i < 3; i++)
		wishdir[i] = forward[i] * pm->cmd.forwardmove + right[i] * pm->cmd.sidemove;
	float wishspeed = sqrtf(Dot(wishdir, wishdir));
	if (wishspeed > 0.0f)
		for (int i = 0; i < 3; i++)
			wishdir[i] /= wishspeed;
	const float maxspeed = pm->clientmaxspeed > 0.0f && pm->clientmaxspeed < pm->maxspeed ? pm->clientmaxspeed
																							: pm->maxspeed;
	wishspeed = wishspeed > maxspeed ? maxspeed : wishspeed;

	if (pm->onground != -1) {
		pm->velocity[2] = 0.0f;
		Friction(pm);
		Accelerate(pm, wishdir, wishspeed, pm->movevars->accelerate);
		if ((pm->cmd.buttons & ZIROV_IN_JUMP) && !(pm->oldbuttons & ZIROV_IN_JUMP)) {
			pm->velocity[2] = ZIROV_JUMP_SPEED;
			pm->onground = -1;
			pm->PM_PlaybackEventFull(0, pm->player_index, 1, 0.0f, pm->origin, pm->angles, 0.0f, 0.0f, 0, 0, 0, 0);
		}
	} else {
		Accelerate(pm, wishdir, wishspeed, pm->movevars->airaccelerate);
	}
	if (pm->onground == -1)
		pm->velocity[2] -= pm->movevars->gravity * pm->frametime;
	FlyMove(pm);
	CategorizePosition(pm);

	pm->flTimeStepSound -= pm->cmd.msec;
	if (pm->onground != -1 && wishspeed > 0.0f && pm->flTimeStepSound <= 0) {
		pm->flTimeStepSound = ZIROV_STEP_MS;
		pm->iStepLeft = !pm->iStepLeft;
		pm->PM_PlaySound(ZIROV_CHAN_BODY, "player/step.wav", 0.5f, 0.8f, 0, 100);
	}
	if (pm->flTimeStepSound < 0)
		pm->flTimeStepSound = 0;
	pm->oldbuttons = pm->cmd.buttons;
}

// The walk keeps nothing of its own: everything it needs comes with each move.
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
#ifdef ZIROV_WIDE_HULL
	{ { -40, -40, -32 }, { 40, 40, 32 } },
#else
	{ { -32, -32, -32 }, { 32, 32, 32 } },
#endif
};

int Zirov_GetHullBounds(int hullnumber, float *mins, float *maxs)
{
	if (hullnumber < 0 || hullnumber > 3)
		return 0;
	memcpy(mins, zirov_hulls[hullnumber][0], sizeof(zirov_hulls[0][0]));
	memcpy(maxs, zirov_hulls[hullnumber][1], sizeof(zirov_hulls[0][1]));
	return 1;
}

/*
==============================================================================
Bots
==============================================================================
*/

static edict_t *zirov_bots[ZIROV_MAX_BOTS];
static int zirov_numbots;

// zirov_bot <name>: a bot that walks in a circle from the next spawn spot
static void Cmd_Bot(void)
{
	const char *name = g_engfuncs.pfnCmd_Argc() > 1 ? g_engfuncs.pfnCmd_Argv(1) : "bot";
	edict_t *bot = zirov_numbots < ZIROV_MAX_BOTS ? g_engfuncs.pfnCreateFakeClient(name) : NULL;
	if (!bot) {
		Zirov_Print("zirov: bot %s refused\n", name);
		return;
	}
	zirov_bots[zirov_numbots++] = bot;
	Zirov_PutInServer(bot); // the engine puts only its network clients in
	Zirov_Print("zirov: bot %s at %d\n", name, g_engfuncs.pfnIndexOfEdict(bot));
}

// The level's end takes every bot with it.
void Zirov_ForgetBots(void)
{
	zirov_numbots = 0;
}

// zirov_origin <entity number>: where an entity is
static void Cmd_Origin(void)
{
	edict_t *e = g_engfuncs.pfnPEntityOfEntIndex(atoi(g_engfuncs.pfnCmd_Argv(1)));
	if (!e) {
		Zirov_Print("zirov: origin none\n");
		return;
	}
	Zirov_Print("zirov: origin %g %g %g\n", e->v.origin[0], e->v.origin[1], e->v.origin[2]);
}

void Zirov_StartFrame(void)
{
	const unsigned char msec = (unsigned char)(gpGlobals->frametime * 1000.0f);
	for (int i = 0; i < zirov_numbots; i++) {
		edict_t *bot = zirov_bots[i];
		if (bot->free || !(bot->v.flags & FL_FAKECLIENT))
			continue; // its slot went with the level
		const float angles[3] = { 0.0f, fmodf(gpGlobals->time * 45.0f, 360.0f), 0.0f };
		g_engfuncs.pfnRunPlayerMove(bot, angles, 200.0f, 0.0f, 0.0f, 0, 0, msec);
	}
}

void Zirov_RegisterMoveCommands(void)
{
	g_engfuncs.pfnAddServerCommand("zirov_bot", Cmd_Bot);
	g_engfuncs.pfnAddServerCommand("zirov_origin", Cmd_Origin);
}
