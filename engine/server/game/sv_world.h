// sv_world.h — the server's spatial index of entities and the geometric questions asked of the
// running map: the area tree and links, trigger touches, touched leafs, point contents, and the
// traces of a box against the world and the entities.
#pragma once
#include <stddef.h>
#include "com_model.h"
#include "edict.h"
#include "physint.h"
#include "pmtrace.h"

#define AREA_DEPTH 4
#define AREA_NODES 32

extern areanode_t sv_areanodes[AREA_NODES];
// The entity of a link in an area-tree list.
#define EDICT_FROM_AREA(l) ((edict_t *)((byte *)(l) - offsetof(edict_t, area)))

// Builds the box hull and the area tree over the world model's bounds; at every map start.
void SV_ClearWorld(void);
// (Re)links an entity after its origin, box, solid or model changed; touch_triggers also runs
// the touches of the triggers it overlaps (never from inside a touch).
void SV_LinkEdict(edict_t *ent, qboolean touch_triggers);
// Takes the entity out of the tree; nothing when it is not linked.
void SV_UnlinkEdict(edict_t *ent);

// True when a non-solid world leaf below node has its bit (leaf index - 1) set in visbits; its
// number (index - 1) goes to *lastleaf when given.
qboolean SV_HeadnodeVisible(mnode_t *node, const byte *visbits, int *lastleaf);

// Contents at a point, brush liquids included; currents read as water. 0 for NULL.
int SV_PointContents(const vec3_t p);
// The same with currents kept as they are.
int SV_TruePointContents(const vec3_t p);

// The hull a box mins..maxs is traced against for this entity, and the point the trace is carried
// relative to; NULL for a brush entity without a brush model. A box hull stays valid only until
// the next hull request.
hull_t *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);
hull_t *SV_HullForBsp(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset);

// One entity: the trace starts all solid with fraction 1 and is left so when the entity has no
// hull. Studio models trace as their box.
void SV_ClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
	trace_t *trace);
// type: MOVE_NORMAL, MOVE_NOMONSTERS or MOVE_MISSILE, with FTRACE_ flags in the second byte. The
// result is also copied to the game's globals.
trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
	edict_t *passedict);
// Against the world and the world brushes (FL_WORLDBRUSH) only.
trace_t SV_MoveNoEnts(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
	edict_t *passedict);
// True when the entity is stuck where it stands; a live blocker limits the answer to it and to
// pushers.
qboolean SV_TestEntityPosition(edict_t *ent, edict_t *blocker);
// The first blocking trace of the entity's predicted toss; its fields are restored.
trace_t SV_MoveToss(edict_t *tossent, edict_t *ignore);

// The game's group filter (svs.groupop) between two non-zero group masks: true when it separates
// them.
qboolean SV_GroupFails(int a, int b);
// The entity's model from its precache index (precached first when new; nothing changes when
// that fails), with the model's box for brush and sprite models, relinked.
void SV_SetModel(edict_t *ent, const char *name);
// Sets the box and size and relinks without touches; a backwards box only relinks.
void SV_SetMinMaxSize(edict_t *ent, const float *mins, const float *maxs);

// The trace into the game's globals; the world stands for no entity.
void SV_CopyTraceToGlobal(const trace_t *trace);
// The game's trace record from a trace; pHit is the world when there is no live entity.
void SV_ConvertTrace(TraceResult *result, const trace_t *trace);

// Engine functions of the game's table.
void pfnSetOrigin(edict_t *e, const float *rgflOrigin);
void pfnSetModel(edict_t *e, const char *m); // refuses the world and names without a visible first byte
void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax);
int pfnEntIsOnFloor(edict_t *e);
int pfnDropToFloor(edict_t *e); // -1 stuck, 0 nothing within 256 units below, 1 dropped
void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr);
void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr);
int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip,
	TraceResult *ptr);
void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip,
	TraceResult *ptr);
void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr);
// The texture name of the entity's brush surface the line meets; NULL when none.
const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2);
int pfnPointContents(const float *rgflVector);
