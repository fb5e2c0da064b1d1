// sv_message.cpp — the game's messages and their distribution: the destinations with their
// visibility filter, the fat visibility sets of a snapshot, the game's visibility queries, and
// the message builder with the user-message registration.
#include <algorithm>
#include <string.h>
#include "sv_message.h"
#include "sv_game.h"
#include "sv_world.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_buffer.h"

// One bit per leaf, lowest bit first: leafnum 10 is bit 2 of byte 1. The macro checks no range, so
// the caller must keep leafnum at 0 or above and inside the set.
#define SV_VISBIT(set, leafnum) ((set)[(leafnum) >> 3] & (1 << ((leafnum) & 7)))

// An entity's leaf list lives in its slot, which the game can write: a number outside the
// world's visible leafs is in no set.
static qboolean SV_LeafInSet(const byte *set, int leafnum)
{
	return leafnum >= 0 && sv.worldmodel && leafnum < sv.worldmodel->numleafs && SV_VISBIT(set, leafnum);
}

sizebuf_t *SV_GetReliableDatagram(void)
{
	return &sv.reliable_datagram;
}

// True when the point's world leaf is outside every leaf or set in mask.
static qboolean SV_PointVisible(const vec3_t point, const byte *mask)
{
	const int leafnum = Mod_PointLeafnum(point);
	// Point lookups number the leafs from 0, but leaf 0 has no bit in a set, so leaf n is bit n -
	// 1. The test for 0 must come first, since the shift and index would otherwise work on -1. A
	// point in leaf 0 counts as visible, so such a client still gets the message.
	return !leafnum || SV_VISBIT(mask, leafnum - 1);
}

// Tests the places a client sees from: one main point, then its cameras. The first one inside the
// mask is enough, and a NULL mask means no filter.
qboolean SV_CheckClientVisiblity(sv_client_t *cl, const byte *mask)
{
	if (!mask)
		return true;
	// viewPoint is the point SV_FatSet stored during this client's last PVS gathering. A live view
	// entity standing somewhere else takes its place, so the test follows what the client looks
	// through.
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
	// This one answer decides two things: which buffer SV_Send writes to, and in SV_SendsTo
	// whether a client that has not spawned yet may get the message.
	return dest == MSGDEST_ONE || dest == MSGDEST_ALL_RELIABLE || dest == MSGDEST_SIGNON
		|| dest == MSGDEST_PVS_RELIABLE || dest == MSGDEST_PAS_RELIABLE || dest == MSGDEST_SPECTATORS;
}

// Whether client cl takes a message of dest from ent with the visibility set mask.
static qboolean SV_SendsTo(const sv_client_t *cl, int dest, const edict_t *ent, qboolean excludeSource,
	const byte *mask)
{
	if (cl->state == cs_free || cl->state == cs_zombie)
		return false;
	// Unreliable messages go to spawned clients only; reliable ones also reach clients that are
	// still connecting.
	if (!SV_ReliableDest(dest) && cl->state != cs_spawned)
		return false;
	// With sv_fixmulticast set, a client in cs_connected gets no reliable message until hasusrmsgs
	// is set.
	if (SV_ReliableDest(dest) && sv_fixmulticast->integer && cl->state == cs_connected && !cl->hasusrmsgs)
		return false;
	if (dest == MSGDEST_SPECTATORS && !cl->tv_proxy)
		return false;
	if (cl->fakeclient || !cl->edict)
		return false;
	if (excludeSource && cl->edict == ent)
		return false;
	// The group filter needs a non-zero groupinfo on both sides; an entity or client without one
	// passes.
	if (ent && ent->v.groupinfo && cl->edict->v.groupinfo && SV_GroupFails(ent->v.groupinfo, cl->edict->v.groupinfo))
		return false;
	return SV_CheckClientVisiblity((sv_client_t *)cl, mask);
}

// Copies the finished message in sv.multicast to every client that SV_SendsTo accepts and returns
// how many those were. Each path that returns clears sv.multicast, so the next message starts in
// an empty buffer. A bad destination is a Host_Error.
int SV_Send(int dest, const vec3_t origin, const edict_t *ent, qboolean excludeSource)
{
	if (dest < MSGDEST_ALL || dest > MSGDEST_SPECTATORS)
		Host_Error("SV_Send: bad dest: %i\n", dest);
	// While the map loads, a sign-on message is appended to sv.signon instead of going to clients,
	// so the count is 0. It is written whole or not at all, because a cut message would garble
	// whatever is read after it. In other server states the destination acts as a reliable send to
	// all.
	if (dest == MSGDEST_SIGNON && sv.state == ss_loading) {
		if (BF_GetNumBitsWritten(&sv.multicast) > BF_GetNumBitsLeft(&sv.signon))
			MsgDev(D_ERROR, "SV_Send: signon buffer is full, message dropped\n");
		else
			BF_WriteBits(&sv.signon, BF_GetData(&sv.multicast), BF_GetNumBitsWritten(&sv.multicast));
		BF_Clear(&sv.multicast);
		return 0;
	}
	// The defaults cover every client slot with no visibility filter; the cases below narrow the
	// range or set the mask.
	const byte *mask = NULL;
	int first = 0, last = svs.maxclients;
	switch (dest) {
	case MSGDEST_PVS:
	case MSGDEST_PAS:
	case MSGDEST_PVS_RELIABLE:
	case MSGDEST_PAS_RELIABLE: {
		// A visibility destination has no meaning without a point to see or hear from, so the
		// message is dropped.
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
		// The slot number comes from the pointer's distance to slot 0. A NULL entity yields 0, the
		// world, which the range check refuses. Client slots start at 1 and svs.clients at 0, so
		// entity slot 3 gives first 2 and last 3, one pass over clients[2].
		const int index = ent ? (int)(ent - svgame.edicts) : 0;
		if (!svgame.edicts || index < 1 || index > svs.maxclients) {
			BF_Clear(&sv.multicast);
			return 0;
		}
		// Leaving the source set would make SV_SendsTo skip the only client in the range.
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
			// count is still raised for each proxy, so the result tells how many proxies are
			// served, not how many copies were written.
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
	// Inner nodes have contents of 0 or more and leafs have negative contents, so the loop ends at
	// a leaf. A point more than 8 units from a plane follows one side. Closer than that, the front
	// side is handled by recursion and the back side by the loop, so a point 5 units from a plane
	// collects rows from both.
	while (node->contents >= 0) {
		const mplane_t *plane = node->plane;
		// For plane types 0 to 2 the distance needs just one coordinate; the others need the full
		// dot product.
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
	// A solid leaf adds no row. It is tested before the cast result is used for a row lookup.
	if (node->contents == CONTENTS_SOLID)
		return;
	mleaf_t *leaf = (mleaf_t *)node;
	const byte *row = hearing ? Mod_LeafPHS(leaf, sv.worldmodel) : Mod_LeafPVS(leaf, sv.worldmodel);
	for (size_t i = 0; i < bytes; i++)
		set[i] |= row[i];
}

// Fills the PVS or PHS buffer for org and records in sv.bitvector and sv.fatbytes which set was
// built last and how long it is. Without a world, without visibility data, with sv_novis set or
// without a point, every bit is set and everything counts as visible.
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
	// For 100 leafs, (100 + 31) >> 5 is 4 words, so 16 bytes, unless the buffer is smaller. Rows
	// may be shorter than that, so rowbytes limits the reading separately.
	sv.fatbytes = (int)std::min(words, (size_t)SV_FATSET_SIZE);
	const size_t rowbytes = std::min(Mod_RowBytes(), (size_t)sv.fatbytes);
	if (!sv.worldmodel->visdata || sv_novis->integer || !org) {
		memset(set, 0xFF, sv.fatbytes);
		return set;
	}
	// Merging skips the memset below, so the new rows add to what an earlier call left in the
	// buffer. It also leaves the client's viewPoint alone.
	if (sv.hostflags & SVF_MERGE_VISIBILITY) {
		SV_AddToFatSet(org, sv.worldmodel->nodes, set, rowbytes, hearing);
		return set;
	}
	vec3_t point;
	VectorCopy(org, point);
	sv_client_t *cl = svs.gathering; // outside a snapshot no client's view point changes
	// A ducking client's point is shifted by the difference between the mins of hulls 0 and 1. If
	// their z values were -36 and -18, the point would rise by 18 units.
	if (cl && cl->edict && (cl->edict->v.flags & FL_DUCKING)) {
		float mins[4][3], maxs[4][3];
		Mod_SetupHulls(mins, maxs);
		for (int i = 0; i < 3; i++)
			point[i] -= mins[0][i] - mins[1][i];
	}
	memset(set, 0, sv.fatbytes);
	SV_AddToFatSet(point, sv.worldmodel->nodes, set, rowbytes, hearing);
	// Only the PVS call stores the point, and SV_CheckClientVisiblity later tests messages against
	// it.
	if (!hearing && cl)
		VectorCopy(point, cl->viewPoint);
	return set;
}

// The result is the shared buffer sv.fatpvs, not a copy: the next PVS call overwrites it, or adds
// to it when SVF_MERGE_VISIBILITY is set.
byte *pfnSetFatPVS(const float *org)
{
	return SV_FatSet(org, false);
}

// Uses sv.fatphs, so a PVS set built before stays intact, though sv.bitvector and sv.fatbytes now
// describe this one.
byte *pfnSetFatPAS(const float *org)
{
	return SV_FatSet(org, true);
}

/*
==============================================================================
The game's visibility queries
==============================================================================
*/

int pfnCheckVisibility(const edict_t *entity, byte *pset)
{
	// Returns 0 for not visible, 1 when a listed leaf is in the set, and 2 when only the search
	// below the headnode found one. A NULL set makes any valid entity visible.
	if (!entity || entity->free) {
		MsgDev(D_WARN, "SV_CheckVisibility: invalid entity %s\n", SV_ClassName(entity));
		return 0;
	}
	if (!pset)
		return 1;
	edict_t *ent = (edict_t *)entity; // a leaf the search finds is remembered on the entity
	// A custom entity owned by a client is judged by that client's leafs instead of its own.
	if ((ent->v.flags & FL_CUSTOMENTITY) && SV_IsLiveEdict(ent->v.owner) && (ent->v.owner->v.flags & FL_CLIENT))
		ent = ent->v.owner;
	// A headnode of -1 means the leaf list is complete, so no match there is final. Otherwise the
	// list only holds leafs remembered from earlier searches, ended by -1, and a miss leads on to
	// the tree search.
	if (ent->headnode == -1) {
		for (int i = 0; i < ent->num_leafs && i < MAX_ENT_LEAFS; i++)
			if (SV_LeafInSet(pset, ent->leafnums[i]))
				return 1;
		return 0;
	}
	for (int i = 0; i < MAX_ENT_LEAFS && ent->leafnums[i] != -1; i++)
		if (SV_LeafInSet(pset, ent->leafnums[i]))
			return 1;
	int leafnum = -1;
	if (!sv.worldmodel || ent->headnode < 0 || ent->headnode >= sv.worldmodel->numnodes
		|| !SV_HeadnodeVisible(&sv.worldmodel->nodes[ent->headnode], pset, &leafnum))
		return 0;
	// num_leafs serves here as the next place in a ring, so a new leaf replaces the oldest once
	// the list is full. The double modulo brings any value into range, a negative one too: with 48
	// places, -1 becomes 47.
	const int slot = ((ent->num_leafs % MAX_ENT_LEAFS) + MAX_ENT_LEAFS) % MAX_ENT_LEAFS;
	ent->leafnums[slot] = (short)leafnum;
	ent->num_leafs = (slot + 1) % MAX_ENT_LEAFS;
	return 2;
}

// Links the visible entities through v.chain and returns the head. The chain ends at the world,
// slot 0, so an empty result is the world and not NULL. Each call rewrites the links, so an
// earlier chain does not survive the next one.
edict_t *pfnEntitiesInPVS(edict_t *pview)
{
	if (!pview || pview->free)
		return NULL;
	edict_t *chain = svgame.edicts;
	if (!sv.worldmodel)
		return chain;
	vec3_t eye;
	VectorAdd(pview->v.origin, pview->v.view_ofs, eye);
	const byte *pvs = Mod_LeafPVS(Mod_PointInLeaf(eye, sv.worldmodel->nodes), sv.worldmodel);
	for (int i = 1; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		if (e->free)
			continue;
		// A following entity is tested with the box of the entity it follows. NULL bounds skip the
		// test, so followers of slot 1 are always linked.
		const edict_t *bounds = e;
		if (e->v.movetype == MOVETYPE_FOLLOW && SV_IsLiveEdict(e->v.aiment)) {
			// what follows the first player goes with it wherever it is
			if (e->v.aiment != svgame.edicts + 1)
				bounds = e->v.aiment;
			else
				bounds = NULL;
		}
		if (bounds && !Mod_BoxVisible(bounds->v.absmin, bounds->v.absmax, pvs))
			continue;
		e->v.chain = chain;
		chain = e;
	}
	return chain;
}

// Copies the visibility row at the entity's eye into sv.clientpvs, or ORs it in with merge.
static void SV_AddClientPVS(const edict_t *e, qboolean merge)
{
	vec3_t eye;
	VectorAdd(e->v.origin, e->v.view_ofs, eye);
	const byte *row = Mod_LeafPVS(Mod_PointInLeaf(eye, sv.worldmodel->nodes), sv.worldmodel);
	const size_t bytes = std::min(Mod_RowBytes(), sizeof(sv.clientpvs));
	for (size_t i = 0; i < bytes; i++)
		sv.clientpvs[i] = merge ? sv.clientpvs[i] | row[i] : row[i];
}

// The next player slot to check after sv.lastcheck that can be seen, with its visibility row;
// cameras add their view with withcameras.
static void SV_NewCheckClient(qboolean withcameras)
{
	// Slot 0 is the world, so the used slots hold at most numEntities - 1 players.
	const int maxplayers = std::min(svs.maxclients, svgame.numEntities - 1);
	int check = sv.lastcheck;
	for (int n = 0; n < maxplayers; n++) {
		// The search starts behind the last slot and wraps around, trying that slot itself last.
		// With 4 players and lastcheck 3 the order is 4, 1, 2, 3. If no slot qualifies, lastcheck
		// keeps its value.
		const int i = (sv.lastcheck + n) % maxplayers + 1;
		const edict_t *e = svgame.edicts + i;
		if (!e->free && e->pvPrivateData && !(e->v.flags & FL_NOTARGET)) {
			check = i;
			break;
		}
	}
	sv.lastcheck = check;
	sv.lastchecktime = sv.time;
	if (check < 1 || check > maxplayers)
		return;
	// The first row replaces the old contents of sv.clientpvs, and only then may the cameras merge
	// theirs; the other order would lose them.
	SV_AddClientPVS(svgame.edicts + check, false);
	if (!withcameras || !svs.clients)
		return;
	const sv_client_t *cl = &svs.clients[check - 1];
	for (int i = 0; i < cl->num_cameras && i < MAX_CAMERAS; i++)
		if (SV_IsLiveEdict(cl->cameras[i]))
			SV_AddClientPVS(cl->cameras[i], true);
}

// Answers whether the one player currently being checked could see this entity, returning that
// player or the world. The player and its visibility row are shared by all callers and change at
// most every 0.1 seconds, so different players are found over successive calls, not in one.
edict_t *pfnFindClientInPVS(edict_t *pEdict)
{
	edict_t *none = svgame.edicts; // the world
	if (!pEdict || pEdict->free || !sv.worldmodel || !svs.clients)
		return none;
	// A negative difference means the server time went back, and the row is then renewed at once.
	const double since = sv.time - sv.lastchecktime;
	if (since >= 0.1 || since < 0.0)
		SV_NewCheckClient((pEdict->v.flags & FL_MONSTER) != 0);
	if (sv.lastcheck < 1 || sv.lastcheck > svs.maxclients || svs.clients[sv.lastcheck - 1].state != cs_spawned)
		return none;
	vec3_t view;
	const model_t *mod = Mod_Handle(pEdict->v.modelindex);
	// With this feature on, a brush model without its own origin is viewed from the centre of its
	// absolute box, since origin plus view_ofs need not lie near it.
	if ((host.features & FEATURE_TRANSFORM_TRACE_AABB) && mod && mod->type == mod_brush
		&& !(mod->flags & MODEL_HAS_ORIGIN)) {
		VectorAdd(pEdict->v.absmin, pEdict->v.absmax, view);
		VectorScale(view, 0.5f, view);
	} else {
		VectorAdd(pEdict->v.origin, pEdict->v.view_ofs, view);
	}
	if (pEdict->v.effects & EF_INVLIGHT)
		view[2] -= 1.0f;
	// Subtracting 1 turns the leaf into its bit number, and leaf 0 becomes -1, which is refused.
	// The byte index is checked against sv.clientpvs before the bit is read.
	const int leafnum = Mod_PointLeafnum(view) - 1;
	if (leafnum < 0 || (size_t)(leafnum >> 3) >= sizeof(sv.clientpvs) || !SV_VISBIT(sv.clientpvs, leafnum))
		return none;
	return svgame.edicts + sv.lastcheck;
}

void pfnSetGroupMask(int mask, int op)
{
	svs.groupmask = mask;
	svs.groupop = op;
}

// The index counts clients from 0, so the player's entity slot is one higher.
int pfnGetCurrentPlayer(void)
{
	return svs.currentPlayer ? (int)(svs.currentPlayer - svs.clients) : -1;
}

/*
==============================================================================
The message builder
==============================================================================
*/

#define SV_MAX_MESSAGE_BODY 255 // bytes after the message number that a length byte can tell

static qboolean gIsUserMsg; // the message in progress is traced

// Drops a half-built message, so that the next pfnMessageBegin is not stopped by msg_started or
// added to leftover bytes.
void SV_ResetMessage(void)
{
	svgame.msg_started = false;
	gIsUserMsg = false;
	BF_Clear(&sv.multicast);
}

// Opens a message: writes its number to sv.multicast, reserves a length byte if the size varies,
// and keeps destination, origin and entity for pfnMessageEnd. The write functions then append to
// the body and count it in msg_realsize. There is one buffer and one set of fields, so a second
// begin before the end is fatal.
void pfnMessageBegin(int msg_dest, int msg_num, const float *pOrigin, edict_t *ed)
{
	if (svgame.msg_started)
		Host_Error("MessageBegin: New message started when msg '%s' has not been sent yet\n", svgame.msg_name);
	qboolean sized = false;
	if (msg_num < 0) {
		svgame.msg_name = "svc_bad";
		svgame.msg_index = 0;
		msg_num = svc_bad;
	} else if (msg_num >= svc_lastmsg + 1) {
		// Numbers above 255 do not fit the byte on the wire. 255 itself gives place 191, just past
		// the last record, so all of them end in the error below.
		msg_num = std::min(msg_num, 255);
		// a record's number is 64 plus its place
		const int i = msg_num - (svc_lastmsg + 1);
		if (i >= MAX_USER_MESSAGES || !svgame.msg[i].name[0])
			Host_Error("MessageBegin: tried to send unregistered message %i\n", msg_num);
		svgame.msg_name = svgame.msg[i].name;
		svgame.msg_index = i;
		sized = svgame.msg[i].size == -1;
	} else {
		svgame.msg_name = svc_strings[msg_num];
		// The sign tells the two kinds apart: records use their index, engine messages their
		// negated number. pfnMessageEnd relies on this to decide whether there is a registered
		// size to check.
		svgame.msg_index = -msg_num;
		sized = msg_num == svc_temp_entity;
	}
	BF_WriteByte(&sv.multicast, msg_num);
	if (pOrigin)
		VectorCopy(pOrigin, svgame.msg_org);
	else
		VectorClear(svgame.msg_org);
	svgame.msg_size_index = -1;
	if (sized) {
		// The placeholder's position is taken before it is written, so pfnMessageEnd can put the
		// real length there. msg_realsize starts after it and counts the body alone.
		svgame.msg_size_index = BF_GetNumBytesWritten(&sv.multicast);
		BF_WriteByte(&sv.multicast, 0);
	}
	svgame.msg_realsize = 0;
	svgame.msg_dest = msg_dest;
	svgame.msg_ent = ed;
	svgame.msg_started = true;
	gIsUserMsg = sv_trace_messages->value > 0.0f && msg_num > svc_lastmsg + 1
		&& Q_strcmp(svgame.msg_name, "ReqState");
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3MessageBegin( %i, %s )\n", msg_dest, svgame.msg_name);
}

void pfnMessageEnd(void)
{
	if (!svgame.msg_started)
		Host_Error("MessageEnd: called with no active message\n");
	// Cleared before the checks, so a message dropped by any of them still leaves the builder
	// ready for the next begin.
	svgame.msg_started = false;
	const char *name = svgame.msg_name ? svgame.msg_name : "Unknown";
	const sv_user_message_t *um = svgame.msg_index >= 0 ? &svgame.msg[svgame.msg_index] : NULL;
	// the level behind a menu shows no texts
	if (sv.background && um && svgame.gmsgHudText && um->number == svgame.gmsgHudText) {
		BF_Clear(&sv.multicast);
		return;
	}
	// A fixed-size message must match its registration exactly. One registered with 4 bytes but
	// built from a byte and a short counts 3 and is dropped, because a receiver going by the
	// registered size would read into the next message.
	if (um && um->size != -1 && um->size != svgame.msg_realsize) {
		MsgDev(D_ERROR, "SV_Message: %s expected %i bytes, it written %i. Ignored.\n", name, um->size,
			svgame.msg_realsize);
		BF_Clear(&sv.multicast);
		return;
	}
	if (um && um->size == -1 && svgame.msg_size_index == -1) {
		MsgDev(D_ERROR, "SV_Message: %s have encountered error\n", name);
		BF_Clear(&sv.multicast);
		return;
	}
	// The length has to fit in one byte, so a body of 255 bytes passes and one of 256 is dropped.
	if (svgame.msg_size_index != -1) {
		if (svgame.msg_realsize > SV_MAX_MESSAGE_BODY) {
			MsgDev(D_ERROR, "SV_Message: %s too long (more than 255 bytes)\n", name);
			BF_Clear(&sv.multicast);
			return;
		}
		if (svgame.msg_realsize < 0) {
			MsgDev(D_ERROR, "SV_Message: %s writes NULL message\n", name);
			BF_Clear(&sv.multicast);
			return;
		}
		BF_GetData(&sv.multicast)[svgame.msg_size_index] = (byte)svgame.msg_realsize;
	}
	// the short layout of a studio decal gets the model, body and skin it leaves out
	if (svgame.msg_index == -svc_studiodecal && svgame.msg_realsize == 27) {
		// The body grows from 27 to 31 bytes. msg_realsize is not updated, as its checks are
		// already done.
		BF_WriteWord(&sv.multicast, 0);
		BF_WriteByte(&sv.multicast, 0);
		BF_WriteByte(&sv.multicast, 0);
	}
	// An origin of exactly 0 0 0 counts as none, the value pfnMessageBegin stores for a NULL
	// pointer. SV_Send drops a visibility message without an origin.
	const float *org = VectorCompare(svgame.msg_org, vec3_origin) ? NULL : svgame.msg_org;
	// Clamping keeps a destination from the game away from SV_Send's fatal range check.
	const int dest = std::clamp(svgame.msg_dest, (int)MSGDEST_ALL, (int)MSGDEST_SPECTATORS);
	SV_Send(dest, org, svgame.msg_ent, false);
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3MessageEnd( )\n");
}

void pfnWriteByte(int iValue)
{
	BF_WriteByte(&sv.multicast, iValue == -1 ? 255 : iValue);
	svgame.msg_realsize += 1;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteByte( %i )\n", iValue);
}

void pfnWriteChar(int iValue)
{
	BF_WriteChar(&sv.multicast, iValue);
	svgame.msg_realsize += 1;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteChar( %i )\n", iValue);
}

void pfnWriteShort(int iValue)
{
	BF_WriteShort(&sv.multicast, iValue);
	svgame.msg_realsize += 2;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteShort( %i )\n", iValue);
}

void pfnWriteLong(int iValue)
{
	BF_WriteLong(&sv.multicast, iValue);
	svgame.msg_realsize += 4;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteLong( %i )\n", iValue);
}

void pfnWriteAngle(float flValue)
{
	// A full turn is 256 steps: 90 degrees gives 64, and -90 gives -64, which the mask turns into
	// 192. 360 wraps to 0.
	BF_WriteByte(&sv.multicast, BF_Truncate(flValue * 256.0f / 360.0f) & 255);
	svgame.msg_realsize += 1;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteAngle( %f )\n", flValue);
}

void pfnWriteCoord(float flValue)
{
	BF_WriteCoord(&sv.multicast, flValue);
	svgame.msg_realsize += 2;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteCoord( %f )\n", flValue);
}

void pfnWriteEntity(int iValue)
{
	// Only slots below numEntities may be named; any other number is fatal, not skipped.
	if (iValue < 0 || iValue >= svgame.numEntities)
		Host_Error("BF_WriteEntity: invalid entnumber %i\n", iValue);
	BF_WriteWord(&sv.multicast, iValue);
	svgame.msg_realsize += 2;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteEntity( %i )\n", iValue);
}

// Appends the text with its escapes converted and its terminator. A text that does not fit is
// replaced by an empty string, so the message keeps its field and its count stays correct.
void pfnWriteString(const char *sz)
{
	char text[SV_MAX_MESSAGE_BODY + 1];
	const char *src = sz ? sz : "";
	// What is left of the 255 body bytes. At the start of a message the strict comparison lets
	// through at most 253 characters, which also keeps the copy inside text, as converting only
	// shortens it.
	const int room = SV_MAX_MESSAGE_BODY - svgame.msg_realsize;
	if (Q_strlen(src) + 1 < room) {
		// the two-character escapes a game writes in its texts
		static const char escapes[][2] = { { 'n', '\n' }, { 'r', '\r' }, { 't', '\t' } };
		char *out = text;
		for (; *src; src++) {
			*out = *src;
			if (*src == '\\')
				for (const auto &e : escapes)
					if (src[1] == e[0]) {
						*out = e[1];
						// Skips the letter of the escape; the loop's own step then moves past it.
						// An unknown pair is kept as written, and a backslash at the end matches
						// nothing because the terminator follows it.
						src++;
						break;
					}
			out++;
		}
		*out = 0;
	} else {
		MsgDev(D_ERROR, "pfnWriteString: exceeds %i symbols\n", room);
		text[0] = 0;
	}
	BF_WriteString(&sv.multicast, text);
	// Counts the converted text: a source of a, backslash, n, b is four characters but adds 3 + 1
	// = 4 bytes with the terminator.
	svgame.msg_realsize += Q_strlen(text) + 1;
	if (gIsUserMsg)
		MsgDev(D_AICONSOLE, "^3    WriteString( %s )\n", text);
}

// Returns the number for the message name, or 0 when it is refused. Records are filled from the
// front, so the scan meets any earlier registration before the first free record. A repeated name
// gets its old number, and the new size is ignored.
int pfnRegUserMsg(const char *pszName, int iSize)
{
	if (!pszName || !pszName[0])
		return 0;
	if (Q_strlen(pszName) >= (int)sizeof(svgame.msg[0].name)) {
		MsgDev(D_ERROR, "REG_USER_MSG: too long name %s\n", pszName);
		return 0;
	}
	if (iSize > 255) {
		MsgDev(D_ERROR, "REG_USER_MSG: %s has too big size %i\n", pszName, iSize);
		return 0;
	}
	for (int i = 0; i < MAX_USER_MESSAGES; i++) {
		sv_user_message_t *um = &svgame.msg[i];
		if (um->name[0]) {
			if (!Q_strcmp(um->name, pszName))
				return um->number;
			continue;
		}
		Q_strncpy(um->name, pszName, sizeof(um->name));
		um->number = svc_lastmsg + 1 + i;
		um->size = iSize < 0 ? -1 : iSize;
		if (!Q_strcmp(pszName, "HudText"))
			svgame.gmsgHudText = um->number;
		// Clients of a running map are told of the new message right away. This uses sv.multicast,
		// the buffer of the message builder, and SV_Send clears it, so a new registration belongs
		// outside an open message.
		if (sv.state == ss_active) {
			BF_WriteByte(&sv.multicast, svc_usermessage);
			BF_WriteByte(&sv.multicast, um->number);
			BF_WriteByte(&sv.multicast, (byte)um->size);
			BF_WriteString(&sv.multicast, um->name);
			SV_Send(MSGDEST_ALL_RELIABLE, NULL, NULL, false);
		}
		if (sv_trace_messages->value)
			MsgDev(D_NOTE, "^3Added user message: %s (size == %i)\n", um->name, um->size);
		return um->number;
	}
	MsgDev(D_ERROR, "REG_USER_MSG: user messages limit exceeded\n");
	return 0;
}
