// test_client.cpp — the scripted game client: handshake, the reliable channel over a relay, and
// the decoders of the server's messages.
#include "test_client.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string.h>
#include <chrono>
#include "base_cmd.h"
#include "common.h"
#include "const.h"
#include "cmd.h"
#include "cvar.h"
#include <setjmp.h>
#include "crclib.h"
#include "entity_state.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "net_ws.h"
#include "protocol.h"

// Fields are read in wire order. Volume, attenuation and pitch are present only when their flag is
// set; otherwise out keeps the values it came with. Overflow is tested once, at the end.
bool TestClient_ReadSound(sizebuf_t *msg, int svc, TestSound *out)
{
	out->svc = svc;
	out->flags = BF_ReadWord(msg);
	// The index takes 16 bits with the large-index flag and 8 without it.
	out->index = (out->flags & SOUNDFLAG_LARGE_INDEX) ? BF_ReadWord(msg) : BF_ReadByte(msg);
	out->channel = BF_ReadByte(msg);
	if (out->flags & SOUNDFLAG_VOLUME)
		out->volume = BF_ReadByte(msg);
	if (out->flags & SOUNDFLAG_ATTENUATION)
		out->attenuation = BF_ReadByte(msg);
	if (out->flags & SOUNDFLAG_PITCH)
		out->pitch = BF_ReadByte(msg);
	out->entity = BF_ReadWord(msg);
	BF_ReadVec3Coord(msg, out->origin);
	return !msg->bOverflow;
}

bool TestClient_ReadDecal(sizebuf_t *msg, int svc, TestDecal *out)
{
	out->svc = svc;
	BF_ReadVec3Coord(msg, out->origin);
	// Only the origin is common to both decal messages; a studio decal goes on with a fixed layout
	// that carries the model's pose.
	if (svc == svc_studiodecal) {
		BF_ReadVec3Coord(msg, out->start);
		out->decal = BF_ReadWord(msg);
		out->entity = BF_ReadWord(msg);
		out->flags = BF_ReadByte(msg);
		out->sequence = BF_ReadShort(msg);
		out->frame = BF_ReadShort(msg);
		for (int &b : out->blending)
			b = BF_ReadByte(msg);
		for (int &c : out->controller)
			c = BF_ReadByte(msg);
		out->model = BF_ReadWord(msg);
		out->body = BF_ReadByte(msg);
		out->skin = BF_ReadByte(msg);
		return !msg->bOverflow;
	}
	out->decal = BF_ReadWord(msg);
	// Signed, unlike the studio decal's entity. The model word follows only for a number above 0,
	// so reading it for entity 0 would shift every later field.
	out->entity = BF_ReadShort(msg);
	if (out->entity > 0)
		out->model = BF_ReadWord(msg);
	out->flags = BF_ReadByte(msg);
	out->scale = BF_ReadWord(msg);
	return !msg->bOverflow;
}

bool TestClient_ReadStatic(sizebuf_t *msg, TestStatic *out)
{
	out->modelindex = BF_ReadShort(msg);
	out->sequence = BF_ReadByte(msg);
	out->frame = BF_ReadByte(msg);
	out->colormap = BF_ReadWord(msg);
	out->skin = BF_ReadByte(msg);
	// Origin and angle alternate per axis: origin[0], angles[0], origin[1] and so on.
	for (int i = 0; i < 3; i++) {
		out->origin[i] = BF_ReadCoord(msg);
		out->angles[i] = BF_ReadBitAngle(msg, 16);
	}
	out->rendermode = BF_ReadByte(msg);
	// Amount, colour and effect are on the wire only for a nonzero render mode.
	if (out->rendermode) {
		out->renderamt = BF_ReadByte(msg);
		for (int &c : out->color)
			c = BF_ReadByte(msg);
		out->renderfx = BF_ReadByte(msg);
	}
	return !msg->bOverflow;
}

bool TestClient_ReadParticle(sizebuf_t *msg, TestParticle *out)
{
	BF_ReadVec3Coord(msg, out->origin);
	for (int &d : out->dir)
		d = BF_ReadChar(msg);
	out->count = BF_ReadByte(msg);
	out->color = BF_ReadByte(msg);
	BF_ReadByte(msg); // always 0
	return !msg->bOverflow;
}

// A 10-bit index, an optional delay in hundredths of a second (250 becomes 2.5), then the
// arguments as a delta against all-zero ones.
bool TestClient_ReadEvent(sizebuf_t *msg, TestReliableEvent *out)
{
	static const event_args_t nullargs = {};
	out->index = (int)BF_ReadUBitLong(msg, 10);
	out->delay = BF_ReadOneBit(msg) ? BF_ReadWord(msg) / 100.0f : 0.0f;
	MSG_ReadDeltaEvent(msg, &nullargs, &out->args);
	return !msg->bOverflow;
}

namespace
{

using Clock = std::chrono::steady_clock;

const char *const CLIENT_ID = "0123456789abcdef0123456789abcdef"; // any 32 hex digits pass the id check

// Never negative, because poll takes a negative timeout as "wait forever".
int MsLeft(Clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
	return left > 0 ? (int)left : 0;
}

void SendRaw(TestClient *tc, const void *data, size_t size)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	memcpy(&sin.sin_addr, tc->server.ip, 4);
	// server.port is already in network order, so it is copied without a swap.
	sin.sin_port = tc->server.port;
	sendto(tc->fd, data, size, 0, (sockaddr *)&sin, sizeof(sin));
}

void SendOob(TestClient *tc, const std::string &text)
{
	// Four 0xff bytes read as the 32-bit value -1, the same marker Receive uses to tell
	// out-of-band packets from channel ones.
	const std::string packet = std::string("\xff\xff\xff\xff", 4) + text;
	SendRaw(tc, packet.data(), packet.size());
}

// The channel writes the qport from its variable, one for the process: each client of the test
// process puts its own there before it sends.
void UseQport(const TestClient *tc)
{
	Cvar_FullSet("net_qport", std::to_string(tc->chan.qport).c_str(), CVAR_INIT);
}

// Whatever the channel put on the loopback queue goes out over UDP.
void Relay(TestClient *tc)
{
	static byte buf[NET_MAX_MESSAGE];
	netadr_t from;
	size_t size;
	// The channel's peer is a loopback address, so its packets wait in the server-side queue of
	// this process. The loop empties it, since one transmit may queue several; from is ignored
	// because everything goes to tc->server.
	while (NET_GetPacket(NS_SERVER, &from, buf, &size))
		SendRaw(tc, buf, size);
}

// Keeps the first error, as later ones are often its consequences, and returns false so that a
// decoder can return the call directly.
bool Fail(TestClient *tc, const std::string &why)
{
	if (tc->error.empty())
		tc->error = why;
	return false;
}


// An entity state against an all-zero one: number, removal bits, type, then the table's fields.
bool ReadBaseline(TestClient *tc, sizebuf_t *msg)
{
	entity_state_t state = {};
	state.number = BF_ReadWord(msg);
	// A baseline describes an entity that exists, so nonzero removal bits mean the stream is out
	// of step.
	if (BF_ReadUBitLong(msg, 2))
		return Fail(tc, "svc_spawnbaseline: a removal");
	if (BF_ReadOneBit(msg))
		state.entityType = (int)BF_ReadUBitLong(msg, 2);
	// Entities 1 to maxclients are players: with maxclients 32, number 32 uses the player table
	// and 33 the general one. A beam uses its own table whatever its number. maxclients comes from
	// svc_serverdata, which must have been read before.
	const bool player = state.number >= 1 && state.number <= tc->maxclients;
	const int table = state.entityType == ENTITY_BEAM ? DT_ENTITY_CUSTOM : player ? DT_ENTITY_PLAYER : DT_ENTITY;
	const delta_info_t *dt = Delta_FindStructByIndex(table);
	if (!dt || !dt->numFields)
		return Fail(tc, "svc_spawnbaseline: no table " + std::to_string(table));
	static const entity_state_t nullstate = {};
	// Every field of the table is visited in order, changed or not, to keep the reader in step
	// with the writer.
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(msg, &dt->pFields[i], &nullstate, &state, 0.0f);
	tc->baselines[state.number] = state;
	return true;
}

// Picks the table by the same rule as ReadBaseline; a missing or empty table gives nullptr, which
// the caller reports as an error.
const delta_info_t *EntityTable(TestClient *tc, const entity_state_t &state)
{
	const bool player = state.number >= 1 && state.number <= tc->maxclients;
	const int table = state.entityType == ENTITY_BEAM ? DT_ENTITY_CUSTOM : player ? DT_ENTITY_PLAYER : DT_ENTITY;
	const delta_info_t *dt = Delta_FindStructByIndex(table);
	return dt && dt->numFields ? dt : nullptr;
}

// One entity record after its number and its 2 removal bits: the type, then the fields against from.
bool ReadEntity(TestClient *tc, sizebuf_t *msg, const entity_state_t &from, entity_state_t *to)
{
	*to = from;
	// Without this bit the type copied from the old state stands. It has to be settled before the
	// table is chosen, because the type decides which fields follow.
	if (BF_ReadOneBit(msg))
		to->entityType = (int)BF_ReadUBitLong(msg, 2);
	const delta_info_t *dt = EntityTable(tc, *to);
	if (!dt)
		return Fail(tc, "entity " + std::to_string(to->number) + ": no table");
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(msg, &dt->pFields[i], &from, to, tc->time);
	return true;
}

// The ring slot of a delta byte, when the client has that snapshot.
const TestSnapshot *DeltaSource(TestClient *tc, int delta, const char *what)
{
	// The wire carries only the low 8 bits of a sequence, so the slot's stored number is checked
	// against them: snapshot 300 is named by 300 & 0xff = 44. A slot with a negative sequence
	// holds no complete snapshot.
	const TestSnapshot *from = &tc->frames[delta & SV_UPDATE_MASK];
	if (from->sequence < 0 || (from->sequence & 0xff) != delta) {
		Fail(tc, std::string(what) + ": delta from a snapshot the client does not have: " + std::to_string(delta));
		return nullptr;
	}
	return from;
}

// svc_clientdata: the delta source, the client data, then the weapon records up to a 0 bit.
bool ReadClientData(TestClient *tc, sizebuf_t *msg)
{
	static const TestSnapshot empty;
	const TestSnapshot *from = &empty;
	// A set bit means a delta byte follows; a clear one means the data is decoded against the
	// empty snapshot.
	if (BF_ReadOneBit(msg) && !(from = DeltaSource(tc, BF_ReadByte(msg), "svc_clientdata")))
		return false;
	// The slot follows the packet's sequence, so the client data and the entities of one packet
	// meet in the same snapshot.
	TestSnapshot *to = &tc->frames[tc->chan.incoming_sequence & SV_UPDATE_MASK];
	to->sequence = -1; // complete once its entities came
	MSG_ReadClientData(msg, &from->clientdata, &to->clientdata, tc->time);
	// Copied first because only some weapons get a record; the others keep their state from the
	// source.
	for (int i = 0; i < 64; i++)
		to->weapons[i] = from->weapons[i];
	while (BF_ReadOneBit(msg) && !msg->bOverflow) {
		const int index = (int)BF_ReadUBitLong(msg, 5);
		MSG_ReadWeaponData(msg, &from->weapons[index], &to->weapons[index], tc->time);
	}
	return true;
}

// svc_packetentities / svc_deltapacketentities: records in ascending number up to a word 0; a
// number absent from the records keeps its state from the delta source.
bool ReadPacketEntities(TestClient *tc, sizebuf_t *msg, bool delta)
{
	static const TestSnapshot empty;
	// The number of entities the finished snapshot must hold, not the number of records that
	// follow.
	const int count = BF_ReadWord(msg);
	const TestSnapshot *from = &empty;
	if (delta && !(from = DeltaSource(tc, BF_ReadByte(msg), "svc_deltapacketentities")))
		return false;
	TestSnapshot *to = &tc->frames[tc->chan.incoming_sequence & SV_UPDATE_MASK];
	const TestSnapshot source = *from; // the source may be this very slot
	to->entities = source.entities;
	int last = 0;
	while (!msg->bOverflow) {
		const int number = BF_ReadWord(msg);
		if (!number)
			break;
		// Strictly ascending, so a repeated number fails too.
		if (number <= last)
			return Fail(tc, "entity records out of order at " + std::to_string(number));
		last = number;
		const int remove = (int)BF_ReadUBitLong(msg, 2);
		auto old = source.entities.find(number);
		// A removal record ends after its 2 bits; no type or fields follow.
		if (remove) {
			if (old == source.entities.end())
				return Fail(tc, "removal of entity " + std::to_string(number) + " the client does not have");
			to->entities.erase(number);
			continue;
		}
		// The state to decode against is the source snapshot's, else the entity's baseline, else
		// all zero. The number is set afterwards, since a zero base has none.
		entity_state_t base = {};
		if (old != source.entities.end())
			base = old->second;
		else if (tc->baselines.count(number))
			base = tc->baselines[number];
		base.number = number;
		entity_state_t state;
		if (!ReadEntity(tc, msg, base, &state))
			return false;
		to->entities[number] = state;
	}
	// Checks the whole merge: 10 entities in the source, 2 removed and 1 added must be announced
	// as 9. A mismatch would otherwise only show up in later deltas.
	if ((int)to->entities.size() != count)
		return Fail(tc, "snapshot of " + std::to_string(to->entities.size()) + " entities, " + std::to_string(count) + " announced");
	// Set last: a slot that ReadClientData marked -1 becomes usable as a delta source only after
	// its entities have passed every check.
	to->sequence = tc->chan.incoming_sequence;
	to->delta = delta;
	tc->snapshot = *to;
	tc->snapshots++;
	tc->delta_snapshots += delta;
	return true;
}

bool ReadEvents(TestClient *tc, sizebuf_t *msg)
{
	static const event_args_t nullargs = {};
	// Five bits, so one message carries at most 31 events.
	const int count = (int)BF_ReadUBitLong(msg, 5);
	for (int i = 0; i < count && !msg->bOverflow; i++) {
		TestEvent ev;
		ev.index = (int)BF_ReadUBitLong(msg, 10);
		// The packet index and the arguments are optional and nested: the arguments bit exists
		// only when a packet index was sent. The fire time has a bit of its own.
		if (BF_ReadOneBit(msg)) {
			ev.packet_index = (int)BF_ReadUBitLong(msg, 12);
			ev.has_args = BF_ReadOneBit(msg) != 0;
			if (ev.has_args)
				MSG_ReadDeltaEvent(msg, &nullargs, &ev.args);
		}
		if (BF_ReadOneBit(msg))
			ev.fire_time = BF_ReadWord(msg) / 100.0f;
		tc->events_received.push_back(ev);
	}
	return true;
}

std::string ReadString(sizebuf_t *msg)
{
	return BF_ReadString(msg);
}

// A registered user message: as many bytes as its size, or as its length byte tells.
static bool ReadUserMessage(TestClient *tc, int number, sizebuf_t *msg)
{
	const int size = tc->usermsg_sizes[number];
	// A registered size of 255 means variable length, with the actual length in the first byte;
	// any other size is the length itself.
	const int length = size == 255 ? BF_ReadByte(msg) : size;
	std::string body((size_t)length, '\0');
	if (length && !BF_ReadBytes(msg, body.data(), length))
		return Fail(tc, "user message " + std::to_string(number) + " cut short");
	tc->user_messages.emplace_back(number, body);
	return true;
}

// The decoders of the messages the sign-on and the connection layer send.
bool ReadMessage(TestClient *tc, int cmd, sizebuf_t *msg)
{
	// Messages carry no length, so each case must consume exactly its own bits, including values
	// the client has no use for. One bit too few or too many and the next command byte is garbage.
	switch (cmd) {
	case svc_sound:
	case svc_ambientsound:
		// The entry is added before it is decoded, so a message cut short leaves a partly filled
		// one behind.
		tc->played_sounds.emplace_back();
		return TestClient_ReadSound(msg, cmd, &tc->played_sounds.back());
	case svc_bspdecal:
	case svc_studiodecal:
		tc->decals.emplace_back();
		return TestClient_ReadDecal(msg, cmd, &tc->decals.back());
	case svc_spawnstatic: tc->statics.emplace_back(); return TestClient_ReadStatic(msg, &tc->statics.back());
	case svc_particle: tc->particles.emplace_back(); return TestClient_ReadParticle(msg, &tc->particles.back());
	case svc_event_reliable:
		tc->reliable_events.emplace_back();
		return TestClient_ReadEvent(msg, &tc->reliable_events.back());
	case svc_nop: return true;
	case svc_disconnect:
		tc->disconnected = true;
		// The reason is optional; with less than a byte left there is none.
		if (BF_GetNumBitsLeft(msg) >= 8)
			tc->disconnect_reason = ReadString(msg);
		return true;
	case svc_print:
		BF_ReadByte(msg); // level
		tc->prints.push_back(ReadString(msg));
		return true;
	case svc_stufftext: tc->stufftext.push_back(ReadString(msg)); return true;
	case svc_serverdata: {
		const int protocol = BF_ReadLong(msg);
		// Stops at once on another protocol number, since the layout of what follows depends on
		// it.
		if (protocol != PROTOCOL_VERSION)
			return Fail(tc, "serverdata: protocol " + std::to_string(protocol));
		// Kept for the sign-on: NextStep sends it back with "begin", and the consistency list is
		// checked against it.
		tc->spawncount = BF_ReadLong(msg);
		tc->checksum = (uint32_t)BF_ReadLong(msg);
		tc->playernum = BF_ReadByte(msg);
		tc->maxclients = BF_ReadByte(msg);
		tc->maxentities = BF_ReadWord(msg);
		tc->mapname = ReadString(msg);
		tc->message = ReadString(msg);
		if (BF_ReadOneBit(msg))
			return Fail(tc, "serverdata: the reserved bit is set");
		tc->gamedir = ReadString(msg);
		tc->features = (uint32_t)BF_ReadLong(msg);
		return true;
	}
	case svc_cdtrack:
		BF_ReadByte(msg);
		BF_ReadByte(msg);
		return true;
	case svc_setview: tc->viewentity = BF_ReadWord(msg); return true;
	case svc_setpause: tc->paused = BF_ReadOneBit(msg) != 0; return true;
	case svc_changing: BF_ReadOneBit(msg); return true;
	// The entity, client and weapon decoders take this as their time base, so it must come before
	// them in the packet.
	case svc_time: tc->time = BF_ReadFloat(msg); return true;
	case svc_clientdata: return ReadClientData(tc, msg);
	case svc_packetentities: return ReadPacketEntities(tc, msg, false);
	case svc_deltapacketentities: return ReadPacketEntities(tc, msg, true);
	case svc_event: return ReadEvents(tc, msg);
	case svc_chokecount: tc->chokecounts.push_back(BF_ReadByte(msg)); return true;
	case svc_updatepings:
		// A 1 bit precedes each record of 5 + 12 + 7 = 24 bits, and a 0 bit ends the list. The
		// overflow test guards the loop against a message cut short.
		while (BF_ReadOneBit(msg) && !msg->bOverflow) {
			const int slot = (int)BF_ReadUBitLong(msg, 5);
			const int ping = (int)BF_ReadUBitLong(msg, 12);
			tc->pings[slot] = { ping, (int)BF_ReadUBitLong(msg, 7) };
		}
		return true;
	case svc_setangle: {
		std::vector<float> a(3);
		for (float &v : a)
			v = BF_ReadBitAngle(msg, 16);
		tc->setangles.push_back(a);
		return true;
	}
	case svc_addangle: tc->addangles.push_back({ BF_ReadBitAngle(msg, 16) }); return true;
	case svc_modelindex: {
		// Eleven bits, so 0 to 2047; a repeated index replaces the earlier name.
		const int index = (int)BF_ReadUBitLong(msg, 11);
		tc->models[index] = ReadString(msg);
		return true;
	}
	case svc_soundindex: {
		const int index = (int)BF_ReadUBitLong(msg, 11);
		tc->sounds[index] = ReadString(msg);
		return true;
	}
	case svc_eventindex: {
		const int index = (int)BF_ReadUBitLong(msg, 10);
		tc->events[index] = ReadString(msg);
		return true;
	}
	case svc_lightstyle: {
		const int index = BF_ReadByte(msg);
		tc->lightstyles[index] = ReadString(msg);
		// Read only to keep the position; the value is dropped.
		BF_ReadFloat(msg);
		return true;
	}
	case svc_usermessage: {
		// Registers a message number. A later command with that number has no case here and
		// reaches ReadUserMessage through the default branch, which needs the size stored now.
		const int number = BF_ReadByte(msg);
		tc->usermsg_sizes[number] = BF_ReadByte(msg);
		tc->usermsgs[number] = ReadString(msg);
		return true;
	}
	case svc_resourcelist: {
		// One command number serves two layouts, and nothing in the message tells them apart, so
		// the test says through consistency_lists which one to expect.
		if (tc->consistency_lists) {
			// the answer to "sendres": spawn count, resources, then the consistency list
			if (BF_ReadLong(msg) != tc->spawncount)
				return Fail(tc, "resource list of another level");
			if (BF_ReadSBitLong(msg, 11) != 0)
				return Fail(tc, "resource entries in the consistency list");
			// A list of 11-bit values, each after a 1 bit. They are consumed without being kept;
			// only the arrival of the list is counted.
			if (BF_ReadOneBit(msg))
				while (BF_ReadOneBit(msg) && !msg->bOverflow)
					BF_ReadSBitLong(msg, 11);
			tc->consistency_received++;
			return true;
		}
		const int count = BF_ReadWord(msg) - 1; // the entries in this message, plus 1
		for (int i = 0; i < count && !msg->bOverflow; i++) {
			const int type = BF_ReadWord(msg);
			tc->resources.emplace_back(type, ReadString(msg));
		}
		return true;
	}
	case svc_deltatable: Delta_ParseTableField(msg); return true;
	case svc_deltamovevars:
		Delta_InitClient(); // the tables came before the movement variables
		// Source and target are the same, so a later message builds on the values received before.
		MSG_ReadDeltaMovevars(msg, &tc->movevars, &tc->movevars);
		return true;
	case svc_spawnbaseline: return ReadBaseline(tc, msg);
	case svc_serverinfo:
		ReadString(msg); // key
		ReadString(msg); // value
		return true;
	case svc_updateuserinfo:
		BF_ReadUBitLong(msg, 5);
		if (BF_ReadOneBit(msg))
			ReadString(msg);
		return true;
	default: {
		// A decoder installed by the test wins over a registered user message. With neither,
		// parsing has to stop, because the length of an unknown message can't be known.
		auto it = tc->decoders.find(cmd);
		if (it == tc->decoders.end() && tc->usermsg_sizes.count(cmd))
			return ReadUserMessage(tc, cmd, msg);
		if (it == tc->decoders.end())
			return Fail(tc, std::string("no decoder for ") + (svc_strings[cmd] ? svc_strings[cmd] : std::to_string(cmd)));
		return it->second(tc, msg);
	}
	}
}

// Runs one message buffer through ReadMessage until it is used up or the first error. tc->error
// then also stops the parsing of later buffers.
void ParseMessages(TestClient *tc, sizebuf_t *msg)
{
	// the delta decoders report a bad record as a recoverable error
	static int last;
	// A host error jumps back here with a nonzero value. last is static so that it still holds the
	// command being decoded; a local changed after setjmp would be indeterminate.
	if (setjmp(host.abortframe)) {
		Fail(tc, std::string("a host error while decoding ") + (svc_strings[last] ? svc_strings[last] : "?"));
		return;
	}
	// Fewer than 8 remaining bits can't hold a command and are taken as padding of the last byte.
	while (tc->error.empty() && BF_GetNumBitsLeft(msg) >= 8) {
		const int cmd = BF_ReadByte(msg);
		if (cmd == svc_bad) {
			Fail(tc, "svc_bad in a message");
			return;
		}
		tc->svcs.push_back(cmd);
		// Must be set before the decoder runs, as the error path reads it.
		last = cmd;
		if (!ReadMessage(tc, cmd, msg))
			return;
		if (msg->bOverflow) {
			Fail(tc, std::string("read past the end of ") + (svc_strings[cmd] ? svc_strings[cmd] : "?"));
			return;
		}
	}
}

// One datagram from the server.
void Receive(TestClient *tc, byte *data, size_t size)
{
	// A packet shorter than 4 bytes leaves the marker at 0 and is treated as channel data.
	int32_t marker = 0;
	if (size >= 4)
		memcpy(&marker, data, 4);
	// Handled before the connected test, because the challenge and the answer to "connect" arrive
	// while no channel exists.
	if (marker == -1) {
		tc->oob.emplace_back((const char *)data + 4, size - 4);
		return;
	}
	if (!tc->connected)
		return;
	// A marker of -2 is one piece of a split packet. Nothing is parsed until NetSplit_GetLong
	// returns true, and size is then what it left there.
	if (marker == -2) {
		netadr_t from = tc->server;
		if (!NetSplit_GetLong(&tc->chan.netsplit, &from, data, &size, tc->chan.splitcompress))
			return;
	}
	sizebuf_t msg;
	BF_Init(&msg, "TestClient", data, (int)size);
	net_from = tc->chan.remote_address; // the channel runs on the loopback side of the relay
	if (Netchan_Process(&tc->chan, &msg))
		ParseMessages(tc, &msg);
	// A message sent in fragments is complete only after the packet with its last piece was
	// processed; it is then copied into msg and parsed like any other.
	if (Netchan_IncomingReady(&tc->chan) && Netchan_CopyNormalFragments(&tc->chan, &msg))
		ParseMessages(tc, &msg);
}

void Poll(TestClient *tc, int wait_ms)
{
	static byte buf[NET_MAX_MESSAGE];
	pollfd p = { tc->fd, POLLIN, 0 };
	int wait = wait_ms;
	// Only the first wait may block. After one datagram the timeout drops to 0, so the loop takes
	// what has already arrived and returns.
	while (poll(&p, 1, wait) > 0) {
		const ssize_t n = recv(tc->fd, buf, sizeof(buf), 0);
		if (n <= 0)
			break;
		Receive(tc, buf, (size_t)n);
		wait = 0;
	}
}

// The stuffed texts that ask for the next step, "cmd " dropped; "precache" means the client
// loads its resources and begins.
bool NextStep(TestClient *tc, size_t *seen, std::string *step)
{
	// seen belongs to the caller and moves past each text looked at, so no request is answered
	// twice. One step is returned per call, hence the caller loops.
	while (*seen < tc->stufftext.size()) {
		std::string text = tc->stufftext[(*seen)++];
		// "cmd sendres\n" becomes "sendres".
		while (!text.empty() && (text.back() == '\n' || text.back() == ';'))
			text.pop_back();
		if (text.rfind("cmd ", 0) == 0) {
			*step = text.substr(4);
			return true;
		}
		if (text.rfind("precache", 0) == 0) {
			*step = "begin " + std::to_string(tc->spawncount);
			return true;
		}
	}
	return false;
}

} // namespace

void TestClient_InitNetwork(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	// A test that has already set up the pool and the console keeps them; setting them up again
	// would lose its commands and cvars.
	if (!host.mempool) {
		host.mempool = Mem_AllocPool("Zone Engine");
		BaseCmd_Init();
		Cmd_Init();
		Cvar_Init();
	}
	NET_Init();
	Netchan_Init();
	host.framecount = 10; // a decoder's recoverable error must not count as one at start-up
}

// Gets a challenge, sends "connect" with it and sets up the channel from the server's answer. On
// failure the socket stays open until TestClient_Close. One deadline covers both exchanges.
bool TestClient_Connect(TestClient *tc, int port, const TestClientOptions &options, int timeout_ms)
{
	TestClient_InitNetwork();
	Delta_Shutdown(); // the tables come from this server's sign-on
	// the channel writes the qport from its variable into every packet
	Cvar_FullSet("net_qport", std::to_string(options.qport).c_str(), CVAR_INIT);
	tc->fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port is left at 0, so the system picks a free one and several clients can run side by
	// side.
	bind(tc->fd, (sockaddr *)&sin, sizeof(sin));
	tc->server = {};
	tc->server.type = NA_IP;
	tc->server.ip[0] = 127, tc->server.ip[3] = 1;
	tc->server.port = htons((uint16_t)port);

	const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
	int challenge = 0;
	// The request goes out again each round of up to 200 ms, because UDP may lose it. seen keeps
	// answers from being scanned twice.
	for (size_t seen = 0; !challenge && MsLeft(deadline) > 0;) {
		SendOob(tc, "getchallenge");
		Poll(tc, 200 < MsLeft(deadline) ? 200 : MsLeft(deadline));
		for (; seen < tc->oob.size(); seen++)
			if (tc->oob[seen].rfind("challenge ", 0) == 0)
				challenge = atoi(tc->oob[seen].c_str() + 10);
	}
	if (!challenge)
		return Fail(tc, "no challenge");

	std::string info = "\\name\\" + options.name + "\\cl_maxpacket\\" + std::to_string(options.maxpacket) +
		options.userinfo_extra;
	const std::string agent = std::string("\\d\\1\\i\\") + CLIENT_ID;
	// Taken before sending, so packets that arrived during the challenge can't be mistaken for the
	// answer.
	const size_t before = tc->oob.size();
	SendOob(tc, "connect " + std::to_string(PROTOCOL_VERSION) + " " + std::to_string(options.qport) + " " +
		std::to_string(challenge) + " \"" + info + "\" " + std::to_string(options.extensions) + " \"" + agent + "\"");
	for (size_t seen = before; MsLeft(deadline) > 0;) {
		Poll(tc, 100 < MsLeft(deadline) ? 100 : MsLeft(deadline));
		for (; seen < tc->oob.size(); seen++) {
			const std::string &text = tc->oob[seen];
			if (text.rfind("client_connect", 0) == 0) {
				// The number after the 14 characters of "client_connect" is a set of accepted
				// extensions: 5 (1 + 4) turns on compress and splitcompress but not split. No
				// number gives 0, so all stay off.
				const int accepted = atoi(text.c_str() + 14);
				netadr_t loop = {};
				loop.type = NA_LOOPBACK;
				Netchan_Setup(NS_CLIENT, &tc->chan, loop, options.qport);
				tc->chan.compress = (accepted & 1) != 0;
				tc->chan.split = (accepted & 2) != 0;
				tc->chan.splitcompress = (accepted & 4) != 0;
				tc->connected = true;
				return true;
			}
			if (text.rfind("disconnect", 0) == 0)
				return Fail(tc, "refused");
		}
	}
	return Fail(tc, "no answer to connect");
}

// Only queues the text in the reliable part of the channel; the next TestClient_Frame or
// TestClient_Move sends it.
void TestClient_Command(TestClient *tc, const std::string &text)
{
	BF_WriteByte(&tc->chan.message, clc_stringcmd);
	BF_WriteString(&tc->chan.message, text.c_str());
}

void TestClient_ParseMessage(TestClient *tc, sizebuf_t *msg)
{
	ParseMessages(tc, msg);
}

void TestClient_WriteDelta(const TestClient *tc, sizebuf_t *msg)
{
	// Before the first complete snapshot there is nothing to name as a delta source.
	if (tc->snapshot.sequence < 0)
		return;
	BF_WriteByte(msg, clc_delta);
	// The low byte of the sequence, the form in which DeltaSource later finds the snapshot again.
	BF_WriteByte(msg, tc->snapshot.sequence & 0xff);
}

void TestClient_Frame(TestClient *tc, int wait_ms)
{
	if (tc->connected) {
		byte buf[16];
		sizebuf_t msg;
		BF_Init(&msg, "TestClient delta", buf, sizeof(buf));
		if (tc->send_delta)
			TestClient_WriteDelta(tc, &msg);
		UseQport(tc);
		// Sent even with an empty message: the packet still carries the acknowledgement and any
		// queued reliable data.
		Netchan_Transmit(&tc->chan, BF_GetNumBytesWritten(&msg), BF_GetData(&msg));
		Relay(tc);
	}
	Poll(tc, wait_ms);
}

// Writes cmds from the highest index down to 0, each as a delta against the one written before it.
// With numbackup 2 and numcmds 1 the order is 2, 1, 0, and cmds[2] is coded against an all-zero
// command. The array must hold numbackup + numcmds entries.
void TestClient_WriteMove(sizebuf_t *msg, int sequence, const usercmd_t *cmds, int numbackup, int numcmds,
	int packet_loss)
{
	BF_WriteByte(msg, clc_move);
	const int checksum_byte = BF_GetNumBytesWritten(msg);
	// Holds the place of the checksum, which can only be computed once the commands are written.
	BF_WriteByte(msg, 0);
	BF_WriteByte(msg, packet_loss);
	BF_WriteByte(msg, numbackup);
	BF_WriteByte(msg, numcmds);
	const usercmd_t nullcmd = {};
	const usercmd_t *from = &nullcmd;
	for (int i = numbackup + numcmds - 1; i >= 0; i--) {
		MSG_WriteDeltaUsercmd(msg, from, &cmds[i]);
		from = &cmds[i];
	}
	// the server sums up to the last whole byte it read
	const int length = BF_GetNumBitsWritten(msg) / 8 - checksum_byte - 1;
	// With the checksum at byte 1 and 83 bits written, 10 whole bytes exist and 10 - 1 - 1 = 8 are
	// summed, from byte 2 on. The 3 bits left over are outside the sum.
	BF_GetData(msg)[checksum_byte] = CRC32_BlockSequence(BF_GetData(msg) + checksum_byte + 1, length, sequence);
}

void TestClient_Move(TestClient *tc, const usercmd_t *cmds, int numbackup, int numcmds, int wait_ms)
{
	byte data[NET_MAX_MESSAGE];
	sizebuf_t msg;
	BF_Init(&msg, "Move", data, sizeof(data));
	// The checksum depends on the packet's sequence, so it must be read before the transmit
	// advances it.
	TestClient_WriteMove(&msg, (int)tc->chan.outgoing_sequence, cmds, numbackup, numcmds);
	// Appended after the checksum was computed, so it isn't covered by it.
	if (tc->send_delta)
		TestClient_WriteDelta(tc, &msg);
	UseQport(tc);
	// Sent by bits, as the delta-coded commands need not end on a byte boundary.
	Netchan_TransmitBits(&tc->chan, BF_GetNumBitsWritten(&msg), data);
	Relay(tc);
	Poll(tc, wait_ms);
}

bool TestClient_SignOn(TestClient *tc, int timeout_ms, bool send_new)
{
	const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
	// With send_new, requests from before are skipped and only answers to this "new" count.
	// Without it, texts already received are worked through from the start.
	size_t seen = send_new ? tc->stufftext.size() : 0;
	if (send_new)
		TestClient_Command(tc, "new");
	bool begun = false;
	while (tc->error.empty() && !tc->disconnected && MsLeft(deadline) > 0) {
		TestClient_Frame(tc, 20);
		std::string step;
		while (NextStep(tc, &seen, &step)) {
			TestClient_Command(tc, step);
			begun = begun || step.rfind("begin", 0) == 0;
		}
		// Done needs both: "begin" was queued and svc_setview has named the view entity.
		if (begun && tc->viewentity >= 0) {
			TestClient_Frame(tc, 0); // acknowledge what came
			return true;
		}
	}
	return false;
}

bool TestClient_FramesUntil(TestClient *tc, const std::function<bool()> &done, int timeout_ms)
{
	const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
	while (tc->error.empty() && !tc->disconnected && Clock::now() < deadline) {
		TestClient_Frame(tc, 20);
		if (done())
			return true;
	}
	// Asked once more because the loop may not have run at all, as with a timeout of 0 or an
	// earlier error.
	return done();
}

void TestClient_Close(TestClient *tc)
{
	if (tc->connected) {
		// The command is only queued, so one more frame has to carry it out before the channel is
		// cleared.
		TestClient_Command(tc, "disconnect");
		TestClient_Frame(tc, 0);
		Netchan_Clear(&tc->chan);
		Netchan_ClearFragments(&tc->chan);
	}
	tc->connected = false;
	if (tc->fd >= 0)
		close(tc->fd);
	// Together with connected = false this makes a second call do nothing.
	tc->fd = -1;
}

void TestClient_AnswerCvarQueries(TestClient *tc, const std::map<std::string, std::string> &values)
{
	// Holds its own copy of the map, since the decoders run long after the caller's may be gone. A
	// name not in it is answered with an empty string.
	auto value = [values](const std::string &name) {
		const auto it = values.find(name);
		return it == values.end() ? std::string() : it->second;
	};
	tc->decoders[svc_querycvarvalue] = [value](TestClient *c, sizebuf_t *msg) {
		const std::string name = ReadString(msg);
		BF_WriteByte(&c->chan.message, clc_requestcvarvalue);
		BF_WriteString(&c->chan.message, value(name).c_str());
		return !BF_CheckOverflow(msg);
	};
	tc->decoders[svc_querycvarvalue2] = [value](TestClient *c, sizebuf_t *msg) {
		// This form echoes the request number and the name before the value, while the one above
		// answers with the value alone.
		const int request = BF_ReadLong(msg);
		const std::string name = ReadString(msg);
		BF_WriteByte(&c->chan.message, clc_requestcvarvalue2);
		BF_WriteLong(&c->chan.message, request);
		BF_WriteString(&c->chan.message, name.c_str());
		BF_WriteString(&c->chan.message, value(name).c_str());
		return !BF_CheckOverflow(msg);
	};
}

void TestClient_Rcon(TestClient *tc, const std::string &password, const std::string &command)
{
	// Goes out of band, past the channel, so it needs an open socket but no accepted connection;
	// an out-of-band answer ends up in tc->oob.
	SendOob(tc, "rcon " + password + " " + command);
}
