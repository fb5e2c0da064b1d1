// The real binary on the two-room map with room for several players, so that each snapshot holds
// only what the client's room can see: the scripted client enters on the start spot in the west
// room and walks, then an entity flies west through the walls from the east room; it is left out
// of the snapshots while behind the walls, sent once it is in the client's room, and dropped again
// once it has flown out through the far wall. Two clients in the west room: one aims with its
// moves and shoots at the other.
#include <signal.h>
#include <stdlib.h>
#include "blackbox.h"
#include "sv_blackbox_env.h"
#include "engine_env.h"
#include "test_client.h"

namespace
{

const char *const kRcon = "rooms";

class TwoRoomsBlackbox : public TempDirTest
{
protected:
	BlackboxChild server;
	int port = 0;

	void Start()
	{
		port = Blackbox_StartGameServer(&server, { "+rcon_password", kRcon, "+maxplayers", "4", "+map", "tworooms" });
	}

	BlackboxResult Stop()
	{
		kill(server.pid, SIGTERM);
		return Blackbox_Finish(&server);
	}

	// The rest of the line after prefix in an out-of-band answer, "" while none came.
	static std::string Answer(const TestClient &tc, const std::string &prefix)
	{
		for (const std::string &text : tc.oob) {
			const size_t at = text.find(prefix);
			if (at != std::string::npos)
				return text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
		}
		return "";
	}
};

TEST_F(TwoRoomsBlackbox, EntityIsSentOnlyWhileInTheClientsRoom)
{
	Start();
	ASSERT_NE(port, 0) << Stop().out;
	TestClient tc;
	if (!TestClient_Connect(&tc, port, TestClientOptions()) || !TestClient_SignOn(&tc)) {
		ADD_FAILURE() << tc.error << Stop().out;
		return;
	}
	const int self = tc.playernum + 1;
	ASSERT_TRUE(TestClient_FramesUntil(&tc, [&] { return tc.snapshot.entities.count(self) > 0; })) << tc.error;
	const float start = tc.snapshot.clientdata.origin[0];
	EXPECT_EQ(start, -640.0f) << "on the start spot";
	EXPECT_EQ(tc.snapshot.clientdata.origin[1], 0.0f);
	EXPECT_EQ(tc.snapshot.entities[self].origin[0], start);

	// east, along the room and short of its wall
	usercmd_t cmd = {};
	cmd.msec = 20;
	cmd.forwardmove = 400;
	for (int i = 0; i < 20; i++)
		TestClient_Move(&tc, &cmd, 0, 1, 20);
	ASSERT_TRUE(TestClient_FramesUntil(&tc, [&] {
		return tc.snapshot.clientdata.origin[0] > start + 40.0f && tc.snapshot.entities.count(self) &&
			tc.snapshot.entities[self].origin[0] > start + 40.0f;
	})) << tc.snapshot.clientdata.origin[0] << " " << tc.error;
	const float walked = tc.snapshot.clientdata.origin[0];
	EXPECT_LT(walked, -300.0f) << "still in the west room";
	EXPECT_NEAR(tc.snapshot.entities[self].origin[1], 0.0f, 0.2f);

	// from the east room straight west, through the east wall, the baffle and the west wall
	TestClient_Rcon(&tc, kRcon, "zirov_mover 640 128 64 -240 0 0 noclip");
	ASSERT_TRUE(TestClient_FramesUntil(&tc, [&] { return !Answer(tc, "zirov: mover ").empty(); })) << tc.error;
	const int mover = atoi(Answer(tc, "zirov: mover ").c_str());
	ASSERT_GT(mover, self);

	// each snapshot from here on: whether the mover was in it, and where
	std::vector<std::pair<bool, float>> seen;
	int counted = tc.snapshots, lost_after = 0;
	TestClient_FramesUntil(&tc, [&] {
		if (tc.snapshots == counted)
			return false;
		counted = tc.snapshots;
		const auto it = tc.snapshot.entities.find(mover);
		seen.emplace_back(it != tc.snapshot.entities.end(), it != tc.snapshot.entities.end() ? it->second.origin[0] : 0.0f);
		lost_after = seen.back().first ? 0 : lost_after + 1;
		return seen.size() > 1 && seen.front().first == false && lost_after >= 10 &&
			std::any_of(seen.begin(), seen.end(), [](const auto &s) { return s.first; });
	}, 20000);
	// its box reaches a unit round its origin: a little into the east wall it touches the corridor,
	// which the west room sees through its opening; inside the baffle and the walls nobody sees it
	size_t first = seen.size(), in_room = seen.size(), last = 0;
	for (size_t i = 0; i < seen.size(); i++)
		if (seen[i].first) {
			first = i < first ? i : first;
			in_room = seen[i].second < -272.0f && i < in_room ? i : in_room;
			last = i;
			EXPECT_LT(seen[i].second, 258.0f) << "sent while in the east room or its wall, snapshot " << i;
		}
	ASSERT_LT(first, seen.size()) << "never sent; " << seen.size() << " snapshots " << tc.error;
	EXPECT_GE(first, 10u) << "snapshots came while it crossed the east room";
	ASSERT_LT(in_room, seen.size()) << "never sent inside the west room";
	EXPECT_GT(seen[in_room].second, -300.0f) << "sent as soon as it came into the west room";
	EXPECT_LT(seen[last].second, -740.0f) << "sent until it reached the far wall";
	for (size_t i = in_room; i <= last; i++)
		EXPECT_TRUE(seen[i].first) << "left out of snapshot " << i << " while in the west room";
	EXPECT_GE(lost_after, 10) << "dropped once out through the far wall";
	EXPECT_TRUE(tc.snapshot.entities.count(self));
	EXPECT_EQ(tc.error, "");

	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
}

// The shooter enters on the start spot, the target on the next spot, 256 units north of it; the
// aim comes with the shooter's moves, lag compensation asked for in its userinfo.
TEST_F(TwoRoomsBlackbox, ShotAimedByMovesHitsThePlayerInItsWay)
{
	Start();
	ASSERT_NE(port, 0) << Stop().out;
	TestClient shooter, target;
	TestClientOptions shooting, standing;
	shooting.userinfo_extra = "\\cl_lw\\1\\cl_lc\\1";
	standing.name = "target";
	standing.qport = 4321;
	if (!TestClient_Connect(&shooter, port, shooting) || !TestClient_SignOn(&shooter) ||
		!TestClient_Connect(&target, port, standing) || !TestClient_SignOn(&target)) {
		ADD_FAILURE() << shooter.error << target.error << Stop().out;
		return;
	}
	const int aimed = target.playernum + 1;
	ASSERT_TRUE(TestClient_FramesUntil(&shooter, [&] {
		TestClient_Frame(&target, 0);
		return shooter.snapshot.entities.count(aimed) > 0;
	})) << "players see each other in one room " << shooter.error;
	const entity_state_t &seen = shooter.snapshot.entities[aimed];
	EXPECT_EQ(seen.origin[0], -640.0f) << "the spot after the start";
	EXPECT_EQ(seen.origin[1], 256.0f);

	const struct { float yaw; bool hit; } shots[] = {
		{ 270.0f, false }, // south, into the wall
		{ 90.0f, true },
	};
	for (const auto &shot : shots) {
		usercmd_t cmd = {};
		cmd.msec = 20;
		cmd.viewangles[1] = shot.yaw;
		for (int i = 0; i < 3; i++)
			TestClient_Move(&shooter, &cmd, 0, 1, 20);
		TestClient_Command(&shooter, "shoot");
		TestClient_Frame(&shooter, 20);
		TestClient_Frame(&target, 0);
		const std::string line = shot.hit ? "zirov: shoot hit " + std::to_string(aimed) + "\n" : "zirov: shoot miss\n";
		Blackbox_WaitForLine(&server, line);
		EXPECT_TRUE(Contains(server.result.out, line)) << "yaw " << shot.yaw << ": " << server.result.out;
	}
	EXPECT_EQ(shooter.error, "");
	EXPECT_EQ(target.error, "");

	TestClient_Close(&shooter);
	TestClient_Close(&target);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
}

} // namespace
