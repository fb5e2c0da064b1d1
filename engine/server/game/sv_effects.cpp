// sv_effects.cpp — the game's effect requests as protocol messages: decals, static entities,
// instanced baselines, particles and light styles, sounds and game events.
#include "sv_effects.h"
#include "host_error.h"
#include "mathlib.h"
#include "sv_game.h"
#include "sv_lightstyle.h"
#include "sv_precache.h"

// The largest svc_bspdecal, svc_studiodecal and svc_spawnstatic: a message that might not fit
// is skipped rather than cut.
#define DECAL_MESSAGE_BYTES 20
#define STUDIO_DECAL_MESSAGE_BYTES 30
#define STATIC_MESSAGE_BYTES 64
#define PARTICLE_MESSAGE_BYTES 13

/*
==============================================================================
Decals
==============================================================================
*/

int pfnDecalIndex(const char *name)
{
	if (!name || !*name)
		return 0;
	for (int i = 1; i < MAX_DECALS && host.draw_decals[i][0]; i++)
		if (!Q_stricmp(host.draw_decals[i], name))
			return i;
	MsgDev(D_WARN, "Can't find decal %s\n", name);
	return 0;
}

// The signon takes only what belongs to the map as it loads.
static qboolean SV_BufferTakes(const sizebuf_t *msg, int bytes)
{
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
	BF_WriteShort(msg, entity);
	if (entity > 0)
		BF_WriteWord(msg, model);
	BF_WriteByte(msg, flags);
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
	if (BF_GetNumBytesLeft(msg) < STATIC_MESSAGE_BYTES)
		return;
	const int index = SV_ModelIndex(ent->model);
	BF_WriteByte(msg, svc_spawnstatic);
	BF_WriteShort(msg, index);
	BF_WriteByte(msg, ent->sequence);
	BF_WriteByte(msg, ent->frame);
	BF_WriteWord(msg, ent->colormap);
	BF_WriteByte(msg, ent->skin);
	for (int i = 0; i < 3; i++) {
		BF_WriteCoord(msg, ent->origin[i]);
		BF_WriteBitAngle(msg, ent->angles[i], 16);
	}
	BF_WriteByte(msg, ent->rendermode);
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
	if (sv.num_static_entities >= MAX_STATIC_ENTITIES) {
		MsgDev(D_WARN, "SV_MakeStatic: too many static entities. Ignored\n");
		return;
	}
	sv_static_entity_t *rec = &sv.static_entities[sv.num_static_entities++];
	*rec = {};
	Q_strncpy(rec->model, SV_GetString(ent->v.model), sizeof(rec->model));
	VectorCopy(ent->v.origin, rec->origin);
	VectorCopy(ent->v.angles, rec->angles);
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
	ent->v.flags |= FL_KILLME;
}

void SV_RestartStaticEnts(sizebuf_t *msg)
{
	for (int i = 0; i < sv.num_static_entities; i++)
		SV_CreateStaticEntity(msg, &sv.static_entities[i]);
}

int pfnCreateInstancedBaseline(string_t classname, struct entity_state_s *baseline)
{
	if (!baseline)
		return -1;
	sv_baselines_t *b = &sv.instanced;
	if (b->count >= MAX_CUSTOM_BASELINES - 1)
		return 0;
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
	if (BF_GetNumBytesLeft(&sv.datagram) < PARTICLE_MESSAGE_BYTES)
		return;
	BF_WriteByte(&sv.datagram, svc_particle);
	BF_WriteVec3Coord(&sv.datagram, origin);
	for (int i = 0; i < 3; i++) {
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
	if (style >= MAX_LIGHTSTYLES)
		Host_Error("SV_LightStyle: style: %i >= %d", style, MAX_LIGHTSTYLES);
	SV_SetLightStyle(style, value, 0.0f);
}
