// sv_message.cpp — the game's messages and their distribution: the destinations with their
// visibility filter, the fat visibility sets of a snapshot and the game's visibility queries.
#include <algorithm>
#include <string.h>
#include "sv_message.h"
#include "sv_game.h"
#include "sv_world.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_buffer.h"

#define SV_VISBIT(set, leafnum) ((set)[(leafnum) >> 3] & (1 << ((leafnum) & 7)))

sizebuf_t *SV_GetReliableDatagram(void)
{
	return &sv.reliable_datagram;
}

// True when the point's world leaf is outside every leaf or set in mask.
static qboolean SV_PointVisible(const vec3_t point, const byte *mask)
{
	const int leafnum = Mod_PointLeafnum(point);
	return !leafnum || SV_VISBIT(mask, leafnum - 1);
}

qboolean SV_CheckClientVisiblity(sv_client_t *cl, const byte *mask)
{
	if (!mask)
		return true;
	const float *point = cl->viewPoint;
	if (SV_IsLiveEdict(cl->pViewEntity) && !VectorCompare(cl->pViewEntity->v.origin, point))
		point = cl->pViewEntity->v.origin;
	if (SV_PointVisible(point, mask))
		return true;
	for (int i = 0; i < cl->num_cameras && i < MAX_CAMERAS; i++)
		if (SV_IsLiveEdict(cl->cameras[i]) && SV_PointVisible(cl->cameras[i]->v.origin, mask))
			return true;
	return false;
}

// Whether a destination's message goes into the reliable channel.
static qboolean SV_ReliableDest(int dest)
{
	return dest == MSGDEST_ONE || dest == MSGDEST_ALL_RELIABLE || dest == MSGDEST_SIGNON
		|| dest == MSGDEST_PVS_RELIABLE || dest == MSGDEST_PAS_RELIABLE || dest == MSGDEST_SPECTATORS;
}

// Whether client cl takes a message of dest from ent with the visibility set mask.
static qboolean SV_SendsTo(const sv_client_t *cl, int dest, const edict_t *ent, qboolean excludeSource,
	const byte *mask)
{
	if (cl->state == cs_free || cl->state == cs_zombie)
		return false;
	if (!SV_ReliableDest(dest) && cl->state != cs_spawned)
		return false;
	if (SV_ReliableDest(dest) && sv_fixmulticast->integer && cl->state == cs_connected && !cl->hasusrmsgs)
		return false;
	if (dest == MSGDEST_SPECTATORS && !cl->tv_proxy)
		return false;
	if (cl->fakeclient || !cl->edict)
		return false;
	if (excludeSource && cl->edict == ent)
		return false;
	if (ent && ent->v.groupinfo && cl->edict->v.groupinfo && SV_GroupFails(ent->v.groupinfo, cl->edict->v.groupinfo))
		return false;
	return SV_CheckClientVisiblity((sv_client_t *)cl, mask);
}

int SV_Send(int dest, const vec3_t origin, const edict_t *ent, qboolean excludeSource)
{
	if (dest < MSGDEST_ALL || dest > MSGDEST_SPECTATORS)
		Host_Error("SV_Send: bad dest: %i\n", dest);
	if (dest == MSGDEST_SIGNON && sv.state == ss_loading) {
		if (BF_GetNumBitsWritten(&sv.multicast) > BF_GetNumBitsLeft(&sv.signon))
			MsgDev(D_ERROR, "SV_Send: signon buffer is full, message dropped\n");
		else
			BF_WriteBits(&sv.signon, BF_GetData(&sv.multicast), BF_GetNumBitsWritten(&sv.multicast));
		BF_Clear(&sv.multicast);
		return 0;
	}
	const byte *mask = NULL;
	int first = 0, last = svs.maxclients;
	switch (dest) {
	case MSGDEST_PVS:
	case MSGDEST_PAS:
	case MSGDEST_PVS_RELIABLE:
	case MSGDEST_PAS_RELIABLE: {
		if (!origin) {
			BF_Clear(&sv.multicast);
			return 0;
		}
		// without a world there is nothing to see through: every client is in view
		if (!sv.worldmodel)
			break;
		mleaf_t *leaf = Mod_PointInLeaf(origin, sv.worldmodel->nodes);
		const qboolean hearing = dest == MSGDEST_PAS || dest == MSGDEST_PAS_RELIABLE;
		mask = hearing ? Mod_LeafPHS(leaf, sv.worldmodel) : Mod_LeafPVS(leaf, sv.worldmodel);
		break;
	}
	case MSGDEST_ONE:
	case MSGDEST_ONE_UNRELIABLE: {
		const int index = ent ? (int)(ent - svgame.edicts) : 0;
		if (!svgame.edicts || index < 1 || index > svs.maxclients) {
			BF_Clear(&sv.multicast);
			return 0;
		}
		if (excludeSource) {
			MsgDev(D_ERROR, "SV_Send: trying to send message to nobody. Will send to requested entity anyway.\n");
			excludeSource = false;
		}
		if (!svs.clients) {
			MsgDev(D_ERROR, "SV_Send: client == NULL. Dest: %i\n", dest);
			BF_Clear(&sv.multicast);
			return 0;
		}
		first = index - 1;
		last = index;
		break;
	}
	}

	const byte *data = BF_GetData(&sv.multicast);
	const int bits = BF_GetNumBitsWritten(&sv.multicast);
	int count = 0;
	for (int i = first; svs.clients && i < last; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (!SV_SendsTo(cl, dest, ent, excludeSource, mask))
			continue;
		// the spectators' buffer is one for all proxies: the message goes into it once
		if (dest == MSGDEST_SPECTATORS) {
			if (!count)
				BF_WriteBits(&sv.spectator_datagram, data, bits);
		} else {
			BF_WriteBits(SV_ReliableDest(dest) ? &cl->netchan.message : &cl->datagram, data, bits);
		}
		count++;
	}
	BF_Clear(&sv.multicast);
	return count;
}

/*
==============================================================================
Fat visibility sets
==============================================================================
*/

// ORs the rows of every non-solid leaf within 8 units of the point into set.
static void SV_AddToFatSet(const vec3_t point, mnode_t *node, byte *set, size_t bytes, qboolean hearing)
{
	while (node->contents >= 0) {
		const mplane_t *plane = node->plane;
		const float d = plane->type < 3 ? point[plane->type] - plane->dist : DotProduct(point, plane->normal) - plane->dist;
		if (d > 8.0f) {
			node = node->children[0];
		} else if (d < -8.0f) {
			node = node->children[1];
		} else {
			SV_AddToFatSet(point, node->children[0], set, bytes, hearing);
			node = node->children[1];
		}
	}
	if (node->contents == CONTENTS_SOLID)
		return;
	mleaf_t *leaf = (mleaf_t *)node;
	const byte *row = hearing ? Mod_LeafPHS(leaf, sv.worldmodel) : Mod_LeafPVS(leaf, sv.worldmodel);
	for (size_t i = 0; i < bytes; i++)
		set[i] |= row[i];
}

static byte *SV_FatSet(const float *org, qboolean hearing)
{
	byte *set = hearing ? sv.fatphs : sv.fatpvs;
	sv.bitvector = set;
	if (!sv.worldmodel) {
		sv.fatbytes = SV_FATSET_SIZE;
		memset(set, 0xFF, SV_FATSET_SIZE);
		return set;
	}
	// whole words of the world's leafs, as many as the buffer holds; rows fill what they have
	const size_t words = (((size_t)sv.worldmodel->numleafs + 31) >> 5) << 2;
	sv.fatbytes = (int)std::min(words, (size_t)SV_FATSET_SIZE);
	const size_t rowbytes = std::min(Mod_RowBytes(), (size_t)sv.fatbytes);
	if (!sv.worldmodel->visdata || sv_novis->integer || !org) {
		memset(set, 0xFF, sv.fatbytes);
		return set;
	}
	if (sv.hostflags & SVF_MERGE_VISIBILITY) {
		SV_AddToFatSet(org, sv.worldmodel->nodes, set, rowbytes, hearing);
		return set;
	}
	vec3_t point;
	VectorCopy(org, point);
	sv_client_t *cl = svs.currentPlayer;
	if (cl && cl->edict && (cl->edict->v.flags & FL_DUCKING)) {
		float mins[4][3], maxs[4][3];
		Mod_SetupHulls(mins, maxs);
		for (int i = 0; i < 3; i++)
			point[i] -= mins[0][i] - mins[1][i];
	}
	memset(set, 0, sv.fatbytes);
	SV_AddToFatSet(point, sv.worldmodel->nodes, set, rowbytes, hearing);
	if (!hearing && cl)
		VectorCopy(point, cl->viewPoint);
	return set;
}

byte *pfnSetFatPVS(const float *org)
{
	return SV_FatSet(org, false);
}

byte *pfnSetFatPAS(const float *org)
{
	return SV_FatSet(org, true);
}
