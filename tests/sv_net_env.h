// sv_net_env.h — the server's network tests: the server environment with its UDP socket on
// 127.0.0.1 and the channel layer, a UDP peer that talks to it, a client on the loopback queues,
// and a fixture that starts a server game with a few empty slots on a fake clock.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>
#include "sv_test_env.h"
#include "netchan.h"

class ServerNetEnv : public testing::Environment
{
public:
	void SetUp() override
	{
		NET_Init();
		Netchan_Init();
		Cvar_Set("ip", "127.0.0.1");
		Cvar_Set("port", "0"); // any free port, kept by the game starts that follow
		NET_Config(true, true);
	}
};

inline std::string Oob(const std::string &text)
{
	return std::string("\xff\xff\xff\xff", 4) + text;
}

// A UDP socket on 127.0.0.1 that sends to the server and collects its answers.
class UdpPeer
{
public:
	UdpPeer()
	{
		fd = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd, (sockaddr *)&sin, sizeof(sin));
		socklen_t len = sizeof(sin);
		getsockname(fd, (sockaddr *)&sin, &len);
		adr = {};
		adr.type = NA_IP;
		memcpy(adr.ip, &sin.sin_addr, 4);
		adr.port = sin.sin_port;
	}
	~UdpPeer() { close(fd); }
	UdpPeer(const UdpPeer &) = delete;
	UdpPeer &operator=(const UdpPeer &) = delete;

	void SendTo(const netadr_t &to, const std::string &data) const
	{
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		memcpy(&sin.sin_addr, to.ip, 4);
		sin.sin_port = to.port;
		sendto(fd, data.data(), data.size(), 0, (sockaddr *)&sin, sizeof(sin));
	}
	void Send(const std::string &data) const { SendTo(net_local, data); }

	// Everything that arrives until the line is quiet for wait_ms.
	std::vector<std::string> Receive(int wait_ms = 100) const
	{
		std::vector<std::string> got;
		char buf[NET_MAX_MESSAGE];
		pollfd p = { fd, POLLIN, 0 };
		while (poll(&p, 1, wait_ms) > 0) {
			const ssize_t n = recv(fd, buf, sizeof(buf), 0);
			if (n < 0)
				break;
			got.emplace_back(buf, (size_t)n);
		}
		return got;
	}

	// Waits at most timeout_ms in all for count datagrams; returns those that came.
	std::vector<std::string> ReceiveCount(size_t count, int timeout_ms = 10000) const
	{
		std::vector<std::string> got;
		char buf[NET_MAX_MESSAGE];
		pollfd p = { fd, POLLIN, 0 };
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		while (got.size() < count) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
				break;
			const ssize_t n = recv(fd, buf, sizeof(buf), 0);
			if (n < 0)
				break;
			got.emplace_back(buf, (size_t)n);
		}
		return got;
	}

	int fd;
	netadr_t adr;
};

// The in-process client side of the loopback queues.
inline void LoopbackSend(const std::string &data)
{
	netadr_t to = {};
	to.type = NA_LOOPBACK;
	NET_SendPacket(NS_CLIENT, data.size(), data.data(), to);
}

inline std::vector<std::string> LoopbackReceive()
{
	static byte buf[NET_MAX_MESSAGE];
	std::vector<std::string> got;
	netadr_t from;
	size_t size;
	while (NET_GetPacket(NS_CLIENT, &from, buf, &size))
		got.emplace_back((const char *)buf, size);
	return got;
}

class ServerTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// every test starts well after the last one: the per-address budgets are full again
		static double clock = 1000000.0;
		clock += 100000.0;
		host.realtime = clock;
		host.frametime = 0.01;
		Q_memset(svs.challenges, 0, sizeof(svs.challenges));
		Cvar_Set("rcon_password", "");
		Cvar_Set("sv_password", "");
		LoopbackReceive();
	}

	void TearDown() override
	{
		SV_Shutdown(false);
		LoopbackReceive();
	}

	// The game start with that many client slots (a one-slot game is a cooperative one); no map
	// is loaded.
	void StartServer(int slots)
	{
		Cvar_Set("maxplayers", std::to_string(slots).c_str());
		Cvar_Set("coop", slots == 1 ? "1" : "0");
		Cvar_Set("deathmatch", "0");
		Cvar_Set("teamplay", "0");
		qboolean started = false;
		const std::string out = Blackbox_CaptureStdout([&] { started = SV_InitGame(); });
		ASSERT_TRUE(started) << out;
		ASSERT_EQ(svs.maxclients, slots) << out;
		BF_Init(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
		Q_strncpy(sv.name, "testmap", sizeof(sv.name));
	}
};
