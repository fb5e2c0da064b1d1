// Operator console commands of the server.
#include <stdarg.h>
#include "common.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "server.h"
#include "sv_spawn.h"

// Starts levels from the console and prints text to clients. startdefaultmap runs the server
// configuration and then queues a map command, while map runs the configuration itself unless that
// has just been done, checks the map and only then replaces the current level. The two flags below
// link these steps across separate console commands.
static qboolean sv_in_mapconfig;  // the configuration that "map" runs is running
static qboolean sv_defaultmap_ran; // "startdefaultmap" ran the configuration for the next "map"

// If the configuration run in SV_Map_f is abandoned before the flag is cleared there, every later
// map would be refused until this resets it.
void SV_ResetMapCommand(void)
{
	sv_in_mapconfig = false;
}

static const char *SV_SpawnClass(void)
{
	return sv_maxclients->integer == 1 ? SI.GameInfo->sp_entity : SI.GameInfo->mp_entity;
}

static void SV_StartDefaultMap_f(void)
{
	char quoted[MAX_STRING];
	if (Cmd_Argc() != 1) {
		Msg("Usage: startdefaultmap\n");
		return;
	}
	if (!host.stuffcmdsrun)
		Cbuf_Execute();
	Cbuf_AddText(va("exec %s\n", Cvar_VariableString("servercfgfile")));
	// The configuration has to run before defaultmap is read, since it may set that cvar.
	Cbuf_Execute();
	const char *map = Cvar_VariableString("defaultmap");
	if (!*map)
		Msg("Please add \"defaultmap\" cvar with default map name to your server.cfg!\n");
	else if (SV_QuoteWord(map, quoted, sizeof(quoted)))
		Cbuf_AddText(va("map %s\n", quoted));
	sv_defaultmap_ran = true;
}

static void SV_Map_f(void)
{
	char mapname[MAX_QPATH], quoted[MAX_STRING];
	if (Cmd_Argc() != 2) {
		Msg("Usage: map <mapname>\n");
		return;
	}
	if (Cvar_VariableInteger("talvds_hacks")) {
		if (SV_QuoteWord(Cmd_Argv(1), quoted, sizeof(quoted))) {
			Cbuf_InsertText(va("wait;rcon map %s\n", quoted));
			Cbuf_AddText("wait;connect 127.0.0.1\n");
		}
		return;
	}
	if (sv_in_mapconfig) {
		Host_Error("Wrong usage of \"map\" in config files\n");
		return;
	}
	// Copied before the configuration runs, because the commands in it replace the Cmd_Argv
	// values.
	Q_strncpy(mapname, Cmd_Argv(1), sizeof(mapname));
	FS_StripExtension(mapname);
	if (sv_defaultmap_ran) {
		sv_defaultmap_ran = false;
	} else {
		if (!host.stuffcmdsrun)
			Cbuf_Execute();
		Cbuf_AddText(va("exec %s\n", Cvar_VariableString("servercfgfile")));
	}
	sv_in_mapconfig = true;
	Cbuf_Execute();
	sv_in_mapconfig = false;

	// Checked after the configuration, which can change maxclients and so the spawn class, but
	// before any shutdown, so a bad name leaves the current level running.
	const int flags = SV_MapIsValid(mapname, SV_SpawnClass(), NULL);
	if (flags & MAPCHECK_BADVERSION) {
		Msg("SV_NewMap: map %s is invalid or not supported\n", mapname);
		return;
	}
	if (!(flags & MAPCHECK_FOUND)) {
		Msg("SV_NewMap: map %s doesn't exist\n", mapname);
		return;
	}
	if (!(flags & MAPCHECK_SPAWNPOINT)) {
		Msg("SV_NewMap: map %s doesn't have a valid spawnpoint\n", mapname);
		return;
	}

	NET_Config(sv_maxclients->integer > 1, true);
	if (sv_maxclients->modified || deathmatch->modified || coop->modified || teamplay->modified)
		SV_Shutdown(false);
	// SV_Shutdown zeroes sv, but it is not called on every path.
	sv.changelevel = sv.loadgame = false;
	SV_DeactivateServer();
	if (!SV_SpawnServer(mapname, NULL)) {
		Msg("Could not spawn server!\n");
		return;
	}
	SV_LevelInit(mapname, NULL, NULL, false);
	SV_ActivateServer();
}

void SV_ClientPrintf(sv_client_t *cl, int level, const char *fmt, ...)
{
	if (level < cl->messagelevel || cl->fakeclient)
		return;
	static char text[4096];
	va_list args;
	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	BF_WriteByte(&cl->netchan.message, svc_print);
	BF_WriteByte(&cl->netchan.message, level);
	BF_WriteString(&cl->netchan.message, text);
}

// Formats once, then passes the result through "%s" so that a percent sign in a player's name is
// not read as a format. SV_ClientPrintf needs its own buffer, as this one is its source.
void SV_BroadcastPrintf(int level, const char *fmt, ...)
{
	if (sv.state == ss_dead)
		return;
	static char text[4096];
	va_list args;
	va_start(args, fmt);
	Q_vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	Msg("%s", text);
	for (int i = 0; svs.clients && i < svs.maxclients; i++)
		if (svs.clients[i].state == cs_spawned)
			SV_ClientPrintf(&svs.clients[i], level, "%s", text);
}

void SV_InitOperatorCommands(void)
{
	Cmd_AddCommand("map", SV_Map_f, "start new level");
	Cmd_AddCommand("startdefaultmap", SV_StartDefaultMap_f, "start default map in dedicated server");
}
