// User messages through the real binary on 127.0.0.1: the sample game's registrations and its
// message written while the map loads reach a client with the sign-on, the game's messages to each destination arrive (or not) with the
// sizes they were registered with, and a registration while the map runs is announced.
#include <signal.h>
#include "blackbox.h"
#include "engine_env.h"
#include "protocol.h"
#include "sv_net_env.h"
#include "test_client.h"

namespace
{

const char *const kRcon = "secret";

class MessageBlackbox : public TempDirTest
{
protected:
	BlackboxChild server;
	UdpPeer peer;
	netadr_t to = {};
	int port = 0;

	void Start()
	{
		BlackboxRun run;
		run.args = { "+ip", "127.0.0.1", "+port", "0", "+rcon_password", kRcon, "+maxplayers", "8", "+map", "arena" };
		run.env = { std::string("TALVEX_BASEDIR=") + TALVEX_GAMEROOT };
		run.timeout = 60.0;
		Blackbox_Start(run, &server);
		port = Blackbox_ServerPort(&server);
		to = peer.adr;
		to.port = NET_HostToNetShort((uint16_t)port);
		Blackbox_WaitForLine(&server, "player server started");
	}

	// Runs a console command over rcon and waits for its answer and the end of the redirect.
	std::vector<std::string> Rcon(const std::string &command)
	{
		peer.SendTo(to, Oob(std::string("rcon ") + kRcon + " " + command));
		return peer.ReceiveCount(2);
	}

	BlackboxResult Stop()
	{
		peer.SendTo(to, Oob(std::string("rcon ") + kRcon + " quit"));
		stopped = true;
		return Blackbox_Finish(&server);
	}

	// A test that ended early leaves no server behind.
	void TearDown() override
	{
		if (server.pid > 0 && !stopped) {
			kill(server.pid, SIGKILL);
			Blackbox_Finish(&server);
		}
		TempDirTest::TearDown();
	}

	bool stopped = false;
};

// The number a user message was registered with, 0 when the client has none of that name.
int NumberOf(const TestClient &tc, const std::string &name)
{
	for (const auto &[number, text] : tc.usermsgs)
		if (text == name)
			return number;
	return 0;
}

// Frames until the client holds count user messages (or something went wrong); bounded.
void WaitForMessages(TestClient *tc, size_t count)
{
	for (int i = 0; i < 200 && tc->user_messages.size() < count && tc->error.empty() && !tc->disconnected; i++)
		TestClient_Frame(tc, 10);
}

TEST_F(MessageBlackbox, GameMessagesReachTheClient)
{
	Start();
	ASSERT_NE(port, 0);
	TestClient tc;
	ASSERT_TRUE(TestClient_Connect(&tc, port, TestClientOptions())) << tc.error;
	ASSERT_TRUE(TestClient_SignOn(&tc)) << tc.error;

	// the sign-on's user-message batch carried the game's registrations
	const int fixed = NumberOf(tc, "ZirovFixed"), var = NumberOf(tc, "ZirovVar"), hud = NumberOf(tc, "HudText");
	ASSERT_GE(fixed, 64);
	EXPECT_EQ(tc.usermsg_sizes[fixed], 4);
	ASSERT_GE(var, 64);
	EXPECT_EQ(tc.usermsg_sizes[var], 255);
	ASSERT_GE(hud, 64);
	// and the message the game wrote into the sign-on while the map loaded came with it
	WaitForMessages(&tc, 1);
	ASSERT_EQ(tc.user_messages.size(), 1u) << tc.error;
	EXPECT_EQ(tc.user_messages[0], std::make_pair(var, std::string("from the signon\0", 16)));

	const std::string body4("\x11\x22\x33\x44", 4);
	const struct { const char *command; bool arrives; int number; std::string body; } cases[] = {
		{ "sg_msg all fixed", true, fixed, body4 },
		{ "sg_msg reliable var hello", true, var, std::string("hello\0", 6) },
		{ "sg_msg one var \"to you\"", true, var, std::string("to you\0", 7) },
		{ "sg_msg oneunreliable fixed", true, fixed, body4 },
		{ "sg_msg pvs var seen 0 0 100", true, var, std::string("seen\0", 5) },
		{ "sg_msg pasreliable hud heard 0 0 100", true, hud, std::string("heard\0", 6) },
		{ "sg_msg signon var late", true, var, std::string("late\0", 5) }, // the map runs: reliable
		{ "sg_msg spectators fixed", false, 0, "" },                       // the client is no proxy
		{ "sg_msg pvs var nowhere", false, 0, "" },                        // no origin
		{ "sg_msg 42 var clamped", false, 0, "" },                         // to the spectators
		{ "sg_msg -3 var \"first\\nsecond\"", true, var, std::string("first\nsecond\0", 13) }, // to all
	};
	size_t expected = 1;
	for (const auto &c : cases) {
		EXPECT_EQ(Rcon(c.command).size(), 2u) << c.command;
		if (!c.arrives)
			continue;
		WaitForMessages(&tc, ++expected);
		ASSERT_EQ(tc.user_messages.size(), expected) << c.command << ": " << tc.error;
		EXPECT_EQ(tc.user_messages.back().first, c.number) << c.command;
		EXPECT_EQ(tc.user_messages.back().second, c.body) << c.command;
	}

	// one registered while the map runs is announced to the client in the game
	EXPECT_EQ(Rcon("sg_usermsg ZirovLate 2").size(), 2u);
	for (int i = 0; i < 200 && !NumberOf(tc, "ZirovLate") && tc.error.empty(); i++)
		TestClient_Frame(&tc, 10);
	const int late = NumberOf(tc, "ZirovLate");
	EXPECT_GT(late, hud);
	EXPECT_EQ(tc.usermsg_sizes[late], 2);
	EXPECT_EQ(tc.error, "");
	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
}

} // namespace
