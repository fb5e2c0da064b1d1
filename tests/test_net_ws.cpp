// The network layer: address texts, the loopback queues, fake lag and loss, the UDP socket on
// 127.0.0.1, a busy port at start-up, and the host-name worker.
#include <gtest/gtest.h>
#include "engine_env.h"
#include <errno.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include "base_cmd.h"
#include "cmd.h"
#include "common.h"
#include "cvar.h"
#include "net_platform.h"
#include "net_ws.h"
#include "platform.h"

class NetEnv : public testing::Environment
{
public:
	void SetUp() override
	{
		host.mempool = Mem_AllocPool("Zone Engine");
		host.developer = 3;
		BaseCmd_Init();
		Cmd_Init();
		Cvar_Init();
		NET_Init();
	}
};

static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new NetEnv);

static std::string Text(const char *s)
{
	return s ? s : "(null)";
}

TEST(NetAddress, ParseAndPrint)
{
	const struct { const char *text; bool ok; netadrtype_t type; const char *printed; } cases[] = {
		{ "127.0.0.1:27015", true, NA_IP, "127.0.0.1:27015" },
		{ "LOCALHOST", true, NA_LOOPBACK, "loopback" },
		{ "loopback", true, NA_LOOPBACK, "loopback" },
		{ "10.0.0.1", true, NA_IP, "10.0.0.1:0" },
		{ "1.2.3.4:5", true, NA_IP, "1.2.3.4:5" },
		{ "1.2.3.4:1:2", true, NA_IP, "1.2.3.4:2" },       // the last colon's number is the port
		{ "1.2.3.4:70000", true, NA_IP, "1.2.3.4:4464" },  // cut to 16 bits
		{ "255.255.255.255:9", true, NA_IP, "255.255.255.255:9" },
		{ "255.255.255.255:65535", true, NA_IP, "255.255.255.255:65535" }, // the longest text
		{ "localhost:27016", true, NA_IP, "127.0.0.1:27016" }, // a name like any other
		{ "999.1.1.1", false, NA_UNUSED, "(null)" },       // not the all-ones address
		{ "1.2.3", false, NA_UNUSED, "(null)" },
		{ "1.2.3.4x", false, NA_UNUSED, "(null)" },
		{ "", false, NA_UNUSED, "(null)" },
		{ ":27015", false, NA_UNUSED, "(null)" },
	};
	for (const auto &c : cases) {
		netadr_t adr;
		memset(&adr, 0xCC, sizeof(adr));
		EXPECT_EQ(NET_StringToAdr(c.text, &adr), c.ok) << c.text;
		EXPECT_EQ(adr.type, c.type) << c.text;
		EXPECT_EQ(Text(NET_AdrToString(adr)), c.printed) << c.text;
		for (byte b : adr.ipx)
			EXPECT_EQ(b, 0) << c.text;
	}
	EXPECT_EQ(Text(NET_BaseAdrToString(Test_IP(192, 168, 1, 2, 27015))), "192.168.1.2");
	EXPECT_EQ(Text(NET_AdrToString(Test_IP(192, 168, 1, 2, 27015))), "192.168.1.2:27015");
	// a text outlives the next 255, as one from va does
	const char *first = NET_AdrToString(Test_IP(10, 0, 0, 1, 1));
	for (int i = 0; i < 255; i++)
		NET_BaseAdrToString(Test_IP(10, 0, 0, 2, 2));
	EXPECT_STREQ(first, "10.0.0.1:1");
	netadr_t broadcast = Test_IP(255, 255, 255, 255, 1);
	broadcast.type = NA_BROADCAST;
	EXPECT_EQ(NET_AdrToString(broadcast), nullptr);
}

TEST(NetAddress, CompareAndClassify)
{
	netadr_t loop = {}, loop2 = {};
	loop.type = loop2.type = NA_LOOPBACK;
	loop2.ip[0] = 9; // loopback addresses are equal whatever else they hold
	const netadr_t a = Test_IP(10, 1, 2, 3, 100);
	EXPECT_TRUE(NET_CompareAdr(loop, loop2));
	EXPECT_TRUE(NET_CompareAdr(a, Test_IP(10, 1, 2, 3, 100)));
	EXPECT_FALSE(NET_CompareAdr(a, Test_IP(10, 1, 2, 3, 101)));
	EXPECT_TRUE(NET_CompareBaseAdr(a, Test_IP(10, 1, 2, 3, 101)));
	EXPECT_FALSE(NET_CompareBaseAdr(a, Test_IP(10, 1, 2, 4, 100)));
	EXPECT_FALSE(NET_CompareAdr(a, loop));
	netadr_t bad = a;
	bad.type = NA_IPX;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(NET_CompareAdr(bad, bad));
	EXPECT_FALSE(NET_CompareBaseAdr(bad, bad));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("NET_CompareAdr: bad address type"), std::string::npos) << out;
	EXPECT_NE(out.find("NET_CompareBaseAdr: bad address type"), std::string::npos) << out;

	// only the in-process queues are local; 127.0.0.1 is an address like any other
	EXPECT_TRUE(NET_IsLocalAddress(loop));
	EXPECT_FALSE(NET_IsLocalAddress(Test_IP(127, 0, 0, 1, 27015)));
	const struct { netadr_t adr; bool lan; } lan[] = {
		{ Test_IP(172, 31, 255, 255, 0), true }, { Test_IP(172, 16, 0, 0, 0), true }, { Test_IP(172, 32, 0, 1, 0), false },
		{ Test_IP(172, 15, 0, 1, 0), false }, { Test_IP(11, 0, 0, 1, 0), false }, { Test_IP(10, 0, 0, 1, 0), true },
		{ Test_IP(192, 168, 7, 7, 0), true }, { Test_IP(192, 169, 0, 1, 0), false }, { Test_IP(127, 9, 9, 9, 0), true },
		{ loop, true },
	};
	for (const auto &c : lan)
		EXPECT_EQ(NET_IsLanAddress(c.adr), c.lan) << Text(NET_AdrToString(c.adr));
}

static bool Receive(netsrc_t sock, byte *data, size_t *len, netadr_t *from)
{
	return NET_GetPacket(sock, from, data, len);
}

TEST(NetLoopback, SixPacketsKeepTheLastFour)
{
	static byte buf[NET_MAX_MESSAGE];
	netadr_t to = {}, from;
	size_t len;
	to.type = NA_LOOPBACK;
	for (byte i = 1; i <= 6; i++)
		NET_SendPacket(NS_CLIENT, 1, &i, to);
	for (byte expect = 3; expect <= 6; expect++) {
		ASSERT_TRUE(Receive(NS_SERVER, buf, &len, &from));
		EXPECT_EQ(len, 1u);
		EXPECT_EQ(buf[0], expect);
		EXPECT_EQ(from.type, NA_LOOPBACK);
	}
	EXPECT_FALSE(Receive(NS_SERVER, buf, &len, &from));
	EXPECT_FALSE(Receive(NS_CLIENT, buf, &len, &from)); // nothing crossed to the sender's side
	EXPECT_FALSE(NET_GetPacket(NS_SERVER, &from, NULL, &len));
}

// Sends one loopback packet to the server side at the current time.
static void SendLoop(byte value)
{
	netadr_t to = {};
	to.type = NA_LOOPBACK;
	NET_SendPacket(NS_CLIENT, 1, &value, to);
}

class NetLag : public testing::Test
{
protected:
	byte buf[64];
	size_t len = 0;
	netadr_t from;

	bool Get() { return NET_GetPacket(NS_SERVER, &from, buf, &len); }
	void Advance(double seconds)
	{
		host.realtime += seconds;
		Get();
	}
	void SetUp() override
	{
		host.developer = 3;
		host.realtime = 1000.0;
		Get();
	}
	void TearDown() override
	{
		Cvar_Set("net_fakelag", "0");
		Cvar_Set("net_fakeloss", "0");
		for (int i = 0; i < 20; i++)
			Advance(0.1); // ramps the delay down, which empties the lag lists
		host.developer = 3;
	}
};

TEST_F(NetLag, LoopbackIsHeldBackByTheDelay)
{
	Cvar_Set("net_fakelag", "100");
	for (int i = 0; i < 5; i++)
		Advance(0.1); // 200 ms per second: 100 ms after half a second
	SendLoop(42);
	EXPECT_FALSE(Get());
	host.realtime += 0.099;
	EXPECT_FALSE(Get());
	host.realtime += 0.002;
	ASSERT_TRUE(Get());
	EXPECT_EQ(buf[0], 42);
	EXPECT_EQ(from.type, NA_LOOPBACK);
	EXPECT_FALSE(Get());
}

TEST_F(NetLag, NeedsDeveloperMode)
{
	host.developer = 2;
	Cvar_Set("net_fakelag", "50");
	testing::internal::CaptureStdout();
	host.realtime += 0.1;
	Get();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Server must enable dev-mode to activate fakelag"), std::string::npos) << out;
	EXPECT_EQ(Cvar_VariableValue("net_fakelag"), 0.0f);
	SendLoop(7);
	ASSERT_TRUE(Get()); // no delay at all
	EXPECT_EQ(buf[0], 7);
}

TEST_F(NetLag, NegativeLossDropsEveryNth)
{
	const struct { const char *loss, *kept; } cases[] = {
		{ "-3", "124578" },
		{ "-3000000000", "123456789" }, // an interval beyond any count
	};
	Cvar_Set("net_fakelag", "1");
	Advance(0.1);
	for (const auto &c : cases) {
		Cvar_Set("net_fakeloss", c.loss);
		std::string got;
		for (byte i = 1; i <= 9; i++) {
			SendLoop(i);
			EXPECT_FALSE(Get()); // queued behind the delay, or lost
			host.realtime += 0.01;
			if (Get())
				got += (char)('0' + buf[0]);
		}
		EXPECT_EQ(got, c.kept) << c.loss;
	}
}

static int TestSocket(uint16_t *port)
{
	const uint8_t lo[4] = { 127, 0, 0, 1 };
	uint8_t ip[4];
	int sock = Platform_UDPSocket();
	EXPECT_NE(sock, NET_INVALID_SOCKET);
	EXPECT_TRUE(Platform_SetNonBlocking(sock));
	EXPECT_TRUE(Platform_Bind(sock, lo, 0));
	EXPECT_TRUE(Platform_GetSockName(sock, ip, port));
	return sock;
}

// The server's socket: the descriptor bound to its port.
static int ServerSocket(void)
{
	for (int fd = 3; fd < 1024; fd++) {
		sockaddr_in sin;
		socklen_t len = sizeof(sin);
		if (getsockname(fd, (sockaddr *)&sin, &len) == 0 && sin.sin_family == AF_INET && sin.sin_port == net_local.port)
			return fd;
	}
	return -1;
}

TEST(NetSocket, DatagramsOver127001)
{
	static byte buf[NET_MAX_MESSAGE];
	uint16_t peer_port;
	const int peer = TestSocket(&peer_port);
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", "0"); // any free port
	testing::internal::CaptureStdout();
	NET_Config(true, true);
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_EQ(net_local.type, NA_IP);
	ASSERT_NE(net_local.port, 0);
	EXPECT_NE(out.find(std::string("Server IP address: ") + NET_AdrToString(net_local)), std::string::npos) << out;

	const uint8_t lo[4] = { 127, 0, 0, 1 };
	ASSERT_EQ(Platform_SendTo(peer, "hello", 5, lo, NET_NetToHostShort(net_local.port)), 5);
	netadr_t from;
	size_t len = 0;
	ASSERT_TRUE(Test_WaitReadable(ServerSocket()));
	ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, buf, &len));
	EXPECT_EQ(std::string((char *)buf, len), "hello");
	EXPECT_EQ(Text(NET_AdrToString(from)), "127.0.0.1:" + std::to_string(peer_port));
	EXPECT_FALSE(NET_IsLocalAddress(from));

	NET_SendPacket(NS_SERVER, 3, "abc", from);
	char reply[16];
	uint8_t ip[4];
	uint16_t port;
	ASSERT_TRUE(Test_WaitReadable(peer));
	ASSERT_EQ(Platform_RecvFrom(peer, reply, sizeof(reply), ip, &port), 3);
	EXPECT_EQ(std::string(reply, 3), "abc");
	EXPECT_EQ(port, NET_NetToHostShort(net_local.port));
	EXPECT_EQ(Platform_RecvFrom(peer, reply, sizeof(reply), ip, &port), -1);
	EXPECT_STREQ(NET_ErrorString(), "WSAEWOULDBLOCK");

	Platform_CloseSocket(peer);
	NET_Shutdown();
	NET_Init();
}

TEST(NetSocketDeathTest, BusyPortStopsStartUp)
{
	uint16_t port;
	const int holder = TestSocket(&port);
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", std::to_string(port).c_str());
	EXPECT_EXIT(
		{
			dup2(2, 1); // the step's message goes to standard output
			NET_Config(true, true);
		},
		testing::ExitedWithCode(1),
		"NET_UDPSocket: bind = WSAEADDRINUSE.*Couldn't allocate dedicated server IP port.\nMaybe you're trying to run dedicated server twice\\?");
	Platform_CloseSocket(holder);
}

TEST(NetSocketDeathTest, UnreadableBindAddressStopsStartUp)
{
	// binding every interface instead of the one asked for would widen the server's exposure
	Cvar_Set("ip", "300.1.1.1");
	Cvar_Set("port", "0");
	EXPECT_EXIT(
		{
			dup2(2, 1);
			NET_Config(true, true);
		},
		testing::ExitedWithCode(1), "NET_UDPSocket: bind = WSAEADDRNOTAVAIL.*Couldn't allocate dedicated server IP port");
}

// Starts the network layer again with -noip on the command line and configures it.
static void StartWithoutIP(void)
{
	static char prog[] = "talvds", noip[] = "-noip";
	static char *argv[] = { prog, noip };
	dup2(2, 1);
	Sys_ParseCommandLine(2, argv);
	NET_Shutdown();
	NET_Init();
	NET_Config(true, true);
	exit(net_local.type == NA_UNUSED ? 0 : 2);
}

TEST(NetSocketDeathTest, NoIPNeverOpensTheSocket)
{
	Cvar_Set("ip", "300.1.1.1"); // would be fatal if a socket were opened
	EXPECT_EXIT(StartWithoutIP(), testing::ExitedWithCode(0), "TCP/IP Disabled.");
}

// Polls one name until the worker has answered; the number of pending answers goes to *pending.
static int PollName(const char *name, netadr_t *adr, int *pending)
{
	int res = NET_LOOKUP_PENDING;
	*pending = 0;
	for (int i = 0; i < 1000 && (res = NET_StringToSockaddr(name, adr, true)) == NET_LOOKUP_PENDING; i++) {
		(*pending)++;
		Platform_Sleep(5);
	}
	return res;
}

TEST(NetResolve, WorkerAnswersOnALaterPoll)
{
	netadr_t adr;
	int pending;
	EXPECT_EQ(NET_StringToSockaddr("1.2.3.4:5", &adr, true), NET_LOOKUP_OK); // no lookup
	EXPECT_EQ(Text(NET_AdrToString(adr)), "1.2.3.4:5");

	ASSERT_EQ(PollName("localhost:27015", &adr, &pending), NET_LOOKUP_OK);
	EXPECT_GE(pending, 1);
	EXPECT_EQ(Text(NET_AdrToString(adr)), "127.0.0.1:27015");
	// the slot is empty again: an empty name fails rather than taking the old answer
	EXPECT_EQ(NET_StringToSockaddr(":27015", &adr, true), NET_LOOKUP_FAILED);
	EXPECT_EQ(NET_StringToAdrNB("localhost", &adr), NET_LOOKUP_OK);
	EXPECT_EQ(adr.type, NA_LOOPBACK);
	// asking again starts a new lookup
	ASSERT_EQ(PollName("localhost", &adr, &pending), NET_LOOKUP_OK);
	EXPECT_GE(pending, 1);
	EXPECT_EQ(NET_StringToAdrNB("localhost", &adr), NET_LOOKUP_OK);
}

// The threads of the process, from /proc/self/status.
static int ThreadCount(void)
{
	const std::string status = Blackbox_ReadFile("/proc/self/status");
	const size_t at = status.find("\nThreads:");
	return at == std::string::npos ? -1 : atoi(status.c_str() + at + 9);
}

// Waits at most 5 s until no lookup worker is left: the test's thread is the only one.
static bool WorkersGone(void)
{
	for (int i = 0; i < 5000; i++) {
		if (ThreadCount() == 1)
			return true;
		Platform_Sleep(1);
	}
	return false;
}

TEST(NetResolve, AlternatingNamesNeverComplete)
{
	netadr_t adr;
	int pending;
	for (int i = 0; i < 6; i++) {
		ASSERT_TRUE(WorkersGone()) << ThreadCount();
		// each call finds the other name's answer waiting, drops it and starts over
		EXPECT_EQ(NET_StringToSockaddr(i & 1 ? "LOCALHOST" : "localhost", &adr, true), NET_LOOKUP_PENDING) << i;
	}
	EXPECT_EQ(PollName("LOCALHOST", &adr, &pending), NET_LOOKUP_OK); // the last one started
	EXPECT_EQ(Text(NET_AdrToString(adr)), "127.0.0.1:0");
}

TEST(NetCommands, ShowIP)
{
	// this thread names the machine "localhost" in a namespace of its own: the lookup of the
	// machine's name is answered from the hosts file, never by a name server
	if (unshare(CLONE_NEWUTS) != 0 || sethostname("localhost", 9) != 0)
		GTEST_SKIP() << "no UTS namespace: " << strerror(errno);
	const std::string out = Test_Command("net_showip");
	EXPECT_TRUE(Contains(out, "HostName: localhost\n")) << out;
	EXPECT_TRUE(Contains(out, "IP: 127.0.0.1\n")) << out;
}
