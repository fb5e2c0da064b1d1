// net_ws.h — the UDP socket and the in-process loopback queues: opening the server's socket,
// sending and receiving datagrams, network addresses as text, and the developer's fake lag and
// loss. Only the loopback queues carry NA_LOOPBACK; 127.0.0.1 is an ordinary IP address.
#pragma once
#include "netadr.h"
#include "net_resolve.h"
#include "talvex_types.h"

#define NET_MAX_MESSAGE 80000 // any datagram or message buffer
#define NET_MAX_DATAGRAM 65507 // the largest UDP payload over IPv4
#define OOB_MARKER (-1)   // first word of a connectionless packet
#define SPLIT_MARKER (-2) // first word of a split part

typedef enum
{
	NS_CLIENT = 0,
	NS_SERVER,
	NS_COUNT,
} netsrc_t;

extern netadr_t net_local; // the server's own address, learned by the first NET_Config
extern netadr_t net_from;  // the sender of the datagram being processed

// Ports of netadr_t are in network byte order.
// A port from network to host byte order.
static inline uint16_t NET_NetToHostShort(uint16_t net)
{
	const uint8_t *b = (const uint8_t *)&net;
	return (uint16_t)(b[0] << 8 | b[1]);
}

// A port from host to network byte order.
static inline uint16_t NET_HostToNetShort(uint16_t port)
{
	uint16_t net;
	uint8_t *b = (uint8_t *)&net;
	b[0] = (uint8_t)(port >> 8);
	b[1] = (uint8_t)port;
	return net;
}

// Registers the network cvars and commands and starts the resolver; -noip keeps the socket closed.
void NET_Init(void);
// Closes the socket, drops lagged and loopback packets and removes the network commands.
void NET_Shutdown(void);
// Opens the server socket unless -noip (a failure is a host error); resets the loopback queues.
void NET_Config(qboolean multiplayer, qboolean changeport);
// Opens the server socket on the hook's port, else on `port` (any port with NAT); changeport
// reopens it after a change. A failure is a host error.
void NET_OpenIP(qboolean changeport);
// The server's say in the port: its fixed host port (0 for none) and whether NAT traversal wants
// a port of the system's choosing. Set by the server at start-up; without it `port` decides.
void NET_SetPortHook(int (*hostport)(qboolean *nat));

// The next datagram for side sock: data must hold NET_MAX_MESSAGE bytes.
qboolean NET_GetPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length);
// Sends at most NET_MAX_MESSAGE bytes; send errors are ignored.
void NET_SendPacket(netsrc_t sock, size_t length, const void *data, netadr_t to);
// Drops the packets that fake lag holds back for the client side, the server side or both.
void NET_ClearLagData(qboolean bClient, qboolean bServer);

// Blocking: host names are resolved at once. "localhost" and "loopback" are the loopback queues.
qboolean NET_StringToAdr(const char *text, netadr_t *adr);
// Texts in a ring of 256 buffers of their own, each valid while 255 more are made; "loopback"
// for the loopback, NULL for an address of another type.
const char *NET_AdrToString(const netadr_t a);
const char *NET_BaseAdrToString(const netadr_t a);
// Same type and, for NA_IP, the same address and port; any two loopback addresses are equal.
qboolean NET_CompareAdr(const netadr_t a, const netadr_t b);
// The same without the port.
qboolean NET_CompareBaseAdr(const netadr_t a, const netadr_t b);
// Only the loopback queues are local.
qboolean NET_IsLocalAddress(const netadr_t adr);
// Loopback, and NA_IP or NA_BROADCAST addresses in 10/8, 127/8, 172.16/12 and 192.168/16.
qboolean NET_IsLanAddress(const netadr_t adr);
// The Winsock name of the last socket error ("WSAEADDRINUSE", ...), or "NO ERROR".
const char *NET_ErrorString(void);
