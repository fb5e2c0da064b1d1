// The host: two-stage start-up, the frame loop, recoverable errors and the once-only shutdown.
#include <stdlib.h>
#include "common.h"
#include "platform.h"

host_parm_t host;
sysinfo_t SI;

static pfnChangeGame pChangeGame;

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
	// Static because the caller gets a pointer to it; each call rebuilds the text from the start.
	static char text[2048];
	Q_strncpy(text, "Usage:\n\t    <talv_binary> [options] [+command1] [+command2 arg]\nAvailable options:\n", sizeof(text));
	// Option names are padded to 19 columns: "-log" gets 15 spaces after it, so the descriptions
	// line up.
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

// Tests each bit on its own and prints in table order: features 0x21 gives the big world line and
// the legacy bug line.
void Host_PrintEngineFeatures(void)
{
	for (const auto &f : engine_features)
		if (host.features & f.bit)
			MsgDev(D_AICONSOLE, "%s", f.line);
}

static void Host_RemoveTrailingSlash(char *dir)
{
	size_t len = Q_strlen(dir);
	// The length test keeps an empty name from reading dir[-1]. At most one slash goes: "/a//"
	// becomes "/a/".
	if (len && dir[len - 1] == '/')
		dir[len - 1] = 0;
}

static void Host_InitDeveloper(void)
{
	char dev_level[4];
	if (Sys_CheckParm("-console"))
		host.developer = 1;
	// A numeric argument sets the level outright, replacing the 1 from -console. Without one, -dev
	// adds a step, so "-console -dev" gives 2.
	if (Sys_CheckParm("-dev")) {
		if (Sys_GetParmFromCmdLine("-dev", dev_level) && Q_isdigit(dev_level))
			host.developer = abs(Q_atoi(dev_level));
		else
			host.developer++;
	}
}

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

	// The environment variable wins over the current directory, which is asked for only when the
	// variable is unset.
	const char *basedir = getenv("TALVEX_BASEDIR");
	if (basedir)
		Q_strncpy(host.rootdir, basedir, sizeof(host.rootdir));
	else if (!Platform_GetCurrentDirectory(host.rootdir, sizeof(host.rootdir)))
		Sys_Error("couldn't determine current directory: %s", Platform_ErrorText());
	// The command line comes first, then the environment; with neither, rodir is the empty string.
	if (!Sys_GetParmFromCmdLine("-rodir", host.rodir)) {
		const char *rodir = getenv("TALVEX_RODIR");
		Q_strncpy(host.rodir, rodir ? rodir : "", sizeof(host.rodir));
	}
	if (!Sys_CheckParm("-disablehelp") && (Sys_CheckParm("-help") || Sys_CheckParm("-h") || Sys_CheckParm("--help")))
		Sys_Error("%s", Host_UsageText());
	Host_RemoveTrailingSlash(host.rootdir);
	Host_RemoveTrailingSlash(host.rodir);

	host.state = HOST_INIT;
	// Cleared before Host_InitDeveloper, which may increment the level and so needs a known start.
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
	// One leading '#' is dropped from the program name: "#game" is stored as "game".
	Q_strncpy(SI.ModuleName, progname[0] == '#' ? progname + 1 : progname, sizeof(SI.ModuleName));
	Sys_MergeCommandLine();
	// The level never leaves here below 3: "-dev 1" ends as 3, while "-dev 5" stays 5.
	// old_developer is taken after this, so both agree.
	if (host.developer <= 2)
		host.developer = 3;
	host.old_developer = host.developer;
	MsgDev(D_NOTE, "Console initialized\n");
}

int Host_Main(int argc, char **argv, const char *progname, int bChangeGame, pfnChangeGame func)
{
	host.change_game = bChangeGame;
	pChangeGame = func;
	Platform_InstallSignals();
	Host_InitCommon(argc, argv, progname, bChangeGame);

	host.errorframe = 0;
	// Held at the caller's value only during start-up. Once cleared, Host_Shutdown writes its
	// standard final message.
	host.change_game = false;
	if (host.state == HOST_INIT)
		host.state = HOST_FRAME;
	// Both flags are read between frames, so a frame that sets one still runs until Host_RunFrame
	// returns.
	while (!host.crashed && !host.shutdown_issued)
		Host_RunFrame();
	return 0;
}

void Host_Shutdown(void)
{
	if (host.shutdown_issued)
		return;
	// Set before the teardown, so a nested call returns at once and nothing is freed twice.
	host.shutdown_issued = true;
	// A fatal error keeps its state, so later code can still tell it from an ordinary shutdown.
	if (host.state != HOST_ERR_FATAL)
		host.state = HOST_SHUTDOWN;
	if (!host.change_game)
		Q_strncpy(host.finalmsg, "Server shutdown", sizeof(host.finalmsg));
	Mem_FreePool(&host.mempool);
	Sys_DestroyConsole();
	Sys_CloseLog();
}
