// The client services on the real server: the game asks a signed-on scripted client for its
// cvars (both query forms, started through rcon) and prints the answers it is handed.
#include <signal.h>
#include <algorithm>
#include "blackbox.h"
#include "sv_blackbox_env.h"
#include "engine_env.h"
#include "protocol.h"
#include "test_client.h"

namespace
{

class Services : public TempDirTest
{
protected:
	BlackboxChild server;
	int port = 0;

	void SetUp() override
	{
		TempDirTest::SetUp();
		port = Blackbox_StartGameServer(&server, { "+maxplayers", "4", "+rcon_password", "test-only", "+map", "arena" });
	}

	BlackboxResult Stop()
	{
		kill(server.pid, SIGTERM);
		return Blackbox_Finish(&server);
	}
};

// Runs client frames until a message of that number arrived, then until the answer it queued has
// been sent and acknowledged (at most 5 s each): a reliable answer waits while older reliable
// data is in flight.
bool FramesUntil(TestClient *tc, int svc)
{
	if (!TestClient_FramesUntil(tc, [&] { return std::count(tc->svcs.begin(), tc->svcs.end(), svc) > 0; }))
		return false;
	return TestClient_FramesUntil(tc, [&] {
		return !BF_GetNumBitsWritten(&tc->chan.message) && !tc->chan.reliable_length;
	});
}

TEST_F(Services, CvarQueryAnswersReachTheGame)
{
	ASSERT_NE(port, 0);
	TestClient tc;
	TestClientOptions options;
	ASSERT_TRUE(TestClient_Connect(&tc, port, options)) << tc.error << Stop().out;
	ASSERT_TRUE(TestClient_SignOn(&tc)) << tc.error << Stop().out;
	TestClient_AnswerCvarQueries(&tc, { { "rate", "25000" }, { "cl_updaterate", "60" } });
	const std::string player = std::to_string(tc.playernum + 1);

	TestClient_Rcon(&tc, "test-only", "sg_querycvar " + player + " rate");
	ASSERT_TRUE(FramesUntil(&tc, svc_querycvarvalue)) << tc.error << Stop().out;
	EXPECT_EQ(Blackbox_WaitForLine(&server, "zirov: cvar value "), "25000");

	TestClient_Rcon(&tc, "test-only", "sg_querycvar " + player + " cl_updaterate 77");
	ASSERT_TRUE(FramesUntil(&tc, svc_querycvarvalue2)) << tc.error << Stop().out;
	EXPECT_EQ(Blackbox_WaitForLine(&server, "zirov: cvar cl_updaterate #77 value "), "60");
	EXPECT_EQ(tc.error, "");
	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
}

} // namespace
