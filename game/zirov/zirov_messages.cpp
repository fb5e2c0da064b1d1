// zirov_messages.cpp — the game's user messages: a fixed-size one, a variable-size one and
// "HudText", registered at game start, one for the sign-on of every map, and console commands that send them to any destination
// or register one more while the map runs, so a test can watch what each client receives.
#include <stdlib.h>
#include <string.h>
#include "zirov.h"

static const char *Arg(int i)
{
	return g_engfuncs.pfnCmd_Argv(i);
}

static int msg_fixed, msg_variable, msg_hudtext;

// The destinations by name, in their numbers' order.
static const char *const zirov_dests[] = { "all", "one", "reliable", "signon", "pvs", "pas", "pvsreliable",
	"pasreliable", "oneunreliable", "spectators" };

// sg_msg <destination> <fixed|var|hud> [text] [x y z]: to the first player for the one-client
// destinations; a number names a destination too (even one outside the table)
static void Cmd_Message(void)
{
	int dest = atoi(Arg(1));
	for (int i = 0; i < (int)(sizeof(zirov_dests) / sizeof(zirov_dests[0])); i++)
		if (!strcmp(Arg(1), zirov_dests[i]))
			dest = i;
	const char *kind = Arg(2);
	const int number = !strcmp(kind, "fixed") ? msg_fixed : !strcmp(kind, "var") ? msg_variable : msg_hudtext;
	float origin[3] = { 0, 0, 0 };
	for (int i = 0; i < 3 && g_engfuncs.pfnCmd_Argc() > 6; i++)
		origin[i] = (float)atof(Arg(4 + i));
	g_engfuncs.pfnMessageBegin(dest, number, origin, g_engfuncs.pfnPEntityOfEntIndex(1));
	if (number == msg_fixed)
		g_engfuncs.pfnWriteLong(0x44332211);
	else
		g_engfuncs.pfnWriteString(Arg(3));
	g_engfuncs.pfnMessageEnd();
	Zirov_Print("zirov: msg %d %s\n", dest, kind);
}

// sg_usermsg <name> <size>
static void Cmd_UserMessage(void)
{
	Zirov_Print("zirov: usermsg %s = %d\n", Arg(1), g_engfuncs.pfnRegUserMsg(Arg(1), atoi(Arg(2))));
}

void Zirov_SignonMessages(void)
{
	g_engfuncs.pfnMessageBegin(MSGDEST_SIGNON, msg_variable, NULL, NULL);
	g_engfuncs.pfnWriteString("from the signon");
	g_engfuncs.pfnMessageEnd();
}

void Zirov_RegisterMessages(void)
{
	msg_fixed = g_engfuncs.pfnRegUserMsg("ZirovFixed", 4);
	msg_variable = g_engfuncs.pfnRegUserMsg("ZirovVar", -1);
	msg_hudtext = g_engfuncs.pfnRegUserMsg("HudText", -1);
	g_engfuncs.pfnAddServerCommand("sg_msg", Cmd_Message);
	g_engfuncs.pfnAddServerCommand("sg_usermsg", Cmd_UserMessage);
}
