// sv_world.cpp — the area tree: 16 cells of the world's box by vertical planes, each node holding
// the entities whose boxes cross its plane; links, trigger touches, touched leafs, point contents
// with brush liquids, hull selection and the traces of a box against the world and the entities.
#include "sv_world.h"
#include <stddef.h>
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "pm_local.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "sv_precache.h"
#include "sv_state.h"
#include "world.h"

// Slots are handed out in the order SV_CreateAreaNode recurses, so entry 0 is the root, where
// linking and the walks begin.
areanode_t sv_areanodes[AREA_NODES];
static int sv_numareanodes;
static int iTouchLinkSemaphore; // set while one link runs its touches

// The game may free or relink entities from a touch or a collision test: a walk first copies its
// candidates, then re-checks each before calling the game. An entity is in one list at most.
#define SV_MAX_CANDIDATES 4096 // the game description's entity limit

// One move on its way through the entity lists. start, end, mins and maxs are borrowed pointers,
// and end points at a local of SV_MoveClipped, so the record must not outlive that call.
typedef struct
{
	vec3_t boxmins, boxmaxs; // the box of the whole move
	const float *mins, *maxs;
	vec3_t mins2, maxs2;     // against monsters
	const float *start, *end;
	edict_t *passedict;
	// The result merged so far; its fraction is measured along start to end of this record, not
	// along the caller's whole move.
	trace_t trace;
	// The low byte of the caller's type argument and the byte above it.
	int type, flags;
} moveclip_t;

// A null prev is the mark of an entity in no list, which is why SV_UnlinkEdict clears the pointers
// after taking it out.
static qboolean SV_IsLinked(const edict_t *ent)
{
	return ent->area.prev != NULL;
}

static model_t *SV_ModelOf(const edict_t *ent)
{
	return Mod_Handle(ent->v.modelindex);
}

static qboolean SV_IsBrushModel(const model_t *mod)
{
	return mod && mod->type == mod_brush;
}

// Op 0 needs a common bit, op 1 none, other ops pass.
qboolean SV_GroupFails(int a, int b)
{
	// Masks 6 and 3 share bit 2: GROUP_OP_AND lets the pair through and GROUP_OP_NAND rejects it.
	if (svs.groupop == GROUP_OP_AND)
		return !(a & b);
	if (svs.groupop == GROUP_OP_NAND)
		return (a & b) != 0;
	return false;
}

/*
==============================================================================
Area tree
==============================================================================
*/

static areanode_t *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs)
{
	// The slot is taken before the children are made, so a parent comes before its subtree. The
	// index is not checked: AREA_NODES has to hold the full binary tree, 31 nodes for 16 cells.
	areanode_t *anode = &sv_areanodes[sv_numareanodes++];
	ClearLink(&anode->trigger_edicts);
	ClearLink(&anode->solid_edicts);
	ClearLink(&anode->water_edicts);
	if (depth == AREA_DEPTH) {
		// Axis -1 marks an end node; the walks test it before they read dist or children.
		anode->axis = -1;
		anode->children[0] = anode->children[1] = NULL;
		return anode;
	}
	vec3_t size, mins1, maxs1, mins2, maxs2;
	VectorSubtract(maxs, mins, size);
	// The longer horizontal side is halved, y on a tie. A box running from -1024 to 3072 in x and
	// shorter in y is split by the plane x = 1024.
	anode->axis = size[0] > size[1] ? 0 : 1;
	anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);
	VectorCopy(mins, mins1);
	VectorCopy(mins, mins2);
	VectorCopy(maxs, maxs1);
	VectorCopy(maxs, maxs2);
	// Child 0 takes the half above the plane and child 1 the half below, so in the example child 0
	// spans 1024 to 3072. Every descent of the tree relies on this order.
	maxs1[anode->axis] = mins2[anode->axis] = anode->dist;
	anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
	anode->children[1] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
	return anode;
}

// Builds an empty tree over the world model's bounds, so sv.worldmodel has to be set first.
// Without a world all planes lie at 0, but the tree has its full shape and can still be walked.
void SV_ClearWorld(void)
{
	Pmove_Init(); // the box hull
	iTouchLinkSemaphore = 0;
	// The count goes back to 0 before the tree is built, or the root would not land in entry 0.
	sv_numareanodes = 0;
	Q_memset(sv_areanodes, 0, sizeof(sv_areanodes));
	const model_t *bsp = sv.worldmodel;
	SV_CreateAreaNode(0, bsp ? bsp->mins : vec3_origin, bsp ? bsp->maxs : vec3_origin);
}

// Calling this for an entity that is in no list does nothing, so SV_LinkEdict can begin with it
// unconditionally.
void SV_UnlinkEdict(edict_t *ent)
{
	if (!SV_IsLinked(ent))
		return;
	RemoveLink(&ent->area);
	ent->area.prev = ent->area.next = NULL;
}

// Walks the BSP from node down with the entity's absolute box and notes each non-solid leaf it
// reaches. The front child is handled by recursion, the back child by the loop.
static void SV_FindTouchedLeafs(edict_t *ent, const model_t *bsp, mnode_t *node, int *headnode)
{
	for (;;) {
		if (node->contents == CONTENTS_SOLID)
			return;
		if (node->contents < 0) {
			// A full list gets a count above the array's size. It stays there for the leafs that
			// follow, and SV_LinkLeafs reads it as the order to fall back on the head node.
			if (ent->num_leafs >= MAX_ENT_LEAFS) {
				ent->num_leafs = MAX_ENT_LEAFS + 1; // the overflow mark
				return;
			}
			// Leafs are stored one lower than their index, so leaf 5 becomes 4, which is also its
			// bit number in the visibility data that SV_HeadnodeVisible reads.
			ent->leafnums[ent->num_leafs++] = (short)((mleaf_t *)node - bsp->leafs - 1);
			return;
		}
		const mplane_t *plane = node->plane;
		int sides;
		// Sides is 1 for front, 2 for back, 3 for both. With the plane at 100, a box from 120 up
		// gives 1, one ending at 80 gives 2, and one from 90 to 110 gives 3. A box that merely
		// touches the plane counts for one side.
		if (plane->type < 3)
			sides = ent->v.absmin[plane->type] >= plane->dist   ? 1
				: ent->v.absmax[plane->type] <= plane->dist ? 2
															: 3;
		else
			sides = BoxOnPlaneSide(ent->v.absmin, ent->v.absmax, plane);
		// The first node that splits the box is the deepest one whose subtree still holds the
		// whole box; the nodes above it sent the box to a single side. Later splits must not
		// replace it.
		if (sides == 3 && *headnode == -1)
			*headnode = (int)(node - bsp->nodes);
		if (sides & 1)
			SV_FindTouchedLeafs(ent, bsp, node->children[0], headnode);
		if (!(sides & 2))
			return;
		node = node->children[1];
	}
}

// Searches the subtree depth first and stops at the first leaf whose bit is set. That leaf's
// number goes to lastleaf when the pointer is given; when nothing is visible, lastleaf is left as
// it was.
qboolean SV_HeadnodeVisible(mnode_t *node, const byte *visbits, int *lastleaf)
{
	while (node->contents >= 0) {
		if (SV_HeadnodeVisible(node->children[0], visbits, lastleaf))
			return true;
		node = node->children[1];
	}
	if (node->contents == CONTENTS_SOLID)
		return false;
	// The number is one below the leaf's index, as in the entities' lists. Number 9 is tested in
	// byte 1, bit 1.
	const int leafnum = (int)((mleaf_t *)node - sv.worldmodel->leafs) - 1;
	if (leafnum < 0 || !(visbits[leafnum >> 3] & (1 << (leafnum & 7)))) // leaf 0 has no bit
		return false;
	if (lastleaf)
		*lastleaf = leafnum;
	return true;
}

static void SV_LinkLeafs(edict_t *ent)
{
	edict_t *aiment = ent->v.aiment;
	// A follower takes over the leafs of the entity it follows, as they stood at that entity's
	// last link, and so shares its visibility instead of using its own box.
	if (ent->v.movetype == MOVETYPE_FOLLOW && SV_IsLiveEdict(aiment)) {
		ent->headnode = aiment->headnode;
		ent->num_leafs = aiment->num_leafs;
		Q_memcpy(ent->leafnums, aiment->leafnums, sizeof(ent->leafnums));
		return;
	}
	ent->num_leafs = 0;
	// Head node -1 says that the leaf list is complete; it gets a node number only after an
	// overflow.
	ent->headnode = -1;
	const model_t *bsp = sv.worldmodel;
	// An entity without a model is left with an empty list and no head node, which puts it in no
	// leaf.
	if (!ent->v.modelindex || !bsp || !bsp->nodes)
		return;
	int headnode = -1;
	SV_FindTouchedLeafs(ent, bsp, bsp->nodes, &headnode);
	// Too many leafs: the partial list is dropped and the head node stands for the whole subtree.
	// A count of 0 with a head node other than -1 is what tells this case from an entity in no
	// leaf.
	if (ent->num_leafs > MAX_ENT_LEAFS) {
		for (short &leaf : ent->leafnums)
			leaf = -1;
		ent->num_leafs = 0;
		ent->headnode = headnode;
	}
}

// True when ent's origin lies inside the trigger's brush.
static qboolean SV_OriginInBrush(edict_t *trigger, edict_t *ent, const model_t *mod)
{
	vec3_t offset, local;
	// The hull is chosen by the size of ent's box. Clip hulls are already grown by the box they
	// serve, so testing one point can stand for the box.
	hull_t *hull = SV_HullForBsp(trigger, ent->v.mins, ent->v.maxs, offset);
	if (!hull)
		return false;
	// Only a model with an origin of its own is turned about it; for others the angles are ignored
	// and the offset is simply subtracted.
	if ((mod->flags & MODEL_HAS_ORIGIN) && !VectorCompare(trigger->v.angles, vec3_origin)) {
		matrix4x4 matrix;
		Matrix4x4_CreateFromEntity(matrix, trigger->v.angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, ent->v.origin, local);
	} else {
		VectorSubtract(ent->v.origin, offset, local);
	}
	return PM_HullPointContents(hull, hull->firstclipnode, local) == CONTENTS_SOLID;
}

// Runs from the cheapest test to the hull test and makes no call into the game, so SV_FindTouches
// can use it while it walks a live list.
static qboolean SV_TriggerTouches(edict_t *ent, edict_t *trigger)
{
	if (trigger == ent || trigger->v.solid != SOLID_TRIGGER)
		return false;
	// A group of 0 on either side leaves the pair unrestricted.
	if (ent->v.groupinfo && trigger->v.groupinfo && SV_GroupFails(trigger->v.groupinfo, ent->v.groupinfo))
		return false;
	if (!BoundsIntersect(ent->v.absmin, ent->v.absmax, trigger->v.absmin, trigger->v.absmax))
		return false;
	const model_t *mod = SV_ModelOf(trigger);
	// A trigger without a brush model is its absolute box and nothing finer.
	return !SV_IsBrushModel(mod) || SV_OriginInBrush(trigger, ent, mod);
}

// Gathers the triggers and touches none of them. Once the array is full, further triggers are
// dropped.
static void SV_FindTouches(edict_t *ent, areanode_t *node, edict_t **found, int *count)
{
	for (;;) {
		for (link_t *l = node->trigger_edicts.next; l != &node->trigger_edicts; l = l->next) {
			edict_t *trigger = EDICT_FROM_AREA(l);
			if (*count < SV_MAX_CANDIDATES && SV_TriggerTouches(ent, trigger))
				found[(*count)++] = trigger;
		}
		if (node->axis == -1)
			return;
		// A box across the plane visits both children. With the plane at 0, a box from -16 to 16
		// goes both ways and one from 0 to 32 only to child 0.
		if (ent->v.absmax[node->axis] > node->dist)
			SV_FindTouches(ent, node->children[0], found, count);
		if (!(ent->v.absmin[node->axis] < node->dist))
			return;
		node = node->children[1];
	}
}

static void SV_TouchLinks(edict_t *ent, areanode_t *node)
{
	edict_t *found[SV_MAX_CANDIDATES];
	int count = 0;
	SV_FindTouches(ent, node, found, &count);
	// The loop also ends as soon as a touch has freed ent itself; the remaining triggers have
	// nothing left to touch.
	for (int i = 0; i < count && !ent->free; i++) {
		edict_t *trigger = found[i];
		// an earlier touch may have freed, unlinked or changed it
		if (trigger->free || trigger->v.solid != SOLID_TRIGGER || !SV_IsLinked(trigger))
			continue;
		if (sv.hostflags & SVF_PLAYERSONLY)
			continue;
		// The time is written before each call, so a value changed during one touch does not reach
		// the next.
		svgame.globals->time = (float)sv.time;
		svgame.dllFuncs.pfnTouch(trigger, ent);
	}
}

// Needed after every change to an entity's origin, size or solidity, since the walks find it by
// the node and the list chosen here. With touch_triggers set, the game's touches run before this
// returns and may move or free ent.
void SV_LinkEdict(edict_t *ent, qboolean touch_triggers)
{
	SV_UnlinkEdict(ent);
	if (ent == svgame.edicts || ent->free)
		return;
	// The game computes absmin and absmax, and it has to do so before the leafs and the node are
	// looked up, because both are found from that box.
	svgame.dllFuncs.pfnSetAbsBox(ent);
	// Leafs are linked before the SOLID_NOT test, so an entity left out of the area lists still
	// has its visibility data.
	SV_LinkLeafs(ent);
	// a SOLID_NOT entity is linked only as a brush liquid, its contents held in skin
	if (ent->v.solid == SOLID_NOT && ent->v.skin >= -1)
		return;
	areanode_t *node = sv_areanodes;
	while (node->axis != -1) {
		// Both comparisons are strict: an entity whose box just touches the plane stays at this
		// node. The walks depend on it, as they skip a child when their box merely reaches the
		// plane.
		if (ent->v.absmin[node->axis] > node->dist)
			node = node->children[0];
		else if (ent->v.absmax[node->axis] < node->dist)
			node = node->children[1];
		else
			break;
	}
	link_t *list = ent->v.solid == SOLID_TRIGGER ? &node->trigger_edicts
		: ent->v.solid == SOLID_NOT              ? &node->water_edicts
												 : &node->solid_edicts;
	InsertLinkBefore(&ent->area, list);
	// A touch may relink this entity or others. Those nested links still update the tree but run
	// no touches of their own, so touches can't recurse into each other without end.
	if (touch_triggers && !iTouchLinkSemaphore) {
		iTouchLinkSemaphore = true;
		SV_TouchLinks(ent, sv_areanodes);
		iTouchLinkSemaphore = false;
	}
}

/*
==============================================================================
Point contents
==============================================================================
*/

static void SV_WaterLinks(const vec3_t origin, int *contents, areanode_t *node)
{
	static const vec3_t point_box = { 0.0f, 0.0f, 0.0f };
	for (;;) {
		// Nothing here calls the game's touch or collision functions, so the list is walked in
		// place without a copied candidate array.
		for (link_t *l = node->water_edicts.next; l != &node->water_edicts; l = l->next) {
			edict_t *touch = EDICT_FROM_AREA(l);
			if (touch->v.solid != SOLID_NOT)
				continue;
			// A liquid with a group is compared with the mask in force for the server, since a
			// bare point has no group of its own.
			if (touch->v.groupinfo && SV_GroupFails(touch->v.groupinfo, svs.groupmask))
				continue;
			const model_t *mod = SV_ModelOf(touch);
			if (!SV_IsBrushModel(mod))
				continue;
			int i;
			for (i = 0; i < 3; i++)
				if (origin[i] < touch->v.absmin[i] || origin[i] > touch->v.absmax[i])
					break;
			if (i < 3)
				continue;
			vec3_t offset, local;
			hull_t *hull = SV_HullForBsp(touch, point_box, point_box, offset);
			if (!hull)
				continue;
			if ((mod->flags & MODEL_HAS_ORIGIN) && !VectorCompare(touch->v.angles, vec3_origin)) {
				matrix4x4 matrix;
				Matrix4x4_CreateFromEntity(matrix, touch->v.angles, offset, 1.0f);
				Matrix4x4_VectorITransform(matrix, origin, local);
			} else {
				VectorSubtract(origin, offset, local);
			}
			// Contents start with the world's own value, and a liquid replaces it only when it
			// ranks higher. Where two rank the same, the first one found stays.
			if (PM_HullPointContents(hull, hull->firstclipnode, local) != CONTENTS_EMPTY &&
				RankForContents(touch->v.skin) > RankForContents(*contents))
				*contents = touch->v.skin;
		}
		if (node->axis == -1)
			return;
		// A point exactly on the plane enters neither child; the liquids that reach the plane are
		// in this node's own list.
		if (origin[node->axis] > node->dist)
			SV_WaterLinks(origin, contents, node->children[0]);
		if (!(origin[node->axis] < node->dist))
			return;
		node = node->children[1];
	}
}

// World contents first, then brush liquids on top. Currents are returned as they are here, while
// SV_PointContents folds them into water; a null point gives 0.
int SV_TruePointContents(const vec3_t p)
{
	if (!p)
		return 0;
	hull_t *hull = sv.worldmodel ? &sv.worldmodel->hulls[0] : NULL;
	int contents = PM_HullPointContents(hull, 0, p);
	SV_WaterLinks(p, &contents, sv_areanodes);
	return contents;
}

int SV_PointContents(const vec3_t p)
{
	const int contents = SV_TruePointContents(p);
	// The contents values are negative and descend, so CONTENTS_CURRENT_0 is the upper end of the
	// range and CONTENTS_CURRENT_DOWN the lower.
	return contents <= CONTENTS_CURRENT_0 && contents >= CONTENTS_CURRENT_DOWN ? CONTENTS_WATER : contents;
}

/*
==============================================================================
Hulls
==============================================================================
*/

// The hull whose average size is nearest to the box's.
static int SV_HullAutoSelect(const vec3_t size)
{
	// The average is rounded down on both sides of the comparison: a box of 32 by 32 by 72 gives
	// 136 / 3, taken as 45.
	const float m = floorf((size[0] + size[1] + size[2]) / 3.0f);
	float best = 999.0f;
	int hull = 0;
	for (int i = 0; i < MAX_MAP_HULLS; i++) {
		const float *s = world.hull_sizes[i];
		const float d = fabsf(m - floorf((s[0] + s[1] + s[2]) / 3.0f));
		// Strictly less, so on a tie the lower hull number wins; hull 0 stays when no average is
		// within 999.
		if (d < best) {
			best = d;
			hull = i;
		}
	}
	return hull;
}

// Picks one of the model's hulls for a moving box and gives the offset to subtract from a world
// point to reach that hull's space. Returns NULL, with offset unset, for anything but a brush
// model, so callers have to test for it.
hull_t *SV_HullForBsp(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset)
{
	model_t *mod = SV_ModelOf(ent);
	if (!SV_IsBrushModel(mod)) {
		Host_MapDesignError("Entity %i SOLID_BSP with a non bsp model %i\n", pfnIndexOfEdict(ent),
			mod ? (int)mod->type : -1);
		return NULL;
	}
	vec3_t size;
	VectorSubtract(maxs, mins, size);
	// Liquids use hull 0 whatever the box, unless they serve as triggers; the size-based choice
	// under sv_legacyhulls 2 ignores this.
	const qboolean liquid = (mod->flags & MODEL_LIQUID) && ent->v.solid != SOLID_TRIGGER;
	const int legacy = sv_legacyhulls ? sv_legacyhulls->integer : 0;
	int index;
	qboolean point_offset; // hull 0 is carried by its own clip_mins alone
	if (legacy == 1) {
		// Only the x extent counts: 2 units wide gives hull 0, 32 gives hull 1 and 33 gives hull
		// 2. Hull 3 is not used in this mode.
		index = size[0] < 3.0f || liquid ? 0 : size[0] <= 32.0f ? 1 : 2;
		point_offset = false;
	} else if (legacy == 2) {
		index = SV_HullAutoSelect(size);
		point_offset = index == 0;
	} else {
		// Width decides first and height only in the middle range: 32 by 32 by 72 takes hull 1, 32
		// by 32 by 36 takes hull 3, and anything wider than 36 takes hull 2.
		index = size[0] <= 8.0f || liquid ? 0 : size[0] > 36.0f ? 2 : size[2] <= 36.0f ? 3 : 1;
		point_offset = index == 0;
	}
	hull_t *hull = &mod->hulls[index];
	// Otherwise the box's low corner is lined up with the hull's. For clip_mins z -36 and mins z 0
	// the offset is -36, so with the entity at height 0 a start at z 10 becomes 46 in the hull.
	if (point_offset)
		VectorCopy(hull->clip_mins, offset);
	else
		VectorSubtract(hull->clip_mins, mins, offset);
	VectorAdd(offset, ent->v.origin, offset);
	return hull;
}

hull_t *SV_HullForEntity(edict_t *ent, const vec3_t mins, const vec3_t maxs, vec3_t offset)
{
	if (ent->v.solid == SOLID_BSP) {
		// The wrong movetype is reported, and the brush hull is used all the same.
		if (ent->v.movetype != MOVETYPE_PUSH && ent->v.movetype != MOVETYPE_PUSHSTEP)
			Host_MapDesignError("'%s' has SOLID_BSP without MOVETYPE_PUSH or MOVETYPE_PUSHSTEP\n",
				SV_ClassName(ent));
		return SV_HullForBsp(ent, mins, maxs, offset);
	}
	vec3_t hullmins, hullmaxs;
	// The entity's box is grown by the mover's, so the mover can be traced as a point. An entity
	// from -16 to 16 against a mover from -10 to 10 becomes a box from -26 to 26.
	VectorSubtract(ent->v.mins, maxs, hullmins);
	VectorSubtract(ent->v.maxs, mins, hullmaxs);
	VectorCopy(ent->v.origin, offset);
	return PM_HullForBox(hullmins, hullmaxs);
}

/*
==============================================================================
Traces
==============================================================================
*/

// The hull walk shares the player's; the records begin with the same fields.
static void SV_RecursiveHullCheck(hull_t *hull, const vec3_t start, const vec3_t end, trace_t *trace)
{
	if (!hull->clipnodes || hull->firstclipnode > hull->lastclipnode)
		return;
	// The walk begins with the caller's allsolid, fraction and end point and everything else zero.
	// The hit entity is not carried over: SV_ClipMoveToEntity fills it in.
	pmtrace_t pm = {};
	pm.allsolid = trace->allsolid;
	pm.fraction = trace->fraction;
	VectorCopy(trace->endpos, pm.endpos);
	PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start, end, &pm);
	trace->allsolid = pm.allsolid;
	trace->startsolid = pm.startsolid;
	trace->inopen = pm.inopen;
	trace->inwater = pm.inwater;
	trace->fraction = pm.fraction;
	VectorCopy(pm.endpos, trace->endpos);
	trace->plane.normal[0] = pm.plane.normal[0];
	trace->plane.normal[1] = pm.plane.normal[1];
	trace->plane.normal[2] = pm.plane.normal[2];
	trace->plane.dist = pm.plane.dist;
}

// The state of a move that met nothing, except that allsolid begins true and is for the hull walk
// to clear once it finds open space.
static void SV_ClearTrace(trace_t *trace, const vec3_t end)
{
	Q_memset(trace, 0, sizeof(*trace));
	trace->allsolid = true;
	trace->fraction = 1.0f;
	VectorCopy(end, trace->endpos);
}

// Pitch or roll a quarter turn: the turned box is traced with its own extent.
static qboolean SV_QuarterTurned(const vec3_t angles)
{
	static const int turns[] = { 90, 180, 270, -90, -180, -270 };
	// The cast drops the fraction: 90.5 counts as a quarter turn and 89.9 does not.
	for (int t : turns)
		if ((int)angles[0] == t || (int)angles[2] == t)
			return true;
	return false;
}

// Traces a box against one entity: the move is carried into the hull's space, run as a point, and
// the result brought back to world space. No list, group or owner is looked at, so the callers do
// that filtering.
void SV_ClipMoveToEntity(edict_t *ent, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
	trace_t *trace)
{
	SV_ClearTrace(trace, end);
	vec3_t offset, start_l, end_l;
	hull_t *hull = SV_HullForEntity(ent, mins, maxs, offset);
	if (!hull) {
		trace->allsolid = false; // a brush entity without a hull is not there for traces
		return;
	}
	// Angles matter only for SOLID_BSP; every other entity is traced as an upright box.
	const qboolean rotated = ent->v.solid == SOLID_BSP && !VectorCompare(ent->v.angles, vec3_origin);
	matrix4x4 matrix;
	if (rotated && (host.features & FEATURE_TRANSFORM_TRACE_AABB) && SV_QuarterTurned(ent->v.angles) &&
		!VectorCompare(mins, vec3_origin)) {
		vec3_t turned_mins, turned_maxs, shift;
		// This matrix uses the entity's bare origin, not the hull offset, because the shift for
		// the box is worked out below from its turned extent.
		Matrix4x4_CreateFromEntity(matrix, ent->v.angles, ent->v.origin, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, start_l);
		Matrix4x4_VectorITransform(matrix, end, end_l);
		World_TransformAABB(matrix, mins, maxs, turned_mins, turned_maxs);
		VectorSubtract(hull->clip_mins, turned_mins, shift);
		for (int i = 0; i < 3; i++) {
			// The shift moves each coordinate according to its side of the origin: with a shift of
			// 20, a start at 100 becomes 80 and one at -100 becomes -80.
			start_l[i] += start_l[i] >= 0.0f ? -shift[i] : shift[i];
			end_l[i] += end_l[i] >= 0.0f ? -shift[i] : shift[i];
		}
	} else if (rotated) {
		Matrix4x4_CreateFromEntity(matrix, ent->v.angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, start_l);
		Matrix4x4_VectorITransform(matrix, end, end_l);
	} else {
		VectorSubtract(start, offset, start_l);
		VectorSubtract(end, offset, end_l);
	}
	SV_RecursiveHullCheck(hull, start_l, end_l, trace);
	if (trace->fraction != 1.0f) {
		// The walk's end point is in hull space, so the world one is rebuilt from the fraction:
		// from 0 to 100 with fraction 0.25 it is 25.
		for (int i = 0; i < 3; i++)
			trace->endpos[i] = start[i] + trace->fraction * (end[i] - start[i]);
		if (rotated) {
			// The normal is copied first because the transform writes its result into the same
			// vector.
			vec3_t normal;
			VectorCopy(trace->plane.normal, normal);
			Matrix4x4_TransformPositivePlane(matrix, normal, trace->plane.dist, trace->plane.normal,
				&trace->plane.dist);
		} else {
			// Without rotation the normal already holds in world space; only the distance has to
			// be taken anew, from the world end point.
			trace->plane.dist = DotProduct(trace->endpos, trace->plane.normal);
		}
		if (trace->fraction < 1.0f)
			trace->ent = ent;
	}
	// A move that starts inside the entity names it even when the fraction is still 1.
	if (trace->startsolid)
		trace->ent = ent;
}

// The solid entities of the nodes the move box reaches, in walk order. Those outside the move box
// are left out when nothing else would happen to them first: no collision test of the game, and
// no trigger to take out of the list.
static void SV_AreaSolids(areanode_t *node, const moveclip_t *clip, edict_t **found, int *count)
{
	const qboolean cull = !svgame.dllFuncs2.pfnShouldCollide;
	for (;;) {
		for (link_t *l = node->solid_edicts.next; l != &node->solid_edicts && *count < SV_MAX_CANDIDATES;
			 l = l->next) {
			edict_t *touch = EDICT_FROM_AREA(l);
			if (cull && touch->v.solid != SOLID_TRIGGER &&
				!BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
				continue;
			found[(*count)++] = touch;
		}
		if (node->axis == -1)
			return;
		if (clip->boxmaxs[node->axis] > node->dist)
			SV_AreaSolids(node->children[0], clip, found, count);
		if (!(clip->boxmins[node->axis] < node->dist))
			return;
		node = node->children[1];
	}
}

static qboolean SV_IsPlayer(const edict_t *ent)
{
	return (ent->v.flags & (FL_CLIENT | FL_FAKECLIENT)) != 0;
}

// The tests of one entity against the move that need no call into the game.
static qboolean SV_ClipCandidate(edict_t *touch, moveclip_t *clip, qboolean live_pass)
{
	edict_t *pass = clip->passedict;
	// The group of the skipped entity is read only while that entity is live, and a zero on either
	// side lifts the restriction.
	if (touch->v.groupinfo && live_pass && pass->v.groupinfo && SV_GroupFails(touch->v.groupinfo, pass->v.groupinfo))
		return false;
	if (touch == pass || touch->v.solid == SOLID_NOT)
		return false;
	// This list holds a trigger only if its solidity changed after it was linked. As SOLID_NOT it
	// is dropped by the test above in later moves.
	if (touch->v.solid == SOLID_TRIGGER) {
		Host_MapDesignError("trigger in clipping list\n");
		touch->v.solid = SOLID_NOT;
	}
	return true;
}

static qboolean SV_ClipFilter(edict_t *touch, moveclip_t *clip, qboolean live_pass)
{
	edict_t *pass = clip->passedict;
	if (touch->v.solid == SOLID_BSP || touch->v.solid == SOLID_CUSTOM) {
		// A monster-clip brush stops only a live mover that carries the same flag.
		if ((touch->v.flags & FL_MONSTERCLIP) && !(live_pass && (pass->v.flags & FL_MONSTERCLIP)))
			return false;
	} else if (clip->type == MOVE_NOMONSTERS && touch->v.movetype != MOVETYPE_PUSHSTEP) {
		return false;
	}
	// A brush with any render mode other than 0 counts as glass here, unless it is flagged as part
	// of the world.
	if ((clip->flags & FTRACE_IGNORE_GLASS) && touch->v.rendermode && !(touch->v.flags & FL_WORLDBRUSH) &&
		SV_IsBrushModel(SV_ModelOf(touch)))
		return false;
	// Still needed after SV_AreaSolids, which does not cull while the game has a collision test;
	// that test may also have moved the entity.
	if (!BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
		return false;
	if (live_pass) {
		if (pass->v.solid == SOLID_TRIGGER && SV_IsPlayer(touch))
			return false;
		// A mover with a size passes through entities of size zero, while a point mover can still
		// hit them.
		if (!VectorCompare(pass->v.size, vec3_origin) && VectorCompare(touch->v.size, vec3_origin))
			return false;
		// Ownership works both ways: a projectile passes its owner, and the owner passes the
		// projectile.
		if (touch->v.owner == pass || pass->v.owner == touch)
			return false;
	}
	return true;
}

static void SV_ClipToLinks(areanode_t *node, moveclip_t *clip)
{
	edict_t *found[SV_MAX_CANDIDATES];
	int count = 0;
	SV_AreaSolids(node, clip, found, &count);
	// Taken again after each collision test below, since the game may free the skipped entity
	// there.
	qboolean live_pass = SV_IsLiveEdict(clip->passedict);
	for (int i = 0; i < count; i++) {
		edict_t *touch = found[i];
		// a collision test of the game may have freed or unlinked it
		if (touch->free || !SV_IsLinked(touch))
			continue;
		if (!SV_ClipCandidate(touch, clip, live_pass))
			continue;
		if (svgame.dllFuncs2.pfnShouldCollide) {
			const qboolean collide = svgame.dllFuncs2.pfnShouldCollide(touch, clip->passedict);
			live_pass = SV_IsLiveEdict(clip->passedict);
			if (!collide || touch->free || !SV_IsLinked(touch) || touch->v.solid == SOLID_NOT)
				continue;
		}
		if (!SV_ClipFilter(touch, clip, live_pass))
			continue;
		// A move that is solid all the way cannot be shortened any further, so the rest of the
		// list is not traced.
		if (clip->trace.allsolid)
			return;
		// without the game's clip function a custom solid is hit by nothing
		if (touch->v.solid == SOLID_CUSTOM)
			continue;
		trace_t trace;
		// Monsters are traced with the second box, which SV_MoveClipped widens for missiles.
		if (touch->v.flags & FL_MONSTER)
			SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end, &trace);
		else
			SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, &trace);
		World_CombineTraces(&clip->trace, &trace, touch);
	}
}

// The variant without entities: only SOLID_BSP brushes flagged as part of the world are traced,
// and the game's collision test is not asked.
static void SV_ClipToWorldBrush(areanode_t *node, moveclip_t *clip)
{
	edict_t *found[SV_MAX_CANDIDATES];
	int count = 0;
	SV_AreaSolids(node, clip, found, &count);
	for (int i = 0; i < count; i++) {
		edict_t *touch = found[i];
		if (touch->v.solid != SOLID_BSP || touch == clip->passedict || !(touch->v.flags & FL_WORLDBRUSH))
			continue;
		if (!BoundsIntersect(clip->boxmins, clip->boxmaxs, touch->v.absmin, touch->v.absmax))
			continue;
		if (clip->trace.allsolid)
			return;
		trace_t trace;
		SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end, &trace);
		World_CombineTraces(&clip->trace, &trace, touch);
	}
}

// Traces the world first and then the entities, over no more than the stretch the world left open.
// The result also goes to the game's globals, so every move overwrites the previous one there.
static trace_t SV_MoveClipped(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
	edict_t *passedict, qboolean entities)
{
	moveclip_t clip = {};
	SV_ClipMoveToEntity(svgame.edicts, start, mins, maxs, end, &clip.trace);
	// When the world blocks the move at its very start, no entity can be nearer and the lists are
	// not searched.
	if (clip.trace.fraction != 0.0f) {
		const float world_fraction = clip.trace.fraction;
		vec3_t world_end;
		VectorCopy(clip.trace.endpos, world_end);
		// Entity traces run over the shortened stretch, so the fraction starts again at 1 and is
		// scaled back at the end. World 0.5 and an entity at 0.4 of the rest give 0.2 of the whole
		// move.
		clip.trace.fraction = 1.0f;
		clip.start = start;
		clip.end = world_end;
		clip.mins = mins;
		clip.maxs = maxs;
		clip.type = type & 0xFF;
		clip.flags = type & 0xFF00;
		// The world stands in for a missing skip entity, so the filters have no null to handle.
		clip.passedict = passedict ? passedict : svgame.edicts;
		if (entities && clip.type == MOVE_MISSILE) {
			// A missile meets monsters with a box 30 units wide on each axis, while everything
			// else still sees its real size.
			VectorSet(clip.mins2, -15.0f, -15.0f, -15.0f);
			VectorSet(clip.maxs2, 15.0f, 15.0f, 15.0f);
		} else {
			VectorCopy(mins, clip.mins2);
			VectorCopy(maxs, clip.maxs2);
		}
		// The bounds are built from the box used against monsters, so a monster that only the
		// widened missile box reaches is still gathered.
		World_MoveBounds(start, clip.mins2, clip.maxs2, world_end, clip.boxmins, clip.boxmaxs);
		if (entities)
			SV_ClipToLinks(sv_areanodes, &clip);
		else
			SV_ClipToWorldBrush(sv_areanodes, &clip);
		clip.trace.fraction = world_fraction * clip.trace.fraction;
	}
	SV_CopyTraceToGlobal(&clip.trace);
	return clip.trace;
}

trace_t SV_Move(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
	edict_t *passedict)
{
	return SV_MoveClipped(start, mins, maxs, end, type, passedict, true);
}

trace_t SV_MoveNoEnts(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int type,
	edict_t *passedict)
{
	return SV_MoveClipped(start, mins, maxs, end, type, passedict, false);
}

// Tests the entity where it stands with a move of no length and answers with startsolid.
qboolean SV_TestEntityPosition(edict_t *ent, edict_t *blocker)
{
	// A player's box is first set to match its ducking flag, which also relinks it before the
	// trace.
	if (SV_IsPlayer(ent)) {
		const int hull = (ent->v.flags & FL_DUCKING) ? 1 : 0;
		SV_SetMinMaxSize(ent, cm_hullmins[hull], cm_hullmaxs[hull]);
	}
	const trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, MOVE_NORMAL, ent);
	// With a blocker given, being stuck in some other live entity does not count, unless that one
	// is a pusher.
	if (SV_IsLiveEdict(blocker) && SV_IsLiveEdict(trace.ent) && trace.ent->v.movetype != MOVETYPE_PUSH &&
		trace.ent != blocker)
		return false;
	return trace.startsolid;
}

// Flies the entity ahead in up to 200 steps of 0.05 s, ten seconds in all, and returns the trace
// of the last step, so its fraction refers to that step alone. The entity's own fields are used
// for the flight and put back afterwards; it is not relinked on the way.
trace_t SV_MoveToss(edict_t *tossent, edict_t *ignore)
{
	vec3_t origin, velocity, angles, avelocity;
	VectorCopy(tossent->v.origin, origin);
	VectorCopy(tossent->v.velocity, velocity);
	VectorCopy(tossent->v.angles, angles);
	VectorCopy(tossent->v.avelocity, avelocity);
	// Speed lost in each step: a gravity factor of 1 with sv_gravity 800 takes off 40 units per
	// second.
	const float gravity = tossent->v.gravity * sv_gravity->value * 0.05f;
	trace_t trace = {};
	for (int i = 0; i < 200; i++) {
		SV_CheckVelocity(tossent);
		tossent->v.velocity[2] -= gravity;
		VectorMA(tossent->v.angles, 0.05f, tossent->v.avelocity, tossent->v.angles);
		vec3_t end;
		VectorMA(tossent->v.origin, 0.05f, tossent->v.velocity, end);
		trace = SV_Move(tossent->v.origin, tossent->v.mins, tossent->v.maxs, end, MOVE_NORMAL, tossent);
		VectorCopy(trace.endpos, tossent->v.origin);
		if (trace.fraction < 1.0f)
			break;
	}
	VectorCopy(origin, tossent->v.origin);
	VectorCopy(velocity, tossent->v.velocity);
	VectorCopy(angles, tossent->v.angles);
	VectorCopy(avelocity, tossent->v.avelocity);
	return trace;
}

// Sets the box and relinks the entity, as its absolute box depends on it. Equal mins and maxs are
// accepted; if any axis is reversed, the old size stays and the entity is relinked with that.
void SV_SetMinMaxSize(edict_t *ent, const float *mins, const float *maxs)
{
	for (int i = 0; i < 3; i++) {
		if (mins[i] > maxs[i]) {
			MsgDev(D_ERROR, "SV_SetMinMaxSize: %s backwards mins/maxs\n", SV_ClassName(ent));
			SV_LinkEdict(ent, false);
			return;
		}
	}
	VectorCopy(mins, ent->v.mins);
	VectorCopy(maxs, ent->v.maxs);
	VectorSubtract(maxs, mins, ent->v.size);
	SV_LinkEdict(ent, false);
}

/*
==============================================================================
Trace results for the game
==============================================================================
*/

static edict_t *SV_HitOrWorld(edict_t *ent)
{
	// Gives the game an entity to look at even when nothing was hit or the one hit has been freed
	// since.
	return SV_IsLiveEdict(ent) ? ent : svgame.edicts;
}

void SV_CopyTraceToGlobal(const trace_t *trace)
{
	globalvars_t *g = svgame.globals;
	g->trace_allsolid = trace->allsolid ? 1.0f : 0.0f;
	g->trace_startsolid = trace->startsolid ? 1.0f : 0.0f;
	g->trace_inopen = trace->inopen ? 1.0f : 0.0f;
	g->trace_inwater = trace->inwater ? 1.0f : 0.0f;
	g->trace_fraction = trace->fraction;
	VectorCopy(trace->endpos, g->trace_endpos);
	VectorCopy(trace->plane.normal, g->trace_plane_normal);
	g->trace_plane_dist = trace->plane.dist;
	g->trace_ent = SV_HitOrWorld(trace->ent);
	g->trace_hitgroup = trace->hitgroup;
	// Flags the game put here last no longer than the next trace result.
	g->trace_flags = 0;
}

void SV_ConvertTrace(TraceResult *result, const trace_t *trace)
{
	result->fAllSolid = trace->allsolid;
	result->fStartSolid = trace->startsolid;
	result->fInOpen = trace->inopen;
	result->fInWater = trace->inwater;
	result->flFraction = trace->fraction;
	VectorCopy(trace->endpos, result->vecEndPos);
	result->flPlaneDist = trace->plane.dist;
	VectorCopy(trace->plane.normal, result->vecPlaneNormal);
	// Passed on as it is, so it is NULL when nothing was hit; pfnTraceLine replaces that with the
	// world afterwards.
	result->pHit = trace->ent;
	result->iHitgroup = trace->hitgroup;
	svgame.globals->trace_flags = 0;
}

/*
==============================================================================
Engine functions: placement and traces
==============================================================================
*/

// Refuses what is not a slot in use, naming it as the game would see it.
static qboolean SV_ValidEntity(const edict_t *e, const char *what, int level)
{
	if (SV_IsLiveEdict(e))
		return true;
	MsgDev(level, "%s: invalid entity %s\n", what, e ? "freed" : "(null)");
	return false;
}

// A skip entity that names no slot in use skips nothing.
static edict_t *SV_SkipEntity(edict_t *e)
{
	return SV_IsLiveEdict(e) ? e : NULL;
}

void pfnSetOrigin(edict_t *e, const float *rgflOrigin)
{
	if (!SV_ValidEntity(e, "SV_SetOrigin", D_WARN) || !rgflOrigin)
		return;
	// The new origin counts for traces only once the entity is relinked; no trigger is touched by
	// being placed.
	VectorCopy(rgflOrigin, e->v.origin);
	SV_LinkEdict(e, false);
}

void pfnSetSize(edict_t *e, const float *rgflMin, const float *rgflMax)
{
	if (!SV_ValidEntity(e, "SV_SetSize", D_WARN))
		return;
	SV_SetMinMaxSize(e, rgflMin, rgflMax);
}

void SV_SetModel(edict_t *ent, const char *name)
{
	const int index = SV_ModelIndex(name);
	// Index 0 leaves the entity's model and size as they were.
	if (!index)
		return;
	// The name is copied from the precache entry into the string arena, so the field does not
	// depend on the caller's buffer.
	ent->v.model = SV_AllocString(sv.model_precache[index]);
	ent->v.modelindex = index;
	vec3_t mins = { 0, 0, 0 }, maxs = { 0, 0, 0 };
	const model_t *mod = Mod_Handle(index);
	// Brush models and sprites bring their own bounds; any other model leaves the entity with a
	// box of size zero.
	if (mod && (mod->type == mod_brush || mod->type == mod_sprite)) {
		VectorCopy(mod->mins, mins);
		VectorCopy(mod->maxs, maxs);
	}
	if (SV_IsLiveEdict(ent))
		SV_SetMinMaxSize(ent, mins, maxs);
}

void pfnSetModel(edict_t *e, const char *m)
{
	if (!SV_ValidEntity(e, "SV_SetModel", D_WARN))
		return;
	if (e == svgame.edicts) {
		MsgDev(D_ERROR, "SV_SetModel: world model can't be changed\n");
		return;
	}
	// Rejects an empty name and one starting with a space or control character. The signed cast
	// makes bytes from 128 up negative, so they are refused on every platform.
	if (!m || (signed char)m[0] <= ' ') {
		MsgDev(D_WARN, "SV_SetModel: null name\n");
		return;
	}
	SV_SetModel(e, m);
}

int pfnEntIsOnFloor(edict_t *e)
{
	if (!SV_ValidEntity(e, "SV_CheckBottom", D_WARN))
		return 0;
	return SV_CheckBottom(e, 0);
}

// Looks up to 256 units down. Returns -1 when the entity is stuck, 0 when there is no floor within
// reach, and 1 after putting it on the floor.
int pfnDropToFloor(edict_t *e)
{
	if (!SV_ValidEntity(e, "SV_DropToFloor", D_ERROR))
		return 0;
	vec3_t end;
	VectorCopy(e->v.origin, end);
	end[2] -= 256.0f;
	const trace_t trace = SV_Move(e->v.origin, e->v.mins, e->v.maxs, end, MOVE_NORMAL, e);
	if (trace.allsolid)
		return -1;
	if (trace.fraction == 1.0f)
		return 0;
	VectorCopy(trace.endpos, e->v.origin);
	SV_LinkEdict(e, false);
	e->v.flags |= FL_ONGROUND;
	e->v.groundentity = trace.ent;
	return 1;
}

void pfnTraceLine(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip, TraceResult *ptr)
{
	// The game's value is handed on whole as the move type, so it can carry trace flags in its
	// second byte.
	const trace_t trace = SV_Move(v1, vec3_origin, vec3_origin, v2, fNoMonsters, SV_SkipEntity(pentToSkip));
	SV_ConvertTrace(ptr, &trace);
	ptr->pHit = SV_HitOrWorld(trace.ent);
}

void pfnTraceToss(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr)
{
	if (!SV_ValidEntity(pent, "SV_MoveToss", D_WARN))
		return;
	const trace_t trace = SV_MoveToss(pent, pentToIgnore);
	SV_ConvertTrace(ptr, &trace);
}

int pfnTraceMonsterHull(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip,
	TraceResult *ptr)
{
	// An invalid entity is answered as blocked, and the result record is not written.
	if (!SV_ValidEntity(pEdict, "SV_TraceMonsterHull", D_WARN))
		return 1;
	const trace_t trace = SV_Move(v1, pEdict->v.mins, pEdict->v.maxs, v2, fNoMonsters, SV_SkipEntity(pentToSkip));
	if (ptr)
		SV_ConvertTrace(ptr, &trace);
	return trace.allsolid || trace.fraction != 1.0f;
}

// The world's clip hull of that number; any other number is the point hull.
static const hull_t *SV_HullBox(int hullNumber)
{
	// Without a world the box is all zero, so the trace becomes that of a point.
	static const hull_t none = {};
	if (!sv.worldmodel)
		return &none;
	return &sv.worldmodel->hulls[hullNumber >= 0 && hullNumber < MAX_MAP_HULLS ? hullNumber : 0];
}

void pfnTraceHull(const float *v1, const float *v2, int fNoMonsters, int hullNumber, edict_t *pentToSkip,
	TraceResult *ptr)
{
	const hull_t *hull = SV_HullBox(hullNumber);
	// The hull supplies only the size of the box; for each brush entity SV_HullForBsp then picks a
	// hull from that size again.
	const trace_t trace = SV_Move(v1, hull->clip_mins, hull->clip_maxs, v2, fNoMonsters, SV_SkipEntity(pentToSkip));
	SV_ConvertTrace(ptr, &trace);
}

// Traces against this entity alone, leaving out the world, the groups and the skip rules.
void pfnTraceModel(const float *v1, const float *v2, int hullNumber, edict_t *pent, TraceResult *ptr)
{
	if (!ptr)
		return;
	if (!SV_ValidEntity(pent, "TraceModel", D_WARN))
		return;
	const hull_t *hull = SV_HullBox(hullNumber);
	trace_t trace;
	if (pent->v.solid == SOLID_CUSTOM) {
		// without the game's clip function nothing is hit
		SV_ClearTrace(&trace, v2);
		trace.allsolid = false;
	} else if (SV_IsBrushModel(SV_ModelOf(pent))) {
		// The entity poses as a solid pusher for one trace, so its brush hulls are used whatever
		// its real solidity, and no design error is reported. Both fields must be put back before
		// the game sees the entity again.
		const int movetype = pent->v.movetype, solid = pent->v.solid;
		pent->v.movetype = MOVETYPE_PUSH;
		pent->v.solid = SOLID_BSP;
		SV_ClipMoveToEntity(pent, v1, hull->clip_mins, hull->clip_maxs, v2, &trace);
		pent->v.movetype = movetype;
		pent->v.solid = solid;
	} else {
		SV_ClipMoveToEntity(pent, v1, hull->clip_mins, hull->clip_maxs, v2, &trace);
	}
	SV_ConvertTrace(ptr, &trace);
}

// The surface of a brush entity that the line meets, carried into the entity's frame.
static msurface_t *SV_TraceSurface(edict_t *ent, const vec3_t start, const vec3_t end)
{
	model_t *mod = SV_ModelOf(ent);
	if (!SV_IsBrushModel(mod))
		return NULL;
	vec3_t offset, start_l, end_l;
	const hull_t *hull = SV_HullForBsp(ent, vec3_origin, vec3_origin, offset);
	if (!hull)
		return NULL;
	if (!VectorCompare(ent->v.angles, vec3_origin)) {
		matrix4x4 matrix;
		Matrix4x4_CreateFromEntity(matrix, ent->v.angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, start_l);
		Matrix4x4_VectorITransform(matrix, end, end_l);
	} else {
		VectorSubtract(start, offset, start_l);
		VectorSubtract(end, offset, end_l);
	}
	// A box of size zero asks for the point hull, whose clip nodes are numbered like the model's
	// drawing nodes, so its first clip node serves as an index into nodes.
	return PM_RecursiveSurfCheck(mod, &mod->nodes[hull->firstclipnode], start_l, end_l);
}

const char *pfnTraceTexture(edict_t *pTextureEntity, const float *v1, const float *v2)
{
	if (!SV_ValidEntity(pTextureEntity, "TraceTexture", D_WARN))
		return NULL;
	const msurface_t *surf = SV_TraceSurface(pTextureEntity, v1, v2);
	// The name is the texture's own string, not a copy. NULL means that the entity is no brush
	// model or the line met no textured surface.
	return surf && surf->texinfo && surf->texinfo->texture ? surf->texinfo->texture->name : NULL;
}

int pfnPointContents(const float *rgflVector)
{
	return SV_PointContents(rgflVector);
}
