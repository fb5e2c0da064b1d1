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
#include "net_buffer.h"
#include "netchan.h"
#include "pm_movevars.h"
#include "protocol.h"
#include "weaponinfo.h"
#include "usercmd.h"

struct TestClientOptions
{
	std::string name = "tester";
	int extensions = 0; // 1 compression, 2 split packets, 4 compressed split packets
	int qport = 1234;
	int maxpacket = 1400; // cl_maxpacket, for split packets
	std::string userinfo_extra; // more "\key\value" pairs
};

// One received snapshot: the channel sequence it came in, the entities by number after the delta
// was applied, and the client data with the weapon records.
struct TestSnapshot
{
	int sequence = -1; // -1: no snapshot in this ring slot
	bool delta = false; // it came as svc_deltapacketentities
	std::map<int, entity_state_t> entities;
	clientdata_t clientdata = {};
	weapon_data_t weapons[64] = {};
};

struct TestEvent
{
	int index = 0;
	int packet_index = -1; // -1: the bit for "no packet index" was clear
	bool has_args = false;
	event_args_t args = {};
	float fire_time = 0.0f; // seconds
};

// The effect messages as a client reads them.
struct TestSound
{
	int svc = 0; // svc_sound or svc_ambientsound
	int flags = 0, index = 0, channel = 0, volume = 255, attenuation = 0, pitch = 100, entity = 0;
	float origin[3] = {};
};
struct TestDecal
{
	int svc = 0; // svc_bspdecal or svc_studiodecal
	float origin[3] = {}, start[3] = {};
	int decal = 0, entity = 0, model = 0, flags = 0, scale = 0; // scale x 4096 (world decals)
	int sequence = 0, frame = 0, body = 0, skin = 0;             // studio decals
	int blending[2] = {}, controller[4] = {};
};
struct TestStatic
{
	int modelindex = 0, sequence = 0, frame = 0, colormap = 0, skin = 0;
	float origin[3] = {}, angles[3] = {};
	int rendermode = 0, renderamt = 0, color[3] = {}, renderfx = 0;
};
struct TestParticle
{
	float origin[3] = {};
	int dir[3] = {}, count = 0, color = 0;
};
struct TestReliableEvent
{
	int index = 0;
	float delay = 0; // seconds
	event_args_t args = {};
};

// Each reads the message after its number; false when it ran past the end. The reliable event
// needs the event delta table (from a sign-on or Delta_Init).
bool TestClient_ReadSound(sizebuf_t *msg, int svc, TestSound *out);
bool TestClient_ReadDecal(sizebuf_t *msg, int svc, TestDecal *out);
bool TestClient_ReadStatic(sizebuf_t *msg, TestStatic *out);
bool TestClient_ReadParticle(sizebuf_t *msg, TestParticle *out);
bool TestClient_ReadEvent(sizebuf_t *msg, TestReliableEvent *out);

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
	std::map<int, int> usermsg_sizes; // by number: the size in bytes, 255 for a variable one
	// user messages received, in order: number and body (without a variable one's length byte)
	std::vector<std::pair<int, std::string>> user_messages;
	std::vector<std::pair<int, std::string>> resources;
	bool consistency_lists = false; // svc_resourcelist answers "sendres" (else "getresourcelist")
	int consistency_received = 0;
	bool paused = false;
	movevars_t movevars = {};
	std::map<int, entity_state_t> baselines;

	// snapshots: the ring of received ones by sequence (as the server keeps its frames), the latest
	float time = 0.0f; // the last svc_time
	TestSnapshot frames[SV_UPDATE_BACKUP];
	TestSnapshot snapshot;
	int snapshots = 0, delta_snapshots = 0;
	bool send_delta = false; // TestClient_Frame's packets carry clc_delta for the latest snapshot
	std::vector<int> chokecounts;
	std::vector<TestEvent> events_received;
	std::map<int, std::pair<int, int>> pings; // slot: ping ms, loss
	std::vector<std::vector<float>> setangles, addangles;
	// effects, in the order they came
	std::vector<TestSound> played_sounds; // svc_sound and svc_ambientsound
	std::vector<TestDecal> decals;
	std::vector<TestStatic> statics;
	std::vector<TestParticle> particles;
	std::vector<TestReliableEvent> reliable_events;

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
// Decodes one message as if it came in on the channel's current incoming sequence (for tests that
// build server messages in process).
void TestClient_ParseMessage(TestClient *tc, sizebuf_t *msg);
// clc_delta with the sequence of the latest snapshot, when there is one, into an unreliable message.
void TestClient_WriteDelta(const TestClient *tc, sizebuf_t *msg);
// Follows the server's "cmd ..." stuffed commands from "new" (sent first unless send_new is false,
// when the answer of an earlier "new" is followed) until the client is in the game ("begin" sent
// and the view entity set); false on an error or when timeout_ms passes.
bool TestClient_SignOn(TestClient *tc, int timeout_ms = 10000, bool send_new = true);
// Takes frames until done() holds, an error or a disconnect came, or timeout_ms passed; whether
// done() held.
bool TestClient_FramesUntil(TestClient *tc, const std::function<bool()> &done, int timeout_ms = 5000);
void TestClient_Close(TestClient *tc);
// Answers the server's cvar queries (svc_querycvarvalue and svc_querycvarvalue2) on the reliable
// stream with the value of values, "" for a name not in it.
void TestClient_AnswerCvarQueries(TestClient *tc, const std::map<std::string, std::string> &values);
// Sends "rcon <password> <command>" out of band.
void TestClient_Rcon(TestClient *tc, const std::string &password, const std::string &command);

// A clc_move of numbackup + numcmds commands (cmds[0] the newest) for the packet of that channel
// sequence: delta-coded oldest first, with the checksum byte over the command bytes.
void TestClient_WriteMove(sizebuf_t *msg, int sequence, const usercmd_t *cmds, int numbackup, int numcmds,
	int packet_loss = 0);
// Sends one datagram with a clc_move of cmds (and, with send_delta, clc_delta of the latest
// snapshot), then takes and decodes what arrives within wait_ms.
void TestClient_Move(TestClient *tc, const usercmd_t *cmds, int numbackup, int numcmds, int wait_ms);
