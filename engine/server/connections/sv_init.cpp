// sv_init.cpp — the life of a map on the server: the game start (client slots), the map spawn
// (world, submodels, buffers), the level's entities, activation with its settling frames, and
// deactivation at the next change.
#include <string.h>
#include "server.h"
#include "sv_message.h"
#include "sv_pmove.h"
#include "sv_phys.h"
#include "sv_precache.h"
#include "sv_spawn.h"
#include "sv_world.h"
#include "con_utils.h"
#include "filesystem.h"
#include "library.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_encode.h"

// Drawn by clients from the first frame on.
static const char *const sv_activate_models[] = {
	"sprites/muzzleflash.spr", "sprites/muzzleflash1.spr", "sprites/muzzleflash2.spr",
	"sprites/muzzleflash3.spr", "sprites/glow01.spr", "sprites/spark1.spr",
};

// Wraps text as one quoted console word, so a name with spaces or semicolons stays a single
// argument. The callers drop their command when this returns false.
qboolean SV_QuoteWord(const char *text, char *out, size_t size)
{
	char escaped[MAX_STRING];
	// The cast to byte keeps characters above 127 out of the test: as signed chars they would be
	// negative and count as control characters.
	for (const char *c = text; *c; c++)
		if ((byte)*c < ' ')
			return false; // a line end would start a command of its own
	Com_EscapeCommand(escaped, text, sizeof(escaped));
	if (Q_strlen(escaped) < Q_strlen(text))
		return false; // cut short: it would name something else
	return Q_snprintf(out, size, "\"%s\"", escaped) < (int)size;
}

// Keeps the state and its console variable in step. A direct write to sv.state would leave
// host_serverstate showing the old phase.
static void SV_SetState(sv_state_t state)
{
	sv.state = state;
	Cvar_FullSet("host_serverstate", va("%i", state), CVAR_INIT);
}

// A game-mode write keeps the cvar's own flags (server info and notices) and latches.
static void SV_SetModeCvar(convar_t *var, const char *value)
{
	Cvar_FullSet(var->name, value, var->flags | CVAR_LATCH);
}

static void SV_ChooseGameMode(void)
{
	if (coop->value && deathmatch->value && teamplay->value) {
		MsgDev(D_WARN, "Deathmatch, Teamplay and Coop set, defaulting to Deathmatch\n");
		SV_SetModeCvar(coop, "0");
		SV_SetModeCvar(teamplay, "0");
	}
	if (!coop->value && !teamplay->value)
		SV_SetModeCvar(deathmatch, "1");

	// Deathmatch or teamplay with fewer than two slots gets 8, and coop with none gets 4. A coop
	// game asking for 1 keeps 1, while a deathmatch asking for 1 becomes 8.
	int players = sv_maxclients->integer;
	if (deathmatch->value || teamplay->value)
		players = players < 2 ? 8 : players;
	else if (coop->value)
		players = players <= 0 ? 4 : players;
	else
		players = 1;
	if (players > MAX_CLIENTS)
		players = MAX_CLIENTS;
	// The result has to land in the cvar, because SV_InitGame reads the slot count back from there
	// to size its arrays.
	if (players != sv_maxclients->integer)
		SV_SetModeCvar(sv_maxclients, va("%i", players));
}

qboolean SV_InitGame(void)
{
	if (svs.initialized) {
		Q_strncpy(host.finalmsg, "Server restarted", sizeof(host.finalmsg));
		SV_Shutdown(true);
	} else {
		if (!svgame.hInstance) {
			// Forgets older library errors, so the text printed on failure belongs to this load.
			Com_ResetLibraryError();
			if (!SV_LoadProgs(SI.gamedll)) {
				Msg("SV_InitGame: can't initialize \"%s\":\n%s", SI.gamedll, Com_GetLibraryError());
				return false;
			}
			MsgDev(D_INFO, "Server loaded\n");
		}
		// the library stays loaded across games: the tables and the game's encoders are made anew
		// at every start, never one without the other
		Delta_Init();
		if (svgame.dllFuncs.pfnRegisterEncoders)
			svgame.dllFuncs.pfnRegisterEncoders();
	}
	// Pending latched values must take effect before the mode and the slot count are derived from
	// them.
	Cmd_ExecuteString("latch\n", src_command);
	SV_ChooseGameMode();

	globalvars_t *globals = svgame.globals;
	const int players = sv_maxclients->integer;
	globals->maxClients = players;
	svs.maxclients = players;
	svs.clients = (sv_client_t *)Mem_Alloc(host.mempool, sizeof(sv_client_t) * players);
	// One baseline per possible entity, indexed by entity number. SV_BaselineForEntity checks its
	// index against this same max_edicts.
	svs.baselines = (entity_state_t *)Mem_Alloc(host.mempool, sizeof(entity_state_t) * (size_t)SI.GameInfo->max_edicts);
	SV_AllocPacketEntities(players);
	NET_Config(players > 1, true);

	globals->deathmatch = (float)deathmatch->integer;
	globals->teamplay = (float)teamplay->integer;
	// The game sees coop only with two or more slots: coop 1 with one slot is passed on as 0.
	globals->coop = players >= 2 ? (float)coop->integer : 0.0f;
	// A time far in the past, so the first heartbeat counts as overdue.
	svs.last_heartbeat = -99999.0;
	for (int i = 0; i < players; i++) {
		// Edict 0 is the world, so client slot i owns edict i + 1. With 8 slots the players hold
		// edicts 1 to 8 and numEntities starts at 9.
		edict_t *ent = svgame.edicts + i + 1;
		SV_InitEdict(ent);
		svs.clients[i].edict = ent;
	}
	SV_UpdateMovevars(true);
	svs.initialized = true;
	svgame.numEntities = players + 1;
	return true;
}

// Brings up an empty map: on success the world is loaded and the state is ss_loading. The entities
// then come from SV_LevelInit, and SV_ActivateServer opens the level. Callers set the flags in sv
// beforehand.
qboolean SV_SpawnServer(const char *mapname, const char *startspot)
{
	// These four flags are the caller's input. They sit in sv, which is zeroed below, so they are
	// saved here and put back afterwards.
	const qboolean changelevel = sv.changelevel, loadgame = sv.loadgame;
	const qboolean background = sv.background, paused = sv.paused;

	if (sv.state != ss_dead) {
		if (sv_maxclients->modified)
			MsgDev(D_ERROR, "SV_SpawnServer: while 'maxplayers' was modified.\n");
		else
			Cmd_ExecuteString("latch\n", src_command);
	} else {
		SV_InitGame();
	}
	sv_maxclients->modified = deathmatch->modified = teamplay->modified = coop->modified = false;
	if (!svs.initialized)
		return false;

	svgame.globals->changelevel = 0;
	svs.timestart = Sys_DoubleTime();
	// Lives in svs, not sv, so the count goes on from map to map.
	svs.spawncount++;
	if (startspot)
		MsgDev(D_INFO, "Spawn Server: %s [%s]\n", mapname, startspot);
	else
		MsgDev(D_INFO, "Spawn Server: %s\n", mapname);
	// Opened before the next lines are logged, so they go into the new map's file rather than the
	// previous one.
	Log_Open();
	Log_Printf("Loading map \"%s\"\n", mapname);
	Log_PrintServerVars();

	SV_SetState(ss_dead);
	Q_memset(&sv, 0, sizeof(sv));
	sv.changelevel = changelevel;
	sv.loadgame = loadgame;
	sv.background = background;
	sv.paused = paused;
	sv.time = 1.0;
	svgame.globals->time = 1.0f;

	// The zeroing of sv also wiped these buffer descriptors, so each is bound to its storage again
	// before anything is written.
	BF_Init(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf));
	BF_Init(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
	BF_Init(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf));
	BF_Init(&sv.signon, "Signon", sv.signon_buf, sizeof(sv.signon_buf));
	BF_Init(&sv.spectator_datagram, "Spectator Datagram", sv.spectator_buf, sizeof(sv.spectator_buf));

	// Clients further along than connected fall back to connected: they keep their slot but must
	// enter the new level again.
	for (int i = 0; i < svs.maxclients; i++)
		if (svs.clients[i].state > cs_connected)
			svs.clients[i].state = cs_connected;

	if (coop->value)
		SV_SetModeCvar(deathmatch, "0");
	// Rounds to the nearest level and clamps to 0..3: 1.4 gives 1, 2.6 gives 3, and 5 gives 3.
	int level = (int)(skill->value + 0.5f);
	Cvar_SetFloat("skill", (float)(level < 0 ? 0 : level > 3 ? 3 : level));
	Cvar_FullSet("sv_background", background ? "1" : "0", CVAR_READ_ONLY);
	Cvar_FullSet("cl_background", background ? "1" : "0", CVAR_READ_ONLY);

	FS_FileBase(mapname, sv.name);
	Q_strncpy(sv.startspot, startspot ? startspot : "", sizeof(sv.startspot));

	// The world must be the first model registered after the table was zeroed, because the next
	// lines expect it at index 1.
	SV_ModelIndex(va("maps/%s.bsp", sv.name));
	Mod_LoadWorld(sv.model_precache[1], &sv.checksum, svs.maxclients > 1);
	sv.worldmodel = Mod_Handle(1);
	if (!worldmodel || !sv.worldmodel)
		return false; // map-design errors were only warnings, or a shutdown runs
	// Submodel 0 is the world itself, so the brush models start at "*1".
	for (int i = 1; i < sv.worldmodel->numsubmodels; i++) {
		const int index = SV_ModelIndex(va("*%i", i));
		Mod_RegisterModel(sv.model_precache[index], index);
	}
	SV_SetState(ss_loading);
	SV_ClearWorld();
	return true;
}

void SV_LevelInit(const char *mapname, const char *oldlevel, const char *landmark, qboolean loadgame)
{
	if (!svs.initialized)
		return;
	// A loaded game keeps the global state that it restored; a new one starts from scratch.
	if (!loadgame)
		svgame.dllFuncs.pfnResetGlobalState();
	SV_SpawnEntities(mapname, SV_EntityScript());
	if (!loadgame)
		svgame.globals->frametime = 0.0f;
	Cvar_SetFloat("sv_newunit", 0.0f);

	// Entities that marked themselves for removal while spawning are freed here, past the player
	// slots. The free slots at the end are then trimmed: with a count of 100 and slots 98 and 99
	// free, it drops to 98.
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++) {
		edict_t *ent = svgame.edicts + i;
		if (!ent->free && (ent->v.flags & FL_KILLME))
			SV_FreeEdict(ent);
	}
	while (svgame.numEntities > 1 && svgame.edicts[svgame.numEntities - 1].free)
		svgame.numEntities--;
}

// The frames that let the new level settle before anyone joins; they advance the server time as
// the server frame does.
static void SV_SettlingFrames(int count)
{
	for (int i = 0; i < count; i++) {
		SV_Physics();
		sv.time += host.frametime;
	}
}

// The state a client starts from for an entity: the game fills it, players with their hull box.
static void SV_BaselineForEntity(edict_t *ent)
{
	const int number = pfnIndexOfEdict(ent);
	// Both tests are needed: number - 1 indexes svs.clients below, so the flag alone isn't enough.
	const qboolean player = (ent->v.flags & FL_CLIENT) && SV_IsPlayerIndex(number);
	vec3_t mins, maxs;
	int modelindex = ent->v.modelindex;
	if (player) {
		const sv_client_t *cl = &svs.clients[number - 1];
		if (cl->modelindex)
			modelindex = cl->modelindex;
		const int hull = (ent->v.flags & FL_DUCKING) ? 1 : 0;
		// The engine's hull sizes are filled in first, as defaults for a game that has no
		// pfnGetHullBounds or leaves them alone.
		VectorCopy(cm_hullmins[hull], mins);
		VectorCopy(cm_hullmaxs[hull], maxs);
		if (svgame.dllFuncs.pfnGetHullBounds)
			svgame.dllFuncs.pfnGetHullBounds(hull, mins, maxs);
	} else {
		if (ent->v.effects == EF_NODRAW || !ent->v.modelindex || !ent->v.model)
			return;
		VectorCopy(ent->v.mins, mins);
		VectorCopy(ent->v.maxs, maxs);
	}
	entity_state_t state = {};
	state.number = number;
	svgame.dllFuncs.pfnCreateBaseline(player, number, &state, ent, modelindex, mins, maxs);
	state.entityType = (ent->v.flags & FL_CUSTOMENTITY) ? ENTITY_BEAM : ENTITY_NORMAL;
	// the game may renumber the state: it must stay a slot
	if (state.number >= 0 && state.number < SI.GameInfo->max_edicts)
		svs.baselines[state.number] = state;
}

void SV_ActivateServer(void)
{
	if (!svs.initialized)
		return;
	for (const char *name : sv_activate_models)
		pfnPrecacheModel(name);
	// The game activates before the baselines are taken, so they include whatever it changes in
	// its entities here.
	svgame.dllFuncs.pfnServerActivate(svgame.edicts, svgame.numEntities, svgame.globals->maxClients);
	for (int i = 0; i < svgame.numEntities; i++)
		if (!svgame.edicts[i].free)
			SV_BaselineForEntity(&svgame.edicts[i]);
	if (svgame.dllFuncs.pfnCreateInstancedBaselines)
		svgame.dllFuncs.pfnCreateInstancedBaselines();

	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state >= cs_connected) {
			// Sequence state from the previous level must not carry over; -1 means the client has
			// no frame to delta from.
			Netchan_Clear(&cl->netchan);
			cl->delta_sequence = -1;
		}
	}

	if (!sv.loadgame || sv.changelevel)
		host.frametime = 0.1;
	// A new map with 8 slots runs 16 frames of 0.1, which moves sv.time on by 1.6. Loading a save
	// runs half as many frames.
	SV_SettlingFrames(sv.loadgame ? svs.maxclients : 2 * svs.maxclients);

	sv.hostflags = 0;
	memset(&svgame.oldmovevars, 0, sizeof(svgame.oldmovevars)); // sent again whole
	svgame.globals->changelevel = 0;
	if (svs.maxclients < 2) {
		MsgDev(D_INFO, "Game started\n");
	} else {
		MsgDev(D_INFO, "%i player server started\n", svs.maxclients);
		Cvar_Reset("clockwindow");
	}
	Log_Printf("Started map \"%s\" (CRC \"%X\")\n", sv.name, sv.checksum);
	Mod_FreeUnused();

	// Set only after the settling frames, so code that tests for ss_active treats them as part of
	// loading.
	SV_SetState(ss_active);
	sv.changelevel = false;
	physinfo->modified = true;
	sv.paused = false;

	char cfg[MAX_STRING];
	const char *name = Cvar_VariableString("mapchangecfgfile");
	// Queued rather than run at once, so the config executes after this function has finished.
	if (*name && SV_QuoteWord(name, cfg, sizeof(cfg)))
		Cbuf_AddText(va("exec %s\n", cfg));
}

void SV_DeactivateServer(void)
{
	if (!svs.initialized || sv.state == ss_dead)
		return;
	// Told first, while its entities and strings still exist; both are released below.
	svgame.dllFuncs.pfnServerDeactivate();
	SV_ResetMessage();
	SV_SetState(ss_dead);
	SV_ClearPhysEnts();
	SV_FreeEdicts();
	svgame.globals->pStringBase = SV_AllocStringPool();
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		// Cleared after freeing, so a later pass over the slots doesn't free the same block twice.
		if (cl->frames)
			Mem_Free(cl->frames);
		cl->frames = NULL;
	}
	globalvars_t *globals = svgame.globals;
	globals->maxEntities = SI.GameInfo->max_edicts;
	globals->maxClients = svs.maxclients;
	svgame.numEntities = globals->maxClients + 1;
	// These refer to strings of the pool just replaced, so they are reset.
	globals->startspot = 0;
	globals->mapname = 0;
}

qboolean SV_NewGame(const char *mapname, qboolean loadgame)
{
	char quoted[MAX_STRING];
	// Checked before anything is torn down, so a bad name leaves the running game alone.
	if (!SV_QuoteWord(mapname, quoted, sizeof(quoted)))
		return false;
	if (loadgame) {
		SV_DeactivateServer();
	} else {
		if (!SV_MapIsValid(mapname, SI.GameInfo->sp_entity, NULL))
			return false;
		SV_Shutdown(true);
	}
	if (Cvar_VariableInteger("talvds_hacks")) {
		Cbuf_InsertText(va("wait;rcon map %s\n", quoted));
		Cbuf_AddText("wait;connect 127.0.0.1\n");
		return true;
	}
	// Set after the teardown and before SV_SpawnServer, which carries them over its own clearing
	// of sv.
	sv.loadgame = loadgame;
	sv.background = sv.changelevel = false;
	if (!SV_SpawnServer(mapname, NULL))
		return false;
	if (svs.initialized) {
		SV_LevelInit(mapname, NULL, NULL, loadgame);
		SV_ActivateServer();
	}
	return sv.state == ss_active;
}

qboolean SV_Active(void)
{
	// True from the game start on, even between maps; for a level in play, test sv.state.
	return svs.initialized;
}

void SV_ForceError(void)
{
	if (svs.maxclients == 1)
		sv.write_bad_message = true;
}
