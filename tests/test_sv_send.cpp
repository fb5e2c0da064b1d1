// The snapshot writer in process: the game's visible states stand in for pfnAddToFullPack, the
// datagram pieces are written for a spawned client and decoded by the scripted client's readers
// with the tables of this game start.
// Then a level of the sample game with two clients: the bytes of a fixed run, and its
// level-change trigger.
#include <map>
#include "sv_net_env.h"
#include "cmd.h"
#include "crclib.h"
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_encode.h"
#include "random.h"
#include "sv_pmove.h"
#include "sv_world.h"
#include "test_client.h"

static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);
static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new ServerNetEnv);

namespace
{

// What the stand-in game answers: entity slot -> the state it writes (its number may differ).
std::map<int, entity_state_t> pack;

int Pack(entity_state_t *state, int e, edict_t *, edict_t *, int, int, unsigned char *)
{
	auto it = pack.find(e);
	if (it == pack.end())
		return 0;
	*state = it->second;
	return 1;
}

void NoSets(edict_t *, edict_t *, unsigned char **pvs, unsigned char **pas)
{
	*pvs = *pas = NULL;
}

// Records the views asked for and the host flags each entity was offered with; gives a set.
std::vector<int> views;
std::map<int, int> offered_flags;
unsigned char someset[4];

void RecordedSets(edict_t *view, edict_t *, unsigned char **pvs, unsigned char **pas)
{
	views.push_back((int)(view - svgame.edicts));
	*pvs = *pas = someset;
}

int RecordedPack(entity_state_t *state, int e, edict_t *ent, edict_t *host, int hostflags, int player, unsigned char *set)
{
	offered_flags[e] = hostflags;
	return Pack(state, e, ent, host, hostflags, player, set);
}

entity_state_t State(int number, float x)
{
	entity_state_t s = {};
	s.entityType = ENTITY_NORMAL;
	s.number = number;
	s.origin[0] = x;
	s.modelindex = 1;
	return s;
}

class Send : public ServerTest
{
protected:
	DLL_FUNCTIONS saved = {};
	TestClient tc;
	sv_client_t *cl = nullptr;

	void SetUp() override
	{
		ServerTest::SetUp();
		StartServer(2);
		saved = svgame.dllFuncs;
		svgame.dllFuncs.pfnAddToFullPack = Pack;
		svgame.dllFuncs.pfnSetupVisibility = NoSets;
		sv.state = ss_active;
		sv.time = 5.0;
		for (int i = 0; i < 12; i++)
			SV_AllocEdict();
		pack.clear();
		netadr_t adr = {};
		adr.type = NA_LOOPBACK;
		cl = Spawn(0, adr);
		tc.maxclients = svs.maxclients;
	}

	void TearDown() override
	{
		svgame.dllFuncs = saved;
		ServerTest::TearDown();
	}

	sv_client_t *Spawn(int slot, netadr_t adr)
	{
		sv_client_t *c = &svs.clients[slot];
		Netchan_Setup(NS_SERVER, &c->netchan, adr, 1000 + slot);
		c->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		c->state = cs_spawned;
		c->delta_sequence = -1;
		c->netchan.last_received = host.realtime;
		c->edict->free = false;
		for (auto &ei : c->events.ei)
			ei.packet_index = ei.entity_index = -1;
		Q_snprintf(c->name, sizeof(c->name), "p%i", slot);
		return c;
	}

	// One datagram's snapshot, "sent" on the next sequence and decoded; the console output.
	std::string Snapshot()
	{
		static byte buf[NET_MAX_MESSAGE];
		sizebuf_t msg;
		BF_Init(&msg, "Snapshot", buf, sizeof(buf));
		BF_WriteByte(&msg, svc_time);
		BF_WriteFloat(&msg, (float)sv.time);
		const std::string out = Blackbox_CaptureStdout([&] {
			SV_WriteClientdataToMessage(cl, &msg);
			SV_WriteEntitiesToClient(cl, &msg);
		});
		EXPECT_FALSE(msg.bOverflow);
		Decode(buf, BF_GetNumBytesWritten(&msg), cl->netchan.outgoing_sequence);
		cl->netchan.outgoing_sequence++;
		return out;
	}

	void Decode(byte *data, int size, int sequence)
	{
		sizebuf_t in;
		BF_Init(&in, "Received", data, size);
		tc.chan.incoming_sequence = sequence;
		TestClient_ParseMessage(&tc, &in);
		EXPECT_EQ(tc.error, "");
	}

	// The client acknowledges its latest snapshot.
	void Ack() { cl->delta_sequence = tc.snapshot.sequence & 0xff; }

	std::map<int, float> Received() const
	{
		std::map<int, float> got;
		for (const auto &e : tc.snapshot.entities)
			got[e.first] = e.second.origin[0];
		return got;
	}

	// Runs fn past start-up, where a Host_Error recovers; true when one aborted it.
	static bool HostErrorIn(const std::function<void()> &fn, std::string *out)
	{
		volatile bool aborted = true;
		host.framecount = 10;
		*out = Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe)) {
				fn();
				aborted = false;
			}
		});
		host.framecount = host.errorframe = 0;
		return aborted;
	}
};

// Full, then deltas against the acknowledged frame: changed, new and removed entities, and one
// that stays unchanged; the 64-bit counter runs past 2^31 on the way, and a list wraps the ring.
TEST_F(Send, DeltaSnapshotsTrackNewChangedAndRemovedEntities)
{
	const struct
	{
		int64_t counter; // next_client_entities before the first snapshot
	} cases[] = { { 0 }, { (int64_t(1) << 31) - 2 }, { (int64_t(1) << 32) + 7 },
		{ int64_t(svs.num_client_entities) * 3 - 2 } }; // the first list runs over the ring's end
	for (const auto &c : cases) {
		svs.next_client_entities = c.counter;
		cl->delta_sequence = -1;
		pack = { { 1, State(1, 10) }, { 5, State(5, 50) }, { 7, State(7, 70) } };
		Snapshot();
		EXPECT_FALSE(tc.snapshot.delta);
		EXPECT_EQ(Received(), (std::map<int, float>{ { 1, 10 }, { 5, 50 }, { 7, 70 } }));

		Ack();
		pack = { { 1, State(1, 11) }, { 7, State(7, 70) }, { 9, State(9, 90) } };
		Snapshot();
		EXPECT_TRUE(tc.snapshot.delta) << c.counter;
		EXPECT_EQ(Received(), (std::map<int, float>{ { 1, 11 }, { 7, 70 }, { 9, 90 } })) << c.counter;

		Ack();
		pack = { { 9, State(9, 91) } };
		Snapshot();
		EXPECT_TRUE(tc.snapshot.delta);
		EXPECT_EQ(Received(), (std::map<int, float>{ { 9, 91 } })) << c.counter;
		EXPECT_GT(svs.next_client_entities, c.counter);
		EXPECT_EQ(cl->frames[(tc.snapshot.sequence) & SV_UPDATE_MASK].first_entity, svs.next_client_entities - 1);
	}
}

TEST_F(Send, DeltaFromAnOverwrittenFrameFallsBackToAFullList)
{
	pack = { { 3, State(3, 30) }, { 4, State(4, 40) } };
	Snapshot();
	Ack();
	svs.next_client_entities += svs.num_client_entities; // as if the ring went round since
	pack = { { 4, State(4, 41) } };
	const std::string out = Snapshot();
	EXPECT_NE(out.find("p0: delta request from out of date entities."), std::string::npos) << out;
	EXPECT_FALSE(tc.snapshot.delta);
	EXPECT_EQ(Received(), (std::map<int, float>{ { 4, 41 } }));
}

// Numbers outside 1..max entities-1 are dropped before any baseline is read; a state may carry
// another slot's number than the entity asked about.
TEST_F(Send, StatesWithNumbersOutsideTheSlotsAreDropped)
{
	const int max = SI.GameInfo->max_edicts;
	pack = { { 1, State(0, 1) }, { 2, State(-1, 2) }, { 3, State(max, 3) }, { 4, State(70000, 4) },
		{ 5, State(6, 60) }, { 7, State(max - 1, 7) } };
	const std::string out = Snapshot();
	EXPECT_NE(out.find("bad entity number"), std::string::npos) << out;
	EXPECT_EQ(Received(), (std::map<int, float>{ { 6, 60 }, { max - 1, 7 } }));
}

TEST_F(Send, DuplicatedEntityStopsTheFrame)
{
	pack = { { 2, State(8, 1) }, { 8, State(8, 2) }, { 9, State(9, 3) } };
	std::string out;
	static byte buf[NET_MAX_MESSAGE];
	sizebuf_t msg;
	BF_Init(&msg, "Snapshot", buf, sizeof(buf));
	EXPECT_TRUE(HostErrorIn([&] { SV_WriteEntitiesToClient(cl, &msg); }, &out));
	EXPECT_NE(out.find("SV_SortEntities: duplicated entity"), std::string::npos) << out;
}

// 40 queued events: 31 go, all are gone; the invoker decides the packet index and which
// arguments travel.
TEST_F(Send, QueuedEventsAreSentAndCleared)
{
	pack = { { 2, State(2, 0) }, { 4, State(4, 0) } };
	event_info_t *ei = cl->events.ei;
	auto queue = [&](int slot, int index, int entity, int flags, float fire_time) {
		ei[slot].index = (uint16_t)index;
		ei[slot].entity_index = (int16_t)entity;
		ei[slot].fire_time = fire_time;
		ei[slot].args.flags = flags;
		ei[slot].args.entindex = entity == -1 ? 0 : entity;
		ei[slot].args.origin[0] = 100.0f;
		ei[slot].args.angles[1] = 90.0f;
		ei[slot].args.velocity[2] = 5.0f;
		ei[slot].args.iparam1 = slot;
	};
	queue(0, 7, 4, 0, 0.0f);             // in the snapshot at position 1: no origin or angles
	queue(1, 8, 4, FEVENT_ORIGIN, 0.25f); // its origin stays
	queue(2, 9, 11, 0, 0.0f);             // not in the snapshot
	queue(3, 10, -1, FEVENT_ORIGIN, 0.0f); // no invoker: a world event
	for (int i = 4; i < 40; i++)
		queue(i + 10, 20 + i, -1, 0, 0.0f);
	Snapshot();
	ASSERT_EQ(tc.events_received.size(), 31u);
	const TestEvent *ev = tc.events_received.data();
	EXPECT_EQ(ev[0].index, 7);
	EXPECT_EQ(ev[0].packet_index, 1);
	EXPECT_EQ(ev[0].args.origin[0], 0.0f);
	EXPECT_EQ(ev[0].args.angles[1], 0.0f);
	EXPECT_EQ(ev[0].args.velocity[2], 0.0f);
	EXPECT_EQ(ev[0].args.iparam1, 0);
	EXPECT_EQ(ev[1].packet_index, 1);
	EXPECT_EQ(ev[1].args.origin[0], 100.0f);
	EXPECT_EQ(ev[1].args.velocity[2], 0.0f);
	EXPECT_FLOAT_EQ(ev[1].fire_time, 0.25f);
	EXPECT_EQ(ev[2].packet_index, 2) << "the snapshot's entity count";
	EXPECT_EQ(ev[2].args.entindex, 11);
	EXPECT_EQ(ev[2].args.origin[0], 100.0f);
	EXPECT_EQ(ev[3].packet_index, 2);
	EXPECT_EQ(ev[3].args.entindex, 0);
	EXPECT_EQ(ev[3].args.origin[0], 100.0f) << "a world event keeps its origin";
	EXPECT_EQ(ev[3].args.velocity[2], 5.0f);
	EXPECT_EQ(ev[30].index, 20 + 30);
	for (const auto &e : cl->events.ei) {
		EXPECT_EQ(e.index, 0);
		EXPECT_EQ(e.packet_index, -1);
		EXPECT_EQ(e.entity_index, -1);
	}
	tc.events_received.clear();
	Snapshot();
	EXPECT_TRUE(tc.events_received.empty()) << "nothing is sent twice";
}

// A camera entity adds what it sees in a second pass with the merge flag; nothing comes twice,
// and an entity aimed at a camera records it for the client.
TEST_F(Send, CamerasAddTheirViewOnce)
{
	views.clear();
	offered_flags.clear();
	svgame.dllFuncs.pfnSetupVisibility = RecordedSets;
	svgame.dllFuncs.pfnAddToFullPack = RecordedPack;
	edict_t *camera = svgame.edicts + 4;
	camera->v.effects = EF_MERGE_VISIBILITY;
	svgame.edicts[6].v.aiment = camera;
	pack = { { 1, State(1, 0) }, { 4, State(4, 0) }, { 5, State(5, 0) }, { 6, State(6, 0) } };
	Snapshot();
	EXPECT_EQ(views, (std::vector<int>{ 1, 4 }));
	EXPECT_EQ(Received().size(), 4u);
	EXPECT_FALSE(offered_flags[4] & SVF_MERGE_VISIBILITY);
	EXPECT_TRUE(offered_flags[5] & SVF_MERGE_VISIBILITY) << "found by the camera's pass";
	EXPECT_FALSE(sv.hostflags & SVF_MERGE_VISIBILITY);
	ASSERT_EQ(cl->num_cameras, 1);
	EXPECT_EQ(cl->cameras[0], camera);
}

TEST_F(Send, AtMost511EntitiesAndTheCustomPlayerModel)
{
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	sv_client_t *other = Spawn(1, adr);
	other->modelindex = 7;
	while (svgame.numEntities < 600)
		SV_AllocEdict();
	for (int e = 1; e < 600; e++)
		pack[e] = State(e, (float)e);
	const std::string out = Snapshot();
	EXPECT_NE(out.find("too many entities in visible packet list"), std::string::npos) << out;
	EXPECT_EQ(tc.snapshot.entities.size(), 511u);
	EXPECT_EQ(tc.snapshot.entities.rbegin()->first, 511);
	EXPECT_EQ(tc.snapshot.entities[2].modelindex, 7) << "the client's own model";
	EXPECT_EQ(tc.snapshot.entities[3].modelindex, 1);
}

// A level change: skipped updates hold one datagram back; bots go, humans are connected again.
TEST_F(Send, LevelChangeHelpers)
{
	const uint32_t sequence = cl->netchan.outgoing_sequence;
	SV_SkipUpdates();
	Blackbox_CaptureStdout([] { SV_SendClientMessages(); });
	EXPECT_EQ(cl->netchan.outgoing_sequence, sequence);
	Blackbox_CaptureStdout([] { SV_SendClientMessages(); });
	EXPECT_EQ(cl->netchan.outgoing_sequence, sequence + 1);

	sv_client_t *bot = &svs.clients[1];
	bot->state = cs_spawned;
	bot->fakeclient = true;
	bot->edict->v.flags = FL_FAKECLIENT | FL_CLIENT;
	BF_WriteByte(&cl->netchan.message, svc_nop);
	Blackbox_CaptureStdout([] { SV_InactivateClients(); });
	EXPECT_EQ(cl->state, cs_connected);
	EXPECT_EQ(BF_GetNumBitsWritten(&cl->netchan.message), 0);
	EXPECT_FALSE(SV_IsActiveSlot(bot));
}

TEST_F(Send, ForcedAnglesAndChokeCountGoFirst)
{
	cl->chokecount = 3;
	cl->edict->v.fixangle = 1;
	cl->edict->v.angles[1] = 90.0f;
	Snapshot();
	EXPECT_EQ(tc.chokecounts, std::vector<int>{ 3 });
	EXPECT_EQ(cl->chokecount, 0);
	ASSERT_EQ(tc.setangles.size(), 1u);
	EXPECT_NEAR(tc.setangles[0][1], 90.0f, 0.01f);
	EXPECT_TRUE(cl->edict->v.effects & EF_NOINTERP);
	cl->edict->v.fixangle = 2;
	cl->edict->v.avelocity[1] = 45.0f;
	Snapshot();
	ASSERT_EQ(tc.addangles.size(), 1u);
	EXPECT_NEAR(tc.addangles[0][0], 45.0f, 0.01f);
	EXPECT_EQ(cl->edict->v.avelocity[1], 0.0f);
	EXPECT_EQ(cl->edict->v.fixangle, 0);
	EXPECT_EQ(tc.chokecounts.size(), 1u);
}

// The send loop over UDP: a due client over its rate gets nothing and a choke; a silent one
// gets nothing and no choke.
TEST_F(Send, RateAndFailureTimeHoldDatagramsBack)
{
	UdpPeer peer;
	sv_client_t *c = Spawn(1, peer.adr);
	cl->state = cs_free; // only the UDP client is served
	c->netchan.cleartime = host.realtime + 10.0;
	const int sequence = c->netchan.outgoing_sequence;
	Blackbox_CaptureStdout([] { SV_SendClientMessages(); });
	EXPECT_EQ(c->netchan.outgoing_sequence, sequence);
	EXPECT_EQ(c->chokecount, 1);

	c->netchan.cleartime = 0.0;
	c->next_messagetime = 0.0;
	Blackbox_CaptureStdout([] { SV_SendClientMessages(); });
	EXPECT_EQ(c->netchan.outgoing_sequence, sequence + 1);
	EXPECT_EQ(c->chokecount, 0);
	const std::vector<std::string> got = peer.ReceiveCount(1);
	ASSERT_EQ(got.size(), 1u);
	std::string packet = got[0];
	cl = c;
	Decode((byte *)&packet[8], (int)packet.size() - 8, sequence); // no reliable part: the datagram follows the header
	EXPECT_EQ(tc.chokecounts, std::vector<int>{ 1 });
	EXPECT_EQ(tc.snapshots, 1);

	c->netchan.last_received = host.realtime - sv_failuretime->value - 0.1;
	c->next_messagetime = 0.0;
	Blackbox_CaptureStdout([] { SV_SendClientMessages(); });
	EXPECT_EQ(c->netchan.outgoing_sequence, sequence + 1);
	EXPECT_EQ(c->chokecount, 0);
	EXPECT_FALSE(c->send_message);
}

// A small level of the sample game: a wall block whose model a flying mover borrows, and two
// level-change triggers, one with a name the console must never see.
const char *const kLevel = R"(
world -512 -512 0 512 512 256 wall
entity worldspawn message "Talvex bytes"
solid -64 160 0 64 224 96 crate
entity info_player_deathmatch origin "-256 0 36" angle 0
entity zirov_counter
model func_wall
solid 288 288 0 352 352 64 block
end
model zirov_changelevel map next
solid 416 -64 0 480 64 96 trigger
end
model zirov_changelevel map bad;quit
solid -480 -64 0 -416 64 96 trigger
end
)";

std::vector<std::string> changelevels; // what the level-change recorder saw

void RecordChangelevel_f(void)
{
	std::string line = Cmd_Argv(0);
	for (int i = 1; i < Cmd_Argc(); i++)
		line += std::string(" ") + Cmd_Argv(i);
	changelevels.push_back(line);
}

// The level spawned and activated as "map" does, with two clients on the loopback queue signed
// on by hand, standing in the room; the clock and the random sequence are fixed.
class Level : public ServerTest
{
protected:
	sv_client_t *cl[2] = {};
	edict_t *mover = nullptr;

	void SetUp() override
	{
		ServerTest::SetUp();
		static bool once;
		if (!once) {
			once = true;
			Mod_Init();
		}
		host.realtime = 3000000.0;
		host.frametime = 0.02;
		mb_map_t map;
		MapBuild_Init(&map);
		std::string error;
		ASSERT_TRUE(MapBuild_Parse(&map, kLevel, &error)) << error;
		std::vector<uint8_t> bsp;
		const mb_write_t how = { 30, false, MB_CORRUPT_NONE };
		ASSERT_TRUE(MapBuild_Write(&map, &how, &bsp, &error)) << error;
		Blackbox_WriteFile(ServerEnv::gamedir + "maps/bytes.bsp", std::string(bsp.begin(), bsp.end()));

		Cvar_Set("maxplayers", "2");
		Cvar_Set("coop", "0");
		Cvar_Set("deathmatch", "1");
		COM_SetRandomSeed(1234);
		svs.spawncount = svs.last_spawncount = 0;
		svs.changelevel_next_time = 0.0;
		const std::string out = Blackbox_CaptureStdout([&] {
			if (SV_SpawnServer("bytes", NULL)) {
				SV_LevelInit("bytes", NULL, NULL, false);
				SV_ActivateServer();
			}
			Cmd_ExecuteString("zirov_mover -128 -128 64 60 25 0\n", src_command);
			Host_ServerFrame(); // before anyone joins: the changes since the last game start go to nobody
		});
		ASSERT_EQ(sv.state, ss_active) << out;
		const size_t at = out.find("zirov: mover ");
		ASSERT_NE(at, std::string::npos) << out;
		mover = svgame.edicts + atoi(out.c_str() + at + 13);
		ASSERT_GT(mover - svgame.edicts, 2) << out;
		for (int i = 0; i < 2; i++)
			ASSERT_NO_FATAL_FAILURE(Join(i, -256.0f + 512.0f * (float)i));
		Cmd_AddCommand("changelevel", RecordChangelevel_f, "records the level change");
		changelevels.clear();
	}

	void TearDown() override
	{
		Cbuf_Clear();
		Cmd_RemoveCommand("changelevel");
		ServerTest::TearDown();
	}

	void Join(int slot, float x)
	{
		sv_client_t *c = cl[slot] = &svs.clients[slot];
		netadr_t adr = {};
		adr.type = NA_LOOPBACK;
		c->edict = svgame.edicts + slot + 1;
		c->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		Netchan_Setup(NS_SERVER, &c->netchan, adr, 3000 + slot);
		BF_Init(&c->datagram, "Datagram", c->datagram_buf, sizeof(c->datagram_buf));
		c->delta_sequence = -1;
		c->state = cs_connected;
		for (auto &ei : c->events.ei)
			ei.packet_index = ei.entity_index = -1;
		SV_UserinfoChanged(c, va("\\name\\p%i\\rate\\100000\\cl_updaterate\\100", slot));
		ASSERT_TRUE(SV_ClientConnect(c->edict, c->userinfo));
		c->admitted = true;
		Blackbox_CaptureStdout([&] { SV_PutClientInServer(c); });
		ASSERT_EQ(c->state, cs_spawned);
		edict_t *ent = c->edict;
		ent->v.flags = FL_CLIENT;
		ent->v.health = 100;
		ent->v.solid = SOLID_SLIDEBOX;
		ent->v.movetype = MOVETYPE_WALK;
		ent->v.modelindex = 1;
		ent->v.view_ofs[2] = 28.0f;
		VectorSet(ent->v.origin, x, 0.0f, 36.0f);
		SV_SetMinMaxSize(ent, svgame.pmove->player_mins[0], svgame.pmove->player_maxs[0]);
	}

	// One server frame after a command of each client; the client acknowledges what it got.
	void Frame(int n)
	{
		for (int i = 0; i < 2; i++) {
			usercmd_t c = {};
			c.msec = (byte)(host.frametime * 1000.0);
			c.forwardmove = 300.0f - (float)((n + i) % 5) * 120.0f;
			c.sidemove = (float)(n % 3) * 100.0f - 100.0f;
			c.viewangles[1] = (float)((n * 23 + i * 180) % 360) + 0.5f;
			c.buttons = (n + i) % 17 == 0 ? 2 : 0;
			SV_RunCmd(cl[i], &c, n * 2 + i);
			cl[i]->netchan.last_received = host.realtime;
			if (cl[i]->netchan.outgoing_sequence > 1)
				cl[i]->delta_sequence = (int)((cl[i]->netchan.outgoing_sequence - 1) & 0xff);
		}
		Host_ServerFrame();
		host.realtime += host.frametime;
	}
};

// The wire bytes of a fixed run, hashed: every architecture the server is built for must send the
// very same datagrams. A deliberate change of what is sent changes the digest: take the new one
// only once both builds agree on it.
TEST_F(Level, DatagramsAreTheSameOnEveryArchitecture)
{
	MD5Context_t md5;
	MD5Init(&md5);
	size_t packets = 0, bytes = 0;
	const std::string out = Blackbox_CaptureStdout([&] {
		for (int n = 0; n < 120; n++) {
			Frame(n);
			for (const std::string &p : LoopbackReceive()) {
				MD5Update(&md5, (const byte *)p.data(), (uint)p.size());
				packets++;
				bytes += p.size();
			}
		}
	});
	byte digest[16];
	MD5Final(digest, &md5);
	char hex[33];
	for (int i = 0; i < 16; i++)
		snprintf(hex + 2 * i, 3, "%02x", digest[i]);
	EXPECT_EQ(packets, 240u) << out;
	EXPECT_EQ(std::string(hex), "85cc648163901e442b1982ac39da21af") << bytes << " bytes\n" << out;

	// what was hashed is a scene in motion: both players, the triggers and the mover
	const client_frame_t *last = SV_Frame(cl[0], (int)cl[0]->netchan.outgoing_sequence - 1);
	EXPECT_EQ(last->num_entities, 5);
	EXPECT_GT(mover->v.origin[0], 0.0f);
	EXPECT_GT(VectorLength(cl[1]->edict->v.velocity), 0.0f);
}

// Standing in a level-change trigger asks for its map once per map spawn; a name that would end
// the console line is refused and keeps the change free; other entities do not count.
TEST_F(Level, ChangeLevelTriggerQueuesItsMapOnce)
{
	auto stand = [](edict_t *ent, float x) {
		VectorSet(ent->v.origin, x, 0.0f, 36.0f);
		SV_LinkEdict(ent, true);
		host.realtime += 1.0; // past the wait between two requests
		Cbuf_Execute();
	};
	std::string out = Blackbox_CaptureStdout([&] {
		stand(mover, 448.0f);
		stand(cl[0]->edict, -448.0f);
	});
	EXPECT_NE(out.find("SV_ChangeLevel: refused the name \"bad;quit\""), std::string::npos) << out;
	EXPECT_TRUE(changelevels.empty()) << out;
	out = Blackbox_CaptureStdout([&] {
		stand(cl[0]->edict, 448.0f);
		stand(cl[1]->edict, 440.0f);
		stand(cl[0]->edict, 456.0f);
	});
	EXPECT_EQ(changelevels, std::vector<std::string>{ "changelevel next" }) << out;
}

} // namespace
