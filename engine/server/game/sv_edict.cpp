// sv_edict.cpp — the entity slots as the game names them: by pointer, by index and by byte
// offset from slot 0.
#include "sv_game.h"

// The index of a slot pointer inside the slot array, or -1.
static int SV_SlotIndex(const edict_t *pEdict)
{
	if (!pEdict || !svgame.edicts || (uintptr_t)pEdict < (uintptr_t)svgame.edicts)
		return -1;
	const uintptr_t index = ((uintptr_t)pEdict - (uintptr_t)svgame.edicts) / sizeof(edict_t);
	return index < (uintptr_t)svgame.globals->maxEntities ? (int)index : -1;
}

entvars_t *pfnGetVarsOfEnt(edict_t *pEdict)
{
	return pEdict ? &pEdict->v : NULL;
}

edict_t *pfnPEntityOfEntIndex(int iEntIndex)
{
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
	return index >= 0 && index < svgame.numEntities ? index : 0;
}
