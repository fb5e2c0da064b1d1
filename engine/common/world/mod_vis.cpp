// mod_vis.cpp — visibility: the run-length row coding, the leaf and box queries on the world, and
// the hearability sets built from the visibility rows at every new world.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "mod_local.h"
#include "host_error.h"
#include "mathlib.h"
#include "world.h"

// One row buffer for every query, sized from the world: a coded row can take up to twice the
// row's bytes (a zero byte becomes a pair), and the hearability builder works in whole words.
static poolhandle_t vis_pool;
static byte *vis_row;
static size_t vis_row_capacity;

// The hearability rows of the current world (in its pool); their end bounds every decode.
static const byte *phs_data;
static size_t phs_size;

size_t Mod_RowBytes(void)
{
	return ((size_t)worldmodel->numleafs + 7) >> 3;
}

static byte *Mod_RowBuffer(void)
{
	const size_t need = 2 * (((size_t)worldmodel->numleafs + 31) >> 5 << 2) + 4;
	if (vis_row_capacity < need) {
		if (!vis_pool)
			vis_pool = Mem_AllocPool("Visibility");
		vis_row = (byte *)Mem_Realloc(vis_pool, vis_row, need);
		vis_row_capacity = need;
	}
	return vis_row;
}

// Codes r bytes of in into out; the coded length.
static size_t Mod_CompressRow(const byte *in, size_t r, byte *out)
{
	byte *dest = out;
	for (size_t j = 0; j < r; j++) {
		*dest++ = in[j];
		if (in[j])
			continue;
		int rep = 1;
		for (j++; j < r && !in[j] && rep < 255; j++)
			rep++;
		*dest++ = (byte)rep;
		j--;
	}
	return (size_t)(dest - out);
}

// Decodes one row of r bytes from in, reading nothing at or past end.
static void Mod_DecompressRow(const byte *in, const byte *end, byte *out, size_t r)
{
	size_t j = 0;
	while (j < r && in < end) {
		if (*in) {
			out[j++] = *in++;
			continue;
		}
		if (end - in < 2)
			break;
		size_t c = in[1];
		in += 2;
		if (c > r - j)
			c = r - j;
		memset(out + j, 0, c);
		j += c;
	}
	// a row cut short by its data sees nothing beyond it
	if (j < r)
		memset(out + j, 0, r - j);
}

// Where a coded row's data ends: the visibility lump, the hearability rows, or for a row of
// anywhere else the longest a row can code to.
static const byte *Mod_RowEnd(const byte *in, size_t r)
{
	const byte *vis = worldmodel->visdata;
	if (vis && in >= vis && in < vis + world.visdatasize)
		return vis + world.visdatasize;
	if (phs_data && in >= phs_data && in < phs_data + phs_size)
		return phs_data + phs_size;
	return in + 2 * r;
}

static byte *Mod_AllVisible(void)
{
	byte *row = Mod_RowBuffer();
	memset(row, 0xFF, Mod_RowBytes());
	return row;
}

byte *Mod_CompressVis(const byte *in, size_t *size)
{
	if (!worldmodel) {
		Host_MapDesignError("Mod_CompressVis: no worldmodel\n");
		return NULL;
	}
	byte *row = Mod_RowBuffer();
	const size_t len = Mod_CompressRow(in, Mod_RowBytes(), row);
	if (size)
		*size = len;
	return row;
}

byte *Mod_DecompressVis(const byte *in)
{
	if (!worldmodel) {
		Host_MapDesignError("Mod_DecompressVis: no worldmodel\n");
		return NULL;
	}
	if (!in)
		return Mod_AllVisible();
	const size_t r = Mod_RowBytes();
	byte *row = Mod_RowBuffer();
	Mod_DecompressRow(in, Mod_RowEnd(in, r), row, r);
	return row;
}

static byte *Mod_LeafRow(mleaf_t *leaf, model_t *model, qboolean hearable)
{
	if (!worldmodel) {
		Host_MapDesignError("Mod_DecompressVis: no worldmodel\n");
		return NULL;
	}
	if (!model || !leaf || leaf == model->leafs || !model->visdata)
		return Mod_AllVisible();
	return Mod_DecompressVis(hearable ? leaf->compressed_pas : leaf->compressed_vis);
}

byte *Mod_LeafPVS(mleaf_t *leaf, model_t *model)
{
	return Mod_LeafRow(leaf, model, false);
}

byte *Mod_LeafPHS(mleaf_t *leaf, model_t *model)
{
	return Mod_LeafRow(leaf, model, true);
}

mleaf_t *Mod_PointInLeaf(const vec3_t p, mnode_t *node)
{
	Assert(node != NULL);
	while (node->contents >= 0) {
		const mplane_t *plane = node->plane;
		const float d = plane->type < 3 ? p[plane->type] - plane->dist : DotProduct(p, plane->normal) - plane->dist;
		node = node->children[d > 0 ? 0 : 1];
	}
	return (mleaf_t *)node;
}

int Mod_PointLeafnum(const vec3_t p)
{
	if (!worldmodel)
		return 0;
	return (int)(Mod_PointInLeaf(p, worldmodel->nodes) - worldmodel->leafs);
}

typedef struct
{
	int count, maxcount;
	qboolean overflowed;
	short *list;
	vec3_t mins, maxs;
	int topnode;
} leaflist_t;

static void Mod_BoxLeafnums_r(leaflist_t *ll, mnode_t *node)
{
	while (node->contents >= 0) {
		const mplane_t *plane = node->plane;
		int sides;
		if (plane->type < 3)
			sides = ll->mins[plane->type] >= plane->dist ? 1 : plane->dist >= ll->maxs[plane->type] ? 2 : 3;
		else
			sides = BoxOnPlaneSide(ll->mins, ll->maxs, plane);
		if (sides == 3) {
			if (ll->topnode == -1)
				ll->topnode = (int)(node - worldmodel->nodes);
			Mod_BoxLeafnums_r(ll, node->children[0]);
			node = node->children[1];
		} else {
			node = node->children[sides - 1];
		}
	}
	const mleaf_t *leaf = (const mleaf_t *)node;
	if (leaf->contents == CONTENTS_SOLID)
		return;
	if (ll->count < ll->maxcount)
		ll->list[ll->count++] = (short)(leaf - worldmodel->leafs - 1);
	else
		ll->overflowed = true;
}

int Mod_BoxLeafnums(const vec3_t mins, const vec3_t maxs, short *list, int listsize, int *topnode)
{
	if (!worldmodel)
		return 0;
	leaflist_t ll = {};
	VectorCopy(mins, ll.mins);
	VectorCopy(maxs, ll.maxs);
	ll.maxcount = listsize;
	ll.list = list;
	ll.topnode = -1;
	Mod_BoxLeafnums_r(&ll, worldmodel->nodes);
	if (topnode)
		*topnode = ll.topnode;
	return ll.count;
}

qboolean Mod_BoxVisible(const vec3_t mins, const vec3_t maxs, const byte *visbits)
{
	if (!mins || !maxs || !visbits)
		return true;
	short leafList[256];
	const int count = Mod_BoxLeafnums(mins, maxs, leafList, 256, NULL);
	for (int i = 0; i < count; i++) {
		const int leafnum = leafList[i];
		if (leafnum != -1 && (visbits[leafnum >> 3] & (1 << (leafnum & 7))))
			return true;
	}
	return false;
}

void Mod_AmbientLevels(const vec3_t p, byte *pvolumes)
{
	if (!worldmodel || !p || !pvolumes)
		return;
	const mleaf_t *leaf = Mod_PointInLeaf(p, worldmodel->nodes);
	memcpy(pvolumes, leaf->ambient_sound_level, NUM_AMBIENTS);
}

static int Mod_CountBits(const uint32_t *row, size_t words)
{
	int bits = 0;
	for (size_t i = 0; i < words; i++)
		bits += __builtin_popcount(row[i]);
	return bits;
}

// By coded row, then by leaf.
static int Mod_CompareRowKey(const void *a, const void *b)
{
	const uintptr_t *x = (const uintptr_t *)a, *y = (const uintptr_t *)b;
	if (x[0] != y[0])
		return x[0] < y[0] ? -1 : 1;
	return x[1] < y[1] ? -1 : x[1] > y[1];
}

// Hearability: a leaf hears every leaf that a leaf it sees can see. Leafs that share one coded
// visibility row share one hearability row, each distinct row is ORed in once per leaf, and a row
// that is already full stops early: a map whose every leaf sees everything builds in linear time
// with two rows of scratch memory.
void Mod_CalcPHS(void)
{
	phs_data = NULL;
	phs_size = 0;
	// the loader keeps the visible-leaf count below the leaf count, so leafs 0..n all exist
	if (!worldmodel || !worldmodel->visdata || !world.visdatasize || worldmodel->numleafs <= 0)
		return;
	MsgDev(D_NOTE, "Building PAS...\n");
	const double start = Sys_DoubleTime();
	model_t *w = worldmodel;
	const int n = w->numleafs;
	const size_t words = ((size_t)n + 31) >> 5;
	const size_t r = ((size_t)n + 7) >> 3;
	poolhandle_t pool = w->mempool;

	// the representative leaf of every distinct coded row: sort (row, leaf) pairs by row
	uintptr_t(*keys)[2] = (uintptr_t(*)[2])Mem_Alloc(pool, sizeof(*keys) * (size_t)(n + 1));
	for (int i = 0; i <= n; i++) {
		keys[i][0] = i ? (uintptr_t)w->leafs[i].compressed_vis : 0; // leaf 0 sees everything
		keys[i][1] = (uintptr_t)i;
	}
	qsort(keys, (size_t)n + 1, sizeof(*keys), Mod_CompareRowKey);
	int *rep = (int *)Mem_Alloc(pool, sizeof(int) * (size_t)(n + 1));
	int *stamp = (int *)Mem_Alloc(pool, sizeof(int) * (size_t)(n + 1));
	int(*bits)[2] = (int(*)[2])Mem_Alloc(pool, sizeof(*bits) * (size_t)(n + 1)); // seen, heard
	for (int i = 0; i <= n; i++) {
		const int first = i && keys[i][0] == keys[i - 1][0] ? rep[keys[i - 1][1]] : (int)keys[i][1];
		rep[keys[i][1]] = first;
		stamp[i] = -1;
	}
	Mem_Free(keys);

	uint32_t *phs = (uint32_t *)Mem_Alloc(pool, words * 4);
	uint32_t *other = (uint32_t *)Mem_Alloc(pool, words * 4);
	uint32_t full_tail = (n & 31) ? (1u << (n & 31)) - 1 : 0xFFFFFFFFu;
	const size_t limit = 32 * world.visdatasize;
	size_t capacity = 2 * r + 4, total = 0;
	byte *out = (byte *)Mem_Alloc(pool, capacity);
	size_t *offsets = (size_t *)Mem_Alloc(pool, sizeof(size_t) * (size_t)(n + 1));
	byte *coded = (byte *)Mem_Alloc(pool, 2 * r + 4);
	int visible = 0, audible = 0;

	for (int i = 0; i <= n; i++) {
		if (rep[i] < i) {
			// the same visibility row as an earlier leaf: the same hearability row
			offsets[i] = offsets[rep[i]];
			if (i < n)
				visible += bits[rep[i]][0], audible += bits[rep[i]][1];
			continue;
		}
		const byte *vis = w->leafs[i].compressed_vis;
		memset(phs, 0, words * 4);
		if (i == 0 || !vis)
			memset(phs, 0xFF, r);
		else
			Mod_DecompressRow(vis, Mod_RowEnd(vis, r), (byte *)phs, r);
		if (words)
			phs[words - 1] &= full_tail;
		bits[i][0] = Mod_CountBits(phs, words);

		stamp[i] = i;
		qboolean full = bits[i][0] == n;
		for (size_t wi = 0; wi < words && !full; wi++) {
			uint32_t set = phs[wi];
			while (set && !full) {
				const int leafnum = (int)(wi * 32) + __builtin_ctz(set) + 1;
				set &= set - 1;
				if (leafnum > n || stamp[rep[leafnum]] == i)
					continue;
				stamp[rep[leafnum]] = i;
				const byte *row = w->leafs[leafnum].compressed_vis;
				if (!row) {
					memset(phs, 0xFF, r);
					phs[words - 1] &= full_tail;
					full = true;
					break;
				}
				memset(other, 0, words * 4);
				Mod_DecompressRow(row, Mod_RowEnd(row, r), (byte *)other, r);
				for (size_t k = 0; k < words; k++)
					phs[k] |= other[k];
			}
		}
		bits[i][1] = Mod_CountBits(phs, words);
		if (i && i < n)
			visible += bits[i][0], audible += bits[i][1];

		const size_t len = Mod_CompressRow((const byte *)phs, r, coded);
		if (total + len > limit) {
			const char *have = Q_pretifymem((float)(total + len), 2);
			Host_Error("CalcPHS: vismap expansion overflow %s > %s\n", have, Q_pretifymem((float)limit, 2));
		}
		if (total + len > capacity) {
			capacity = (total + len) * 2;
			out = (byte *)Mem_Realloc(pool, out, capacity);
		}
		memcpy(out + total, coded, len);
		offsets[i] = total;
		total += len;
	}

	out = (byte *)Mem_Realloc(pool, out, total ? total : 1);
	for (int i = 0; i <= n; i++)
		w->leafs[i].compressed_pas = out + offsets[i];
	phs_data = out;
	phs_size = total;
	Mem_Free(offsets);
	Mem_Free(coded);
	Mem_Free(other);
	Mem_Free(phs);
	Mem_Free(bits);
	Mem_Free(stamp);
	Mem_Free(rep);

	MsgDev(D_NOTE, "Average leaves visible / audible / total: %i / %i / %i\n", visible / n, audible / n, n);
	MsgDev(D_NOTE, "PAS building time: %g secs\n", Sys_DoubleTime() - start);
}
