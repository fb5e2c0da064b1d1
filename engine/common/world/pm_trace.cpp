// pm_trace.cpp — clip-hull collision: point contents, the recursive hull trace with its epsilon
// and back-off, and the box hull.
#include "pm_local.h"
#include "host_error.h"
#include "mathlib.h"
#include "system.h"

static dclipnode_t pm_boxclipnodes[6];
static mplane_t pm_boxplanes[6];
static hull_t pm_boxhull;

// Node i cuts along axis i >> 1: its (i & 1) side is outside the box, the other leads on to node
// i + 1 and, past the last plane, to solid.
static void PM_InitBoxHull(void)
{
	pm_boxhull.clipnodes = pm_boxclipnodes;
	pm_boxhull.planes = pm_boxplanes;
	pm_boxhull.firstclipnode = 0;
	pm_boxhull.lastclipnode = 5;
	for (int i = 0; i < 6; i++) {
		const int side = i & 1;
		pm_boxclipnodes[i].planenum = i;
		pm_boxclipnodes[i].children[side] = CONTENTS_EMPTY;
		pm_boxclipnodes[i].children[side ^ 1] = (int16_t)(i != 5 ? i + 1 : CONTENTS_SOLID);
		pm_boxplanes[i] = {};
		pm_boxplanes[i].type = (byte)(i >> 1);
		pm_boxplanes[i].normal[i >> 1] = 1.0f;
	}
}

void Pmove_Init(void)
{
	PM_InitBoxHull();
}

hull_t *PM_HullForBox(const vec3_t mins, const vec3_t maxs)
{
	for (int axis = 0; axis < 3; axis++) {
		pm_boxplanes[axis * 2].dist = maxs[axis];
		pm_boxplanes[axis * 2 + 1].dist = mins[axis];
	}
	return &pm_boxhull;
}

static inline float PM_PlaneDistance(const mplane_t *plane, const float *p)
{
	return (plane->type < 3 ? p[plane->type] : DotProduct(plane->normal, p)) - plane->dist;
}

// The loader hands over trees, so a walk never meets more nodes than the hull has; the count
// bounds every walk all the same.
static inline int PM_NodeCount(const hull_t *hull)
{
	return hull->lastclipnode - hull->firstclipnode + 1;
}

int PM_HullPointContents(hull_t *hull, int num, const float *p)
{
	if (!hull || !hull->planes)
		return 0;
	const dclipnode_t *clipnodes = hull->clipnodes;
	const mplane_t *planes = hull->planes;
	const int first = hull->firstclipnode, last = hull->lastclipnode;
	int budget = PM_NodeCount(hull);
	while (num >= 0) {
		if (num < first || num > last || --budget < 0) {
			Host_Error("PM_HullPointContents: bad node number %i\n", num);
			return CONTENTS_SOLID; // during a shutdown it returns
		}
		const dclipnode_t *node = &clipnodes[num];
		num = node->children[PM_PlaneDistance(&planes[node->planenum], p) < 0.0f];
	}
	return num;
}

static void PM_SegmentPoint(const vec3_t p1, const vec3_t p2, float frac, vec3_t out)
{
	for (int i = 0; i < 3; i++)
		out[i] = p1[i] + frac * (p2[i] - p1[i]);
}

// budget: how many more nodes a path down from here may visit.
static qboolean PM_HullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
	pmtrace_t *trace, int budget)
{
	const dclipnode_t *node;
	const mplane_t *plane;
	float t1, t2;
	for (;;) {
		if (num < 0) {
			if (num == CONTENTS_SOLID) {
				trace->startsolid = true;
			} else {
				trace->allsolid = false;
				if (num == CONTENTS_EMPTY)
					trace->inopen = true;
				else
					trace->inwater = true;
			}
			return true;
		}
		if (hull->firstclipnode >= hull->lastclipnode) {
			trace->allsolid = false;
			trace->inopen = true;
			return true;
		}
		// Host_Error returns during a shutdown: the trace stops as it is
		if (num < hull->firstclipnode || num > hull->lastclipnode) {
			Host_Error("PM_RecursiveHullCheck: bad node number %i\n", num);
			return false;
		}
		if (--budget < 0) {
			Host_Error("PM_RecursiveHullCheck: clip node %i lies on a loop\n", num);
			return false;
		}
		node = &hull->clipnodes[num];
		plane = &hull->planes[node->planenum];
		t1 = PM_PlaneDistance(plane, p1);
		t2 = PM_PlaneDistance(plane, p2);
		if (t1 >= 0.0f && t2 >= 0.0f)
			num = node->children[0];
		else if (t1 < 0.0f && t2 < 0.0f)
			num = node->children[1];
		else
			break;
	}

	// the segment crosses the plane: split it just before the plane, on the near side
	const int side = t1 < 0.0f;
	float frac = side ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
	if (frac < 0.0f)
		frac = 0.0f;
	if (frac > 1.0f)
		frac = 1.0f;
	float midf = p1f + (p2f - p1f) * frac;
	vec3_t mid;
	PM_SegmentPoint(p1, p2, frac, mid);

	if (!PM_HullCheck(hull, node->children[side], p1f, midf, p1, mid, trace, budget))
		return false;
	if (PM_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
		return PM_HullCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace, budget);
	if (trace->allsolid)
		return false; // never left solid space

	if (!side) {
		VectorCopy(plane->normal, trace->plane.normal);
		trace->plane.dist = plane->dist;
	} else {
		VectorSubtract(vec3_origin, plane->normal, trace->plane.normal);
		trace->plane.dist = -plane->dist;
	}

	// the epsilon can leave mid inside another brush of the hull: step back until it is out
	while (PM_HullPointContents(hull, hull->firstclipnode, mid) == CONTENTS_SOLID) {
		frac -= 0.1f;
		if (!(frac >= 0.0f)) {
			trace->fraction = midf;
			VectorCopy(mid, trace->endpos);
			MsgDev(D_WARN, "trace backed up past 0.0\n");
			return false;
		}
		midf = p1f + (p2f - p1f) * frac;
		PM_SegmentPoint(p1, p2, frac, mid);
	}
	trace->fraction = midf;
	VectorCopy(mid, trace->endpos);
	return false;
}

qboolean PM_RecursiveHullCheck(hull_t *hull, int num, float p1f, float p2f, const vec3_t p1, const vec3_t p2,
	pmtrace_t *trace)
{
	return PM_HullCheck(hull, num, p1f, p2f, p1, p2, trace, PM_NodeCount(hull));
}

// The brush hull for each player hull: standing, ducked, point, large.
static const int pm_bsphull[4] = { 1, 3, 0, 2 };

int PM_PlayerHull(const playermove_t *pmove)
{
	return pmove->usehull < 0 || pmove->usehull > 3 ? 0 : pmove->usehull;
}

hull_t *PM_HullForBsp(physent_t *pe, playermove_t *pmove, float *offset)
{
	Assert(pe && pe->model);
	const int usehull = PM_PlayerHull(pmove);
	hull_t *hull;
	if ((pe->model->flags & MODEL_LIQUID) && pe->solid != SOLID_TRIGGER)
		hull = &pe->model->hulls[0];
	else
		hull = &pe->model->hulls[pm_bsphull[usehull]];
	VectorSubtract(hull->clip_mins, pmove->player_mins[usehull], offset);
	VectorAdd(offset, pe->origin, offset);
	return hull;
}
