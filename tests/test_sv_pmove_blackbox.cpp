// The real binary on the sample arena: the scripted client signs on and sends walk commands, and
// both its snapshots and the sample game, asked over rcon, show its player moved.
#include <signal.h>
#include <stdio.h>
#include "blackbox.h"
#include "engine_env.h"
#include "sv_net_env.h"
#include "test_client.h"

namespace {

const char *const kRcon = "walker";

class MoveBlackbox : public TempDirTest
{
protected:
	void Start()
	{
		BlackboxRun run;
		run.args = { "+ip", "127.0.0.1", "+port", "0", "+rcon_password", kRcon, "+maxplayers", "8", "+map", "arena" };
		run.env = { std::string("TALVEX_BASEDIR=") + TALVEX_GAMEROOT };
		run.timeout = 60.0;
		run.input = "wait;wait;wait;echo frames_passed\n";
		Blackbox_Start(run, &server);
		port = Blackbox_ServerPort(&server);
		to = peer.adr;
		to.port = NET_HostToNetShort((uint16_t)port);
		Blackbox_WaitForLine(&server, "frames_passed");
	}

	// The origin the sample game reports for an entity, "" without an answer.
	std::string Origin(int entity)
	{
		peer.SendTo(to, Oob(std::string("rcon ") + kRcon + " zirov_origin " + std::to_string(entity)));
		for (const std::string &answer : peer.ReceiveCount(2)) {
			const size_t at = answer.find("zirov: origin ");
			if (at != std::string::npos)
				return answer.substr(at + 14, answer.find('\n', at) - at - 14);
		}
		return "";
	}

	BlackboxResult Stop()
	{
		peer.SendTo(to, Oob(std::string("rcon ") + kRcon + " quit"));
		return Blackbox_Finish(&server);
	}

	BlackboxChild server;
	UdpPeer peer;
	netadr_t to = {};
	int port = 0;
};

TEST_F(MoveBlackbox, WalkCommandsMoveThePlayer)
{
	Start();
	ASSERT_NE(port, 0) << Stop().out;
	TestClient tc;
	if (!TestClient_Connect(&tc, port, TestClientOptions()) || !TestClient_SignOn(&tc)) {
		ADD_FAILURE() << tc.error << Stop().out;
		return;
	}
	for (int i = 0; i < 5; i++)
		TestClient_Frame(&tc, 50); // the sign-on's reliable data acknowledged: moves go alone
	const int entity = tc.playernum + 1;
	const std::string before = Origin(entity);
	ASSERT_NE(before, "");
	ASSERT_TRUE(tc.snapshot.entities.count(entity)) << "the player is in its own snapshot";
	const entity_state_t seen = tc.snapshot.entities[entity];

	usercmd_t cmd = {};
	cmd.msec = 20;
	cmd.forwardmove = 400;
	cmd.viewangles[1] = 45;
	for (int i = 0; i < 20; i++) // about 80 units each way: short of the door east of the start spot
		TestClient_Move(&tc, &cmd, 0, 1, 20);
	const std::string after = Origin(entity);
	float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
	ASSERT_EQ(sscanf(before.c_str(), "%f %f %f", &x0, &y0, &z0), 3) << before;
	ASSERT_EQ(sscanf(after.c_str(), "%f %f %f", &x1, &y1, &z1), 3) << after;
	EXPECT_GT(x1, x0) << before << " -> " << after << ": north-east at yaw 45";
	EXPECT_GT(y1, y0) << before << " -> " << after;
	EXPECT_NEAR(x1 - x0, y1 - y0, 0.01f) << before << " -> " << after;
	for (int i = 0; i < 5; i++)
		TestClient_Frame(&tc, 50); // the snapshots after the last command
	ASSERT_TRUE(tc.snapshot.entities.count(entity));
	const entity_state_t &walked = tc.snapshot.entities[entity];
	EXPECT_GT(walked.origin[0], seen.origin[0] + 1.0f) << tc.error;
	EXPECT_GT(walked.origin[1], seen.origin[1] + 1.0f) << tc.error;
	EXPECT_NEAR(walked.origin[0], x1, 0.2f) << "snapshots carry coordinates to an eighth of a unit";

	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "failed command checksum")) << result.out;
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
	TestClient_Close(&tc);
}

} // namespace
