// sv_pmove.cpp — player movement: the shared record prepared from the player's entity, the
// physics entities around it, the game's movement code run over it, the result copied back with
// the touches, and the callbacks that the movement code uses.
#include <stddef.h>
#include <string.h>
#include "sv_pmove.h"
#include "com_services.h"
#include "cvar.h"
#include "host_error.h"
#include "infostring.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"
#include "random.h"
#include "studio.h"
#include "sv_effects.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "sv_unlag.h"
#include "sv_world.h"

// A player's command enters at SV_RunCmd, which splits a long one and gives each piece to
// SV_RunOneCmd. There the entity thinks, is copied into the one static record, moved by the game's
// pfnPM_Move, copied back, relinked and made to touch what it met. Inside the record, ground and
// touched entities are named by their index in physents, and the info of a physent leads back to
// the edict. The game can write the record too, so the counts and indices it leaves there are
// bounded before they reach an array. SV_InitClientMove must have filled in the callbacks before
// the first command, and commands cannot nest, since they share the record.
#define SV_PMOVE_REACH 256.0f    // the lists hold what lies this far from the player on each axis
#define SV_MAX_HALF_CMD 50       // a longer command runs as two halves
#define IMPULSE_REFRESH_INFO 204 // everyone's userinfo again

// All players use this record in turn, so a field that a command does not set still holds the
// value of the command before.
static playermove_t sv_pmove;
// All zero until SV_SetMoveHooks is called, so each hook is tested for NULL before it is used.
static sv_move_hooks_t sv_move_hooks;
static qboolean sv_running_cmd; // the game's hooks run inside a command

void SV_SetMoveHooks(const sv_move_hooks_t *hooks)
{
	sv_move_hooks = *hooks;
}

// A count the game may have written, kept inside its array.
static int SV_PmoveCount(int count, int size)
{
	// With a size of 64, -3 gives 0, 70 gives 64 and 12 stays 12.
	return count < 0 ? 0 : count > size ? size : count;
}

// The physent of an index the game may have written; NULL outside the list.
static physent_t *SV_PhysEnt(int index)
{
	// The count is bounded before the index is compared with it, so a wild numphysent cannot let
	// an index past the array. An onground of -1, meaning no ground, gives NULL here.
	return index >= 0 && index < SV_PmoveCount(sv_pmove.numphysent, MAX_PHYSENTS) ? &sv_pmove.physents[index] : NULL;
}

// The slot of an entity number taken from the record; one outside the slots ends the map.
// 64-bit, so that an index the game gave plus one cannot overflow.
static edict_t *SV_EdictNum(int64_t n)
{
	// A slot that is free still passes, so callers that care test the free field themselves.
	// Host_Error must not return, or the line below would index outside the edicts.
	if (n < 0 || !svgame.globals || n >= svgame.globals->maxEntities)
		Host_Error("SV_EDICT_NUM: bad number %lld (called at %s:%i)\n", (long long)n, __FILE__, __LINE__);
	return &svgame.edicts[n];
}

/*
==============================================================================
Physics entities
==============================================================================
*/

qboolean SV_CopyEdictToPhysEnt(physent_t *pe, edict_t *ed)
{
	model_t *mod = Mod_Handle(ed->v.modelindex);
	// Nothing has been written yet, so a failed copy leaves the slot as it was, and the caller
	// reuses it by not raising its count.
	if (!mod)
		return false;
	const int num = pfnIndexOfEdict(ed);
	pe->player = 0;
	VectorCopy(ed->v.origin, pe->origin);
	VectorCopy(ed->v.angles, pe->angles);
	// This number is the only way back from a physent to its edict; SV_PmoveToEdict and
	// SV_RunTouches depend on it.
	pe->info = num;
	if (SV_IsPlayerIndex(num)) {
		// While a client is current, its lag compensation may replace the origin copied above. It
		// counts clients from 0, so entity 1 is client 0.
		if (svs.currentPlayer)
			SV_GetTrueOrigin(svs.currentPlayer, num - 1, pe->origin);
		Q_strncpy(pe->name, (ed->v.flags & FL_FAKECLIENT) ? "bot" : (ed->v.flags & FL_CLIENT) ? "player" : "",
			sizeof(pe->name));
		pe->player = num;
	} else {
		Q_strncpy(pe->name, SV_GetString(ed->v.classname), sizeof(pe->name));
	}

	// The slot may still describe another entity from an earlier command, and the cases below set
	// only what applies to them, so the shape is cleared first.
	pe->model = pe->studiomodel = NULL;
	VectorClear(pe->mins);
	VectorClear(pe->maxs);
	// The solid type decides what a trace meets. SOLID_NOT and SOLID_BSP take their shape from the
	// model and keep a zero box; the others carry the entity's own box, with a model beside it
	// where one can be traced.
	switch (ed->v.solid) {
	case SOLID_NOT:
	case SOLID_BSP:
		pe->model = mod;
		break;
	case SOLID_BBOX:
		// Only a studio model flagged for hitbox traces is offered here; otherwise the box alone
		// stands for the entity.
		if (mod->type == mod_studio && (mod->flags & STUDIO_TRACE_HITBOX))
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	case SOLID_CUSTOM:
		if (mod->type == mod_brush)
			pe->model = mod;
		else if (mod->type == mod_studio)
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	default:
		if (mod->type == mod_studio)
			pe->studiomodel = mod;
		VectorCopy(ed->v.mins, pe->mins);
		VectorCopy(ed->v.maxs, pe->maxs);
		break;
	}

	pe->solid = ed->v.solid;
	pe->rendermode = ed->v.rendermode;
	pe->skin = ed->v.skin;
	pe->frame = ed->v.frame;
	pe->sequence = ed->v.sequence;
	memcpy(pe->controller, ed->v.controller, sizeof(pe->controller));
	memcpy(pe->blending, ed->v.blending, sizeof(pe->blending));
	pe->movetype = ed->v.movetype;
	pe->takedamage = (int)ed->v.takedamage;
	pe->team = ed->v.team;
	pe->classnumber = ed->v.playerclass;
	pe->blooddecal = 0;
	pe->iuser1 = ed->v.iuser1;
	pe->iuser2 = ed->v.iuser2;
	pe->iuser3 = ed->v.iuser3;
	pe->iuser4 = ed->v.iuser4;
	pe->fuser1 = ed->v.fuser1;
	pe->fuser2 = ed->v.fuser2;
	pe->fuser3 = ed->v.fuser3;
	pe->fuser4 = ed->v.fuser4;
	VectorCopy(ed->v.vuser1, pe->vuser1);
	VectorCopy(ed->v.vuser2, pe->vuser2);
	VectorCopy(ed->v.vuser3, pe->vuser3);
	VectorCopy(ed->v.vuser4, pe->vuser4);
	return true;
}

static qboolean SV_BoxesMeet(const vec3_t amins, const vec3_t amaxs, const vec3_t bmins, const vec3_t bmaxs)
{
	// One separated axis is enough to reject. Boxes that share only a face still meet: 0 to 10 and
	// 10 to 20 count as touching.
	for (int i = 0; i < 3; i++)
		if (amins[i] > bmaxs[i] || amaxs[i] < bmins[i])
			return false;
	return true;
}

// Whether an entity is left out of the physents (it may still be visible).
static qboolean SV_SkipPhysEnt(edict_t *check, edict_t *player, const vec3_t pmove_mins, const vec3_t pmove_maxs)
{
	if (check->v.solid == SOLID_BSP && (check->v.flags & FL_MONSTERCLIP))
		return true;
	// A non-solid entity stays in the list only if it has both a nonzero skin and a model.
	if (check->v.solid == SOLID_NOT && (!check->v.skin || !check->v.modelindex))
		return true;
	// The player may appear among the visible entities but must not collide with itself.
	if (check == player)
		return true;
	// With sv_corpse_solid at 0 the player walks through dead clients and through anything whose
	// deadflag is DEAD_DEAD.
	if (!sv_corpse_solid->value
		&& (((check->v.flags & FL_CLIENT) && check->v.health <= 0.0f) || check->v.deadflag == DEAD_DEAD))
		return true;
	if (VectorCompare(check->v.size, vec3_origin))
		return true;
	vec3_t absmin, absmax;
	VectorCopy(check->v.absmin, absmin);
	VectorCopy(check->v.absmax, absmax);
	// A client's box is taken where lag compensation puts it, to agree with the origin that
	// SV_CopyEdictToPhysEnt stores.
	if ((check->v.flags & FL_CLIENT) && svs.currentPlayer)
		SV_GetTrueMinMax(svs.currentPlayer, pfnIndexOfEdict(check) - 1, absmin, absmax);
	return !SV_BoxesMeet(absmin, absmax, pmove_mins, pmove_maxs);
}

// Walks the area tree down from node. Each entity is offered to visents first and then, unless
// SV_SkipPhysEnt objects, to physents, so visents can also hold entities that lie outside the box.
// Once a list is full, further entities are left out of it without a message.
void SV_AddLinksToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs)
{
	// player_index counts from 0 while edict 0 is the world, hence the plus one. SV_PmoveFromEdict
	// has to set it before this walk.
	edict_t *player = SV_EdictNum((int64_t)sv_pmove.player_index + 1);
	if (!SV_IsLiveEdict(player)) {
		MsgDev(D_ERROR, "SV_AddLinksToPmove: you have broken clients!\n");
		return;
	}
	for (link_t *l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
		edict_t *check = EDICT_FROM_AREA(l);
		if (check->v.groupinfo && SV_GroupFails(check->v.groupinfo, player->v.groupinfo))
			continue;
		// What the player owns, such as its own missile, does not block it, and triggers are no
		// obstacle to movement.
		if (check->v.owner == player || check->v.solid == SOLID_TRIGGER)
			continue;
		// The count is tested before the copy, because the copy writes straight into the slot that
		// the count names.
		if (sv_pmove.numvisent < MAX_PHYSENTS && SV_CopyEdictToPhysEnt(&sv_pmove.visents[sv_pmove.numvisent], check))
			sv_pmove.numvisent++;
		if (SV_SkipPhysEnt(check, player, pmove_mins, pmove_maxs))
			continue;
		if (sv_pmove.numphysent < MAX_PHYSENTS && SV_CopyEdictToPhysEnt(&sv_pmove.physents[sv_pmove.numphysent], check))
			sv_pmove.numphysent++;
	}
	// An axis of -1 marks a leaf, which has no children.
	if (node->axis == -1)
		return;
	// children[0] is the side above dist. With dist 100, a box from 50 to 150 goes down both
	// sides, and one from 120 to 300 only down this one.
	if (pmove_maxs[node->axis] > node->dist)
		SV_AddLinksToPmove(node->children[0], pmove_mins, pmove_maxs);
	if (pmove_mins[node->axis] < node->dist)
		SV_AddLinksToPmove(node->children[1], pmove_mins, pmove_maxs);
}

// The same walk over the water lists, gathering non-solid brush entities into moveents. An entity
// of another solid type or without a brush model is passed over.
void SV_AddLaddersToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs)
{
	for (link_t *l = node->water_edicts.next; l != &node->water_edicts; l = l->next) {
		edict_t *check = EDICT_FROM_AREA(l);
		const model_t *mod = Mod_Handle(check->v.modelindex);
		if (check->v.solid != SOLID_NOT || !mod || mod->type != mod_brush)
			continue;
		if (!SV_BoxesMeet(check->v.absmin, check->v.absmax, pmove_mins, pmove_maxs))
			continue;
		if (sv_pmove.nummoveent < MAX_MOVEENTS && SV_CopyEdictToPhysEnt(&sv_pmove.moveents[sv_pmove.nummoveent], check))
			sv_pmove.nummoveent++;
	}
	if (node->axis == -1)
		return;
	if (pmove_maxs[node->axis] > node->dist)
		SV_AddLaddersToPmove(node->children[0], pmove_mins, pmove_maxs);
	if (pmove_mins[node->axis] < node->dist)
		SV_AddLaddersToPmove(node->children[1], pmove_mins, pmove_maxs);
}

void SV_ClearPhysEnts(void)
{
	sv_running_cmd = false; // a command that a host error ended is over
	// With the counts at 0, SV_PhysEnt refuses every index, so no entry of an earlier map can be
	// reached through it.
	sv_pmove.numtouch = sv_pmove.numvisent = sv_pmove.nummoveent = sv_pmove.numphysent = 0;
}

void SV_ClipPMoveToEntity(physent_t *pe, const float *start, const float *mins, const float *maxs,
	const float *end, pmtrace_t *tr)
{
	Assert(tr != NULL);
	// the game's physics interface is not taken yet: nothing clips a custom solid
	tr->allsolid = false;
}

void SV_ConvertPMTrace(trace_t *out, const pmtrace_t *in, edict_t *ent)
{
	// Relies on both trace types having the same layout up to ent. From there they differ, an
	// index in one and an edict pointer in the other, so the rest is set by name.
	memcpy(out, in, offsetof(trace_t, ent));
	out->hitgroup = in->hitgroup;
	out->ent = ent;
}

/*
==============================================================================
Callbacks of the movement code
==============================================================================
*/

static void pfnParticle(const float *origin, int color, float life, int zpos, int zvel)
{
	if (!origin) {
		MsgDev(D_ERROR, "SV_StartParticle: NULL origin. Ignored\n");
		return;
	}
	// The direction travels as one signed byte and the life as one unsigned byte, so both are
	// clamped below rather than left to wrap. A zpos of 2 with a zvel of 3 gives 96, while 4 with
	// 3 gives 192 and is sent as 127; a life of 2 gives 16.
	const int dir = (int)((float)zpos * (float)zvel * 16.0f);
	const int ilife = (int)(life * 8.0f);
	BF_WriteByte(&sv.reliable_datagram, svc_particle);
	BF_WriteVec3Coord(&sv.reliable_datagram, origin);
	BF_WriteChar(&sv.reliable_datagram, 0);
	BF_WriteChar(&sv.reliable_datagram, 0);
	BF_WriteChar(&sv.reliable_datagram, dir < -128 ? -128 : dir > 127 ? 127 : dir);
	BF_WriteByte(&sv.reliable_datagram, 1);
	BF_WriteByte(&sv.reliable_datagram, color);
	BF_WriteByte(&sv.reliable_datagram, ilife < 0 ? 0 : ilife > 255 ? 255 : ilife);
}

static int pfnTestPlayerPosition(const float *pos, pmtrace_t *ptrace)
{
	return PM_TestPlayerPosition(&sv_pmove, pos, ptrace, NULL);
}

static int pfnTestPlayerPositionEx(const float *pos, pmtrace_t *ptrace, pfnIgnore pmFilter)
{
	return PM_TestPlayerPosition(&sv_pmove, pos, ptrace, pmFilter);
}

static void pfnConNPrintf(int idx, const char *fmt, ...)
{
}

static void pfnStuckTouch(int hitent, pmtrace_t *tr)
{
	if (!SV_PhysEnt(hitent) || !tr)
		return;
	const int numtouch = SV_PmoveCount(sv_pmove.numtouch, MAX_PHYSENTS);
	// An entity already in the list is not added again, so being stuck in it for several tries
	// still gives one touch.
	for (int i = 0; i < numtouch; i++)
		if (sv_pmove.touchindex[i].ent == hitent)
			return;
	if (numtouch >= MAX_PHYSENTS) {
		MsgDev(D_ERROR, "PM_StuckTouch: MAX_TOUCHENTS limit exceeded\n");
		return;
	}
	pmtrace_t *touch = &sv_pmove.touchindex[numtouch];
	*touch = *tr;
	// Must follow the copy of the whole trace, which would overwrite both fields. The velocity
	// stored here is the one SV_RunTouches lends the player for this touch.
	VectorCopy(sv_pmove.velocity, touch->deltavelocity);
	touch->ent = hitent;
	sv_pmove.numtouch = numtouch + 1;
}

// Currents move the player as water does.
static int pfnPointContents(const float *p, int *truecontents)
{
	const int contents = SV_TruePointContents(p);
	if (truecontents)
		*truecontents = contents;
	// The contents values run downward, so CURRENT_0 is the upper end of the range and
	// CURRENT_DOWN the lower. The caller still learns which current it was through truecontents.
	return contents <= CONTENTS_CURRENT_0 && contents >= CONTENTS_CURRENT_DOWN ? CONTENTS_WATER : contents;
}

static int pfnTruePointContents(const float *p)
{
	return SV_TruePointContents(p);
}

static pmtrace_t pfnPlayerTrace(const float *start, const float *end, int traceFlags, int ignore_pe)
{
	return PM_PlayerTraceExt(&sv_pmove, start, end, traceFlags, SV_PmoveCount(sv_pmove.numphysent, MAX_PHYSENTS),
		sv_pmove.physents, ignore_pe, NULL);
}

static pmtrace_t pfnPlayerTraceEx(const float *start, const float *end, int traceFlags, pfnIgnore pmFilter)
{
	// An ignore index of -1 names no physent, so the filter alone decides what is left out.
	return PM_PlayerTraceExt(&sv_pmove, start, end, traceFlags, SV_PmoveCount(sv_pmove.numphysent, MAX_PHYSENTS),
		sv_pmove.physents, -1, pmFilter);
}

// A line with hull usehull over the chosen list; any other list leaves the last result.
static void SV_PmoveTraceLine(pmtrace_t *result, const float *start, const float *end, int flags, int usehull,
	int ignore_pe, pfnIgnore filter)
{
	physent_t *ents;
	int count;
	if (flags == PM_TRACELINE_PHYSENTSONLY) {
		ents = sv_pmove.physents;
		count = SV_PmoveCount(sv_pmove.numphysent, MAX_PHYSENTS);
	} else if (flags == PM_TRACELINE_ANYVISIBLE) {
		ents = sv_pmove.visents;
		count = SV_PmoveCount(sv_pmove.numvisent, MAX_PHYSENTS);
	} else {
		return;
	}
	// The trace reads its hull from the shared record, so the player's own is put back afterwards;
	// otherwise the rest of the move would trace with the wrong size.
	const int oldhull = sv_pmove.usehull;
	sv_pmove.usehull = usehull;
	*result = PM_PlayerTraceExt(&sv_pmove, start, end, 0, count, ents, ignore_pe, filter);
	sv_pmove.usehull = oldhull;
}

static pmtrace_t *pfnTraceLine(const float *start, const float *end, int flags, int usehull, int ignore_pe)
{
	// The caller gets a pointer into this static, so the next call overwrites the result.
	// pfnTraceLineEx has its own, and the two do not disturb each other.
	static pmtrace_t result;
	SV_PmoveTraceLine(&result, start, end, flags, usehull, ignore_pe, NULL);
	return &result;
}

static pmtrace_t *pfnTraceLineEx(const float *start, const float *end, int flags, int usehull, pfnIgnore pmFilter)
{
	static pmtrace_t result;
	SV_PmoveTraceLine(&result, start, end, flags, usehull, -1, pmFilter);
	return &result;
}

// The game may hand over any physent: one without a brush model has no clip hull.
static hull_t *pfnHullForBsp(physent_t *pe, float *offset)
{
	return pe && pe->model ? PM_HullForBsp(pe, &sv_pmove, offset) : NULL;
}

static float pfnTraceModel(physent_t *pe, const float *start, const float *end, trace_t *trace)
{
	const int oldhull = sv_pmove.usehull;
	vec3_t offset, lstart, lend;
	// Hull 2 is borrowed only for the lookup, whatever the player's stance, and given back before
	// any return.
	sv_pmove.usehull = 2;
	hull_t *hull = pfnHullForBsp(pe, offset);
	sv_pmove.usehull = oldhull;
	if (!hull) { // nothing to hit: the trace runs its whole length
		if (trace) {
			memset(trace, 0, sizeof(*trace));
			trace->fraction = 1.0f;
			VectorCopy(end, trace->endpos);
		}
		return 1.0f;
	}

	matrix4x4 matrix;
	// The trace runs in the model's own space. Moving the ends by the offset is enough unless a
	// SOLID_BSP entity is turned, when they must be rotated as well.
	const qboolean rotated = pe->solid == SOLID_BSP && !VectorCompare(pe->angles, vec3_origin);
	if (rotated) {
		Matrix4x4_CreateFromEntity(matrix, pe->angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, lstart);
		Matrix4x4_VectorITransform(matrix, end, lend);
	} else {
		VectorSubtract(start, offset, lstart);
		VectorSubtract(end, offset, lend);
	}
	pmtrace_t tr = {};
	// Begins as wholly solid; the hull check clears this when it finds open space along the line.
	tr.allsolid = true;
	tr.fraction = 1.0f;
	VectorCopy(end, tr.endpos);
	PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, lstart, lend, &tr);
	if (rotated) {
		vec3_t normal;
		float dist;
		// The results go to separate variables, so the plane is not overwritten while it is still
		// being read.
		Matrix4x4_TransformPositivePlane(matrix, tr.plane.normal, tr.plane.dist, normal, &dist);
		VectorCopy(normal, tr.plane.normal);
		tr.plane.dist = dist;
	}
	// The end point is rebuilt in world space from the fraction, which is the same in both spaces.
	// From 0 to 100 with a fraction of 0.25 it is 25.
	for (int i = 0; i < 3; i++)
		tr.endpos[i] = start[i] + tr.fraction * (end[i] - start[i]);
	if (trace)
		SV_ConvertPMTrace(trace, &tr, NULL);
	return tr.fraction;
}

static void pfnPlaySound(int channel, const char *sample, float volume, float attenuation, int fFlags, int pitch)
{
	const int64_t num = (int64_t)sv_pmove.player_index + 1;
	// The range is tested here because the client array is read before SV_EdictNum judges the
	// number. The flag tells the sound code that this client predicts its weapons itself.
	const qboolean predicted = num > 0 && num <= svs.maxclients && svs.clients[num - 1].local_weapons;
	SV_StartSoundEx(SV_EdictNum(num), channel, sample, volume, attenuation, fFlags, pitch, predicted);
}

static void pfnPlaybackEventFull(int flags, int clientindex, unsigned short eventindex, float delay,
	const float *origin, const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1,
	int bparam2)
{
	edict_t *invoker = SV_EdictNum((int64_t)clientindex + 1);
	if (invoker->free)
		return;
	// FEV_NOTHOST is forced on because the invoking client plays the event from its own prediction
	// and would otherwise get it twice.
	SV_PlaybackEventFull(flags | FEV_NOTHOST, invoker, eventindex, delay, origin, angles, fparam1, fparam2, iparam1,
		iparam2, bparam1, bparam2);
}

static const char *pfnTraceTexture(int ground, const float *vstart, const float *vend)
{
	physent_t *pe = SV_PhysEnt(ground);
	return pe ? PM_TraceTexture(pe, vstart, vend) : NULL;
}

static msurface_t *pfnTraceSurface(int ground, const float *vstart, const float *vend)
{
	physent_t *pe = SV_PhysEnt(ground);
	return pe ? PM_TraceSurface(pe, vstart, vend) : NULL;
}

/*
==============================================================================
Preparation
==============================================================================
*/

void SV_InitClientMove(void)
{
	Pmove_Init();
	memset(&sv_pmove, 0, sizeof(sv_pmove));
	svgame.pmove = &sv_pmove;
	sv_pmove.server = true;
	sv_pmove.movevars = &svgame.movevars;
	sv_pmove.runfuncs = false;

	float mins[4][3], maxs[4][3];
	// The engine's hull sizes are the defaults. The game is then asked for each hull, and it
	// reports through its return value whether it supplied one.
	Mod_SetupHulls(mins, maxs);
	for (int i = 0; i < 4; i++) {
		if (!svgame.dllFuncs.pfnGetHullBounds || !svgame.dllFuncs.pfnGetHullBounds(i, mins[i], maxs[i]))
			continue;
		MsgDev(D_NOTE, "SV: hull%i, player_mins: %g %g %g, player_maxs: %g %g %g\n", i, mins[i][0], mins[i][1],
			mins[i][2], maxs[i][0], maxs[i][1], maxs[i][2]);
	}
	memcpy(sv_pmove.player_mins, mins, sizeof(mins));
	memcpy(sv_pmove.player_maxs, maxs, sizeof(maxs));

	sv_pmove.PM_Info_ValueForKey = Info_ValueForKey;
	sv_pmove.PM_Particle = pfnParticle;
	sv_pmove.PM_TestPlayerPosition = pfnTestPlayerPosition;
	sv_pmove.Con_NPrintf = pfnConNPrintf;
	sv_pmove.Con_DPrintf = Con_DPrintf;
	sv_pmove.Con_Printf = Con_Printf;
	sv_pmove.Sys_FloatTime = Sys_DoubleTime;
	sv_pmove.PM_StuckTouch = pfnStuckTouch;
	sv_pmove.PM_PointContents = pfnPointContents;
	sv_pmove.PM_TruePointContents = pfnTruePointContents;
	sv_pmove.PM_HullPointContents = PM_HullPointContents;
	sv_pmove.PM_PlayerTrace = pfnPlayerTrace;
	sv_pmove.PM_TraceLine = pfnTraceLine;
	sv_pmove.RandomLong = Com_RandomLong;
	sv_pmove.RandomFloat = Com_RandomFloat;
	sv_pmove.PM_GetModelType = pfnGetModelType;
	sv_pmove.PM_GetModelBounds = pfnGetModelBounds;
	sv_pmove.PM_HullForBsp = pfnHullForBsp;
	sv_pmove.PM_TraceModel = pfnTraceModel;
	sv_pmove.COM_FileSize = COM_FileSize;
	sv_pmove.COM_LoadFile = COM_LoadFile;
	sv_pmove.COM_FreeFile = COM_FreeFile;
	sv_pmove.memfgets = COM_MemFgets;
	sv_pmove.PM_PlaySound = pfnPlaySound;
	sv_pmove.PM_TraceTexture = pfnTraceTexture;
	sv_pmove.PM_PlaybackEventFull = pfnPlaybackEventFull;
	sv_pmove.PM_PlayerTraceEx = pfnPlayerTraceEx;
	sv_pmove.PM_TestPlayerPositionEx = pfnTestPlayerPositionEx;
	sv_pmove.PM_TraceLineEx = pfnTraceLineEx;
	sv_pmove.PM_TraceSurface = pfnTraceSurface;
	PM_SetCustomClip(SV_ClipPMoveToEntity);

	// Comes last, so that the game's setup already finds the hull sizes and the callbacks in the
	// record.
	svgame.dllFuncs.pfnPM_Init(&sv_pmove);
}

/*
==============================================================================
Running a command
==============================================================================
*/

static void SV_PmoveFromEdict(sv_client_t *cl, const edict_t *ent, const usercmd_t *ucmd)
{
	playermove_t *pm = &sv_pmove;
	const entvars_t *v = &ent->v;
	pm->player_index = pfnIndexOfEdict(ent) - 1;
	// The movement code counts in milliseconds, the time base in seconds: 12.5 becomes 12500.
	pm->time = (float)(cl->timebase * 1000.0);
	pm->multiplayer = svs.maxclients > 1;
	VectorCopy(v->origin, pm->origin);
	VectorCopy(v->v_angle, pm->angles);
	VectorCopy(v->v_angle, pm->oldangles);
	VectorCopy(v->velocity, pm->velocity);
	VectorCopy(v->basevelocity, pm->basevelocity);
	VectorCopy(v->view_ofs, pm->view_ofs);
	VectorCopy(v->movedir, pm->movedir);
	VectorCopy(v->punchangle, pm->punchangle);
	pm->effects = v->effects;
	pm->flags = v->flags;
	pm->gravity = v->gravity;
	pm->friction = v->friction;
	pm->oldbuttons = v->oldbuttons;
	pm->deadflag = v->deadflag;
	pm->movetype = v->movetype;
	pm->waterlevel = v->waterlevel;
	pm->watertype = v->watertype;
	pm->bInDuck = v->bInDuck;
	pm->flTimeStepSound = v->flTimeStepSound;
	pm->iStepLeft = v->iStepLeft;
	pm->flFallVelocity = v->flFallVelocity;
	pm->iuser1 = v->iuser1;
	pm->iuser2 = v->iuser2;
	pm->iuser3 = v->iuser3;
	pm->iuser4 = v->iuser4;
	pm->fuser1 = v->fuser1;
	pm->fuser2 = v->fuser2;
	pm->fuser3 = v->fuser3;
	pm->fuser4 = v->fuser4;
	VectorCopy(v->vuser1, pm->vuser1);
	VectorCopy(v->vuser2, pm->vuser2);
	VectorCopy(v->vuser3, pm->vuser3);
	VectorCopy(v->vuser4, pm->vuser4);
	pm->flDuckTime = (float)v->flDuckTime;
	pm->flSwimTime = (float)v->flSwimTime;
	// The entity has no water jump field; teleport_time carries the value, and SV_PmoveToEdict
	// stores it back there.
	pm->waterjumptime = v->teleport_time;
	pm->usehull = (v->flags & FL_DUCKING) ? 1 : 0;
	pm->dead = v->health <= 0.0f;
	pm->spectator = 0;
	pm->flNextPrimaryAttack = 0.0f;
	pm->maxspeed = svgame.movevars.maxspeed;
	pm->clientmaxspeed = v->maxspeed;
	// -1 is no physent index, so a multiplayer move starts without ground. In single player the
	// index of the previous command stays.
	if (pm->multiplayer)
		pm->onground = -1;
	pm->cmd = *ucmd;
	// Holds until SV_RunOneCmd has taken the result back; outside a command it is false.
	pm->runfuncs = true;
	Q_strncpy(pm->physinfo, cl->physinfo, sizeof(pm->physinfo));
}

// The view angles are not copied here, because SV_RunOneCmd takes them only when the game has not
// fixed them.
static void SV_PmoveToEdict(edict_t *ent)
{
	const playermove_t *pm = &sv_pmove;
	entvars_t *v = &ent->v;
	v->teleport_time = pm->waterjumptime;
	VectorCopy(pm->origin, v->origin);
	VectorCopy(pm->view_ofs, v->view_ofs);
	VectorCopy(pm->velocity, v->velocity);
	VectorCopy(pm->basevelocity, v->basevelocity);
	VectorCopy(pm->punchangle, v->punchangle);
	VectorCopy(pm->movedir, v->movedir);
	v->flTimeStepSound = pm->flTimeStepSound;
	v->oldbuttons = pm->oldbuttons;
	v->flFallVelocity = pm->flFallVelocity;
	v->waterlevel = pm->waterlevel;
	v->watertype = pm->watertype;
	v->iStepLeft = pm->iStepLeft;
	v->movetype = pm->movetype;
	v->deadflag = pm->deadflag;
	v->effects = pm->effects;
	v->friction = pm->friction;
	v->bInDuck = pm->bInDuck;
	v->flags = pm->flags;
	v->iuser1 = pm->iuser1;
	v->iuser2 = pm->iuser2;
	v->iuser3 = pm->iuser3;
	v->iuser4 = pm->iuser4;
	v->fuser1 = pm->fuser1;
	v->fuser2 = pm->fuser2;
	v->fuser3 = pm->fuser3;
	v->fuser4 = pm->fuser4;
	VectorCopy(pm->vuser1, v->vuser1);
	VectorCopy(pm->vuser2, v->vuser2);
	VectorCopy(pm->vuser3, v->vuser3);
	VectorCopy(pm->vuser4, v->vuser4);
	v->maxspeed = pm->clientmaxspeed;
	// The entity keeps whole numbers, so the fraction is dropped: 412.7 becomes 412.
	v->flDuckTime = (int)pm->flDuckTime;
	v->flSwimTime = (int)pm->flSwimTime;

	// Must come after the flags are copied, which would undo the ground bit. In the air only the
	// bit is cleared, and groundentity keeps its last value.
	const physent_t *ground = SV_PhysEnt(pm->onground);
	if (!ground) {
		v->flags &= ~FL_ONGROUND;
	} else {
		v->flags |= FL_ONGROUND;
		v->groundentity = SV_EdictNum(ground->info);
	}
}

// The touches the movement found, each with the velocity the player had when it met the entity.
static void SV_RunTouches(edict_t *ent)
{
	const int numtouch = SV_PmoveCount(sv_pmove.numtouch, MAX_PHYSENTS);
	vec3_t oldvel;
	// The velocity is lent out for each touch and put back after the loop, so the player leaves
	// with the result of the move and not with a touch's velocity.
	VectorCopy(ent->v.velocity, oldvel);
	for (int i = 0; i < numtouch && !(sv.hostflags & SVF_PLAYERSONLY); i++) {
		const pmtrace_t *pmtrace = &sv_pmove.touchindex[i];
		const physent_t *pe = SV_PhysEnt(pmtrace->ent);
		if (!pe)
			continue;
		edict_t *touch = SV_EdictNum(pe->info);
		// An earlier touch in this loop may have freed the entity.
		if (touch == ent || touch->free)
			continue;
		VectorCopy(pmtrace->deltavelocity, ent->v.velocity);
		trace_t trace;
		SV_ConvertPMTrace(&trace, pmtrace, touch);
		SV_Impact(touch, ent, &trace);
	}
	VectorCopy(oldvel, ent->v.velocity);
	// Preparing a command does not reset this count, so clearing it here is what lets the next one
	// start with an empty list.
	sv_pmove.numtouch = 0;
}

static void SV_RunOneCmd(sv_client_t *cl, usercmd_t *ucmd, int random_seed)
{
	edict_t *ent = cl->edict;
	// Only real clients get the lag compensation. It must be undone by SV_RestoreMoveInterpolant
	// at the end under the same condition.
	if (!cl->fakeclient)
		SV_SetupMoveInterpolant(cl);
	svgame.dllFuncs.pfnCmdStart(ent, ucmd, (unsigned int)random_seed);

	const float frametime = ucmd->msec * 0.001f;
	cl->timebase += frametime;
	cl->last_movetime += frametime;

	SV_UpdateBaseVelocity(ent);
	// Without the flag nothing is pushing the player any more, so the remaining push becomes its
	// own velocity, enlarged by half the frame time: a push of 100 over 20 ms adds 101. Clearing
	// the flag below means a push has to be renewed for every command.
	if (!(ent->v.flags & FL_BASEVELOCITY)) {
		VectorMA(ent->v.velocity, 1.0f + frametime * 0.5f, ent->v.basevelocity, ent->v.velocity);
		VectorClear(ent->v.basevelocity);
	}
	ent->v.flags &= ~FL_BASEVELOCITY;

	// When the game has fixed the angles, the client's view must not overwrite them.
	if (!ent->v.fixangle)
		VectorCopy(ucmd->viewangles, ent->v.v_angle);
	ent->v.button = ucmd->buttons;
	VectorClear(ent->v.clbasevelocity);
	// An impulse of 0 leaves one that is still waiting on the entity untouched.
	if (ucmd->impulse) {
		ent->v.impulse = ucmd->impulse;
		if (ucmd->impulse == IMPULSE_REFRESH_INFO && sv_move_hooks.refresh_userinfo)
			sv_move_hooks.refresh_userinfo(cl);
	}

	svgame.globals->time = (float)cl->timebase;
	svgame.dllFuncs.pfnPlayerPreThink(ent);
	SV_PlayerRunThink(ent, frametime, cl->timebase);
	// Saved before the move, because copying the record back overwrites basevelocity.
	if (!VectorCompare(ent->v.basevelocity, vec3_origin))
		VectorCopy(ent->v.basevelocity, ent->v.clbasevelocity);

	svgame.globals->frametime = frametime;
	SV_PmoveFromEdict(cl, ent, ucmd);

	vec3_t pmove_mins, pmove_maxs;
	for (int i = 0; i < 3; i++) {
		// A player at x 1000 gets a box from 744 to 1256.
		pmove_mins[i] = sv_pmove.origin[i] - SV_PMOVE_REACH;
		pmove_maxs[i] = sv_pmove.origin[i] + SV_PMOVE_REACH;
	}
	sv_pmove.numphysent = sv_pmove.numvisent = sv_pmove.nummoveent = 0;
	// The world goes in first, so that index 0 means the world in both lists. If it has no model,
	// both lists start empty.
	if (SV_CopyEdictToPhysEnt(&sv_pmove.physents[0], svgame.edicts)) {
		sv_pmove.visents[0] = sv_pmove.physents[0];
		sv_pmove.numphysent = sv_pmove.numvisent = 1;
	}
	SV_AddLinksToPmove(sv_areanodes, pmove_mins, pmove_maxs);
	SV_AddLaddersToPmove(sv_areanodes, pmove_mins, pmove_maxs);

	svgame.dllFuncs.pfnPM_Move(&sv_pmove, true);

	SV_PmoveToEdict(ent);
	if (!ent->v.fixangle) {
		VectorCopy(sv_pmove.angles, ent->v.v_angle);
		// The body tilts a third as far as the view and the other way: a view pitch of 30 gives
		// -10.
		ent->v.angles[0] = -sv_pmove.angles[0] / 3.0f;
		ent->v.angles[1] = sv_pmove.angles[1];
		ent->v.angles[2] = sv_pmove.angles[2];
	}
	// Read after the move, in which the player may have ducked or stood up. The size is set before
	// linking, so that the entity is linked with its new box.
	const int hull = PM_PlayerHull(&sv_pmove);
	SV_SetMinMaxSize(ent, sv_pmove.player_mins[hull], sv_pmove.player_maxs[hull]);
	sv_pmove.runfuncs = false;
	SV_LinkEdict(ent, true);

	SV_RunTouches(ent);

	// The move and the touches ran game code that may have changed these globals, so they are set
	// again for the closing calls.
	svgame.globals->time = (float)cl->timebase;
	svgame.globals->frametime = frametime;
	svgame.dllFuncs.pfnPlayerPostThink(ent);
	svgame.dllFuncs.pfnCmdEnd(ent);
	if (!cl->fakeclient)
		SV_RestoreMoveInterpolant(cl);
}

void SV_RunCmd(sv_client_t *cl, usercmd_t *ucmd, int random_seed)
{
	// A client held back until next_movetime loses the command, but its duration still counts in
	// last_movetime.
	if (cl->next_movetime > host.realtime) {
		cl->last_movetime += ucmd->msec / 1000.0;
		return;
	}
	cl->next_movetime = 0.0;
	// Each half comes back through this test, so 200 ms ends up as four moves of 50.
	if (ucmd->msec > SV_MAX_HALF_CMD) {
		usercmd_t half = *ucmd;
		half.msec = (byte)(ucmd->msec / 2);
		SV_RunCmd(cl, &half, random_seed);
		// The impulse goes with the first half only, or it would fire twice.
		half.impulse = 0;
		SV_RunCmd(cl, &half, random_seed);
		return;
	}
	sv_running_cmd = true;
	SV_RunOneCmd(cl, ucmd, random_seed);
	sv_running_cmd = false;
}

/*
==============================================================================
Bots
==============================================================================
*/

edict_t *pfnCreateFakeClient(const char *netname)
{
	return sv_move_hooks.fake_connect ? sv_move_hooks.fake_connect(netname) : NULL;
}

void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove,
	float upmove, unsigned short buttons, byte impulse, byte msec)
{
	if (sv.paused)
		return;
	// A nested move would overwrite the shared record while the outer one is still using it.
	if (sv_running_cmd) {
		MsgDev(D_ERROR, "pfnRunPlayerMove: called during a player's move, ignored\n");
		return;
	}
	const int num = pfnIndexOfEdict(fakeclient);
	sv_client_t *cl = SV_IsPlayerIndex(num) ? &svs.clients[num - 1] : NULL;
	if (!cl || cl->state != cs_spawned) {
		MsgDev(D_ERROR, "SV_ClientThink: fakeclient is not spawned!\n");
		return;
	}
	if (!cl->fakeclient)
		return;

	// The game may call this while another client is current, so the caller's client is kept and
	// put back at the end.
	sv_client_t *const oldcl = svs.currentPlayer;
	const int oldnum = svs.currentPlayerNum;
	svs.currentPlayer = cl;
	svs.currentPlayerNum = num - 1;

	usercmd_t cmd = {};
	if (viewangles)
		VectorCopy(viewangles, cmd.viewangles);
	cmd.forwardmove = forwardmove;
	cmd.sidemove = sidemove;
	cmd.upmove = upmove;
	cmd.buttons = buttons;
	cmd.impulse = impulse;
	cmd.msec = msec;
	// Set back by the command's length, so that the move ends exactly with the frame. At time 10
	// with a frame of 0.1 and 50 ms it starts at 10.05 and ends at 10.1.
	cl->timebase = sv.time + host.frametime - msec / 1000.0;
	SV_RunCmd(cl, &cmd, Com_RandomLong(0, 0x7fffffff));
	cl->lastcmd = cmd;
	cl->lastcmd.buttons = 0;

	svs.currentPlayer = oldcl;
	svs.currentPlayerNum = oldnum;
}
