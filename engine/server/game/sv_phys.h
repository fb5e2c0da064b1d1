// sv_phys.h — the physics frame: every non-player entity advanced by its movetype once per server
// frame, with thinking, gravity, water, currents, conveyors, sliding, bouncing and impacts.
#pragma once
#include "edict.h"
#include "pmtrace.h"

// One physics frame of host.frametime at sv.time. It re-reads the entity count on every pass,
// so an entity created by a think moves in the same frame.
void SV_Physics(void);
// Runs a due think; false when the entity was freed.
qboolean SV_RunThink(edict_t *ent);
// The same for a player's command: its frame time and time base; a dormant player does not think.
qboolean SV_PlayerRunThink(edict_t *ent, float frametime, double time);
// The mutual touch of two entities after a collision.
void SV_Impact(edict_t *e1, edict_t *e2, trace_t *trace);
// Zeroes invalid velocity and origin components and clamps the speed to sv_maxvelocity.
void SV_CheckVelocity(edict_t *ent);
// The push of a conveyor the entity stands on into its base velocity.
void SV_UpdateBaseVelocity(edict_t *ent);
// Sets waterlevel and watertype, and a current's push; true when waterlevel ends above 1.
qboolean SV_CheckWater(edict_t *ent);
// out = in clipped against the plane; the blocked bits: 1 floor, 2 wall.
int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
// Slides the box along what it hits for time seconds; the blocked bits: 1 floor, 2 wall or step,
// 4 stuck. steptrace receives the last wall hit.
int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace);
// Moves the entity by lpush, turning it by the yaw of apush (NULL for none), relinks it with
// touches and runs the impact. *blocked tells whether it fell short.
trace_t SV_PushEntity(edict_t *ent, const vec3_t lpush, const vec3_t apush, qboolean *blocked);
// True when the box stands on ground at every corner or within a step of its centre's ground;
// mode 1 traces against the world and the world brushes only.
qboolean SV_CheckBottom(edict_t *ent, int mode);
