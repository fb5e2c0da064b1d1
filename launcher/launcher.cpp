// The process entry: picks the game directory and hands over to the host; a game change
// restarts the host in this same process.
#include <stdlib.h>
#include "host.h"

static int g_iArgc;
static char **g_pszArgv;
static char szGameDir[128];

static void Launcher_ChangeGame(const char *progname)
{
	Q_strncpy(szGameDir, progname, sizeof(szGameDir));
	Host_Shutdown();
	exit(Host_Main(g_iArgc, g_pszArgv, szGameDir, true, Launcher_ChangeGame));
}

int main(int argc, char **argv)
{
	char gamedir[32] = { 0 };
	const char *env = getenv("TALVEX_GAMEDIR");
	Q_strncpy(gamedir, env ? env : "zirov", sizeof(gamedir));
	g_iArgc = argc;
	g_pszArgv = argv;
	return Host_Main(argc, argv, gamedir, false, Launcher_ChangeGame);
}
