// zirov_physics.cpp — the game's moving and touching entities: a wall, liquids, a trigger that
// removes, a trigger that changes the level, one entity for each movetype and a think counter;
// the think and touch entry points that drive them; the collision filter; and console commands
// that print what the engine's traces, contents and entity state answer.
#include <stdlib.h>
#include <string.h>
#include "zirov.h"

#define ZIROV_NOCOLLIDE 0x5a // iuser4 of an entity that nothing collides with

static edict_t *Edict(entvars_t *pev)
{
	return pev->pContainingEntity;
}

static const char *ClassOf(const edict_t *e)
{
	return GameString(gpGlobals, e->v.classname);
}

static void SetBrush(entvars_t *pev, int solid, int movetype)
{
	pev->solid = solid;
	pev->movetype = movetype;
	if (pev->model)
		g_engfuncs.pfnSetModel(Edict(pev), GameString(gpGlobals, pev->model));
}

// A box entity of the given movetype: 16 units wide, 16 high, standing on its origin.
static void SetMover(entvars_t *pev, int movetype, int solid)
{
	static const float mins[3] = { -8, -8, 0 }, maxs[3] = { 8, 8, 16 };
	pev->movetype = movetype;
	pev->solid = solid;
	g_engfuncs.pfnSetSize(Edict(pev), mins, maxs);
	g_engfuncs.pfnSetOrigin(Edict(pev), pev->origin);
}

edict_t *Zirov_FindClass(edict_t *from, const char *classname)
{
	edict_t *e = g_engfuncs.pfnFindEntityByString(from, "classname", classname);
	return e && g_engfuncs.pfnIndexOfEdict(e) ? e : NULL;
}

TALV_EXTERN_C TALV_EXPORT void func_wall(entvars_t *pev)
{
	Zirov_Spawned("func_wall", pev);
	SetBrush(pev, SOLID_BSP, MOVETYPE_PUSH);
}

// Liquids: a brush that is not solid, its contents in skin.
TALV_EXTERN_C TALV_EXPORT void func_water(entvars_t *pev)
{
	Zirov_Spawned("func_water", pev);
	SetBrush(pev, SOLID_NOT, MOVETYPE_PUSH);
	pev->skin = CONTENTS_WATER;
}

TALV_EXTERN_C TALV_EXPORT void func_current(entvars_t *pev)
{
	Zirov_Spawned("func_current", pev);
	SetBrush(pev, SOLID_NOT, MOVETYPE_PUSH);
	pev->skin = CONTENTS_CURRENT_0;
}

// Touched, it removes itself and the entity in the next slot (unless that is the toucher).
TALV_EXTERN_C TALV_EXPORT void zirov_trigger_remove(entvars_t *pev)
{
	Zirov_Spawned("zirov_trigger_remove", pev);
	SetBrush(pev, SOLID_TRIGGER, MOVETYPE_NONE);
}

// Touched by a player, it asks for the level named by its "map" key (kept in netname); its
// brush is set at its spawn, once its pairs are in.
TALV_EXTERN_C TALV_EXPORT void zirov_changelevel(entvars_t *pev)
{
	Zirov_Spawned("zirov_changelevel", pev);
	SetBrush(pev, SOLID_TRIGGER, MOVETYPE_NONE);
}

TALV_EXTERN_C TALV_EXPORT void zirov_toss(entvars_t *pev)
{
	Zirov_Spawned("zirov_toss", pev);
	SetMover(pev, MOVETYPE_TOSS, SOLID_BBOX);
}

TALV_EXTERN_C TALV_EXPORT void zirov_bounce(entvars_t *pev)
{
	Zirov_Spawned("zirov_bounce", pev);
	SetMover(pev, MOVETYPE_BOUNCE, SOLID_BBOX);
}

TALV_EXTERN_C TALV_EXPORT void zirov_fly(entvars_t *pev)
{
	Zirov_Spawned("zirov_fly", pev);
	SetMover(pev, MOVETYPE_FLY, SOLID_BBOX);
}

TALV_EXTERN_C TALV_EXPORT void zirov_step(entvars_t *pev)
{
	Zirov_Spawned("zirov_step", pev);
	SetMover(pev, MOVETYPE_STEP, SOLID_SLIDEBOX);
	pev->flags |= FL_MONSTER;
	pev->health = 10;
}

TALV_EXTERN_C TALV_EXPORT void zirov_noclip(entvars_t *pev)
{
	Zirov_Spawned("zirov_noclip", pev);
	SetMover(pev, MOVETYPE_NOCLIP, SOLID_NOT);
}

// Rides on the first tossed entity, 32 units above it.
TALV_EXTERN_C TALV_EXPORT void zirov_follow(entvars_t *pev)
{
	Zirov_Spawned("zirov_follow", pev);
	SetMover(pev, MOVETYPE_FOLLOW, SOLID_NOT);
	pev->aiment = Zirov_FindClass(NULL, "zirov_toss");
	pev->v_angle[2] = 32;
}

// Carried by the first wall.
TALV_EXTERN_C TALV_EXPORT void zirov_compound(entvars_t *pev)
{
	Zirov_Spawned("zirov_compound", pev);
	SetMover(pev, MOVETYPE_COMPOUND, SOLID_NOT);
	pev->aiment = Zirov_FindClass(NULL, "func_wall");
}

// Counts its thinks in iuser1, one every tenth of a second.
TALV_EXTERN_C TALV_EXPORT void zirov_counter(entvars_t *pev)
{
	Zirov_Spawned("zirov_counter", pev);
	pev->nextthink = gpGlobals->time + 0.1f;
}

static void CounterThink(edict_t *e)
{
	e->v.iuser1++;
	e->v.nextthink = gpGlobals->time + 0.1f;
}

static void RemoveTouch(edict_t *trigger, edict_t *other)
{
	edict_t *next = g_engfuncs.pfnPEntityOfEntIndex(g_engfuncs.pfnIndexOfEdict(trigger) + 1);
	Zirov_Print("zirov: %s touched by %s\n", ClassOf(trigger), ClassOf(other));
	if (next && next != other && !next->free)
		g_engfuncs.pfnRemoveEntity(next);
	g_engfuncs.pfnRemoveEntity(trigger);
}

// The engine checks the name and lets one change through per map spawn.
static void ChangeLevelTouch(edict_t *trigger, edict_t *other)
{
	if (other->v.flags & FL_CLIENT)
		g_engfuncs.pfnChangeLevel(GameString(gpGlobals, trigger->v.netname), NULL);
}

static const struct
{
	const char *classname;
	void (*think)(edict_t *e);
	void (*touch)(edict_t *e, edict_t *other);
} zirov_behaviours[] = {
	{ "zirov_counter", CounterThink, NULL },
	{ "zirov_trigger_remove", NULL, RemoveTouch },
	{ "zirov_changelevel", NULL, ChangeLevelTouch },
};

void Zirov_Think(edict_t *pent)
{
	for (const auto &b : zirov_behaviours)
		if (b.think && !strcmp(ClassOf(pent), b.classname))
			b.think(pent);
}

void Zirov_Touch(edict_t *pentTouched, edict_t *pentOther)
{
	for (const auto &b : zirov_behaviours)
		if (b.touch && !strcmp(ClassOf(pentTouched), b.classname))
			b.touch(pentTouched, pentOther);
}

int Zirov_ShouldCollide(edict_t *pentTouched, edict_t *pentOther)
{
	return pentTouched->v.iuser4 != ZIROV_NOCOLLIDE && pentOther->v.iuser4 != ZIROV_NOCOLLIDE;
}

/*
==============================================================================
Console commands
==============================================================================
*/

static const char *Arg(int i)
{
	return g_engfuncs.pfnCmd_Argv(i);
}

static void ArgVector(int first, float *v)
{
	for (int i = 0; i < 3; i++)
		v[i] = (float)atof(Arg(first + i));
}

// sg_trace x y z X Y Z [hull]: a line trace, or a hull trace with a hull number
static void Cmd_Trace(void)
{
	float start[3], end[3];
	ArgVector(1, start);
	ArgVector(4, end);
	TraceResult tr;
	if (g_engfuncs.pfnCmd_Argc() > 7)
		g_engfuncs.pfnTraceHull(start, end, 0, atoi(Arg(7)), NULL, &tr);
	else
		g_engfuncs.pfnTraceLine(start, end, 0, NULL, &tr);
	Zirov_Print("zirov: trace fraction %g end %g %g %g allsolid %d startsolid %d hit %d\n", (double)tr.flFraction,
		(double)tr.vecEndPos[0], (double)tr.vecEndPos[1], (double)tr.vecEndPos[2], tr.fAllSolid, tr.fStartSolid,
		tr.pHit ? g_engfuncs.pfnIndexOfEdict(tr.pHit) : -1);
}

// sg_pointcontents x y z
static void Cmd_PointContents(void)
{
	float p[3];
	ArgVector(1, p);
	Zirov_Print("zirov: contents %d\n", g_engfuncs.pfnPointContents(p));
}

// sg_dump <entity index>
static void Cmd_Dump(void)
{
	const edict_t *e = g_engfuncs.pfnPEntityOfEntIndex(atoi(Arg(1)));
	if (!e || e->free) {
		Zirov_Print("zirov: no entity %s\n", Arg(1));
		return;
	}
	const entvars_t *v = &e->v;
	Zirov_Print("zirov: %s origin %g %g %g velocity %g %g %g flags 0x%x\n", ClassOf(e), (double)v->origin[0],
		(double)v->origin[1], (double)v->origin[2], (double)v->velocity[0], (double)v->velocity[1],
		(double)v->velocity[2], (unsigned)v->flags);
}

void Zirov_RegisterPhysicsCommands(void)
{
	g_engfuncs.pfnAddServerCommand("sg_trace", Cmd_Trace);
	g_engfuncs.pfnAddServerCommand("sg_pointcontents", Cmd_PointContents);
	g_engfuncs.pfnAddServerCommand("sg_dump", Cmd_Dump);
}
