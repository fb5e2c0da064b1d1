// Snapshots from the real server on the sample map: after the sign-on the scripted client gets
// datagrams with its client data and the visible entities, then delta snapshots once it sends
// clc_delta; a moving entity's state follows the delta chain.
#include <signal.h>
#include "blackbox.h"
#include "sv_blackbox_env.h"
#include "engine_env.h"
#include "test_client.h"

namespace
{


class Snapshots : public TempDirTest
{
protected:
	BlackboxChild server;
	int port = 0;

	void Start(const std::string &input)
	{
		port = Blackbox_StartGameServer(&server, { "+maxplayers", "4", "+map", "arena" }, input);
	}

	BlackboxResult Stop()
	{
		kill(server.pid, SIGTERM);
		return Blackbox_Finish(&server);
	}
};

TEST_F(Snapshots, FullThenDeltaSnapshotsDecode)
{
	Start("zirov_mover -256 -256 100 40 0 0\n");
	ASSERT_NE(port, 0);
	const std::string line = Blackbox_WaitForLine(&server, "zirov: mover ");
	const int mover = atoi(line.c_str()); // the rest of the line after the prefix
	ASSERT_GT(mover, 4) << line;

	TestClient tc;
	ASSERT_TRUE(TestClient_Connect(&tc, port, TestClientOptions())) << tc.error;
	ASSERT_TRUE(TestClient_SignOn(&tc)) << tc.error;
	const int self = tc.playernum + 1;

	ASSERT_TRUE(TestClient_FramesUntil(&tc, [&] { return tc.snapshots > 0 && tc.snapshot.entities.count(mover); })) << tc.error;
	EXPECT_EQ(tc.delta_snapshots, 0) << "without clc_delta every snapshot is a full one";
	ASSERT_TRUE(tc.snapshot.entities.count(self)) << "the client's own player is in its snapshot";
	const entity_state_t &player = tc.snapshot.entities[self];
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(player.origin[i], tc.snapshot.clientdata.origin[i]) << "client data and entity agree";
	int brush = 0;
	for (const auto &m : tc.models)
		if (m.second == "*1")
			brush = m.first;
	EXPECT_EQ(tc.snapshot.entities[mover].modelindex, brush);
	EXPECT_EQ(tc.snapshot.entities[mover].movetype, MOVETYPE_FLY);

	tc.send_delta = true;
	std::vector<float> xs;
	ASSERT_TRUE(TestClient_FramesUntil(&tc, [&] {
		if (tc.snapshot.delta && tc.snapshot.entities.count(mover) &&
			(xs.empty() || xs.back() != tc.snapshot.entities[mover].origin[0]))
			xs.push_back(tc.snapshot.entities[mover].origin[0]);
		return xs.size() >= 4;
	})) << tc.error;
	for (size_t i = 1; i < xs.size(); i++)
		EXPECT_GT(xs[i], xs[i - 1]) << "the mover flies along +x through the delta chain";
	EXPECT_TRUE(tc.snapshot.entities.count(self));
	EXPECT_GT(tc.delta_snapshots, 0);
	EXPECT_TRUE(tc.pings.count(tc.playernum)) << "the first snapshots carry the ping table";
	EXPECT_EQ(tc.error, "");

	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
	EXPECT_FALSE(Contains(result.out, "out of date")) << result.out;
}

} // namespace
