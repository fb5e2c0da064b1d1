// sv_custom.cpp — the resource and consistency message of "sendres". The per-map resource table
// has no entries in this server, so the message lists none; the consistency list follows.
#include "server.h"

// The consistency list: a 1 bit when checking is on, a file is registered and the client is no
// spectator proxy (no entry follows, the table being empty), then the closing 0 bit.
void SV_SendConsistencyList(sizebuf_t *msg)
{
	const sv_client_t *cl = svs.currentPlayer;
	if (mp_consistency->integer && sv.num_consistency_resources > 0 && cl && !cl->tv_proxy)
		BF_WriteOneBit(msg, 1);
	BF_WriteOneBit(msg, 0);
}

void SV_SendResources(sizebuf_t *msg)
{
	BF_WriteByte(msg, svc_resourcelist);
	BF_WriteLong(msg, svs.spawncount);
	BF_WriteSBitLong(msg, 0, 11); // resources
	SV_SendConsistencyList(msg);
}
