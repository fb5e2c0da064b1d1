// sv_state.h — the server's records: the state kept across maps (`svs`) with its client slots,
// the per-map state (`sv`) and the server variables. They live with the game layer so that the
// simulation and the engine-function table read them; the connection layer fills them and
// registers the variables (SV_Init).
#pragma once
#include "common.h"
#include "custom.h"
#include "eiface.h"
#include "entity_state.h"
#include "usercmd.h"
#include "weaponinfo.h"
#include "cvar.h"
#include "fs_int.h"
#include "net_ws.h"
#include "netchan.h"
#include "protocol.h"

typedef struct
{
	qboolean active;          // "log on" was given
	qboolean network_logging; // a remote log address is set; stays on once set
	netadr_t net_address;
	file_t *file;             // the open log file, or NULL
} server_log_t;

#define MAX_WEAPONS 64

// One per sent datagram; the frame of sequence n is frames[n & SV_UPDATE_MASK].
typedef struct
{
	double senttime;
	float ping_time; // seconds
	float latency;   // seconds; -1 until the client acknowledged the frame
	clientdata_t clientdata;
	weapon_data_t weapondata[MAX_WEAPONS];
	int num_entities;
	// State number in the shared ring; 64-bit, so the count of states ever stored never wraps.
	int64_t first_entity;
} client_frame_t;

#define MAX_EVENT_QUEUE 64

// A queued game event; index 0 is a free entry.
typedef struct
{
	uint16_t index;
	int16_t packet_index; // -1 while queued
	int16_t entity_index; // the invoker's slot, -1 for none
	float fire_time;      // the delay
	event_args_t args;
	int32_t flags;
} event_info_t;

typedef struct
{
	event_info_t ei[MAX_EVENT_QUEUE];
} event_state_t;

#define MAX_CAMERAS 32
#define MAX_LOCALINFO_STRING 4096

typedef struct sv_client_s
{
	cl_state_t state;
	edict_t *edict; // its player slot, 1 + its index, from the game start
	char name[MAX_CLIENT_NAME];
	char userinfo[MAX_INFO_STRING];
	char physinfo[MAX_INFO_STRING];
	qboolean send_message; // a datagram is due this frame
	qboolean skip_message;
	qboolean local_weapons;
	qboolean lag_compensation;
	int tv_proxy;
	qboolean hasusrmsgs;
	netchan_t netchan;
	int chokecount;
	int delta_sequence; // -1: the next snapshot is a full one
	double next_messagetime;
	double cl_updaterate; // seconds between datagrams
	double next_checkpingtime;
	double timebase;
	qboolean sendmovevars;
	qboolean sendinfo;
	qboolean fakeclient;
	double last_cmdtime, last_movetime, next_movetime;
	int modelindex;
	int packet_loss;
	float latency; // seconds
	float ping;    // milliseconds
	int listeners;
	int messagelevel;
	sizebuf_t datagram;
	byte datagram_buf[NET_MAX_MESSAGE];
	client_frame_t *frames; // SV_UPDATE_BACKUP frames from the engine pool; NULL for bots
	edict_t *pViewEntity;   // the entity the client views from; NULL for its own
	edict_t *cameras[MAX_CAMERAS];
	int num_cameras;
	vec3_t viewPoint;       // set by the game's fat visibility set for the snapshot in progress
	event_state_t events;
	double lastmessage;
	double lastconnect;
	int challenge;
	int userid;
	int authentication_method; // 2 for humans, 0 for bots
	uint64_t NumericID;
	int maxpayload;
	int resources_sent, resources_count;
	char useragent[MAX_INFO_STRING]; // info string: key "d" input devices, key "i" client id
	char auth_id[MAX_CLIENT_ID];
	double fullupdate_next_calltime;
	float fullupdate_penalty;    // the wait a too-early "fullupdate" lengthens
	double new_next_calltime;    // "new" is throttled like "fullupdate"
	float new_penalty;
	qboolean admitted;           // the game accepted the client at "new"; every later step needs it
	qboolean deltatables;        // the delta tables went out: movement-variable changes follow
	usercmd_t lastcmd;
	float userinfo_next_changetime, userinfo_penalty;
	int userinfo_change_attempts;
} sv_client_t;

// True for a slot with a channel: connected or spawned.
static inline qboolean SV_IsActiveSlot(const sv_client_t *cl)
{
	return cl->state == cs_connected || cl->state == cs_spawned;
}

typedef struct
{
	netadr_t adr;
	int32_t challenge;
	double time;        // host real time when issued
	qboolean connected; // a connect used it
} challenge_t;

typedef void (*rdflush_t)(netadr_t adr, rdtype_t target, char *buffer);

// Console text on its way to an rcon sender or a client.
typedef struct
{
	rdtype_t target;
	char *buffer;
	size_t buffersize;
	netadr_t address;
	rdflush_t flush;
	int lines; // -1 until the redirect ends, 0 no redirect output, else lines still to send
} host_redirect_t;

typedef struct
{
	qboolean initialized; // a server game runs (from the game start to SV_Shutdown)
	sv_client_t *clients; // maxplayers slots while initialized
	int maxclients;       // slots in clients, fixed at the game start (maxplayers may change later)
	sv_client_t *currentPlayer;
	int currentPlayerNum;
	sv_client_t *gathering; // the client whose snapshot entities are being gathered, else NULL
	double last_heartbeat;
	double timestart; // host time of the last map spawn
	int spawncount;   // map spawns so far
	entity_state_t *packet_entities; // the shared ring of snapshot states
	int num_client_entities;         // states in the ring
	int64_t next_client_entities;    // states ever stored; state n is at n % num_client_entities
	entity_state_t *baselines; // one per entity slot while a game runs
	challenge_t challenges[MAX_CHALLENGES];
	host_redirect_t rd;
	server_log_t log;
	int groupmask; // the game's group filter (pfnSetGroupMask): traces, liquids and snapshots
	int groupop;   // GROUP_OP_AND or GROUP_OP_NAND
	double changelevel_next_time; // host real time before which the game's level change is ignored
	int last_spawncount;          // the map spawn whose level change was queued
	char localinfo[MAX_LOCALINFO_STRING]; // the game's own info buffer
} server_static_t;

#define GROUP_OP_AND 0  // passes when the groups share a bit
#define GROUP_OP_NAND 1 // passes when they share none

extern server_static_t svs;

// True for an entity index 1..maxclients.
static inline qboolean SV_IsPlayerIndex(int idx)
{
	return idx > 0 && idx <= svs.maxclients;
}

#define MAX_LIGHTSTYLES 256
typedef struct
{
	char pattern[256]; // 'a' dark .. 'z' bright, one character a tenth of a second
	float map[256];
	int length; // 0: unset
	float value;
	qboolean interp;
	float time; // seconds the style has been running
} lightstyle_t;

// The files a client may download during its sign-on.
#define MAX_RESOURCE_LIST 6144

typedef struct
{
	int rescount;
	resourcetype_t restype[MAX_RESOURCE_LIST];
	char resnames[MAX_RESOURCE_LIST][64];
} resourcelist_t;

typedef enum
{
	ss_dead = 0, // no level
	ss_loading,  // spawning
	ss_active,   // running
} sv_state_t;

#define MAX_SOUNDS 2048
#define MAX_EVENTS 1024
#define MAX_RESOURCES 1024 // generic files
#define MAX_QPATH 64       // a precache name
#define SV_SIGNON_SIZE 80000
#define SV_FATSET_SIZE 4096 // a bit per leaf of the largest world a map file can hold

// A file whose copy a client must prove the same as the server's.
typedef struct
{
	const char *filename; // NULL: a free entry; else a copy among the game strings
	FORCE_TYPE check_type;
	vec3_t mins, maxs;
} sv_consistency_t;

// The precache tables by kind, in the order of the indexes below.
typedef enum
{
	PC_MODEL = 0,
	PC_SOUND,
	PC_EVENT,
	PC_GENERIC,
	PC_TABLES
} sv_precache_kind_t;

// A precache table's hash index: a bucket holds its entry's index, 0 an empty bucket (linear
// probing; twice the largest table, so a probe always meets an empty bucket). Entries are only
// ever added, so the next index is count + 1: the first empty entry.
#define SV_PRECACHE_BUCKETS 4096
typedef struct
{
	int count;
	uint16_t bucket[SV_PRECACHE_BUCKETS];
} sv_precache_index_t;

// A model the map placed for good: it lives only on the clients, sent with the sign-on.
#define MAX_STATIC_ENTITIES 512
typedef struct
{
	char model[64];
	vec3_t origin, angles;
	byte sequence, frame;
	short colormap;
	byte skin, rendermode, renderamt;
	color24 rendercolor;
	byte renderfx;
} sv_static_entity_t;

// The game's instanced baselines: states by class name for the entities it creates later.
#define MAX_CUSTOM_BASELINES 64
typedef struct
{
	int count; // at most MAX_CUSTOM_BASELINES - 1
	string_t classnames[MAX_CUSTOM_BASELINES];
	entity_state_t baselines[MAX_CUSTOM_BASELINES];
} sv_baselines_t;

// sv.hostflags
#define SVF_SKIPLOCALHOST 0x1 // the snapshot's client predicts its weapons
#define SVF_PLAYERSONLY 0x2   // the world waits for the players, triggers touch nothing
#define SVF_MERGE_VISIBILITY 0x4 // a camera's entities are being added to the snapshot

// The per-map state; cleared at every map spawn (background, loadgame, changelevel and paused
// are kept) and when the server shuts down.
typedef struct
{
	sv_state_t state;
	qboolean loadgame, changelevel, background, paused;
	double time;
	char name[MAX_STRING];      // the map's base name
	char startspot[MAX_STRING];
	char model_precache[2048][MAX_QPATH]; // index 0 unused, 1 the world, then "*1", "*2", ...
	char sound_precache[MAX_SOUNDS][MAX_QPATH];
	char files_precache[MAX_RESOURCES][MAX_QPATH];
	char event_precache[MAX_EVENTS][MAX_QPATH];
	sv_precache_index_t precache_index[PC_TABLES];
	qboolean client_input; // the game runs for a client's input: a full precache table answers 0
	sv_consistency_t consistency_files[2048];
	int num_consistency_resources;
	int hostflags;
	int net_framenum; // raised once per snapshot built
	sizebuf_t datagram, multicast, signon, spectator_datagram;
	byte datagram_buf[SV_SIGNON_SIZE], multicast_buf[SV_SIGNON_SIZE], signon_buf[SV_SIGNON_SIZE];
	byte spectator_buf[SV_SIGNON_SIZE];
	sizebuf_t reliable_datagram; // for every client
	byte reliable_datagram_buf[NET_MAX_MESSAGE];
	// The fat visibility sets of the snapshot in progress; fatbytes of them are in use (never
	// more than the buffers hold, whatever the world's leaf count).
	byte fatpvs[SV_FATSET_SIZE], fatphs[SV_FATSET_SIZE];
	byte *bitvector; // the set last made
	int fatbytes;
	// The client-in-visibility query: the visibility row of its check client and when it was taken.
	byte clientpvs[SV_FATSET_SIZE];
	int lastcheck; // the check client's slot
	double lastchecktime;
	lightstyle_t lightstyles[MAX_LIGHTSTYLES];
	sv_static_entity_t static_entities[MAX_STATIC_ENTITIES];
	int num_static_entities;
	sv_baselines_t instanced;
	resourcelist_t reslist;
	qboolean resourcelistcache; // reslist is current
	int viewentity;             // a restored game's view entity, 0 for none
	struct model_s *worldmodel;
	dword checksum; // map CRC
	qboolean write_bad_message;
} server_t;

extern server_t sv;

// Server variables, named like the cvar except: public_server "public", sv_maxclients
// "maxplayers", sv_pausable "pausable", sv_edgefriction "edgefriction", sv_footsteps
// "mp_footsteps", sv_lighting_modulate "r_lighting_modulate". The file-name cvars and the
// others from "protocol" to "port", and "ip_hostport", are read by name.
extern convar_t *skill, *deathmatch, *teamplay, *coop, *sv_zmax, *sv_wateramp, *sv_skycolor_r;
extern convar_t *sv_skycolor_g, *sv_skycolor_b, *sv_skyvec_x, *sv_skyvec_y, *sv_skyvec_z;
extern convar_t *sv_skyname, *sv_skydir_x, *sv_skydir_y, *sv_skydir_z, *sv_skyangle, *sv_skyspeed;
extern convar_t *sv_footsteps, *sv_wateralpha, *rcon_password, *sv_stepsize, *sv_newunit, *hostname;
extern convar_t *sv_timeout, *zombietime, *sv_pausable, *sv_allow_studio_attachment_angles;
extern convar_t *sv_allow_rotate_pushables, *sv_allow_godmode, *sv_allow_resurrect;
extern convar_t *sv_allow_noclip, *sv_allow_notarget, *sv_enttools_enable, *sv_enttools_maxfire;
extern convar_t *sv_validate_changelevel, *sv_clienttrace, *sv_wallbounce, *sv_spectatormaxspeed;
extern convar_t *sv_waterfriction, *sv_wateraccelerate, *sv_rollangle, *sv_rollspeed;
extern convar_t *sv_airaccelerate, *sv_maxvelocity, *sv_gravity, *sv_maxspeed, *sv_accelerate;
extern convar_t *sv_friction, *sv_edgefriction, *sv_stopspeed, *sv_maxclients, *sv_check_errors;
extern convar_t *public_server, *sv_lighting_modulate, *sv_reconnect_limit, *sv_failuretime;
extern convar_t *sv_unlag, *sv_maxunlag, *sv_maxrate, *sv_minrate, *sv_unlagpush, *sv_unlagsamples;
extern convar_t *sv_allow_upload, *sv_allow_download, *sv_allow_fragment, *sv_downloadurl;
extern convar_t *sv_send_logos, *sv_send_resources, *sv_sendvelocity, *sv_legacyhulls;
extern convar_t *mp_consistency, *clockwindow, *sv_novis, *sv_skipshield, *sv_trace_messages;
extern convar_t *sv_corpse_solid, *sv_fixmulticast, *sv_allow_compress, *sv_allow_split;
extern convar_t *sv_maxpacket, *sv_forcesimulating, *sv_nat, *sv_password, *sv_allow_joystick;
extern convar_t *sv_allow_mouse, *sv_allow_touch, *sv_allow_vr, *sv_allow_tvproxy;
extern convar_t *sv_userinfo_enable_penalty, *sv_userinfo_penalty_time;
extern convar_t *sv_userinfo_penalty_multiplier, *sv_userinfo_penalty_attempts;
extern convar_t *sv_fullupdate_enable_penalty, *sv_fullupdate_penalty_multiplier;
extern convar_t *sv_fullupdate_penalty_time;
