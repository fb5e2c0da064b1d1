// zirov_entities.cpp — the entity classes, one export per class name. Each notes its call; the
// engine finds them by name in the library's exports.
#include "zirov.h"

void Zirov_Spawned(const char *classname, entvars_t *pev)
{
	Zirov_Print("zirov: spawn %s\n", classname);
}

#define ZIROV_ENTITY(classname) \
	TALV_EXTERN_C TALV_EXPORT void classname(entvars_t *pev) { Zirov_Spawned(#classname, pev); }

ZIROV_ENTITY(worldspawn)
ZIROV_ENTITY(info_player_start)
ZIROV_ENTITY(info_player_deathmatch)
ZIROV_ENTITY(func_door)
ZIROV_ENTITY(trigger_multiple)

// Thinks every tenth of a second from its spawn on.
TALV_EXTERN_C TALV_EXPORT void zirov_thinker(entvars_t *pev)
{
	Zirov_Spawned("zirov_thinker", pev);
	pev->nextthink = gpGlobals->time + 0.1f;
}

// Carries its state across levels under a global name.
TALV_EXTERN_C TALV_EXPORT void zirov_global(entvars_t *pev)
{
	Zirov_Spawned("zirov_global", pev);
	if (!pev->globalname)
		pev->globalname = g_engfuncs.pfnAllocString("zirov_global_state");
}
