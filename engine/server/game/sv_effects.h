// sv_effects.h — the game's effect requests as protocol messages: positional and ambient sounds,
// music, game events (queued per client or reliable), world and studio decals, static entities,
// instanced baselines, particles and light styles.
#pragma once
#include "physint.h"
#include "sv_state.h"

// Sounds. Attenuation 0..4, channel 0..7 (CHAN_STATIC to everyone reliably, the others to
// those who hear the entity's centre); a bad argument is reported and nothing is sent.
void SV_StartSound(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch);
// As SV_StartSound; excludeSource leaves out the entity's own client.
void SV_StartSoundEx(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch,
	qboolean excludeSource);
// An ambient sound at pos: into the signon while the map loads, else to everyone reliably.
void pfnEmitAmbientSound(edict_t *ent, const float *pos, const char *sample, float vol, float attn, int flags,
	int pitch);
// svc_sound into the message being built (volume 0..255); false, with nothing written, for a
// bad argument. A NULL position is the origin.
qboolean SV_BuildSoundMsg(edict_t *ent, int chan, const char *sample, int vol, float attn, int flags, int pitch,
	const float *pos);
// A game message (dest, number) holding one complete svc_sound.
void pfnBuildSoundMsg(edict_t *ent, int chan, const char *sample, float vol, float attn, int flags, int pitch,
	int dest, int number, const float *origin, edict_t *receiver);
// Tells every client to play track, then looptrack, from position; names that cannot be
// quoted (a quote or a control character) are refused.
void SV_StartMusic(const char *track, const char *looptrack, int position);

// Game events: queued for each client that sees the point (or written to its reliable channel
// with FEV_RELIABLE).
void SV_PlaybackEventFull(int flags, const edict_t *invoker, unsigned short index, float delay, const float *origin,
	const float *angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2);
// svc_event_reliable into msg.
void SV_PlaybackReliableEvent(sizebuf_t *msg, unsigned short index, float delay, const event_args_t *args);

// Decals. The host's decal-name index of name (case ignored), 0 when unknown.
int pfnDecalIndex(const char *name);
// A permanent world decal into the signon; only while the map loads.
void pfnStaticDecal(const float *origin, int decal, int entity, int model);
// svc_bspdecal into msg when it fits; the signon only while the map loads.
void SV_CreateDecal(sizebuf_t *msg, const float *origin, int decal, int entity, int model, int flags, float scale);
// svc_studiodecal into msg when it fits; nothing for entity or model 0.
void SV_CreateStudioDecal(sizebuf_t *msg, const float *origin, const float *start, int decal, int entity,
	int model, int flags, const modelstate_t *state);

// Static entities: pfnMakeStatic records the entity, writes it into the signon and lets the
// entity go after its next physics step.
void pfnMakeStatic(edict_t *ent);
// svc_spawnstatic into msg when it fits; the model is precached if it is not.
void SV_CreateStaticEntity(sizebuf_t *msg, const sv_static_entity_t *ent);
// Every recorded static entity again, into msg: the message of the one client that asked.
void SV_RestartStaticEnts(sizebuf_t *msg);

// The new count (1..63) of instanced baselines, 0 when full, -1 without a state.
int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline);
// svc_particle into the per-map datagram.
void pfnParticleEffect(const float *origin, const float *dir, float color, float count);
// Style 0..255 (a negative one is 0; above is a Host_Error) gets the pattern.
void pfnLightStyle(int style, const char *value);
