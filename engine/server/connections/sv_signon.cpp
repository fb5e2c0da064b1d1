// sv_signon.cpp — the client string commands: the sign-on chain from "new" to "begin" (server
// data, precache names, light styles, user messages, delta tables, baselines, the resource list),
// entering the game, and the few in-game commands of the same table.
#include "server.h"
#include <string.h>
#include "cmd.h"
#include "filesystem.h"
#include "infostring.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_encode.h"
#include "sv_effects.h"

// Looks up the first word of a client's text in the ucmds table and runs the handler, which reads
// its arguments from the shared token buffer. Sign-on is driven by the client's answers: a step
// writes what fits into the client's netchan message and ends it with the text of the next
// command, which the client sends back. A batch cut short names its own command again with the
// index to go on from. SV_PutClientInServer ends the chain by setting cs_spawned, after which the
// sign-on steps refuse the client.
typedef struct
{
	const char *name;
	void (*func)(sv_client_t *cl);
} ucmd_t;

// Prints caused by a client's text go through the per-second budget.
static void SV_ClientNote(int level, const char *text)
{
	if (SV_ReportAllowed())
		MsgDev(level, "%s", text);
}

// The text is run by the client, so it must end in a newline. A "cmd " prefix makes the client
// send the rest back here as a string command; without it the client runs the command itself, as
// with "precache".
static void SV_StuffText(sv_client_t *cl, const char *text)
{
	BF_WriteByte(&cl->netchan.message, svc_stufftext);
	BF_WriteString(&cl->netchan.message, text);
}

// Tests what is already written, not whether the next entry fits, so a batch may pass maxpayload
// by its last entry. An overflowed buffer counts as full too, which stops the loops.
static qboolean SV_PayloadFull(const sv_client_t *cl)
{
	return BF_GetNumBytesWritten(&cl->netchan.message) >= cl->maxpayload || cl->netchan.message.bOverflow;
}

// The index comes from the client. A missing or negative one gives 0; there is no upper clamp
// because the loops test the index against their count first, so one past the end just moves on to
// the next step.
static int SV_StartIndex(void)
{
	const int start = Q_atoi(Cmd_Argv(2));
	return start < 0 ? 0 : start;
}

static void SV_New_f(sv_client_t *cl);

// The common checks of a sign-on step: connected, admitted by the game (else "new" again), and
// for the steps that carry it the level's spawn count (else "new" again).
static qboolean SV_SignonStep(sv_client_t *cl, const char *notvalid, const char *otherlevel)
{
	// A client that is already spawned is only told off: running "new" would be pointless, since
	// SV_New_f refuses any state but cs_connected as well.
	if (cl->state != cs_connected) {
		SV_ClientNote(D_INFO, notvalid);
		return false;
	}
	// Later steps count on the game having accepted the client, so one that skipped "new" gets it
	// run here and its own command is dropped.
	if (!cl->admitted) {
		SV_ClientNote(D_INFO, notvalid);
		SV_New_f(cl);
		return false;
	}
	// Start indexes only mean something within one level. If the client sends "soundlist 7 40"
	// while the spawn count is 8, index 40 belongs to the old tables, so sign-on starts over. A
	// null otherlevel skips the test for commands that carry no count.
	if (otherlevel && Q_atoi(Cmd_Argv(1)) != svs.spawncount) {
		SV_ClientNote(D_INFO, otherlevel);
		SV_New_f(cl);
		return false;
	}
	return true;
}

// A too-early repeat of a throttled command makes the wait longer, up to a minute.
static qboolean SV_Throttled(sv_client_t *cl, double *next_calltime, float *penalty, const char *what)
{
	if (!sv_fullupdate_enable_penalty->integer)
		return false;
	// Returning true means the caller must do nothing. With a penalty time of 1 and a multiplier
	// of 2, the first call sets a wait of 1 second, a repeat within it 2, the next 4. Each refused
	// call counts its wait from now; a call after the wait has passed brings the penalty back to
	// 1.
	if (*next_calltime > host.realtime) {
		if (SV_ReportAllowed())
			MsgDev(D_INFO, "%s: ignore call from %s (%i) due delay\n", what, cl->name, cl->userid);
		float wait = *penalty * sv_fullupdate_penalty_multiplier->value;
		wait = wait > 60.0f ? 60.0f : wait < sv_fullupdate_penalty_time->value ? sv_fullupdate_penalty_time->value : wait;
		*penalty = wait;
		*next_calltime = host.realtime + wait;
		return true;
	}
	*penalty = sv_fullupdate_penalty_time->value;
	*next_calltime = host.realtime + *penalty;
	return false;
}

// The download servers: the url and every token of "fastdl.txt".
static void SV_StuffDownloadServers(sv_client_t *cl)
{
	// An empty sv_downloadurl turns off "fastdl.txt" as well, since the file is read only after
	// this test.
	if (!sv_downloadurl->string[0])
		return;
	SV_StuffText(cl, va("http_addcustomserver %s\n", sv_downloadurl->string));
	fs_offset_t size = 0;
	char *list = (char *)FS_LoadFile("fastdl.txt", &size, FS_GAMEDIRONLY | FS_TRUSTED);
	if (!list)
		return;
	char token[MAX_SYSPATH];
	// COM_ParseFile returns the place after the token, or NULL at the end of the text. The walk
	// uses p so that list still holds the start of the buffer for Mem_Free.
	for (char *p = list; (p = COM_ParseFile(p, token, sizeof(token))) != NULL;) {
		// a url is one token: anything else would add a command
		if (!Q_strchr(token, ';') && !Q_strchr(token, '"') && !Q_strchr(token, '\n'))
			SV_StuffText(cl, va("http_addcustomserver %s\n", token));
	}
	Mem_Free(list);
}

static void SV_New_f(sv_client_t *cl)
{
	if (cl->state != cs_connected) {
		SV_ClientNote(D_INFO, "new is not valid from the console\n");
		return;
	}
	// The restarts made by SV_SignonStep and SV_Begin_f pass through here too, so a client that
	// keeps sending stale steps gets no new server data until its wait is over.
	if (SV_Throttled(cl, &cl->new_next_calltime, &cl->new_penalty, "SV_New_f"))
		return;
	sizebuf_t *msg = &cl->netchan.message;
	// The slot number is the distance from the start of the client array. Edict 0 is the world, so
	// slot 0 owns edict 1, hence the playernum + 1 below.
	const int playernum = (int)(cl - svs.clients);
	if (svs.maxclients > 1) {
		BF_WriteByte(msg, svc_print);
		BF_WriteByte(msg, PRINT_HIGH);
		BF_WriteString(msg, va("^3BUILD %i SERVER #%i\n", Q_buildnum(), svs.spawncount));
	}
	BF_WriteByte(msg, svc_serverdata);
	BF_WriteLong(msg, PROTOCOL_VERSION);
	BF_WriteLong(msg, svs.spawncount);
	BF_WriteLong(msg, (int32_t)sv.checksum);
	BF_WriteByte(msg, playernum);
	BF_WriteByte(msg, svgame.globals->maxClients);
	BF_WriteWord(msg, svgame.globals->maxEntities);
	BF_WriteString(msg, sv.name);
	BF_WriteString(msg, svgame.edicts ? SV_GetString(svgame.edicts[0].v.message) : "");
	BF_WriteOneBit(msg, 0);
	BF_WriteString(msg, host.gamefolder);
	BF_WriteLong(msg, (int32_t)host.features);
	// Clearing the track after writing it means it goes out once: a later "new" carries none until
	// the global is set again.
	if (svgame.globals->cdAudioTrack) {
		BF_WriteByte(msg, svc_cdtrack);
		BF_WriteByte(msg, svgame.globals->cdAudioTrack);
		BF_WriteByte(msg, svgame.globals->cdAudioTrack);
		svgame.globals->cdAudioTrack = 0;
	}
	for (int i = 0; i < svs.maxclients; i++)
		if (SV_IsActiveSlot(&svs.clients[i]))
			svs.clients[i].sendinfo = true;

	// The server data is already in the message when the game is asked. A refusal is told by
	// out-of-band packets, which do not wait for the channel's own message, and they must go
	// before SV_DropClient while the slot still has its address. The reason is read from the
	// "rejmsg" key of the userinfo.
	if (!SV_ClientConnect(cl->edict, cl->userinfo)) {
		const char *reason = Info_ValueForKey(cl->userinfo, "rejmsg");
		const char *prefix = cl->useragent[0] ? "errormsg" : "print";
		if (reason[0])
			Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "%s\n%s\nConnection refused.\n", prefix, reason);
		else
			Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "%s\nConnection refused.\n", prefix);
		MsgDev(D_ERROR, "game rejected a connection.\n");
		Netchan_OutOfBandPrint(NS_SERVER, cl->netchan.remote_address, "disconnect\n");
		SV_DropClient(cl);
		return;
	}
	// Set only after the game's consent: this flag is what SV_SignonStep, SV_SendResourceList_f
	// and SV_Begin_f check before they go on.
	cl->admitted = true;
	if (sv.state == ss_active)
		cl->edict = &svgame.edicts[playernum + 1];
	// With downloads on, the resource list comes first and SV_ContinueLoading_f later leads to
	// "modellist". Otherwise the chain goes there at once, and lastcmd is cleared here just as it
	// is on the longer way.
	if (svs.maxclients > 1 && sv_allow_download->integer) {
		SV_StuffDownloadServers(cl);
		SV_StuffText(cl, "cmd getresourcelist\n");
	} else {
		memset(&cl->lastcmd, 0, sizeof(cl->lastcmd));
		SV_StuffText(cl, va("cmd modellist %i %i\n", svs.spawncount, 0));
	}
}

// Resource list.

void SV_PurgeResourceListCache(void)
{
	// The list is built on demand. The flag is what SV_SendResourceBatch tests, so clearing it
	// makes the next request rebuild the list from the current precache tables.
	sv.reslist.rescount = 0;
	sv.resourcelistcache = false;
}

// An entry that does not fit is left out with a warning and the rest of the list stays valid. A
// long path is refused rather than cut, because a cut path would name a different file.
void SV_AppendToResourceList(resourcelist_t *reslist, resourcetype_t type, const char *file)
{
	if (reslist->rescount >= MAX_RESOURCE_LIST) {
		MsgDev(D_WARN, "Too big resource list! Skipping %s of type %i\n", file, type);
		return;
	}
	if (Q_strlen(file) >= MAX_QPATH) {
		MsgDev(D_WARN, "Too long file path for resource list! Skipping %s\n", file);
		return;
	}
	reslist->restype[reslist->rescount] = type;
	Q_strncpy(reslist->resnames[reslist->rescount], file, MAX_QPATH);
	reslist->rescount++;
}

// Compares names only, with exact case and without regard to type. It scans the whole list, which
// is why an added name costs more as the list grows.
static qboolean SV_InResourceList(const resourcelist_t *reslist, const char *name)
{
	for (int i = 0; i < reslist->rescount; i++)
		if (!Q_strcmp(reslist->resnames[i], name))
			return true;
	return false;
}

void SV_ParseResListFile(resourcelist_t *reslist, const char *name)
{
	fs_offset_t size = 0;
	char *text = (char *)FS_LoadFile(name, &size, FS_GAMEDIRONLY | FS_TRUSTED); // what clients put there never counts
	if (!text)
		return;
	char token[MAX_SYSPATH];
	for (char *p = text; (p = COM_ParseFile(p, token, sizeof(token))) != NULL;) {
		// The check needs the path as written in the file, so it comes before the "sound/" part is
		// taken off.
		if (!FS_FileExists(token, true))
			continue;
		// Sounds are listed without their folder, in the form sound_precache uses:
		// "sound/misc/hit.wav" becomes t_sound "misc/hit.wav". Without this the duplicate test
		// would miss sounds that are already precached. A name found in the list keeps its earlier
		// type.
		const qboolean sound = !Q_strnicmp(token, "sound/", 6);
		const char *entry = sound ? token + 6 : token;
		if (!SV_InResourceList(reslist, entry))
			SV_AppendToResourceList(reslist, sound ? t_sound : t_generic, entry);
	}
	Mem_Free(text);
}

// The precache tables go in first and the two text files last, because only SV_ParseResListFile
// looks for duplicates, and it can only see what is already there.
void SV_UpdateResourceList(void)
{
	resourcelist_t *list = &sv.reslist;
	MsgDev(D_INFO, "Updating resource list\n");
	list->rescount = 0;
	SV_AppendToResourceList(list, t_world, "NULL");
	// Slot 0 of the precache tables is skipped, and the first empty name ends each loop. Names
	// starting with '*' are brush models inside the map, with no file of their own to fetch.
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		if (sv.model_precache[i][0] != '*' && FS_FileExists(sv.model_precache[i], true))
			SV_AppendToResourceList(list, t_model, sv.model_precache[i]);
	for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i][0]; i++)
		if (FS_FileExists(va("sound/%s", sv.sound_precache[i]), true))
			SV_AppendToResourceList(list, t_sound, sv.sound_precache[i]);
	for (int i = 1; i < MAX_EVENTS && sv.event_precache[i][0]; i++)
		if (FS_FileExists(sv.event_precache[i], true))
			SV_AppendToResourceList(list, t_eventscript, sv.event_precache[i]);
	for (int i = 1; i < MAX_RESOURCES && sv.files_precache[i][0]; i++)
		if (FS_FileExists(sv.files_precache[i], true))
			SV_AppendToResourceList(list, t_generic, sv.files_precache[i]);
	SV_ParseResListFile(list, "reslist.txt");
	char mapres[MAX_QPATH + 8];
	Q_snprintf(mapres, sizeof(mapres), "maps/%s.res", sv.name);
	SV_ParseResListFile(list, mapres);
	sv.resourcelistcache = true;
}

static void SV_SendResourceBatch(sv_client_t *cl)
{
	if (!sv.resourcelistcache)
		SV_UpdateResourceList();
	const resourcelist_t *list = &sv.reslist;
	sizebuf_t *msg = &cl->netchan.message;
	const int start = BF_GetNumBytesWritten(msg);
	BF_WriteByte(msg, svc_resourcelist);
	// The number of entries is known only after the loop, so the position is kept and a zero word
	// holds the place.
	const int countbit = BF_GetNumBitsWritten(msg);
	BF_WriteWord(msg, 0);
	int index = cl->resources_sent > 0 ? cl->resources_sent : 1; // entry 0, the world, is not sent
	int sent = 0;
	// With 300 entries in the list and none sent, index starts at 1. If 120 entries fit, the count
	// word becomes 121 and resources_sent 121; the next "continueloading" starts there, and the
	// list is done when the index reaches 300.
	for (; index < list->rescount && !SV_PayloadFull(cl); index++, sent++) {
		BF_WriteWord(msg, list->restype[index]);
		BF_WriteString(msg, list->resnames[index]);
	}
	// the count is the entries of this message plus 1
	const int endbit = BF_GetNumBitsWritten(msg);
	BF_SeekToBit(msg, countbit);
	BF_WriteWord(msg, sent + 1);
	// Back to the end of the data, or the next write to this message would overwrite the entries
	// just sent.
	BF_SeekToBit(msg, endbit);
	cl->resources_sent = index;
	cl->resources_count = list->rescount;
	Msg("Count res: %d\n", list->rescount);
	Msg("ResList size: %s\n", Q_pretifymem((float)(BF_GetNumBytesWritten(msg) - start), 2));
}

static void SV_SendResourceList_f(sv_client_t *cl)
{
	if (cl->state != cs_connected || !cl->admitted)
		return;
	if (sv_downloadurl->string[0] && cl->resources_sent == 1)
		SV_StuffDownloadServers(cl);
	SV_SendResourceBatch(cl);
}

static void SV_ContinueLoading_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "continueloading is not valid from the console\n", NULL))
		return;
	memset(&cl->lastcmd, 0, sizeof(cl->lastcmd));
	// The cursor and the total were both stored by the last batch, so each "continueloading"
	// brings one more batch until they meet, and only then does the chain go on.
	if (cl->resources_sent < cl->resources_count)
		SV_SendResourceBatch(cl);
	else
		SV_StuffText(cl, va("cmd modellist %i %i\n", svs.spawncount, 0));
}

// The precache batches: the names from the start index while the payload has room.
typedef struct
{
	const char *step, *notvalid, *otherlevel, *next;
	// bits is the width of the index in the message and must be able to hold count - 1: 11 bits
	// reach 2047, 10 bits reach 1023. Raising a precache limit beyond that needs a wider field on
	// both sides.
	int svc, bits, count;
	char (*names)[MAX_QPATH];
} sv_namelist_t;

static void SV_WriteNames(sv_client_t *cl, const sv_namelist_t *list)
{
	if (!SV_SignonStep(cl, list->notvalid, list->otherlevel))
		return;
	int index = SV_StartIndex();
	for (; index < list->count && !SV_PayloadFull(cl); index++) {
		// Empty slots are passed over but still counted. The index is written with each name, so
		// the client can put it in the right slot despite the gaps.
		if (!list->names[index][0])
			continue;
		BF_WriteByte(&cl->netchan.message, list->svc);
		BF_WriteUBitLong(&cl->netchan.message, (uint32_t)index, list->bits);
		BF_WriteString(&cl->netchan.message, list->names[index]);
	}
	// The index is the first slot not handled, so nothing is lost or sent twice. If "modellist 7
	// 0" fills the payload at slot 300, the text is "cmd modellist 7 300"; once the table is
	// through it is "cmd soundlist 7 0".
	if (index < list->count)
		SV_StuffText(cl, va("cmd %s %i %i\n", list->step, svs.spawncount, index));
	else
		SV_StuffText(cl, va("cmd %s %i %i\n", list->next, svs.spawncount, 0));
}

static void SV_WriteModels_f(sv_client_t *cl)
{
	const sv_namelist_t list = { "modellist", "modellist is not valid from the console\n",
		"modellist from different level\n", "soundlist", svc_modelindex, 11, MAX_MODELS, sv.model_precache };
	SV_WriteNames(cl, &list);
}

static void SV_WriteSounds_f(sv_client_t *cl)
{
	const sv_namelist_t list = { "soundlist", "soundlist is not valid from the console\n",
		"soundlist from different level\n", "eventlist", svc_soundindex, 11, MAX_SOUNDS, sv.sound_precache };
	SV_WriteNames(cl, &list);
}

static void SV_WriteEvents_f(sv_client_t *cl)
{
	const sv_namelist_t list = { "eventlist", "eventlist is not valid from the console\n",
		"eventlist from different level\n", "lightstyles", svc_eventindex, 10, MAX_EVENTS, sv.event_precache };
	SV_WriteNames(cl, &list);
}

static void SV_WriteLightstyles_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "lightstyles is not valid from the console\n", "lightstyles from different level\n"))
		return;
	int index = SV_StartIndex();
	for (; index < MAX_LIGHTSTYLES && !SV_PayloadFull(cl); index++) {
		if (!sv.lightstyles[index].pattern[0])
			continue;
		BF_WriteByte(&cl->netchan.message, svc_lightstyle);
		// The style number travels as one byte, so MAX_LIGHTSTYLES may not go beyond 256.
		BF_WriteByte(&cl->netchan.message, index);
		BF_WriteString(&cl->netchan.message, sv.lightstyles[index].pattern);
		BF_WriteFloat(&cl->netchan.message, sv.lightstyles[index].time);
	}
	const char *next = index < MAX_LIGHTSTYLES ? "lightstyles" : "usermsgs";
	SV_StuffText(cl, va("cmd %s %i %i\n", next, svs.spawncount, index < MAX_LIGHTSTYLES ? index : 0));
}

static void SV_UserMessages_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "usermessages is not valid from the console\n", "usermessages from different level\n"))
		return;
	int index = SV_StartIndex();
	// The start index counts table slots, while the client is told um->number, the number the
	// message is sent under. The size is cut to a byte, so -1 goes out as 255.
	for (; index < MAX_USER_MESSAGES && !SV_PayloadFull(cl); index++) {
		const sv_user_message_t *um = &svgame.msg[index];
		if (!um->name[0])
			continue;
		BF_WriteByte(&cl->netchan.message, svc_usermessage);
		BF_WriteByte(&cl->netchan.message, um->number);
		BF_WriteByte(&cl->netchan.message, (byte)um->size);
		BF_WriteString(&cl->netchan.message, um->name);
	}
	if (index < MAX_USER_MESSAGES) {
		SV_StuffText(cl, va("cmd usermsgs %i %i\n", svs.spawncount, index));
		return;
	}
	// Set only after the last slot, when the final batch is written; it does not mean that the
	// client has received it.
	cl->hasusrmsgs = true;
	SV_StuffText(cl, va("cmd deltainfo %i 0 0\n", svs.spawncount));
}

static void SV_DeltaInfo_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "deltainfo is not valid from the console\n", "deltainfo from different level\n"))
		return;
	// indexes come from the client: negative ones start at 0, ones past a table go on to the next
	int table = Q_atoi(Cmd_Argv(2)), field = Q_atoi(Cmd_Argv(3));
	table = table < 0 ? 0 : table;
	field = field < 0 ? 0 : field;
	// The field argument applies to the first table only; the loop step sets it back to 0 for the
	// tables after it. A table that is not found counts as having no fields.
	for (; table < Delta_NumTables(); table++, field = 0) {
		const delta_info_t *dt = Delta_FindStructByIndex(table);
		const int count = dt ? dt->numFields : 0;
		for (; field < count; field++) {
			Delta_WriteTableField(&cl->netchan.message, table, &dt->pFields[field]);
			if (SV_PayloadFull(cl)) {
				// the field just written is named again; the client drops the repeat
				if (field + 1 >= count)
					table++, field = 0;
				// With a table 2 of 10 fields, a stop after field 4 asks for "2 4" and a stop
				// after field 9 asks for "3 0". After the last field of the last table the named
				// table is past the end, so the next call skips the loop and writes the movevars.
				SV_StuffText(cl, va("cmd deltainfo %i %i %i\n", svs.spawncount, table, field));
				return;
			}
		}
	}
	// The client has no earlier movevars to compare with, so the delta is taken from an all-zero
	// state and carries every value that is not zero.
	static const movevars_t nullmovevars = {};
	MSG_WriteDeltaMovevars(&cl->netchan.message, &nullmovevars, &svgame.movevars);
	cl->deltatables = true;
	SV_StuffText(cl, va("cmd baselines %i %i\n", svs.spawncount, 0));
}

static void SV_Baselines_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "baselines is not valid from the console\n", "baselines from different level\n"))
		return;
	static const entity_state_t nullstate = {};
	int index = SV_StartIndex();
	for (; index < svgame.numEntities && !SV_PayloadFull(cl); index++) {
		const entity_state_t *base = svs.baselines ? &svs.baselines[index] : &nullstate;
		// A number of 0 marks a slot without a baseline, except for entity 0, the world, whose
		// number really is 0. When svs.baselines is null, the world is thus the only entry
		// written.
		if (!base->number && index != 0)
			continue;
		BF_WriteByte(&cl->netchan.message, svc_spawnbaseline);
		MSG_WriteDeltaEntity(&nullstate, base, &cl->netchan.message, true, SV_IsPlayerIndex(index), (float)sv.time);
	}
	// The final text has no "cmd ", so the client runs "precache" itself and the server waits for
	// its next command.
	if (index < svgame.numEntities)
		SV_StuffText(cl, va("cmd baselines %i %i\n", svs.spawncount, index));
	else
		SV_StuffText(cl, va("precache %i %i\n", svs.spawncount, Cvar_VariableInteger("sv_cheats")));
}

void SV_PutClientInServer(sv_client_t *cl)
{
	edict_t *ent = cl->edict;
	// 0 stands for the client's own entity, which the view is set to at the end unless a saved
	// view entity is in range.
	int viewent = 0;
	if (sv.loadgame) {
		// "test" is not in ucmds, so it goes on to the game's own command handler. The nested call
		// replaces the tokens, so Cmd_Argv no longer holds the "begin" line afterwards.
		if ((ent->v.flags & (FL_GODMODE | FL_NOTARGET)) && !Q_stricmp(host.gamefolder, "incursion"))
			SV_ExecuteClientCommand(cl, "test\n");
		if (ent->v.fixangle == 1) {
			BF_WriteByte(&cl->netchan.message, svc_setangle);
			for (int i = 0; i < 3; i++)
				BF_WriteBitAngle(&cl->netchan.message, ent->v.angles[i], 16);
			ent->v.fixangle = 0;
		}
		ent->v.effects |= EF_NOINTERP;
		BF_WriteByte(&cl->netchan.message, svc_weaponanim);
		BF_WriteByte(&cl->netchan.message, 0);
		BF_WriteByte(&cl->netchan.message, 0);
		if (sv.viewentity > 0 && sv.viewentity < SI.GameInfo->max_edicts)
			viewent = sv.viewentity;
	} else {
		// A fresh entry keeps nothing of the slot's former player. The private data is released
		// while the entity's fields are still filled, and they are wiped after that.
		SV_FreePrivateData(ent);
		memset(&ent->v, 0, sizeof(ent->v));
		ent->v.colormap = pfnIndexOfEdict(ent);
		if (cl->tv_proxy)
			ent->v.flags = FL_PROXY;
		ent->v.netname = SV_AllocString(cl->name);
		// The wipe cleared this link as well. Game code gets from the entity's fields back to the
		// edict through it, so it must be set before pfnClientPutInServer.
		ent->v.pContainingEntity = ent;
		svgame.globals->time = (float)sv.time;
		svgame.dllFuncs.pfnClientPutInServer(ent);
	}
	// The client is still cs_connected while the game's pfnClientPutInServer runs, and counts as
	// spawned only from here.
	cl->state = cs_spawned;
	cl->last_cmdtime = cl->last_movetime = cl->next_movetime = 0.0;

	if (!cl->fakeclient) {
		// the signon buffer goes over bit for bit: a byte copy would insert zero bits
		const int bits = BF_GetNumBitsWritten(&sv.signon);
		// 8 + 16 bits are kept for the view message below: 1000 signon bits need 1024 free. If
		// there is less room the signon data is left out whole, as a part of it could not be
		// parsed.
		if (bits + 8 + 16 <= BF_GetNumBitsLeft(&cl->netchan.message))
			BF_WriteBits(&cl->netchan.message, BF_GetData(&sv.signon), bits);
		else
			MsgDev(D_ERROR, "SV_PutClientInServer: the signon data does not fit for %s\n", cl->name);
		BF_WriteByte(&cl->netchan.message, svc_setview);
		BF_WriteWord(&cl->netchan.message, viewent ? viewent : pfnIndexOfEdict(ent));
	}
	// The first client to enter uses up the load: whoever enters after it takes the branch for a
	// fresh player. A pause is lifted here too.
	sv.changelevel = sv.loadgame = sv.paused = false;
	if (svs.maxclients == 1)
		MsgDev(D_INFO, "Level loaded in %.2f sec\n", Sys_DoubleTime() - svs.timestart);
}

static void SV_Begin_f(sv_client_t *cl)
{
	if (cl->state != cs_connected) {
		SV_ClientNote(D_INFO, "begin is not valid from the console\n");
		return;
	}
	if (!cl->admitted) {
		SV_ClientNote(D_INFO, "begin is not valid from the console\n");
		SV_New_f(cl);
		return;
	}
	// A client that prepared for an earlier level holds the wrong precache tables, so it must go
	// through sign-on again instead of entering.
	if (Q_atoi(Cmd_Argv(1)) != svs.spawncount) {
		if (SV_ReportAllowed())
			Msg("begin from different level\n");
		SV_New_f(cl);
		return;
	}
	SV_PutClientInServer(cl);
}

// One "sendres" at a time: a client asking again before its fragments left gets nothing more.
static void SV_SendRes_f(sv_client_t *cl)
{
	if (!SV_SignonStep(cl, "sendres is not valid from the console\n", NULL))
		return;
	if (Netchan_FragmentsQueued(&cl->netchan, FRAG_NORMAL_STREAM))
		return;
	static byte buffer[65535];
	sizebuf_t msg;
	BF_Init(&msg, "SendResources", buffer, sizeof(buffer));
	SV_SendResources(&msg);
	Netchan_CreateFragments(true, &cl->netchan, &msg);
	Netchan_FragSend(&cl->netchan);
}

// In-game commands.

static qboolean SV_CheatAllowed(const convar_t *allow)
{
	return Cvar_VariableInteger("sv_cheats") && allow->integer;
}

static void SV_ToggleFlag(sv_client_t *cl, const convar_t *allow, int flag, const char *on, const char *off)
{
	if (!SV_CheatAllowed(allow) || !cl->edict)
		return;
	// The flag is flipped first and then read, so the printed text tells the new state.
	cl->edict->v.flags ^= flag;
	SV_ClientPrintf(cl, PRINT_HIGH, "%s", (cl->edict->v.flags & flag) ? on : off);
}

static void SV_Godmode_f(sv_client_t *cl)
{
	SV_ToggleFlag(cl, sv_allow_godmode, FL_GODMODE, "godmode ON\n", "godmode OFF\n");
}

static void SV_Notarget_f(sv_client_t *cl)
{
	SV_ToggleFlag(cl, sv_allow_notarget, FL_NOTARGET, "notarget ON\n", "notarget OFF\n");
}

static void SV_Noclip_f(sv_client_t *cl)
{
	if (!SV_CheatAllowed(sv_allow_noclip) || !cl->edict)
		return;
	edict_t *ent = cl->edict;
	// The former move type is not kept: switching noclip off gives MOVETYPE_WALK, even to a player
	// who was flying before.
	ent->v.movetype = ent->v.movetype == MOVETYPE_NOCLIP ? MOVETYPE_WALK : MOVETYPE_NOCLIP;
	SV_ClientPrintf(cl, PRINT_HIGH, "%s", ent->v.movetype == MOVETYPE_NOCLIP ? "noclip ON\n" : "noclip OFF\n");
}

static void SV_Resurrect_f(sv_client_t *cl)
{
	edict_t *ent = cl->edict;
	// Only a finished death counts: a player still in the dying stage has another deadflag and is
	// left alone.
	if (!SV_CheatAllowed(sv_allow_resurrect) || !ent || ent->free || cl->state != cs_spawned || ent->v.deadflag != DEAD_DEAD)
		return;
	ent->v.effects &= ~EF_NODRAW;
	ent->v.deadflag = DEAD_NO;
	ent->v.health = 1;
	ent->v.takedamage = DAMAGE_YES;
	if (!Q_stricmp(host.gamefolder, "zirov") && !VectorCompare(ent->v.view_ofs, vec3_origin))
		VectorSet(ent->v.view_ofs, 0, 0, 28);
}

static void SV_Kill_f(sv_client_t *cl)
{
	edict_t *ent = cl->edict;
	if (!ent || ent->free)
		return;
	// Tested before the health, which has no meaning for a player the game has not put into the
	// level yet.
	if (cl->state != cs_spawned) {
		SV_ClientPrintf(cl, PRINT_HIGH, "Can't suicide -- not connected!\n");
		return;
	}
	if (ent->v.health <= 0.0f) {
		SV_ClientPrintf(cl, PRINT_HIGH, "Can't suicide -- already dead!\n");
		return;
	}
	svgame.dllFuncs.pfnClientKill(ent);
}

static void SV_Pause_f(sv_client_t *cl)
{
	if (!sv_pausable->integer) {
		SV_ClientPrintf(cl, PRINT_HIGH, "Pause not allowed.\n");
		return;
	}
	if (cl->tv_proxy) {
		SV_ClientPrintf(cl, PRINT_HIGH, "Spectators can not pause.\n");
		return;
	}
	// The text is picked before the toggle takes effect, so a paused game at this point means
	// "unpaused".
	SV_TogglePause(va(sv.paused ? "^2%s^7 unpaused the game\n" : "^2%s^7 paused the game\n", cl->name));
}

qboolean SV_RefreshUserinfoFor(sv_client_t *cl)
{
	// The timer and penalty are separate from those of "new", so repeats of one command do not
	// lengthen the wait of the other. False tells the caller that nothing was refreshed.
	if (SV_Throttled(cl, &cl->fullupdate_next_calltime, &cl->fullupdate_penalty, "SV_Fullupdate_f"))
		return false;
	SV_RefreshUserinfo();
	return true;
}

// Impulse 204 shares the throttle; only "fullupdate" also resends the static entities.
static void SV_Fullupdate_f(sv_client_t *cl)
{
	if (SV_RefreshUserinfoFor(cl))
		SV_RestartStaticEnts(&cl->netchan.message);
}

static void SV_SendBuildInfo_f(sv_client_t *cl)
{
	SV_ClientPrintf(cl, PRINT_HIGH, "Server running Talvex KVRD %s (build %i-%s, %s-%s)\n", "1.3.0", Q_buildnum(),
		Q_buildcommit(), Q_buildos(), Q_buildarch());
}

// The names must match the texts stuffed to the client letter for letter: the step is "usermsgs"
// here although its notes say "usermessages". A name in this table hides a game command of the
// same name.
static const ucmd_t ucmds[] = {
	{ "new", SV_New_f },
	{ "god", SV_Godmode_f },
	{ "begin", SV_Begin_f },
	{ "pause", SV_Pause_f },
	{ "noclip", SV_Noclip_f },
	{ "resurrect", SV_Resurrect_f },
	{ "sendres", SV_SendRes_f },
	{ "notarget", SV_Notarget_f },
	{ "baselines", SV_Baselines_f },
	{ "deltainfo", SV_DeltaInfo_f },
	{ "modellist", SV_WriteModels_f },
	{ "soundlist", SV_WriteSounds_f },
	{ "eventlist", SV_WriteEvents_f },
	{ "disconnect", SV_Disconnect_f },
	{ "usermsgs", SV_UserMessages_f },
	{ "lightstyles", SV_WriteLightstyles_f },
	{ "getresourcelist", SV_SendResourceList_f },
	{ "continueloading", SV_ContinueLoading_f },
	{ "kill", SV_Kill_f },
	{ "fullupdate", SV_Fullupdate_f },
	{ "_sv_build_info", SV_SendBuildInfo_f },
};

void SV_ExecuteClientCommand(sv_client_t *cl, const char *s)
{
	SV_SetCurrentClient(cl);
	Cmd_TokenizeString(s);
	for (const ucmd_t &u : ucmds) {
		// The match is exact in case, so "God" is not found here and is offered to the game
		// instead.
		if (!Q_strcmp(Cmd_Argv(0), u.name)) {
			if (SV_ReportAllowed())
				MsgDev(D_NOTE, "ucmd->%s()\n", u.name);
			u.func(cl);
			return;
		}
	}
	// The game sees unknown commands only while the level is active and the slot has an edict; at
	// other times they are dropped without a word.
	if (sv.state == ss_active && cl->edict)
		svgame.dllFuncs.pfnClientCommand(cl->edict);
}
