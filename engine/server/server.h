// server.h — the server's shared records: the state kept across maps (`svs`) with its client
// slots and the server log, the server variables, and the entry points of registration, the ban
// lists and the server log.
#pragma once
#include "common.h"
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

// One per sent datagram; the frame of sequence n is frames[n & SV_UPDATE_MASK].
typedef struct
{
	double senttime;
	float ping_time; // seconds
	float latency;   // seconds; -1 until the client acknowledged the frame
	int num_entities;
	int first_entity; // into the shared entity ring
} client_frame_t;

typedef struct sv_client_s
{
	cl_state_t state;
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
	float fullupdate_next_calltime;
	float userinfo_next_changetime, userinfo_penalty;
	int userinfo_change_attempts;
} sv_client_t;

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
	double last_heartbeat;
	int num_client_entities, next_client_entities;
	challenge_t challenges[MAX_CHALLENGES];
	host_redirect_t rd;
	server_log_t log;
} server_static_t;

extern server_static_t svs;

// The per-map state; cleared when the server shuts down.
typedef struct
{
	qboolean loadgame, changelevel, background, paused;
	double time;
	char name[MAX_STRING]; // the map's base name
	int hostflags;
	sizebuf_t reliable_datagram; // for every client
	byte reliable_datagram_buf[NET_MAX_MESSAGE];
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
extern convar_t *sv_fullupdate_penalty_time, *mp_logfile, *mp_logecho, *sv_log_singleplayer;
extern convar_t *sv_log_onefile;

// Registers the server's commands and variables; once per run, before the game library loads.
void SV_Init(void);

// Ban lists. The checks drop the expired bans they meet.
void SV_InitFilter(void);
void SV_ShutdownFilter(void);
void SV_InitOperatorCommands(void);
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

// The server frame (sv_frame.cpp). Until a server has been started only rcon is acted on.
void Host_ServerFrame(void);
void SV_ReadPackets(void);
void SV_CheckTimeouts(void);
void SV_CheckCmdTimes(void);
void SV_CalcPings(void);
void SV_UpdateServerInfo(void);
// A Cvar_LookupVars callback: queues a changed server-info cvar for every client.
void pfnUpdateServerInfo(const char *key, const void *value, const char *unused, void *unused2);
qboolean SV_IsSimulating(void);
void SV_RunGameFrame(void);
void SV_Shutdown(qboolean reconnect);
void SV_FinalMessage(const char *message, qboolean reconnect);
qboolean SV_HasActivePlayers(void);
int SV_CalcPacketLoss(sv_client_t *cl);
void SV_ProcessFile(sv_client_t *cl, const char *filename);

// Out-of-band packets, the connect handshake and rcon (sv_oob.cpp).
extern int g_userid; // the next client's user id; never reset while the program runs
void SV_ConnectionlessPacket(netadr_t from, sizebuf_t *msg);
void SV_GetChallenge(netadr_t from);
void SV_DirectConnect(netadr_t from);
qboolean SV_ProcessUserAgent(netadr_t from, const char *useragent);
void SV_RemoteCommand(netadr_t from, sizebuf_t *msg);
void SV_Info(netadr_t from, int protocolVersion);
void SV_BuildNetAnswer(netadr_t from);
void SV_TSourceEngineQuery(netadr_t from);
const char *SV_StatusString(void);
const char *SV_GetClientIDString(sv_client_t *cl);
qboolean Rcon_Validate(void);
// Every printed text passes here; the active redirect collects it and sends whole lines.
void Rcon_Print(const char *text);
void SV_FlushRedirect(netadr_t adr, rdtype_t dest, char *buf);
void SV_BeginRedirect(netadr_t adr, rdtype_t target, char *buffer, size_t buffersize, rdflush_t flush);
void SV_EndRedirect(void);
// Copies text for the console or the log with every control byte turned into '?'.
void SV_CleanText(const char *in, char *out, size_t size);
// Whether one more message that a single packet can cause may be printed this second.
qboolean SV_ReportAllowed(void);

// Client slots and the messages of clients (sv_client.cpp).
void SV_UserinfoChanged(sv_client_t *cl, const char *uinfo);
// Both return NULL for a negative id or an empty name.
sv_client_t *SV_ClientById(int id);
sv_client_t *SV_ClientByName(const char *name);
void SV_SetCurrentClient(sv_client_t *cl);
qboolean SV_IsPlayerIndex(int idx);
int SV_CalcPing(sv_client_t *cl);
float SV_CalcClientTime(sv_client_t *cl);
qboolean SV_ShouldUpdatePing(sv_client_t *cl);
void SV_ExecuteClientMessage(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseClientMove(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseResourceList(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseCvarValue(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseCvarValue2(sv_client_t *cl, sizebuf_t *msg);
void SV_DropClient(sv_client_t *drop);
void SV_CleanupClient(sv_client_t *cl, qboolean full);
void SV_Disconnect_f(sv_client_t *cl);
void SV_FullClientUpdate(sv_client_t *cl, sizebuf_t *msg);
void SV_RefreshUserinfo(void);
void SV_TogglePause(const char *msg);
// Whether clients may upload files through their channel (sv_allow_upload).
qboolean SV_UploadAllowed(void);
