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

// Two rooms, west (x < -16) and east (x > 16), with a full wall between them; a pool in a
// corner of the west room is a leaf of its own.
static const char *const kTwoRooms = R"(
world -512 -512 0 512 512 256 wall
solid -16 -512 0 16 512 256 wall
water -512 400 0 -400 512 32 *water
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
		LoadWorld();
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

	virtual void LoadWorld()
	{
		LoadMap(kTwoRooms);
		SealRooms();
	}

	// With alone, each leaf sees only itself.
	void SealRooms(bool alone = false)
	{
		const size_t r = Mod_RowBytes();
		rows.assign(worldmodel->numleafs + 1, std::vector<byte>(2 * r + 4, 0));
		for (int i = 1; i <= worldmodel->numleafs; i++) {
			std::vector<byte> row(r, 0);
			for (int j = 1; j <= worldmodel->numleafs; j++)
				if (alone ? i == j : West(i) == West(j))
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

	// a client that is only current (its packet or command is being handled) keeps its view point
	svs.currentPlayer = &svs.clients[3];
	svs.clients[3].edict->v.flags |= FL_DUCKING;
	pfnSetFatPVS(V(300, 0, 64));
	EXPECT_EQ(svs.clients[3].viewPoint[0], 256.0f);

	// for the snapshot's client the visibility point becomes its view point; a ducking player
	// looks from where its standing eyes would be
	svs.gathering = &svs.clients[3];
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

	svs.currentPlayer = svs.gathering = NULL;

	// every leaf within 8 units of the point counts: near the pool's side both the pool and the
	// room around it, further off only the room
	SealRooms(true);
	auto bits = [](const byte *set) {
		int n = 0;
		for (int i = 0; i < sv.fatbytes; i++)
			n += __builtin_popcount(set[i]);
		return n;
	};
	pvs = pfnSetFatPVS(V(-300, 450, 16));
	EXPECT_EQ(bits(pvs), 1);
	EXPECT_FALSE(InSet(pvs, V(-450, 450, 16)));
	pvs = pfnSetFatPVS(V(-394, 450, 16));
	EXPECT_EQ(bits(pvs), 2);
	EXPECT_TRUE(InSet(pvs, V(-450, 450, 16)));
	EXPECT_TRUE(InSet(pvs, V(-394, 450, 16)));
	EXPECT_EQ(Mod_PointInLeaf(V(-450, 450, 16), worldmodel->nodes)->contents, CONTENTS_WATER);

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

/*
 * The message builder
 */

// The bytes of a buffer.
static std::vector<byte> Bytes(const sizebuf_t *bf)
{
	return std::vector<byte>(BF_GetData(bf), BF_GetData(bf) + BF_GetNumBytesWritten(bf));
}

// Builds and ends a message of n bytes (0x40, 0x41, ...) to everyone; the console's text.
static std::string Send(int number, int n, int dest = MSGDEST_ALL)
{
	return Blackbox_CaptureStdout([&] {
		pfnMessageBegin(dest, number, NULL, NULL);
		for (int i = 0; i < n; i++)
			pfnWriteByte(0x40 + (i & 15));
		pfnMessageEnd();
	});
}

TEST_F(Message, SizesAgainstTheRegistration)
{
	const int var = pfnRegUserMsg("TestVar", -1);
	const int fixed = pfnRegUserMsg("TestFixed", 4);
	ASSERT_GE(var, 64);
	ASSERT_EQ(fixed, var + 1);
	ClearClients();
	const struct { int number, bytes; const char *error; int sent; } cases[] = {
		{ var, 200, NULL, 1 + 1 + 200 },   // the length byte tells 200
		{ var, 255, NULL, 1 + 1 + 255 },
		{ var, 300, "TestVar too long (more than 255 bytes)", 0 },
		{ fixed, 4, NULL, 1 + 4 },
		{ fixed, 3, "TestFixed expected 4 bytes, it written 3. Ignored.", 0 },
		{ fixed, 5, "TestFixed expected 4 bytes, it written 5. Ignored.", 0 },
		{ svc_temp_entity, 10, NULL, 1 + 1 + 10 },
		{ svc_temp_entity, 256, "svc_temp_entity too long", 0 },
		{ svc_nop, 300, NULL, 1 + 300 }, // an engine message without a length byte has no limit
	};
	for (const auto &c : cases) {
		const std::string out = Send(c.number, c.bytes);
		const std::vector<byte> got = Bytes(&svs.clients[0].datagram);
		ASSERT_EQ((int)got.size(), c.sent) << c.number << " " << c.bytes << out;
		if (c.error)
			EXPECT_NE(out.find(c.error), std::string::npos) << out;
		else
			EXPECT_EQ(out, "") << c.number;
		if (c.sent) {
			EXPECT_EQ(got[0], c.number);
			if (c.sent == c.bytes + 2) {
				EXPECT_EQ(got[1], c.bytes);
			}
			EXPECT_EQ(got.back(), 0x40 + ((c.bytes - 1) & 15));
		}
		EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0);
		EXPECT_FALSE(svgame.msg_started);
		ClearClients();
	}
}

TEST_F(Message, Registration)
{
	const int first = pfnRegUserMsg("TestTwice", 2);
	ASSERT_NE(first, 0);
	EXPECT_EQ(pfnRegUserMsg("TestTwice", 7), first);
	const sv_user_message_t *um = &svgame.msg[first - 64];
	EXPECT_STREQ(um->name, "TestTwice");
	EXPECT_EQ(um->size, 2);
	EXPECT_EQ(svgame.msg[pfnRegUserMsg("TestNegative", -20) - 64].size, -1);

	const std::string name31(31, 'n'), name32(32, 'n');
	const struct { const char *name; int size; const char *error; } refusals[] = {
		{ NULL, 1, NULL }, { "", 1, NULL },
		{ name32.c_str(), 1, "REG_USER_MSG: too long name" },
		{ "TestBig", 256, "REG_USER_MSG: TestBig has too big size 256" },
	};
	for (const auto &c : refusals) {
		int number = -1;
		const std::string out = Blackbox_CaptureStdout([&] { number = pfnRegUserMsg(c.name, c.size); });
		EXPECT_EQ(number, 0) << (c.name ? c.name : "NULL");
		if (c.error) {
			EXPECT_NE(out.find(c.error), std::string::npos) << out;
		}
	}
	EXPECT_NE(pfnRegUserMsg(name31.c_str(), 255), 0);

	// every record taken: the next name is refused, a known one still answers
	int used = 0;
	while (used < MAX_USER_MESSAGES && svgame.msg[used].name[0])
		used++;
	for (int i = used; i < MAX_USER_MESSAGES; i++)
		EXPECT_EQ(pfnRegUserMsg(("TestFill" + std::to_string(i)).c_str(), 1), 64 + i);
	EXPECT_EQ(svgame.msg[MAX_USER_MESSAGES - 1].number, 254);
	int number = -1;
	const std::string out = Blackbox_CaptureStdout([&] { number = pfnRegUserMsg("TestOneMore", 1); });
	EXPECT_EQ(number, 0);
	EXPECT_NE(out.find("user messages limit exceeded"), std::string::npos) << out;
	EXPECT_EQ(pfnRegUserMsg("TestTwice", 1), first);
}

TEST_F(Message, RegistrationWhileRunningIsAnnounced)
{
	ClearClients();
	const int number = pfnRegUserMsg("TestLate", -1);
	const std::vector<byte> want = { svc_usermessage, (byte)number, 255, 'T', 'e', 's', 't', 'L', 'a', 't', 'e', 0 };
	for (int i = 0; i < NUM_TEST_CLIENTS; i++)
		EXPECT_EQ(Bytes(&svs.clients[i].netchan.message), want) << i;
	// while the map loads the sign-on carries the table instead
	ClearClients();
	sv.state = ss_loading;
	pfnRegUserMsg("TestEarly", 3);
	EXPECT_EQ(Receivers(), "....");
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.signon), 0);
}

TEST_F(Message, Values)
{
	const int var = pfnRegUserMsg("TestValues", -1);
	ClearClients();
	Blackbox_CaptureStdout([&] {
		pfnMessageBegin(MSGDEST_ALL, var, NULL, NULL);
		pfnWriteByte(-1);
		pfnWriteChar(-2);
		pfnWriteShort(-3);
		pfnWriteLong(0x12345678);
		pfnWriteAngle(90.0f);
		pfnWriteAngle(-90.0f);
		pfnWriteCoord(1.5f);
		pfnWriteEntity(1);
		pfnWriteString("a\\nb\\rc\\td\\x\\");
		pfnWriteString(NULL);
		pfnMessageEnd();
	});
	sizebuf_t in;
	const std::vector<byte> got = Bytes(&svs.clients[0].datagram);
	BF_Init(&in, "in", (void *)got.data(), (int)got.size());
	EXPECT_EQ(BF_ReadByte(&in), var);
	EXPECT_EQ(BF_ReadByte(&in), (int)got.size() - 2);
	EXPECT_EQ(BF_ReadByte(&in), 255);
	EXPECT_EQ(BF_ReadChar(&in), -2);
	EXPECT_EQ(BF_ReadShort(&in), -3);
	EXPECT_EQ(BF_ReadLong(&in), 0x12345678);
	EXPECT_EQ(BF_ReadByte(&in), 64);
	EXPECT_EQ(BF_ReadByte(&in), 192);
	EXPECT_EQ(BF_ReadCoord(&in), 1.5f);
	EXPECT_EQ(BF_ReadWord(&in), 1);
	EXPECT_STREQ(BF_ReadString(&in), "a\nb\rc\td\\x\\");
	EXPECT_STREQ(BF_ReadString(&in), "");
	EXPECT_EQ(BF_GetNumBitsLeft(&in), 0);
}

TEST_F(Message, StringsAndTheRoomLeft)
{
	const int var = pfnRegUserMsg("TestStrings", -1);
	const std::string long300(300, 's'), fits(252, 'f');
	const struct { int before; const char *text; const char *sent; const char *error; } cases[] = {
		{ 0, long300.c_str(), "", "pfnWriteString: exceeds 255 symbols" },
		{ 1, fits.c_str(), fits.c_str(), NULL },        // 253 bytes: under the 254 left
		{ 2, fits.c_str(), "", "exceeds 253 symbols" }, // 253 of 253 left: too close
		{ 200, "\\n", "\n", NULL },
	};
	for (const auto &c : cases) {
		ClearClients();
		const std::string out = Blackbox_CaptureStdout([&] {
			pfnMessageBegin(MSGDEST_ALL, var, NULL, NULL);
			for (int i = 0; i < c.before; i++)
				pfnWriteByte(0);
			pfnWriteString(c.text);
			pfnMessageEnd();
		});
		const std::vector<byte> got = Bytes(&svs.clients[0].datagram);
		ASSERT_GE(got.size(), 2u + c.before) << out;
		EXPECT_EQ(std::string((const char *)got.data() + 2 + c.before), c.sent) << c.before;
		EXPECT_EQ(got[1], c.before + strlen(c.sent) + 1);
		if (c.error)
			EXPECT_NE(out.find(c.error), std::string::npos) << out;
		else
			EXPECT_EQ(out, "");
	}
}

TEST_F(Message, DestinationsOfTheBuilder)
{
	const int fixed = pfnRegUserMsg("TestDest", 1);
	const struct { int dest; const float *origin; edict_t *ent; const char *receivers; int spectator; } cases[] = {
		{ MSGDEST_PVS, V(0, 0, 0), NULL, "....", 0 }, // (0,0,0) is no origin: dropped
		{ MSGDEST_PVS, V(-200, 0, 64), NULL, "UU..", 0 },
		{ MSGDEST_ONE, NULL, svs.clients[3].edict, "...R", 0 },
		{ -5, NULL, NULL, "UUUU", 0 },  // below the destinations: to all
		{ 42, NULL, NULL, "....", 2 },  // above: to the spectators
	};
	svs.clients[3].tv_proxy = 1;
	for (const auto &c : cases) {
		ClearClients();
		pfnMessageBegin(c.dest, fixed, c.origin, c.ent);
		pfnWriteByte(7);
		pfnMessageEnd();
		EXPECT_EQ(Receivers(), c.receivers) << c.dest;
		EXPECT_EQ(BF_GetNumBytesWritten(&sv.spectator_datagram), c.spectator) << c.dest;
		EXPECT_EQ(BF_GetNumBytesWritten(&sv.multicast), 0) << c.dest;
	}

	// group bits 2 and 6 share a bit: the nand filter keeps the message from the client
	pfnSetGroupMask(0, GROUP_OP_NAND);
	edict_t *src = SV_AllocEdict();
	src->v.groupinfo = 2;
	svs.clients[1].edict->v.groupinfo = 6;
	ClearClients();
	pfnMessageBegin(MSGDEST_ALL, fixed, NULL, src);
	pfnWriteByte(7);
	pfnMessageEnd();
	EXPECT_EQ(Receivers(), "U.UU");
	EXPECT_EQ(svs.groupop, GROUP_OP_NAND);
}

TEST_F(Message, SignonWhileLoadingThenReliable)
{
	const int fixed = pfnRegUserMsg("TestSignon", 2);
	sv.state = ss_loading;
	ClearClients();
	Send(fixed, 2, MSGDEST_SIGNON);
	EXPECT_EQ(Bytes(&sv.signon), (std::vector<byte> { (byte)fixed, 0x40, 0x41 }));
	EXPECT_EQ(Receivers(), "....");
	sv.state = ss_active;
	Send(fixed, 2, MSGDEST_SIGNON);
	EXPECT_EQ(Receivers(), "RRRR");
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.signon), 3);
}

TEST_F(Message, EngineMessagesAndTheBackground)
{
	// a short studio decal is completed with model, body and skin 0
	ClearClients();
	Send(svc_studiodecal, 27);
	EXPECT_EQ(Bytes(&svs.clients[0].datagram).size(), 1u + 27 + 4);
	ClearClients();
	Send(svc_studiodecal, 26);
	EXPECT_EQ(Bytes(&svs.clients[0].datagram).size(), 1u + 26);

	// the level behind the menu shows no texts, other messages pass
	const int hud = pfnRegUserMsg("HudText", -1);
	EXPECT_EQ(svgame.gmsgHudText, hud);
	const int other = pfnRegUserMsg("TestOther", -1);
	sv.background = true;
	ClearClients();
	Send(hud, 3);
	EXPECT_EQ(Receivers(), "....");
	Send(other, 3);
	EXPECT_EQ(Receivers(), "UUUU");
	sv.background = false;
	ClearClients();
	Send(hud, 3);
	EXPECT_EQ(Receivers(), "UUUU");
}

TEST_F(Message, ProtocolMisuse)
{
	const int fixed = pfnRegUserMsg("TestMisuse", 1);
	const struct { const char *what; std::function<void()> fn; const char *error; } cases[] = {
		{ "nested", [fixed] {
			  pfnMessageBegin(MSGDEST_ALL, fixed, NULL, NULL);
			  pfnMessageBegin(MSGDEST_ALL, fixed, NULL, NULL);
		  }, "New message started when msg 'TestMisuse' has not been sent yet" },
		{ "end alone", [] { pfnMessageEnd(); }, "MessageEnd: called with no active message" },
		{ "unregistered", [] { pfnMessageBegin(MSGDEST_ALL, 250, NULL, NULL); },
			"tried to send unregistered message 250" },
		{ "above 255", [] { pfnMessageBegin(MSGDEST_ALL, 1000, NULL, NULL); },
			"tried to send unregistered message 255" },
		{ "entity number", [fixed] {
			  pfnMessageBegin(MSGDEST_ALL, fixed, NULL, NULL);
			  pfnWriteEntity(svgame.numEntities);
		  }, "BF_WriteEntity: invalid entnumber" },
		{ "negative entity", [fixed] {
			  pfnMessageBegin(MSGDEST_ALL, fixed, NULL, NULL);
			  pfnWriteEntity(-1);
		  }, "BF_WriteEntity: invalid entnumber -1" },
	};
	for (const auto &c : cases) {
		std::string out;
		EXPECT_TRUE(HostErrorIn(c.fn, &out)) << c.what;
		EXPECT_NE(out.find(c.error), std::string::npos) << c.what << ": " << out;
		svgame.msg_started = false;
		BF_Clear(&sv.multicast);
	}
	// a negative number is the bad message, with no length byte
	ClearClients();
	svgame.msg[0].size = 2; // record 0 is taken by the game: its size holds for the bad message
	Send(-7, 2);
	EXPECT_EQ(Bytes(&svs.clients[0].datagram), (std::vector<byte> { svc_bad, 0x40, 0x41 }));
}

/*
 * The game's visibility queries
 */

TEST_F(Message, CheckVisibility)
{
	byte *west = pfnSetFatPVS(V(-256, 0, 64));
	const vec3_t small_mins = { -8, -8, -8 }, small_maxs = { 8, 8, 8 };
	edict_t *near = Box("near", V(-300, 100, 64), small_mins, small_maxs, SOLID_BBOX, MOVETYPE_NONE);
	edict_t *far = Box("far", V(300, 100, 64), small_mins, small_maxs, SOLID_BBOX, MOVETYPE_NONE);
	near->v.modelindex = far->v.modelindex = 1;
	SV_LinkEdict(near, false);
	SV_LinkEdict(far, false);
	ASSERT_EQ(near->headnode, -1);
	EXPECT_EQ(pfnCheckVisibility(near, west), 1);
	EXPECT_EQ(pfnCheckVisibility(far, west), 0);
	EXPECT_EQ(pfnCheckVisibility(far, NULL), 1);

	std::string out = Blackbox_CaptureStdout([] { EXPECT_EQ(pfnCheckVisibility(NULL, NULL), 0); });
	EXPECT_NE(out.find("SV_CheckVisibility: invalid entity (null)"), std::string::npos) << out;

	// a beam held by a client is judged where the client is
	edict_t *beam = SV_AllocEdict();
	beam->v.flags = FL_CUSTOMENTITY;
	beam->v.owner = svs.clients[0].edict;
	svs.clients[0].edict->v.flags |= FL_CLIENT;
	VectorCopy(V(-300, 0, 64), svs.clients[0].edict->v.origin);
	svs.clients[0].edict->v.modelindex = 1;
	SV_SetMinMaxSize(svs.clients[0].edict, small_mins, small_maxs);
	EXPECT_EQ(pfnCheckVisibility(beam, west), 1);

	// an entity known by its head node alone is found through the tree; the leaf is remembered
	const vec3_t wide_mins = { -500, -500, -10 }, wide_maxs = { 500, 500, 10 };
	edict_t *wide = Box("wide", V(0, 0, 100), wide_mins, wide_maxs, SOLID_BBOX, MOVETYPE_NONE);
	wide->v.modelindex = 1;
	// force the overflow state: a head node, no leafs
	wide->headnode = 0;
	wide->num_leafs = 0;
	for (short &l : wide->leafnums)
		l = -1;
	EXPECT_EQ(pfnCheckVisibility(wide, west), 2);
	EXPECT_EQ(wide->num_leafs, 1);
	ASSERT_NE(wide->leafnums[0], -1);
	EXPECT_EQ(pfnCheckVisibility(wide, west), 1); // now from the remembered leaf
	std::vector<byte> none(SV_FATSET_SIZE, 0);
	EXPECT_EQ(pfnCheckVisibility(wide, none.data()), 0);
	wide->headnode = -100000; // the slot is the game's to write
	EXPECT_EQ(pfnCheckVisibility(wide, none.data()), 0);

	// leaf numbers the game wrote into the slot outside the world's leafs are in no set (the
	// sanitizer build sees a read outside the set)
	std::vector<byte> all(SV_FATSET_SIZE, 0xFF);
	for (short bad : { (short)-1, (short)-30000, (short)sv.worldmodel->numleafs, (short)32000 }) {
		far->headnode = -1;
		far->num_leafs = 1;
		far->leafnums[0] = bad;
		EXPECT_EQ(pfnCheckVisibility(far, all.data()), 0) << bad;
	}
}

TEST_F(Message, EntitiesInPVS)
{
	const vec3_t mins = { -8, -8, -8 }, maxs = { 8, 8, 8 };
	edict_t *viewer = svs.clients[0].edict;
	VectorCopy(V(-300, 0, 40), viewer->v.origin);
	VectorCopy(V(0, 0, 20), viewer->v.view_ofs);
	edict_t *near = Box("near", V(-200, 0, 64), mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
	edict_t *far = Box("far", V(200, 0, 64), mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
	// followers: of the first player always, of others by where those are
	edict_t *follow1 = Box("f1", V(200, 0, 64), mins, maxs, SOLID_NOT, MOVETYPE_FOLLOW);
	follow1->v.aiment = svgame.edicts + 1;
	edict_t *followfar = Box("f2", V(-200, 0, 64), mins, maxs, SOLID_NOT, MOVETYPE_FOLLOW);
	followfar->v.aiment = far;
	std::vector<edict_t *> chain;
	for (edict_t *e = pfnEntitiesInPVS(viewer); e && e != svgame.edicts; e = e->v.chain)
		chain.push_back(e);
	auto has = [&](edict_t *e) { return std::find(chain.begin(), chain.end(), e) != chain.end(); };
	EXPECT_TRUE(has(near));
	EXPECT_FALSE(has(far));
	EXPECT_TRUE(has(follow1));
	EXPECT_FALSE(has(followfar));
	EXPECT_EQ(pfnEntitiesInPVS(NULL), nullptr);
	SV_FreeEdict(near);
	EXPECT_EQ(pfnEntitiesInPVS(near), nullptr);
}

TEST_F(Message, FindClientInPVS)
{
	// client 0 (slot 1) stands in the west room and is the only one the search can pick
	for (int i = 0; i < NUM_TEST_CLIENTS; i++)
		svs.clients[i].edict->v.flags |= FL_NOTARGET;
	edict_t *player = svs.clients[0].edict;
	player->v.flags = 0;
	player->pvPrivateData = pfnPvAllocEntPrivateData(player, 16);
	VectorCopy(V(-300, 0, 40), player->v.origin);
	const vec3_t mins = { -8, -8, -8 }, maxs = { 8, 8, 8 };
	edict_t *west = Box("west", V(-100, 0, 64), mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
	edict_t *east = Box("east", V(100, 0, 64), mins, maxs, SOLID_BBOX, MOVETYPE_NONE);
	sv.lastchecktime = -1.0;
	EXPECT_EQ(pfnFindClientInPVS(west), player);
	EXPECT_EQ(pfnFindClientInPVS(east), svgame.edicts);
	EXPECT_EQ(pfnFindClientInPVS(NULL), svgame.edicts);
	// the check client is kept a tenth of a second: moving it changes nothing until then
	VectorCopy(V(300, 0, 40), player->v.origin);
	EXPECT_EQ(pfnFindClientInPVS(west), player);
	sv.time += 0.1;
	EXPECT_EQ(pfnFindClientInPVS(east), player);
	EXPECT_EQ(pfnFindClientInPVS(west), svgame.edicts);
	// a check client that is not spawned sees nobody
	svs.clients[0].state = cs_connected;
	EXPECT_EQ(pfnFindClientInPVS(east), svgame.edicts);
}

TEST_F(Message, CurrentPlayer)
{
	svs.currentPlayer = NULL;
	EXPECT_EQ(pfnGetCurrentPlayer(), -1);
	svs.currentPlayer = &svs.clients[2];
	EXPECT_EQ(pfnGetCurrentPlayer(), 2);
}

// The sample game's two rooms with the visibility the map builder computed: the west room (x <
// -272) and the east room (x > 272) are joined by a corridor bent around a baffle.
class RealTwoRooms : public Message
{
protected:
	void LoadWorld() override
	{
		LoadBsp(Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/maps/tworooms.bsp"));
		ASSERT_NE(worldmodel->visdata, nullptr);
	}
};

TEST_F(RealTwoRooms, SeenAndHeardAcrossTheCorridor)
{
	const float *west = V(-512, 0, 100);
	// an east point the west room hears around the corner
	mleaf_t *source = Mod_PointInLeaf(west, worldmodel->nodes);
	const std::vector<byte> phs(Mod_LeafPHS(source, worldmodel), Mod_LeafPHS(source, worldmodel) + Mod_RowBytes());
	vec3_t heard = { 0, 0, 0 };
	for (float x = 320; x < 768 && !heard[2]; x += 64)
		for (float y = -448; y < 512 && !heard[2]; y += 64)
			if (InSet(phs.data(), V(x, y, 100)))
				VectorSet(heard, x, y, 100);
	ASSERT_NE(heard[2], 0.0f) << "the west room hears nothing of the east";
	ASSERT_FALSE(InSet(phs.data(), V(640, 0, 100))) << "the far east is out of hearing too";

	VectorCopy(V(-640, 0, 100), svs.clients[0].viewPoint);  // the west room
	VectorCopy(V(-128, 384, 64), svs.clients[1].viewPoint); // the corridor, through the opening
	VectorCopy(V(640, 0, 100), svs.clients[2].viewPoint);   // the east room, out of sight and hearing
	VectorCopy(heard, svs.clients[3].viewPoint);            // the east room, in hearing
	const struct { int dest; const char *receivers; } cases[] = {
		{ MSGDEST_PVS, "UU.." },
		{ MSGDEST_PAS, "UU.U" },
	};
	for (const auto &c : cases) {
		ClearClients();
		Multicast(2);
		SV_Send(c.dest, west, NULL, false);
		EXPECT_EQ(Receivers(), c.receivers) << c.dest;
	}
}
