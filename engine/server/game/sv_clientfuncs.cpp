// sv_clientfuncs.cpp — engine functions that reach connected clients and change levels. A
// client's messages go straight into its reliable channel; bots never get any.
#include <stdarg.h>
#include "sv_clientfuncs.h"
#include "cmd.h"
#include "host_error.h"
#include "infostring.h"
#include "net_buffer.h"
#include "sv_game.h"

// Most functions here turn an entity pointer into a client record, check the server and client
// state, and then write a message byte followed by its arguments to that client. SV_PlayerSlot
// does the mapping, with entity n belonging to svs.clients[n - 1], and SV_SpawnedClient narrows it
// to clients in the game. SV_ClientStream gives NULL for bots, so the message writers that use it
// skip them quietly. Level changes and section ends write to no client stream: they check the
// names and queue console text. Some answers sit in static buffers, so a caller that keeps one has
// to copy it.
#define SV_AUTHID_BUFFERS 8 // the rotating answers of pfnGetPlayerAuthId

static void (*sv_skipupdates_hook)(void);

void SV_SetSkipUpdatesHook(void (*hook)(void))
{
	sv_skipupdates_hook = hook;
}

void SV_ClientPrintf(sv_client_t *cl, int level, const char *fmt, ...)
{
	// The filter runs before any formatting. With messagelevel 2, a level 1 text is dropped and a
	// level 2 text is sent.
	if (level < cl->messagelevel || cl->fakeclient)
		return;
	static char text[4096];
	va_list args;
	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	// The client reads these in the same order: message type, level, text.
	BF_WriteByte(&cl->netchan.message, svc_print);
	BF_WriteByte(&cl->netchan.message, level);
	BF_WriteString(&cl->netchan.message, text);
}

const char *SV_GetClientIDString(sv_client_t *cl)
{
	// One buffer serves all callers, so the next call overwrites the previous answer.
	// pfnGetPlayerAuthId copies it out for that reason.
	static char result[MAX_CLIENT_ID];
	if (!cl) {
		MsgDev(D_ERROR, "SV_GetClientIDString: invalid client\n");
		return "";
	}
	switch (cl->authentication_method) {
	case 0:
		// Padded with zeros to at least ten digits: 42 becomes "0000000042".
		Q_snprintf(result, sizeof(result), "%010llu", (unsigned long long)cl->NumericID);
		break;
	case 2:
		// The order decides which id wins. A local address gives the loopback id even when auth_id
		// is set, auth_id comes before the number, and a client with neither is reported as
		// pending.
		if (NET_IsLocalAddress(cl->netchan.remote_address))
			Q_strncpy(result, "ZIROV_ID_LOOPBACK", sizeof(result));
		else if (cl->auth_id[0])
			Q_snprintf(result, sizeof(result), "ZIROV_TALV_%s", cl->auth_id);
		else if (cl->NumericID)
			Q_snprintf(result, sizeof(result), "ZIROV_%010llu", (unsigned long long)cl->NumericID);
		else
			Q_strncpy(result, "ZIROV_ID_PENDING", sizeof(result));
		break;
	default:
		Q_strncpy(result, "UNKNOWN", sizeof(result));
		break;
	}
	return result;
}

void SV_SetClientMaxspeed(sv_client_t *cl, float speed)
{
	// The limit holds in both directions: with a maxspeed of 320, a request for 500 becomes 320
	// and one for -400 becomes -320.
	const float limit = svgame.movevars.maxspeed;
	if (speed > limit)
		speed = limit;
	else if (speed < -limit)
		speed = -limit;
	// the slot's own entity: a record cleared after the game refused a bot has none
	svgame.edicts[1 + (cl - svs.clients)].v.maxspeed = speed;
	// "%.f" writes no decimals, so 250.4 is stored as "250" here while the entity keeps the
	// fraction.
	Info_SetValueForKey(cl->physinfo, "maxspd", va("%.f", speed), MAX_INFO_STRING);
}

/*
==============================================================================
Clients of player entities
==============================================================================
*/

// The client of a live entity in a player slot, whatever the client's state; NULL otherwise.
static sv_client_t *SV_PlayerSlot(const edict_t *e)
{
	// SV_IsLiveEdict also turns away NULL, freed slots and pointers outside the array, which keeps
	// the pointer subtraction below valid.
	if (!svs.clients || !SV_IsLiveEdict(e))
		return NULL;
	const int index = (int)(e - svgame.edicts);
	// Entity 0 is the world, so player entities start at 1. With 8 clients, entity 1 gives
	// clients[0], entity 8 gives clients[7] and entity 9 gives NULL.
	return index >= 1 && index <= svs.maxclients ? &svs.clients[index - 1] : NULL;
}

// The same for a client in the game.
static sv_client_t *SV_SpawnedClient(const edict_t *e)
{
	sv_client_t *cl = SV_PlayerSlot(e);
	return cl && cl->state == cs_spawned ? cl : NULL;
}

// The reliable stream of a client that gets messages; NULL for a bot.
static sizebuf_t *SV_ClientStream(sv_client_t *cl)
{
	return cl->fakeclient ? NULL : &cl->netchan.message;
}

/*
==============================================================================
Console, commands and levels
==============================================================================
*/

// A name from the game (often from entity text) goes into a console line: it may hold no
// command separator, quote, line end, space or control byte.
static qboolean SV_SafeCommandName(const char *what, const char *name)
{
	// An empty name passes because the loop never runs; callers that need a name must test for
	// that themselves. The byte cast keeps characters above 127 from counting as negative and
	// being refused.
	for (const char *p = name; *p; p++) {
		if (*p == ';' || *p == '"' || (byte)*p <= ' ') {
			MsgDev(D_ERROR, "%s: refused the name \"%s\": it holds a separator, quote, space or control character\n",
				what, name);
			return false;
		}
	}
	return true;
}

void pfnChangeLevel(const char *s1, const char *s2)
{
	// The signed comparison refuses an empty name, a leading space or control character, and a
	// first byte above 127, which is negative here.
	if (!s1 || (signed char)s1[0] <= ' ' || sv.background)
		return;
	if (!SV_SafeCommandName("SV_ChangeLevel", s1) || (s2 && !SV_SafeCommandName("SV_ChangeLevel", s2)))
		return;
	// Two guards work together. A request at 10.0 blocks others until 10.5, and after that the
	// spawn count still drops any further request made during the same map spawn.
	if (svs.changelevel_next_time > host.realtime)
		return;
	svs.changelevel_next_time = host.realtime + 0.5;
	if (svs.last_spawncount == svs.spawncount)
		return; // this map spawn's change is on its way
	// Recorded before the command is queued, so a repeated call from the same spawn finds it and
	// stops.
	svs.last_spawncount = svs.spawncount;
	if (sv_skipupdates_hook)
		sv_skipupdates_hook();
	if (s2 && s2[0])
		Cbuf_AddText(va("changelevel %s %s\n", s1, s2));
	else
		Cbuf_AddText(va("changelevel %s\n", s1));
}

void pfnGetSpawnParms(edict_t *ent)
{
	// A NULL entity still gives a readable message, since SV_ClassName answers "(null)" and
	// pfnIndexOfEdict answers 0.
	Host_Error("SV_GetSpawnParms: %s [%i]\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
}

void pfnSaveSpawnParms(edict_t *ent)
{
	Host_Error("SV_SaveSpawnParms: %s [%i]\n", SV_ClassName(ent), pfnIndexOfEdict(ent));
}

void pfnEndSection(const char *pszSectionName)
{
	if (pszSectionName && !Q_stricmp(pszSectionName, "end_credits"))
		return; // the credits are a client's; a dedicated server has none
	// A missing name is queued as an empty quoted argument. The name check refuses quotes, so a
	// name cannot end the quoted argument early.
	const char *name = pszSectionName ? pszSectionName : "";
	if (SV_SafeCommandName("SV_EndSection", name))
		Cbuf_AddText(va("endgame \"%s\"\n", name));
}

void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...)
{
	if (sv.state != ss_active) {
		MsgDev(D_ERROR, "SV_ClientCommand: server is not active!\n");
		return;
	}
	// The client need not be spawned here, so a command can also reach one that is still
	// connecting.
	sv_client_t *cl = SV_PlayerSlot(pEdict);
	if (!cl) {
		MsgDev(D_ERROR, "SV_ClientCommand: invalid client!\n");
		return;
	}
	sizebuf_t *stream = SV_ClientStream(cl);
	if (!stream || !szFmt)
		return;
	char text[256];
	va_list args;
	va_start(args, szFmt);
	Q_vsnprintf(text, sizeof(text), szFmt, args);
	va_end(args);
	const int len = Q_strlen(text);
	// The text must end its own command with a newline or semicolon, or the client would join it
	// to whatever is stuffed next. An empty text is refused too, and testing len first keeps the
	// index from becoming -1.
	if (len && (text[len - 1] == '\n' || text[len - 1] == ';')) {
		BF_WriteByte(stream, svc_stufftext);
		BF_WriteString(stream, text);
	} else {
		MsgDev(D_ERROR, "Tried to stuff bad command %s\n", text);
	}
}

/*
==============================================================================
Print, view, crosshair, volume and speed
==============================================================================
*/

void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg)
{
	if (!szMsg)
		return;
	// Without an active server there is no client to look up, so the text goes to the server's own
	// developer output.
	if (sv.state != ss_active) {
		MsgDev(D_INFO, "%s\n", szMsg);
		return;
	}
	sv_client_t *cl = SV_SpawnedClient(pEdict);
	if (!cl) {
		MsgDev(D_ERROR, "SV_ClientPrintf: client is not spawned!\n");
		return;
	}
	switch (ptype) {
	case print_center:
		// Written directly because SV_ClientPrintf produces svc_print messages. The client's
		// messagelevel therefore does not filter centered text.
		if (sizebuf_t *stream = SV_ClientStream(cl)) {
			BF_WriteByte(stream, svc_centerprint);
			BF_WriteString(stream, szMsg);
		}
		break;
	case print_chat:
		// The text is passed as an argument, so a percent sign in it is not taken for a format.
		SV_ClientPrintf(cl, PRINT_CHAT, "%s", szMsg);
		break;
	case print_console:
		// SV_ClientPrintf would drop a bot's text, so it is shown in the developer output instead.
		if (cl->fakeclient)
			MsgDev(D_INFO, "%s", szMsg);
		else
			SV_ClientPrintf(cl, PRINT_HIGH, "%s", szMsg);
		break;
	default:
		break;
	}
}

void pfnSetView(const edict_t *pClient, const edict_t *pViewent)
{
	if (!SV_IsLiveEdict(pClient)) {
		MsgDev(D_ERROR, "PF_SetView: invalid client!\n");
		return;
	}
	sv_client_t *cl = SV_SpawnedClient(pClient);
	if (!cl) {
		MsgDev(D_ERROR, "PF_SetView: not a client!\n");
		return;
	}
	if (!SV_IsLiveEdict(pViewent)) {
		MsgDev(D_ERROR, "PF_SetView: invalid viewent!\n");
		return;
	}
	// NULL stands for the client's own view. The message below is sent in that case as well,
	// carrying the client's own entity index, so that an earlier view is undone on the client.
	cl->pViewEntity = pViewent == pClient ? NULL : (edict_t *)pViewent;
	if (sizebuf_t *stream = SV_ClientStream(cl)) {
		BF_WriteByte(stream, svc_setview);
		BF_WriteWord(stream, (int)(pViewent - svgame.edicts));
	}
}

// Into -180 .. 180 for one turn out of range.
static float SV_HalfTurn(float angle)
{
	// One correction is made at most: 270 becomes -90 and -200 becomes 160, while 600 only comes
	// down to 240.
	if (angle > 180.0f)
		return angle - 360.0f;
	if (angle < -180.0f)
		return angle + 360.0f;
	return angle;
}

void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw)
{
	sv_client_t *cl = SV_SpawnedClient(pClient);
	if (!cl) {
		MsgDev(D_ERROR, "SV_SetCrosshairAngle: invalid client!\n");
		return;
	}
	if (sizebuf_t *stream = SV_ClientStream(cl)) {
		BF_WriteByte(stream, svc_crosshairangle);
		// Each angle travels as a signed byte in fifths of a degree: 10 degrees is sent as 50 and
		// -4 degrees as -20.
		BF_WriteChar(stream, BF_Truncate(SV_HalfTurn(pitch) * 5.0f));
		BF_WriteChar(stream, BF_Truncate(SV_HalfTurn(yaw) * 5.0f));
	}
}

void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds)
{
	sv_client_t *cl = SV_SpawnedClient(pEdict);
	if (!cl) {
		MsgDev(D_ERROR, "SV_FadeClientVolume: client is not spawned!\n");
		return;
	}
	if (sizebuf_t *stream = SV_ClientStream(cl)) {
		BF_WriteByte(stream, svc_soundfade);
		BF_WriteByte(stream, fadePercent);
		// The hold time goes out before the fade-out time, unlike the parameter order. Each value
		// takes a single byte, so 255 is the largest that fits.
		BF_WriteByte(stream, holdTime);
		BF_WriteByte(stream, fadeOutSeconds);
		BF_WriteByte(stream, fadeInSeconds);
	}
}

void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed)
{
	sv_client_t *cl = SV_PlayerSlot(pEdict);
	if (!cl) {
		MsgDev(D_ERROR, "SV_SetClientMaxspeed: client is not active!\n");
		return;
	}
	SV_SetClientMaxspeed(cl, fNewMaxspeed);
}

/*
==============================================================================
Info strings
==============================================================================
*/

char *pfnGetInfoKeyBuffer(edict_t *e)
{
	// NULL and freed entities end here, so the scratch buffer at the bottom is reached only by
	// live entities that are neither the world nor a player.
	if (!SV_IsLiveEdict(e))
		return svs.localinfo;
	// The world needs its own test because SV_PlayerSlot gives NULL for entity 0.
	if (e == svgame.edicts)
		return Cvar_Serverinfo();
	if (sv_client_t *cl = SV_PlayerSlot(e))
		return cl->userinfo;
	// the game may write into what it gets: a buffer of the info-string size that is its own
	static char scratch[MAX_INFO_STRING];
	MsgDev(D_ERROR, "SV_GetClientUserinfo: client is not connected!\n");
	// Emptied on each call, since the game may have written into it after the last one.
	scratch[0] = '\0';
	return scratch;
}

void pfnSetKeyValue(char *infobuffer, const char *key, const char *value)
{
	if (!infobuffer || !key)
		return;
	// The size limit is chosen by comparing the pointer, so the local info must be passed as the
	// very buffer pfnGetInfoKeyBuffer returned. Any other buffer needs room for MAX_INFO_STRING
	// bytes.
	Info_SetValueForKey(infobuffer, key, value, infobuffer == svs.localinfo ? MAX_LOCALINFO_STRING : MAX_INFO_STRING);
}

void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value)
{
	if (!svs.clients || clientIndex < 1 || clientIndex > svs.maxclients || !infobuffer || !key)
		return;
	// Client numbers from the game start at 1, as entity indexes do, so client 1 is clients[0].
	sv_client_t *cl = &svs.clients[clientIndex - 1];
	if (cl->state != cs_spawned)
		return;
	Info_SetValueForStarKey(infobuffer, key, value, MAX_INFO_STRING);
	// The write went to the buffer the caller passed, while the flag is set on the slot given by
	// clientIndex; the caller has to pass a matching pair.
	cl->sendinfo = true;
}

const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key)
{
	const sv_client_t *cl = SV_PlayerSlot(pClient);
	if (!cl || !key) {
		MsgDev(D_ERROR, "SV_GetClientPhysKey: client is not connected!\n");
		return "";
	}
	return Info_ValueForKey(cl->physinfo, key);
}

void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value)
{
	sv_client_t *cl = SV_PlayerSlot(pClient);
	if (!cl || !key) {
		MsgDev(D_ERROR, "SV_SetClientPhysinfo: client is not connected!\n");
		return;
	}
	Info_SetValueForKey(cl->physinfo, key, value, MAX_INFO_STRING);
}

const char *pfnGetPhysicsInfoString(const edict_t *pClient)
{
	const sv_client_t *cl = SV_PlayerSlot(pClient);
	if (!cl) {
		MsgDev(D_ERROR, "SV_GetClientPhysinfo: client is not connected!\n");
		return "";
	}
	// This is the live buffer, so later changes to the physics info, including those of
	// SV_SetClientMaxspeed, show through the returned pointer.
	return cl->physinfo;
}

/*
==============================================================================
Identities, statistics and voice
==============================================================================
*/

int pfnGetPlayerUserId(edict_t *e)
{
	const sv_client_t *cl = sv.state == ss_active ? SV_PlayerSlot(e) : NULL;
	return cl ? cl->userid : -1;
}

uint32_t pfnGetPlayerNumericId(edict_t *e)
{
	if (sv.state != ss_active || !e || !svs.clients)
		return UINT32_MAX;
	// The match is on the entity pointer stored in each client record, not on the entity's index.
	// A NumericID of zero counts as having no id, and UINT32_MAX is the answer when nothing
	// matches.
	for (int i = 0; i < svs.maxclients; i++) {
		const sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_free && cl->edict == e && cl->NumericID)
			return (uint32_t)cl->NumericID;
	}
	return UINT32_MAX;
}

const char *pfnGetPlayerAuthId(edict_t *e)
{
	static char ids[SV_AUTHID_BUFFERS][256];
	static int next;
	// A buffer is used up even when the answer is empty, so the ninth call, whatever its result,
	// overwrites the first answer.
	char *out = ids[next++ % SV_AUTHID_BUFFERS];
	out[0] = '\0';
	sv_client_t *cl = sv.state == ss_active ? SV_PlayerSlot(e) : NULL;
	// Bots and proxies get fixed names before any id is looked up.
	if (cl)
		Q_strncpy(out, cl->fakeclient ? "BOT" : cl->tv_proxy ? "TVPROXY" : SV_GetClientIDString(cl), sizeof(ids[0]));
	return out;
}

int pfnCanSkipPlayer(const edict_t *player)
{
	const sv_client_t *cl = SV_PlayerSlot(player);
	return cl ? cl->local_weapons : 0;
}

void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss)
{
	const sv_client_t *cl = SV_PlayerSlot(pClient);
	// On failure neither output is written, so the caller should set both beforehand.
	if (!cl) {
		MsgDev(D_ERROR, "SV_GetPlayerStats: client is not connected!\n");
		return;
	}
	// Scaled by 1000 for the game: a latency of 0.25 is reported as 250.
	if (ping)
		*ping = BF_Truncate(cl->latency * 1000.0);
	if (packet_loss)
		*packet_loss = cl->packet_loss;
}

// A receiver's bit in the sender's listeners: its number modulo 32.
static int SV_ListenerBit(int receiver)
{
	// Receivers 1 to 31 use the bits of their own number and receiver 32 uses bit 0. The shift is
	// unsigned because bit 31 would overflow a signed int.
	return (int)(1u << (receiver & 31));
}

static qboolean SV_VoiceClients(const char *what, int receiver, int sender)
{
	if (receiver >= 1 && receiver <= svs.maxclients && sender >= 1 && sender <= svs.maxclients)
		return true;
	MsgDev(D_ERROR, "%s: invalid client indexes (%i, %i).\n", what, receiver, sender);
	return false;
}

qboolean pfnVoice_GetClientListening(int iReceiver, int iSender)
{
	if (!svs.initialized || !SV_VoiceClients("Voice_GetClientListening", iReceiver, iSender))
		return false;
	// The flags live in the sender's record, with one bit per receiver, so sender and receiver
	// must not be swapped.
	return (svs.clients[iSender - 1].listeners & SV_ListenerBit(iReceiver)) != 0;
}

qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen)
{
	if (!svs.initialized || !SV_VoiceClients("Voice_SetClientListening", iReceiver, iSender))
		return false;
	sv_client_t *sender = &svs.clients[iSender - 1];
	if (bListen)
		sender->listeners |= SV_ListenerBit(iReceiver);
	else
		sender->listeners &= ~SV_ListenerBit(iReceiver);
	// True means the indexes were accepted, not that listening is now on.
	return true;
}

/*
==============================================================================
Client cvar queries
==============================================================================
*/

// The player slot a query goes to; NULL for a missing name (said here) and for anything else
// (the caller gives the game its answer).
static sv_client_t *SV_QueryClient(const edict_t *player, const char *cvarName, qboolean *bad_player)
{
	*bad_player = false;
	// A missing name returns NULL with bad_player still false, so the callers neither send a query
	// nor call the game back.
	if (!cvarName || !cvarName[0]) {
		MsgDev(D_ERROR, "QueryClientCvarValue: NULL cvar name!\n");
		return NULL;
	}
	sv_client_t *cl = SV_PlayerSlot(player);
	*bad_player = !cl;
	return cl;
}

void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName)
{
	qboolean bad_player;
	sv_client_t *cl = SV_QueryClient(player, cvarName, &bad_player);
	if (bad_player) {
		// The game's callback runs inside this call, before the query function has returned to the
		// game.
		if (svgame.dllFuncs2.pfnCvarValue)
			svgame.dllFuncs2.pfnCvarValue(player, "Bad Player");
		MsgDev(D_ERROR, "QueryClientCvarValue: tried to send to a non-client!\n");
	} else if (sizebuf_t *stream = cl ? SV_ClientStream(cl) : NULL) {
		BF_WriteByte(stream, svc_querycvarvalue);
		BF_WriteString(stream, cvarName);
	}
}

void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID)
{
	qboolean bad_player;
	sv_client_t *cl = SV_QueryClient(player, cvarName, &bad_player);
	if (bad_player) {
		if (svgame.dllFuncs2.pfnCvarValue2)
			svgame.dllFuncs2.pfnCvarValue2(player, requestID, cvarName, "Bad Player");
		MsgDev(D_ERROR, "QueryClientCvarValue: tried to send to a non-client!\n");
	} else if (sizebuf_t *stream = cl ? SV_ClientStream(cl) : NULL) {
		BF_WriteByte(stream, svc_querycvarvalue2);
		// The request id precedes the name. The "Bad Player" answer above hands back the same id,
		// so the game can match either outcome to its request.
		BF_WriteLong(stream, requestID);
		BF_WriteString(stream, cvarName);
	}
}
