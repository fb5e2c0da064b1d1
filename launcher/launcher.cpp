// The process entry: picks the game directory and runs the host; after a game change the
// host runs again in this same process, started from here.
#include <stdlib.h>
#include "host.h"

static int g_iArgc;
static char **g_pszArgv;
static char szGameDir[128];

static void Launcher_ChangeGame(const char *progname)
{
	Q_strncpy(szGameDir, progname, sizeof(szGameDir));
	Host_Shutdown();
}

int main(int argc, char **argv)
{
	char gamedir[32] = { 0 };
	const char *env = getenv("TALVEX_GAMEDIR");
	Q_strncpy(gamedir, env ? env : "zirov", sizeof(gamedir));
	g_iArgc = argc;
	g_pszArgv = argv;
	int status = Host_Main(argc, argv, gamedir, false, Launcher_ChangeGame);
	// the old run is never resumed: each run after a change starts on a fresh stack
	while (status == HOST_MAIN_RESTART)
		status = Host_Main(g_iArgc, g_pszArgv, szGameDir, true, Launcher_ChangeGame);
	return status;
}
