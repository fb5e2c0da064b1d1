// sv_message.h — the game's messages and their distribution: the message builder of the
// engine-function table, user-message registration, the destinations (SV_Send) with the
// visibility filter, the fat visibility sets of a snapshot and the game's visibility queries.
#pragma once
#include "sv_state.h"

// Sends the message built in sv.multicast to the clients of dest (MSGDEST_*), filtered by
// what can see or hear origin; clears sv.multicast. The number of receivers.
int SV_Send(int dest, const vec3_t origin, const edict_t *ent, qboolean excludeSource);
// Whether the client's view point (or one of its cameras) lies in the set; true without a set.
qboolean SV_CheckClientVisiblity(sv_client_t *cl, const byte *mask);
// The reliable datagram every client gets.
sizebuf_t *SV_GetReliableDatagram(void);

// The fat sets of the world leafs near org (sv.fatbytes bytes, in sv): every leaf's row within
// 8 units. The visibility set also becomes the view point of the client a snapshot is gathered
// for (svs.currentPlayer); without one no client record changes.
byte *pfnSetFatPVS(const float *org);
byte *pfnSetFatPAS(const float *org);
