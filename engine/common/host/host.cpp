// The host: two-stage start-up, the frame loop, recoverable errors and the once-only shutdown.
#include <stdlib.h>
#include "host.h"
#include "cmd.h"
#include "base_cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "mod_local.h"
#include "net_ws.h"
#include "netchan.h"
#include "server.h"
#include "platform.h"

// NULL means this run cannot change games: Host_Main then registers no "game" command and
// Host_NewInstance does nothing.
static pfnChangeGame pChangeGame;
static jmp_buf host_restart; // where a game change leaves the run that asked for it
convar_t *host_talvds_hacks;

// A NULL value marks an entry whose text Host_RegisterCvars works out at run time, so a new NULL
// entry needs a branch there too.
static const struct { const char *name, *value; int flags; const char *desc; } host_cvars[] = {
	{ "sv_cheats", "0", CVAR_LATCH, "allow usage of cheat commands and variables" },
	{ "fps_max", "72", CVAR_ARCHIVE, "host fps upper limit" },
	{ "sleeptime", "1", CVAR_ARCHIVE | CVAR_LOCALONLY, "higher value means lower accuracy" },
	{ "host_framerate", "0", 0, "locks frame timing to this value in seconds" },
	{ "host_serverstate", "0", CVAR_INIT, "displays current server state" },
	{ "host_gameloaded", "0", CVAR_INIT, "indicates a loaded game library" },
	{ "host_clientloaded", "0", CVAR_INIT, "indicates a loaded client library" },
	{ "host_limitlocal", "0", 0, "apply cl_cmdrate and rate to loopback connection" },
	{ "con_mapfilter", "1", CVAR_ARCHIVE, "when enabled, show only maps in game folder (no maps from base folder when running mod)" },
	{ "download_types", "msec", CVAR_ARCHIVE, "list of types to download: Model, Sounds, Events, Custom" },
	{ "ver", LEGACY_VERSION_STRING, CVAR_INIT, "shows a legacy engine version. left for compability reasons" },
	{ "host_build", NULL, CVAR_INIT, "returns current build number" },
	{ "host_ver", NULL, CVAR_INIT, "detailed info about this build" },
	{ "host_mapdesign_fatal", "1", CVAR_ARCHIVE, "make map design errors fatal" },
	{ "talvds_hacks", "0", 0, "hacks for talvds in singleplayer" },
	{ "build", LEGACY_BUILD_STRING, CVAR_INIT, "left for compatibility reasons" },
	{ "violence_hgibs", "1", CVAR_ARCHIVE, "show human gib entities" },
	{ "violence_agibs", "1", CVAR_ARCHIVE, "show alien gib entities" },
	{ "violence_hblood", "1", CVAR_ARCHIVE, "draw human blood" },
	{ "violence_ablood", "1", CVAR_ARCHIVE, "draw alien blood" },
};

// Goes through the table in order, replacing the values known only at run time. It reads
// host.gamefolder, so it must run after Host_InitCommon has loaded the game info.
static void Host_RegisterCvars(void)
{
	for (const auto &c : host_cvars) {
		const char *value = c.value;
		if (!Q_strcmp(c.name, "host_build"))
			value = va("%i", Q_buildnum());
		else if (!Q_strcmp(c.name, "host_ver"))
			value = va("%i %s %s %s %s", Q_buildnum(), TALVEX_VERSION_STRING, Q_buildos(), Q_buildarch(), Q_buildcommit());
		else if (!Q_strcmp(c.name, "build") && !Q_stricmp(host.gamefolder, "rampart"))
			continue;
		// Only the talvds_hacks variable is kept by pointer, in host_talvds_hacks, which stays
		// NULL until this loop reaches that entry.
		convar_t *var = Cvar_Get(c.name, value, c.flags, c.desc);
		if (!Q_strcmp(c.name, "talvds_hacks"))
			host_talvds_hacks = var;
	}
}

static void Host_Quit_f(void)
{
	Sys_Quit();
}

// Netchan_SetStallHook receives this function. It only queues the command, so the reconnect does
// not run inside the network code that calls the hook.
static void Host_Reconnect(void)
{
	Cbuf_AddText("reconnect\n");
}

static const struct { const char *option, *desc; } usage_options[] = {
	{ "-dev <level>", "set developer level" },
	{ "-log", "write log to \"engine.log\"" },
	{ "-toconsole", "start witn console open" },
	{ "-nowriteconfig", "disable config save" },
	{ "-casesensitive", "disable case-insensitive FS emulation" },
	{ "-daemonize", "run engine in background(only for dedicated)" },
	{ "-noavi", "disable AVI support" },
	{ "-nointro", "disable intro video" },
	{ "-nowcon", "disable win32 console" },
	{ "-noip", "disable TCP/IP" },
	{ "-noch", "disable crashhandler" },
	{ "-disablehelp", "disable this message" },
	{ "-dll <path>", "override server DLL path" },
	{ "-rodir <path>", "set read-only base directory, experimental" },
	{ "-gldebug", "enable OpenGL debug log through GL_EXT_debug_output, depends on platform" },
};

static const char *Host_UsageText(void)
{
	// The returned text lives in this one buffer, and the size passed to each append bounds the
	// whole text.
	static char text[2048];
	Q_strncpy(text, "Usage:\n\t    <talv_binary> [options] [+command1] [+command2 arg]\nAvailable options:\n", sizeof(text));
	for (const auto &o : usage_options)
		Q_strncat(text, va("   %-19s%s\n", o.option, o.desc), sizeof(text));
	return text;
}

static const struct { uint32_t bit; const char *line; } engine_features[] = {
	{ 0x1, "^3EXT:^7 Big world support enabled\n" },
	{ 0x2, "^3EXT:^7 Surfmeshes enabled\n" },
	{ 0x4, "^3EXT:^7 Deluxemap support enabled\n" },
	{ 0x8, "^3EXT:^7 Transform trace AABB enabled\n" },
	{ 0x10, "^3EXT:^7 Large lightmaps enabled\n" },
	{ 0x20, "^3EXT:^7 Legacy bug compensation enabled\n" },
};

void Host_PrintEngineFeatures(void)
{
	// The bits are independent: features 0x6 prints the surfmesh and deluxemap lines, and 0 prints
	// nothing.
	for (const auto &f : engine_features)
		if (host.features & f.bit)
			MsgDev(D_AICONSOLE, "%s", f.line);
}

static void Host_RemoveTrailingSlash(char *dir)
{
	size_t len = Q_strlen(dir);
	if (len > 1 && dir[len - 1] == '/') // "/" itself stays the root
		dir[len - 1] = 0;
}

// Expects host.developer to be zero on entry. -console gives 1; -dev with a number replaces that,
// and -dev without one adds 1.
static void Host_InitDeveloper(void)
{
	char dev_level[4];
	if (Sys_CheckParm("-console"))
		host.developer = 1;
	if (Sys_CheckParm("-dev")) {
		if (Sys_GetParmFromCmdLine("-dev", dev_level) && Q_isdigit(dev_level))
			host.developer = abs(Q_atoi(dev_level));
		else
			host.developer++;
	}
}

// The first start-up stage: options, directories, log, then the command, cvar and file systems. It
// ends with host.gamefolder filled, which the second stage in Host_Main relies on.
static void Host_InitCommon(int argc, char **argv, const char *progname, qboolean bChangeGame)
{
	Sys_ParseCommandLine(argc, argv);
	if (Sys_CheckParm("-daemonize")) {
		host.daemonized = true;
		Sys_Error("Daemonize not supported on this platform!");
	}
	host.enabledll = !Sys_CheckParm("-nodll");
	host.shutdown_issued = false;
	host.crashed = false;

	const char *basedir = getenv("TALVEX_BASEDIR");
	// An environment value is taken as it stands here; a wrong directory shows up only when
	// changing to it below, which is fatal.
	if (basedir)
		Q_strncpy(host.rootdir, basedir, sizeof(host.rootdir));
	else if (!Platform_GetCurrentDirectory(host.rootdir, sizeof(host.rootdir)))
		Sys_Error("couldn't determine current directory: %s", Platform_ErrorText());
	if (!Sys_GetParmFromCmdLine("-rodir", host.rodir)) {
		const char *rodir = getenv("TALVEX_RODIR");
		Q_strncpy(host.rodir, rodir ? rodir : "", sizeof(host.rodir));
	}
	if (!Sys_CheckParm("-disablehelp") && (Sys_CheckParm("-help") || Sys_CheckParm("-h") || Sys_CheckParm("--help")))
		Sys_Error("%s", Host_UsageText());
	// Trimmed after all sources have been tried, so the same form results whether the path came
	// from an option, the environment or the system.
	Host_RemoveTrailingSlash(host.rootdir);
	Host_RemoveTrailingSlash(host.rodir);

	host.state = HOST_INIT;
	host.developer = host.old_developer = 0;
	host.textmode = false;
	host.mempool = Mem_AllocPool("Zone Engine");
	Host_InitDeveloper();

	host.type = HOST_DEDICATED;
	host.con_showalways = true;
	host.mouse_visible = false;
	host.write_to_clipboard = false;

	if (host.rootdir[0] && !Platform_ChangeDirectory(host.rootdir))
		Sys_Error("Changing working directory to %s failed.\n", host.rootdir);
	MsgDev(D_INFO, "%s is working directory now\n", host.rootdir);

	Sys_InitLog();
	Q_strncpy(SI.ModuleName, progname[0] == '#' ? progname + 1 : progname, sizeof(SI.ModuleName));
	Sys_MergeCommandLine();
	// Raises low levels to 3 before the "developer" cvar is created below, so that cvar shows the
	// raised value.
	if (host.developer <= 2)
		host.developer = 3;
	host.old_developer = host.developer;
	MsgDev(D_NOTE, "Console initialized\n");

	// These come before the registrations below, which need the command and cvar tables in place.
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cmd_AddRestrictedCommand("clear", Host_Clear_f, "clear console history");
	Cvar_Get("developer", va("%i", host.developer), CVAR_INIT, "current developer level");
	Cmd_AddRestrictedCommand("exec", Host_Exec_f, "execute a script file");
	Cmd_AddCommand("memlist", Host_MemStats_f, "prints memory pool information");
	Cmd_AddRestrictedCommand("userconfigd", Host_Userconfigd_f, "execute all scripts from userconfig.d");
	Cvar_Get("cmd_scripting", "0", CVAR_ARCHIVE, "enable simple condition checking and variable operations");

	FS_Init();
	FS_LoadGameInfo(NULL);
	// The game info must be loaded first, since the folder name is copied out of it.
	Q_strncpy(host.gamefolder, SI.GameInfo->gamefolder, sizeof(host.gamefolder));
}

int Host_Main(int argc, char **argv, const char *progname, int bChangeGame, pfnChangeGame func)
{
	// setjmp returns 0 on the direct call and the run goes on. When Host_NewInstance jumps back it
	// returns nonzero, and the function leaves at once without reading any local. Being first, it
	// covers a game change asked for during start-up as well.
	if (setjmp(host_restart))
		return HOST_MAIN_RESTART;
	host.change_game = bChangeGame;
	pChangeGame = func;
	// a game change starts over: its start-up errors are as fatal as the first run's
	host.framecount = host.errorframe = 0;
	sys_hooks_t hooks = { NULL, NULL, Host_Shutdown };
	Sys_SetHooks(&hooks);
	Platform_InstallSignals();
	Host_InitCommon(argc, argv, progname, bChangeGame);

	if (host.developer > 2) {
		Cmd_AddRestrictedCommand("sys_error", Sys_Error_f, "just throw a fatal error to test shutdown procedures");
		Cmd_AddRestrictedCommand("host_error", Host_Error_f, "just throw a host error to test shutdown procedures");
		Cmd_AddRestrictedCommand("crash", Host_Crash_f, "a way to force a bus error for development reasons");
	}
	Host_RegisterCvars();
	Mod_Init();
	NET_Init();
	Netchan_Init();
	Netchan_SetStallHook(Host_Reconnect);

	// The cvar tells whether a callback was given, and the "game" command exists only when it is
	// "1".
	if (pChangeGame) {
		Cmd_AddCommand("game", Host_ChangeGame_f, "change active game/mod");
		Cvar_Get("host_allow_changegame", "1", CVAR_READ_ONLY, "whether changing game/mod is allowed");
	} else {
		Cvar_Get("host_allow_changegame", "0", CVAR_READ_ONLY, "allows to change games");
	}
	SV_Init();

	// This only queues text. The queue runs at the first Cbuf_Execute below, by which time "quit",
	// "exit" and the game library's start-up are done.
	Cbuf_AddText("stuffcmds\n");
	Cmd_AddCommand("quit", Host_Quit_f, "quit the game");
	Cmd_AddCommand("exit", Host_Quit_f, "quit the game");
	SV_InitGameProgs();

	Cbuf_AddText("exec config.cfg\n");
	// A map named on the command line takes the place of the default one.
	if (!Sys_CheckParm("+map"))
		Cbuf_AddText("startdefaultmap\n");
	// Forced to "0" and made read-only before the queue runs, so config.cfg executes with it
	// already locked.
	Cvar_FullSet("talvds_hacks", "0", CVAR_READ_ONLY);
	Cbuf_Execute();
	// Comes after the first pass over the queue, so network settings made by config.cfg are in
	// place.
	NET_Config(true, true);

	host.errorframe = 0;
	// Start-up is over: from here a shutdown reports "Server shutdown", unless Host_NewInstance
	// sets the flag again.
	host.change_game = false;
	// Text executed in the first pass could still use these two commands; anything run from here
	// on cannot.
	Cmd_RemoveCommand("setr");
	Cmd_RemoveCommand("setgl");
	Cbuf_Execute();
	Host_Userconfigd_f();
	// Queued again only if the flag shows the command line's commands have not run yet, which
	// avoids running them twice.
	if (!host.stuffcmdsrun)
		Cbuf_AddText("stuffcmds\n");
	// Only an undisturbed start-up moves on to HOST_FRAME; a state set meanwhile by something else
	// is kept.
	if (host.state == HOST_INIT)
		host.state = HOST_FRAME;
	while (!host.crashed && !host.shutdown_issued)
		Host_RunFrame();
	return 0;
}

// Returns only when there is no callback; otherwise control ends up in Host_Main. The jump drops
// the stack frames between, so callers must not hold C++ objects whose destructors have to run,
// and Host_Main must still be active.
void Host_NewInstance(const char *name, const char *finalmsg)
{
	if (!pChangeGame)
		return;
	// Set before the callback, because Host_Shutdown would otherwise overwrite finalmsg. A NULL
	// finalmsg leaves the earlier text in place.
	host.change_game = true;
	if (finalmsg)
		Q_strncpy(host.finalmsg, finalmsg, sizeof(host.finalmsg));
	pChangeGame(name);
	// the callback shut this run down: the command that asked must not go on, and the
	// caller of Host_Main starts the next run from its own stack
	longjmp(host_restart, 1);
}

void Host_Shutdown(void)
{
	if (host.shutdown_issued)
		return;
	// Marks the shutdown before any work, so an error raised by a step below cannot start the
	// teardown again. Host_InitCommon clears it for the next run.
	host.shutdown_issued = true;
	if (host.state != HOST_ERR_FATAL)
		host.state = HOST_SHUTDOWN;
	if (!host.change_game)
		Q_strncpy(host.finalmsg, "Server shutdown", sizeof(host.finalmsg));
	// The closing line has to be written before Log_Close.
	Log_Printf("Server shutdown\n");
	Log_Close();
	// The server stops before its game library is unloaded, and the file system and the host's
	// pool go after the subsystems above them. The system log closes last, leaving it open for
	// messages from the earlier steps.
	SV_Shutdown(false);
	SV_ShutdownFilter();
	SV_UnloadProgs();
	Mod_Shutdown();
	NET_Shutdown();
	Cmd_Shutdown();
	Netchan_Shutdown();
	FS_Shutdown();
	Mem_FreePool(&host.mempool);
	Sys_DestroyConsole();
	Sys_CloseLog();
}
