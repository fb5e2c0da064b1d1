// sv_unlag.h — lag compensation: the other players put back where a client saw them while its
// command runs, and their true places for the movement lists.
#pragma once
#include "sv_state.h"

void SV_SetupMoveInterpolant(sv_client_t *cl);
void SV_RestoreMoveInterpolant(sv_client_t *cl);
void SV_GetTrueOrigin(sv_client_t *cl, int edictnum, vec3_t origin);
void SV_GetTrueMinMax(sv_client_t *cl, int edictnum, vec3_t mins, vec3_t maxs);
