// sv_pmove.h — player movement: one command of a client or a bot run through the game's movement
// code over the shared record, the physics-entity lists around the player, and the callbacks the
// movement code calls.
#pragma once
#include "pm_defs.h"
#include "physint.h"
#include "sv_state.h"

// Prepares the shared record once the game library is loaded: the hull boxes (the game may
// override them), the callbacks, then the game's own preparation.
void SV_InitClientMove(void);
// Runs one command for a client slot; above 50 ms it runs as two halves.
void SV_RunCmd(sv_client_t *cl, usercmd_t *ucmd, int random_seed);
// Fills one physics entity; false when the entity has no model.
qboolean SV_CopyEdictToPhysEnt(physent_t *pe, edict_t *ed);
// The solid entities of the area tree near the player into physents and visents.
void SV_AddLinksToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs);
// The ladders (non-solid brushes in the water lists) near the player into moveents.
void SV_AddLaddersToPmove(areanode_t *node, const vec3_t pmove_mins, const vec3_t pmove_maxs);
// Empties the four lists; when the server deactivates.
void SV_ClearPhysEnts(void);
// The player's box against a SOLID_CUSTOM physent: the game's clip when it offers one, else the
// trace is left open.
void SV_ClipPMoveToEntity(physent_t *pe, const float *start, const float *mins, const float *maxs,
	const float *end, pmtrace_t *tr);
// A movement trace as a server trace that hits ent.
void SV_ConvertPMTrace(trace_t *out, const pmtrace_t *in, edict_t *ent);

// What the movement needs of the connection layer; an unset hook does nothing or answers NULL.
typedef struct
{
	qboolean (*refresh_userinfo)(sv_client_t *cl); // impulse 204: everyone's userinfo again, throttled
	edict_t *(*fake_connect)(const char *netname); // a new bot
} sv_move_hooks_t;
void SV_SetMoveHooks(const sv_move_hooks_t *hooks);

// Engine functions of the game's table.
edict_t *pfnCreateFakeClient(const char *netname);
void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove,
	float upmove, unsigned short buttons, byte impulse, byte msec);
