// Game messages on a built map of two rooms sealed from each other: who each destination reaches
// and through which buffer, the visibility of a client's view point and cameras, the fat sets of
// a snapshot and their size on a world of many leafs.
#include <stdlib.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>
#include "net_buffer.h"
#include "sv_map_env.h"
#include "sv_message.h"

static testing::Environment *const message_env =
	testing::AddGlobalTestEnvironment(new SampleGameEnv("svmessage", false, 3));

// Two rooms, west (x < -16) and east (x > 16), with a full wall between them.
static const char *const kTwoRooms = R"(
world -512 -512 0 512 512 256 wall
solid -16 -512 0 16 512 256 wall
)";

static float *V(float x, float y, float z)
{
	static vec3_t ring[8];
	static int next;
	float *v = ring[next++ & 7];
	VectorSet(v, x, y, z);
	return v;
}

#define NUM_TEST_CLIENTS 4

class Message : public MapTest
{
protected:
	// The visibility rows the map gets: a leaf sees (and hears) the leafs of its own room.
	std::vector<std::vector<byte>> rows;

	void SetUp() override
	{
		MapTest::SetUp();
		svgame.globals->maxClients = NUM_TEST_CLIENTS;
		svgame.numEntities = std::max(svgame.numEntities, NUM_TEST_CLIENTS + 1);
		LoadMap(kTwoRooms);
		SealRooms();
		BF_Init(&sv.multicast, "Multicast", sv.multicast_buf, sizeof(sv.multicast_buf));
		BF_Init(&sv.signon, "Signon", sv.signon_buf, sizeof(sv.signon_buf));
		BF_Init(&sv.spectator_datagram, "Spectator Datagram", sv.spectator_buf, sizeof(sv.spectator_buf));
		svs.clients = (sv_client_t *)calloc(NUM_TEST_CLIENTS, sizeof(sv_client_t));
		svs.maxclients = NUM_TEST_CLIENTS;
		ResetClients();
		Cvar_Reset("sv_fixmulticast");
		Cvar_Reset("sv_novis");
	}

	// Four spawned clients with their user messages, 0 and 1 in the west room, 2 and 3 in the east.
	static void ResetClients()
	{
		memset(svs.clients, 0, NUM_TEST_CLIENTS * sizeof(sv_client_t));
		for (int i = 0; i < NUM_TEST_CLIENTS; i++) {
			sv_client_t *cl = &svs.clients[i];
			cl->edict = svgame.edicts + 1 + i;
			SV_InitEdict(cl->edict);
			cl->state = cs_spawned;
			cl->hasusrmsgs = true;
			BF_Init(&cl->netchan.message, "Reliable", cl->netchan.message_buf, sizeof(cl->netchan.message_buf));
			BF_Init(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf));
		}
		for (int i = 0; i < NUM_TEST_CLIENTS; i++)
			VectorCopy(V(i < 2 ? -256.0f : 256.0f, 0, 64), svs.clients[i].viewPoint);
		svs.currentPlayer = NULL;
	}

	void TearDown() override
	{
		free(svs.clients);
		svs.clients = NULL;
		svs.maxclients = 0;
		svs.currentPlayer = NULL;
		MapTest::TearDown();
	}

	void SealRooms()
	{
		const size_t r = Mod_RowBytes();
		rows.assign(worldmodel->numleafs + 1, std::vector<byte>(2 * r + 4, 0));
		for (int i = 1; i <= worldmodel->numleafs; i++) {
			std::vector<byte> row(r, 0);
			for (int j = 1; j <= worldmodel->numleafs; j++)
				if (West(i) == West(j))
					row[(j - 1) >> 3] |= 1 << ((j - 1) & 7);
			size_t len = 0;
			const byte *coded = Mod_CompressVis(row.data(), &len);
			memcpy(rows[i].data(), coded, len);
			worldmodel->leafs[i].compressed_vis = worldmodel->leafs[i].compressed_pas = rows[i].data();
		}
	}

	static bool West(int leaf)
	{
		const float *mm = worldmodel->leafs[leaf].minmaxs;
		return mm[0] + mm[3] < 0;
	}

	static void Multicast(int bytes)
	{
		for (int i = 0; i < bytes; i++)
			BF_WriteByte(&sv.multicast, 0x40 + i);
	}

	// Which clients' reliable (R) and unreliable (U) buffers hold something, as "R..U." per client.
	static std::string Receivers()
	{
		std::string s;
		for (int i = 0; i < NUM_TEST_CLIENTS; i++) {
			const sv_client_t *cl = &svs.clients[i];
			s += BF_GetNumBytesWritten(&cl->netchan.message) ? 'R' : BF_GetNumBytesWritten(&cl->datagram) ? 'U' : '.';
		}
		return s;
	}

	static void ClearClients()
	{
		for (int i = 0; i < NUM_TEST_CLIENTS; i++) {
			BF_Clear(&svs.clients[i].netchan.message);
			BF_Clear(&svs.clients[i].datagram);
		}
		BF_Clear(&sv.spectator_datagram);
	}
};

TEST_F(Message, DestinationsReachTheirClients)
{
	// client 1 is only connected, client 3 is a spectator proxy
	svs.clients[1].state = cs_connected;
	svs.clients[3].tv_proxy = 1;
	edict_t *one = svs.clients[2].edict;
	const struct { int dest; const float *origin; const edict_t *ent; const char *receivers; int count; } cases[] = {
		{ MSGDEST_ALL, NULL, NULL, "U.UU", 3 },
		{ MSGDEST_ALL_RELIABLE, NULL, NULL, "RRRR", 4 },
		{ MSGDEST_SIGNON, NULL, NULL, "RRRR", 4 }, // not loading: as the reliable broadcast
		{ MSGDEST_ONE, NULL, one, "..R.", 1 },
		{ MSGDEST_ONE_UNRELIABLE, NULL, one, "..U.", 1 },
		{ MSGDEST_PVS, V(-300, 100, 64), NULL, "U...", 1 },
		{ MSGDEST_PAS, V(300, 100, 64), NULL, "..UU", 2 },
		{ MSGDEST_PVS_RELIABLE, V(-300, 100, 64), NULL, "RR..", 2 },
		{ MSGDEST_PAS_RELIABLE, V(300, -100, 64), NULL, "..RR", 2 },
		{ MSGDEST_PVS, NULL, NULL, "....", 0 }, // no origin: dropped
		{ MSGDEST_ONE, NULL, svgame.edicts, "....", 0 }, // the world is no player
		{ MSGDEST_SPECTATORS, NULL, NULL, "....", 1 },
	};
	for (const auto &c : cases) {
		ClearClients();
		Multicast(3);
		EXPECT_EQ(SV_Send(c.dest, c.origin, c.ent, false), c.count) << c.dest;
		EXPECT_EQ(Receivers(), c.receivers) << c.dest;
		EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0) << c.dest;
	}
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.spectator_datagram), 3);
}

TEST_F(Message, ClientFilters)
{
	edict_t *src = svs.clients[0].edict;
	const struct { const char *what; std::function<void()> setup; int dest; const char *receivers; } cases[] = {
		{ "bots and slots without an entity take nothing", [] {
			  svs.clients[1].fakeclient = true;
			  svs.clients[2].edict = NULL;
		  }, MSGDEST_ALL, "U..U" },
		{ "free and zombie slots take nothing", [] {
			  svs.clients[0].state = cs_free;
			  svs.clients[3].state = cs_zombie;
		  }, MSGDEST_ALL_RELIABLE, ".RR." },
		{ "a connected client without the user messages waits for them", [] {
			  svs.clients[1].state = cs_connected;
			  svs.clients[1].hasusrmsgs = false;
		  }, MSGDEST_ALL_RELIABLE, "R.RR" },
		{ "unless multicast is left unfixed", [] {
			  svs.clients[1].state = cs_connected;
			  svs.clients[1].hasusrmsgs = false;
			  Cvar_Set("sv_fixmulticast", "0");
		  }, MSGDEST_ALL_RELIABLE, "RRRR" },
		{ "groups sharing a bit are kept apart by the nand filter", [src] {
			  svs.groupop = GROUP_OP_NAND;
			  src->v.groupinfo = 2;
			  svs.clients[1].edict->v.groupinfo = 6;
			  svs.clients[2].edict->v.groupinfo = 1;
		  }, MSGDEST_ALL, "..UU" }, // the sender's own group too
		{ "and brought together by the and filter", [src] {
			  svs.groupop = GROUP_OP_AND;
			  src->v.groupinfo = 2;
			  svs.clients[1].edict->v.groupinfo = 6;
			  svs.clients[2].edict->v.groupinfo = 1;
		  }, MSGDEST_ALL, "UU.U" },
	};
	for (const auto &c : cases) {
		ResetClients();
		c.setup();
		Multicast(2);
		SV_Send(c.dest, NULL, src, false);
		EXPECT_EQ(Receivers(), c.receivers) << c.what;
		svs.groupop = 0;
		Cvar_Reset("sv_fixmulticast");
	}
}

TEST_F(Message, SourceAndSingleClient)
{
	edict_t *src = svs.clients[0].edict;
	Multicast(2);
	EXPECT_EQ(SV_Send(MSGDEST_ALL, NULL, src, true), 3);
	EXPECT_EQ(Receivers(), ".UUU");

	// excluding the only receiver is a mistake of the game: it gets the message anyway
	ClearClients();
	Multicast(2);
	std::string out = Blackbox_CaptureStdout([&] { EXPECT_EQ(SV_Send(MSGDEST_ONE, NULL, src, true), 1); });
	EXPECT_NE(out.find("trying to send message to nobody"), std::string::npos) << out;
	EXPECT_EQ(Receivers(), "R...");

	// a game entity is nobody's client
	ClearClients();
	edict_t *e = SV_AllocEdict();
	Multicast(2);
	EXPECT_EQ(SV_Send(MSGDEST_ONE_UNRELIABLE, NULL, e, false), 0);
	EXPECT_EQ(Receivers(), "....");
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0);

	for (int dest : { -1, 10 }) {
		Multicast(1);
		EXPECT_TRUE(HostErrorIn([&] { SV_Send(dest, NULL, NULL, false); }, &out)) << dest;
		EXPECT_NE(out.find("SV_Send: bad dest"), std::string::npos) << out;
		BF_Clear(&sv.multicast);
	}
}

TEST_F(Message, SignonWhileLoading)
{
	sv.state = ss_loading;
	Multicast(5);
	EXPECT_EQ(SV_Send(MSGDEST_SIGNON, NULL, NULL, false), 0);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.signon), 5);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0);
	EXPECT_EQ(Receivers(), "....");

	// a message that does not fit what is left is dropped whole, with a word
	while (BF_GetNumBytesLeft(&sv.signon) > 3)
		BF_WriteByte(&sv.signon, 0);
	const int before = BF_GetNumBitsWritten(&sv.signon);
	Multicast(5);
	const std::string out = Blackbox_CaptureStdout([] { SV_Send(MSGDEST_SIGNON, NULL, NULL, false); });
	EXPECT_NE(out.find("signon"), std::string::npos) << out;
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), before);
	EXPECT_FALSE(BF_CheckOverflow(&sv.signon));
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0);
}

TEST_F(Message, SpectatorBufferTakesTheMessageOnce)
{
	svs.clients[1].tv_proxy = svs.clients[2].tv_proxy = 1;
	svs.clients[2].state = cs_connected;
	Multicast(4);
	EXPECT_EQ(SV_Send(MSGDEST_SPECTATORS, NULL, NULL, false), 2);
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.spectator_datagram), 4);
	EXPECT_EQ(Receivers(), "....");
}

TEST_F(Message, ClientVisibilityFromViewEntityAndCameras)
{
	sv_client_t *cl = &svs.clients[0]; // in the west room
	mleaf_t *east = Mod_PointInLeaf(V(300, 0, 64), worldmodel->nodes);
	std::vector<byte> eastset(Mod_LeafPVS(east, worldmodel), Mod_LeafPVS(east, worldmodel) + Mod_RowBytes());
	EXPECT_TRUE(SV_CheckClientVisiblity(cl, NULL));
	EXPECT_FALSE(SV_CheckClientVisiblity(cl, eastset.data()));

	edict_t *camera = SV_AllocEdict();
	VectorCopy(V(200, 50, 64), camera->v.origin);
	cl->cameras[0] = camera;
	cl->num_cameras = 1;
	EXPECT_TRUE(SV_CheckClientVisiblity(cl, eastset.data()));
	cl->num_cameras = 0;

	cl->pViewEntity = camera;
	EXPECT_TRUE(SV_CheckClientVisiblity(cl, eastset.data()));
	// a view point outside every leaf (in the wall) sees all
	cl->pViewEntity = NULL;
	VectorCopy(V(0, 0, 64), cl->viewPoint);
	EXPECT_TRUE(SV_CheckClientVisiblity(cl, eastset.data()));
}

// The set's bit for the leaf at a point.
static bool InSet(const byte *set, const float *p)
{
	const int leaf = Mod_PointLeafnum(p) - 1;
	return set[leaf >> 3] & (1 << (leaf & 7));
}

TEST_F(Message, FatSets)
{
	const int fatbytes = ((worldmodel->numleafs + 31) >> 5) << 2;
	byte *pvs = pfnSetFatPVS(V(-256, 0, 64));
	EXPECT_EQ(sv.fatbytes, fatbytes);
	EXPECT_EQ(pvs, sv.fatpvs);
	EXPECT_TRUE(InSet(pvs, V(-400, 300, 100)));
	EXPECT_FALSE(InSet(pvs, V(400, 300, 100)));
	// no snapshot in progress: no client's view point changes
	for (int i = 0; i < NUM_TEST_CLIENTS; i++)
		EXPECT_EQ(svs.clients[i].viewPoint[0], i < 2 ? -256.0f : 256.0f) << i;

	// for the snapshot's client the visibility point becomes its view point; a ducking player
	// looks from where its standing eyes would be
	svs.currentPlayer = &svs.clients[3];
	svs.clients[3].edict->v.flags |= FL_DUCKING;
	pfnSetFatPVS(V(300, 0, 64));
	EXPECT_TRUE(VectorCompare(svs.clients[3].viewPoint, V(300, 0, 82)));
	byte *pas = pfnSetFatPAS(V(-300, 0, 64));
	EXPECT_EQ(pas, sv.fatphs);
	EXPECT_TRUE(VectorCompare(svs.clients[3].viewPoint, V(300, 0, 82)));
	EXPECT_TRUE(InSet(sv.fatpvs, V(400, 0, 64)));
	EXPECT_FALSE(InSet(sv.fatpvs, V(-400, 0, 64)));

	// a merging pass adds to the set
	sv.hostflags |= SVF_MERGE_VISIBILITY;
	pfnSetFatPVS(V(-300, 0, 64));
	sv.hostflags = 0;
	EXPECT_TRUE(InSet(sv.fatpvs, V(400, 0, 64)));
	EXPECT_TRUE(InSet(sv.fatpvs, V(-400, 0, 64)));

	// without visibility everything is in view
	Cvar_Set("sv_novis", "1");
	pvs = pfnSetFatPVS(V(-256, 0, 64));
	for (int i = 0; i < fatbytes; i++)
		ASSERT_EQ(pvs[i], 0xFF) << i;
	pvs = pfnSetFatPVS(NULL);
	EXPECT_EQ(pvs[fatbytes - 1], 0xFF);
}

// A world of more leafs than the sets have bits for: two leafs under one node, each seeing all.
TEST_F(Message, FatSetsOfAManyLeafWorld)
{
	model_t *real = worldmodel;
	const int numleafs = 40000;
	std::vector<byte> coded((numleafs + 7) / 8 * 2, 0xFF);
	std::vector<mleaf_t> leafs(numleafs + 1);
	for (mleaf_t &l : leafs) {
		l.contents = CONTENTS_EMPTY;
		l.compressed_vis = l.compressed_pas = coded.data();
	}
	leafs[0].contents = CONTENTS_SOLID;
	mplane_t plane = {};
	plane.type = 0;
	plane.normal[0] = 1;
	mnode_t node = {};
	node.plane = &plane;
	node.children[0] = (mnode_t *)&leafs[1];
	node.children[1] = (mnode_t *)&leafs[2];
	model_t big = *real;
	big.numleafs = numleafs;
	big.leafs = leafs.data();
	big.nodes = &node;
	big.visdata = coded.data();
	worldmodel = sv.worldmodel = &big;
	const size_t visdatasize = ::world.visdatasize;
	::world.visdatasize = coded.size();
	// what follows each set in the record stays as it was
	memset(sv.fatphs, 0x5A, sizeof(sv.fatphs));
	memset(sv.clientpvs, 0x5A, sizeof(sv.clientpvs));
	const byte *set = pfnSetFatPVS(V(0, 0, 0));
	EXPECT_EQ(sv.fatbytes, SV_FATSET_SIZE);
	EXPECT_EQ(set[0], 0xFF);
	EXPECT_EQ(set[SV_FATSET_SIZE - 1], 0xFF);
	EXPECT_EQ(sv.fatphs[0], 0x5A);
	set = pfnSetFatPAS(V(0, 0, 0));
	EXPECT_EQ(set[SV_FATSET_SIZE - 1], 0xFF);
	EXPECT_EQ(sv.clientpvs[0], 0x5A);
	worldmodel = sv.worldmodel = real;
	::world.visdatasize = visdatasize;
}
