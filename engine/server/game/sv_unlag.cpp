// sv_unlag.cpp — lag compensation. Until the players' histories are kept, nobody is displaced and
// every place is already the true one.
#include "sv_unlag.h"

void SV_SetupMoveInterpolant(sv_client_t *cl)
{
}

void SV_RestoreMoveInterpolant(sv_client_t *cl)
{
}

void SV_GetTrueOrigin(sv_client_t *cl, int edictnum, vec3_t origin)
{
}

void SV_GetTrueMinMax(sv_client_t *cl, int edictnum, vec3_t mins, vec3_t maxs)
{
}
