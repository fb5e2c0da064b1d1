// pm_playertrace.cpp — the player's box traced against the physents of a move, the position test,
// and the face or texture a line meets on a brush entity.
#include <string.h>
#include "pm_local.h"
#include "mathlib.h"
#include "mod_local.h"
#include "physint.h"
#include "world.h"

// Sweeps the player's box past a list of physents and keeps the nearest hit. Each physent is
// turned into a clip hull and an offset, the start and end are moved into that hull's space, and
// the hull trace or the game's clip callback fills a trace of its own, which is brought back to
// world space and merged. The position test takes the same route with a single point. The face
// search walks a brush model's drawing nodes instead. Boxes share one hull, so each must be used
// before the next physent is set up.
static pm_customclip_t pm_customclip;

void PM_SetCustomClip(pm_customclip_t clip)
{
	pm_customclip = clip;
}

// A brush physent that is a non-solid liquid volume: traces pass through it.
static qboolean PM_IsPassableLiquid(const physent_t *pe)
{
	return pe->model && pe->solid == SOLID_NOT && pe->skin != 0;
}

// The hull a physent is traced with, and the offset of trace points into it. NULL with *custom
// set for a SOLID_CUSTOM physent (the game clips it). Studio models are traced by their box: the
// hitbox hulls are not built.
static hull_t *PM_HullForPhysent(physent_t *pe, playermove_t *pmove, vec3_t offset, qboolean *custom)
{
	*custom = pe->solid == SOLID_CUSTOM;
	// Cleared before the custom return as well, because PM_PlayerTraceExt passes the offset on to
	// PM_LocalPoints even when the hull is NULL.
	VectorClear(offset);
	if (*custom)
		return NULL;
	if (pe->model)
		return PM_HullForBsp(pe, pmove, offset);
	const int h = PM_PlayerHull(pmove);
	vec3_t mins, maxs;
	// Growing the physent's box by the player's box lets the player be traced as a point. An
	// entity from -16 to 16 and a player from -16 to 16 give a box from -32 to 32.
	VectorSubtract(pe->mins, pmove->player_maxs[h], mins);
	VectorSubtract(pe->maxs, pmove->player_mins[h], maxs);
	VectorCopy(pe->origin, offset);
	return PM_HullForBox(mins, maxs);
}

// Whether a turned brush physent is traced with the player's box turned into it: only for a
// quarter-turn pitch or roll with the feature on and a box hull.
static qboolean PM_UseTurnedBox(const physent_t *pe, const playermove_t *pmove)
{
	if (!(host.features & FEATURE_TRANSFORM_TRACE_AABB) || PM_PlayerHull(pmove) == 2)
		return false;
	static const int axes[2] = { 0, 2 }; // pitch, roll
	for (int axis : axes) {
		const float a = pe->angles[axis];
		// NaN fails this test too, and the range keeps the cast to int below defined.
		if (!(a > -1e6f && a < 1e6f))
			continue;
		// The cast drops the fraction, so 90.7 counts as a quarter turn and 89.9 does not.
		switch ((int)a) {
		case 90:
		case 180:
		case 270:
		case -90:
		case -180:
		case -270: return true;
		}
	}
	return false;
}

// Local start and end of a trace into a physent; a turned SOLID_BSP physent fills the matrix.
static qboolean PM_LocalPoints(physent_t *pe, playermove_t *pmove, hull_t *hull, const vec3_t offset,
	const vec3_t start, const vec3_t end, vec3_t lstart, vec3_t lend, matrix4x4 matrix)
{
	// The matrix stays unset on this path, so a caller may read it only when the result is true.
	if (pe->solid != SOLID_BSP || VectorCompare(pe->angles, vec3_origin)) {
		VectorSubtract(start, offset, lstart);
		VectorSubtract(end, offset, lend);
		return false;
	}
	if (hull && PM_UseTurnedBox(pe, pmove)) {
		const int h = PM_PlayerHull(pmove);
		Matrix4x4_CreateFromEntity(matrix, pe->angles, pe->origin, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, lstart);
		Matrix4x4_VectorITransform(matrix, end, lend);
		vec3_t bmins, bmaxs, d;
		World_TransformAABB(matrix, pmove->player_mins[h], pmove->player_maxs[h], bmins, bmaxs);
		// The hull was grown for the unturned box, so the points are shifted by the difference on
		// each axis. With clip_mins at -36 and a turned minimum of -16, d is -20: a point at 50
		// moves to 70 and one at -50 to -70, away from the local origin.
		VectorSubtract(hull->clip_mins, bmins, d);
		for (int i = 0; i < 3; i++) {
			lstart[i] += lstart[i] >= 0 ? -d[i] : d[i];
			lend[i] += lend[i] >= 0 ? -d[i] : d[i];
		}
	} else {
		Matrix4x4_CreateFromEntity(matrix, pe->angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, lstart);
		Matrix4x4_VectorITransform(matrix, end, lend);
	}
	return true;
}

static qboolean PM_Skip(physent_t *pe, int i, int flags, int ignore_pe, pfnIgnore filter)
{
	// A filter replaces just the ignore_pe comparison; the liquid test and the flags below still
	// apply to a physent it lets through.
	if (filter ? filter(pe) != 0 : i == ignore_pe)
		return true;
	if (PM_IsPassableLiquid(pe))
		return true;
	if ((flags & PM_GLASS_IGNORE) && pe->rendermode != 0)
		return true;
	if ((flags & PM_CUSTOM_IGNORE) && pe->solid == SOLID_CUSTOM)
		return true;
	return (flags & PM_STUDIO_IGNORE) && !pe->model && pe->studiomodel && pe->solid != SOLID_CUSTOM;
}

pmtrace_t PM_PlayerTraceExt(playermove_t *pmove, const vec3_t start, const vec3_t end, int flags, int numents,
	physent_t *ents, int ignore_pe, pfnIgnore filter)
{
	pmtrace_t result = {};
	result.fraction = 1.0f;
	result.ent = -1;
	VectorCopy(end, result.endpos);
	if (numents > MAX_PHYSENTS)
		numents = MAX_PHYSENTS;

	for (int i = 0; i < numents; i++) {
		// Physent 0 is taken to be the world, so the caller's list must begin with it.
		if (i > 0 && (flags & PM_WORLD_ONLY))
			break;
		physent_t *pe = &ents[i];
		if (PM_Skip(pe, i, flags, ignore_pe, filter))
			continue;
		vec3_t offset, lstart, lend;
		qboolean custom;
		hull_t *hull = PM_HullForPhysent(pe, pmove, offset, &custom);
		matrix4x4 matrix;
		const qboolean rotated = PM_LocalPoints(pe, pmove, hull, offset, start, end, lstart, lend, matrix);

		pmtrace_t trace = {};
		// Assumed solid until shown otherwise: the hull trace clears this at the first leaf that
		// is not solid, and a custom clip has to clear it itself.
		trace.allsolid = true;
		trace.fraction = 1.0f;
		VectorCopy(end, trace.endpos);
		if (custom) {
			const int h = PM_PlayerHull(pmove);
			if (pm_customclip)
				pm_customclip(pe, start, pmove->player_mins[h], pmove->player_maxs[h], end, &trace);
			else
				trace.allsolid = false;
		} else {
			PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, lstart, lend, &trace);
		}

		if (trace.allsolid)
			trace.startsolid = true;
		if (trace.startsolid)
			trace.fraction = 0.0f;
		if (trace.startsolid) {
			// A solid start beats a hit further along, but not an earlier fraction of 0, so the
			// first such physent is kept.
			if (result.fraction > 0.0f) {
				result = trace;
				result.ent = i;
			}
			continue;
		}
		// The hull trace leaves endpos in local space; the fraction carries over, so the world
		// point is rebuilt from it.
		for (int k = 0; k < 3; k++)
			trace.endpos[k] = start[k] + trace.fraction * (end[k] - start[k]);
		if (rotated) {
			vec3_t normal;
			float dist;
			Matrix4x4_TransformPositivePlane(matrix, trace.plane.normal, trace.plane.dist, normal, &dist);
			VectorCopy(normal, trace.plane.normal);
			trace.plane.dist = dist;
		} else {
			// Without a turn the normal already holds in the world, and the distance is taken
			// through endpos. A local plane at 10 with offset 100, hit from the front along its
			// axis, gives 110.03125, the trace's epsilon included.
			trace.plane.dist = DotProduct(trace.endpos, trace.plane.normal);
		}
		// The strict comparison keeps the earlier physent on a tie and leaves ent at -1 when
		// nothing shortens the trace.
		if (trace.fraction < result.fraction) {
			result = trace;
			result.ent = i;
		}
	}
	return result;
}

int PM_TestPlayerPosition(playermove_t *pmove, const vec3_t pos, pmtrace_t *ptrace, pfnIgnore filter)
{
	const int numents = pmove->numphysent < 0 ? 0 : pmove->numphysent > MAX_PHYSENTS ? MAX_PHYSENTS : pmove->numphysent;
	// This trace is filled for the caller alone and does not affect the return value, which comes
	// from the loop below. The filter is therefore called again there.
	if (ptrace)
		*ptrace = PM_PlayerTraceExt(pmove, pos, pos, 0, numents, pmove->physents, -1, filter);

	for (int i = 0; i < numents; i++) {
		physent_t *pe = &pmove->physents[i];
		if ((filter && filter(pe)) || PM_IsPassableLiquid(pe))
			continue;
		vec3_t offset, local, unused;
		qboolean custom;
		hull_t *hull = PM_HullForPhysent(pe, pmove, offset, &custom);
		if (custom) {
			if (!pm_customclip)
				continue;
			pmtrace_t trace = {};
			trace.allsolid = true;
			trace.fraction = 1.0f;
			VectorCopy(pos, trace.endpos);
			const int h = PM_PlayerHull(pmove);
			pm_customclip(pe, pos, pmove->player_mins[h], pmove->player_maxs[h], pos, &trace);
			if (trace.allsolid)
				return i;
			continue;
		}
		matrix4x4 matrix;
		PM_LocalPoints(pe, pmove, hull, offset, pos, pos, local, unused, matrix);
		// The hull already includes the player's extent, so one point in solid means the whole box
		// overlaps.
		if (PM_HullPointContents(hull, hull->firstclipnode, local) == CONTENTS_SOLID)
			return i;
	}
	return -1;
}

// Searches the near side, then the faces on the splitting plane, then the far side, so faces are
// met in order from p1.
msurface_t *PM_RecursiveSurfCheck(model_t *model, mnode_t *node, const vec3_t p1, const vec3_t p2)
{
	vec3_t start, end;
	VectorCopy(p1, start);
	VectorCopy(p2, end);
	// the loader bounds the tree's depth, so the recursion ends
	while (node->contents >= 0) {
		const mplane_t *plane = node->plane;
		float t1, t2;
		if (plane->type < 3) {
			t1 = start[plane->type] - plane->dist;
			t2 = end[plane->type] - plane->dist;
		} else {
			t1 = DotProduct(start, plane->normal) - plane->dist;
			t2 = DotProduct(end, plane->normal) - plane->dist;
		}
		if (t1 >= 0.0f && t2 >= 0.0f) {
			node = node->children[0];
			continue;
		}
		if (t1 < 0.0f && t2 < 0.0f) {
			node = node->children[1];
			continue;
		}
		// The distances lie on opposite sides here, so the divisor is not zero; 30 and -10 give
		// 0.75.
		float frac = t1 / (t1 - t2);
		frac = frac < 0.0f ? 0.0f : frac > 1.0f ? 1.0f : frac;
		vec3_t mid;
		for (int i = 0; i < 3; i++)
			mid[i] = start[i] + frac * (end[i] - start[i]);
		const int side = t1 >= 0.0f ? 0 : 1;

		msurface_t *surf = PM_RecursiveSurfCheck(model, node->children[side], start, mid);
		if (surf)
			return surf;
		for (int i = 0; i < node->numsurfaces; i++) {
			msurface_t *s = &model->surfaces[node->firstsurface + i];
			const mtexinfo_t *tex = s->texinfo;
			if (!tex)
				continue;
			const float fs = DotProduct(mid, tex->vecs[0]) + tex->vecs[0][3];
			const float ft = DotProduct(mid, tex->vecs[1]) + tex->vecs[1][3];
			// Rejects NaN and values too large for the casts to int.
			if (!(fs > -1e9f && fs < 1e9f && ft > -1e9f && ft < 1e9f))
				continue;
			const int ds = (int)fs, dt = (int)ft;
			// The crossing is matched against the face's rectangle in texture space, not its
			// outline. A minimum of 16 with an extent of 64 accepts 16 to 80, both included.
			if (ds >= s->texturemins[0] && dt >= s->texturemins[1] && ds - s->texturemins[0] <= s->extents[0] &&
				dt - s->texturemins[1] <= s->extents[1])
				return s;
		}
		node = node->children[side ^ 1];
		VectorCopy(mid, start);
	}
	return NULL;
}

msurface_t *PM_TraceSurface(physent_t *pe, const vec3_t start, const vec3_t end)
{
	model_t *bmodel = pe ? pe->model : NULL;
	if (!bmodel || bmodel->type != mod_brush)
		return NULL;
	hull_t *hull = &bmodel->hulls[0];
	vec3_t offset, lstart, lend;
	// A line has no extent, so player_mins plays no part in this offset.
	VectorAdd(hull->clip_mins, pe->origin, offset);
	if (VectorCompare(pe->angles, vec3_origin)) {
		VectorSubtract(start, offset, lstart);
		VectorSubtract(end, offset, lend);
	} else {
		matrix4x4 matrix;
		Matrix4x4_CreateFromEntity(matrix, pe->angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, lstart);
		Matrix4x4_VectorITransform(matrix, end, lend);
	}
	// Hull 0's first clip node also serves as the index of the root drawing node.
	return PM_RecursiveSurfCheck(bmodel, &bmodel->nodes[hull->firstclipnode], lstart, lend);
}

const char *PM_TraceTexture(physent_t *pe, const vec3_t start, const vec3_t end)
{
	const msurface_t *surf = PM_TraceSurface(pe, start, end);
	return surf && surf->texinfo && surf->texinfo->texture ? surf->texinfo->texture->name : NULL;
}
