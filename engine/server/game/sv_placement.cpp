// sv_placement.cpp — engine functions that turn entities toward their ideal angles, walk them,
// aim for them and answer model questions. The placement and trace slots that sit on the area
// tree are in sv_world.cpp.
#include "sv_placement.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_buffer.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "sv_state.h"
#include "sv_world.h"

#define AIM_DISTANCE 2048.0f // how far the aim looks for what is straight ahead

// Refuses what is not a slot in use, naming it as the game would see it.
static qboolean SV_ValidEntity(const edict_t *e, const char *what)
{
	if (SV_IsLiveEdict(e))
		return true;
	MsgDev(D_WARN, "%s: invalid entity %s\n", what, e ? "freed" : "(null)");
	return false;
}

float SV_AngleMod(float ideal, float current, float speed)
{
	if (anglemod(current) == ideal)
		return current;
	float move = ideal - current;
	if (current < ideal) {
		if (move >= 180.0f)
			move -= 360.0f;
	} else if (move <= -180.0f) {
		move += 360.0f;
	}
	if (move > 0.0f) {
		if (move > speed)
			move = speed;
	} else if (move < -speed) {
		move = -speed;
	}
	return anglemod(current + move);
}

float SV_VecToYaw(const vec3_t v)
{
	if (v[0] == 0.0f && v[1] == 0.0f)
		return 0.0f;
	int yaw = BF_Truncate(Q_atan2(v[1], v[0]) * 180.0 / M_PI);
	if (yaw < 0)
		yaw += 360;
	return (float)yaw;
}

qboolean SV_MoveTest(edict_t *ent, const vec3_t move, qboolean relink)
{
	const float stepsize = sv_stepsize->value;
	vec3_t oldorg, neworg, end;
	VectorCopy(ent->v.origin, oldorg);
	VectorAdd(ent->v.origin, move, neworg);
	neworg[2] += stepsize;
	VectorCopy(neworg, end);
	end[2] -= stepsize * 2.0f;
	trace_t trace = SV_MoveNoEnts(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
	if (trace.allsolid)
		return false;
	if (trace.startsolid) {
		neworg[2] -= stepsize;
		trace = SV_MoveNoEnts(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
		if (trace.allsolid || trace.startsolid)
			return false;
	}
	if (trace.fraction == 1.0f) {
		// nothing below: only a partly supported entity may walk off
		if (!(ent->v.flags & FL_PARTIALGROUND))
			return false;
		VectorAdd(ent->v.origin, move, ent->v.origin);
		if (relink)
			SV_LinkEdict(ent, true);
		ent->v.flags &= ~FL_ONGROUND;
		return true;
	}
	VectorCopy(trace.endpos, ent->v.origin);
	if (SV_CheckBottom(ent, 1)) {
		ent->v.flags &= ~FL_PARTIALGROUND;
		ent->v.groundentity = trace.ent;
	} else if (!(ent->v.flags & FL_PARTIALGROUND)) {
		VectorCopy(oldorg, ent->v.origin);
		return false;
	}
	if (relink)
		SV_LinkEdict(ent, true);
	return true;
}

int pfnModelFrames(int modelIndex)
{
	int frames;
	Mod_GetFrames(modelIndex, &frames);
	return frames;
}

float pfnVecToYaw(const float *rgflVector)
{
	return rgflVector ? SV_VecToYaw(rgflVector) : 0.0f;
}

void pfnChangeYaw(edict_t *ent)
{
	if (SV_ValidEntity(ent, "SV_ChangeYaw"))
		ent->v.angles[1] = SV_AngleMod(ent->v.ideal_yaw, ent->v.angles[1], ent->v.yaw_speed);
}

void pfnChangePitch(edict_t *ent)
{
	if (SV_ValidEntity(ent, "SV_ChangePitch"))
		ent->v.angles[0] = SV_AngleMod(ent->v.idealpitch, ent->v.angles[0], ent->v.pitch_speed);
}

void pfnMakeVectors(const float *rgflVector)
{
	globalvars_t *g = svgame.globals;
	if (rgflVector)
		AngleVectors(rgflVector, g->v_forward, g->v_right, g->v_up);
}

int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode)
{
	static qboolean told;
	if (!SV_ValidEntity(ent, "SV_WalkMove"))
		return 0;
	if (!(ent->v.flags & (FL_FLY | FL_SWIM | FL_ONGROUND)))
		return 0;
	float s, c;
	SinCos(yaw * (float)(M_PI / 180.0), &s, &c);
	const vec3_t move = { c * dist, s * dist, 0.0f };
	switch (iMode) {
	case 1: // against the world only
		return SV_MoveTest(ent, move, true);
	case 0: // a step that touches
	case 2: // a step that only checks
		// the stepping move of monsters is not built yet
		if (!told) {
			told = true;
			MsgDev(D_ERROR, "SV_WalkMove: walk mode %i not available yet\n", iMode);
		}
		return 0;
	default:
		MsgDev(D_ERROR, "SV_WalkMove: invalid walk mode %i.\n", iMode);
		return 0;
	}
}

void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip,
	TraceResult *ptr)
{
	Host_Error("TraceSphere not yet implemented!\n");
}

// Whether both are on the same team (a team number above 0).
static qboolean SV_SameTeam(const edict_t *a, const edict_t *b)
{
	return a->v.team > 0 && a->v.team == b->v.team;
}

// v scaled to length 1; a zero vector stays as it is.
static void SV_Normalize(vec3_t v)
{
	const float length = VectorLength(v);
	if (length)
		VectorScale(v, 1.0f / length, v);
}

void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn)
{
	const globalvars_t *g = svgame.globals;
	VectorCopy(g->v_forward, rgflReturn);
	if (!SV_IsLiveEdict(ent) || (ent->v.flags & FL_FAKECLIENT))
		return;
	vec3_t start, end;
	VectorAdd(ent->v.origin, ent->v.view_ofs, start);
	VectorMA(start, AIM_DISTANCE, g->v_forward, end);
	trace_t trace = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
	// already on a target that is not a team mate
	if (SV_IsLiveEdict(trace.ent) && trace.ent->v.takedamage == DAMAGE_AIM && !SV_SameTeam(ent, trace.ent))
		return;

	vec3_t best;
	VectorCopy(g->v_forward, best);
	float bestscore = Cvar_VariableValue("sv_aim");
	for (int i = 1; i < svgame.numEntities; i++) {
		edict_t *check = &svgame.edicts[i];
		if (check->free || check->v.takedamage != DAMAGE_AIM || (check->v.flags & FL_FAKECLIENT) || check == ent ||
			SV_SameTeam(ent, check))
			continue;
		vec3_t dir;
		for (int j = 0; j < 3; j++)
			end[j] = check->v.origin[j] + 0.5f * (check->v.mins[j] + check->v.maxs[j]);
		VectorSubtract(end, start, dir);
		SV_Normalize(dir);
		const float score = DotProduct(dir, g->v_forward);
		if (score < bestscore)
			continue;
		trace = SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, ent);
		if (trace.ent == check) {
			bestscore = score;
			VectorCopy(dir, best);
		}
	}
	VectorCopy(best, rgflReturn);
}

void *pfnGetModelPtr(edict_t *pEdict)
{
	return SV_IsLiveEdict(pEdict) ? Mod_Extradata(Mod_Handle(pEdict->v.modelindex)) : NULL;
}

void pfnAnimationAutomove(const edict_t *pEdict, float flTime)
{
}
