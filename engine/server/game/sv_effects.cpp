// sv_effects.cpp — the game's effect requests as protocol messages: sounds and music, game
// events, decals, static entities, instanced baselines, particles and light styles.
#include "sv_effects.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_encode.h"
#include "sv_game.h"
#include "sv_lightstyle.h"
#include "sv_message.h"
#include "sv_precache.h"
#include "sv_world.h"

// The largest svc_bspdecal, svc_studiodecal and svc_spawnstatic: a message that might not fit
// is skipped rather than cut.
#define DECAL_MESSAGE_BYTES 20
#define STUDIO_DECAL_MESSAGE_BYTES 30
#define STATIC_MESSAGE_BYTES 64
// The command byte, three direction chars, count, colour and a closing zero take 7 bytes, which
// leaves 6 for the three coordinates.
#define PARTICLE_MESSAGE_BYTES 13

/*
==============================================================================
Sounds
==============================================================================
*/

// Sentence numbers "#n" live above the numbered sentences "!n".
#define SENTENCE_GROUP_BASE 1536

// The wire index of a sample: "!n" and "#n" are sentences, other names their precache index.
static int SV_SampleIndex(const char *sample, int *flags)
{
	// With the numbers above, "!5" gives 5 and "#5" gives 1541. A name that starts with either
	// mark but fails the digit test is looked up as an ordinary sample.
	if ((sample[0] == '!' || sample[0] == '#') && Q_isdigit(sample + 1)) {
		*flags |= SOUNDFLAG_SENTENCE;
		// unsigned: a long number wraps instead of overflowing; the wire keeps 16 bits of it
		return (int)((unsigned)Q_atoi(sample + 1) + (sample[0] == '#' ? SENTENCE_GROUP_BASE : 0u));
	}
	return SV_SoundIndex(sample);
}

// The optional fields of a sound say themselves in its flags.
static int SV_SoundFlags(int flags, qboolean loud, float attn, int pitch)
{
	// Bits are added here and never cleared, so a flag the caller already set still puts its field
	// on the wire. Volume 1.0 with attenuation 0.8 and pitch 100 adds just SOUNDFLAG_ATTENUATION.
	if (!loud)
		flags |= SOUNDFLAG_VOLUME;
	if (attn != 0.0f)
		flags |= SOUNDFLAG_ATTENUATION;
	// 100 is the normal pitch, so it goes without a field of its own.
	if (pitch != 100)
		flags |= SOUNDFLAG_PITCH;
	return flags;
}

// svc_sound or svc_ambientsound into sv.multicast; vol is 0..255.
static void SV_WriteSound(int svc, int flags, int index, int chan, int vol, float attn, int pitch, int entnum,
	const float *pos)
{
	// Nothing is sent from here: the bytes wait in sv.multicast until the caller passes them on
	// with SV_Send or closes the game message around them.
	sizebuf_t *msg = &sv.multicast;
	// The spawning bit serves the callers' choice of destination and has no meaning on the wire.
	// flags is a copy, so the caller's own value keeps the bit.
	flags &= ~SOUNDFLAG_SPAWNING;
	// Index 255 still fits a byte and 256 needs a word. The bit has to be set before the flags are
	// written, as the reader learns the width from them.
	if (index >= 256)
		flags |= SOUNDFLAG_LARGE_INDEX;
	// From here the order and width of the fields are the protocol. The flags word leads because
	// it tells the reader which of volume, attenuation and pitch follow and how wide the index is.
	BF_WriteByte(msg, svc);
	BF_WriteWord(msg, flags);
	if (flags & SOUNDFLAG_LARGE_INDEX)
		BF_WriteWord(msg, index);
	else
		BF_WriteByte(msg, index);
	BF_WriteByte(msg, chan);
	if (flags & SOUNDFLAG_VOLUME)
		BF_WriteByte(msg, vol);
	if (flags & SOUNDFLAG_ATTENUATION)
		BF_WriteByte(msg, BF_Truncate(attn * 64.0));
	if (flags & SOUNDFLAG_PITCH)
		BF_WriteByte(msg, pitch);
	BF_WriteWord(msg, entnum);
	BF_WriteVec3Coord(msg, pos);
}

// A sound follows what its entity is attached to.
static int SV_SoundEntity(const edict_t *ent)
{
	// One step is followed: if the aiment is itself attached to something, that further entity is
	// not considered.
	return SV_IsLiveEdict(ent->v.aiment) ? pfnIndexOfEdict(ent->v.aiment) : pfnIndexOfEdict(ent);
}

// The arguments are checked first, then the flags, the centre of the entity and the destination
// are worked out, and only then is the message written and sent. A refused call therefore leaves
// sv.multicast as it was.
void SV_StartSoundEx(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch,
	qboolean excludeSource)
{
	// A missing sample is passed over without a message, unlike the other bad arguments.
	if (!sample)
		return;
	if (attn < 0.0f || attn > 4.0f) {
		MsgDev(D_ERROR, "SV_StartSound: attenuation %g must be in range 0-4\n", (double)attn);
		return;
	}
	if (chan < 0 || chan > 7) {
		MsgDev(D_ERROR, "SV_StartSound: channel must be in range 0-7\n");
		return;
	}
	// The entity's box is read below, so a freed or missing edict must stop here.
	if (!SV_IsLiveEdict(ent)) {
		MsgDev(D_ERROR, "SV_StartSound: edict == NULL\n");
		return;
	}
	// Only a volume of exactly 1.0 counts as full and is left off the wire.
	flags = SV_SoundFlags(flags, vol == 1.0f, attn, pitch);
	vec3_t origin;
	// The middle of the bounding box is used, not the origin: with origin 0 and a box from 64 to
	// 128 on one axis, the sound sits at 96.
	for (int i = 0; i < 3; i++)
		origin[i] = ent->v.origin[i] + (ent->v.mins[i] + ent->v.maxs[i]) * 0.5f;
	// The three choices below override each other in order, so the last one that applies wins.
	int dest = chan == CHAN_STATIC ? MSGDEST_ALL_RELIABLE : MSGDEST_PAS_RELIABLE;
	if (flags & SOUNDFLAG_SPAWNING)
		dest = MSGDEST_SIGNON;
	// Tested after the spawning flag on purpose: a stop has to reach everyone who may be hearing
	// the sound, even when both flags are set.
	if (flags & SOUNDFLAG_STOP)
		dest = MSGDEST_ALL_RELIABLE;
	// This may add SOUNDFLAG_SENTENCE to flags, so it needs a statement of its own. Inside the
	// call below, the order in which index and flags are evaluated would be unspecified.
	const int index = SV_SampleIndex(sample, &flags);
	// The volume goes from 0..1 to a byte, with the fraction cut off: 0.5 becomes 127.
	SV_WriteSound(svc_sound, flags, index, chan, BF_Truncate(vol * 255.0), attn, pitch, SV_SoundEntity(ent), origin);
	SV_Send(dest, origin, ent, excludeSource);
}

// Fills the pfnEmitSound slot of gEngfuncs, so its parameters have to stay those of the slot.
// Callers that want to leave a client out use SV_StartSoundEx.
void SV_StartSound(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch)
{
	SV_StartSoundEx(ent, chan, sample, vol, attn, flags, pitch, false);
}

// Works like SV_StartSoundEx but takes its position from the caller, always plays on CHAN_STATIC
// and can do without an entity.
void pfnEmitAmbientSound(edict_t *ent, const float *pos, const char *sample, float vol, float attn, int flags,
	int pitch)
{
	if (!sample)
		return;
	if (attn < 0.0f || attn > 4.0f) {
		MsgDev(D_ERROR, "SV_AmbientSound: attenuation must be in range 0-4\n");
		return;
	}
	if (!pos) {
		MsgDev(D_ERROR, "SV_AmbientSound: pos == NULL!\n");
		return;
	}
	// Marks the sound as part of the map even when the game did not ask for it.
	if (sv.state == ss_loading)
		flags |= SOUNDFLAG_SPAWNING;
	flags = SV_SoundFlags(flags, vol == 1.0f, attn, pitch);
	// Without a live entity the sound is sent as entity 0, the world.
	const int entnum = SV_IsLiveEdict(ent) ? pfnIndexOfEdict(ent) : 0;
	// A stop is kept out of the signon even while the map loads and takes the reliable path
	// instead.
	const qboolean signon = (flags & SOUNDFLAG_SPAWNING) && !(flags & SOUNDFLAG_STOP);
	const int index = SV_SampleIndex(sample, &flags);
	SV_WriteSound(svc_ambientsound, flags, index, CHAN_STATIC, BF_Truncate(vol * 255.0), attn, pitch, entnum, pos);
	SV_Send(signon ? MSGDEST_SIGNON : MSGDEST_ALL_RELIABLE, pos, NULL, false);
}

// Only writes into sv.multicast and leaves delivery to the caller. All checks come before the
// first byte, which is what lets false mean that nothing was written.
qboolean SV_BuildSoundMsg(edict_t *ent, int chan, const char *sample, int vol, float attn, int flags, int pitch,
	const float *pos)
{
	if (vol < 0 || vol > 255) {
		MsgDev(D_ERROR, "SV_StartSound: volume = %i\n", vol);
		return false;
	}
	if (attn < 0.0f || attn > 4.0f) {
		MsgDev(D_ERROR, "SV_StartSound: attenuation = %g\n", (double)attn);
		return false;
	}
	if (chan < 0 || chan > 7) {
		MsgDev(D_ERROR, "SV_StartSound: channel = %i\n", chan);
		return false;
	}
	if (pitch < 0 || pitch > 255) {
		MsgDev(D_ERROR, "SV_StartSound: pitch = %i\n", pitch);
		return false;
	}
	if (!sample || !*sample) {
		MsgDev(D_ERROR, "SV_StartSound: passed NULL sample\n");
		return false;
	}
	// "!1535" is the last number accepted. "!1536" would share its wire index with "#0", so it is
	// refused.
	if (sample[0] == '!' && Q_isdigit(sample + 1) && Q_atoi(sample + 1) >= SENTENCE_GROUP_BASE) {
		MsgDev(D_ERROR, "SV_StartSound: invalid sentence number %s.\n", sample + 1);
		return false;
	}
	int entnum = 0;
	// An entity without a model is sent as entity 0, and so is a missing or freed one.
	if (SV_IsLiveEdict(ent) && ent->v.modelindex && ent->v.model)
		entnum = SV_SoundEntity(ent);
	// 255 is the full volume here, as 1.0 is in SV_StartSoundEx.
	flags = SV_SoundFlags(flags, vol == 255, attn, pitch);
	const int index = SV_SampleIndex(sample, &flags);
	SV_WriteSound(svc_sound, flags, index, chan, vol, attn, pitch, entnum, pos ? pos : vec3_origin);
	return true;
}

void pfnBuildSoundMsg(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch,
	int dest, int number, const float *origin, edict_t *receiver)
{
	// The message is opened and closed through the same table the game uses, and SV_BuildSoundMsg
	// adds the body between the two calls. The end is called whether or not the sound was
	// accepted, so a begun message is not left open.
	gEngfuncs.pfnMessageBegin(dest, number, origin, receiver);
	SV_BuildSoundMsg(ent, chan, sample, BF_Truncate(vol * 255.0), attn, flags, pitch, origin);
	gEngfuncs.pfnMessageEnd();
}

// A name that could close its quotes or end the line would run a command on every client.
static qboolean SV_QuotableName(const char *name)
{
	// The cast to byte matters where char is signed: a character above 127 would be negative
	// there, compare below the space and make a legitimate name fail.
	for (const char *c = name; *c; c++)
		if (*c == '"' || (byte)*c < ' ')
			return false;
	return true;
}

void SV_StartMusic(const char *track, const char *looptrack, int position)
{
	// A missing name becomes an empty one, so both can be scanned and printed below.
	track = track ? track : "";
	looptrack = looptrack ? looptrack : "";
	if (!SV_QuotableName(track) || !SV_QuotableName(looptrack)) {
		MsgDev(D_ERROR, "SV_StartMusic: bad track name\n");
		return;
	}
	// Clients run this text as a console command, and the newline at its end completes it. Both
	// names stand in quotes so that spaces do not split them.
	BF_WriteByte(&sv.multicast, svc_stufftext);
	BF_WriteString(&sv.multicast, va("music \"%s\" \"%s\" %i\n", track, looptrack, position));
	SV_Send(MSGDEST_ALL_RELIABLE, NULL, NULL, false);
}

/*
==============================================================================
Game events
==============================================================================
*/

void SV_PlaybackReliableEvent(sizebuf_t *msg, unsigned short index, float delay, const event_args_t *args)
{
	// The arguments are encoded as a difference from an all-zero set. The reader can decode the
	// message without having received any earlier event.
	static const event_args_t nullargs = {};
	BF_WriteByte(msg, svc_event_reliable);
	// Ten bits hold indexes up to 1023.
	BF_WriteUBitLong(msg, index, 10);
	if (delay != 0.0f) {
		BF_WriteOneBit(msg, 1);
		// Hundredths of a second, rounded by adding a half before truncating: 0.256 gives 26. That
		// rounding is right only for values of zero and above, which SV_PlaybackEventFull ensures
		// by clamping.
		BF_WriteWord(msg, BF_Truncate(delay * 100.0 + 0.5)); // the delay is never negative
	} else {
		BF_WriteOneBit(msg, 0);
	}
	MSG_WriteDeltaEvent(msg, &nullargs, args);
}

// The entry an event takes in a client's queue: with FEV_UPDATE the one of the same event and
// invoker, else the first free one; NULL when the queue is full.
static event_info_t *SV_EventSlot(event_state_t *es, unsigned short index, int entity, int flags)
{
	// An event without an invoker carries -1 and is never merged with another. When no match is
	// found, the search goes on to a free entry.
	if ((flags & FEV_UPDATE) && entity != -1)
		for (event_info_t &ei : es->ei)
			if (ei.index == index && ei.entity_index == entity)
				return &ei;
	// Index 0 marks a free entry, which is why SV_PlaybackEventFull refuses it as an event number.
	for (event_info_t &ei : es->ei)
		if (!ei.index)
			return &ei;
	return NULL;
}

// Builds one set of arguments, decides from which point the event is seen, then goes through the
// clients and either queues the event or writes it reliably for each that passes the filters.
void SV_PlaybackEventFull(int flags, const edict_t *invoker, unsigned short index, float delay, const float *origin,
	const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2)
{
	if (flags & FEV_CLIENT)
		return;
	if (index < 1 || index >= MAX_EVENTS) {
		MsgDev(D_ERROR, "SV_PlaybackEvent: invalid eventindex %i\n", index);
		return;
	}
	// An empty name means that no event was registered under this index.
	if (!sv.event_precache[index][0]) {
		MsgDev(D_ERROR, "SV_PlaybackEvent: event %i was not precached\n", index);
		return;
	}
	event_args_t args = {};
	// A vector of exactly 0 0 0 counts as not given, so the invoker's own value can replace it
	// below.
	if (origin && !VectorCompare(origin, vec3_origin)) {
		VectorCopy(origin, args.origin);
		args.flags |= FEVENT_ORIGIN;
	}
	if (angles && !VectorCompare(angles, vec3_origin)) {
		VectorCopy(angles, args.angles);
		args.flags |= FEVENT_ANGLES;
	}
	args.fparam1 = fparam1;
	args.fparam2 = fparam2;
	args.iparam1 = iparam1;
	args.iparam2 = iparam2;
	args.bparam1 = bparam1;
	args.bparam2 = bparam2;

	const qboolean live = SV_IsLiveEdict(invoker);
	// -1 stands for no invoker in the queue entry and in SV_EventSlot.
	int entity = -1;
	vec3_t point;
	if (!live) {
		VectorCopy(args.origin, point);
	} else {
		// Visibility is judged from the invoker's eyes, even when the caller passed an origin of
		// its own. That origin travels in the arguments only.
		VectorAdd(invoker->v.origin, invoker->v.view_ofs, point);
		args.entindex = entity = pfnIndexOfEdict(invoker);
		if (invoker->v.flags & FL_DUCKING)
			args.ducking = 1;
		// The invoker's position is filled in without setting FEVENT_ORIGIN, so the flag still
		// tells whether the caller supplied one. The angles below are handled the same way.
		if (!(args.flags & FEVENT_ORIGIN))
			VectorCopy(invoker->v.origin, args.origin);
		if (!(args.flags & FEVENT_ANGLES))
			VectorCopy(invoker->v.angles, args.angles);
		if (sv_sendvelocity->value)
			VectorCopy(invoker->v.velocity, args.velocity);
	}
	const char *name = sv.event_precache[index];
	// A zero point means no usable position, and without one there is no leaf to test. Global
	// events need none and pass.
	if (!(flags & FEV_GLOBAL) && VectorCompare(point, vec3_origin)) {
		MsgDev(D_ERROR, "%s: not a FEV_GLOBAL event missing origin. Ignored.\n", name);
		return;
	}
	// Client edicts are numbered from 1 and client slots from 0, so entity 1 belongs to
	// svs.clients[0]. The range test has to come before the array is read.
	const qboolean client = live && entity >= 1 && entity <= svs.maxclients &&
		svs.clients[entity - 1].state == cs_spawned;
	if (!client && (flags & FEV_NOTHOST)) {
		MsgDev(D_WARN, "%s: specified FEV_NOTHOST when invoker not a client\n", name);
		flags &= ~FEV_NOTHOST;
	}
	// The restriction is dropped rather than the event. Kept, it would let the event through to no
	// spawned client, since the invoker is not one.
	if (!client && (flags & FEV_HOSTONLY)) {
		MsgDev(D_WARN, "%s: specified FEV_HOSTONLY when invoker not a client\n", name);
		flags &= ~FEV_HOSTONLY;
	}
	flags |= FEV_SERVER;
	const byte *mask = NULL;
	// The mask stays NULL for a global event and when there is no world model.
	if (!(flags & FEV_GLOBAL) && sv.worldmodel)
		mask = Mod_LeafPVS(Mod_PointInLeaf(point, sv.worldmodel->nodes), sv.worldmodel);
	// Needed before the loop, because SV_PlaybackReliableEvent writes the delay as an unsigned
	// word.
	if (delay < 0.0f)
		delay = 0.0f;

	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned || !cl->edict || cl->fakeclient)
			continue;
		// Both filters need a live invoker. An event without one skips them and goes to clients
		// wherever they stand.
		if (live) {
			// Group 0 on either side means no group, and then the two are not compared.
			const int a = invoker->v.groupinfo, b = cl->edict->v.groupinfo;
			if (a && b && SV_GroupFails(a, b))
				continue;
			if (!SV_CheckClientVisiblity(cl, mask))
				continue;
		}
		// The host is passed over only if it runs its weapons locally and is the player being
		// processed. A host without local weapons still gets the event from the server.
		if ((flags & FEV_NOTHOST) && cl == svs.currentPlayer && cl->local_weapons)
			continue;
		if ((flags & FEV_HOSTONLY) && cl->edict != invoker)
			continue;
		// The reliable path bypasses the queue, so FEV_UPDATE has no effect on it and a full queue
		// cannot drop it.
		if (flags & FEV_RELIABLE) {
			SV_PlaybackReliableEvent(&cl->netchan.message, index, delay, &args);
			continue;
		}
		// A full queue loses the event for this client alone, and the loop carries on with the
		// others.
		event_info_t *ei = SV_EventSlot(&cl->events, index, entity, flags);
		if (!ei)
			continue;
		// Every field set here is rewritten, as the entry may be an older event being updated. The
		// arguments are copied because the local set ends with this call.
		ei->index = index;
		ei->packet_index = -1;
		// The narrowing keeps -1 intact, so SV_EventSlot can compare it with an int later.
		ei->entity_index = (int16_t)entity;
		ei->fire_time = delay;
		ei->args = args;
		ei->flags = flags;
	}
}

/*
==============================================================================
Decals
==============================================================================
*/

int pfnDecalIndex(const char *name)
{
	if (!name || !*name)
		return 0;
	// The search starts at 1 because 0 is the answer for an unknown name, and it ends at the first
	// empty entry. Names stored after a gap would not be found.
	for (int i = 1; i < MAX_DECALS && host.draw_decals[i][0]; i++)
		if (!Q_stricmp(host.draw_decals[i], name))
			return i;
	MsgDev(D_WARN, "Can't find decal %s\n", name);
	return 0;
}

// The signon takes only what belongs to the map as it loads.
static qboolean SV_BufferTakes(const sizebuf_t *msg, int bytes)
{
	// The signon is recognised by its address. Any other buffer has to meet just the size test.
	if (msg == &sv.signon && sv.state != ss_loading)
		return false;
	return BF_GetNumBytesLeft(msg) >= bytes;
}

void SV_CreateDecal(sizebuf_t *msg, const float *origin, int decal, int entity, int model, int flags, float scale)
{
	if (!SV_BufferTakes(msg, DECAL_MESSAGE_BYTES))
		return;
	BF_WriteByte(msg, svc_bspdecal);
	BF_WriteVec3Coord(msg, origin);
	BF_WriteWord(msg, decal);
	// Signed, unlike the decal and model words around it.
	BF_WriteShort(msg, entity);
	// A decal on entity 0, the world, has no model word. The reader must apply the same test, or
	// every later field shifts by two bytes.
	if (entity > 0)
		BF_WriteWord(msg, model);
	BF_WriteByte(msg, flags);
	// Fixed point with 4096 as 1.0: a scale of 0.5 is sent as 2048, and the word runs out just
	// below 16.
	BF_WriteWord(msg, BF_Truncate(scale * 4096.0));
}

void pfnStaticDecal(const float *origin, int decal, int entity, int model)
{
	if (!origin) {
		MsgDev(D_ERROR, "SV_StaticDecal: NULL origin. Ignored\n");
		return;
	}
	SV_CreateDecal(&sv.signon, origin, decal, entity, model, DECAL_PERMANENT, 1.0f);
}

void SV_CreateStudioDecal(sizebuf_t *msg, const float *origin, const float *start, int decal, int entity,
	int model, int flags, const modelstate_t *state)
{
	Assert(origin && start && state);
	if (!entity || !model || !SV_BufferTakes(msg, STUDIO_DECAL_MESSAGE_BYTES))
		return;
	BF_WriteByte(msg, svc_studiodecal);
	BF_WriteVec3Coord(msg, origin);
	BF_WriteVec3Coord(msg, start);
	BF_WriteWord(msg, decal);
	BF_WriteWord(msg, entity);
	BF_WriteByte(msg, flags);
	BF_WriteShort(msg, state->sequence);
	BF_WriteShort(msg, state->frame);
	// Both arrays are sent whole, so changing their length in modelstate_t changes the wire
	// format.
	for (byte b : state->blending)
		BF_WriteByte(msg, b);
	for (byte c : state->controller)
		BF_WriteByte(msg, c);
	BF_WriteWord(msg, model);
	BF_WriteByte(msg, state->body);
	BF_WriteByte(msg, state->skin);
}

/*
==============================================================================
Static entities and baselines
==============================================================================
*/

void SV_CreateStaticEntity(sizebuf_t *msg, const sv_static_entity_t *ent)
{
	// This tests space alone and not the server state, so a static entity made after loading can
	// still be added to the signon.
	if (BF_GetNumBytesLeft(msg) < STATIC_MESSAGE_BYTES)
		return;
	// The record keeps the model's name, and the index is looked up once the message is known to
	// fit, since the lookup may precache the model.
	const int index = SV_ModelIndex(ent->model);
	BF_WriteByte(msg, svc_spawnstatic);
	BF_WriteShort(msg, index);
	BF_WriteByte(msg, ent->sequence);
	BF_WriteByte(msg, ent->frame);
	BF_WriteWord(msg, ent->colormap);
	BF_WriteByte(msg, ent->skin);
	// Position and angle alternate axis by axis instead of forming two vectors, and the reader has
	// to take them in the same order.
	for (int i = 0; i < 3; i++) {
		BF_WriteCoord(msg, ent->origin[i]);
		BF_WriteBitAngle(msg, ent->angles[i], 16);
	}
	BF_WriteByte(msg, ent->rendermode);
	// With render mode 0 none of these five bytes is sent, renderfx included.
	if (ent->rendermode) {
		BF_WriteByte(msg, ent->renderamt);
		BF_WriteByte(msg, ent->rendercolor.r);
		BF_WriteByte(msg, ent->rendercolor.g);
		BF_WriteByte(msg, ent->rendercolor.b);
		BF_WriteByte(msg, ent->renderfx);
	}
}

void pfnMakeStatic(edict_t *ent)
{
	if (!SV_IsLiveEdict(ent)) {
		MsgDev(D_WARN, "SV_MakeStatic: invalid entity %s\n", ent ? "freed" : "(null)");
		return;
	}
	// An entity over the limit stays an ordinary entity, because the return comes before the kill
	// flag is set.
	if (sv.num_static_entities >= MAX_STATIC_ENTITIES) {
		MsgDev(D_WARN, "SV_MakeStatic: too many static entities. Ignored\n");
		return;
	}
	sv_static_entity_t *rec = &sv.static_entities[sv.num_static_entities++];
	*rec = {};
	// The name and the values are copied because the edict is about to go, while the record has to
	// serve later SV_RestartStaticEnts calls.
	Q_strncpy(rec->model, SV_GetString(ent->v.model), sizeof(rec->model));
	VectorCopy(ent->v.origin, rec->origin);
	VectorCopy(ent->v.angles, rec->angles);
	// Values are cut to the width of the wire field, so sequence 300 would be kept as 44.
	rec->sequence = (byte)ent->v.sequence;
	rec->frame = (byte)BF_Truncate(ent->v.frame);
	rec->colormap = (short)ent->v.colormap;
	rec->skin = (byte)ent->v.skin;
	rec->rendermode = (byte)ent->v.rendermode;
	rec->renderamt = (byte)BF_Truncate(ent->v.renderamt);
	rec->rendercolor.r = (byte)BF_Truncate(ent->v.rendercolor[0]);
	rec->rendercolor.g = (byte)BF_Truncate(ent->v.rendercolor[1]);
	rec->rendercolor.b = (byte)BF_Truncate(ent->v.rendercolor[2]);
	rec->renderfx = (byte)ent->v.renderfx;
	SV_CreateStaticEntity(&sv.signon, rec);
	// The entity is flagged, not freed, so the game's pointer stays usable after this call
	// returns.
	ent->v.flags |= FL_KILLME;
}

void SV_RestartStaticEnts(sizebuf_t *msg)
{
	// Works from the records, since the original edicts have been flagged for removal.
	for (int i = 0; i < sv.num_static_entities; i++)
		SV_CreateStaticEntity(msg, &sv.static_entities[i]);
}

int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline)
{
	if (!baseline)
		return -1;
	sv_baselines_t *b = &sv.instanced;
	// One place stays unused: with 63 stored, the next request is refused.
	if (b->count >= MAX_CUSTOM_BASELINES - 1)
		return 0;
	// The two arrays run in parallel, and one index joins a class name to its state. Returning the
	// raised count makes the first result 1, which leaves 0 free to mean full.
	b->classnames[b->count] = classname;
	b->baselines[b->count] = *baseline;
	return ++b->count;
}

/*
==============================================================================
Particles and light styles
==============================================================================
*/

void pfnParticleEffect(const float *origin, const float *dir, float color, float count)
{
	if (!origin) {
		MsgDev(D_ERROR, "SV_StartParticle: NULL origin. Ignored\n");
		return;
	}
	if (!dir) {
		MsgDev(D_ERROR, "SV_StartParticle: NULL dir. Ignored\n");
		return;
	}
	// When the datagram is full, the effect is dropped without a message.
	if (BF_GetNumBytesLeft(&sv.datagram) < PARTICLE_MESSAGE_BYTES)
		return;
	BF_WriteByte(&sv.datagram, svc_particle);
	BF_WriteVec3Coord(&sv.datagram, origin);
	for (int i = 0; i < 3; i++) {
		// Sixteenths of a unit in a signed byte: 1.5 becomes 24, and 8.0 would be 128 and is held
		// at 127.
		const int v = BF_Truncate(dir[i] * 16.0);
		BF_WriteChar(&sv.datagram, v < -128 ? -128 : v > 127 ? 127 : v);
	}
	BF_WriteByte(&sv.datagram, BF_Truncate(count));
	BF_WriteByte(&sv.datagram, BF_Truncate(color));
	BF_WriteByte(&sv.datagram, 0);
}

void pfnLightStyle(int style, const char *value)
{
	if (style < 0)
		style = 0;
	// The call below relies on Host_Error not returning, as the style goes on unchanged from here.
	if (style >= MAX_LIGHTSTYLES)
		Host_Error("SV_LightStyle: style: %i >= %d", style, MAX_LIGHTSTYLES);
	SV_SetLightStyle(style, value, 0.0f);
}
