// sv_placement.h — the engine functions that turn, aim and walk entities and answer model
// questions, beside the placement and trace slots of sv_world.h.
#pragma once
#include "edict.h"
#include "eiface.h"

// The angle current turned toward ideal by at most speed degrees, the short way round, in
// 0 .. 360; current itself when it already points there.
float SV_AngleMod(float ideal, float current, float speed);
// The yaw of a vector in whole degrees 0 .. 359; 0 for a vertical or zero vector.
float SV_VecToYaw(const vec3_t v);
// The walking step of the world-only test move: true when the entity moved by move (raised or
// lowered by up to a step) and still stands on the world; relink also runs the touches.
qboolean SV_MoveTest(edict_t *ent, const vec3_t move, qboolean relink);

// Engine functions of the game's table.
int pfnModelFrames(int modelIndex);
float pfnVecToYaw(const float *rgflVector);
void pfnChangeYaw(edict_t *ent);
void pfnChangePitch(edict_t *ent);
void pfnMakeVectors(const float *rgflVector);
// 0 without ground, flying or swimming; mode 1 is the world-only test move.
int pfnWalkMove(edict_t *ent, float yaw, float dist, int iMode);
void pfnTraceSphere(const float *v1, const float *v2, int fNoMonsters, float radius, edict_t *pentToSkip,
	TraceResult *ptr); // always a host error
// v_forward of the globals, or the direction to the best target within the sv_aim cone.
void pfnGetAimVector(edict_t *ent, float speed, float *rgflReturn);
void *pfnGetModelPtr(edict_t *pEdict);
void pfnAnimationAutomove(const edict_t *pEdict, float flTime);
