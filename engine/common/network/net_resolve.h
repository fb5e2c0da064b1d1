// net_resolve.h — address texts to IPv4 addresses: the parser shared by the blocking and the
// non-blocking lookups, and the single-slot host-name worker behind the non-blocking one.
#pragma once
#include "netadr.h"
#include "talvex_types.h"

enum
{
	NET_LOOKUP_FAILED = 0,
	NET_LOOKUP_OK = 1,
	NET_LOOKUP_PENDING = 2, // a worker is resolving the name: ask again on a later frame
};

// Creates the two locks of the lookup slot; until both exist every lookup blocks.
void NET_InitResolver(void);
// A blocking lookup of every IPv4 address of a host name (4 bytes each into ips, at most max).
// The count found; 0 when the lookup fails.
int NET_ResolveHost(const char *name, uint8_t *ips, int max);
// "host:port" (the last colon's number is the port) to an NA_IP address; a host part that
// begins with a digit must be a dotted quad. adr is cleared first and filled only on success.
// A NET_LOOKUP_ value; NET_LOOKUP_PENDING only when nonblocking.
int NET_StringToSockaddr(const char *s, netadr_t *adr, qboolean nonblocking);
// As NET_StringToAdr, with host names resolved by the worker.
// A NET_LOOKUP_ value.
int NET_StringToAdrNB(const char *text, netadr_t *adr);
