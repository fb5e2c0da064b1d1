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
// The player hull index the game set in pmove->usehull; 0 (standing) when out of range.
int PM_PlayerHull(const playermove_t *pmove);
// The brush hull for pmove->usehull, and the offset to subtract from trace points.
hull_t *PM_HullForBsp(physent_t *pe, playermove_t *pmove, float *offset);

// Player traces over the physents of a move (pm_playertrace.cpp).
// The game's clip of the player's box against a SOLID_CUSTOM physent (start, mins, maxs, end).
typedef void (*pm_customclip_t)(physent_t *pe, const float *start, const float *mins, const float *maxs,
	const float *end, pmtrace_t *trace);
// Set by the server's player movement; without it a SOLID_CUSTOM physent is passed through.
void PM_SetCustomClip(pm_customclip_t clip);
// The player's hull box from start to end over physents 0..numents-1, the nearest hit winning.
// With a filter, the filter alone decides what is skipped; else the physent ignore_pe (-1: none).
pmtrace_t PM_PlayerTraceExt(playermove_t *pmove, const vec3_t start, const vec3_t end, int flags, int numents,
	physent_t *ents, int ignore_pe, pfnIgnore filter);
// The first physent in which the player's box at pos is solid, or -1; the zero-length trace at pos
// in *ptrace when it is not NULL.
int PM_TestPlayerPosition(playermove_t *pmove, const vec3_t pos, pmtrace_t *ptrace, pfnIgnore filter);
// The first face of a brush physent that the line crosses; NULL without a brush model.
msurface_t *PM_TraceSurface(physent_t *pe, const vec3_t start, const vec3_t end);
const char *PM_TraceTexture(physent_t *pe, const vec3_t start, const vec3_t end); // its texture name
// The face search from node along p1..p2.
msurface_t *PM_RecursiveSurfCheck(model_t *model, mnode_t *node, const vec3_t p1, const vec3_t p2);
