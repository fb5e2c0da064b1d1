// sv_unlag.h — lag compensation: while one client's movement command runs, the other players
// stand where that client saw them, taken from the snapshots it was sent; afterwards they go back.
#pragma once
#include "sv_state.h"

// Displaces the other spawned players for cl's command; the records start cleared every time.
void SV_SetupMoveInterpolant(sv_client_t *cl);
// Puts back every player the set-up displaced and the command left where it was put; ends the
// set-up.
void SV_RestoreMoveInterpolant(sv_client_t *cl);
// The position and absolute box of player edictnum (a 0-based slot) before the displacement; the
// arguments are left alone unless that player is displaced now.
void SV_GetTrueOrigin(sv_client_t *cl, int edictnum, vec3_t origin);
void SV_GetTrueMinMax(sv_client_t *cl, int edictnum, vec3_t mins, vec3_t maxs);

// Compensation applies to cl: the game allows it, sv_unlag is on, more than one slot, cl is a
// spawned human that predicts its weapons and asked for it.
qboolean SV_ShouldUnlagForPlayer(const sv_client_t *cl);
// The state of entity number index in a sent frame; NULL when it is not there or the frame's
// states have left the shared ring.
entity_state_t *SV_FindEntInPack(int index, const client_frame_t *frame);
// More than 128 units apart on some axis: a jump, not a move.
qboolean SV_UnlagCheckTeleport(const vec3_t old_pos, const vec3_t new_pos);
