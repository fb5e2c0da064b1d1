// const.h — the vocabulary that the engine and the game library share: entity flags, movement
// and collision kinds, effect bits, contents values, trace types, game strings.
#pragma once
#include "talvex_types.h"

static_assert(sizeof(qboolean) == 4, "qboolean is a 32-bit int on both sides of the interface");

// A game string: a 32-bit offset from globalvars_t.pStringBase (the contract is in eiface.h).
typedef int32_t string_t;

typedef struct edict_s edict_t;

typedef struct
{
	byte r, g, b;
} color24;

// Sound flags: a 16-bit word on the wire. The game may pass STOP, SENTENCE and the two
// unnamed bits 0x40 and 0x80; the engine adds the others.
#define SOUNDFLAG_VOLUME 0x01      // a volume byte follows
#define SOUNDFLAG_ATTENUATION 0x02 // an attenuation byte follows
#define SOUNDFLAG_LARGE_INDEX 0x04 // the sound index takes 16 bits
#define SOUNDFLAG_PITCH 0x08       // a pitch byte follows
#define SOUNDFLAG_SENTENCE 0x10    // the index is a sentence number
#define SOUNDFLAG_STOP 0x20
#define SOUNDFLAG_SPAWNING 0x100   // engine side only: the sound belongs to the signon

// Sound channels.
#define CHAN_AUTO 0
#define CHAN_WEAPON 1
#define CHAN_VOICE 2
#define CHAN_ITEM 3
#define CHAN_BODY 4
#define CHAN_STREAM 5
#define CHAN_STATIC 6 // every client hears it, reliably

// Entity flags (entvars_t.flags).
#define FL_FLY 0x1
#define FL_SWIM 0x2
#define FL_CONVEYOR 0x4
#define FL_CLIENT 0x8
#define FL_INWATER 0x10
#define FL_MONSTER 0x20
#define FL_GODMODE 0x40
#define FL_NOTARGET 0x80
#define FL_ONGROUND 0x200
#define FL_PARTIALGROUND 0x400 // not all corners are on ground
#define FL_WATERJUMP 0x800
#define FL_FROZEN 0x1000 // commands move neither the player nor its weapons
#define FL_FAKECLIENT 0x2000   // a bot
#define FL_DUCKING 0x4000
#define FL_FLOAT 0x8000
#define FL_IMMUNE_WATER 0x20000
#define FL_IMMUNE_SLIME 0x40000
#define FL_IMMUNE_LAVA 0x80000
#define FL_PROXY 0x100000 // a spectator (TV) proxy
#define FL_ALWAYSTHINK 0x200000
#define FL_BASEVELOCITY 0x400000 // the base velocity was applied this frame
#define FL_MONSTERCLIP 0x800000  // a brush that blocks only movers that carry the flag too
#define FL_WORLDBRUSH 0x2000000  // a brush entity traced together with the world
#define FL_CUSTOMENTITY 0x20000000 // a beam-like custom entity, sent with the custom state table
#define FL_KILLME 0x40000000     // freed after its next physics step
#define FL_DORMANT ((int)0x80000000u) // a player that does not think

// Movement kinds (entvars_t.movetype).
#define MOVETYPE_NONE 0
#define MOVETYPE_WALK 3
#define MOVETYPE_STEP 4
#define MOVETYPE_FLY 5
#define MOVETYPE_TOSS 6
#define MOVETYPE_PUSH 7
#define MOVETYPE_NOCLIP 8
#define MOVETYPE_FLYMISSILE 9
#define MOVETYPE_BOUNCE 10
#define MOVETYPE_BOUNCEMISSILE 11
#define MOVETYPE_FOLLOW 12
#define MOVETYPE_PUSHSTEP 13
#define MOVETYPE_COMPOUND 14

// Collision kinds (entvars_t.solid).
#define SOLID_NOT 0
#define SOLID_TRIGGER 1
#define SOLID_BBOX 2
#define SOLID_SLIDEBOX 3
#define SOLID_BSP 4
#define SOLID_CUSTOM 5 // traced through the game's physics interface

// entvars_t.takedamage: DAMAGE_AIM is also a target of the aim assistance.
#define DAMAGE_NO 0
#define DAMAGE_YES 1
#define DAMAGE_AIM 2

// entvars_t.deadflag
#define DEAD_NO 0
#define DEAD_DYING 1
#define DEAD_DEAD 2

// Effect bits (entvars_t.effects), sent to clients.
#define EF_INVLIGHT 0x10
#define EF_NOINTERP 0x20 // the client snaps to the new origin and angles
#define EF_NODRAW 0x80
#define EF_FULLBRIGHT 0x8000000
#define EF_MERGE_VISIBILITY 0x20000000 // a camera: what it sees is added to the snapshot
#define EF_REQUEST_PHS 0x40000000      // judged against the hearable set, not the visible one

// Contents of a point; a negative child of a clip node is one of these.
#define CONTENTS_EMPTY -1
#define CONTENTS_SOLID -2
#define CONTENTS_WATER -3
#define CONTENTS_SLIME -4
#define CONTENTS_LAVA -5
#define CONTENTS_SKY -6
#define CONTENTS_ORIGIN -7 // removed by the map compiler
#define CONTENTS_CLIP -8
#define CONTENTS_CURRENT_0 -9
#define CONTENTS_CURRENT_90 -10
#define CONTENTS_CURRENT_180 -11
#define CONTENTS_CURRENT_270 -12
#define CONTENTS_CURRENT_UP -13
#define CONTENTS_CURRENT_DOWN -14
#define CONTENTS_TRANSLUCENT -15

// Trace types: the low byte is the kind, the second byte flags.
#define MOVE_NORMAL 0
#define MOVE_NOMONSTERS 1
#define MOVE_MISSILE 2
#define FTRACE_IGNORE_GLASS 0x100
