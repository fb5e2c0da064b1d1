// entity_state.h — the records that travel delta-coded in snapshots: the network state of one
// entity, the owning client's own data, and the arguments of a game event. They hold no
// pointers, so the layout is the same on both architectures; the delta tables address the
// fields by these offsets.
#pragma once
#include <stddef.h>
#include "const.h"

// entity_state_t.entityType
#define ENTITY_NORMAL 1
#define ENTITY_BEAM 2 // a custom entity (FL_CUSTOMENTITY)

// The asserts below pin nearly all of these fields by byte offset. A field added in the middle
// moves everything after it and stops the build until the offsets are changed too.
typedef struct entity_state_s
{
	int entityType;
	// This field and the next two have no assert of their own. Having origin at 16 only proves
	// that 16 bytes come before it, so swapping two of the three still compiles.
	int number;     // the entity slot
	float msg_time;
	int messagenum;
	vec3_t origin;
	vec3_t angles;
	int modelindex;
	int sequence;
	float frame;
	int colormap;
	// Two shorts share one four-byte slot, at 56 and 58, so effects follows at 60 without padding.
	short skin;
	short solid;
	int effects;
	float scale;
	// One byte at 68; three bytes of padding follow, so that the int after it starts at 72.
	byte eflags;
	int rendermode;
	int renderamt;
	color24 rendercolor;
	int renderfx;
	int movetype;
	float animtime;
	float framerate;
	int body;
	byte controller[4];
	byte blending[4];
	vec3_t velocity;
	vec3_t mins;
	vec3_t maxs;
	int aiment;
	int owner;
	float friction;
	float gravity;
	int team;
	int playerclass;
	int health;
	qboolean spectator;
	int weaponmodel;
	int gaitsequence;
	vec3_t basevelocity;
	int usehull;
	int oldbuttons;
	int onground;
	int iStepLeft;
	float flFallVelocity;
	float fov;
	int weaponanim;
	vec3_t startpos;
	vec3_t endpos;
	float impacttime;
	float starttime;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
} entity_state_t;

typedef struct clientdata_s
{
	vec3_t origin;
	vec3_t velocity;
	int viewmodel;
	vec3_t punchangle;
	int flags;
	int waterlevel;
	int watertype;
	vec3_t view_ofs;
	float health;
	int bInDuck;
	int weapons;
	// An int in spite of its prefix, as are the two fields after it.
	int flTimeStepSound;
	int flDuckTime;
	int flSwimTime;
	int waterjumptime;
	float maxspeed;
	float fov;
	int weaponanim;
	int m_iId;
	int ammo_shells;
	int ammo_nails;
	int ammo_cells;
	int ammo_rockets;
	float m_flNextAttack;
	int tfstate;
	int pushmsec;
	int deadflag;
	// Held inline, since a pointer would change size between architectures: 256 bytes from 140 put
	// iuser1 at 396.
	char physinfo[256];
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
	vec3_t vuser1;
	vec3_t vuser2;
	vec3_t vuser3;
	vec3_t vuser4;
} clientdata_t;

// event_args_t.flags
#define FEVENT_ORIGIN 1 // origin given
// A separate bit from FEVENT_ORIGIN, so flags of 3 mean that both vectors are given.
#define FEVENT_ANGLES 2 // angles given

typedef struct event_args_s
{
	int flags;
	int entindex; // the invoker's slot
	float origin[3];
	float angles[3];
	float velocity[3];
	int ducking;
	float fparam1;
	float fparam2;
	int iparam1;
	int iparam2;
	int bparam1;
	int bparam2;
} event_args_t;

// The size check catches a field appended at the end, which no offset check would notice: vuser4
// at 328 plus 12 bytes gives 340.
static_assert(sizeof(entity_state_t) == 340, "entity_state_t layout");
#define ESTATE(field, offset) TALV_OFFSET(entity_state_t, field, offset)
ESTATE(entityType, 0); ESTATE(origin, 16); ESTATE(angles, 28); ESTATE(modelindex, 40);
ESTATE(sequence, 44); ESTATE(frame, 48); ESTATE(colormap, 52); ESTATE(skin, 56); ESTATE(solid, 58);
ESTATE(effects, 60); ESTATE(scale, 64); ESTATE(eflags, 68); ESTATE(rendermode, 72);
ESTATE(renderamt, 76); ESTATE(rendercolor, 80); ESTATE(renderfx, 84); ESTATE(movetype, 88);
ESTATE(animtime, 92); ESTATE(framerate, 96); ESTATE(body, 100); ESTATE(controller, 104);
ESTATE(blending, 108); ESTATE(velocity, 112); ESTATE(mins, 124); ESTATE(maxs, 136);
ESTATE(aiment, 148); ESTATE(owner, 152); ESTATE(friction, 156); ESTATE(gravity, 160);
ESTATE(team, 164); ESTATE(playerclass, 168); ESTATE(health, 172); ESTATE(spectator, 176);
ESTATE(weaponmodel, 180); ESTATE(gaitsequence, 184); ESTATE(basevelocity, 188);
ESTATE(usehull, 200); ESTATE(oldbuttons, 204); ESTATE(onground, 208); ESTATE(iStepLeft, 212);
ESTATE(flFallVelocity, 216); ESTATE(fov, 220); ESTATE(weaponanim, 224); ESTATE(startpos, 228);
ESTATE(endpos, 240); ESTATE(impacttime, 252); ESTATE(starttime, 256); ESTATE(iuser1, 260);
ESTATE(iuser2, 264); ESTATE(iuser3, 268); ESTATE(iuser4, 272); ESTATE(fuser1, 276);
ESTATE(fuser2, 280); ESTATE(fuser3, 284); ESTATE(fuser4, 288); ESTATE(vuser1, 292);
ESTATE(vuser2, 304); ESTATE(vuser3, 316); ESTATE(vuser4, 328);
#undef ESTATE

// 476 is vuser4 at 464 plus 12. Only some fields are pinned here, so swapping two unpinned ones of
// equal size, such as ammo_shells and ammo_nails, still compiles; their order has to be kept by
// hand.
static_assert(sizeof(clientdata_t) == 476, "clientdata_t layout");
#define CDATA(field, offset) TALV_OFFSET(clientdata_t, field, offset)
CDATA(velocity, 12); CDATA(viewmodel, 24); CDATA(punchangle, 28); CDATA(flags, 40);
CDATA(view_ofs, 52); CDATA(health, 64); CDATA(flTimeStepSound, 76); CDATA(waterjumptime, 88);
CDATA(maxspeed, 92); CDATA(m_iId, 104); CDATA(ammo_rockets, 120); CDATA(m_flNextAttack, 124);
CDATA(deadflag, 136); CDATA(physinfo, 140); CDATA(iuser1, 396); CDATA(fuser1, 412);
CDATA(vuser1, 428); CDATA(vuser4, 464);
#undef CDATA

// flags and entindex take 8 bytes and two vectors 24, which puts velocity at 32; bparam2 at 68
// ends the record at 72.
static_assert(sizeof(event_args_t) == 72, "event_args_t layout");
TALV_OFFSET(event_args_t, velocity, 32);
TALV_OFFSET(event_args_t, bparam2, 68);
