// progdefs.h — the two records the engine and the game library both read and write in place:
// the shared globals (globalvars_t) and the variables of one entity (entvars_t).
//
// The layouts are those of the 32-bit interface; on x86-64 the same fields in the same order
// take their natural alignment, so pointers widen the records. The byte offsets below are checked
// on i386 only; the engine takes every offset it uses from offsetof, never from a number.
#pragma once
#include <stddef.h>
#include "const.h"

typedef struct
{
	float time;          // server time in seconds
	float frametime;
	float force_retouch; // while positive, every entity runs its touches again
	string_t mapname;
	string_t startspot;  // landmark or spot of a level change
	float deathmatch;
	float coop;
	float teamplay;
	float serverflags;
	float found_secrets;
	vec3_t v_forward;    // results of pfnMakeVectors
	vec3_t v_up;
	vec3_t v_right;
	float trace_allsolid; // the last trace copied to the globals
	float trace_startsolid;
	float trace_fraction;
	vec3_t trace_endpos;
	vec3_t trace_plane_normal;
	float trace_plane_dist;
	edict_t *trace_ent;
	float trace_inopen;
	float trace_inwater;
	int trace_hitgroup;
	int trace_flags;
	int changelevel;     // set while a level change runs
	int cdAudioTrack;
	int maxClients;
	int maxEntities;
	const char *pStringBase; // base of every string_t; points at an empty string
	void *pSaveData;         // the SAVERESTOREDATA while a save or restore runs
	vec3_t vecLandmarkOffset;
} globalvars_t;

typedef struct entvars_s
{
	string_t classname; // selects the game's spawn function
	string_t globalname; // kept across levels; a freed global stays as a dormant slot
	vec3_t origin;
	vec3_t oldorigin;
	vec3_t velocity;
	vec3_t basevelocity;
	vec3_t clbasevelocity;
	vec3_t movedir;
	vec3_t angles; // pitch, yaw, roll in degrees
	vec3_t avelocity;
	vec3_t punchangle;
	vec3_t v_angle;
	vec3_t endpos;
	vec3_t startpos;
	float impacttime;
	float starttime;
	int fixangle;
	float idealpitch;
	float pitch_speed;
	float ideal_yaw;
	float yaw_speed;
	int modelindex; // model precache index; 0 is none
	string_t model;
	string_t viewmodel;
	string_t weaponmodel;
	vec3_t absmin; // world-space bounds, set when linked
	vec3_t absmax;
	vec3_t mins;   // relative to origin
	vec3_t maxs;
	vec3_t size;
	float ltime;
	float nextthink;
	int movetype;
	int solid;
	int skin; // brush entities: also a liquid contents value
	int body;
	int effects;
	float gravity;
	float friction;
	int light_level;
	int sequence;
	int gaitsequence;
	float frame;
	float animtime;
	float framerate;
	byte controller[4];
	byte blending[2];
	float scale;
	int rendermode;
	float renderamt;
	vec3_t rendercolor;
	int renderfx;
	float health;
	float frags;
	int weapons;
	float takedamage;
	int deadflag;
	vec3_t view_ofs; // eye position relative to origin
	int button;
	int impulse;
	edict_t *chain; // link of the engine's entity lists
	edict_t *dmg_inflictor;
	edict_t *enemy;
	edict_t *aiment; // entity followed
	edict_t *owner;
	edict_t *groundentity;
	int spawnflags;
	int flags;
	int colormap;
	int team;
	float max_health;
	float teleport_time;
	float armortype;
	float armorvalue;
	int waterlevel;
	int watertype;
	string_t target;
	string_t targetname;
	string_t netname;
	string_t message;
	float dmg_take;
	float dmg_save;
	float dmg;
	float dmgtime;
	string_t noise;
	string_t noise1;
	string_t noise2;
	string_t noise3;
	float speed;
	float air_finished;
	float pain_finished;
	float radsuit_finished;
	edict_t *pContainingEntity; // the slot that holds these variables
	int playerclass;
	float maxspeed;
	float fov;
	int weaponanim;
	int pushmsec;
	int bInDuck;
	int flTimeStepSound;
	int flSwimTime;
	int flDuckTime;
	int iStepLeft;
	float flFallVelocity;
	int gamestate;
	int oldbuttons;
	int groupinfo; // group bits for traces and visibility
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
	edict_t *euser1;
	edict_t *euser2;
	edict_t *euser3;
	edict_t *euser4;
} entvars_t;

#if defined(__i386__)
static_assert(sizeof(globalvars_t) == 172, "globalvars_t layout");
static_assert(sizeof(entvars_t) == 676, "entvars_t layout");
#define GVAR(field, offset) TALV_OFFSET(globalvars_t, field, offset)
GVAR(time, 0); GVAR(frametime, 4); GVAR(force_retouch, 8); GVAR(mapname, 12); GVAR(startspot, 16);
GVAR(deathmatch, 20); GVAR(coop, 24); GVAR(teamplay, 28); GVAR(serverflags, 32);
GVAR(found_secrets, 36); GVAR(v_forward, 40); GVAR(v_up, 52); GVAR(v_right, 64);
GVAR(trace_allsolid, 76); GVAR(trace_startsolid, 80); GVAR(trace_fraction, 84);
GVAR(trace_endpos, 88); GVAR(trace_plane_normal, 100); GVAR(trace_plane_dist, 112);
GVAR(trace_ent, 116); GVAR(trace_inopen, 120); GVAR(trace_inwater, 124); GVAR(trace_hitgroup, 128);
GVAR(trace_flags, 132); GVAR(changelevel, 136); GVAR(cdAudioTrack, 140); GVAR(maxClients, 144);
GVAR(maxEntities, 148); GVAR(pStringBase, 152); GVAR(pSaveData, 156); GVAR(vecLandmarkOffset, 160);
#undef GVAR
#define EVAR(field, offset) TALV_OFFSET(entvars_t, field, offset)
EVAR(classname, 0); EVAR(globalname, 4); EVAR(origin, 8); EVAR(oldorigin, 20); EVAR(velocity, 32);
EVAR(basevelocity, 44); EVAR(clbasevelocity, 56); EVAR(movedir, 68); EVAR(angles, 80);
EVAR(avelocity, 92); EVAR(punchangle, 104); EVAR(v_angle, 116); EVAR(endpos, 128);
EVAR(startpos, 140); EVAR(impacttime, 152); EVAR(starttime, 156); EVAR(fixangle, 160);
EVAR(idealpitch, 164); EVAR(pitch_speed, 168); EVAR(ideal_yaw, 172); EVAR(yaw_speed, 176);
EVAR(modelindex, 180); EVAR(model, 184); EVAR(viewmodel, 188); EVAR(weaponmodel, 192);
EVAR(absmin, 196); EVAR(absmax, 208); EVAR(mins, 220); EVAR(maxs, 232); EVAR(size, 244);
EVAR(ltime, 256); EVAR(nextthink, 260); EVAR(movetype, 264); EVAR(solid, 268); EVAR(skin, 272);
EVAR(body, 276); EVAR(effects, 280); EVAR(gravity, 284); EVAR(friction, 288);
EVAR(light_level, 292); EVAR(sequence, 296); EVAR(gaitsequence, 300); EVAR(frame, 304);
EVAR(animtime, 308); EVAR(framerate, 312); EVAR(controller, 316); EVAR(blending, 320);
EVAR(scale, 324); EVAR(rendermode, 328); EVAR(renderamt, 332); EVAR(rendercolor, 336);
EVAR(renderfx, 348); EVAR(health, 352); EVAR(frags, 356); EVAR(weapons, 360); EVAR(takedamage, 364);
EVAR(deadflag, 368); EVAR(view_ofs, 372); EVAR(button, 384); EVAR(impulse, 388); EVAR(chain, 392);
EVAR(dmg_inflictor, 396); EVAR(enemy, 400); EVAR(aiment, 404); EVAR(owner, 408);
EVAR(groundentity, 412); EVAR(spawnflags, 416); EVAR(flags, 420); EVAR(colormap, 424);
EVAR(team, 428); EVAR(max_health, 432); EVAR(teleport_time, 436); EVAR(armortype, 440);
EVAR(armorvalue, 444); EVAR(waterlevel, 448); EVAR(watertype, 452); EVAR(target, 456);
EVAR(targetname, 460); EVAR(netname, 464); EVAR(message, 468); EVAR(dmg_take, 472);
EVAR(dmg_save, 476); EVAR(dmg, 480); EVAR(dmgtime, 484); EVAR(noise, 488); EVAR(noise1, 492);
EVAR(noise2, 496); EVAR(noise3, 500); EVAR(speed, 504); EVAR(air_finished, 508);
EVAR(pain_finished, 512); EVAR(radsuit_finished, 516); EVAR(pContainingEntity, 520);
EVAR(playerclass, 524); EVAR(maxspeed, 528); EVAR(fov, 532); EVAR(weaponanim, 536);
EVAR(pushmsec, 540); EVAR(bInDuck, 544); EVAR(flTimeStepSound, 548); EVAR(flSwimTime, 552);
EVAR(flDuckTime, 556); EVAR(iStepLeft, 560); EVAR(flFallVelocity, 564); EVAR(gamestate, 568);
EVAR(oldbuttons, 572); EVAR(groupinfo, 576); EVAR(iuser1, 580); EVAR(iuser4, 592);
EVAR(fuser1, 596); EVAR(fuser4, 608); EVAR(vuser1, 612); EVAR(vuser2, 624); EVAR(vuser3, 636);
EVAR(vuser4, 648); EVAR(euser1, 660); EVAR(euser4, 672);
#undef EVAR
#endif
