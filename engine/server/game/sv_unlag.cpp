// sv_unlag.cpp — lag compensation. The other players are moved to where the shooting client saw
// them: its view time is found among the snapshots it was sent and their positions interpolated
// between the two frames around it. The target time stays in double: host.realtime grows past
// what a float holds to the millisecond within a day.
#include "sv_unlag.h"
#include "const.h"
#include "cvar.h"
#include "mathlib.h"
#include "sv_game.h"
#include "sv_world.h"

#define UNLAG_MAX_LATENCY 1.5  // seconds, whatever sv_maxunlag allows
#define UNLAG_MAX_LERP 0.1     // seconds of the client's interpolation
#define UNLAG_MAX_STALENESS 1.0 // the frame found may lie at most this far before the target
#define UNLAG_TELEPORT_DIST 128.0f

static int SV_UnlagPlayers(void)
{
	return svs.maxclients < MAX_CLIENTS ? svs.maxclients : MAX_CLIENTS;
}

// Every state of the frame is still in the shared ring: none has been overwritten by a later
// snapshot, and none lies beyond what was ever stored.
static qboolean SV_FrameInRing(const client_frame_t *frame)
{
	if (!svs.packet_entities || svs.num_client_entities <= 0)
		return false;
	if (frame->first_entity < 0 || frame->num_entities < 0)
		return false;
	return frame->first_entity > svs.next_client_entities - svs.num_client_entities &&
		   frame->first_entity + frame->num_entities <= svs.next_client_entities;
}

// State i of a frame that is in the ring.
static entity_state_t *SV_FrameState(const client_frame_t *frame, int i)
{
	return &svs.packet_entities[(frame->first_entity + i) % svs.num_client_entities];
}

qboolean SV_ShouldUnlagForPlayer(const sv_client_t *cl)
{
	if (!sv_unlag->value || svs.maxclients <= 1 || cl->state != cs_spawned)
		return false;
	// a bot has no frames to look back on
	if (cl->fakeclient || !cl->frames || !cl->local_weapons || !cl->lag_compensation)
		return false;
	return svgame.dllFuncs.pfnAllowLagCompensation() != 0;
}

entity_state_t *SV_FindEntInPack(int index, const client_frame_t *frame)
{
	if (!SV_FrameInRing(frame))
		return NULL;
	for (int i = 0; i < frame->num_entities; i++) {
		entity_state_t *state = SV_FrameState(frame, i);
		if (state->number == index)
			return state;
	}
	return NULL;
}

qboolean SV_UnlagCheckTeleport(const vec3_t old_pos, const vec3_t new_pos)
{
	for (int i = 0; i < 3; i++)
		if (fabsf(old_pos[i] - new_pos[i]) > UNLAG_TELEPORT_DIST)
			return true;
	return false;
}

static void SV_ClearInterpolants(void)
{
	Q_memset(svgame.interp, 0, sizeof(svgame.interp));
	svgame.has_update = false;
}

// The latency that is compensated; a negative sv_maxunlag is put right and allows none this time.
static double SV_UnlagLatency(const sv_client_t *cl)
{
	double latency = cl->latency < UNLAG_MAX_LATENCY ? cl->latency : UNLAG_MAX_LATENCY;
	if (sv_maxunlag->value < 0.0f) {
		Cvar_SetFloat(sv_maxunlag->name, 0.0f);
		return 0.0;
	}
	if (sv_maxunlag->value > 0.0f && latency > sv_maxunlag->value)
		latency = sv_maxunlag->value;
	return latency;
}

// The client's view time: the newest command's interpolation lag, no more than 0.1 s and no less
// than one update interval, before the moment the command left it.
static double SV_UnlagTargetTime(const sv_client_t *cl)
{
	double lerp = cl->lastcmd.lerp_msec / 1000.0;
	if (lerp > UNLAG_MAX_LERP)
		lerp = UNLAG_MAX_LERP;
	if (lerp < cl->cl_updaterate)
		lerp = cl->cl_updaterate;
	const double target = host.realtime - SV_UnlagLatency(cl) - lerp + sv_unlagpush->value;
	return target < host.realtime ? target : host.realtime;
}

// Marks the players a frame shows dead, flagged or teleported since the newer frame seen before.
static void SV_ExamineFrame(const client_frame_t *frame, int players)
{
	for (int i = 0; i < frame->num_entities; i++) {
		const entity_state_t *state = SV_FrameState(frame, i);
		if (state->number < 1 || state->number > players)
			continue;
		sv_interp_t *lerp = &svgame.interp[state->number - 1];
		if (lerp->nointerp)
			continue;
		if (state->health <= 0 || (state->effects & EF_NOINTERP)) {
			lerp->nointerp = true;
			continue;
		}
		if (!lerp->firstframe)
			lerp->firstframe = true;
		else if (SV_UnlagCheckTeleport(state->origin, lerp->finalpos)) {
			lerp->nointerp = true;
			continue;
		}
		VectorCopy(state->origin, lerp->finalpos);
	}
}

void SV_SetupMoveInterpolant(sv_client_t *cl)
{
	SV_ClearInterpolants();
	if (!SV_ShouldUnlagForPlayer(cl))
		return;
	svgame.has_update = true;

	const int players = SV_UnlagPlayers();
	for (int i = 0; i < players; i++) {
		const sv_client_t *check = &svs.clients[i];
		if (check == cl || check->state != cs_spawned || !check->edict)
			continue;
		sv_interp_t *lerp = &svgame.interp[i];
		VectorCopy(check->edict->v.origin, lerp->oldpos);
		VectorCopy(check->edict->v.absmin, lerp->mins);
		VectorCopy(check->edict->v.absmax, lerp->maxs);
		lerp->active = true;
	}

	// from the newest frame back to the first one sent before the target time
	const double target = SV_UnlagTargetTime(cl);
	const client_frame_t *older = NULL, *later = NULL;
	for (int i = 1; i <= SV_UPDATE_BACKUP; i++) {
		const client_frame_t *frame = &cl->frames[(cl->netchan.outgoing_sequence - (uint32_t)i) & SV_UPDATE_MASK];
		if (!SV_FrameInRing(frame))
			break;
		SV_ExamineFrame(frame, players);
		if (target > frame->senttime) {
			older = frame;
			break;
		}
		later = frame;
	}
	if (!older || target - older->senttime > UNLAG_MAX_STALENESS) {
		SV_ClearInterpolants();
		return;
	}

	float frac = 0.0f;
	if (later && later->senttime != older->senttime) {
		frac = (float)((target - older->senttime) / (later->senttime - older->senttime));
		frac = frac < 0.0f ? 0.0f : frac > 1.0f ? 1.0f : frac;
	}

	for (int i = 0; i < older->num_entities; i++) {
		const entity_state_t *state = SV_FrameState(older, i);
		if (state->number < 1 || state->number > players)
			continue;
		const sv_client_t *check = &svs.clients[state->number - 1];
		sv_interp_t *lerp = &svgame.interp[state->number - 1];
		if (check == cl || check->state != cs_spawned || lerp->nointerp)
			continue;
		if (!lerp->active) {
			MsgDev(D_ERROR, "SV_SetupMoveInterpolate: tried to store off position of bogus player %i/%s\n", i,
				check->name);
			continue;
		}
		vec3_t pos;
		VectorCopy(state->origin, pos);
		const entity_state_t *next = later ? SV_FindEntInPack(state->number, later) : NULL;
		if (next)
			for (int k = 0; k < 3; k++)
				pos[k] += frac * (next->origin[k] - state->origin[k]);
		VectorCopy(pos, lerp->curpos);
		VectorCopy(pos, lerp->newpos);
		edict_t *ent = check->edict;
		if (!VectorCompare(pos, ent->v.origin)) {
			VectorCopy(pos, ent->v.origin);
			SV_LinkEdict(ent, false);
			lerp->moving = true;
		}
	}
}

// Whoever displaced a player puts it back: the game or sv_unlag changing their minds during the
// command must not leave anybody where the set-up put them.
void SV_RestoreMoveInterpolant(sv_client_t *cl)
{
	if (!svgame.has_update)
		return;
	svgame.has_update = false;

	const int players = SV_UnlagPlayers();
	for (int i = 0; i < players; i++) {
		const sv_client_t *check = &svs.clients[i];
		const sv_interp_t *lerp = &svgame.interp[i];
		if (check == cl || check->state != cs_spawned || !lerp->moving || VectorCompare(lerp->oldpos, lerp->newpos))
			continue;
		if (!lerp->active) {
			MsgDev(D_ERROR, "SV_RestoreMoveInterpolant: tried to restore 'inactive' player %i/%s\n", i, check->name);
			continue;
		}
		// a player the command moved stays where the command left it
		edict_t *ent = check->edict;
		if (VectorCompare(ent->v.origin, lerp->curpos)) {
			VectorCopy(lerp->oldpos, ent->v.origin);
			SV_LinkEdict(ent, false);
		}
	}
}

// The record of a player displaced by the set-up in effect, which is always the current command's.
static const sv_interp_t *SV_DisplacedPlayer(int edictnum)
{
	if (!svgame.has_update || edictnum < 0 || edictnum >= SV_UnlagPlayers())
		return NULL;
	const sv_interp_t *lerp = &svgame.interp[edictnum];
	return lerp->active && lerp->moving ? lerp : NULL;
}

void SV_GetTrueOrigin(sv_client_t *, int edictnum, vec3_t origin)
{
	const sv_interp_t *lerp = SV_DisplacedPlayer(edictnum);
	if (lerp)
		VectorCopy(lerp->oldpos, origin);
}

void SV_GetTrueMinMax(sv_client_t *, int edictnum, vec3_t mins, vec3_t maxs)
{
	const sv_interp_t *lerp = SV_DisplacedPlayer(edictnum);
	if (lerp) {
		VectorCopy(lerp->mins, mins);
		VectorCopy(lerp->maxs, maxs);
	}
}
