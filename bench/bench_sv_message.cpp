// The cost of a game message on a full server: the fat visibility set of a snapshot, a message
// to the clients that see a point, and one built through the engine functions for everyone, on
// a built map of two rooms joined by a bent corridor with 32 spawned clients spread over it.
#include <benchmark/benchmark.h>
#include "bench_gameroot.h"
#include "mathlib.h"
#include "net_buffer.h"
#include "sv_message.h"

#define BENCH_CLIENTS 32

static globalvars_t bench_globals;
static void BenchLoadMap(void)
{
	static const char text[] = "world -768 -512 0 768 512 192 wall\n"
							   "solid -272 -512 0 -256 256 192 wall\n"
							   "solid -272 256 128 -256 512 192 lintel\n"
							   "solid -16 -512 0 16 256 192 baffle\n"
							   "solid 256 -256 0 272 512 192 wall\n"
							   "solid 256 -512 128 272 -256 192 lintel\n"
							   "solid -576 -128 0 -512 -64 64 crate\n"
							   "solid 512 64 0 576 128 64 crate\n";
	Bench_LoadWorld(text);
	if (!worldmodel->visdata) {
		fprintf(stderr, "the bench map has no visibility\n");
		abort();
	}
}

// A point on a grid over the map, by number.
static void BenchPoint(int i, vec3_t p)
{
	VectorSet(p, -736 + (float)(i * 97 % 1472), -480 + (float)(i * 61 % 960), 36 + (float)(i * 13 % 120));
}

static void BenchInit(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	Bench_StartGameRoot();
	BenchLoadMap();

	svgame.globals = &bench_globals;
	svgame.mempool = Mem_AllocPool("Server Edicts Zone");
	bench_globals.maxEntities = 256;
	bench_globals.maxClients = BENCH_CLIENTS;
	svgame.edicts = (edict_t *)Mem_Alloc(svgame.mempool, sizeof(edict_t) * bench_globals.maxEntities);
	svgame.numEntities = BENCH_CLIENTS + 1;
	svs.clients = (sv_client_t *)Mem_Alloc(host.mempool, sizeof(sv_client_t) * BENCH_CLIENTS);
	svs.maxclients = BENCH_CLIENTS;
	for (int i = 0; i < BENCH_CLIENTS; i++) {
		sv_client_t *cl = &svs.clients[i];
		cl->edict = svgame.edicts + 1 + i;
		cl->state = cs_spawned;
		cl->hasusrmsgs = true;
		BF_Init(&cl->netchan.message, "Reliable", cl->netchan.message_buf, sizeof(cl->netchan.message_buf));
		BF_Init(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf));
		BenchPoint(i, cl->viewPoint);
	}
	BF_Init(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf));
	sv.state = ss_active;
}

static void BenchClearClients(void)
{
	for (int i = 0; i < BENCH_CLIENTS; i++) {
		BF_Clear(&svs.clients[i].datagram);
		BF_Clear(&svs.clients[i].netchan.message);
	}
}

static void BM_SetFatPVS(benchmark::State &state)
{
	BenchInit();
	int i = 0;
	for (auto _ : state) {
		vec3_t p;
		BenchPoint(i++, p);
		benchmark::DoNotOptimize(pfnSetFatPVS(p));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetFatPVS);

// 16 bytes to the clients that see a point; the receivers' buffers are emptied as part of it.
static void BM_SV_Send_PVS(benchmark::State &state)
{
	BenchInit();
	int i = 0, receivers = 0;
	for (auto _ : state) {
		vec3_t p;
		BenchPoint(i++ * 7, p);
		for (int b = 0; b < 16; b++)
			BF_WriteByte(&sv.multicast, b);
		receivers += SV_Send(MSGDEST_PVS, p, NULL, false);
		BenchClearClients();
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["receivers"] = benchmark::Counter(receivers, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SV_Send_PVS);

// A user message of a short string and 8 bytes for everyone, through the engine functions.
static void BM_MessageToAll(benchmark::State &state)
{
	BenchInit();
	const int number = pfnRegUserMsg("BenchText", -1);
	for (auto _ : state) {
		pfnMessageBegin(MSGDEST_ALL, number, NULL, NULL);
		for (int b = 0; b < 8; b++)
			pfnWriteByte(b);
		pfnWriteString("a line of text\\n");
		pfnMessageEnd();
		BenchClearClients();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageToAll);
