// sv_send.cpp — the send loop: the frame's shared reliable and unreliable data for every client,
// then a packet for each client that is due and that its channel's rate allows. A spawned
// client's packet carries a snapshot: its own data and weapons, the entities the game marks
// visible to it, delta-coded against the frame it acknowledged, its queued events and the pings.
#include <stdlib.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include "server.h"
#include "filesystem.h"
#include "mathlib.h"
#include "net_encode.h"
#include "random.h"

// The shared buffers of the frame go to every connected or spawned human.
static void SV_UpdateToReliableMessages(void)
{
	// This pass writes into the shared buffers, so it must finish before the last loop copies them
	// to the clients.
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned || !cl->edict)
			continue;
		if (cl->sendinfo) {
			// The update goes into the shared reliable buffer, so the other clients learn of this
			// one as well.
			cl->sendinfo = false;
			SV_FullClientUpdate(cl, &sv.reliable_datagram);
		}
		if (cl->sendmovevars) {
			cl->sendmovevars = false;
			static const movevars_t nullmovevars = {};
			// Measured against an all-zero record, the delta carries each nonzero value. It goes
			// to this client's own channel alone.
			MSG_WriteDeltaMovevars(&cl->netchan.message, &nullmovevars, &svgame.movevars);
		}
	}
	if (sv.write_bad_message && Com_RandomLong(0, 512) == 404) {
		BF_WriteByte(&sv.datagram, svc_bad);
		BF_WriteLong(&sv.datagram, rand());
		BF_WriteString(&sv.datagram, host.finalmsg);
		sv.write_bad_message = false;
	}
	// An overflowed buffer is emptied, not sent cut: the clients lose one frame of unreliable data
	// but never parse half a message.
	if (sv.datagram.bOverflow) {
		MsgDev(D_ERROR, "sv.datagram overflowed!\n");
		BF_Clear(&sv.datagram);
	}
	if (sv.spectator_datagram.bOverflow) {
		MsgDev(D_ERROR, "sv.spectator_datagram overflowed!\n");
		BF_Clear(&sv.spectator_datagram);
	}
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (!SV_IsActiveSlot(cl) || cl->fakeclient)
			continue;
		// Lengths are in bits, because messages need not end on a byte boundary. Reliable data
		// joins the channel's message; unreliable data waits in the client's datagram for its next
		// packet.
		BF_WriteBits(&cl->netchan.message, BF_GetData(&sv.reliable_datagram), BF_GetNumBitsWritten(&sv.reliable_datagram));
		BF_WriteBits(&cl->datagram, BF_GetData(&sv.datagram), BF_GetNumBitsWritten(&sv.datagram));
		if (cl->tv_proxy)
			BF_WriteBits(&cl->datagram, BF_GetData(&sv.spectator_datagram), BF_GetNumBitsWritten(&sv.spectator_datagram));
	}
	// Cleared once all clients have their copies, so that nothing is sent twice.
	BF_Clear(&sv.reliable_datagram);
	BF_Clear(&sv.datagram);
	BF_Clear(&sv.spectator_datagram);
}

/*
==============================================================================
Snapshots
==============================================================================
*/

// The visible entities of the snapshot being built; one spare record for the game to write into
// when the list is already full.
typedef struct
{
	int num_entities;
	entity_state_t entities[MAX_VISIBLE_PACKET + 1];
} sv_ents_t;

// Shared by all clients in turn: SV_WriteEntitiesToClient empties it, fills it and copies it out
// before the next client is served.
static sv_ents_t frame_ents;

// The frame the client asked to be delta-coded against, or NULL for a full update.
static client_frame_t *SV_DeltaFrame(sv_client_t *cl)
{
	return cl->delta_sequence == -1 ? NULL : SV_Frame(cl, cl->delta_sequence);
}

// A frame's states are still in the shared ring while no later state has taken their place.
static qboolean SV_FrameInRing(const client_frame_t *frame)
{
	// With a ring of 1000 and the counter at 2500, a frame must start after position 1500;
	// anything older may have been overwritten.
	return frame->first_entity > svs.next_client_entities - svs.num_client_entities;
}

static int SV_RingSlot(int64_t n)
{
	// The counter only grows, so position 2500 in a ring of 1000 is slot 500.
	return (int)(n % svs.num_client_entities);
}

static int SV_RingNext(int slot)
{
	return slot + 1 == svs.num_client_entities ? 0 : slot + 1;
}

void SV_AllocPacketEntities(int maxplayers)
{
	// Room for 64 states per frame and client on average. The ring is shared, so a frame may hold
	// more at the cost of older ones.
	svs.num_client_entities = maxplayers * SV_UPDATE_BACKUP * 64;
	svs.packet_entities = (entity_state_t *)Mem_Alloc(host.mempool,
		sizeof(entity_state_t) * (size_t)svs.num_client_entities);
	svs.next_client_entities = 0;
}

void SV_FreePacketEntities(void)
{
	if (svs.packet_entities)
		Mem_Free(svs.packet_entities);
	// The size goes to zero as well, so SV_AllocPacketEntities has to run again before a snapshot:
	// the slot calculation divides by it.
	svs.packet_entities = NULL;
	svs.num_client_entities = 0;
	svs.next_client_entities = 0;
}

static sv_client_t *SV_SpawnedClientOfEdict(const edict_t *ent)
{
	const int n = (int)(ent - svgame.edicts);
	// Edict 0 is the world and clients own 1 to maxclients, so edict 1 belongs to slot 0.
	if (n < 1 || n > svs.maxclients)
		return NULL;
	sv_client_t *cl = &svs.clients[n - 1];
	return cl->state == cs_spawned ? cl : NULL;
}

void SV_WriteClientdataToMessage(sv_client_t *cl, sizebuf_t *msg)
{
	static const clientdata_t nullcd = {};
	static const weapon_data_t nullwd = {};
	edict_t *ent = cl->edict;
	// Filed under the sequence number this packet will carry, so that the client's acknowledgement
	// can find it later as a delta base.
	client_frame_t *frame = SV_Frame(cl, cl->netchan.outgoing_sequence);
	frame->senttime = host.realtime;
	// -1 marks a packet whose travel time has not been measured.
	frame->ping_time = frame->latency = -1.0f;

	// Reports how often SV_SendClientMessages had to hold this client's packet back since the last
	// one.
	if (cl->chokecount) {
		BF_WriteByte(msg, svc_chokecount);
		BF_WriteByte(msg, cl->chokecount);
		cl->chokecount = 0;
	}
	// Mode 1 sends all three angles outright; mode 2 sends just a yaw change, taken from
	// avelocity. The mode is cleared afterwards so that the turn is sent once.
	if (ent->v.fixangle == 1) {
		BF_WriteByte(msg, svc_setangle);
		for (int i = 0; i < 3; i++)
			BF_WriteBitAngle(msg, ent->v.angles[i], 16);
		ent->v.effects |= EF_NOINTERP;
	} else if (ent->v.fixangle == 2) {
		BF_WriteByte(msg, svc_addangle);
		BF_WriteBitAngle(msg, ent->v.avelocity[1], 16);
		ent->v.avelocity[1] = 0.0f;
	}
	ent->v.fixangle = 0;
	ent->v.pushmsec = 0;

	// Cleared first, so that fields the game library leaves alone are zero and do not keep values
	// from the frame stored here before.
	Q_memset(&frame->clientdata, 0, sizeof(frame->clientdata));
	svgame.dllFuncs.pfnUpdateClientData(ent, cl->local_weapons, &frame->clientdata);
	BF_WriteByte(msg, svc_clientdata);
	if (cl->tv_proxy)
		return;

	const client_frame_t *from = SV_DeltaFrame(cl);
	// One bit tells the client whether a delta base follows; without one the record is measured
	// against zeros.
	BF_WriteOneBit(msg, from != NULL);
	if (from)
		BF_WriteByte(msg, cl->delta_sequence);
	const float timebase = (float)sv.time;
	MSG_WriteClientData(msg, from ? &from->clientdata : &nullcd, &frame->clientdata, timebase);

	// stale slots of the frame 128 datagrams ago would travel as changes
	Q_memset(frame->weapondata, 0, sizeof(frame->weapondata));
	// Weapon records are sent only to clients that predict their own weapons, and only if the game
	// library supplies them.
	if (cl->local_weapons && svgame.dllFuncs.pfnGetWeaponData(ent, frame->weapondata)) {
		for (int i = 0; i < MAX_WEAPONS; i++) {
			const weapon_data_t *old = from ? &from->weapondata[i] : &nullwd;
			// an unchanged record is taken back by the writer; skipping it keeps the wire the same
			if (memcmp(old, &frame->weapondata[i], sizeof(*old)))
				MSG_WriteWeaponData(msg, old, &frame->weapondata[i], timebase, i);
		}
	}
	// A zero bit closes the weapon list; it is written even when no weapon was sent.
	BF_WriteOneBit(msg, 0);
}

// State numbers the game wrote are entity slots with a baseline; anything else is dropped.
static qboolean SV_ValidStateNumber(const entity_state_t *state)
{
	// Without game info the limit is 0, so no number passes.
	const int max = SI.GameInfo ? SI.GameInfo->max_edicts : 0;
	if (state->number >= 1 && state->number < max)
		return true;
	if (SV_ReportAllowed())
		MsgDev(D_ERROR, "SV_AddEntitiesToPacket: bad entity number %i dropped\n", state->number);
	return false;
}

// Asks the game library about each edict and appends those it accepts. It calls itself for
// entities that lend their visibility, and both passes add to the same list.
void SV_AddEntitiesToPacket(edict_t *pViewEnt, edict_t *pClient)
{
	sv_ents_t *ents = &frame_ents;
	if (sv.state == ss_dead || !pClient)
		return;
	sv_client_t *cl = SV_SpawnedClientOfEdict(pClient);
	if (!cl)
		return;
	// Only the outer pass sets the local-weapons flag and clears the cameras; an inner pass must
	// keep what has been gathered.
	if (!(sv.hostflags & SVF_MERGE_VISIBILITY)) {
		if (cl->local_weapons)
			sv.hostflags |= SVF_SKIPLOCALHOST;
		else
			sv.hostflags &= ~SVF_SKIPLOCALHOST;
		cl->num_cameras = 0;
	}
	byte *pvs = NULL, *pas = NULL;
	svgame.dllFuncs.pfnSetupVisibility(pViewEnt, pClient, &pvs, &pas);

	for (int e = 1; e < svgame.numEntities; e++) {
		edict_t *ent = svgame.edicts + e;
		// Entities already added carry the current frame number in pushmsec, so an inner pass and
		// the outer one do not list them twice.
		if (ent->free || ent->v.pushmsec == sv.net_framenum)
			continue;
		byte *set = (ent->v.effects & EF_REQUEST_PHS) ? pas : pvs;
		sv_client_t *owner = SV_SpawnedClientOfEdict(ent);
		// Points at the first unused record. It becomes part of the list when the count grows
		// below; a refused entity's record is simply overwritten by the next.
		entity_state_t *state = &ents->entities[ents->num_entities];
		if (svgame.dllFuncs.pfnAddToFullPack(state, e, ent, pClient, sv.hostflags, owner != NULL, set) &&
			SV_ValidStateNumber(state)) {
			// Tested after the game has written, which is why the list has a spare record.
			if (ents->num_entities >= MAX_VISIBLE_PACKET) {
				if (SV_ReportAllowed())
					MsgDev(D_ERROR, "too many entities in visible packet list\n");
				return;
			}
			ent->v.pushmsec = sv.net_framenum;
			if (owner && owner->modelindex)
				state->modelindex = owner->modelindex;
			edict_t *aim = ent->v.aiment;
			if (aim && SV_IsLiveEdict(aim) && !aim->free && (aim->v.effects & EF_MERGE_VISIBILITY) &&
				cl->num_cameras < MAX_CAMERAS)
				cl->cameras[cl->num_cameras++] = aim;
			ents->num_entities++;
		}
		// Gathers once more from this entity's viewpoint. The flag is set during the call, so an
		// inner pass cannot start another and the depth stays at one.
		if (!(sv.hostflags & SVF_MERGE_VISIBILITY) && pvs && (ent->v.effects & EF_MERGE_VISIBILITY)) {
			sv.hostflags |= SVF_MERGE_VISIBILITY;
			SV_AddEntitiesToPacket(ent, pClient);
			sv.hostflags &= ~SVF_MERGE_VISIBILITY;
		}
	}
}

static bool SV_EntityNumbers(const entity_state_t &a, const entity_state_t &b)
{
	return a.number < b.number;
}

// Sorts the visible list; two states of one entity are a recoverable error of the game's.
static void SV_SortEntities(sv_ents_t *ents)
{
	entity_state_t *first = ents->entities, *last = first + ents->num_entities;
	// gathered in slot order, the list is almost always sorted already: no record moves then
	if (!std::is_sorted(first, last, SV_EntityNumbers))
		std::sort(first, last, SV_EntityNumbers);
	// Equal numbers are neighbours once the list is sorted, so comparing adjacent records finds
	// any duplicate.
	if (std::adjacent_find(first, last, [](const entity_state_t &a, const entity_state_t &b) {
			return a.number == b.number;
		}) != last)
		Host_Error("SV_SortEntities: duplicated entity\n");
}

static qboolean SV_SlotFree(int number)
{
	// Numbers outside the edict array count as free, and the test comes first so that the array is
	// not read there.
	return number < 0 || number >= svgame.globals->maxEntities || svgame.edicts[number].free;
}

void SV_EmitPacketEntities(sv_client_t *cl, client_frame_t *to, sizebuf_t *msg)
{
	const client_frame_t *from = SV_DeltaFrame(cl);
	// The base was overwritten in the ring, so the client gets a full update.
	if (from && !SV_FrameInRing(from)) {
		MsgDev(D_WARN, "%s: delta request from out of date entities.\n", cl->name);
		from = NULL;
	}
	if (from) {
		BF_WriteByte(msg, svc_deltapacketentities);
		BF_WriteWord(msg, to->num_entities);
		BF_WriteByte(msg, cl->delta_sequence);
	} else {
		BF_WriteByte(msg, svc_packetentities);
		BF_WriteWord(msg, to->num_entities);
	}
	const float timebase = (float)sv.time;
	const int oldmax = from ? from->num_entities : 0;
	// Merges two lists sorted by number. With old 1, 3, 5 and new 1, 4, 5, entity 1 is compared, 3
	// is removed, 4 is added and 5 is compared.
	int oldi = 0, newi = 0;
	int oldslot = from ? SV_RingSlot(from->first_entity) : 0, newslot = SV_RingSlot(to->first_entity);
	while (oldi < oldmax || newi < to->num_entities) {
		const entity_state_t *oldent = oldi < oldmax ? &svs.packet_entities[oldslot] : NULL;
		const entity_state_t *newent = newi < to->num_entities ? &svs.packet_entities[newslot] : NULL;
		// An exhausted list reports 99999, larger than any real entity number, so what remains in
		// the other list is worked off.
		const int oldnum = oldent ? oldent->number : 99999, newnum = newent ? newent->number : 99999;
		const qboolean player = newnum >= 1 && newnum <= svs.maxclients;
		if (oldnum == newnum) {
			// an identical record would be written and taken back again
			if (memcmp(oldent, newent, sizeof(*newent)))
				MSG_WriteDeltaEntity(oldent, newent, msg, false, player, timebase);
			oldi++, newi++;
			oldslot = SV_RingNext(oldslot), newslot = SV_RingNext(newslot);
		} else if (newnum < oldnum) {
			// A new entity has no old state to compare with, so it is coded against its baseline.
			MSG_WriteDeltaEntity(&svs.baselines[newnum], newent, msg, true, player, timebase);
			newi++;
			newslot = SV_RingNext(newslot);
		} else {
			// The flag separates an entity whose slot is now free from one the client merely no
			// longer sees.
			MSG_WriteDeltaEntity(oldent, NULL, msg, SV_SlotFree(oldnum), false, timebase);
			oldi++;
			oldslot = SV_RingNext(oldslot);
		}
	}
	// Zero ends the list; it cannot be mistaken for an entity, as numbers start at 1.
	BF_WriteWord(msg, 0);
}

// The position of an entity in the sorted snapshot, or -1.
static int SV_PacketIndex(const sv_ents_t *ents, int number)
{
	// A binary search, which depends on SV_SortEntities having run on this list.
	const entity_state_t *first = ents->entities, *last = first + ents->num_entities;
	entity_state_t key;
	key.number = number;
	const entity_state_t *it = std::lower_bound(first, last, key, SV_EntityNumbers);
	return it != last && it->number == number ? (int)(it - first) : -1;
}

#define MAX_EVENTS_PER_PACKET 31 // the count travels in 5 bits

static void SV_EmitEvents(sv_client_t *cl, const sv_ents_t *ents, sizebuf_t *msg)
{
	static const event_args_t nullargs = {};
	event_state_t *es = &cl->events;
	// Counted first, so that an empty queue costs no message byte.
	int count = 0;
	for (int i = 0; i < MAX_EVENT_QUEUE; i++)
		count += es->ei[i].index != 0;
	if (!count)
		return;
	for (int i = 0; i < MAX_EVENT_QUEUE; i++) {
		event_info_t *info = &es->ei[i];
		if (!info->index)
			continue;
		const int p = info->entity_index == -1 ? -1 : SV_PacketIndex(ents, info->entity_index);
		if (p >= 0) {
			// the client takes them from the entity it already has
			info->packet_index = (int16_t)p;
			info->args.ducking = 0;
			if (!(info->args.flags & FEVENT_ORIGIN))
				VectorClear(info->args.origin);
			if (!(info->args.flags & FEVENT_ANGLES))
				VectorClear(info->args.angles);
			VectorClear(info->args.velocity);
		} else {
			// no invoker, or one the client does not see: the arguments carry everything
			info->packet_index = (int16_t)ents->num_entities;
			if (info->entity_index != -1)
				info->args.entindex = info->entity_index;
		}
	}
	BF_WriteByte(msg, svc_event);
	// Capped at 31, and the write loop stops at the same number, so the count always matches what
	// follows.
	BF_WriteUBitLong(msg, (uint32_t)(count < MAX_EVENTS_PER_PACKET ? count : MAX_EVENTS_PER_PACKET), 5);
	for (int i = 0, sent = 0; i < MAX_EVENT_QUEUE && sent < MAX_EVENTS_PER_PACKET; i++) {
		const event_info_t *info = &es->ei[i];
		if (!info->index)
			continue;
		sent++;
		BF_WriteUBitLong(msg, info->index, 10);
		if (info->packet_index == -1) {
			BF_WriteOneBit(msg, 0);
		} else {
			BF_WriteOneBit(msg, 1);
			BF_WriteUBitLong(msg, (uint32_t)info->packet_index, 12);
			// Arguments that are all zero are announced by a single bit.
			const qboolean args = memcmp(&info->args, &nullargs, sizeof(nullargs)) != 0;
			BF_WriteOneBit(msg, args);
			if (args)
				MSG_WriteDeltaEvent(msg, &nullargs, &info->args);
		}
		if (info->fire_time == 0.0f) {
			BF_WriteOneBit(msg, 0);
		} else {
			BF_WriteOneBit(msg, 1);
			// Sent in hundredths of a second, rounded by the 0.5: 0.256 becomes 26.1 and is cut to
			// 26.
			BF_WriteWord(msg, BF_Truncate(info->fire_time * 100.0 + 0.5));
		}
	}
	// The whole queue is emptied, including events beyond the cap. Both indices return to -1
	// because 0 would be a valid one.
	for (int i = 0; i < MAX_EVENT_QUEUE; i++) {
		Q_memset(&es->ei[i], 0, sizeof(es->ei[i]));
		es->ei[i].packet_index = es->ei[i].entity_index = -1;
	}
}

void SV_EmitPings(sizebuf_t *msg)
{
	BF_WriteByte(msg, svc_updatepings);
	for (int i = 0; i < svs.maxclients; i++) {
		const sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned)
			continue;
		// A one bit precedes each entry and a zero bit ends the list. Slot, ping and loss take 5,
		// 12 and 7 bits, which hold up to 31, 4095 and 127.
		BF_WriteOneBit(msg, 1);
		BF_WriteUBitLong(msg, (uint32_t)i, 5);
		BF_WriteUBitLong(msg, (uint32_t)(int)cl->ping, 12);
		BF_WriteUBitLong(msg, (uint32_t)cl->packet_loss, 7);
	}
	BF_WriteOneBit(msg, 0);
}

void SV_WriteEntitiesToClient(sv_client_t *cl, sizebuf_t *msg)
{
	if (!cl->edict || cl->edict->free) {
		SV_DropClient(cl);
		return;
	}
	client_frame_t *frame = SV_Frame(cl, cl->netchan.outgoing_sequence);
	const qboolean sendping = SV_ShouldUpdatePing(cl);

	// The new number makes the pushmsec marks left by the previous client's snapshot stale.
	sv.net_framenum = (int)((unsigned)sv.net_framenum + 1); // a frame mark only needs to differ
	sv.hostflags &= ~SVF_MERGE_VISIBILITY;
	frame_ents.num_entities = 0;
	svs.gathering = cl; // the game's fat sets belong to this client now
	SV_AddEntitiesToPacket(cl->pViewEntity ? cl->pViewEntity : cl->edict, cl->edict);
	svs.gathering = NULL;
	SV_SortEntities(&frame_ents);

	// the counter is 64-bit: it never comes near a wrap
	frame->first_entity = svs.next_client_entities;
	frame->num_entities = frame_ents.num_entities;
	// at most two runs: up to the end of the ring, then from its start
	const int slot = SV_RingSlot(svs.next_client_entities);
	// In a ring of 1000 at slot 990, a list of 30 is copied as 10 records to the end and 20 from
	// the start.
	const int run = std::min(frame_ents.num_entities, svs.num_client_entities - slot);
	memcpy(&svs.packet_entities[slot], frame_ents.entities, sizeof(entity_state_t) * (size_t)run);
	memcpy(svs.packet_entities, frame_ents.entities + run, sizeof(entity_state_t) * (size_t)(frame_ents.num_entities - run));
	// Advanced before the write below, so that SV_FrameInRing sees whether these new states have
	// just replaced the delta base.
	svs.next_client_entities += frame_ents.num_entities;
	SV_EmitPacketEntities(cl, frame, msg);
	// Events refer to entities by their place in the sorted list, so they come after sorting.
	SV_EmitEvents(cl, &frame_ents, msg);
	if (sendping)
		SV_EmitPings(msg);
}

// A spawned client's datagram: the time, its snapshot and its own unreliable data.
static void SV_SendClientDatagram(sv_client_t *cl)
{
	static byte buf[NET_MAX_MESSAGE];
	sizebuf_t msg;
	SV_SetCurrentClient(cl);
	BF_Init(&msg, "Datagram", buf, sizeof(buf));
	BF_WriteByte(&msg, svc_time);
	BF_WriteFloat(&msg, (float)sv.time);
	SV_WriteClientdataToMessage(cl, &msg);
	SV_WriteEntitiesToClient(cl, &msg);
	// Too much unreliable data costs the client just that data; the snapshot before it is still
	// sent.
	if (cl->datagram.bOverflow)
		MsgDev(D_WARN, "datagram overflowed for %s\n", cl->name);
	else
		BF_WriteBits(&msg, BF_GetData(&cl->datagram), BF_GetNumBitsWritten(&cl->datagram));
	BF_Clear(&cl->datagram);
	// An overflowed packet is emptied but still transmitted, so the channel keeps running.
	if (msg.bOverflow) {
		MsgDev(D_WARN, "msg overflowed for %s\n", cl->name);
		BF_Clear(&msg);
	}
	Netchan_TransmitBits(&cl->netchan, BF_GetNumBitsWritten(&msg), BF_GetData(&msg));
}

void SV_SendClientMessages(void)
{
	if (sv.state == ss_dead)
		return;
	SV_UpdateToReliableMessages();
	const qboolean limitlocal = Cvar_VariableInteger("host_limitlocal") != 0;
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || cl->fakeclient)
			continue;
		// Set by SV_SkipUpdates; it costs the client one turn and then clears itself.
		if (cl->skip_message) {
			cl->skip_message = false;
			continue;
		}
		if (!limitlocal && NET_IsLocalAddress(cl->netchan.remote_address))
			cl->send_message = true;
		if (cl->state == cs_spawned) {
			// Due if the time falls before the end of this frame: due at 10.05, clock 10.04, frame
			// 0.02 gives -0.01. A wait above two seconds is not believed and the packet goes at
			// once.
			const float wait = (float)(cl->next_messagetime - (host.realtime + host.frametime));
			if (wait <= 0.0f || wait > 2.0f)
				cl->send_message = true;
		}
		// A lost reliable message cannot be skipped, so the client is dropped. Resetting cleartime
		// lets its last packet out without waiting for the rate limit.
		if (cl->netchan.message.bOverflow) {
			BF_Clear(&cl->netchan.message);
			BF_Clear(&cl->datagram);
			SV_BroadcastPrintf(PRINT_HIGH, "%s overflowed\n", cl->name);
			MsgDev(D_WARN, "reliable overflow for %s\n", cl->name);
			SV_DropClient(cl);
			cl->send_message = true;
			cl->netchan.cleartime = 0.0;
		} else if (!cl->send_message) {
			continue;
		} else if (host.realtime - cl->netchan.last_received > sv_failuretime->value) {
			// Nothing has been heard from this client for too long, so no further data is sent to
			// it for now.
			cl->send_message = false;
			continue;
		}
		// The request flag stays set, so the packet is tried again next frame; the count is
		// reported in the next snapshot.
		if (!Netchan_CanPacket(&cl->netchan)) {
			cl->chokecount++;
			continue;
		}
		cl->send_message = false;
		cl->next_messagetime = host.realtime + host.frametime + cl->cl_updaterate;
		// A client that has not spawned gets a packet with no datagram, which still gives its
		// channel a turn.
		if (cl->state == cs_spawned)
			SV_SendClientDatagram(cl);
		else
			Netchan_TransmitBits(&cl->netchan, 0, NULL);
	}
	svs.currentPlayer = NULL;
	svs.currentPlayerNum = 0;
}

void SV_SendMessagesToAll(void)
{
	// Marks the active slots as due, but the checks in SV_SendClientMessages still apply: skipped
	// turns, silent clients and the channel's rate.
	for (int i = 0; i < svs.maxclients; i++)
		if (SV_IsActiveSlot(&svs.clients[i]))
			svs.clients[i].send_message = true;
	SV_SendClientMessages();
}

void SV_SkipUpdates(void)
{
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_spawned && !cl->fakeclient)
			cl->skip_message = true;
	}
}

void SV_InactivateClients(void)
{
	if (sv.state == ss_dead)
		return;
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (!SV_IsActiveSlot(cl) || !cl->edict)
			continue;
		// Bots are dropped here, whereas people keep their connection.
		if (cl->edict->v.flags & FL_FAKECLIENT) {
			SV_DropClient(cl);
			continue;
		}
		// Falls back one state, so the client receives no snapshots until it has spawned again.
		if (cl->state == cs_spawned)
			cl->state = cs_connected;
		// Discards reliable data that was still waiting to be sent.
		BF_Clear(&cl->netchan.message);
	}
}
