// Operator console commands of the server.
#include "common.h"
#include "cmd.h"
#include "cvar.h"
#include "server.h"

static void SV_StartDefaultMap_f(void)
{
	if (Cmd_Argc() != 1) {
		Msg("Usage: startdefaultmap\n");
		return;
	}
	if (!host.stuffcmdsrun)
		Cbuf_Execute();
	Cbuf_AddText(va("exec %s\n", Cvar_VariableString("servercfgfile")));
	Cbuf_Execute();
	const char *map = Cvar_VariableString("defaultmap");
	if (*map)
		Cbuf_AddText(va("map %s\n", map));
	else
		Msg("Please add \"defaultmap\" cvar with default map name to your server.cfg!\n");
}

void SV_InitOperatorCommands(void)
{
	Cmd_AddCommand("startdefaultmap", SV_StartDefaultMap_f, "start default map in dedicated server");
}
