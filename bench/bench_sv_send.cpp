// The send loop's speed: 32 spawned clients that each see 300 entities, a third of which move
// every frame, each client acknowledging its last snapshot so that every datagram is a delta one
// with client data and two weapons. The sample game's delta tables code the records; the game
// library is replaced by stand-ins that copy the entities' variables.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "mathlib.h"
#include "net_encode.h"
#include "server.h"

// Times SV_SendClientMessages on a server state filled in by hand, with no map load and no real
// connections. BenchInit sets up the engine's globals once and installs the four callbacks through
// which entities, client data and weapons are read. The timed loop then moves entities, makes each
// client due for a message, sends, and steps the clocks. The state outlives a call of the
// benchmark, so sequences and positions carry on into the next.
#define BENCH_CLIENTS 32
#define BENCH_ENTITIES 300

static globalvars_t bench_globals;
static gameinfo_t bench_game;

// Both sets are NULL and BenchAddToFullPack ignores the one it is given, so visibility culls no
// entity.
static void BenchVisibility(edict_t *, edict_t *, unsigned char **pvs, unsigned char **pas)
{
	*pvs = *pas = NULL;
}

static int BenchAddToFullPack(entity_state_t *state, int e, edict_t *ent, edict_t *, int, int player, unsigned char *)
{
	// Returning 0 leaves the entity out. The world drops out here by its modelindex of 0, while
	// players, also 0, stay because of the player argument.
	if (!player && !ent->v.modelindex)
		return 0;
	// Fields not copied below must read as zero, or leftover bytes could show up as changes in the
	// delta.
	memset(state, 0, sizeof(*state));
	state->number = e;
	state->entityType = ENTITY_NORMAL;
	VectorCopy(ent->v.origin, state->origin);
	VectorCopy(ent->v.angles, state->angles);
	VectorCopy(ent->v.mins, state->mins);
	VectorCopy(ent->v.maxs, state->maxs);
	state->modelindex = ent->v.modelindex;
	state->movetype = ent->v.movetype;
	state->solid = (short)ent->v.solid;
	state->frame = ent->v.frame;
	return 1;
}

static void BenchClientData(const edict_t *ent, int, clientdata_t *cd)
{
	VectorCopy(ent->v.origin, cd->origin);
	VectorCopy(ent->v.velocity, cd->velocity);
	cd->health = ent->v.health;
	cd->maxspeed = 320.0f;
}

static int BenchWeapons(edict_t *, weapon_data_t *info)
{
	info[1].m_iId = 1, info[1].m_iClip = 12;
	info[2].m_iId = 2, info[2].m_iClip = 4;
	return 1;
}

static void BenchLoadTables(void)
{
	// the sample game's tables, beside this file in the source tree
	std::string path = __FILE__;
	// Cuts the file name off the compile-time path: bench/bench_sv_send.cpp becomes
	// bench/../sample/zirov/delta.lst.
	path = path.substr(0, path.rfind('/')) + "/../sample/zirov/delta.lst";
	FILE *f = fopen(path.c_str(), "rb");
	if (!f)
		abort();
	std::string text;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
		text.append(buf, n);
	fclose(f);
	Delta_InitFromText(text.data());
}

static void BenchInit(void)
{
	static bool done;
	// The benchmark library may call the function several times to settle on an iteration count;
	// pools, edicts and clients must be made only once.
	if (done)
		return;
	done = true;
	host.mempool = Mem_AllocPool("Zone Engine");
	host.developer = 0;
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	NET_Init();
	Netchan_Init();
	SV_Init();
	bench_game.max_edicts = 1024;
	SI.GameInfo = &bench_game;
	BenchLoadTables();

	svgame.globals = &bench_globals;
	svgame.mempool = Mem_AllocPool("Server Edicts Zone");
	bench_globals.maxEntities = bench_game.max_edicts;
	bench_globals.maxClients = BENCH_CLIENTS;
	svgame.edicts = (edict_t *)Mem_Alloc(svgame.mempool, sizeof(edict_t) * bench_globals.maxEntities);
	for (int i = 0; i < bench_globals.maxEntities; i++)
		svgame.edicts[i].free = true;
	// Slot 0 is the world, 1 to 32 are the clients' players and 33 to 332 the plain entities: 333
	// of 1024 slots.
	svgame.numEntities = 1 + BENCH_CLIENTS + BENCH_ENTITIES;
	for (int i = 0; i < svgame.numEntities; i++) {
		edict_t *e = svgame.edicts + i;
		e->free = false;
		e->v.origin[0] = (float)(i % 32) * 64.0f;
		e->v.origin[1] = (float)(i / 32) * 64.0f;
		e->v.modelindex = i > BENCH_CLIENTS ? 2 + i % 5 : 0;
		e->v.mins[0] = e->v.mins[1] = -16, e->v.maxs[0] = e->v.maxs[1] = 16, e->v.maxs[2] = 32;
		e->v.health = 100;
	}
	svgame.dllFuncs.pfnSetupVisibility = BenchVisibility;
	svgame.dllFuncs.pfnAddToFullPack = BenchAddToFullPack;
	svgame.dllFuncs.pfnUpdateClientData = BenchClientData;
	svgame.dllFuncs.pfnGetWeaponData = BenchWeapons;

	svs.maxclients = BENCH_CLIENTS;
	svs.clients = (sv_client_t *)Mem_Alloc(host.mempool, sizeof(sv_client_t) * BENCH_CLIENTS);
	svs.baselines = (entity_state_t *)Mem_Alloc(host.mempool, sizeof(entity_state_t) * (size_t)bench_game.max_edicts);
	SV_AllocPacketEntities(BENCH_CLIENTS);
	BF_Init(&sv.datagram, "Datagram", sv.datagram_buf, sizeof(sv.datagram_buf));
	BF_Init(&sv.spectator_datagram, "Spectator", sv.spectator_buf, sizeof(sv.spectator_buf));
	BF_Init(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
	netadr_t loop = {};
	loop.type = NA_LOOPBACK;
	for (int i = 0; i < BENCH_CLIENTS; i++) {
		sv_client_t *cl = &svs.clients[i];
		cl->state = cs_spawned;
		cl->edict = svgame.edicts + 1 + i;
		cl->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		Netchan_Setup(NS_SERVER, &cl->netchan, loop, 1000 + i);
		BF_Init(&cl->datagram, "Datagram C", cl->datagram_buf, sizeof(cl->datagram_buf));
		cl->delta_sequence = -1;
		cl->local_weapons = true;
		cl->cl_updaterate = 0.05;
		for (auto &ei : cl->events.ei)
			ei.packet_index = ei.entity_index = -1;
		Q_snprintf(cl->name, sizeof(cl->name), "bench%i", i);
	}
	sv.state = ss_active;
	host.frametime = 0.05;
	host.realtime = 100.0;
	sv.time = 1.0;
}

static void BM_SV_SendClientMessages(benchmark::State &state)
{
	BenchInit();
	int frame = 0;
	int64_t bytes = 0;
	for (auto _ : state) {
		// Frame 0 moves 33, 36, 39 and so on, frame 1 starts at 34 and frame 2 at 35: 100 entities
		// each time, and each entity once in three frames.
		for (int i = 1 + BENCH_CLIENTS + frame % 3; i < svgame.numEntities; i += 3)
			svgame.edicts[i].v.origin[2] += 1.0f;
		for (int i = 0; i < BENCH_CLIENTS; i++) {
			sv_client_t *cl = &svs.clients[i];
			// Acknowledges the last packet sent by its low 8 bits: an outgoing_sequence of 258
			// gives 1. In the very first frame nothing has gone out yet, so the -1 from BenchInit
			// stays.
			if (frame)
				cl->delta_sequence = (cl->netchan.outgoing_sequence - 1) & 0xff;
			// Zero lies behind host.realtime, which starts at 100, so the client is due at once;
			// the fresh last_received keeps it from looking silent as realtime advances.
			cl->next_messagetime = 0.0;
			cl->netchan.last_received = host.realtime;
			// Subtracting the running total here and adding it after the send leaves this frame's
			// bytes: 5000 before and 5300 after add 300.
			bytes -= cl->netchan.total_sended;
		}
		SV_SendClientMessages();
		for (int i = 0; i < BENCH_CLIENTS; i++)
			bytes += svs.clients[i].netchan.total_sended;
		host.realtime += host.frametime;
		sv.time += host.frametime;
		frame++;
	}
	state.counters["bytes_per_client"] = benchmark::Counter((double)bytes / (double)state.iterations() / BENCH_CLIENTS);
	state.SetItemsProcessed(state.iterations() * BENCH_CLIENTS);
}
BENCHMARK(BM_SV_SendClientMessages)->Unit(benchmark::kMillisecond);
