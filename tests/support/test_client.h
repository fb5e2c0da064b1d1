// test_client.h — the project's scripted game client for black-box tests. It talks to a real
// server on 127.0.0.1 over UDP, runs the project's reliable channel on the test process's
// loopback queues (a relay carries each datagram between them and the UDP socket), and decodes
// every server message it receives; a message it cannot decode is an error that the test sees.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "entity_state.h"
#include "netchan.h"
#include "pm_movevars.h"
#include "usercmd.h"

struct TestClientOptions
{
	std::string name = "tester";
	int extensions = 0; // 1 compression, 2 split packets, 4 compressed split packets
	int qport = 1234;
	int maxpacket = 1400; // cl_maxpacket, for split packets
	std::string userinfo_extra; // more "\key\value" pairs
};

struct TestClient
{
	int fd = -1;      // the UDP socket towards the server
	netadr_t server = {};
	netchan_t chan = {};
	bool connected = false;
	std::string error; // the first decode or protocol error
	bool disconnected = false;
	std::string disconnect_reason;

	std::vector<int> svcs;              // every message received, in order
	std::vector<std::string> prints;    // svc_print texts
	std::vector<std::string> stufftext; // svc_stufftext texts
	std::vector<std::string> oob;       // out-of-band texts after the connect

	// what the sign-on brought
	int spawncount = 0, playernum = -1, maxclients = 0, maxentities = 0, viewentity = -1;
	uint32_t checksum = 0, features = 0;
	std::string mapname, message, gamedir;
	std::map<int, std::string> models, sounds, events, lightstyles, usermsgs;
	std::vector<std::pair<int, std::string>> resources;
	bool consistency_lists = false; // svc_resourcelist answers "sendres" (else "getresourcelist")
	int consistency_received = 0;
	bool paused = false;
	movevars_t movevars = {};
	std::map<int, entity_state_t> baselines;

	// Decoders of messages this file does not know, by opcode (delta tables, entity states, ...).
	std::map<int, std::function<bool(TestClient *, sizebuf_t *)>> decoders;
};

// The test process's network: the engine pool, console, the channel layer and the loopback
// queues. Once per process.
void TestClient_InitNetwork(void);
// The challenge and connect handshake; true once "client_connect" came. A refusal's text is in
// tc->oob.
bool TestClient_Connect(TestClient *tc, int port, const TestClientOptions &options, int timeout_ms = 5000);
// Queues a clc_stringcmd on the reliable stream.
void TestClient_Command(TestClient *tc, const std::string &text);
// Sends what is due, then takes and decodes everything that arrives within wait_ms.
void TestClient_Frame(TestClient *tc, int wait_ms);
// Follows the server's "cmd ..." stuffed commands from "new" (sent first unless send_new is false,
// when the answer of an earlier "new" is followed) until the client is in the game ("begin" sent
// and the view entity set); false on an error or when timeout_ms passes.
bool TestClient_SignOn(TestClient *tc, int timeout_ms = 10000, bool send_new = true);
void TestClient_Close(TestClient *tc);

// A clc_move of numbackup + numcmds commands (cmds[0] the newest) for the packet of that channel
// sequence: delta-coded oldest first, with the checksum byte over the command bytes.
void TestClient_WriteMove(sizebuf_t *msg, int sequence, const usercmd_t *cmds, int numbackup, int numcmds,
	int packet_loss = 0);
// Sends one datagram with a clc_move of cmds (and clc_delta of the last snapshot when
// delta_sequence is not -1), then takes and decodes what arrives within wait_ms.
void TestClient_Move(TestClient *tc, const usercmd_t *cmds, int numbackup, int numcmds, int delta_sequence,
	int wait_ms);
