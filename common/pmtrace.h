// pmtrace.h — trace results: pmtrace_t of player movement (the hit is a physent index) and
// trace_t of the server (the hit is an entity). Both begin with the same fields.
#pragma once
#include "const.h"

typedef struct
{
	vec3_t normal;
	float dist;
} pmplane_t;

typedef struct pmtrace_s
{
	qboolean allsolid;   // never left solid space
	qboolean startsolid; // began in solid space
	qboolean inopen;
	qboolean inwater;
	float fraction;      // 0..1 of the way from start to end
	vec3_t endpos;
	pmplane_t plane;     // the surface hit
	int ent;             // physent index, -1 for none
	vec3_t deltavelocity; // the mover's velocity at a touch
	int hitgroup;        // studio hit group of the hitbox hit
} pmtrace_t;

typedef struct trace_s
{
	qboolean allsolid;
	qboolean startsolid;
	qboolean inopen;
	qboolean inwater;
	float fraction;
	vec3_t endpos;
	pmplane_t plane;
	edict_t *ent; // entity hit
	int hitgroup;
} trace_t;
