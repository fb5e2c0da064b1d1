// Host-name lookups. The non-blocking one hands the name to a short-lived worker thread and
// answers "pending" until the worker has stored its result in the one slot of the program.
// Lock order: the worker takes mutexns, then mutexres; the main thread never holds both.
#include "net_resolve.h"
#include "crtlib.h"
#include "net_platform.h"
#include "net_ws.h"
#include "system.h"

static struct
{
	platform_lock_t *mutexns;  // around every lookup through the system resolver
	platform_lock_t *mutexres; // guards result, hostname and busy
	uint8_t result[4];         // 0.0.0.0 when the lookup failed
	char hostname[256];        // empty when no result is waiting
	qboolean busy;
} nsthread;

// Created once and never destroyed, since a worker may still be running: a start-up after a
// failed one makes only the lock that is missing.
void NET_InitResolver(void)
{
	if (!nsthread.mutexres)
		nsthread.mutexres = Platform_CreateLock();
	if (nsthread.mutexres && !nsthread.mutexns)
		nsthread.mutexns = Platform_CreateLock();
}

// The worker takes both locks; without them every lookup blocks.
static qboolean NET_HaveWorker(void)
{
	return nsthread.mutexns && nsthread.mutexres;
}

static qboolean NET_IsZeroIP(const uint8_t ip[4])
{
	return !(ip[0] | ip[1] | ip[2] | ip[3]);
}

static void Net_ThreadStart(void *unused)
{
	uint8_t ip[4] = { 0, 0, 0, 0 };
	Platform_Lock(nsthread.mutexns);
	Platform_ResolveHost(nsthread.hostname, ip, 1);
	Platform_Lock(nsthread.mutexres);
	Q_memcpy(nsthread.result, ip, sizeof(ip));
	nsthread.busy = false;
	Platform_Unlock(nsthread.mutexns);
	Platform_Unlock(nsthread.mutexres);
}

int NET_ResolveHost(const char *name, uint8_t *ips, int max)
{
	if (nsthread.mutexns)
		Platform_Lock(nsthread.mutexns);
	const int found = Platform_ResolveHost(name, ips, max);
	if (nsthread.mutexns)
		Platform_Unlock(nsthread.mutexns);
	return found;
}

static qboolean NET_BlockingLookup(const char *host, uint8_t ip[4])
{
	return NET_ResolveHost(host, ip, 1) > 0;
}

// The slot either holds this name's finished lookup, is busy, or starts a worker for the name.
static int NET_LookupNonBlocking(const char *host, uint8_t ip[4])
{
	Platform_Lock(nsthread.mutexres);
	if (nsthread.busy) {
		Platform_Unlock(nsthread.mutexres);
		return NET_LOOKUP_PENDING;
	}
	if (!Q_strcmp(nsthread.hostname, host)) {
		Q_memcpy(ip, nsthread.result, 4);
		nsthread.hostname[0] = 0;
		Platform_Unlock(nsthread.mutexres);
		return NET_LOOKUP_OK;
	}
	Q_strncpy(nsthread.hostname, host, sizeof(nsthread.hostname));
	nsthread.busy = true;
	Platform_Unlock(nsthread.mutexres);

	if (Platform_StartThread(Net_ThreadStart, NULL))
		return NET_LOOKUP_PENDING;
	MsgDev(D_ERROR, "NET_StringToSockaddr: failed to create thread!\n");
	Platform_Lock(nsthread.mutexres);
	nsthread.busy = false;
	nsthread.hostname[0] = 0; // no result waits for this name
	Platform_Unlock(nsthread.mutexres);
	return NET_BlockingLookup(host, ip) ? NET_LOOKUP_OK : NET_LOOKUP_FAILED;
}

int NET_StringToSockaddr(const char *s, netadr_t *adr, qboolean nonblocking)
{
	char copy[4096];
	uint16_t port = 0;
	uint8_t ip[4] = { 0, 0, 0, 0 };

	Q_memset(adr, 0, sizeof(*adr));
	Q_strncpy(copy, s, sizeof(copy));
	for (char *colon = Q_strchr(copy, ':'); colon; colon = Q_strchr(colon + 1, ':')) {
		*colon = 0;
		port = (uint16_t)Q_atoi(colon + 1);
	}

	const char *host = copy;
	if (host[0] >= '0' && host[0] <= '9') {
		if (!Platform_ParseIPv4(host, ip))
			return NET_LOOKUP_FAILED;
	} else {
		// an empty name or one no host can have must not pick up the slot's idle or waiting state
		if (!host[0] || Q_strlen(host) >= (int)sizeof(nsthread.hostname))
			return NET_LOOKUP_FAILED;
		int res;
		if (nonblocking && NET_HaveWorker())
			res = NET_LookupNonBlocking(host, ip);
		else
			res = NET_BlockingLookup(host, ip) ? NET_LOOKUP_OK : NET_LOOKUP_FAILED;
		if (res != NET_LOOKUP_OK)
			return res;
		if (NET_IsZeroIP(ip))
			return NET_LOOKUP_FAILED;
	}

	adr->type = NA_IP;
	Q_memcpy(adr->ip, ip, sizeof(ip));
	adr->port = NET_HostToNetShort(port);
	return NET_LOOKUP_OK;
}

int NET_StringToAdrNB(const char *text, netadr_t *adr)
{
	if (!Q_stricmp(text, "localhost") || !Q_stricmp(text, "loopback")) {
		Q_memset(adr, 0, sizeof(*adr));
		adr->type = NA_LOOPBACK;
		return NET_LOOKUP_OK;
	}
	return NET_StringToSockaddr(text, adr, true);
}
