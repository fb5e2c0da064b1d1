// world.h — small routines that player movement and the server's traces share: circular links,
// swept-box bounds, trace merging, rotated boxes, contents ranks and the box-against-plane test.
#pragma once
#include "com_model.h"
#include "edict.h"
#include "pmtrace.h"

void ClearLink(link_t *l);        // an empty list: linked to itself
void RemoveLink(link_t *l);       // unhooks l from its neighbours; l's own links are left
void InsertLinkBefore(link_t *l, link_t *before);

// The box a box mins..maxs covers on its way from start to end, one unit wider on every side.
void World_MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
	vec3_t boxmaxs);
// Merges the trace against touch into the running result and returns a copy of the result.
trace_t World_CombineTraces(trace_t *cliptrace, trace_t *trace, edict_t *touch);
// The axis-aligned box of mins..maxs turned by the inverse rotation of transform.
void World_TransformAABB(const matrix4x4 transform, const vec3_t mins, const vec3_t maxs, vec3_t outmins,
	vec3_t outmaxs);
// Which contents wins where several overlap: higher ranks first.
int RankForContents(int contents);
// 1 the box lies in front of the plane, 2 behind it, 3 across it.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const mplane_t *plane);
