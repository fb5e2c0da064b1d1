// Console text through the executor and through the filter for untrusted text, on the dedicated
// server's commands and cvars (started afresh for every input). The first byte holds switches;
// the rest is two texts cut at a 0 byte: the operator's lines, run as typed, then the lines of an
// untrusted source, queued through the filter and run. While the untrusted lines run, a
// restricted command must not run and a local-only cvar must not change. With switch 2 both
// texts are queued before anything runs, as a frame may leave them, and nothing is checked.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "fuzz_env.h"

#define FUZZ_CONSOLE_TEXT 65536
#define FUZZ_CONSOLE_FRAMES 4 // runs of the buffer: "wait" leaves the rest for the next frame

// Not run here: "startdefaultmap" and "map" run the server configuration unfiltered by design, and the
// others look up host names.
static const char *const unregistered[] = { "startdefaultmap", "map", "logaddress", "net_showip", "net_restart" };

// Read-only scripts for "exec" and "userconfigd"; what the commands write goes to the game
// directory, emptied for every input.
static const struct { const char *name, *text; } scripts[] = {
	{ "fuzz.cfg", "alias greet \"echo hello\"\nset fuzz_value 1\ngreet\n" },
	{ "userconfig.d/one.cfg", "echo one; alias two \"echo two\"\n" },
};

static char gamedir[256], basedir[256];
static qboolean canary_ran;

static void Fuzz_Canary_f(void)
{
	canary_ran = true;
}

static void Fuzz_StartConsole(qboolean scripting)
{
	Fuzz_EmptyDir(gamedir);
	host.stuffcmdsrun = false;
	Fuzz_StartEngine(gamedir);
	FS_AddGameDirectory(basedir, FS_PATH_NOWRITE);
	for (const char *name : unregistered)
		Cmd_RemoveCommand(name);
	Cmd_AddRestrictedCommand("fuzz_restricted", Fuzz_Canary_f, "must not run from filtered text");
	Cvar_Get("fuzz_localonly", "0", CVAR_LOCALONLY, "must not change from filtered text");
	if (scripting)
		Cvar_Set("cmd_scripting", "1");
}

static void Fuzz_RunFrames(void)
{
	for (int i = 0; i < FUZZ_CONSOLE_FRAMES; i++)
		Cbuf_Execute();
	Cbuf_Clear();
}

void FuzzConsole_Init(void)
{
	const char *root = Fuzz_TempRoot("console");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	snprintf(basedir, sizeof(basedir), "%s/base/", root);
	mkdir(gamedir, 0755);
	mkdir(basedir, 0755);
	char path[512];
	snprintf(path, sizeof(path), "%suserconfig.d", basedir);
	mkdir(path, 0755);
	for (const auto &s : scripts) {
		snprintf(path, sizeof(path), "%s%s", basedir, s.name);
		Fuzz_WriteFile(path, s.text, strlen(s.text));
	}
	Fuzz_Quiet();
}

int FuzzConsole_Run(const uint8_t *data, size_t size)
{
	static char trusted[FUZZ_CONSOLE_TEXT], untrusted[FUZZ_CONSOLE_TEXT];
	if (size < 1)
		return 0;
	const uint8_t flags = *data++;
	size--;
	Fuzz_TakeText(&data, &size, trusted, sizeof(trusted));
	Fuzz_TakeText(&data, &size, untrusted, sizeof(untrusted));

	Fuzz_StartConsole((flags & 1) != 0);
	Cbuf_AddText(trusted);
	if (flags & 2) {
		Cbuf_AddFilterText(untrusted);
		Fuzz_RunFrames();
	} else {
		Fuzz_RunFrames();
		const convar_t *localonly = Cvar_FindVar("fuzz_localonly");
		const qboolean watched = localonly && (localonly->flags & CVAR_LOCALONLY);
		static char before[FUZZ_CONSOLE_TEXT]; // a value may be as long as a line
		before[0] = '\0';
		if (watched)
			Q_strncpy(before, localonly->string, sizeof(before));
		canary_ran = false;
		Cbuf_AddFilterText(untrusted);
		Fuzz_RunFrames();
		if (canary_ran || (watched && Q_strcmp(Cvar_VariableString("fuzz_localonly"), before)))
			abort();
	}
	Fuzz_StopEngine();
	return 0;
}

FUZZ_ENTRY(Console)
