// protocol.h — what the server and its game clients share on the wire: the protocol version,
// the svc_/clc_ opcode numbers with their printable names, the enumerations that travel in
// messages or steer the client slots, and the fixed limits of the server.
#pragma once
#include "talvex_types.h"

#define PROTOCOL_VERSION 48
#define PORT_SERVER 27015
// The 80000-byte message limit and the network sources live in net_ws.h.

// Server-to-client opcodes. From 64 upward the numbers belong to the game's user messages.
enum
{
	svc_bad = 0,
	svc_nop,
	svc_disconnect,
	svc_changing,
	svc_version,
	svc_setview,
	svc_sound,
	svc_time,
	svc_print,
	svc_stufftext,
	svc_setangle,
	svc_serverdata,
	svc_lightstyle,
	svc_updateuserinfo,
	svc_deltatable,
	svc_clientdata,
	svc_stopsound,
	svc_updatepings,
	svc_particle,
	svc_restoresound,
	svc_spawnstatic,
	svc_event_reliable,
	svc_spawnbaseline,
	svc_temp_entity,
	svc_setpause,
	svc_signonnum,
	svc_centerprint,
	svc_event,
	svc_soundindex,
	svc_ambientsound,
	svc_intermission,
	svc_modelindex,
	svc_cdtrack,
	svc_serverinfo,
	svc_eventindex,
	svc_weaponanim,
	svc_bspdecal,
	svc_roomtype,
	svc_addangle,
	svc_usermessage,
	svc_packetentities,
	svc_deltapacketentities,
	svc_chokecount,
	svc_resourcelist,
	svc_deltamovevars,
	svc_customization,
	svc_unused46,
	svc_crosshairangle,
	svc_soundfade,
	svc_unused49,
	svc_unused50,
	svc_director,
	svc_studiodecal,
	svc_unused53,
	svc_unused54,
	svc_unused55,
	svc_unused56,
	svc_querycvarvalue,
	svc_querycvarvalue2,
	svc_unused59,
	svc_unused60,
	svc_unused61,
	svc_unused62,
	svc_unused63,
	svc_lastmsg = svc_unused63,
};

// Client-to-server opcodes; a byte above clc_lastmsg is handled like clc_bad.
enum
{
	clc_bad = 0,
	clc_nop,
	clc_move,
	clc_stringcmd,
	clc_delta,
	clc_resourcelist,
	clc_userinfo,
	clc_fileconsistency,
	clc_voicedata,
	clc_requestcvarvalue,
	clc_requestcvarvalue2,
	clc_lastmsg = clc_requestcvarvalue2,
};

// 256 names (NULL from 64 on) and 11 names, for trace and debug output.
extern const char *const svc_strings[256];
extern const char *const clc_strings[clc_lastmsg + 1];

// The byte after svc_print, and the lowest level a client asks to receive.
enum
{
	PRINT_LOW = 0,
	PRINT_MEDIUM,
	PRINT_HIGH,
	PRINT_CHAT,
};

typedef enum
{
	cs_free = 0,
	cs_zombie,    // dropped; the slot is kept a while so the client gets no new one at once
	cs_connected, // has a channel, signing on
	cs_spawned,   // in the game
} cl_state_t;

// Where the output redirect of rcon and the redirect command sends text.
typedef enum
{
	RD_NONE = 0,
	RD_CLIENT,
	RD_PACKET,
} rdtype_t;

#define MAX_CLIENTS 32             // a slot index travels in 5 bits
#define SV_UPDATE_BACKUP 128       // frame ring per client; frame of sequence n is n & 127
#define SV_UPDATE_MASK (SV_UPDATE_BACKUP - 1)
#define NUM_PACKET_ENTITIES 64     // entity states kept per client frame in the shared ring
#define MAX_VISIBLE_PACKET 511     // entities in one snapshot
#define MAX_LOCAL_WEAPONS 64       // weapon records per frame
#define MAX_EVENT_QUEUE 64         // queued events per client
#define MAX_CHALLENGES 1024
#define MAX_TOTAL_CMDS 28          // new plus backup commands in one clc_move
#define MAX_BACKUP_COMMANDS 32     // command buffer used to read one clc_move
#define MAX_CMD_PACKET_STRINGCMDS 7 // text commands executed from one client packet
#define MAX_CLIENT_NAME 32
#define MAX_INFO_STRING 256        // userinfo, physinfo, user agent
#define MAX_CLIENT_ID 64
#define MAX_VIEWENTS 32            // camera entities per client
#define MAX_RCON_OUTPUT 2048
#define MAX_TSOURCE_ANSWER 1024
#define MAX_NETINFO_ANSWER 8096
#define MIN_CLIENT_PAYLOAD 100
#define MAX_SP_PAYLOAD 40000       // single-player server's payload bound
