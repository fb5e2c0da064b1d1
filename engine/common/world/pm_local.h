// pm_local.h — clip-hull collision: point contents, hull traces, the box hull and the choice of a
// brush model's hull for the player's hull.
#pragma once
#include "com_model.h"
#include "pm_defs.h"
#include "pmtrace.h"

#define DIST_EPSILON (1.0f / 32.0f) // a trace stops this far before the plane it crosses

// Builds the box hull's nodes and planes.
void Pmove_Init(void);
// The box hull with its six distances set to the box; valid until the next box request.
hull_t *PM_HullForBox(const vec3_t mins, const vec3_t maxs);
// Contents at p from clip node num (num itself when negative); 0 for a NULL hull or one without
// planes. A point on a plane is in front of it.
int PM_HullPointContents(hull_t *hull, int num, const float *p);
// Traces p1..p2 (fractions p1f..p2f of the whole trace) from clip node num. The caller sets
// allsolid, fraction 1 and endpos p2 first; false means the trace stopped in this subtree.
qboolean PM_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
	pmtrace_t *trace);
// The brush hull for pmove->usehull, and the offset to subtract from trace points.
hull_t *PM_HullForBsp(physent_t *pe, playermove_t *pmove, float *offset);
