// zirov_services.cpp — console commands that call the engine's placement, walk, trace and aim
// services and its client services, and print what they answer.
#include <stdlib.h>
#include "zirov.h"

static float ArgFloat(int i)
{
	return (float)atof(g_engfuncs.pfnCmd_Argv(i));
}

static int ArgInt(int i)
{
	return atoi(g_engfuncs.pfnCmd_Argv(i));
}

// The entity of argument i; NULL (with a line saying so) when there is none.
static edict_t *ArgEntity(int i)
{
	edict_t *e = g_engfuncs.pfnPEntityOfEntIndex(ArgInt(i));
	if (!e || e->free) {
		Zirov_Print("zirov: no entity %s\n", g_engfuncs.pfnCmd_Argv(i));
		return NULL;
	}
	return e;
}

static void PrintOrigin(const char *what, int result, const edict_t *e)
{
	Zirov_Print("zirov: %s %d origin %g %g %g\n", what, result, (double)e->v.origin[0], (double)e->v.origin[1],
		(double)e->v.origin[2]);
}

static void PrintTrace(const char *what, int result, const TraceResult *tr)
{
	Zirov_Print("zirov: %s %d fraction %g end %g %g %g hit %d\n", what, result, (double)tr->flFraction,
		(double)tr->vecEndPos[0], (double)tr->vecEndPos[1], (double)tr->vecEndPos[2],
		tr->pHit ? g_engfuncs.pfnIndexOfEdict(tr->pHit) : -1);
}

// sg_droptofloor <entity>
static void Cmd_DropToFloor(void)
{
	if (edict_t *e = ArgEntity(1))
		PrintOrigin("droptofloor", g_engfuncs.pfnDropToFloor(e), e);
}

// sg_walkmove <entity> <yaw> <distance> <mode>
static void Cmd_WalkMove(void)
{
	if (edict_t *e = ArgEntity(1))
		PrintOrigin("walkmove", g_engfuncs.pfnWalkMove(e, ArgFloat(2), ArgFloat(3), ArgInt(4)), e);
}

// sg_tracetoss <entity>
static void Cmd_TraceToss(void)
{
	if (edict_t *e = ArgEntity(1)) {
		TraceResult tr;
		g_engfuncs.pfnTraceToss(e, NULL, &tr);
		PrintTrace("tracetoss", 0, &tr);
	}
}

// sg_monsterhull <entity> <dx> <dy> <dz>: the entity's box from its origin by that much
static void Cmd_MonsterHull(void)
{
	if (edict_t *e = ArgEntity(1)) {
		float end[3];
		for (int i = 0; i < 3; i++)
			end[i] = e->v.origin[i] + ArgFloat(2 + i);
		TraceResult tr;
		const int stopped = g_engfuncs.pfnTraceMonsterHull(e, e->v.origin, end, 0, e, &tr);
		PrintTrace("monsterhull", stopped, &tr);
	}
}

// sg_aim <entity> <pitch> <yaw>
static void Cmd_Aim(void)
{
	if (edict_t *e = ArgEntity(1)) {
		const float angles[3] = { ArgFloat(2), ArgFloat(3), 0.0f };
		float dir[3];
		g_engfuncs.pfnMakeVectors(angles);
		g_engfuncs.pfnGetAimVector(e, 1000.0f, dir);
		Zirov_Print("zirov: aim %.4f %.4f %.4f\n", (double)dir[0], (double)dir[1], (double)dir[2]);
	}
}

// sg_print <entity> <type> <text>
static void Cmd_ClientPrint(void)
{
	if (edict_t *e = ArgEntity(1))
		g_engfuncs.pfnClientPrintf(e, (PRINT_TYPE)ArgInt(2), g_engfuncs.pfnCmd_Argv(3));
}

// sg_querycvar <entity> <cvar> [request id]: the answer comes to CvarValue or CvarValue2
static void Cmd_QueryCvar(void)
{
	const edict_t *e = g_engfuncs.pfnPEntityOfEntIndex(ArgInt(1));
	if (g_engfuncs.pfnCmd_Argc() > 3)
		g_engfuncs.pfnQueryClientCvarValue2(e, g_engfuncs.pfnCmd_Argv(2), ArgInt(3));
	else
		g_engfuncs.pfnQueryClientCvarValue(e, g_engfuncs.pfnCmd_Argv(2));
}

// sg_setview <entity> <view entity>
static void Cmd_SetView(void)
{
	g_engfuncs.pfnSetView(g_engfuncs.pfnPEntityOfEntIndex(ArgInt(1)), g_engfuncs.pfnPEntityOfEntIndex(ArgInt(2)));
}

// sg_crosshair <entity> <pitch> <yaw>
static void Cmd_Crosshair(void)
{
	g_engfuncs.pfnCrosshairAngle(g_engfuncs.pfnPEntityOfEntIndex(ArgInt(1)), ArgFloat(2), ArgFloat(3));
}

// sg_authid <entity>
static void Cmd_AuthId(void)
{
	Zirov_Print("zirov: authid [%s]\n", g_engfuncs.pfnGetPlayerAuthId(g_engfuncs.pfnPEntityOfEntIndex(ArgInt(1))));
}

// sg_voice <receiver> <sender> [listen]: sets the routing when listen is given, then reads it
static void Cmd_Voice(void)
{
	const int receiver = ArgInt(1), sender = ArgInt(2);
	int set = -1;
	if (g_engfuncs.pfnCmd_Argc() > 3)
		set = g_engfuncs.pfnVoice_SetClientListening(receiver, sender, ArgInt(3));
	Zirov_Print("zirov: voice set %d listening %d\n", set, g_engfuncs.pfnVoice_GetClientListening(receiver, sender));
}

void Zirov_RegisterServiceCommands(void)
{
	static const struct { const char *name; void (*function)(void); } commands[] = {
		{ "sg_droptofloor", Cmd_DropToFloor }, { "sg_walkmove", Cmd_WalkMove }, { "sg_tracetoss", Cmd_TraceToss },
		{ "sg_monsterhull", Cmd_MonsterHull }, { "sg_aim", Cmd_Aim }, { "sg_print", Cmd_ClientPrint },
		{ "sg_querycvar", Cmd_QueryCvar }, { "sg_setview", Cmd_SetView }, { "sg_crosshair", Cmd_Crosshair },
		{ "sg_authid", Cmd_AuthId }, { "sg_voice", Cmd_Voice },
	};
	for (const auto &c : commands)
		g_engfuncs.pfnAddServerCommand(c.name, c.function);
}
