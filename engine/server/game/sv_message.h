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

// The message builder of the engine-function table, into sv.multicast. Nesting, an end without a
// begin, an unregistered number and an entity number outside the slots are host errors; a
// message whose size breaks its registration is dropped with a word.
void pfnMessageBegin(int msg_dest, int msg_num, const float *pOrigin, edict_t *ed);
void pfnMessageEnd(void);
void pfnWriteByte(int iValue);
void pfnWriteChar(int iValue);
void pfnWriteShort(int iValue);
void pfnWriteLong(int iValue);
void pfnWriteAngle(float flValue);
void pfnWriteCoord(float flValue);
// At most what fits the 255 bytes of a message body, else an empty string.
void pfnWriteString(const char *sz);
void pfnWriteEntity(int iValue);
// The number of a user message (a new one is announced while the map runs); 0 on refusal.
int pfnRegUserMsg(const char *pszName, int iSize);

// 0 not visible in pset, 1 visible, 2 found visible through the area tree (then remembered).
int pfnCheckVisibility(const edict_t *entity, byte *pset);
// The entities the viewer's eye sees, chained through v.chain; the world ends the chain.
edict_t *pfnEntitiesInPVS(edict_t *pview);
// A client entity that sees pEdict (one client checked per tenth of a second), else the world.
edict_t *pfnFindClientInPVS(edict_t *pEdict);
void pfnSetGroupMask(int mask, int op);
// The slot of the client whose command or snapshot is in progress, -1 for none.
int pfnGetCurrentPlayer(void);
// Forgets a message the game left unfinished (a host error or the end of the level came between
// its begin and its end), so that the next level's first message can begin.
void SV_ResetMessage(void);
