// server.h — the server's shared records: the state kept across maps (`svs`) with its client
// slots and the server log, the server variables, and the entry points of registration, the ban
// lists and the server log.
#pragma once
#include "common.h"
#include "cvar.h"
#include "fs_int.h"
#include "net_buffer.h"
#include "net_ws.h"
#include "protocol.h"

typedef struct
{
	qboolean active;          // "log on" was given
	qboolean network_logging; // a remote log address is set; stays on once set
	netadr_t net_address;
	file_t *file;             // the open log file, or NULL
} server_log_t;

typedef struct sv_client_s
{
	cl_state_t state;
	int userid;
	char useragent[MAX_INFO_STRING]; // info string: key "d" input devices, key "i" client id
} sv_client_t;

typedef struct
{
	qboolean initialized; // a server game runs (from the game start to SV_Shutdown)
	sv_client_t *clients; // maxplayers slots while initialized
	server_log_t log;
} server_static_t;

extern server_static_t svs;

// Every received datagram is read from here.
extern sizebuf_t net_message;
extern byte net_message_buffer[NET_MAX_MESSAGE];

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
extern convar_t *sv_fullupdate_penalty_time, *mp_logfile, *mp_logecho, *sv_log_singleplayer;
extern convar_t *sv_log_onefile;

// Registers the server's commands and variables; once per run, before the game library loads.
void SV_Init(void);

// Ban lists. The checks drop the expired bans they meet.
void SV_InitFilter(void);
void SV_ShutdownFilter(void);
qboolean SV_CheckIP(const netadr_t *addr);
qboolean SV_CheckID(const char *id);
void SV_RemoveID(const char *id);
void SV_RemoveIP(uint32_t ip, uint32_t mask);
// A dotted address with an optional mask, both in network order; "10.1" is 10.1.0.0/255.255.0.0.
qboolean StringToIP(const char *str, const char *maskstr, uint32_t *outip, uint32_t *outmask);

// The server log: "logs/LMMDDnnn.log" per map, the console and a remote copy over UDP.
void Log_InitCvars(void);
void Log_Printf(const char *fmt, ...) TALV_PRINTF(1, 2);
void Log_PrintServerVars(void);
void Log_Open(void);
void Log_Close(void);
void SV_ServerLog_f(void);
void SV_SetLogAddress_f(void);
