// edict.h — one entity slot as the engine and the game library share it: the engine's bookkeeping
// (free mark, area links, touched leafs), the game's private object and the entity variables.
#pragma once
#include "progdefs.h"

#define MAX_ENT_LEAFS 48 // map leafs an entity remembers; beyond that the area tree is searched

// A node of a circular doubly linked list; an empty list is a node linked to itself.
typedef struct link_s
{
	struct link_s *prev, *next;
} link_t;

struct edict_s
{
	qboolean free;    // slot not in use
	int serialnumber; // incremented each time the slot is freed
	link_t area;      // link into the area tree
	int headnode;     // first BSP node the box straddles, -1 when none
	int num_leafs;
	short leafnums[MAX_ENT_LEAFS]; // BSP leaf index minus 1
	float freetime;   // server time at which the slot was freed
	void *pvPrivateData; // the game's object for this entity
	entvars_t v;
};

#if defined(__i386__)
static_assert(sizeof(edict_t) == 804, "edict_t layout");
TALV_OFFSET(edict_t, area, 8);
TALV_OFFSET(edict_t, headnode, 16);
TALV_OFFSET(edict_t, leafnums, 24);
TALV_OFFSET(edict_t, freetime, 120);
TALV_OFFSET(edict_t, pvPrivateData, 124);
TALV_OFFSET(edict_t, v, 128);
#endif
