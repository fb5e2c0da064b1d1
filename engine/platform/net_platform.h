// net_platform.h — what the network module takes from the operating system: one UDP socket API
// over 4-byte IPv4 addresses and host-order ports, host-name lookup, and the locks and detached
// threads of the host-name worker. The only implementation lives in engine/platform/posix.
#pragma once
#include "talvex_types.h"

#define NET_INVALID_SOCKET (-1)

// The code of the last failed socket call in Winsock numbering (10035 would block, 10048 address
// in use, ...), which is what the engine names in its messages; 0 before any failure.
int Platform_NetError(void);

int Platform_UDPSocket(void); // close-on-exec; NET_INVALID_SOCKET on failure
// The steps of the socket set-up (Bind takes a host-order port): false on failure, and
// Platform_NetError tells why.
qboolean Platform_SetNonBlocking(int sock);
qboolean Platform_SetBroadcast(int sock);
qboolean Platform_Bind(int sock, const uint8_t ip[4], uint16_t port);
// NET_INVALID_SOCKET is ignored.
void Platform_CloseSocket(int sock);
// The address and host-order port the socket is bound to; false on failure.
qboolean Platform_GetSockName(int sock, uint8_t ip[4], uint16_t *port);
// Bytes received (the sender in ip and port), or -1.
int Platform_RecvFrom(int sock, void *buffer, int size, uint8_t ip[4], uint16_t *port);
// Bytes sent, or -1.
int Platform_SendTo(int sock, const void *data, int length, const uint8_t ip[4], uint16_t port);

// This machine's host name, cut to size; false on failure.
qboolean Platform_GetHostName(char *name, size_t size);
// Dotted-quad text only; never a lookup.
qboolean Platform_ParseIPv4(const char *text, uint8_t ip[4]);
// Blocking and thread-safe: fills up to max addresses (4 bytes each, in ips) of a host name and
// returns how many; 0 when the lookup fails.
int Platform_ResolveHost(const char *name, uint8_t *ips, int max);

typedef struct platform_lock_s platform_lock_t;
platform_lock_t *Platform_CreateLock(void); // lives as long as the process; NULL on failure
// Blocking lock and unlock of a lock from Platform_CreateLock.
void Platform_Lock(platform_lock_t *lock);
void Platform_Unlock(platform_lock_t *lock);
// Runs func(arg) on a new detached thread; false when the thread could not be started.
qboolean Platform_StartThread(void (*func)(void *arg), void *arg);
