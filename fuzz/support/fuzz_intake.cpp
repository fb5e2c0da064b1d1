// The server's packet intake under fuzzing (see fuzz_intake.h).
#include "fuzz_intake.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include "cmd.h"
#include "cvar.h"
#include "fuzz_env.h"
#include "netchan.h"
#include "server.h"

// rcon is served with this password. Only a datagram that holds it can run a command and so
// change what the next input would see: after one, the engine starts afresh.
#define FUZZ_RCON_PASSWORD "fuzzpw"
#define FUZZ_QPORT 4660
#define FUZZ_QPORT_TEXT "4660"
#define FUZZ_CHALLENGE 22136 // the first peer's, as if it had asked for one
#define FUZZ_PEERS 2
// An input starts where the last one's clock cannot reach, so that every per-address budget is
// full again; both starts lie in one binade of float, so the clock rounds the same from either.
#define FUZZ_CLOCK_A 1200000.0
#define FUZZ_CLOCK_B 1300000.0
#define FUZZ_MAX_ADVANCE 50000.0 // seconds one input may move the clock
#define FUZZ_FRAGMENT_ROUNDS 16  // channel packets that carry a fragmented message

static const int slot_counts[] = { 1, 2, 3, 4 }; // a slot holds almost a megabyte

static struct
{
	qboolean started; // a server game runs during every input
	char root[256];    // the write root; the game's files come from the build's game root
	char gamedir[300]; // its game directory
	char port[16];    // the server's port, kept when the engine starts again
	int peers[FUZZ_PEERS];       // UDP sockets of remote peers, on one address
	netadr_t peer_adr[FUZZ_PEERS];
	qboolean dirty;   // an rcon command may have run
	uint32_t inputs;
	double advanced;
	netchan_t chan;   // the loopback client's channel
} fi;

static netadr_t Fuzz_Loopback(void)
{
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	return adr;
}

static void Fuzz_StartServerEngine(void)
{
	Fuzz_StartGameEngine(fi.root);
	Cvar_Set("ip", "127.0.0.1");
	Cvar_Set("port", fi.port);
	Cvar_Set("rcon_password", FUZZ_RCON_PASSWORD);
	Cvar_FullSet("net_qport", FUZZ_QPORT_TEXT, CVAR_INIT);
	NET_Config(true, false);
	if (net_local.type != NA_IP || !net_local.port)
		abort();
	snprintf(fi.port, sizeof(fi.port), "%u", NET_NetToHostShort(net_local.port));
	SV_UpdateServerInfo(); // the report of the new cvars that the first frame would make
}

// The sample game on its map with empty slots, as a "map" command leaves it.
static void Fuzz_StartServer(int slots)
{
	Cvar_Set("maxplayers", va("%i", slots));
	Cvar_Set("deathmatch", slots > 1 ? "1" : "0");
	svs.spawncount = 0; // the same level number in every input
	if (SV_SpawnServer("arena", NULL)) {
		SV_LevelInit("arena", NULL, NULL, false);
		SV_ActivateServer();
	}
	if (sv.state != ss_active)
		abort(); // the harness itself is broken
}

// The server's datagram of a frame goes to every client; the loopback client takes its packets
// (its acknowledgements leave with its next one) and the peer's are dropped.
static void Fuzz_Answers(void)
{
	static byte buf[NET_MAX_MESSAGE];
	for (int i = 0; i < svs.maxclients; i++)
		if (SV_IsActiveSlot(&svs.clients[i]) && !svs.clients[i].fakeclient)
			Netchan_Transmit(&svs.clients[i].netchan, 0, NULL);
	netadr_t from;
	size_t size;
	while (NET_GetPacket(NS_CLIENT, &from, buf, &size)) {
		int32_t marker = 0;
		if (size >= 4)
			memcpy(&marker, buf, 4);
		if (marker == OOB_MARKER)
			continue;
		sizebuf_t msg;
		BF_Init(&msg, "Answer", buf, (int)size);
		Netchan_Process(&fi.chan, &msg);
	}
	for (int peer : fi.peers)
		while (recv(peer, buf, sizeof(buf), 0) >= 0)
			;
}

// peer: the UDP peer that sends, or -1 for the loopback client.
static void Fuzz_SendDatagram(int peer, qboolean oob, const uint8_t *data, size_t size)
{
	static byte packet[NET_MAX_MESSAGE + 4];
	size_t len = 0;
	if (oob) {
		const int32_t marker = OOB_MARKER;
		memcpy(packet, &marker, 4);
		len = 4;
	}
	if (size > NET_MAX_MESSAGE)
		size = NET_MAX_MESSAGE;
	memcpy(packet + len, data, size);
	len += size;
	if (memmem(packet, len, FUZZ_RCON_PASSWORD, sizeof(FUZZ_RCON_PASSWORD) - 1))
		fi.dirty = true;
	if (peer >= 0) {
		sockaddr_in to = {};
		to.sin_family = AF_INET;
		memcpy(&to.sin_addr, net_local.ip, 4);
		to.sin_port = net_local.port;
		sendto(fi.peers[peer], packet, len, 0, (const sockaddr *)&to, sizeof(to));
	} else {
		NET_SendPacket(NS_CLIENT, len, packet, Fuzz_Loopback());
	}
	SV_ReadPackets();
}

static void Fuzz_SendChannel(void)
{
	Netchan_Transmit(&fi.chan, 0, NULL);
	SV_ReadPackets();
}

static void Fuzz_Fragments(const uint8_t *data, size_t size)
{
	static byte copy[NET_MAX_MESSAGE];
	if (!size || size > sizeof(copy))
		return;
	memcpy(copy, data, size);
	sizebuf_t msg;
	BF_Init(&msg, "Fragments", copy, (int)size);
	BF_SeekToBit(&msg, (int)size * 8);
	Netchan_CreateFragments(false, &fi.chan, &msg);
	for (int i = 0; i < FUZZ_FRAGMENT_ROUNDS; i++) {
		Fuzz_SendChannel();
		Fuzz_Answers();
	}
}

static void Fuzz_Frame(const uint8_t *data, size_t size)
{
	const double step = (size ? data[0] : 1) * 0.05;
	if (fi.advanced + step <= FUZZ_MAX_ADVANCE) {
		fi.advanced += step;
		host.realtime += step;
		host.frametime = step < 0.1 ? step : 0.1;
	}
	Host_ServerFrame();
}

static void Fuzz_Operation(uint8_t op, const uint8_t *data, size_t size)
{
	switch (op % 8) {
	case 0:
	case 1: Fuzz_SendDatagram(-1, op & 1, data, size); break;
	case 2:
	case 3: Fuzz_SendDatagram((op >> 3) & 1, op & 1, data, size); break;
	case 4:
		Netchan_Transmit(&fi.chan, (int)size, data);
		SV_ReadPackets();
		break;
	case 5:
		if ((size_t)BF_GetNumBytesLeft(&fi.chan.message) >= size)
			BF_WriteBytes(&fi.chan.message, data, (int)size);
		Fuzz_SendChannel();
		break;
	case 6: Fuzz_Fragments(data, size); break;
	case 7: Fuzz_Frame(data, size); break;
	}
	Fuzz_Answers();
}

static void Fuzz_ConnectClient(int extensions, qboolean spawned)
{
	char line[256];
	snprintf(line, sizeof(line), "connect %i %i 0 \"\\name\\fuzz\\cl_maxpacket\\1400\" %i \"\\d\\1\"", PROTOCOL_VERSION,
		FUZZ_QPORT, extensions);
	fi.chan.compress = (extensions & 1) != 0;
	Fuzz_SendDatagram(-1, true, (const uint8_t *)line, strlen(line));
	Fuzz_Answers();
	if (spawned && svs.clients[0].state == cs_connected)
		svs.clients[0].state = cs_spawned;
}

void FuzzIntake_Init(const char *tag, qboolean started)
{
	fi.started = started;
	snprintf(fi.root, sizeof(fi.root), "%s", Fuzz_TempRoot(tag));
	snprintf(fi.gamedir, sizeof(fi.gamedir), "%s/zirov/", fi.root);
	mkdir(fi.gamedir, 0755);
	Q_strncpy(fi.port, "0", sizeof(fi.port)); // any free port the first time
	Fuzz_Quiet();

	for (int i = 0; i < FUZZ_PEERS; i++) {
		fi.peers[i] = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(sin);
		if (fi.peers[i] < 0 || bind(fi.peers[i], (const sockaddr *)&sin, sizeof(sin)) < 0 ||
			getsockname(fi.peers[i], (sockaddr *)&sin, &len) < 0)
			abort();
		fi.peer_adr[i].type = NA_IP;
		memcpy(fi.peer_adr[i].ip, &sin.sin_addr, 4);
		fi.peer_adr[i].port = sin.sin_port;
	}
	Fuzz_EnterRoot();
	Fuzz_StartServerEngine();
	Fuzz_LeaveRoot();
}

int FuzzIntake_Run(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	Fuzz_EnterRoot();
	if (fi.dirty) {
		Fuzz_StopEngine();
		Fuzz_StartServerEngine();
		fi.dirty = false;
	}
	const uint8_t flags = *data++;
	size--;

	host.realtime = (fi.inputs++ & 1) ? FUZZ_CLOCK_B : FUZZ_CLOCK_A;
	host.frametime = 0.01;
	fi.advanced = 0.0;
	g_userid = 1;
	Q_memset(svs.challenges, 0, sizeof(svs.challenges));
	svs.challenges[0].adr = fi.peer_adr[0];
	svs.challenges[0].challenge = FUZZ_CHALLENGE;
	svs.challenges[0].time = host.realtime;
	if (fi.started)
		Fuzz_StartServer(slot_counts[flags & 3]);
	Netchan_Setup(NS_CLIENT, &fi.chan, Fuzz_Loopback(), FUZZ_QPORT);
	if (fi.started && (flags & 4))
		Fuzz_ConnectClient((flags >> 4) & 3, (flags & 8) != 0);

	while (size >= 3) {
		const uint8_t op = data[0];
		size_t len = data[1] | data[2] << 8;
		data += 3;
		size -= 3;
		if (len > size)
			len = size;
		Fuzz_Operation(op, data, len);
		data += len;
		size -= len;
	}

	SV_Shutdown(false);
	Fuzz_Answers();
	Netchan_Clear(&fi.chan);
	Cbuf_Clear(); // the client's side may ask for a reconnect
	Fuzz_EmptyDir(fi.gamedir); // uploads and logs
	Fuzz_LeaveRoot();
	return 0;
}
