// sv_client.cpp — client slots: applying userinfo, lookups, ping and latency, the parser of the
// messages that arrive on a client's channel, and dropping a client.
#include <string.h>
#include "server.h"
#include "sv_precache.h"
#include "sv_world.h"
#include "filesystem.h"
#include "infostring.h"
#include "net_encode.h"
#include "crclib.h"
#include "mathlib.h"
#include "sv_pmove.h"

#define SV_PING_FRAMES 16    // frames averaged for the ping
#define SV_UNLAG_FRAMES 16   // at most this many frames for the client latency
#define SV_JITTER_FRAMES 4   // frames whose spread decides whether the latency can be trusted
#define SV_MAX_JITTER 0.2f   // seconds
#define SV_MIN_UPDATERATE 10
#define SV_MAX_UPDATERATE 300
#define SV_MAX_REPLAY 24       // more lost packets than this are not made up for

static_assert(SV_UPDATE_BACKUP >= 32, "the ping averages 16 frames");

client_frame_t *SV_Frame(sv_client_t *cl, int sequence)
{
	return &cl->frames[(uint)sequence & SV_UPDATE_MASK];
}

// The upper bound first: a floor above the ceiling (sv_maxpacket below 100) still wins.
static int64_t SV_Clamp64(int64_t value, int64_t lo, int64_t hi)
{
	value = value > hi ? hi : value;
	return value < lo ? lo : value;
}

static int SV_Clamp(int value, int lo, int hi)
{
	return (int)SV_Clamp64(value, lo, hi);
}

/*
==============================================================================
Userinfo
==============================================================================
*/

// Changes that come faster than the penalty allows are refused, and a client that keeps trying
// makes its penalty grow.
static qboolean SV_ShouldUpdateUserinfo(sv_client_t *cl)
{
	if (!sv_userinfo_enable_penalty->value || cl->fakeclient)
		return true;
	if (!cl->userinfo_penalty)
		cl->userinfo_penalty = sv_userinfo_penalty_time->value;

	const float now = (float)host.realtime, multiplier = sv_userinfo_penalty_multiplier->value;
	qboolean allowed = true;
	if (now < cl->userinfo_next_changetime) {
		if (SV_ReportAllowed())
			MsgDev(D_INFO, "SV_ShouldUpdateUserinfo: ignore userinfo update for %s: penalty %f, attempts %i\n",
				cl->name, cl->userinfo_penalty, cl->userinfo_change_attempts);
		cl->userinfo_change_attempts++;
		allowed = false;
	} else if (now < cl->userinfo_next_changetime + multiplier * cl->userinfo_penalty) {
		cl->userinfo_change_attempts++;
	}
	if (cl->userinfo_change_attempts > sv_userinfo_penalty_attempts->integer) {
		MsgDev(D_INFO, "SV_ShouldUpdateUserinfo: penalty set %f for %s\n", cl->userinfo_penalty, cl->name);
		cl->userinfo_change_attempts = 0;
		cl->userinfo_penalty *= multiplier;
	}
	cl->userinfo_next_changetime = now + cl->userinfo_penalty;
	return allowed;
}

static qboolean SV_NameTaken(const sv_client_t *cl, const char *name)
{
	for (int i = 0; i < svs.maxclients; i++) {
		const sv_client_t *other = &svs.clients[i];
		if (other != cl && other->state == cs_spawned && !Q_stricmp(other->name, name))
			return true;
	}
	return false;
}

// The name as it is shown and logged: trimmed, free of control bytes, short enough for `name`,
// never "console" nor empty, and unique among the spawned players.
static void SV_SetName(sv_client_t *cl)
{
	char sent[MAX_INFO_STRING], trimmed[MAX_INFO_STRING], name[MAX_CLIENT_NAME];
	Q_strncpy(sent, Info_ValueForKey(cl->userinfo, "name"), sizeof(sent));
	TrimSpace(sent, trimmed);
	SV_CleanText(trimmed, name, sizeof(name));
	if (!name[0] || !Q_stricmp(name, "console"))
		Q_strncpy(name, "unnamed", sizeof(name));
	if (Q_strcmp(name, sent))
		Info_SetValueForKey(cl->userinfo, "name", name, sizeof(cl->userinfo));
	Q_strncpy(cl->name, name, sizeof(cl->name));

	for (uint dupc = 1; SV_NameTaken(cl, cl->name); dupc++) {
		// the base gives way to the counter, so every pass makes a new name
		const char *suffix = va(" (%u)", dupc);
		const int room = (int)sizeof(cl->name) - 1 - Q_strlen(suffix);
		Q_snprintf(cl->name, sizeof(cl->name), "%.*s%s", room, name, suffix);
		Info_SetValueForKey(cl->userinfo, "name", cl->name, sizeof(cl->userinfo));
	}
}

static void SV_SetRate(sv_client_t *cl)
{
	const char *rate = Info_ValueForKey(cl->userinfo, "rate");
	if (!rate[0]) {
		cl->netchan.rate = DEFAULT_RATE;
		return;
	}
	float value = Q_atof(rate);
	if (value > sv_maxrate->value)
		value = sv_maxrate->value;
	if (value < sv_minrate->value)
		value = sv_minrate->value;
	cl->netchan.rate = value;
}

static void SV_SetMaxPayload(sv_client_t *cl)
{
	const char *payload = Info_ValueForKey(cl->userinfo, "cl_maxpayload");
	const int limit = sv_maxpacket->integer;
	if (payload[0]) {
		cl->maxpayload = SV_Clamp(Q_atoi(payload), MIN_CLIENT_PAYLOAD, limit);
	} else {
		const char *packet = Info_ValueForKey(cl->userinfo, "cl_maxpacket");
		if (!packet[0])
			cl->maxpayload = limit;
		else if (cl->netchan.split) // times 1.4 in integers: the same on every FPU
			cl->maxpayload = (int)SV_Clamp64((int64_t)Q_atoi(packet) * 14 / 10, MIN_CLIENT_PAYLOAD, limit);
		else
			cl->maxpayload = SV_Clamp(Q_atoi(packet), MIN_CLIENT_PAYLOAD, limit / 2);
	}
	if (svs.maxclients == 1)
		cl->maxpayload = MAX_SP_PAYLOAD;
}

static void SV_SetUpdateRate(sv_client_t *cl)
{
	const char *rate = Info_ValueForKey(cl->userinfo, "cl_updaterate");
	if (!rate[0])
		return;
	const int u = Q_atoi(rate);
	if (u >= SV_MAX_UPDATERATE)
		cl->cl_updaterate = 1.0 / SV_MAX_UPDATERATE;
	else if (u >= SV_MIN_UPDATERATE)
		cl->cl_updaterate = 1.0 / u;
	else
		cl->cl_updaterate = 1.0 / SV_MIN_UPDATERATE;
}

// The "model" key names models/player/NAME/NAME.mdl when that file exists, else the default
// player model. The name comes from the client: one plain word, so it stays inside its folder,
// and its precache answers 0 instead of ending the map when the table is full.
static void SV_SetPlayerModel(sv_client_t *cl)
{
	const char *model = Info_ValueForKey(cl->userinfo, "model");
	sv.client_input = true;
	cl->modelindex = 0;
	if (model[0] && Q_stricmp(model, "player") && !strpbrk(model, "/\\:.")) {
		const char *path = va("models/player/%s/%s.mdl", model, model);
		// a path the precache table would cut short names another model
		if (Q_strlen(path) < MAX_QPATH && FS_FileExists(path, FS_TRUSTED)) {
			SV_SetModel(cl->edict, path);
			cl->modelindex = cl->edict->v.modelindex;
		}
	}
	if (!cl->modelindex) {
		Info_SetValueForKey(cl->userinfo, "model", "player", sizeof(cl->userinfo));
		SV_SetModel(cl->edict, "models/player.mdl");
	}
	sv.client_input = false;
}

void SV_UserinfoChanged(sv_client_t *cl, const char *uinfo)
{
	if (!uinfo || !uinfo[0] || !Info_IsValid(uinfo))
		return;
	if (!SV_ShouldUpdateUserinfo(cl))
		return;

	Q_strncpy(cl->userinfo, uinfo, sizeof(cl->userinfo));
	Info_RemoveKey(cl->userinfo, "password");
	SV_SetName(cl);
	if (!cl->fakeclient) {
		// the client's own "ip" goes even when a full string leaves no room for the real one
		Info_RemoveKey(cl->userinfo, "ip");
		Info_SetValueForKey(cl->userinfo, "ip", NET_BaseAdrToString(cl->netchan.remote_address), sizeof(cl->userinfo));
	}
	SV_SetRate(cl);

	const char *msg = Info_ValueForKey(cl->userinfo, "msg");
	if (msg[0])
		cl->messagelevel = Q_atoi(msg);
	cl->tv_proxy = Q_atoi(Info_ValueForKey(cl->userinfo, "tvproxy"));
	cl->local_weapons = Q_atoi(Info_ValueForKey(cl->userinfo, "cl_lw")) != 0;
	cl->lag_compensation = Q_atoi(Info_ValueForKey(cl->userinfo, "cl_lc")) != 0;
	SV_SetMaxPayload(cl);
	SV_SetUpdateRate(cl);
	if (cl->edict && svgame.hInstance) {
		SV_SetPlayerModel(cl);
		svgame.dllFuncs.pfnClientUserInfoChanged(cl->edict, cl->userinfo);
		cl->edict->v.netname = SV_AllocString(cl->name);
	}
	if (SV_IsActiveSlot(cl))
		cl->sendinfo = true;
}

/*
==============================================================================
Lookups, ping and latency
==============================================================================
*/

sv_client_t *SV_ClientById(int id)
{
	if (id < 0)
		return NULL;
	for (int i = 0; i < svs.maxclients; i++)
		if (svs.clients[i].state != cs_free && svs.clients[i].userid == id)
			return &svs.clients[i];
	return NULL;
}

sv_client_t *SV_ClientByName(const char *name)
{
	if (!name || !name[0])
		return NULL;
	for (int i = 0; i < svs.maxclients; i++)
		if (svs.clients[i].state != cs_free && !Q_strcmp(svs.clients[i].name, name))
			return &svs.clients[i];
	return NULL;
}

void SV_SetCurrentClient(sv_client_t *cl)
{
	Assert(svs.clients && cl >= svs.clients && cl < svs.clients + svs.maxclients);
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);
}

int SV_CalcPing(sv_client_t *cl)
{
	if (cl->fakeclient || !cl->frames)
		return 0;
	float total = 0.0f;
	int count = 0;
	for (int i = 1; i <= SV_PING_FRAMES; i++) {
		const client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged - i);
		if (frame->ping_time > 0.0f) {
			total += frame->ping_time;
			count++;
		}
	}
	return count ? (int)(total / count * 1000.0f) : 0;
}

float SV_CalcClientTime(sv_client_t *cl)
{
	if (!cl->frames)
		return 0.0f;
	const int backtrack = SV_Clamp(sv_unlagsamples->integer, 1, SV_UNLAG_FRAMES);
	const int ack = cl->netchan.incoming_acknowledged;
	float total = 0.0f;
	int count = 0;
	for (int i = 0; i < backtrack; i++) {
		const float ping = SV_Frame(cl, ack - i)->ping_time;
		if (ping > 0.0f) {
			total += ping;
			count++;
		}
	}
	if (!count)
		return 0.0f;

	// a jittery connection gives no latency worth compensating for
	float minping = 0.0f, maxping = 0.0f;
	for (int i = 0; i < SV_JITTER_FRAMES; i++) {
		const float ping = SV_Frame(cl, ack - i)->ping_time;
		if (ping <= 0.0f)
			continue;
		if (!minping || ping < minping)
			minping = ping;
		if (ping > maxping)
			maxping = ping;
	}
	if (minping && maxping - minping > SV_MAX_JITTER)
		return 0.0f;
	return total / count;
}

qboolean SV_ShouldUpdatePing(sv_client_t *cl)
{
	if (host.realtime <= cl->next_checkpingtime)
		return false;
	cl->next_checkpingtime = host.realtime + 2.0;
	return true;
}

/*
==============================================================================
Client messages
==============================================================================
*/

// Where the first command of this packet starts in server time: the new commands, and the lost
// ones that will be replayed, end at the end of this frame.
void SV_EstablishTimeBase(sv_client_t *cl, const usercmd_t *cmds, int dropped, int numbackup, int numcmds)
{
	double runcmd_time = 0.0;
	if (dropped < SV_MAX_REPLAY) {
		int cmdnum = dropped;
		if (dropped > numbackup) {
			runcmd_time = cl->lastcmd.msec * (dropped - numbackup) / 1000.0;
			cmdnum = numbackup;
		}
		for (int i = numcmds + cmdnum - 1; i >= numcmds; i--)
			runcmd_time += cmds[i].msec / 1000.0;
	}
	for (int i = numcmds - 1; i >= 0; i--)
		runcmd_time += cmds[i].msec / 1000.0;
	cl->timebase = sv.time + host.frametime - runcmd_time;
}

// Nothing of a command moves a paused or frozen player but its view.
static void SV_HoldCommands(usercmd_t *cmds, int numcmds, qboolean frozen)
{
	for (int i = 0; i < numcmds; i++) {
		usercmd_t *cmd = &cmds[i];
		cmd->msec = 0;
		cmd->forwardmove = cmd->sidemove = cmd->upmove = 0.0f;
		cmd->buttons = 0;
		if (frozen)
			cmd->impulse = 0;
	}
}

void SV_ParseClientMove(sv_client_t *cl, sizebuf_t *msg)
{
	usercmd_t cmds[MAX_BACKUP_COMMANDS] = {}; // an empty move still reads command 0
	const int checksum_bit = msg->iCurBit;
	const byte checksum = (byte)BF_ReadByte(msg);
	cl->packet_loss = BF_ReadByte(msg);
	const int numbackup = BF_ReadByte(msg), numcmds = BF_ReadByte(msg);
	const int total = numbackup + numcmds;
	net_drop += 1 - numcmds;
	if (total > MAX_TOTAL_CMDS) {
		MsgDev(D_ERROR, "%s sent too many commands: %i\n", cl->name, total);
		SV_DropClient(cl);
		return;
	}

	usercmd_t nullcmd = {};
	const usercmd_t *from = &nullcmd;
	for (int i = total - 1; i >= 0; i--) {
		MSG_ReadDeltaUsercmd(msg, from, &cmds[i]);
		from = &cmds[i];
	}
	if (cl->state != cs_spawned) {
		cl->delta_sequence = -1;
		return;
	}
	if (msg->bOverflow)
		return; // the client loop drops it

	if (svs.maxclients > 1) {
		// from the byte after the checksum to the last whole byte read
		const int start = checksum_bit / 8 + 1;
		const int length = msg->iCurBit / 8 - start;
		const byte calculated = CRC32_BlockSequence(BF_GetData(msg) + start, length, cl->netchan.incoming_sequence);
		if (calculated != checksum) {
			MsgDev(D_ERROR, "SV_UserMove: failed command checksum for %s (%d != %d)\n", cl->name, calculated, checksum);
			return;
		}
	}

	edict_t *player = cl->edict;
	const qboolean frozen = (player->v.flags & FL_FROZEN) != 0;
	if (sv.paused || sv.loadgame || frozen) {
		SV_HoldCommands(cmds, numcmds, frozen);
		if (numcmds > 0)
			VectorCopy(cmds[numcmds - 1].viewangles, player->v.v_angle);
		net_drop = 0;
	} else if (!player->v.fixangle) {
		VectorCopy(cmds[0].viewangles, player->v.v_angle);
	}
	player->v.button = cmds[0].buttons;
	player->v.light_level = cmds[0].lightlevel;
	SV_EstablishTimeBase(cl, cmds, net_drop, numbackup, numcmds);

	if (net_drop < SV_MAX_REPLAY) {
		for (; net_drop > numbackup; net_drop--)
			SV_RunCmd(cl, &cl->lastcmd, 0);
		for (; net_drop > 0; net_drop--) {
			const int i = numcmds + net_drop - 1;
			SV_RunCmd(cl, &cmds[i], cl->netchan.incoming_sequence - i);
		}
	}
	for (int i = numcmds - 1; i >= 0; i--)
		SV_RunCmd(cl, &cmds[i], cl->netchan.incoming_sequence - i);

	cl->lastcmd = cmds[0];
	cl->lastcmd.buttons = 0;
	if (cl->frames) {
		client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged);
		frame->latency -= cmds[0].msec * 0.5f / 1000.0f;
		if (frame->latency < 0.0f)
			frame->latency = 0.0f;
	}
	const double now = sv.time + host.frametime;
	if (player->v.animtime > now)
		player->v.animtime = (float)now;
}

// Direct downloads read files of the game tree on a client's word: only plain relative names,
// and never a configuration file, which may hold the server's passwords.
static qboolean SV_MayDownload(const char *name)
{
	const char *ext = FS_FileExtension(name);
	return !FS_CheckNastyPath(name, false) && !Q_strstr(name, "..") && Q_stricmp(ext, "cfg");
}

void SV_ParseResourceList(sv_client_t *cl, sizebuf_t *msg)
{
	string name;
	Q_strncpy(name, BF_ReadString(msg), sizeof(name));
	if (!sv_allow_fragment->integer || !SV_MayDownload(name)) {
		SV_DropClient(cl);
		return;
	}
	if (Netchan_CreateFileFragments(true, &cl->netchan, name))
		Netchan_FragSend(&cl->netchan);
}

void SV_ParseCvarValue(sv_client_t *cl, sizebuf_t *msg)
{
	char value[MAX_STRING];
	SV_CleanText(BF_ReadString(msg), value, sizeof(value));
	if (svgame.dllFuncs2.pfnCvarValue)
		svgame.dllFuncs2.pfnCvarValue(cl->edict, value);
	MsgDev(D_AICONSOLE, "Cvar query response: name:%s, value:%s\n", cl->name, value);
}

void SV_ParseCvarValue2(sv_client_t *cl, sizebuf_t *msg)
{
	char cvar[MAX_STRING], value[MAX_STRING];
	const int requestID = BF_ReadLong(msg);
	SV_CleanText(BF_ReadString(msg), cvar, sizeof(cvar));
	SV_CleanText(BF_ReadString(msg), value, sizeof(value));
	if (svgame.dllFuncs2.pfnCvarValue2)
		svgame.dllFuncs2.pfnCvarValue2(cl->edict, requestID, cvar, value);
	MsgDev(D_AICONSOLE, "Cvar query response: name:%s, request ID %d, cvar:%s, value:%s\n", cl->name, requestID, cvar, value);
}

// The frame the client has just acknowledged tells how long the round trip took.
static void SV_TimeAcknowledgedFrame(sv_client_t *cl)
{
	client_frame_t *frame = SV_Frame(cl, cl->netchan.incoming_acknowledged);
	frame->ping_time = (float)(host.realtime - frame->senttime - cl->cl_updaterate);
	if (frame->senttime == 0.0 || (host.realtime - cl->lastconnect < 2.0 && frame->latency > 0.0f))
		frame->latency = frame->ping_time = 0.0f;
}

qboolean SV_ClientConnect(edict_t *ent, char *uinfo)
{
	if (!sv.loadgame)
		ent->v.flags = 0;
	MsgDev(D_NOTE, "SV_ClientConnect()\n");
	char reason[256] = "";
	const qboolean result = svgame.dllFuncs.pfnClientConnect(ent, Info_ValueForKey(uinfo, "name"),
		Info_ValueForKey(uinfo, "ip"), reason);
	reason[sizeof(reason) - 1] = 0; // the game's text may fill the buffer
	if (reason[0])
		Info_SetValueForKey(uinfo, "rejmsg", reason, MAX_INFO_STRING);
	return result;
}

edict_t *SV_FakeConnect(const char *netname)
{
	char botinfo[MAX_INFO_STRING] = "";
	Info_SetValueForKey(botinfo, "name", netname ? netname : "", sizeof(botinfo));
	Info_SetValueForKey(botinfo, "model", "player", sizeof(botinfo));
	Info_SetValueForKey(botinfo, "topcolor", "0", sizeof(botinfo));
	Info_SetValueForKey(botinfo, "bottomcolor", "0", sizeof(botinfo));
	Info_SetValueForKey(botinfo, "ip", "127.0.0.1", sizeof(botinfo));

	sv_client_t *cl = NULL;
	for (int i = 0; i < svs.maxclients && !cl; i++)
		if (svs.clients[i].state == cs_free)
			cl = &svs.clients[i];
	if (!cl) {
		MsgDev(D_INFO, "SV_DirectConnect: rejected a connection.\n");
		return NULL;
	}

	// the bot is current while the game admits it; a client whose command made it stays current
	sv_client_t *const previous = svs.currentPlayer;
	const int previous_num = svs.currentPlayerNum;
	SV_CleanupClient(cl, true);
	SV_SetCurrentClient(cl);
	cl->edict = svgame.edicts + (cl - svs.clients) + 1;
	cl->challenge = -1;
	cl->fakeclient = true;
	cl->delta_sequence = -1;
	cl->userid = g_userid++;
	const qboolean admitted = SV_ClientConnect(cl->edict, botinfo);
	if (admitted)
		SV_UserinfoChanged(cl, botinfo);
	svs.currentPlayer = previous;
	svs.currentPlayerNum = previous_num;
	if (!admitted) {
		MsgDev(D_ERROR, "SV_DirectConnect: game rejected a connection.\n");
		SV_CleanupClient(cl, true);
		return NULL;
	}
	MsgDev(D_NOTE, "Bot %i connecting with challenge %x\n", (int)(cl - svs.clients), -1);
	cl->edict->v.flags |= FL_FAKECLIENT;
	cl->state = cs_spawned;
	cl->sendinfo = true;
	cl->lastmessage = cl->lastconnect = host.realtime;
	return cl->edict;
}

// A client may run this many text commands in one packet; the rest are read and dropped.
#define SV_STRINGCMDS_PER_PACKET 7

void SV_ExecuteClientMessage(sv_client_t *cl, sizebuf_t *msg)
{
	if (cl->frames) {
		SV_TimeAcknowledgedFrame(cl);
		cl->latency = SV_CalcClientTime(cl);
	}
	cl->delta_sequence = -1; // without clc_delta the next snapshot is a full one
	SV_SetCurrentClient(cl);

	qboolean move_issued = false;
	int stringcmds = 0;
	while (cl->state != cs_zombie) {
		if (msg->bOverflow) {
			MsgDev(D_ERROR, "SV_ReadClientMessage: clc_bad\n");
			SV_DropClient(cl);
			return;
		}
		if (BF_GetNumBitsLeft(msg) < 8)
			return;
		switch (BF_ReadByte(msg)) {
		case clc_nop:
			break;
		case clc_move:
			if (move_issued)
				return; // at most one per packet
			move_issued = true;
			SV_ParseClientMove(cl, msg);
			break;
		case clc_stringcmd: {
			const char *text = BF_ReadString(msg);
			if (stringcmds++ < SV_STRINGCMDS_PER_PACKET)
				SV_ExecuteClientCommand(cl, text);
			break;
		}
		case clc_delta:
			cl->delta_sequence = BF_ReadByte(msg);
			break;
		case clc_resourcelist:
			SV_ParseResourceList(cl, msg);
			break;
		case clc_userinfo:
			SV_UserinfoChanged(cl, BF_ReadString(msg));
			break;
		case clc_requestcvarvalue:
			SV_ParseCvarValue(cl, msg);
			break;
		case clc_requestcvarvalue2:
			SV_ParseCvarValue2(cl, msg);
			break;
		default: // clc_bad, clc_fileconsistency, clc_voicedata and unknown numbers
			MsgDev(D_ERROR, "SV_ReadClientMessage: clc_bad\n");
			SV_DropClient(cl);
			return;
		}
	}
}

/*
==============================================================================
Dropping and updates
==============================================================================
*/

void SV_CleanupClient(sv_client_t *cl, qboolean full)
{
	if (cl->frames)
		Mem_Free(cl->frames);
	cl->frames = NULL;
	Netchan_Clear(&cl->netchan);
	if (full) {
		Q_memset(cl, 0, sizeof(*cl));
		return;
	}
	cl->state = cs_zombie;
	cl->fakeclient = false;
	cl->tv_proxy = 0;
	cl->name[0] = '\0';
	cl->userinfo[0] = '\0';
	cl->physinfo[0] = '\0';
}

void SV_DropClient(sv_client_t *drop)
{
	if (drop->state == cs_zombie)
		return;
	if (!drop->fakeclient)
		BF_WriteByte(&drop->netchan.message, svc_disconnect);
	// an open redirect to this address would outlive its reader
	if (svs.rd.target != RD_NONE && NET_CompareBaseAdr(svs.rd.address, drop->netchan.remote_address))
		SV_EndRedirect();
	SV_CleanupClient(drop, false);
	SV_FullClientUpdate(drop, &sv.reliable_datagram);

	for (int i = 0; i < svs.maxclients; i++)
		if (SV_IsActiveSlot(&svs.clients[i]))
			return;
	svs.last_heartbeat = -99999.0;
}

void SV_Disconnect_f(sv_client_t *cl)
{
	SV_DropClient(cl);
}

void SV_FullClientUpdate(sv_client_t *cl, sizebuf_t *msg)
{
	static const char *const hidden[] = { "ip", "rate", "hud_autokill", "cl_nopred", "cl_lc", "cl_lw" };
	char info[MAX_INFO_STRING];
	BF_WriteByte(msg, svc_updateuserinfo);
	BF_WriteUBitLong(msg, (uint32_t)(cl - svs.clients), 5);
	if (!cl->name[0]) {
		BF_WriteOneBit(msg, 0); // the slot was vacated
		return;
	}
	BF_WriteOneBit(msg, 1);
	Q_strncpy(info, cl->userinfo, sizeof(info));
	Info_RemovePrefixedKeys(info, '_');
	for (const char *key : hidden)
		Info_RemoveKey(info, key);
	BF_WriteString(msg, info);
}

void SV_RefreshUserinfo(void)
{
	for (int i = 0; i < svs.maxclients; i++)
		if (SV_IsActiveSlot(&svs.clients[i]))
			svs.clients[i].sendinfo = true;
}

void SV_TogglePause(const char *msg)
{
	sv.paused = !sv.paused;
	if (msg)
		SV_BroadcastPrintf(PRINT_HIGH, "%s", msg);
	BF_WriteByte(&sv.reliable_datagram, svc_setpause);
	BF_WriteOneBit(&sv.reliable_datagram, sv.paused ? 1 : 0);
}

qboolean SV_UploadAllowed(void)
{
	return sv_allow_upload->integer != 0;
}
