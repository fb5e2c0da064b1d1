// sv_edict.cpp — the entity slots: allocation with a reuse delay, freeing, the game's private
// data and objects, the conversions by pointer, index and byte offset from slot 0, and the
// searches by string field, in a sphere and by variables address.
#include <stddef.h>
#include "sv_game.h"
#include "sv_world.h"

// Hands out, recycles and searches the slots of svgame.edicts, where slot 0 is the world, slots 1
// to maxClients belong to players and the rest to game entities. numEntities marks how far the
// array has been used: freeing a slot only sets its free flag, so every walk has to test that
// flag. A named entity takes a slot from SV_AllocEdict, is reset by SV_InitEdict and is then
// filled by its spawn function. The clock, client states and server activity come through hooks;
// until those are set, time reads 0 and the searches pass over all player slots. The field and
// sphere searches answer with the world when nothing matches.
static sv_edict_hooks_t sv_edict_hooks;

// The hooks are copied, so the caller's structure need not outlive the call, but the pointer must
// not be NULL.
void SV_SetEdictHooks(const sv_edict_hooks_t *hooks)
{
	sv_edict_hooks = *hooks;
}

static double SV_Time(void)
{
	return sv_edict_hooks.time ? sv_edict_hooks.time() : 0.0;
}

// Slot index (1 to maxClients) holds a client, a spawned one with spawned_only.
static qboolean SV_IsClientSlot(int index, qboolean spawned_only)
{
	// The hook counts clients from 0, so slot 1 asks about client 0.
	return sv_edict_hooks.client && sv_edict_hooks.client(index - 1, spawned_only);
}

#define ENTVARS_STRING(type, name) { type, #name, (int)offsetof(entvars_t, name), 1, 0 }
// SV_FindEntityByString compares against each row's name, so the table must fill all
// SV_ENTVARS_STRINGS rows; a row left out would have a NULL name. Each listed field must be a
// string_t, because the search copies it out as one.
const TYPEDESCRIPTION gEntvarsDescription[SV_ENTVARS_STRINGS] = {
	ENTVARS_STRING(FIELD_STRING, classname), ENTVARS_STRING(FIELD_STRING, globalname),
	ENTVARS_STRING(FIELD_MODELNAME, model), ENTVARS_STRING(FIELD_MODELNAME, viewmodel),
	ENTVARS_STRING(FIELD_MODELNAME, weaponmodel), ENTVARS_STRING(FIELD_STRING, target),
	ENTVARS_STRING(FIELD_STRING, targetname), ENTVARS_STRING(FIELD_STRING, netname),
	ENTVARS_STRING(FIELD_STRING, message), ENTVARS_STRING(FIELD_SOUNDNAME, noise),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise1), ENTVARS_STRING(FIELD_SOUNDNAME, noise2),
	ENTVARS_STRING(FIELD_SOUNDNAME, noise3),
};

// The index of a slot pointer inside the slot array, or -1.
static int SV_SlotIndex(const edict_t *pEdict)
{
	if (!pEdict || !svgame.edicts || (uintptr_t)pEdict < (uintptr_t)svgame.edicts)
		return -1;
	// The division rounds down, so a pointer into the middle of a slot yields that slot's index.
	// The bound is maxEntities, so callers that need a slot already in use compare with
	// numEntities themselves.
	const uintptr_t index = ((uintptr_t)pEdict - (uintptr_t)svgame.edicts) / sizeof(edict_t);
	return index < (uintptr_t)svgame.globals->maxEntities ? (int)index : -1;
}

entvars_t *pfnGetVarsOfEnt(edict_t *pEdict)
{
	return pEdict ? &pEdict->v : NULL;
}

edict_t *pfnPEntityOfEntIndex(int iEntIndex)
{
	// Freed slots are returned as well; a caller that needs a live entity has to check.
	if (iEntIndex < 0 || iEntIndex >= svgame.numEntities)
		return NULL;
	return svgame.edicts + iEntIndex;
}

// The inverse of pfnEntOffsetOfPEntity: an offset the game made up names no slot.
edict_t *pfnPEntityOfEntOffset(int iEntOffset)
{
	if (iEntOffset < 0 || iEntOffset % (int)sizeof(edict_t))
		return NULL;
	return pfnPEntityOfEntIndex(iEntOffset / (int)sizeof(edict_t));
}

int pfnEntOffsetOfPEntity(const edict_t *pEdict)
{
	if (SV_SlotIndex(pEdict) < 0)
		return 0;
	return (int)((uintptr_t)pEdict - (uintptr_t)svgame.edicts);
}

int pfnIndexOfEdict(const edict_t *pEdict)
{
	const int index = SV_SlotIndex(pEdict);
	// 0 means either the world or a pointer outside the used slots, so this result alone does not
	// prove a pointer valid.
	return index >= 0 && index < svgame.numEntities ? index : 0;
}

qboolean SV_IsLiveEdict(const edict_t *pEdict)
{
	const int index = SV_SlotIndex(pEdict);
	// The pointer must be the exact start of a slot. The free flag is read last, once the index
	// has shown that the memory belongs to the array.
	return index >= 0 && index < svgame.numEntities && pEdict == svgame.edicts + index && !pEdict->free;
}

void SV_FreePrivateData(edict_t *pEdict)
{
	if (!pEdict || !pEdict->pvPrivateData)
		return;
	// The game is told while its data is still in place, so the callback can clean up whatever the
	// data holds.
	if (svgame.dllFuncs2.pfnOnFreeEntPrivateData)
		svgame.dllFuncs2.pfnOnFreeEntPrivateData(pEdict);
	// the game may have put a pointer of its own there
	if (Mem_IsAllocatedExt(svgame.mempool, pEdict->pvPrivateData))
		Mem_Free(pEdict->pvPrivateData);
	pEdict->pvPrivateData = NULL;
}

void SV_InitEdict(edict_t *pEdict)
{
	Assert(pEdict != NULL);
	SV_FreePrivateData(pEdict);
	// Clearing the variables also wipes the link back to the slot and the controllers, which is
	// why both are set again afterwards. The serial number lies outside them and survives reuse.
	Q_memset(&pEdict->v, 0, sizeof(pEdict->v));
	pEdict->v.pContainingEntity = pEdict;
	for (byte &controller : pEdict->v.controller)
		controller = 127;
	pEdict->free = false;
}

// The first free game slot that has rested, or NULL.
static edict_t *SV_RestedEdict(void)
{
	const double time = SV_Time();
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		// A slot freed at 10.0 can be reused only after 10.5, but one freed during the first two
		// seconds is available at once.
		if (e->free && (e->freetime < 2.0f || time - e->freetime > 0.5))
			return e;
	}
	return NULL;
}

qboolean SV_HasFreeEdict(void)
{
	// Lets a caller ask first, because SV_AllocEdict ends the server when no slot is left.
	return svgame.numEntities < svgame.globals->maxEntities || SV_RestedEdict();
}

edict_t *SV_AllocEdict(void)
{
	edict_t *e = SV_RestedEdict();
	if (!e) {
		if (svgame.numEntities >= svgame.globals->maxEntities)
			Sys_Error("ED_AllocEdict: no free edicts\n");
		e = svgame.edicts + svgame.numEntities++;
	}
	SV_InitEdict(e);
	return e;
}

void SV_FreeEdict(edict_t *pEdict)
{
	Assert(pEdict != NULL && !pEdict->free);
	SV_UnlinkEdict(pEdict);
	entvars_t *v = &pEdict->v;
	// While the server is active, an entity with a global name is hidden and stopped rather than
	// freed. Its slot, name and private data stay, and FL_KILLME is cleared so that the flag no
	// longer asks for its removal.
	if (v->globalname && sv_edict_hooks.active && sv_edict_hooks.active()) {
		v->flags &= ~FL_KILLME;
		v->solid = SOLID_NOT;
		v->effects = EF_NODRAW;
		v->movetype = MOVETYPE_NONE;
		v->modelindex = 0;
		v->nextthink = -1.0f;
		return;
	}
	SV_FreePrivateData(pEdict);
	// The new serial number lets a reference that stored the old one notice that the slot has
	// changed hands.
	pEdict->serialnumber++;
	pEdict->freetime = (float)SV_Time();
	pEdict->free = true;
	v->solid = SOLID_NOT;
	v->flags = 0;
	v->takedamage = v->frame = v->scale = v->gravity = 0.0f;
	for (int i = 0; i < 3; i++)
		v->angles[i] = v->origin[i] = 0.0f;
	v->model = 0;
	v->modelindex = 0;
	v->nextthink = -1.0f;
	v->colormap = 0;
}

void SV_FreeEdicts(void)
{
	// numEntities is not lowered, and entities with a global name stay in their slots if the
	// active hook still reports true.
	for (int i = 0; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free)
			SV_FreeEdict(svgame.edicts + i);
}

edict_t *SV_AllocPrivateData(edict_t *pEdict, string_t className)
{
	const char *name = SV_GetString(className);
	// NULL takes a new slot and a freed entity is reset first, while a live one keeps its
	// variables and only gets the new class name.
	if (!pEdict) {
		pEdict = SV_AllocEdict();
	} else if (pEdict->free) {
		SV_InitEdict(pEdict);
		MsgDev(D_WARN, "SV_AllocPrivateData: entity %s is freed!\n", name);
	}
	pEdict->v.classname = className;
	pEdict->v.pContainingEntity = pEdict;
	LINK_ENTITY_FUNC spawn = SV_FindEntitySpawnFunction(name);
	if (spawn) {
		spawn(&pEdict->v);
		return pEdict;
	}
	MsgDev(D_ERROR, "No spawn function for %s\n", name);
	// This frees an entity the caller passed in as well, so after a NULL result it must not be
	// used as a live one.
	SV_FreeEdict(pEdict);
	return NULL;
}

edict_t *pfnCreateNamedEntity(string_t className)
{
	return SV_AllocPrivateData(NULL, className);
}

void pfnRemoveEntity(edict_t *e)
{
	if (!e || e->free) {
		MsgDev(D_ERROR, "SV_RemoveEntity: entity already freed\n");
		return;
	}
	// A pointer outside the used slots also gives 0, so it is refused along with the world.
	const int index = pfnIndexOfEdict(e);
	if (index > svgame.globals->maxClients)
		SV_FreeEdict(e);
	else
		MsgDev(D_ERROR, "SV_RemoveEntity: can't delete %s\n", index ? "client" : "world");
}

const char *SV_ClassName(const edict_t *pEdict)
{
	if (!pEdict)
		return "(null)";
	return pEdict->free ? "freed" : SV_GetString(pEdict->v.classname);
}

// Rounded to 16 bytes in the size's own range: a size that would round past it is refused
// rather than wrapped into a small block.
void *pfnPvAllocEntPrivateData(edict_t *pEdict, int32_t cb)
{
	Assert(pEdict != NULL);
	// The old data goes first, so a request that is empty or too large still leaves the entity
	// without any.
	SV_FreePrivateData(pEdict);
	if (cb <= 0)
		return NULL;
	if (cb > INT32_MAX - 15) {
		MsgDev(D_ERROR, "pfnPvAllocEntPrivateData: %d bytes is too large\n", cb);
		return NULL;
	}
	// Adding 15 and clearing the low four bits rounds up: 20 becomes 35 and then 32, while 16
	// stays 16.
	pEdict->pvPrivateData = Mem_Alloc(svgame.mempool, (size_t)((cb + 15) & ~15));
	return pEdict->pvPrivateData;
}

void *pfnPvEntPrivateData(edict_t *pEdict)
{
	return pEdict ? pEdict->pvPrivateData : NULL;
}

edict_t *SV_FindEntityByString(edict_t *pStartEdict, const char *pszField, const char *pszValue)
{
	edict_t *world = svgame.edicts;
	if (!pszValue || !*pszValue)
		return world;
	const TYPEDESCRIPTION *field = NULL;
	for (const TYPEDESCRIPTION &row : gEntvarsDescription)
		if (pszField && !Q_strcmp(row.fieldName, pszField))
			field = &row;
	if (!field) {
		MsgDev(D_ERROR, "SV_FindEntityByString: field %s not a string\n", pszField);
		return world;
	}
	// With a single client slot, the player can be found before it has spawned; with more, only
	// spawned clients match.
	const qboolean spawned_only = svgame.globals->maxClients != 1;
	// The search begins after the given entity, so passing each result back in walks through all
	// matches until the world comes back. NULL has index 0 and starts at slot 1.
	for (int i = pfnIndexOfEdict(pStartEdict) + 1; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		if (e->free || (i <= svgame.globals->maxClients && !SV_IsClientSlot(i, spawned_only)))
			continue;
		string_t value;
		Q_memcpy(&value, (const byte *)&e->v + field->fieldOffset, sizeof(value));
		// an unset field never matches
		if (value && !Q_strcmp(SV_GetString(value), pszValue))
			return e;
	}
	return world;
}

edict_t *pfnFindEntityInSphere(edict_t *pStartEdict, const float *org, float flRadius)
{
	const float radius2 = flRadius * flRadius;
	// A start entity freed since the last call sends the search back to slot 1.
	const int start = pStartEdict && !pStartEdict->free ? pfnIndexOfEdict(pStartEdict) + 1 : 1;
	for (int i = start; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		if (e->free || (i <= svgame.globals->maxClients && !SV_IsClientSlot(i, true)))
			continue;
		float distance2 = 0.0f;
		// Measures from the point to the nearest part of the entity's box, with an axis inside the
		// box adding nothing. For a box from 0 to 10 on each axis and a point at (13, 5, 5) the
		// sum is 9, so a radius of 3 just matches. The loop stops once the sum is too large.
		for (int j = 0; j < 3 && distance2 <= radius2; j++) {
			float d = 0.0f;
			if (org[j] < e->v.absmin[j])
				d = org[j] - e->v.absmin[j];
			else if (org[j] > e->v.absmax[j])
				d = org[j] - e->v.absmax[j];
			distance2 += d * d;
		}
		if (distance2 <= radius2)
			return e;
	}
	return svgame.edicts;
}

// From the address alone: the variables of slot n are at a fixed distance from slot 0's.
edict_t *pfnFindEntityByVars(entvars_t *pvars)
{
	if (!pvars || !svgame.edicts)
		return NULL;
	const uintptr_t first = (uintptr_t)&svgame.edicts[0].v;
	// A remainder means the address is not the start of any slot's variables.
	if ((uintptr_t)pvars < first || ((uintptr_t)pvars - first) % sizeof(edict_t))
		return NULL;
	const uintptr_t index = ((uintptr_t)pvars - first) / sizeof(edict_t);
	if (index >= (uintptr_t)svgame.numEntities)
		return NULL;
	edict_t *e = svgame.edicts + index;
	// The address decides which slot it is, so a link the game has overwritten is repaired here
	// rather than trusted.
	if (e->v.pContainingEntity != e) {
		MsgDev(D_NOTE, "fixing pContainingEntity for %s\n", SV_ClassName(e));
		e->v.pContainingEntity = e;
	}
	return e;
}

int pfnNumberOfEntities(void)
{
	// Counts the live slots, the world included, so the result can be lower than numEntities.
	int used = 0;
	for (int i = 0; i < svgame.numEntities; i++)
		used += !svgame.edicts[i].free;
	return used;
}
