// protocol.cpp — the printable names of the message numbers.
#include "protocol.h"

// Two tables that give an opcode its printable name, indexed by the number itself, so each must
// keep the order of its enumeration in protocol.h. The 64 names here fill the start of the array;
// language rules leave the remaining elements null, so a caller that prints a user message number
// must check the pointer first.
const char *const svc_strings[256] = {
	"svc_bad", "svc_nop", "svc_disconnect", "svc_changing",
	"svc_version", "svc_setview", "svc_sound", "svc_time",
	"svc_print", "svc_stufftext", "svc_setangle", "svc_serverdata",
	"svc_lightstyle", "svc_updateuserinfo", "svc_deltatable", "svc_clientdata",
	"svc_stopsound", "svc_updatepings", "svc_particle", "svc_restoresound",
	"svc_spawnstatic", "svc_event_reliable", "svc_spawnbaseline", "svc_temp_entity",
	"svc_setpause", "svc_signonnum", "svc_centerprint", "svc_event",
	"svc_soundindex", "svc_ambientsound", "svc_intermission", "svc_modelindex",
	"svc_cdtrack", "svc_serverinfo", "svc_eventindex", "svc_weaponanim",
	"svc_bspdecal", "svc_roomtype", "svc_addangle", "svc_usermessage",
	"svc_packetentities", "svc_deltapacketentities", "svc_chokecount", "svc_resourcelist",
	"svc_deltamovevars", "svc_customization", "svc_unused46", "svc_crosshairangle",
	"svc_soundfade", "svc_unused49", "svc_unused50", "svc_director",
	"svc_studiodecal", "svc_unused53", "svc_unused54", "svc_unused55",
	"svc_unused56", "svc_querycvarvalue", "svc_querycvarvalue2", "svc_unused59",
	"svc_unused60", "svc_unused61", "svc_unused62", "svc_unused63",
};

// Ends at clc_lastmsg, so a byte above 10 needs a range check before it is used as an index.
const char *const clc_strings[clc_lastmsg + 1] = {
	"clc_bad", "clc_nop", "clc_move", "clc_stringcmd",
	"clc_delta", "clc_resourcelist", "clc_userinfo", "clc_fileconsistency",
	"clc_voicedata", "clc_requestcvarvalue", "clc_requestcvarvalue2",
};

// The numbers are wire values: a slip in the enumerations would shift every later opcode.
static_assert(svc_print == 8 && svc_serverinfo == 33 && svc_resourcelist == 43 && svc_unused63 == 63);
// Spot checks: an opcode inserted before clc_stringcmd, or appended after the last, breaks the
// build here.
static_assert(clc_stringcmd == 3 && clc_lastmsg == 10);
// 128 & 127 is 0. With a power of two, masking equals the remainder: sequence 130 lands in frame
// 2.
static_assert((SV_UPDATE_BACKUP & SV_UPDATE_MASK) == 0, "the frame ring is a power of two");
