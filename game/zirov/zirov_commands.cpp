// zirov_commands.cpp — console commands that call engine services and print their answers, so a
// test can drive the engine through the game library from the console.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "zirov.h"

static const char *Arg(int i)
{
	return g_engfuncs.pfnCmd_Argv(i);
}

static const char *Found(const void *p)
{
	return p ? "found" : "none";
}

// zirov_cvar <name>
static void Cmd_Cvar(void)
{
	Zirov_Print("zirov: cvar %s = \"%s\" (%g)\n", Arg(1), g_engfuncs.pfnCVarGetString(Arg(1)),
		(double)g_engfuncs.pfnCVarGetFloat(Arg(1)));
}

// zirov_setcvar <name> <value>
static void Cmd_SetCvar(void)
{
	g_engfuncs.pfnCVarSetString(Arg(1), Arg(2));
	Cmd_Cvar();
}

// zirov_random <low> <high>
static void Cmd_Random(void)
{
	Zirov_Print("zirov: random %d\n", (int)g_engfuncs.pfnRandomLong(atoi(Arg(1)), atoi(Arg(2))));
}

// zirov_crc <text>
static void Cmd_Crc(void)
{
	CRC32_t crc;
	g_engfuncs.pfnCRC32_Init(&crc);
	g_engfuncs.pfnCRC32_ProcessBuffer(&crc, Arg(1), (int)strlen(Arg(1)));
	Zirov_Print("zirov: crc %08x\n", (unsigned)g_engfuncs.pfnCRC32_Final(crc));
}

// zirov_info <info string> <key>
static void Cmd_Info(void)
{
	Zirov_Print("zirov: info %s = \"%s\"\n", Arg(2), g_engfuncs.pfnInfoKeyValue(Arg(1), Arg(2)));
}

// zirov_string <text>: a copy in the engine's strings, read back by offset and from the base
static void Cmd_String(void)
{
	const string_t s = g_engfuncs.pfnAllocString(Arg(1));
	Zirov_Print("zirov: string \"%s\" \"%s\" offset %s, 0 is \"%s\"\n", g_engfuncs.pfnSzFromIndex(s),
		GameString(gpGlobals, s), s ? "nonzero" : "zero", g_engfuncs.pfnSzFromIndex(0));
}

// zirov_edicts: the slot conversions on the first client slot
static void Cmd_Edicts(void)
{
	edict_t *client = g_engfuncs.pfnPEntityOfEntIndex(1);
	const int offset = g_engfuncs.pfnEntOffsetOfPEntity(client);
	Zirov_Print("zirov: edicts %d clients %d, client index %d, offset back %s, off by one %s, after the clients %s\n",
		gpGlobals->maxEntities, gpGlobals->maxClients, g_engfuncs.pfnIndexOfEdict(client),
		g_engfuncs.pfnPEntityOfEntOffset(offset) == client ? "same" : "other",
		Found(g_engfuncs.pfnPEntityOfEntOffset(offset + 1)),
		Found(g_engfuncs.pfnPEntityOfEntIndex(gpGlobals->maxClients + 1)));
}

// zirov_entity <classname>: made through the engine, found again by its variables and its class
// name, then removed
static void Cmd_Entity(void)
{
	edict_t *e = g_engfuncs.pfnCreateNamedEntity(g_engfuncs.pfnAllocString(Arg(1)));
	if (!e) {
		Zirov_Print("zirov: entity %s none\n", Arg(1));
		return;
	}
	Zirov_Print("zirov: entity %s at %d, by vars %s, by class %s, in use %d\n", Arg(1), g_engfuncs.pfnIndexOfEdict(e),
		g_engfuncs.pfnFindEntityByVars(&e->v) == e ? "same" : "other",
		g_engfuncs.pfnFindEntityByString(NULL, "classname", Arg(1)) == e ? "same" : "other",
		g_engfuncs.pfnNumberOfEntities());
	g_engfuncs.pfnRemoveEntity(e);
}

// zirov_function <name>: a function of this library by its export name, and the name back
static void Cmd_Function(void)
{
	void *function = g_engfuncs.pfnFunctionFromName(Arg(1));
	const char *name = function ? g_engfuncs.pfnNameForFunction(function) : NULL;
	Zirov_Print("zirov: function %s -> %s\n", Arg(1), name ? name : "none");
}

// zirov_args ...
static void Cmd_Args(void)
{
	const char *args = g_engfuncs.pfnCmd_Args();
	Zirov_Print("zirov: args %d [%s] [%s]\n", g_engfuncs.pfnCmd_Argc(), Arg(1), args ? args : "");
}

// zirov_checkparm <option>
static void Cmd_CheckParm(void)
{
	char *next = NULL;
	const int at = g_engfuncs.CheckParm(Arg(1), &next);
	Zirov_Print("zirov: checkparm %s at %d next %s\n", Arg(1), at, next ? next : "none");
}

// zirov_pending: slots whose services are not built yet answer with nothing, and say so once
static void Cmd_Pending(void)
{
	const int first = (int)g_engfuncs.pfnGetApproxWavePlayLen("zirov.wav");
	const int second = (int)g_engfuncs.pfnGetApproxWavePlayLen("zirov.wav");
	Zirov_Print("zirov: pending %d %d %d\n", first, second, g_engfuncs.pfnGetEntityIllum(NULL));
}

// zirov_alert <level> <text>
static void Cmd_Alert(void)
{
	g_engfuncs.pfnAlertMessage((ALERT_TYPE)atoi(Arg(1)), "%s\n", Arg(2));
}

// zirov_filesize <name>
static void Cmd_FileSize(void)
{
	Zirov_Print("zirov: filesize %s %d\n", Arg(1), g_engfuncs.pfnGetFileSize(Arg(1)));
}

// zirov_servercmd <command line>: queued as the game's console text, which runs filtered
static void Cmd_ServerCommand(void)
{
	char line[512];
	snprintf(line, sizeof(line), "%s\n", g_engfuncs.pfnCmd_Args() ? g_engfuncs.pfnCmd_Args() : "");
	g_engfuncs.pfnServerCommand(line);
}

static const struct { const char *name; void (*function)(void); } zirov_commands[] = {
	{ "zirov_cvar", Cmd_Cvar }, { "zirov_setcvar", Cmd_SetCvar }, { "zirov_random", Cmd_Random },
	{ "zirov_crc", Cmd_Crc }, { "zirov_info", Cmd_Info }, { "zirov_string", Cmd_String },
	{ "zirov_edicts", Cmd_Edicts }, { "zirov_entity", Cmd_Entity }, { "zirov_function", Cmd_Function }, { "zirov_args", Cmd_Args },
	{ "zirov_checkparm", Cmd_CheckParm }, { "zirov_pending", Cmd_Pending }, { "zirov_alert", Cmd_Alert },
	{ "zirov_filesize", Cmd_FileSize }, { "zirov_servercmd", Cmd_ServerCommand },
};

void Zirov_RegisterCommands(void)
{
	for (const auto &c : zirov_commands)
		g_engfuncs.pfnAddServerCommand(c.name, c.function);
	Zirov_RegisterPhysicsCommands();
	Zirov_RegisterClientCommands();
	Zirov_RegisterMoveCommands();
}
