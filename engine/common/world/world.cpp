// world.cpp — links, swept bounds, trace merging, rotated boxes, contents ranks and the
// box-against-plane test.
#include "world.h"
#include "mathlib.h"
#include "system.h"

// Keeps circular doubly linked lists and does the box, trace and contents arithmetic used in
// collision. A list head must be cleared to point at itself before the first insertion, since
// inserting and removing follow both neighbours without a null check. The other functions keep no
// state between calls and write to what the caller passes in.
void ClearLink(link_t *l)
{
	l->prev = l->next = l;
}

// The removed link keeps its old pointers, so it must be inserted or cleared before it is removed
// again.
void RemoveLink(link_t *l)
{
	l->next->prev = l->prev;
	l->prev->next = l->next;
}

void InsertLinkBefore(link_t *l, link_t *before)
{
	l->next = before;
	l->prev = before->prev;
	l->prev->next = l;
	l->next->prev = l;
}

void World_MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
	vec3_t boxmaxs)
{
	for (int i = 0; i < 3; i++) {
		const float low = end[i] > start[i] ? start[i] : end[i];
		const float high = end[i] > start[i] ? end[i] : start[i];
		// One unit of margin is added on each side: a move from 0 to 100 with a box of -16 to 16
		// covers -17 to 117.
		boxmins[i] = low + mins[i] - 1.0f;
		boxmaxs[i] = high + maxs[i] + 1.0f;
	}
}

trace_t World_CombineTraces(trace_t *cliptrace, trace_t *trace, edict_t *touch)
{
	if (trace->allsolid || trace->startsolid || trace->fraction < cliptrace->fraction) {
		trace->ent = touch;
		// Saved because the copy overwrites it, and a solid start found earlier must outlast a
		// nearer hit.
		const qboolean startsolid = cliptrace->startsolid;
		*cliptrace = *trace;
		if (startsolid)
			cliptrace->startsolid = true;
	}
	return *cliptrace;
}

void World_TransformAABB(const matrix4x4 transform, const vec3_t mins, const vec3_t maxs, vec3_t outmins,
	vec3_t outmaxs)
{
	if (!outmins || !outmaxs)
		return;
	matrix4x4 inverse;
	Matrix4x4_Invert_Simple(inverse, transform);
	ClearBounds(outmins, outmaxs);
	for (int corner = 0; corner < 8; corner++) {
		const vec3_t p = { (corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
			(corner & 4) ? maxs[2] : mins[2] };
		// Just the rotation is applied, so the box stays relative to its own origin.
		const vec3_t turned = { DotProduct(inverse[0], p), DotProduct(inverse[1], p), DotProduct(inverse[2], p) };
		AddPointToBounds(turned, outmins, outmaxs);
	}
	for (int i = 0; i < 3; i++) {
		if (outmins[i] > outmaxs[i]) {
			MsgDev(D_ERROR, "World_TransformAABB: backwards mins/maxs\n");
			VectorClear(outmins);
			VectorClear(outmaxs);
			return;
		}
	}
}

// Ranks by -contents, for CONTENTS_EMPTY (-1) to CONTENTS_TRANSLUCENT (-15).
static const int contents_rank[16] = {
	13, // not a contents value
	0,  // empty
	12, // solid
	1,  // water
	9,  // slime
	10, // lava
	11, // sky
	13, // origin
	13, // clip
	3, 4, 5, 6, 7, 8, // currents 0, 90, 180, 270, up, down
	2,  // translucent
};

int RankForContents(int contents)
{
	if (contents > -1 || contents < -15)
		return 13;
	return contents_rank[-contents];
}

int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const mplane_t *plane)
{
	float high = 0.0f, low = 0.0f;
	if (plane->signbits <= 7) {
		for (int i = 0; i < 3; i++) {
			// A set bit marks a negative normal component, which swaps the corner that lies
			// furthest along the normal.
			const bool negative = plane->signbits & (1 << i);
			high += plane->normal[i] * (negative ? mins[i] : maxs[i]);
			low += plane->normal[i] * (negative ? maxs[i] : mins[i]);
		}
	}
	// 1 is in front, 2 behind and 3 across. A box from -16 to 16 against an x plane at 10 gives 3.
	int sides = 0;
	if (high >= plane->dist)
		sides = 1;
	if (low < plane->dist)
		sides |= 2;
	return sides;
}
