// engine_env.h — small set-up helpers shared by the in-process tests.
#pragma once
#include <poll.h>
#include <string>
#include "base_cmd.h"
#include "blackbox.h"
#include "cmd.h"
#include "common.h"
#include "cvar.h"
#include "netadr.h"

// A fresh engine pool and console language (commands, aliases, cvars).
inline void Test_InitConsole(int developer)
{
	host.developer = developer;
	if (host.mempool)
		Mem_FreePool(&host.mempool);
	host.mempool = Mem_AllocPool("Zone Engine");
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
}

// An IPv4 address with the port in host order.
inline netadr_t Test_IP(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = a, adr.ip[1] = b, adr.ip[2] = c, adr.ip[3] = d;
	adr.port = (uint16_t)((port >> 8) | (port << 8));
	return adr;
}

// Waits at most timeout_ms for something to read on the descriptor.
inline bool Test_WaitReadable(int fd, int timeout_ms = 5000)
{
	pollfd p = { fd, POLLIN, 0 };
	return poll(&p, 1, timeout_ms) > 0;
}

inline bool Contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// Runs one console line at once and returns what it printed, "[HH:MM:SS] " stamps included.
inline std::string Test_Command(const std::string &line)
{
	return Blackbox_CaptureStdout([&] {
		Cbuf_AddText((line + "\n").c_str());
		Cbuf_Execute();
	});
}
