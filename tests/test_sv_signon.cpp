// Sign-on against the real server on the sample map: the scripted client walks from "new" to
// "begin" with each channel extension and decodes every message with the tables it received;
// steps out of order are refused.
#include <signal.h>
#include "blackbox.h"
#include "sv_blackbox_env.h"
#include "engine_env.h"
#include "net_encode.h"
#include "protocol.h"
#include "test_client.h"

namespace
{

class SignOn : public TempDirTest
{
protected:
	BlackboxChild server;
	int port = 0;

	void Start(const std::vector<std::string> &extra = {}, const std::string &input = "")
	{
		std::vector<std::string> args = { "+maxplayers", "8", "+map", "arena" };
		args.insert(args.end(), extra.begin(), extra.end());
		port = Blackbox_StartGameServer(&server, args, input);
	}

	BlackboxResult Stop()
	{
		kill(server.pid, SIGTERM);
		return Blackbox_Finish(&server);
	}
};

TEST_F(SignOn, EveryExtensionSignsOnToBegin)
{
	Start();
	ASSERT_NE(port, 0);
	const struct
	{
		int extensions, qport;
	} cases[] = { { 0, 1234 }, { 1, 2345 }, { 2, 40000 }, { 2 | 4, 65535 } };
	for (const auto &c : cases) {
		TestClient tc;
		TestClientOptions options;
		options.extensions = c.extensions;
		options.qport = c.qport;
		if (!TestClient_Connect(&tc, port, options)) {
			ADD_FAILURE() << tc.error << Stop().out;
			return;
		}
		const bool in = TestClient_SignOn(&tc);
		EXPECT_TRUE(in) << c.extensions << ": " << tc.error;
		EXPECT_EQ(tc.error, "") << c.extensions;
		EXPECT_EQ(tc.mapname, "arena");
		EXPECT_EQ(tc.gamedir, "zirov");
		EXPECT_EQ(tc.models[1], "maps/arena.bsp");
		EXPECT_GT(tc.spawncount, 0);
		EXPECT_EQ(tc.viewentity, tc.playernum + 1) << "the view is the player's own entity";
		EXPECT_TRUE(tc.baselines.count(0)) << "the world's baseline always goes";
		const delta_info_t *entities = Delta_FindStructByIndex(DT_ENTITY);
		ASSERT_NE(entities, nullptr);
		EXPECT_GT(entities->numFields, 0) << "the entity table came with the sign-on";
		TestClient_Close(&tc);
	}
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
}

// The table field counts of the sign-on just done.
std::vector<int> TableSizes(void)
{
	std::vector<int> sizes;
	for (int i = 0; i < Delta_NumTables(); i++)
		sizes.push_back(Delta_FindStructByIndex(i)->numFields);
	return sizes;
}

// A small payload cuts every list into batches: each continues where the last stopped, the delta
// field at a cut comes twice and is kept once, and the result equals one sign-on in big batches.
TEST_F(SignOn, SmallPayloadBatchesContinue)
{
	std::string input;
	for (int i = 0; i < 300; i++)
		input += "sg_precache model models/prop" + std::to_string(i) + ".mdl\n";
	input += "echo precached\n";
	Start({}, input);
	ASSERT_NE(port, 0);
	Blackbox_WaitForLine(&server, "precached");

	TestClient big;
	ASSERT_TRUE(TestClient_Connect(&big, port, TestClientOptions()));
	ASSERT_TRUE(TestClient_SignOn(&big)) << big.error;
	const std::vector<int> whole = TableSizes();
	TestClient_Close(&big);

	TestClient small;
	TestClientOptions options;
	options.userinfo_extra = "\\cl_maxpayload\\1400";
	options.qport = 777;
	ASSERT_TRUE(TestClient_Connect(&small, port, options));
	ASSERT_TRUE(TestClient_SignOn(&small)) << small.error;
	EXPECT_EQ(small.models.size(), big.models.size());
	EXPECT_GE(small.models.size(), 301u);
	EXPECT_EQ(TableSizes(), whole);

	int modellists = 0, deltainfos = 0, last = -1;
	for (const std::string &text : small.stufftext) {
		int count = 0, index = 0;
		if (sscanf(text.c_str(), "cmd modellist %d %d", &count, &index) == 2 && index > 0) {
			EXPECT_GT(index, last) << "each batch continues after the last";
			last = index;
			modellists++;
		}
		deltainfos += text.rfind("cmd deltainfo", 0) == 0;
	}
	EXPECT_GE(modellists, 2) << "300 names do not fit in one batch of 1400 bytes";
	EXPECT_GE(deltainfos, 2);
	TestClient_Close(&small);
	Stop();
}

// A client cannot skip the game's admission: "begin" without "new" answers with "new".
TEST_F(SignOn, BeginWithoutNewIsRefused)
{
	Start();
	ASSERT_NE(port, 0);
	TestClient tc;
	ASSERT_TRUE(TestClient_Connect(&tc, port, TestClientOptions()));
	TestClient_Command(&tc, "begin 1");
	for (int i = 0; i < 100 && tc.spawncount == 0 && tc.error.empty(); i++)
		TestClient_Frame(&tc, 20);
	EXPECT_GT(tc.spawncount, 0) << "the server data of \"new\" came instead";
	EXPECT_EQ(tc.viewentity, -1) << "the client was not put into the game";
	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_TRUE(Contains(result.out, "begin is not valid from the console")) << result.out;
}

// "sendres" asked again and again while its answer is on the way: one answer at a time, and the
// client signs on afterwards as usual.
TEST_F(SignOn, SendresFloodIsBounded)
{
	Start();
	ASSERT_NE(port, 0);
	TestClient tc;
	ASSERT_TRUE(TestClient_Connect(&tc, port, TestClientOptions()));
	tc.consistency_lists = true;
	TestClient_Command(&tc, "new");
	for (int i = 0; i < 100 && tc.spawncount == 0; i++)
		TestClient_Frame(&tc, 20);
	ASSERT_GT(tc.spawncount, 0);
	int asked = 0;
	for (int frame = 0; frame < 40; frame++) {
		for (int i = 0; i < 7; i++, asked++)
			TestClient_Command(&tc, "sendres");
		TestClient_Frame(&tc, 5);
	}
	for (int i = 0; i < 50; i++)
		TestClient_Frame(&tc, 10);
	EXPECT_EQ(tc.error, "");
	EXPECT_GE(tc.consistency_received, 1);
	EXPECT_LT(tc.consistency_received, asked) << "requests that arrive while one is on the way get nothing";
	tc.consistency_lists = false;
	EXPECT_TRUE(TestClient_SignOn(&tc, 10000, false)) << tc.error;
	TestClient_Close(&tc);
	Stop();
}

} // namespace
