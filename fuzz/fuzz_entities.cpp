// Map entity text. The input is the text of a map's entity lump, spawned into the sample game on
// its map the way a level start spawns it: blocks of key/value pairs handed to the game, the
// world first. A refusal is the frame's Host_Error, after which the server is started again.
// Between inputs every entity is freed.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "fuzz_env.h"
#include "server.h"
#include "sv_spawn.h"

static char gamedir[300];

// The sample map loaded and waiting for its entities, as a map spawn leaves it; anything else
// means the harness itself is broken.
static void Fuzz_SpawnServer(void)
{
	if (setjmp(host.abortframe)) {
		fprintf(stderr, "fuzz_entities: the sample map did not start: %s\n", host.finalmsg);
		abort();
	}
	if (!SV_SpawnServer("arena", NULL) || sv.state != ss_loading)
		abort();
}

void FuzzEntities_Init(void)
{
	const char *root = Fuzz_TempRoot("entities");
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	mkdir(gamedir, 0755);
	Fuzz_Quiet();
	Fuzz_EnterRoot();
	Fuzz_StartGameEngine(root);
	host.framecount = 10; // past start-up, where a host error is fatal
	Cvar_Set("maxplayers", "4");
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", "0"); // several runs share the machine
	Fuzz_SpawnServer();
	Fuzz_LeaveRoot();
}

int FuzzEntities_Run(const uint8_t *data, size_t size)
{
	static char *text;
	text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	host.framecount++;
	Fuzz_EnterRoot();
	if (!setjmp(host.abortframe))
		SV_LoadFromFile("arena", text);
	free(text);
	if (sv.state == ss_loading) {
		SV_FreeEdicts();
		svgame.numEntities = svgame.globals->maxClients + 1;
	} else {
		Fuzz_SpawnServer(); // a refused text ended the server
	}
	Fuzz_EmptyDir(gamedir);
	Fuzz_LeaveRoot();
	return 0;
}

FUZZ_ENTRY(Entities)
