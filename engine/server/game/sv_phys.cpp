// sv_phys.cpp — the physics frame: thinking, velocity checks, conveyors, gravity, water levels and
// currents, sliding moves, pushes with impacts, and the steps of toss, bounce, fly, step, noclip,
// follow and compound entities. Every call into the game may free the entity: each step stops
// when it did.
#include "sv_phys.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "sv_game.h"
#include "sv_state.h"
#include "sv_world.h"

// Steps the world and the non-client entities through one server frame, calling the game's think
// and touch functions on the way. SV_Physics passes each live one to SV_PhysicsEntity, which
// settles conveyor push and then picks a step by movetype from sv_movetypes. The steps share the
// water, gravity and friction helpers and move either by sliding (SV_FlyMove) or by one straight
// push (SV_PushEntity), with SV_Impact reporting what was hit. Results stay in the entity's own v
// fields; time and trace go through svgame.globals, so they are written there before the game is
// called.
#define MAX_CLIP_PLANES 5

// The push of the current contents -9 to -14.
static const vec3_t current_table[6] = {
	{ 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 },
};

static float SV_FrameTime(void)
{
	return (float)host.frametime;
}

static qboolean SV_IsLiquid(int contents)
{
	// Contents numbers are negative, so the bounds read upside down: everything from water down to
	// the last current passes.
	return contents <= CONTENTS_WATER && contents >= CONTENTS_CURRENT_DOWN;
}

static qboolean SV_IsCurrent(int contents)
{
	return contents <= CONTENTS_CURRENT_0 && contents >= CONTENTS_CURRENT_DOWN;
}

/*
==============================================================================
Thinking and touching
==============================================================================
*/

// A due think at time within frametime of it.
static qboolean SV_RunThinkAt(edict_t *ent, float frametime, double time)
{
	// An entity already marked for removal is freed without a last think. False tells the caller
	// that the entity is gone and must not be touched again.
	if (ent->v.flags & FL_KILLME) {
		SV_FreeEdict(ent);
		return false;
	}
	float thinktime = ent->v.nextthink;
	// Zero or less means no think is planned. At time 10.0 with a frametime of 0.1, a nextthink of
	// 10.05 runs now and the game sees 10.05, one of 9.8 runs at 10.0, and one of 10.2 waits with
	// true returned.
	if (thinktime <= 0.0f || thinktime > time + frametime)
		return true;
	if (thinktime < (float)time)
		thinktime = (float)time; // a think that fell due late still runs at the frame's time
	// Cleared before the call, so that a new nextthink set inside the think survives.
	ent->v.nextthink = 0.0f;
	svgame.globals->time = thinktime;
	svgame.dllFuncs.pfnThink(ent);
	// The think may have freed the entity itself, so the removal mark is only acted on while it
	// still lives.
	if (!ent->free && (ent->v.flags & FL_KILLME))
		SV_FreeEdict(ent);
	return !ent->free;
}

qboolean SV_RunThink(edict_t *ent)
{
	return SV_RunThinkAt(ent, SV_FrameTime(), sv.time);
}

// Runs on the caller's clock instead of the server frame's. A dormant player keeps its planned
// think and is not freed here even when marked for removal.
qboolean SV_PlayerRunThink(edict_t *ent, float frametime, double time)
{
	if (ent->v.flags & FL_DORMANT)
		return true;
	return SV_RunThinkAt(ent, frametime, time);
}

// Tells both entities of a hit, e1 first, each only if it is solid. The group filter applies only
// when both have a groupinfo. Either entity may be free on return, so callers test that before
// they go on.
void SV_Impact(edict_t *e1, edict_t *e2, trace_t *trace)
{
	svgame.globals->time = (float)sv.time;
	if ((e1->v.flags | e2->v.flags) & FL_KILLME)
		return;
	if (e1->v.groupinfo && e2->v.groupinfo && SV_GroupFails(e1->v.groupinfo, e2->v.groupinfo))
		return;
	if (e1->v.solid != SOLID_NOT) {
		SV_CopyTraceToGlobal(trace);
		svgame.dllFuncs.pfnTouch(e1, e2);
	}
	// the first touch may have freed either
	if (!e1->free && !e2->free && e2->v.solid != SOLID_NOT) {
		// Copied a second time because the first touch may have run traces of its own and
		// overwritten the trace globals.
		SV_CopyTraceToGlobal(trace);
		svgame.dllFuncs.pfnTouch(e2, e1);
	}
}

/*
==============================================================================
Velocity, gravity and water
==============================================================================
*/

void SV_CheckVelocity(edict_t *ent)
{
	const float maxvelocity = sv_maxvelocity->value;
	for (int i = 0; i < 3; i++) {
		// This test has to come before the limits: a NaN fails both comparisons below and would
		// slip through. An infinite component also becomes zero, not the limit.
		if (!isfinite(ent->v.velocity[i])) {
			MsgDev(D_INFO, "Got a NaN velocity on %s (%i)\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
			ent->v.velocity[i] = 0.0f;
		}
		if (!isfinite(ent->v.origin[i])) {
			MsgDev(D_INFO, "Got a NaN origin on %s (%i)\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
			ent->v.origin[i] = 0.0f;
		}
		// The limit holds for each axis by itself, so a diagonal speed can exceed it: with 2000 on
		// all three axes the length is about 3464.
		if (ent->v.velocity[i] > maxvelocity) {
			MsgDev(D_INFO, "Got a velocity too high on %s (%i)\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
			ent->v.velocity[i] = maxvelocity;
		} else if (ent->v.velocity[i] < -maxvelocity) {
			MsgDev(D_INFO, "Got a velocity too low on %s (%i)\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
			ent->v.velocity[i] = -maxvelocity;
		}
	}
}

void SV_UpdateBaseVelocity(edict_t *ent)
{
	if (!(ent->v.flags & FL_ONGROUND))
		return;
	edict_t *ground = ent->v.groundentity;
	if (!SV_IsLiveEdict(ground) || !(ground->v.flags & FL_CONVEYOR))
		return;
	vec3_t push;
	VectorScale(ground->v.movedir, ground->v.speed, push);
	// A push already flagged this frame is added to, an unflagged one is replaced. With a belt
	// push of (100,0,0) and a basevelocity of (0,50,0), the result is (100,50,0) when flagged and
	// (100,0,0) when not.
	if (ent->v.flags & FL_BASEVELOCITY)
		VectorAdd(push, ent->v.basevelocity, push);
	VectorCopy(push, ent->v.basevelocity);
	ent->v.flags |= FL_BASEVELOCITY;
}

static void SV_AddGravity(edict_t *ent)
{
	// A gravity of zero means the normal pull, not weightlessness; the field is a factor on
	// sv_gravity. With 800 and a frame of 0.1 s, a factor of 0.5 takes 40 from the vertical speed.
	const float gravity = ent->v.gravity ? ent->v.gravity : 1.0f;
	ent->v.velocity[2] -= gravity * sv_gravity->value * SV_FrameTime();
	// Here the vertical basevelocity acts as an acceleration. It is cleared afterwards so that the
	// movers, which add basevelocity for the move, do not apply it a second time.
	ent->v.velocity[2] += ent->v.basevelocity[2] * SV_FrameTime();
	ent->v.basevelocity[2] = 0.0f;
	SV_CheckVelocity(ent);
}

// Turns by avelocity and lets friction slow the turn.
static void SV_AngularMove(edict_t *ent, float frametime, float friction)
{
	VectorMA(ent->v.angles, frametime, ent->v.avelocity, ent->v.angles);
	if (friction == 0.0f)
		return;
	// The same amount comes off each axis and stops at zero, so friction cannot reverse a turn.
	// With frametime 0.1, stopspeed 100, sv_friction 4 and friction 1 it is 4: a rate of -10
	// becomes -6, a rate of 3 becomes 0.
	const float adjust = frametime * (sv_stopspeed->value / 10.0f) * sv_friction->value * fabsf(friction);
	for (int i = 0; i < 3; i++) {
		float &rate = ent->v.avelocity[i];
		if (rate > 0.0f)
			rate = rate > adjust ? rate - adjust : 0.0f;
		else
			rate = rate < -adjust ? rate + adjust : 0.0f;
	}
}

static void SV_BottomCentre(const edict_t *ent, vec3_t point)
{
	point[0] = (ent->v.absmin[0] + ent->v.absmax[0]) * 0.5f;
	point[1] = (ent->v.absmin[1] + ent->v.absmax[1]) * 0.5f;
	point[2] = ent->v.absmin[2] + 1.0f;
}

// The middle height, then the eyes: waterlevel 2 and 3 when each is in liquid.
static void SV_DeeperLevels(edict_t *ent, vec3_t point, qboolean grouped)
{
	// The group mask is server-wide state that the contents probes run under, not an argument.
	// With grouped it is set before each probe, otherwise the probes use what svs already holds.
	// The eyes are only probed once the middle is in liquid.
	point[2] = (ent->v.absmin[2] + ent->v.absmax[2]) * 0.5f;
	if (grouped)
		svs.groupmask = ent->v.groupinfo;
	if (!SV_IsLiquid(SV_PointContents(point)))
		return;
	ent->v.waterlevel = 2;
	VectorAdd(point, ent->v.view_ofs, point);
	if (grouped)
		svs.groupmask = ent->v.groupinfo;
	if (SV_IsLiquid(SV_PointContents(point)))
		ent->v.waterlevel = 3;
}

// Samples from scratch, so the old watertype and waterlevel are lost. True means level 2 or 3; an
// entity with only its bottom wet gets level 1 and false, and SV_Physics_Step still applies
// gravity to it.
qboolean SV_CheckWater(edict_t *ent)
{
	vec3_t point;
	ent->v.watertype = CONTENTS_EMPTY;
	ent->v.waterlevel = 0;
	SV_BottomCentre(ent, point);
	svs.groupmask = ent->v.groupinfo;
	const int contents = SV_PointContents(point);
	if (!SV_IsLiquid(contents))
		return false;
	svs.groupmask = ent->v.groupinfo;
	const int truecontents = SV_TruePointContents(point);
	ent->v.watertype = contents;
	ent->v.waterlevel = 1;
	// A box without height has no middle or eyes to probe: once its point is wet it counts as
	// fully under.
	if (ent->v.absmin[2] == ent->v.absmax[2])
		ent->v.waterlevel = 3;
	else
		SV_DeeperLevels(ent, point, true);
	// The current is read from the true contents, and deeper entities are pushed harder. Contents
	// -11 give index -9 + 11 = 2, the row (-1,0,0); at waterlevel 3 that adds -150 to basevelocity
	// on x.
	if (SV_IsCurrent(truecontents))
		VectorMA(ent->v.basevelocity, ent->v.waterlevel * 50.0f, current_table[CONTENTS_CURRENT_0 - truecontents],
			ent->v.basevelocity);
	return ent->v.waterlevel > 1;
}

// The sound service is not built yet: the wade is noted at the developer level.
static void SV_WadeSound(edict_t *ent, const char *sample)
{
	MsgDev(D_NOTE, "%s: %s\n", SV_ClassName(ent), sample);
}

// Compares the place after the move with the watertype stored earlier, so the entry and exit
// effects happen once per crossing. It must run after the step's move to see the change.
static void SV_CheckWaterTransition(edict_t *ent)
{
	vec3_t point;
	SV_BottomCentre(ent, point);
	const int contents = SV_PointContents(point);
	// A watertype of zero counts as not sampled yet: the first sample is recorded without a wade
	// note or a loss of speed.
	if (!ent->v.watertype) {
		ent->v.watertype = contents;
		ent->v.waterlevel = 1;
		return;
	}
	if (!SV_IsLiquid(contents)) {
		if (ent->v.watertype != CONTENTS_EMPTY)
			SV_WadeSound(ent, "player/pl_wade2.wav");
		ent->v.watertype = CONTENTS_EMPTY;
		ent->v.waterlevel = 0;
		return;
	}
	// Dry at the last sample and wet now: the surface takes half the vertical speed, so a fall of
	// -400 goes on at -200.
	if (ent->v.watertype == CONTENTS_EMPTY) {
		SV_WadeSound(ent, "player/pl_wade1.wav");
		ent->v.velocity[2] *= 0.5f;
	}
	ent->v.watertype = contents;
	ent->v.waterlevel = 1;
	if (ent->v.absmin[2] == ent->v.absmax[2])
		ent->v.waterlevel = 3;
	else
		SV_DeeperLevels(ent, point, false);
}

// Five probes bisect the height of the water surface between in and out.
static float SV_RecursiveWaterLevel(const vec3_t origin, float out, float in, int count)
{
	// Both bounds are offsets from origin's height, with in on the water side. A span of 36 units
	// shrinks to 1.125 after five probes, and its middle is returned, at most about 0.56 from the
	// surface.
	const float offset = in + (out - in) * 0.5f;
	if (++count > 5)
		return offset;
	const vec3_t point = { origin[0], origin[1], origin[2] + offset };
	if (SV_PointContents(point) == CONTENTS_WATER)
		return SV_RecursiveWaterLevel(origin, out, offset, count);
	return SV_RecursiveWaterLevel(origin, offset, in, count);
}

// The height of the water surface above the box's bottom.
static float SV_Submerged(edict_t *ent)
{
	vec3_t centre;
	VectorAdd(ent->v.absmin, ent->v.absmax, centre);
	VectorScale(centre, 0.5f, centre);
	// The bottom as an offset from the centre, so it is negative: -36 for a box 72 high. Level 1
	// searches the lower half, from -36 to 0; a surface found at -26 is then 10 units above the
	// bottom.
	const float start = ent->v.absmin[2] - centre[2];
	switch (ent->v.waterlevel) {
	case 1:
		return SV_RecursiveWaterLevel(centre, 0.0f, start, 0) - start;
	case 3: {
		// The eyes can be under while the top of the box is not. Only a wet top gives the full
		// height; otherwise the surface lies in the upper half and is searched for as at level 2.
		const vec3_t top = { centre[0], centre[1], ent->v.absmax[2] };
		if (SV_PointContents(top) == CONTENTS_WATER)
			return ent->v.maxs[2] - ent->v.mins[2];
	}
		[[fallthrough]];
	case 2:
		return SV_RecursiveWaterLevel(centre, ent->v.absmax[2] - centre[2], 0.0f, 0) - start;
	default:
		return 0.0f;
	}
}

static qboolean SV_CheckMover(edict_t *ent)
{
	edict_t *ground = ent->v.groundentity;
	// A mover that only turns counts too; one standing still is ordinary ground.
	return SV_IsLiveEdict(ground) && ground->v.movetype == MOVETYPE_PUSH &&
		(!VectorCompare(ground->v.velocity, vec3_origin) || !VectorCompare(ground->v.avelocity, vec3_origin));
}

/*
==============================================================================
Moves
==============================================================================
*/

int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
	// Result bits: 1 for a plane that faces upward, 2 for a vertical one; a ceiling gives 0.
	int blocked = 0;
	if (normal[2] > 0.0f)
		blocked |= 1;
	if (normal[2] == 0.0f)
		blocked |= 2;
	// An overbounce of 1 removes the speed into the plane, 2 mirrors it. Falling at -200 onto a
	// flat floor gives 0, 100 or 200 for 1, 1.5 or 2. It is computed before out is written, so in
	// and out may be the same vector, as in SV_Physics_Toss.
	const float backoff = DotProduct(in, normal) * overbounce;
	for (int i = 0; i < 3; i++) {
		out[i] = in[i] - normal[i] * backoff;
		// Tiny remains are dropped, so that an entity comes to rest instead of creeping along the
		// plane.
		if (out[i] > -1.0f && out[i] < 1.0f)
			out[i] = 0.0f;
	}
	return blocked;
}

static qboolean SV_StandsOn(const edict_t *hit)
{
	return hit->v.solid == SOLID_SLIDEBOX || hit->v.solid == SOLID_BSP || hit->v.movetype == MOVETYPE_PUSHSTEP ||
		(hit->v.flags & FL_CLIENT);
}

// Slides through up to four hits in the given time. Returns bit 1 for a floor, 2 for a vertical
// wall, or just 4 when stuck in solid; steptrace, if given, receives the last wall hit. Only
// origin is moved: the caller has to relink the entity and check whether a touch freed it.
int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace)
{
	vec3_t planes[MAX_CLIP_PLANES], primal, original, new_velocity, end;
	int numplanes = 0, blocked = 0;
	float all_fraction = 0.0f;
	VectorCopy(ent->v.velocity, primal);
	VectorCopy(ent->v.velocity, original);
	for (int bump = 0; bump < 4 && !VectorCompare(ent->v.velocity, vec3_origin); bump++) {
		VectorMA(ent->v.origin, time, ent->v.velocity, end);
		trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
		all_fraction += trace.fraction;
		if (trace.allsolid) {
			VectorClear(ent->v.velocity);
			return 4;
		}
		// Real progress leaves the earlier planes behind, so clipping starts over from the present
		// velocity. Without progress the planes pile up, and the new velocity has to suit all of
		// them.
		if (trace.fraction > 0.0f) {
			VectorCopy(trace.endpos, ent->v.origin);
			VectorCopy(ent->v.velocity, original);
			numplanes = 0;
		}
		if (trace.fraction == 1.0f)
			break;
		if (!trace.ent) {
			MsgDev(D_ERROR, "SV_FlyMove: trace.ent == NULL\n");
			break;
		}
		if (trace.plane.normal[2] > 0.7f) {
			blocked |= 1;
			if (SV_StandsOn(trace.ent)) {
				ent->v.flags |= FL_ONGROUND;
				ent->v.groundentity = trace.ent;
			}
		}
		if (trace.plane.normal[2] == 0.0f) {
			blocked |= 2;
			if (steptrace)
				*steptrace = trace;
		}
		SV_Impact(ent, trace.ent, &trace);
		if (ent->free)
			break;
		// Only the unused part of the time is left for the next slide: 0.1 s with a fraction of
		// 0.25 leaves 0.075 s.
		time -= time * trace.fraction;
		if (numplanes >= MAX_CLIP_PLANES) {
			VectorClear(ent->v.velocity);
			break;
		}
		VectorCopy(trace.plane.normal, planes[numplanes]);
		numplanes++;
		// the first plane whose clipped velocity leaves every other plane
		int i;
		for (i = 0; i < numplanes; i++) {
			SV_ClipVelocity(original, planes[i], new_velocity, 1.0f);
			int j;
			for (j = 0; j < numplanes; j++)
				if (j != i && DotProduct(new_velocity, planes[j]) < 0.0f)
					break;
			if (j == numplanes)
				break;
		}
		if (i != numplanes) {
			VectorCopy(new_velocity, ent->v.velocity);
		} else if (numplanes == 2) {
			// Two planes that block each other's slide leave only the line where they meet. For
			// walls with normals (-1,0,0) and (0,-1,0) that line is (0,0,1), and a velocity of
			// (50,50,-30) becomes (0,0,-30).
			vec3_t crease;
			CrossProduct(planes[0], planes[1], crease);
			VectorScale(crease, DotProduct(crease, ent->v.velocity), ent->v.velocity);
		} else {
			VectorClear(ent->v.velocity);
			break;
		}
		// never turn back against the first direction: that would make corners shake
		if (DotProduct(ent->v.velocity, primal) <= 0.0f) {
			VectorClear(ent->v.velocity);
			break;
		}
	}
	// No trace got anywhere at all, so the leftover velocity is dropped.
	if (all_fraction == 0.0f)
		VectorClear(ent->v.velocity);
	return blocked;
}

// One straight move without sliding; the velocity is left to the caller. The entity is relinked
// and the hit reported, and either may free it, so callers test ent->free before using it again.
trace_t SV_PushEntity(edict_t *ent, const vec3_t lpush, const vec3_t apush, qboolean *blocked)
{
	int type = MOVE_NORMAL;
	if (ent->v.movetype == MOVETYPE_FLYMISSILE)
		type = MOVE_MISSILE;
	else if (ent->v.solid == SOLID_TRIGGER || ent->v.solid == SOLID_NOT)
		type = MOVE_NOMONSTERS;
	vec3_t end;
	VectorAdd(ent->v.origin, lpush, end);
	trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, type, ent);
	if (trace.fraction != 0.0f) {
		VectorCopy(trace.endpos, ent->v.origin);
		if (apush && apush[1] != 0.0f) {
			// For a client, fixangle 2 has the view turned by avelocity, so pushes within a frame
			// add up there. The view gets the whole yaw, while the entity's own angle below turns
			// only by the fraction moved.
			if (sv.state == ss_active && (ent->v.flags & FL_CLIENT)) {
				ent->v.fixangle = 2;
				ent->v.avelocity[1] += apush[1];
			}
			const model_t *mod = Mod_Handle(ent->v.modelindex);
			if (!mod || mod->type != mod_brush ||
				(sv_allow_rotate_pushables->integer && (mod->flags & MODEL_HAS_ORIGIN)))
				ent->v.angles[1] += trace.fraction * apush[1];
		}
	}
	// Relinking can run trigger touches that move or free the entity. That is why blocked compares
	// the origin after it and the impact is skipped for a freed one.
	SV_LinkEdict(ent, true);
	if (blocked)
		*blocked = !VectorCompare(ent->v.origin, end);
	if (!ent->free && SV_IsLiveEdict(trace.ent))
		SV_Impact(ent, trace.ent, &trace);
	return trace;
}

// True when the box is supported. The cheap test wants solid one unit under all four corners; if
// any corner fails, traces decide. Mode 1 makes those traces ignore entities.
qboolean SV_CheckBottom(edict_t *ent, int mode)
{
	trace_t (*const move)(const vec3_t, const vec3_t, const vec3_t, const vec3_t, int, edict_t *) =
		mode == 1 ? SV_MoveNoEnts : SV_Move;
	vec3_t mins, maxs, start, stop;
	VectorAdd(ent->v.origin, ent->v.mins, mins);
	VectorAdd(ent->v.origin, ent->v.maxs, maxs);
	start[2] = mins[2] - 1.0f;
	qboolean solid = true;
	for (int x = 0; x < 2 && solid; x++) {
		for (int y = 0; y < 2 && solid; y++) {
			start[0] = x ? maxs[0] : mins[0];
			start[1] = y ? maxs[1] : mins[1];
			svs.groupmask = ent->v.groupinfo;
			solid = SV_PointContents(start) == CONTENTS_SOLID;
		}
	}
	if (solid)
		return true;
	// not on solid everywhere: is the ground within a step of the centre's?
	const float stepsize = sv_stepsize->value;
	start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
	start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
	start[2] = mins[2] + stepsize;
	stop[2] = mins[2] - stepsize;
	trace_t trace = move(start, vec3_origin, vec3_origin, stop, MOVE_NORMAL, ent);
	if (trace.fraction == 1.0f)
		return false;
	// Only ground lower than the centre's matters here. With a step size of 18 and the centre's
	// ground at 10, a corner at -8 passes and one at -9 fails.
	const float mid = trace.endpos[2];
	for (int x = 0; x < 2; x++) {
		for (int y = 0; y < 2; y++) {
			start[0] = stop[0] = x ? maxs[0] : mins[0];
			start[1] = stop[1] = y ? maxs[1] : mins[1];
			trace = move(start, vec3_origin, vec3_origin, stop, MOVE_NORMAL, ent);
			if (trace.fraction == 1.0f || mid - trace.endpos[2] > stepsize)
				return false;
		}
	}
	return true;
}

/*
==============================================================================
Movetypes
==============================================================================
*/

static void SV_Physics_None(edict_t *ent)
{
	SV_RunThink(ent);
}

// Brush movers move by their own rules, which are not built yet: until then they only think.
static void SV_Physics_PusherThinkOnly(edict_t *ent)
{
	SV_RunThink(ent);
}

static void SV_Physics_BadMovetype(edict_t *ent)
{
	Host_MapDesignError("SV_Physics: bad movetype %i for %s, reset to MOVETYPE_NONE\n", ent->v.movetype,
		SV_ClassName(ent));
	// After the reset the entity takes the plain think step, so the error does not come back every
	// frame.
	ent->v.movetype = MOVETYPE_NONE;
}

static qboolean SV_IsBouncer(int movetype)
{
	return movetype == MOVETYPE_BOUNCE || movetype == MOVETYPE_BOUNCEMISSILE;
}

static void SV_Physics_Toss(edict_t *ent)
{
	SV_CheckWater(ent);
	if (!SV_RunThink(ent))
		return;
	const edict_t *ground = ent->v.groundentity;
	// Rising, losing the ground entity, lying on a player or monster, or a level change lifts the
	// entity off the ground, so it falls again instead of resting there.
	if (ent->v.velocity[2] > 0.0f || !SV_IsLiveEdict(ground) || (ground->v.flags & (FL_CLIENT | FL_MONSTER)) ||
		svgame.globals->changelevel)
		ent->v.flags &= ~FL_ONGROUND;
	if ((ent->v.flags & FL_ONGROUND) && VectorCompare(ent->v.velocity, vec3_origin)) {
		VectorClear(ent->v.avelocity);
		if (VectorCompare(ent->v.basevelocity, vec3_origin))
			return; // at rest
	}
	SV_CheckVelocity(ent);
	// Read after the think, which may change it, and kept for the whole step: a change made by a
	// touch counts from the next frame.
	const int movetype = ent->v.movetype;
	const float frametime = SV_FrameTime();
	if (movetype != MOVETYPE_FLY && movetype != MOVETYPE_FLYMISSILE && movetype != MOVETYPE_BOUNCEMISSILE)
		SV_AddGravity(ent);
	if (movetype == MOVETYPE_TOSS || movetype == MOVETYPE_BOUNCE)
		SV_AngularMove(ent, frametime, ent->v.friction);
	else
		VectorMA(ent->v.angles, frametime, ent->v.avelocity, ent->v.angles);

	vec3_t move;
	// Basevelocity joins only for the length of the move and is taken out again, so being carried
	// does not build up as the entity's own speed.
	VectorAdd(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
	SV_CheckVelocity(ent);
	VectorScale(ent->v.velocity, frametime, move);
	VectorSubtract(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
	trace_t trace = SV_PushEntity(ent, move, NULL, NULL);
	if (ent->free)
		return;
	SV_CheckVelocity(ent);
	if (trace.allsolid) {
		VectorClear(ent->v.velocity);
		VectorClear(ent->v.avelocity);
		return;
	}
	if (trace.fraction < 1.0f) {
		// With a friction of 0.5 a bouncing entity gets 1.5 and leaves the floor at half its
		// falling speed; a bounce missile keeps all of it; the others lose what goes into the
		// plane.
		const float backoff = movetype == MOVETYPE_BOUNCE ? 2.0f - ent->v.friction
			: movetype == MOVETYPE_BOUNCEMISSILE          ? 2.0f
														  : 1.0f;
		SV_ClipVelocity(ent->v.velocity, trace.plane.normal, ent->v.velocity, backoff);
		if (trace.plane.normal[2] > 0.7f) {
			vec3_t v;
			VectorAdd(ent->v.velocity, ent->v.basevelocity, v);
			// A rebound weaker than one frame of gravity would be gone by the next frame, so it
			// counts as landed. With 800 and 0.1 s the threshold is 80.
			if (ent->v.velocity[2] < sv_gravity->value * frametime) {
				ent->v.flags |= FL_ONGROUND;
				ent->v.velocity[2] = 0.0f;
				ent->v.groundentity = trace.ent;
			}
			// 900 is the square of 30: a bouncer slower than 30 units per second stops, as does
			// anything that does not bounce. The speed in v was taken before the vertical part was
			// cleared.
			if (DotProduct(v, v) < 900.0f || !SV_IsBouncer(movetype)) {
				ent->v.flags |= FL_ONGROUND;
				ent->v.groundentity = trace.ent;
				VectorClear(ent->v.velocity);
				VectorClear(ent->v.avelocity);
			} else {
				// A live bounce spends the rest of the frame, less a tenth: a hit at fraction 0.4
				// of a 0.1 s frame leaves 0.6 x 0.1 x 0.9 = 0.054 s of travel.
				VectorScale(v, (1.0f - trace.fraction) * frametime * 0.9f, move);
				SV_PushEntity(ent, move, NULL, NULL);
				if (ent->free)
					return;
			}
		}
	}
	SV_CheckWaterTransition(ent);
}

// Friction on the ground, halved on a moving lift.
static void SV_StepFriction(edict_t *ent, qboolean wasonmover)
{
	float *vel = ent->v.velocity;
	const float speed = sqrtf(vel[0] * vel[0] + vel[1] * vel[1]);
	if (speed == 0.0f)
		return;
	float friction = sv_friction->value * ent->v.friction;
	// The entity's own friction counts for one step only; whatever changed it has to set it again.
	ent->v.friction = 1.0f;
	if (wasonmover)
		friction *= 0.5f;
	// Below stopspeed the loss is figured as if at stopspeed, so the entity really halts instead
	// of slowing forever. At speed 50 with stopspeed 100, friction 4 and 0.1 s, 40 is lost and
	// both horizontal components are scaled by 0.2.
	const float control = speed < sv_stopspeed->value ? sv_stopspeed->value : speed;
	float newspeed = speed - SV_FrameTime() * control * friction;
	if (newspeed < 0.0f)
		newspeed = 0.0f;
	newspeed /= speed;
	vel[0] *= newspeed;
	vel[1] *= newspeed;
}

// The first corner below the box that is in solid gives the ground.
static void SV_StepGround(edict_t *ent)
{
	for (int x = 0; x < 2; x++) {
		for (int y = 0; y < 2; y++) {
			const vec3_t point = { ent->v.origin[0] + (x ? ent->v.maxs[0] : ent->v.mins[0]),
				ent->v.origin[1] + (y ? ent->v.maxs[1] : ent->v.mins[1]), ent->v.origin[2] + ent->v.mins[2] - 1.0f };
			// The trace has no length: it only asks what occupies the point, and unlike a contents
			// probe it also names the entity to stand on.
			const trace_t trace = SV_Move(point, vec3_origin, vec3_origin, point, MOVE_NORMAL, ent);
			if (trace.startsolid) {
				ent->v.flags |= FL_ONGROUND;
				ent->v.friction = 1.0f;
				ent->v.groundentity = trace.ent;
				return;
			}
		}
	}
}

// Unlike the toss step, this one thinks last, after the move. The ground and mover states are read
// first because the move clears FL_ONGROUND and has to earn it again.
static void SV_Physics_Step(edict_t *ent)
{
	SV_CheckVelocity(ent);
	const qboolean wasonground = (ent->v.flags & FL_ONGROUND) != 0;
	const qboolean wasonmover = SV_CheckMover(ent);
	const qboolean inwater = SV_CheckWater(ent);
	const int flags = ent->v.flags;
	if ((flags & FL_FLOAT) && ent->v.waterlevel > 0) {
		// The skin field serves as buoyancy here: speed gained per second for each unit under
		// water. With 20 units under, a skin of 10 and 0.1 s, the lift is 20.
		const float buoyancy = SV_Submerged(ent) * ent->v.skin * SV_FrameTime();
		SV_AddGravity(ent);
		ent->v.velocity[2] += buoyancy;
	}
	if (!wasonground && !(flags & FL_FLY) && !((flags & FL_SWIM) && ent->v.waterlevel > 0) && !inwater)
		SV_AddGravity(ent);

	if (VectorCompare(ent->v.velocity, vec3_origin) && VectorCompare(ent->v.basevelocity, vec3_origin)) {
		if (svgame.globals->force_retouch != 0.0f) {
			// A trace that goes nowhere finds what the resting entity overlaps, so a forced
			// retouch reaches entities that do not move.
			trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, MOVE_NORMAL, ent);
			if ((trace.fraction < 1.0f || trace.startsolid) && SV_IsLiveEdict(trace.ent)) {
				SV_Impact(ent, trace.ent, &trace);
				if (ent->free)
					return;
			}
		}
	} else {
		ent->v.flags &= ~FL_ONGROUND;
		// The living always get friction; the dead only when SV_CheckBottom finds support, so a
		// body hanging over an edge keeps its slide.
		if ((wasonground || wasonmover) && (ent->v.health > 0.0f || SV_CheckBottom(ent, 0)))
			SV_StepFriction(ent, wasonmover);
		VectorAdd(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
		SV_CheckVelocity(ent);
		SV_FlyMove(ent, SV_FrameTime(), NULL);
		if (ent->free)
			return;
		SV_CheckVelocity(ent);
		VectorSubtract(ent->v.velocity, ent->v.basevelocity, ent->v.velocity);
		SV_CheckVelocity(ent);
		// The slide sets the ground only when it hits a floor. Moving level along one hits
		// nothing, so the corners are probed as well.
		if (!(ent->v.flags & FL_ONGROUND))
			SV_StepGround(ent);
		SV_LinkEdict(ent, true);
		if (ent->free)
			return;
	}
	if (SV_RunThink(ent))
		SV_CheckWaterTransition(ent);
}

static void SV_Physics_Noclip(edict_t *ent)
{
	if (!SV_RunThink(ent))
		return;
	SV_CheckWater(ent);
	VectorMA(ent->v.origin, SV_FrameTime(), ent->v.velocity, ent->v.origin);
	VectorMA(ent->v.angles, SV_FrameTime(), ent->v.avelocity, ent->v.angles);
	SV_LinkEdict(ent, false);
}

static void SV_Physics_Follow(edict_t *ent)
{
	if (!SV_RunThink(ent))
		return;
	edict_t *parent = ent->v.aiment;
	if (!SV_IsLiveEdict(parent)) {
		MsgDev(D_ERROR, "%s have MOVETYPE_FOLLOW with no corresponding ent!\n", SV_ClassName(ent));
		ent->v.movetype = MOVETYPE_NONE;
		return;
	}
	// For this movetype v_angle holds an offset, not angles. It is added along the world axes and
	// does not turn with the parent: a parent at (100,0,0) and an offset of (0,0,20) give
	// (100,0,20).
	VectorAdd(parent->v.origin, ent->v.v_angle, ent->v.origin);
	VectorCopy(parent->v.angles, ent->v.angles);
	SV_LinkEdict(ent, true);
}

// The child keeps its place relative to the parent: the parent's move since the last frame,
// new x inverse(old), is applied to the child's own transform. The parent's last origin and
// angles are kept in oldorigin and avelocity.
static void SV_Physics_Compound(edict_t *ent)
{
	edict_t *parent = ent->v.aiment;
	if (!SV_IsLiveEdict(parent)) {
		MsgDev(D_ERROR, "%s have MOVETYPE_COMPOUND with no corresponding ent!", SV_ClassName(ent));
		ent->v.movetype = MOVETYPE_NONE;
		return;
	}
	if (ent->v.solid != SOLID_TRIGGER)
		ent->v.solid = SOLID_NOT;
	if (parent->v.movetype != MOVETYPE_PUSH && parent->v.movetype != MOVETYPE_PUSHSTEP)
		return;
	// An ltime of zero marks a child without a stored parent pose. This pass only stores it, since
	// there is no move to apply yet.
	if (ent->v.ltime == 0.0f) {
		VectorCopy(parent->v.origin, ent->v.oldorigin);
		VectorCopy(parent->v.angles, ent->v.avelocity);
		ent->v.ltime = SV_FrameTime();
		return;
	}
	if (!VectorCompare(parent->v.origin, ent->v.oldorigin) || !VectorCompare(parent->v.angles, ent->v.avelocity)) {
		const qboolean negate_pitch = !(host.features & FEATURE_LEGACY_COMPAT);
		matrix4x4 old_parent, new_parent, inverse, delta, child, moved;
		Q_memcpy(delta, matrix4x4_identity, sizeof(delta));
		Q_memcpy(moved, matrix4x4_identity, sizeof(moved));
		Matrix4x4_CreateFromEntity(old_parent, ent->v.avelocity, ent->v.oldorigin, 1.0f);
		Matrix4x4_CreateFromEntity(new_parent, parent->v.angles, parent->v.origin, 1.0f);
		// Undoing the old pose and then applying the new one turns the child about the parent too.
		// A parent at the origin that yaws by 90 degrees takes a child from (5,0,0) to (0,5,0).
		Matrix4x4_Invert_Simple(inverse, old_parent);
		Matrix4x4_ConcatTransforms(delta, new_parent, inverse);
		// The sign of the pitch is flipped for the matrix work and flipped back after it, so the
		// stored angles keep their own convention.
		if (negate_pitch)
			ent->v.angles[0] = -ent->v.angles[0];
		Matrix4x4_CreateFromEntity(child, ent->v.angles, ent->v.origin, 1.0f);
		Matrix4x4_ConcatTransforms(moved, delta, child);
		Matrix4x4_ConvertToEntity(moved, ent->v.angles, ent->v.origin);
		if (negate_pitch)
			ent->v.angles[0] = -ent->v.angles[0];
	}
	SV_LinkEdict(ent, ent->v.solid == SOLID_TRIGGER);
	// Stored only after the move above has used the old pose; earlier, the difference would always
	// be zero.
	VectorCopy(parent->v.origin, ent->v.oldorigin);
	VectorCopy(parent->v.angles, ent->v.avelocity);
}

static void SV_Physics_CompoundThink(edict_t *ent)
{
	if (SV_RunThink(ent))
		SV_Physics_Compound(ent);
}

// By movetype; the walking movetype belongs to players and the empty slots move nothing.
static void (*const sv_movetypes[MOVETYPE_COMPOUND + 1])(edict_t *ent) = {
	SV_Physics_None,           // MOVETYPE_NONE
	NULL,                      // 1
	NULL,                      // 2
	SV_Physics_BadMovetype,    // MOVETYPE_WALK
	SV_Physics_Step,           // MOVETYPE_STEP
	SV_Physics_Toss,           // MOVETYPE_FLY
	SV_Physics_Toss,           // MOVETYPE_TOSS
	SV_Physics_PusherThinkOnly, // MOVETYPE_PUSH
	SV_Physics_Noclip,         // MOVETYPE_NOCLIP
	SV_Physics_Toss,           // MOVETYPE_FLYMISSILE
	SV_Physics_Toss,           // MOVETYPE_BOUNCE
	SV_Physics_Toss,           // MOVETYPE_BOUNCEMISSILE
	SV_Physics_Follow,         // MOVETYPE_FOLLOW
	SV_Physics_Step,           // MOVETYPE_PUSHSTEP
	SV_Physics_CompoundThink,  // MOVETYPE_COMPOUND
};

static void SV_CheckAllEnts(void)
{
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		if (e->v.gamestate)
			MsgDev(D_INFO, "Entity %s[%i] uses gamestate %i\n", SV_ClassName(e), i, e->v.gamestate);
		if (e->free) {
			if (e->pvPrivateData)
				MsgDev(D_ERROR, "Freed entity %s (%i) has private data.\n", SV_ClassName(e), i);
			continue;
		}
		if (e->v.pContainingEntity != e) {
			MsgDev(D_ERROR, "Entity %s (%i) has invalid container, fixed.\n", SV_ClassName(e), i);
			e->v.pContainingEntity = e;
		}
		if (!e->pvPrivateData || !Mem_IsAllocatedExt(svgame.mempool, e->pvPrivateData)) {
			MsgDev(D_ERROR, "Entity %s (%i) trashed private data.\n", SV_ClassName(e), i);
			// The pointer is dropped, not freed, since the game's pool does not know it. The
			// entity itself stays in use.
			e->pvPrivateData = NULL;
			continue;
		}
		SV_CheckVelocity(e);
	}
}

static void SV_PhysicsEntity(edict_t *ent)
{
	SV_UpdateBaseVelocity(ent);
	// Once nothing renews the push, it becomes the entity's own speed, so stepping off a belt
	// keeps the motion. The factor is 1.05 for a 0.1 s frame: a push of 100 adds 105.
	if (!(ent->v.flags & FL_BASEVELOCITY) && !VectorCompare(ent->v.basevelocity, vec3_origin)) {
		VectorMA(ent->v.velocity, 1.0f + SV_FrameTime() * 0.5f, ent->v.basevelocity, ent->v.velocity);
		VectorClear(ent->v.basevelocity);
	}
	// The flag lasts one pass, so a push has to be renewed every frame to stay a push.
	ent->v.flags &= ~FL_BASEVELOCITY;
	if (svgame.globals->force_retouch != 0.0f) {
		SV_LinkEdict(ent, true);
		if (ent->free)
			return; // freed by a touch of its relink
	}
	// the game sets movetype: only the table's range moves
	const int movetype = ent->v.movetype;
	if (movetype >= 0 && movetype <= MOVETYPE_COMPOUND && sv_movetypes[movetype])
		sv_movetypes[movetype](ent);
	if (sv.state == ss_active && !ent->free && (ent->v.flags & FL_KILLME))
		SV_FreeEdict(ent);
}

void SV_Physics(void)
{
	if (sv_check_errors->integer && sv.state == ss_active)
		SV_CheckAllEnts();
	// Set before the game's start-of-frame call; thinks later move this time within the frame, and
	// SV_Impact sets it back.
	svgame.globals->time = (float)sv.time;
	svgame.dllFuncs.pfnStartFrame();
	const int maxclients = svgame.globals->maxClients;
	// The count is read anew each pass, so entities created at higher slots during the loop also
	// move this frame. Slot 0, the world, takes part; the client slots are skipped.
	for (int i = 0; i < svgame.numEntities; i++) {
		edict_t *ent = svgame.edicts + i;
		if (ent->free || (i > 0 && i <= maxclients))
			continue;
		SV_PhysicsEntity(ent);
	}
	if (sv_skyspeed->value != 0.0f)
		Cvar_SetFloat(sv_skyangle->name, anglemod(sv_skyangle->value + sv_skyspeed->value * SV_FrameTime()));
	// the client slots stay counted: a new entity is never handed one
	while (svgame.numEntities > maxclients + 1 && svgame.edicts[svgame.numEntities - 1].free)
		svgame.numEntities--;
	// Counts down in frames: a value of 2 set by the game makes entities touch again during two
	// frames.
	if (svgame.globals->force_retouch != 0.0f)
		svgame.globals->force_retouch -= 1.0f;
}
