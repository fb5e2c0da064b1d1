// The network layer: the server's UDP socket, the two in-process loopback queues, address
// texts, and the developer's fake lag and loss on loopback traffic.
#include <math.h>
#include "net_ws.h"
#include "common.h"
#include "cvar.h"
#include "cmd.h"
#include "host_error.h"
#include "net_platform.h"
#include "random.h"

// Winsock numbers of the errors that the messages name (the platform layer maps errno to them).
enum
{
	WSAEWOULDBLOCK = 10035,
	WSAEAFNOSUPPORT = 10047,
	WSAEADDRNOTAVAIL = 10049,
	WSAECONNRESET = 10054,
};

// Scanned from top to bottom by NET_ErrorName, so the order of the entries does not matter.
static const struct { int code; const char *name; } net_error_names[] = {
	{ 10004, "WSAEINTR" }, { 10009, "WSAEBADF" }, { 10013, "WSAEACCES" }, { 10014, "WSAEFAULT" },
	{ 10022, "WSAEINVAL" }, { 10024, "WSAEMFILE" }, { 10035, "WSAEWOULDBLOCK" },
	{ 10036, "WSAEINPROGRESS" }, { 10037, "WSAEALREADY" }, { 10038, "WSAENOTSOCK" },
	{ 10039, "WSAEDESTADDRREQ" }, { 10040, "WSAEMSGSIZE" }, { 10041, "WSAEPROTOTYPE" },
	{ 10042, "WSAENOPROTOOPT" }, { 10043, "WSAEPROTONOSUPPORT" }, { 10044, "WSAESOCKTNOSUPPORT" },
	{ 10045, "WSAEOPNOTSUPP" }, { 10046, "WSAEPFNOSUPPORT" }, { 10047, "WSAEAFNOSUPPORT" },
	{ 10048, "WSAEADDRINUSE" }, { 10049, "WSAEADDRNOTAVAIL" }, { 10050, "WSAENETDOWN" },
	{ 10051, "WSAENETUNREACH" }, { 10052, "WSAENETRESET" }, { 10053, "WSAECONNABORTED" },
	{ 10054, "WSAECONNRESET" }, { 10055, "WSAENOBUFS" }, { 10056, "WSAEISCONN" },
	{ 10057, "WSAENOTCONN" }, { 10058, "WSAESHUTDOWN" }, { 10059, "WSAETOOMANYREFS" },
	{ 10060, "WSAETIMEDOUT" }, { 10061, "WSAECONNREFUSED" }, { 10062, "WSAELOOP" },
	{ 10063, "WSAENAMETOOLONG" }, { 10064, "WSAEHOSTDOWN" }, { 10091, "WSASYSNOTREADY" },
	{ 10092, "WSAVERNOTSUPPORTED" }, { 10093, "WSANOTINITIALISED" }, { 10101, "WSAEDISCON" },
	{ 11001, "WSAHOST_NOT_FOUND" }, { 11002, "WSATRY_AGAIN" }, { 11003, "WSANO_RECOVERY" },
	{ 11004, "WSANO_DATA" },
};

// The counters wrap at 2^32, which 4 divides evenly, so the slot sequence stays unbroken across
// the wrap.
#define MAX_LOOPBACK 4 // a power of two: the slot is the counter modulo 4

typedef struct
{
	byte data[NET_MAX_MESSAGE];
	int datalen;
} loopmsg_t;

typedef struct
{
	loopmsg_t msgs[MAX_LOOPBACK];
	uint32_t get, send; // wrap freely; only their difference counts
} loopback_t;

typedef struct packetlag_s
{
	byte *data;
	int size;
	netadr_t from;
	float receivedtime;
	struct packetlag_s *next, *prev;
} packetlag_t;

// State shared by the whole layer. Only the server entry of ip_sockets is ever opened here, so the
// client entry stays invalid and client traffic passes through the loopback queues.
static struct
{
	// Must stay the first member: the initializer below fills it by position, and a zero left here
	// instead would not mark the sockets as closed.
	int ip_sockets[NS_COUNT];
	// Set by -noip or when the bound socket's address cannot be read. Nothing clears it, so it
	// outlasts net_restart.
	qboolean noip;
	qboolean initialized;
	qboolean learned; // the first NET_Config learned net_local
	loopback_t loopbacks[NS_COUNT];
	packetlag_t lagdata[NS_COUNT]; // list heads (sentinels)
	float fakelag;                 // milliseconds, moving toward net_fakelag
	// Packets counted per receiving side while fake loss is on; a negative net_fakeloss drops by
	// this count.
	uint32_t losscount[NS_COUNT];
	double lasttime;
} net = { { NET_INVALID_SOCKET, NET_INVALID_SOCKET } };

// Filled by NET_GetLocalAddress on the first effective NET_Config; all zero when IP is disabled by
// then.
netadr_t net_local;
netadr_t net_from;

static convar_t *net_showpackets, *net_clientport, *net_port, *net_ipname, *net_fakelag, *net_fakeloss;

static void NET_ShowIP_f(void);
static void NET_Restart_f(void);

// Holds the address of each pointer, because the variables do not exist until NET_Init walks the
// table and stores what Cvar_Get returns.
static const struct { convar_t **var; const char *name, *value, *desc; } net_cvars[] = {
	{ &net_showpackets, "net_showpackets", "0", "show network packets" },
	{ &net_clientport, "clientport", "27005", "client tcp/ip port" },
	{ &net_port, "port", "27015", "server tcp/ip port" },
	{ &net_ipname, "ip", "localhost", "local server ip" },
	{ &net_fakelag, "net_fakelag", "0", "lag all incoming network data (including loopback) by xxx ms." },
	{ &net_fakeloss, "net_fakeloss", "0", "act like we dropped the packet this % of the time." },
};

// NET_Init and NET_Shutdown both walk this table, so a command added here is registered and
// removed without further code.
static const struct { const char *name; void (*func)(void); const char *desc; } net_commands[] = {
	{ "net_showip", NET_ShowIP_f, "show hostname and IPs" },
	{ "net_restart", NET_Restart_f, "restart the network subsystem" },
};

// Any code that is not in the table gives "NO ERROR", not just zero, so that text does not prove
// success.
static const char *NET_ErrorName(int code)
{
	for (const auto &e : net_error_names)
		if (e.code == code)
			return e.name;
	return "NO ERROR";
}

const char *NET_ErrorString(void)
{
	return NET_ErrorName(Platform_NetError());
}

// Takes the port in host order and stores it in network order, the form every netadr_t in this
// file keeps.
static void NET_SetIPAdr(netadr_t *adr, const uint8_t ip[4], uint16_t port)
{
	Q_memset(adr, 0, sizeof(*adr));
	adr->type = NA_IP;
	Q_memcpy(adr->ip, ip, 4);
	adr->port = NET_HostToNetShort(port);
}

// A peer's address goes with every console line about it, and the formatter costs more than the
// rest of such a line, so the digits are written here. A text stays valid while 255 more are
// made, as one from va does.
static const char *NET_AdrText(const netadr_t a, qboolean withport)
{
	// Each text has 22 bytes: the 21 characters of the longest address with its port, and the
	// terminator.
	static char texts[256][sizeof("255.255.255.255:65535")];
	static int index;
	if (a.type == NA_LOOPBACK)
		return "loopback";
	// Broadcast and unknown types have no text, so a caller that prints the result must expect
	// NULL for them.
	if (a.type != NA_IP)
		return NULL;
	char *text = texts[index], *p = text;
	index = (index + 1) & 255;
	const unsigned parts[5] = { a.ip[0], a.ip[1], a.ip[2], a.ip[3], NET_NetToHostShort(a.port) };
	for (int i = 0; i < (withport ? 5 : 4); i++) {
		if (i)
			*p++ = i < 4 ? '.' : ':';
		// Five digits are enough for the largest part, port 65535. They come out last digit first,
		// so 192 is stored as 2, 9, 1 and copied out backwards. The do loop runs at least once,
		// which makes a zero part print as "0".
		char digits[5];
		int n = 0;
		unsigned v = parts[i];
		do {
			digits[n++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (n)
			*p++ = digits[--n];
	}
	*p = '\0';
	return text;
}

const char *NET_AdrToString(const netadr_t a)
{
	return NET_AdrText(a, true);
}

const char *NET_BaseAdrToString(const netadr_t a)
{
	return NET_AdrText(a, false);
}

// Loopback addresses match whatever their ip and port hold. Types other than loopback and NA_IP,
// broadcast included, are reported under the caller's name and never match, even against
// themselves.
static qboolean NET_CompareAdrExt(const netadr_t a, const netadr_t b, qboolean withport, const char *caller)
{
	if (a.type != b.type)
		return false;
	if (a.type == NA_LOOPBACK)
		return true;
	if (a.type == NA_IP)
		return !Q_memcmp(a.ip, b.ip, 4) && (!withport || a.port == b.port);
	MsgDev(D_ERROR, "%s: bad address type\n", caller);
	return false;
}

qboolean NET_CompareAdr(const netadr_t a, const netadr_t b)
{
	return NET_CompareAdrExt(a, b, true, "NET_CompareAdr");
}

qboolean NET_CompareBaseAdr(const netadr_t a, const netadr_t b)
{
	return NET_CompareAdrExt(a, b, false, "NET_CompareBaseAdr");
}

qboolean NET_IsLocalAddress(const netadr_t adr)
{
	return adr.type == NA_LOOPBACK;
}

qboolean NET_IsLanAddress(const netadr_t adr)
{
	if (adr.type == NA_LOOPBACK)
		return true;
	if (adr.type != NA_IP && adr.type != NA_BROADCAST)
		return false;
	// The last test keeps the upper four bits of the second byte and so covers 172.16 to 172.31:
	// 20 & 0xF0 is 16 and matches, while 32 & 0xF0 is 32 and does not.
	return adr.ip[0] == 127 || adr.ip[0] == 10 || (adr.ip[0] == 192 && adr.ip[1] == 168)
		|| (adr.ip[0] == 172 && (adr.ip[1] & 0xF0) == 16);
}

// May stall the caller on a host-name lookup. Only the bare words mean loopback: "localhost:27015"
// fails the comparison and goes through the resolver.
qboolean NET_StringToAdr(const char *text, netadr_t *adr)
{
	Q_memset(adr, 0, sizeof(*adr));
	if (!Q_stricmp(text, "localhost") || !Q_stricmp(text, "loopback")) {
		adr->type = NA_LOOPBACK;
		return true;
	}
	return NET_StringToSockaddr(text, adr, false) == NET_LOOKUP_OK;
}

// The head is part of net and is not freed. A head that was never linked has a null next, which
// the loop accepts; either way the list ends up empty and linked to itself.
static void NET_ClearLaggedList(packetlag_t *list)
{
	packetlag_t *p = list->next;
	while (p && p != list) {
		packetlag_t *next = p->next;
		Mem_Free(p->data);
		Mem_Free(p);
		p = next;
	}
	list->next = list->prev = list;
}

void NET_ClearLagData(qboolean bClient, qboolean bServer)
{
	if (bClient)
		NET_ClearLaggedList(&net.lagdata[NS_CLIENT]);
	if (bServer)
		NET_ClearLaggedList(&net.lagdata[NS_SERVER]);
}

// Moves the current delay toward net_fakelag, at most 200 ms per second of real time.
static void NET_AdjustLag(void)
{
	// The clamp limits one call to a step of 20 ms: after a stall of 5 seconds dt is still 0.1,
	// and 200 * 0.1 is 20. A clock that went backwards gives 0.
	const double dt = fmin(fmax(host.realtime - net.lasttime, 0.0), 0.1);
	net.lasttime = host.realtime;

	// Without developer level 3 the delay falls to zero at once instead of sliding down, and
	// NET_LagPacket then discards whatever it still held.
	if (host.developer <= 2 && net_fakelag->value != 0.0f) {
		MsgDev(D_INFO, "Server must enable dev-mode to activate fakelag\n");
		Cvar_SetFloat("net_fakelag", 0.0f);
		net.fakelag = 0.0f;
		return;
	}
	const float target = net_fakelag->value;
	const float step = (float)(200.0 * dt);
	if (net.fakelag < target)
		net.fakelag = fminf(net.fakelag + step, target);
	else if (net.fakelag > target)
		net.fakelag = fmaxf(net.fakelag - step, target);
}

// Reached only for new loopback packets while a delay is active, so net_fakeloss has no effect
// without net_fakelag.
static qboolean NET_LagDropsPacket(netsrc_t sock)
{
	if (net_fakeloss->value == 0.0f)
		return false;
	if (host.developer < 3) {
		Cvar_SetFloat("net_fakeloss", 0.0f);
		return false;
	}
	net.losscount[sock]++;
	// A negative setting drops at a fixed rhythm: -5 drops the 5th, 10th and 15th packet of a
	// side. The interval is at least 2, so -1 drops every second packet, not all of them.
	if (net_fakeloss->value < 0.0f) {
		// in double: any setting, however large, is a valid interval
		const double interval = fmax(2.0, trunc(fabs((double)net_fakeloss->value)));
		return fmod((double)net.losscount[sock], interval) == 0.0;
	}
	// A positive setting is a chance in percent: 25 drops the packet when the random draw is 25 or
	// less.
	return net_fakeloss->value >= Com_RandomLong(0, 100);
}

// Holds packets back by the current delay; returns the first packet that is due, if any.
static qboolean NET_LagPacket(qboolean newdata, netsrc_t sock, netadr_t *from, size_t *length, void *data)
{
	// With no delay a new packet is already in the caller's buffer, so returning newdata passes it
	// straight on. Packets held from an earlier delay are freed, not delivered.
	if (net.fakelag <= 0.0f) {
		NET_ClearLagData(true, true);
		return newdata;
	}
	packetlag_t *head = &net.lagdata[sock];
	if (newdata) {
		if (NET_LagDropsPacket(sock))
			return false;
		packetlag_t *p = (packetlag_t *)Mem_Alloc(host.mempool, sizeof(*p));
		// Asks for at least one byte, so an empty packet is stored and freed like any other.
		p->data = (byte *)Mem_Alloc(host.mempool, *length ? *length : 1);
		Q_memcpy(p->data, data, *length);
		p->size = (int)*length;
		p->from = *from;
		p->receivedtime = (float)host.realtime;
		// Inserting just before the head appends at the tail, which keeps the list in order of
		// arrival and lets the search below find the oldest due packet first.
		p->prev = head->prev;
		p->next = head;
		head->prev->next = p;
		head->prev = p;
	}

	// With a delay of 100 ms at time 12.0, packets received at 11.9 or earlier are due. The new
	// packet goes through the same test, so it normally waits for a later call.
	const double due = host.realtime - net.fakelag / 1000.0;
	packetlag_t *p = head->next;
	while (p != head && p->receivedtime > due)
		p = p->next;
	if (p == head)
		return false;
	// Unlinked first, then copied out, and freed last, because data and from are filled from the
	// node. One packet leaves per call; the caller's buffer needs room for NET_MAX_MESSAGE bytes.
	p->prev->next = p->next;
	p->next->prev = p->prev;
	Q_memcpy(data, p->data, p->size);
	*length = p->size;
	*from = p->from;
	Mem_Free(p->data);
	Mem_Free(p);
	return true;
}

static qboolean NET_GetLoopPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length)
{
	loopback_t *loop = &net.loopbacks[sock];
	// With get 2 and send 8 the difference is 6, so get moves to 4 and messages 4 to 7 are still
	// read. Unsigned subtraction keeps this right after the counters wrap.
	if (loop->send - loop->get > MAX_LOOPBACK)
		loop->get = loop->send - MAX_LOOPBACK; // the older ones were overwritten
	if (loop->get == loop->send)
		return false;
	const loopmsg_t *msg = &loop->msgs[loop->get % MAX_LOOPBACK];
	loop->get++;
	Q_memcpy(data, msg->data, msg->datalen);
	*length = msg->datalen;
	Q_memset(from, 0, sizeof(*from));
	from->type = NA_LOOPBACK;
	return true;
}

// Never refuses for lack of room: a fifth unread message overwrites the oldest, and
// NET_GetLoopPacket later skips what was lost. A message larger than a slot is dropped silently.
static void NET_SendLoopPacket(netsrc_t sock, size_t length, const void *data)
{
	if (length > NET_MAX_MESSAGE)
		return;
	// The exclusive or picks the other side's queue: what the client sends, the server reads, and
	// the reverse.
	loopback_t *loop = &net.loopbacks[sock ^ 1];
	loopmsg_t *msg = &loop->msgs[loop->send % MAX_LOOPBACK];
	loop->send++;
	Q_memcpy(msg->data, data, length);
	msg->datalen = (int)length;
}

// Equal counters mean an empty queue, so unread messages are dropped although their bytes stay in
// the slots.
static void NET_ResetLoopbacks(void)
{
	for (auto &loop : net.loopbacks)
		loop.get = loop.send = 0;
}

// Loopback traffic comes before the socket, and only loopback traffic passes through the lag list.
// Callers can repeat the call until it returns false to drain what is ready.
qboolean NET_GetPacket(netsrc_t sock, netadr_t *from, byte *data, size_t *length)
{
	// net_fakelag is null until NET_Init has run, and the code below reads it. The unsigned cast
	// also turns away negative values of sock.
	if (!data || !length || (unsigned)sock >= NS_COUNT || !net_fakelag)
		return false;
	NET_AdjustLag();
	if (NET_GetLoopPacket(sock, from, data, length))
		return NET_LagPacket(true, sock, from, length, data);

	// one more read after a dropped datagram or an error, so one bad sender cannot stall the queue
	for (int attempt = 0; attempt < 2 && net.ip_sockets[sock] != NET_INVALID_SOCKET; attempt++) {
		uint8_t ip[4] = { 0, 0, 0, 0 };
		uint16_t port = 0;
		const int ret = Platform_RecvFrom(net.ip_sockets[sock], data, NET_MAX_MESSAGE, ip, &port);
		NET_SetIPAdr(from, ip, port);
		if (ret < 0) {
			const int err = Platform_NetError();
			// Neither case is reported: the first means that no datagram is waiting, the second is
			// how Winsock reports that an earlier send found no listener.
			if (err == WSAEWOULDBLOCK || err == WSAECONNRESET)
				break;
			MsgDev(D_ERROR, "NET_GetPacket: %s from %s\n", NET_ErrorName(err), NET_AdrToString(*from));
			continue;
		}
		// A datagram that fills the buffer cannot be told from one that was cut to fit, so the
		// largest one accepted is NET_MAX_MESSAGE - 1 bytes.
		if (ret == NET_MAX_MESSAGE) {
			MsgDev(D_ERROR, "NET_GetPacket: oversize packet from %s\n", NET_AdrToString(*from));
			continue;
		}
		*length = ret;
		return true;
	}
	// nothing new: a lagged loopback packet may have come due
	return NET_LagPacket(false, sock, from, length, data);
}

void NET_SendPacket(netsrc_t sock, size_t length, const void *data, netadr_t to)
{
	// Stays 0 for packets under four bytes. The copy avoids a misaligned read, as data may start
	// at any address.
	int32_t first = 0;
	if (length >= sizeof(first))
		Q_memcpy(&first, data, sizeof(first));
	if (net_showpackets && net_showpackets->value != 0.0f && first == OOB_MARKER)
		MsgDev(D_INFO, "send packet %4u\n", (uint)length);

	const int s = (unsigned)sock < NS_COUNT ? net.ip_sockets[sock] : NET_INVALID_SOCKET;
	static const uint8_t broadcast[4] = { 255, 255, 255, 255 };
	switch (to.type) {
	case NA_LOOPBACK:
		if ((unsigned)sock < NS_COUNT)
			NET_SendLoopPacket(sock, length, data);
		break;
	case NA_BROADCAST:
	case NA_IP:
		if (s != NET_INVALID_SOCKET)
			Platform_SendTo(s, data, (int)length, to.type == NA_IP ? to.ip : broadcast, NET_NetToHostShort(to.port));
		break;
	default: {
		char text[256];
		// The preview leaves out the last byte of the packet and stops at 255 characters, leaving
		// room for the terminator: length 10 copies 9 bytes, length 1000 copies 255, length 0
		// none.
		const size_t n = length ? (length - 1 < sizeof(text) - 1 ? length - 1 : sizeof(text) - 1) : 0;
		Q_memcpy(text, data, n);
		text[n] = 0;
		MsgDev(D_ERROR, "NET_SendPacket ( %d, %d, \"%s\", %i ): bad address type %i\n", sock, (int)length, text, to.type, to.type);
		break;
	}
	}
}

static void NET_CloseServerSocket(void)
{
	Platform_CloseSocket(net.ip_sockets[NS_SERVER]);
	net.ip_sockets[NS_SERVER] = NET_INVALID_SOCKET;
}

// Gets the error code as an argument, so it is read before the message and the close can change
// it. Returns the invalid socket so that callers can fail in one statement.
static int NET_UDPFail(int sock, const char *step, int code)
{
	MsgDev(D_WARN, "NET_UDPSocket: %s = %s\n", step, NET_ErrorName(code));
	Platform_CloseSocket(sock);
	return NET_INVALID_SOCKET;
}

// port -1 binds any port.
static int NET_UDPSocket(const char *netinterface, int port)
{
	MsgDev(D_NOTE, "NET_UDPSocket( %s, %i )\n", netinterface, port);
	const int sock = Platform_UDPSocket();
	if (sock == NET_INVALID_SOCKET) {
		// A system without this address family is not worth a warning here; the caller still sees
		// the invalid socket.
		if (Platform_NetError() != WSAEAFNOSUPPORT)
			MsgDev(D_WARN, "NET_UDPSocket: socket = %s\n", NET_ErrorString());
		return NET_INVALID_SOCKET;
	}
	// NET_GetPacket polls until the socket reports that nothing is waiting; a blocking socket
	// would stop it there.
	if (!Platform_SetNonBlocking(sock))
		return NET_UDPFail(sock, "ioctlsocket FIONBIO", Platform_NetError());
	if (!Platform_SetBroadcast(sock))
		return NET_UDPFail(sock, "setsockopt SO_BROADCAST", Platform_NetError());

	netadr_t bindadr;
	Q_memset(&bindadr, 0, sizeof(bindadr));
	// an address the operator named but that cannot be read must not widen the bind to all
	if (netinterface[0] && Q_stricmp(netinterface, "localhost")
		&& NET_StringToSockaddr(netinterface, &bindadr, false) != NET_LOOKUP_OK)
		return NET_UDPFail(sock, "bind", WSAEADDRNOTAVAIL);
	// Port 0 asks the system to choose a free port.
	if (!Platform_Bind(sock, bindadr.ip, port == -1 ? 0 : (uint16_t)port))
		return NET_UDPFail(sock, "bind", Platform_NetError());
	return sock;
}

// Optional. It returns the port to use, or 0 for no preference, and may set the nat flag; while it
// is null both stay zero.
static int (*net_hostport_hook)(qboolean *nat);

void NET_SetPortHook(int (*hostport)(qboolean *nat))
{
	net_hostport_hook = hostport;
}

void NET_OpenIP(qboolean changeport)
{
	qboolean nat = false;
	int port = net_hostport_hook ? net_hostport_hook(&nat) : 0;
	// An open socket is replaced only when the caller allows it and either nat is set or the port
	// variable was changed. Otherwise it is kept, and a missing one is opened in any case.
	if (changeport && (nat || net_port->modified)) {
		NET_CloseServerSocket();
		net_port->modified = false;
	} else if (net.ip_sockets[NS_SERVER] != NET_INVALID_SOCKET) {
		return;
	}

	// The hook's port wins; without one, nat takes any free port and everything else uses the
	// "port" variable.
	if (!port)
		port = nat ? -1 : net_port->integer;
	net.ip_sockets[NS_SERVER] = NET_UDPSocket(net_ipname->string, port);
	if (net.ip_sockets[NS_SERVER] == NET_INVALID_SOCKET)
		Host_Error("Couldn't allocate dedicated server IP port.\nMaybe you're trying to run dedicated server twice?\n");
}

static void NET_GetLocalAddress(void)
{
	char hostname[512];
	Q_memset(&net_local, 0, sizeof(net_local));
	if (net.noip) {
		MsgDev(D_INFO, "TCP/IP Disabled.\n");
		return;
	}
	const char *name = net_ipname->string;
	// The word "localhost" would parse as a loopback address, so the machine's own name is looked
	// up instead.
	if (!Q_strcmp(name, "localhost") && Platform_GetHostName(hostname, sizeof(hostname)))
		name = hostname;
	if (!NET_StringToAdr(name, &net_local) || net_local.type != NA_IP) {
		Q_memset(&net_local, 0, sizeof(net_local)); // unresolvable: the socket's own address below
		net_local.type = NA_IP;
	}

	uint8_t ip[4];
	uint16_t port;
	// Asks the socket for its port, because the one actually bound can differ from the variable
	// when the system or the hook chose it.
	if (!Platform_GetSockName(net.ip_sockets[NS_SERVER], ip, &port)) {
		MsgDev(D_ERROR, "Could not get TCP/IP address, TCP/IP disabled\nReason: %s\n", NET_ErrorString());
		net.noip = true;
		return;
	}
	net_local.port = NET_HostToNetShort(port);
	Msg("Server IP address: %s\n", NET_AdrToString(net_local));
}

// The socket must be opened before the local address is learned, since that step queries it. Each
// call after NET_Init also empties both loopback queues.
void NET_Config(qboolean multiplayer, qboolean changeport)
{
	if (!net.initialized)
		return;
	if (!net.noip)
		NET_OpenIP(changeport);
	if (!net.learned) {
		net.learned = true;
		NET_GetLocalAddress();
	}
	NET_ResetLoopbacks();
}

static void NET_ShowIP_f(void)
{
	char hostname[512];
	// Room for 16 addresses of 4 bytes, matching the limit passed to NET_ResolveHost below.
	uint8_t ips[16 * 4];
	const int count = Platform_GetHostName(hostname, sizeof(hostname)) ? NET_ResolveHost(hostname, ips, 16) : 0;
	if (!count) {
		Msg("Can't get host\n");
		return;
	}
	Msg("HostName: %s\n", hostname);
	for (int i = 0; i < count; i++)
		Msg("IP: %i.%i.%i.%i\n", ips[i * 4], ips[i * 4 + 1], ips[i * 4 + 2], ips[i * 4 + 3]);
}

static void NET_Restart_f(void)
{
	NET_Shutdown();
	NET_Init();
}

// Opens no socket; that waits for NET_Config, which does nothing until initialized is set here.
// Repeated calls return at once.
void NET_Init(void)
{
	if (net.initialized)
		return;
	NET_InitResolver();
	for (const auto &c : net_cvars)
		*c.var = Cvar_Get(c.name, c.value, 0, c.desc);
	for (const auto &c : net_commands)
		Cmd_AddCommand(c.name, c.func, c.desc);
	// Each head points to itself, the empty state that NET_LagPacket needs before it can link a
	// packet.
	for (auto &head : net.lagdata)
		head.next = head.prev = &head;
	if (Sys_CheckParm("-noip"))
		net.noip = true;
	net.initialized = true;
	MsgDev(D_NOTE, "NET_Init()\n");
}

// Leaves the console variables and the resolver's locks in place for a later NET_Init. The held
// packets are freed here, before NET_Init links the heads afresh and would lose them.
void NET_Shutdown(void)
{
	if (!net.initialized)
		return;
	for (const auto &c : net_commands)
		Cmd_RemoveCommand(c.name);
	NET_ClearLagData(true, true);
	NET_CloseServerSocket();
	NET_ResetLoopbacks();
	net.initialized = false;
}
