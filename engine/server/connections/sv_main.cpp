// sv_main.cpp — the server's registration: its console variables with their defaults, and the
// commands of the server log and the ban lists.
#include "server.h"
#include "sv_pmove.h"
#include "identification.h"
#include "mod_local.h"

// The # operator turns its argument into text without expanding it first, so this macro alone
// would yield the name of a constant instead of its value.
#define SV_STR2(x) #x
// The extra step lets the argument expand before it becomes text. With N defined as 12, SV_STR(N)
// gives "12" while SV_STR2(N) gives "N". The table below uses it for numeric constants, and these
// must be plain literals: a definition in parentheses would bring its parentheses into the string.
#define SV_STR(x) SV_STR2(x)


// In registration order. A NULL value stands for the running game's folder.
static const struct
{
	// Address of the global pointer that SV_Init fills with the registered variable. NULL means
	// that no global is kept and the variable is looked up by name, as SV_ActivateServer does with
	// mapchangecfgfile. An entry whose global is used elsewhere must not be NULL here, or that
	// pointer stays unset.
	convar_t **var;
	// Defaults are strings even for numbers. The game folder is known only at run time and can't
	// stand in this constant table, which is why gamedir has NULL and SV_Init supplies the text.
	const char *name, *value;
	// The flags also decide what the server log shows: Log_PrintServerVars lists the
	// CVAR_SERVERNOTIFY entries and masks the value of those that are CVAR_PROTECTED too. A
	// variable holding a password therefore needs CVAR_PROTECTED before it is ever given
	// CVAR_SERVERNOTIFY.
	int flags;
	// May be NULL, as for the two entries whose names start with "@".
	const char *desc;
} sv_cvars[] = {
	{ &skill, "skill", "1", CVAR_LATCH, "game skill level" },
	{ &deathmatch, "deathmatch", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays deathmatch state" },
	{ &teamplay, "teamplay", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays teamplay state" },
	{ &coop, "coop", "0", CVAR_SERVERINFO | CVAR_LATCH, "displays cooperative state" },
	{ NULL, "protocol", SV_STR(PROTOCOL_VERSION), CVAR_INIT, "displays server protocol version" },
	{ NULL, "defaultmap", "", CVAR_SERVERNOTIFY, "holds the multiplayer mapname" },
	{ NULL, "showtriggers", "0", CVAR_LATCH, "debug cvar shows triggers" },
	{ NULL, "sv_aim", "0", CVAR_ARCHIVE, "enable auto-aiming" },
	{ NULL, "mapcyclefile", "mapcycle.txt", 0, "name of multiplayer map cycle configuration file" },
	{ NULL, "servercfgfile", "server.cfg", 0, "name of dedicated server configuration file" },
	{ NULL, "lservercfgfile", "listenserver.cfg", 0, "name of listen server configuration file" },
	{ NULL, "mapchangecfgfile", "", 0, "name of map change configuration file" },
	{ NULL, "bannedcfgfile", "banned.cfg", 0, "name of banned.cfg file" },
	{ NULL, "listipcfgfile", "listip.cfg", 0, "name of listip.cfg file" },
	{ NULL, "motdfile", "motd.txt", 0, "name of 'message of the day' file" },
	{ NULL, "sv_language", "0", 0, "game language (currently unused)" },
	{ NULL, "suitvolume", "0.25", CVAR_ARCHIVE, "suit volume" },
	{ NULL, "sv_background", "0", CVAR_READ_ONLY, "indicates that background map is running" },
	{ NULL, "gamedir", NULL, CVAR_SERVERNOTIFY | CVAR_SERVERINFO | CVAR_INIT, "game folder" },
	{ NULL, "sv_alltalk", "1", 0, "allow talking for all players (legacy, unused)" },
	{ NULL, "sv_airmove", "1", CVAR_SERVERNOTIFY, "enable airmovement (legacy, unused)" },
	{ NULL, "mp_autocrosshair", "0", 0, "allow auto crosshair in multiplayer (legacy, unused)" },
	{ NULL, "sv_allow_extphysics", "1", CVAR_ARCHIVE, "allow Talvor to use an external physics engine" },
	{ NULL, "sv_precache_meshes", "1", CVAR_ARCHIVE, "cache SOLID_CUSTOM meshes before level loads" },
	{ NULL, "mp_allowmonsters", "0", CVAR_SERVERNOTIFY | CVAR_LATCH, "allow monsters in multiplayer" },
	{ NULL, "port", SV_STR(PORT_SERVER), 0, "network default port" },
	{ NULL, "ip_hostport", "0", 0, "network server port" },
	{ &sv_zmax, "sv_zmax", "4096", CVAR_PHYSICINFO, "zfar server value" },
	{ &sv_wateramp, "sv_wateramp", "0", CVAR_PHYSICINFO, "global water wave height" },
	{ &sv_skycolor_r, "sv_skycolor_r", "255", CVAR_PHYSICINFO, "skycolor red" },
	{ &sv_skycolor_g, "sv_skycolor_g", "255", CVAR_PHYSICINFO, "skycolor green" },
	{ &sv_skycolor_b, "sv_skycolor_b", "255", CVAR_PHYSICINFO, "skycolor blue" },
	{ &sv_skyvec_x, "sv_skyvec_x", "0", CVAR_PHYSICINFO, "skylight direction x" },
	{ &sv_skyvec_y, "sv_skyvec_y", "0", CVAR_PHYSICINFO, "skylight direction y" },
	{ &sv_skyvec_z, "sv_skyvec_z", "0", CVAR_PHYSICINFO, "skylight direction z" },
	{ &sv_skyname, "sv_skyname", "desert", CVAR_PHYSICINFO, "skybox name (can be dynamically changed in-game)" },
	{ &sv_skydir_x, "sv_skydir_x", "0", CVAR_PHYSICINFO, "sky rotation direction x" },
	{ &sv_skydir_y, "sv_skydir_y", "0", CVAR_PHYSICINFO, "sky rotation direction y" },
	{ &sv_skydir_z, "sv_skydir_z", "1", CVAR_PHYSICINFO, "sky rotation direction z" },
	{ &sv_skyangle, "sv_skyangle", "0", CVAR_PHYSICINFO, "skybox rotational angle (in degrees)" },
	{ &sv_skyspeed, "sv_skyspeed", "0", 0, "skybox rotational speed" },
	{ &sv_footsteps, "mp_footsteps", "1", CVAR_PHYSICINFO, "can hear footsteps from other players" },
	{ &sv_wateralpha, "sv_wateralpha", "1", CVAR_PHYSICINFO, "world surfaces water transparency factor. 1.0 - solid, 0.0 - fully transparent" },
	{ &rcon_password, "rcon_password", "", CVAR_PROTECTED, "remote connect password" },
	{ &sv_stepsize, "sv_stepsize", "18", CVAR_ARCHIVE | CVAR_PHYSICINFO, "how high you can step up" },
	{ &sv_newunit, "sv_newunit", "0", 0, "sets to 1 while new unit is loading" },
	{ &hostname, "hostname", "unnamed", CVAR_ARCHIVE | CVAR_SERVERNOTIFY, "host name" },
	{ &sv_timeout, "sv_timeout", "100", CVAR_SERVERNOTIFY, "connection timeout" },
	{ &zombietime, "zombietime", "2", CVAR_SERVERNOTIFY, "timeout for clients-zombie (who died but not respawned)" },
	{ &sv_pausable, "pausable", "1", CVAR_SERVERNOTIFY, "allow players to pause or not" },
	{ &sv_allow_studio_attachment_angles, "sv_allow_studio_attachment_angles", "0", CVAR_ARCHIVE, "enable calc angles for attachment points (on studio models)" },
	{ &sv_allow_rotate_pushables, "sv_allow_rotate_pushables", "0", CVAR_ARCHIVE, "let the pushers rotate pushables with included origin-brush" },
	{ &sv_allow_godmode, "sv_allow_godmode", "1", CVAR_LATCH, "allow players to be a god when sv_cheats is \"1\"" },
	{ &sv_allow_resurrect, "sv_allow_resurrect", "1", CVAR_LATCH, "allow players to use resurrect when sv_cheats is \"1\"" },
	{ &sv_allow_noclip, "sv_allow_noclip", "1", CVAR_LATCH, "allow players to use noclip when sv_cheats is \"1\"" },
	{ &sv_allow_notarget, "sv_allow_notarget", "1", CVAR_LATCH, "allow players to use notarget when sv_cheats is \"1\"" },
	{ &sv_enttools_enable, "sv_enttools_enable", "0", CVAR_ARCHIVE | CVAR_PROTECTED, "Enable powerful and dangerous entity tools" },
	{ &sv_enttools_maxfire, "sv_enttools_maxfire", "5", CVAR_ARCHIVE | CVAR_PROTECTED, "Limit ent_fire actions count to prevent flooding" },
	{ &sv_validate_changelevel, "sv_validate_changelevel", "1", CVAR_ARCHIVE, "test change level for level-designer errors" },
	{ &sv_clienttrace, "sv_clienttrace", "1", CVAR_SERVERNOTIFY, "scaling factor for client hitboxes" },
	{ &sv_wallbounce, "sv_wallbounce", "1.0", CVAR_PHYSICINFO, "bounce factor for client with MOVETYPE_BOUNCE" },
	{ &sv_spectatormaxspeed, "sv_spectatormaxspeed", "500", CVAR_PHYSICINFO, "spectator maxspeed" },
	{ &sv_waterfriction, "sv_waterfriction", "1", CVAR_PHYSICINFO, "how fast you slow down in water" },
	{ &sv_wateraccelerate, "sv_wateraccelerate", "10", CVAR_PHYSICINFO, "rate at which a player accelerates to sv_maxspeed while in the water" },
	{ &sv_rollangle, "sv_rollangle", "0", CVAR_PHYSICINFO, "how much to tilt the view when strafing" },
	{ &sv_rollspeed, "sv_rollspeed", "200", CVAR_PHYSICINFO, "how much strafing is necessary to tilt the view" },
	{ &sv_airaccelerate, "sv_airaccelerate", "10", CVAR_PHYSICINFO, "player accelleration in air" },
	{ &sv_maxvelocity, "sv_maxvelocity", "2000", CVAR_PHYSICINFO, "max world velocity" },
	{ &sv_gravity, "sv_gravity", "800", CVAR_PHYSICINFO, "world gravity" },
	{ &sv_maxspeed, "sv_maxspeed", "320", CVAR_PHYSICINFO, "maximum speed a player can accelerate to when on ground" },
	{ &sv_accelerate, "sv_accelerate", "10", CVAR_PHYSICINFO, "rate at which a player accelerates to sv_maxspeed" },
	{ &sv_friction, "sv_friction", "4", CVAR_PHYSICINFO, "how fast you slow down" },
	{ &sv_edgefriction, "edgefriction", "2", CVAR_PHYSICINFO, "how much you slow down when nearing a ledge you might fall off" },
	{ &sv_stopspeed, "sv_stopspeed", "100", CVAR_PHYSICINFO, "how fast you come to a complete stop" },
	{ &sv_maxclients, "maxplayers", "1", CVAR_SERVERNOTIFY | CVAR_LATCH, "server clients limit" },
	{ &sv_check_errors, "sv_check_errors", "0", CVAR_ARCHIVE, "check edicts for errors" },
	{ NULL, "@physinfo", "0", CVAR_READ_ONLY, NULL },
	{ NULL, "@serverinfo", "0", CVAR_READ_ONLY, NULL },
	{ &public_server, "public", "0", 0, "change server type from private to public" },
	{ &sv_lighting_modulate, "r_lighting_modulate", "0.6", CVAR_ARCHIVE, "lightstyles modulate scale" },
	{ &sv_reconnect_limit, "sv_reconnect_limit", "3", CVAR_ARCHIVE, "max reconnect attempts" },
	{ &sv_failuretime, "sv_failuretime", "0.5", 0, "after this long without a packet from client, don't send any more until client starts sending again" },
	{ &sv_unlag, "sv_unlag", "1", 0, "allow lag compensation on server-side" },
	{ &sv_maxunlag, "sv_maxunlag", "0.5", 0, "max latency which can be interpolated" },
	{ &sv_maxrate, "sv_maxrate", "50000", 0, "maximum network bandwith rate, 0 = unlimited" },
	{ &sv_minrate, "sv_minrate", "5000", 0, "minimum network bandwith rate, 0 == unlimited" },
	{ &sv_unlagpush, "sv_unlagpush", "0.0", 0, "unlag push bias" },
	{ &sv_unlagsamples, "sv_unlagsamples", "1", 0, "max samples to interpolate" },
	{ &sv_allow_upload, "sv_allow_upload", "1", 0, "allow uploading custom resources from clients" },
	{ &sv_allow_download, "sv_allow_download", "0", CVAR_ARCHIVE, "allow clients to download missing resources" },
	{ &sv_allow_fragment, "sv_allow_fragment", "0", CVAR_ARCHIVE, "allow direct download from server (unstable & unsafe)" },
	{ &sv_downloadurl, "sv_downloadurl", "", CVAR_ARCHIVE, "custom fastdl server to pass to client" },
	{ &sv_send_logos, "sv_send_logos", "1", 0, "send custom player decals to other clients" },
	{ &sv_send_resources, "sv_send_resources", "1", 0, "send generic resources that are specified in 'mapname.res'" },
	{ &sv_sendvelocity, "sv_sendvelocity", "1", CVAR_ARCHIVE, "force to send velocity for event_t structure across network" },
	{ &sv_legacyhulls, "sv_legacyhulls", "0", CVAR_ARCHIVE, "using legacy style hull select instead of standard style hull select" },
	{ &mp_consistency, "mp_consistency", "1", CVAR_SERVERNOTIFY, "enable consistency check in multiplayer" },
	{ &clockwindow, "clockwindow", "0.5", 0, "timewindow to execute client moves" },
	{ &sv_novis, "sv_novis", "0", 0, "disable server-side visibility checking" },
	{ &sv_skipshield, "sv_skipshield", "0", CVAR_ARCHIVE, "skip shield hitbox" },
	{ &sv_trace_messages, "sv_trace_messages", "0", CVAR_ARCHIVE | CVAR_LATCH, "enable server usermessages tracing (good for developers)" },
	{ &sv_corpse_solid, "sv_corpse_solid", "0", CVAR_ARCHIVE, "make corpses solid" },
	{ &sv_fixmulticast, "sv_fixmulticast", "1", CVAR_ARCHIVE, "do not send multicast to not spawned clients" },
	{ &sv_allow_compress, "sv_allow_compress", "1", CVAR_ARCHIVE, "allow Huffman compression on server" },
	{ &sv_allow_split, "sv_allow_split", "1", CVAR_ARCHIVE, "allow splitting packets on server" },
	{ &sv_maxpacket, "sv_maxpacket", "2000", CVAR_ARCHIVE, "limit cl_maxpacket for all clients" },
	{ &sv_forcesimulating, "sv_forcesimulating", "1", 0, "forcing world simulating when server don't have active players" },
	{ &sv_nat, "sv_nat", "0", 0, "enable NAT bypass for this server" },
	{ &sv_password, "sv_password", "", CVAR_PROTECTED, "server password. Leave blank if none" },
	{ &sv_allow_joystick, "sv_allow_joystick", "1", CVAR_ARCHIVE, "allow connect with joystick enabled" },
	{ &sv_allow_mouse, "sv_allow_mouse", "1", CVAR_ARCHIVE, "allow connect with mouse" },
	{ &sv_allow_touch, "sv_allow_touch", "1", CVAR_ARCHIVE, "allow connect with touch controls" },
	{ &sv_allow_vr, "sv_allow_vr", "1", CVAR_ARCHIVE, "allow connect from vr version" },
	{ &sv_allow_tvproxy, "sv_allow_tvproxy", "0", CVAR_ARCHIVE, "allow tv proxies to connect" },
	{ &sv_userinfo_enable_penalty, "sv_userinfo_enable_penalty", "1", CVAR_ARCHIVE, "enable penalty time for too fast userinfo updates(name, model, etc)" },
	{ &sv_userinfo_penalty_time, "sv_userinfo_penalty_time", "0.3", CVAR_ARCHIVE, "initial penalty time" },
	{ &sv_userinfo_penalty_multiplier, "sv_userinfo_penalty_multiplier", "2", CVAR_ARCHIVE, "penalty time multiplier" },
	{ &sv_userinfo_penalty_attempts, "sv_userinfo_penalty_attempts", "4", CVAR_ARCHIVE, "if max attempts count was exceeded, penalty time will be increased" },
	{ &sv_fullupdate_enable_penalty, "sv_fullupdate_enable_penalty", "1", CVAR_ARCHIVE, "enable penalty time for too fast fullupdate command execution" },
	{ &sv_fullupdate_penalty_multiplier, "sv_fullupdate_penalty_multiplier", "2", CVAR_ARCHIVE, "penalty time multiplier" },
	{ &sv_fullupdate_penalty_time, "sv_fullupdate_penalty_time", "1", CVAR_ARCHIVE, "inital penalty time" },
};

// The game hears of a fatal error first, then the log gets it.
static void SV_LogFatal(const char *text)
{
	SV_SysError(text);
	// Log_Printf drops the line when neither the log nor the network copy is switched on, so a
	// fatal error is not certain to be recorded.
	Log_Printf("FATAL ERROR (shutting down): %s\n", text);
}

static void SV_GameLog(const char *text)
{
	// The text goes in as an argument, never as the format: a percent sign in it, as in "50%
	// done", would otherwise be read as a conversion and pull in arguments that don't exist.
	Log_Printf("%s", text);
}

// A recovered host error takes the running server and the model cache down; an error inside an
// rcon command ends its redirect.
static void SV_AbortServer(void)
{
	// The server goes down before the model cache, since its world and entities refer to models
	// held there. In the opposite order the shutdown would work with models already released.
	SV_Shutdown(false);
	Mod_ClearAll(false);
	// The error cut the running command short, so the code that would normally end the redirect
	// may not have been reached. Without this call, later console output would still be collected
	// for the remote user.
	SV_EndRedirect();
	SV_ResetMapCommand();
}

static double SV_EdictTime(void)
{
	// Reads the clock at each call instead of handing out a stored value, so users of the hook see
	// it start again at 1.0 with every map.
	return sv.time;
}

static qboolean SV_EdictActive(void)
{
	// False while a level is loading: SV_ActivateServer sets ss_active only after the entities
	// have spawned and the settling frames have run. Code behind this hook can thus tell spawning
	// from play.
	return sv.state == ss_active;
}

// Takes a client slot counted from 0, not an entity number: entity 1 belongs to slot 0. A caller
// that has an entity number must subtract one first.
static qboolean SV_EdictClient(int clientnum, qboolean spawned_only)
{
	// The slot array is NULL from SV_Init until the first game start, and the hook can be called
	// in that time. With 8 slots, 0 to 7 pass, while -1 and 8 are refused.
	if (!svs.clients || clientnum < 0 || clientnum >= svs.maxclients)
		return false;
	// Without spawned_only any slot in range is accepted, even one that nobody occupies. With it,
	// a client that is connected but not yet in the game is refused.
	return !spawned_only || svs.clients[clientnum].state == cs_spawned;
}

// Gives two answers at once: the port as the result and the NAT switch through the pointer, which
// is written without a check and so must not be NULL.
static int SV_HostPort(qboolean *nat)
{
	*nat = sv_nat->integer != 0;
	// Looked up by name because the table keeps no global for ip_hostport. Both values are read at
	// each call, so a change on the console counts the next time the hook is asked.
	return Cvar_VariableInteger("ip_hostport");
}

// Registers the server's variables, commands and hooks; no map or game library is loaded here.
// SV_InitGame comes later and relies on the cvar pointers set below, such as sv_maxclients and
// coop, without testing them.
void SV_Init(void)
{
	// A game change runs the engine again in this process: nothing of the old run's server state,
	// such as the log switches, carries over.
	Q_memset(&svs, 0, sizeof(svs));
	SV_InitOperatorCommands();
	// Has to run before logging can be switched on. Once it is active, Log_Printf reads mp_logecho
	// and sv_log_singleplayer straight through their pointers, which are NULL until this call.
	Log_InitCvars();

	for (const auto &c : sv_cvars) {
		// Only gamedir has a NULL value in the table, so it alone takes the running game's folder.
		convar_t *var = Cvar_Get(c.name, c.value ? c.value : host.gamefolder, c.flags, c.desc);
		// Entries without a global are registered all the same; only the storing of the pointer is
		// skipped.
		if (c.var)
			*c.var = var;
	}

	// Independent of the "log" command: it turns on the network copy, and lines are then sent out
	// even while file logging is off. Both commands work on svs.log, which the clearing of svs
	// above has reset.
	Cmd_AddCommand("logaddress", SV_SetLogAddress_f, "sets address and port for remote logging host");
	Cmd_AddCommand("log", SV_ServerLog_f, "enables logging to file");
	SV_InitFilter();
	ID_Init();
	// Hands the decision about uploads to the server, so the network channel code itself needs no
	// knowledge of server rules.
	Netchan_SetUploadFilter(SV_UploadAllowed);
	// Filled by position, so the order must match the declaration of sys_hooks_t; two functions
	// with the same signature could be swapped without a compiler error. The last hook is left
	// NULL because the server has nothing to install there.
	const sys_hooks_t hooks = { Rcon_Print, SV_LogFatal, NULL };
	Sys_SetHooks(&hooks);
	// From here on a recovered host error ends in SV_AbortServer, which takes the running game
	// down.
	Host_SetErrorHook(SV_AbortServer);
	SV_SetGameLogHook(SV_GameLog);
	NET_SetPortHook(SV_HostPort);
	// Also filled by position: the clock, the active test, then the client test. They give the
	// entity code these answers through calls instead of direct access to sv and svs.
	const sv_edict_hooks_t edict_hooks = { SV_EdictTime, SV_EdictActive, SV_EdictClient };
	SV_SetEdictHooks(&edict_hooks);
	SV_SetSkipUpdatesHook(SV_SkipUpdates);
	const sv_move_hooks_t move_hooks = { SV_RefreshUserinfoFor, SV_FakeConnect };
	SV_SetMoveHooks(&move_hooks);
	// Binds the shared message buffer to its storage. This must happen before the first packet is
	// read into it; unlike the buffers in sv, it isn't wiped at a map change, so once per start is
	// enough.
	BF_Init(&net_message, "NetMessage", net_message_buffer, sizeof(net_message_buffer));
}
