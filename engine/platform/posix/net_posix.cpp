// BSD sockets, getaddrinfo and pthreads under the network module. Errors are kept as the
// Winsock numbers that the engine's messages name.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "net_platform.h"

// Carries UDP datagrams and host-name lookups for the engine, and supplies the locks and detached
// threads such lookups run on. A socket is created, switched to non-blocking or broadcast as
// needed, bound, and then used to send and receive. Addresses cross this layer as four bytes in
// network order, while ports are swapped to and from host order. A failed socket call passes
// through Platform_NetFail, which translates errno with this table into the one code that
// Platform_NetError returns. Name, lookup, lock and thread functions report failure by their
// return value alone.
static const struct { int err, code; } net_errno_codes[] = {
	{ EINTR, 10004 }, { EBADF, 10009 }, { EACCES, 10013 }, { EFAULT, 10014 }, { EINVAL, 10022 },
	{ EMFILE, 10024 }, { EAGAIN, 10035 }, { EWOULDBLOCK, 10035 }, { EINPROGRESS, 10036 },
	{ EALREADY, 10037 }, { ENOTSOCK, 10038 }, { EDESTADDRREQ, 10039 }, { EMSGSIZE, 10040 },
	{ EPROTOTYPE, 10041 }, { ENOPROTOOPT, 10042 }, { EPROTONOSUPPORT, 10043 },
	{ ESOCKTNOSUPPORT, 10044 }, { EOPNOTSUPP, 10045 }, { EPFNOSUPPORT, 10046 },
	{ EAFNOSUPPORT, 10047 }, { EADDRINUSE, 10048 }, { EADDRNOTAVAIL, 10049 }, { ENETDOWN, 10050 },
	{ ENETUNREACH, 10051 }, { ENETRESET, 10052 }, { ECONNABORTED, 10053 }, { ECONNRESET, 10054 },
	{ ENOBUFS, 10055 }, { EISCONN, 10056 }, { ENOTCONN, 10057 }, { ESHUTDOWN, 10058 },
	{ ETOOMANYREFS, 10059 }, { ETIMEDOUT, 10060 }, { ECONNREFUSED, 10061 }, { ELOOP, 10062 },
	{ ENAMETOOLONG, 10063 }, { EHOSTDOWN, 10064 },
};

// One value for all sockets. Success does not reset it, so it means something only right after a
// call that reported failure.
static int net_lasterror;

// Records the failure of the call that just set errno; returns the caller's failure value.
static int Platform_NetFail(int result)
{
	// An errno without a row leaves 0. EADDRINUSE, for example, becomes 10048. Nothing that can
	// change errno may run between the failed call and this function.
	net_lasterror = 0;
	for (const auto &e : net_errno_codes) {
		if (e.err == errno) {
			net_lasterror = e.code;
			break;
		}
	}
	return result;
}

int Platform_NetError(void)
{
	return net_lasterror;
}

static sockaddr_in Platform_SockAddr(const uint8_t ip[4], uint16_t port)
{
	sockaddr_in sa;
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	memcpy(&sa.sin_addr.s_addr, ip, 4);
	sa.sin_port = htons(port);
	return sa;
}

int Platform_UDPSocket(void)
{
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
	// Descriptor 0 is a valid socket, so only negative values count as failure.
	return sock >= 0 ? sock : Platform_NetFail(NET_INVALID_SOCKET);
}

qboolean Platform_SetNonBlocking(int sock)
{
	// The present flags are read first because F_SETFL replaces the whole set.
	int flags = fcntl(sock, F_GETFL, 0);
	if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
		return Platform_NetFail(false);
	return true;
}

qboolean Platform_SetBroadcast(int sock)
{
	int one = 1;
	if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) < 0)
		return Platform_NetFail(false);
	return true;
}

qboolean Platform_Bind(int sock, const uint8_t ip[4], uint16_t port)
{
	// With port 0 the system picks a free port, which Platform_GetSockName can then report.
	sockaddr_in sa = Platform_SockAddr(ip, port);
	if (bind(sock, (const sockaddr *)&sa, sizeof(sa)) < 0)
		return Platform_NetFail(false);
	return true;
}

void Platform_CloseSocket(int sock)
{
	if (sock != NET_INVALID_SOCKET)
		close(sock);
}

qboolean Platform_GetSockName(int sock, uint8_t ip[4], uint16_t *port)
{
	sockaddr_in sa;
	socklen_t len = sizeof(sa);
	if (getsockname(sock, (sockaddr *)&sa, &len) < 0 || sa.sin_family != AF_INET)
		return Platform_NetFail(false);
	memcpy(ip, &sa.sin_addr.s_addr, 4);
	*port = ntohs(sa.sin_port);
	return true;
}

int Platform_RecvFrom(int sock, void *buffer, int size, uint8_t ip[4], uint16_t *port)
{
	sockaddr_in sa;
	socklen_t len = sizeof(sa);
	memset(&sa, 0, sizeof(sa));
	// A datagram longer than size is cut and its remainder lost. A result of 0 is an empty
	// datagram, not an end of stream.
	ssize_t n = recvfrom(sock, buffer, size, 0, (sockaddr *)&sa, &len);
	// On a non-blocking socket with nothing waiting this path is normal: it returns -1 with code
	// 10035.
	if (n < 0)
		return Platform_NetFail(-1);
	memcpy(ip, &sa.sin_addr.s_addr, 4);
	*port = ntohs(sa.sin_port);
	return (int)n;
}

int Platform_SendTo(int sock, const void *data, int length, const uint8_t ip[4], uint16_t port)
{
	sockaddr_in sa = Platform_SockAddr(ip, port);
	ssize_t n = sendto(sock, data, length, 0, (const sockaddr *)&sa, sizeof(sa));
	return n >= 0 ? (int)n : Platform_NetFail(-1);
}

qboolean Platform_GetHostName(char *name, size_t size)
{
	if (!size || gethostname(name, size) != 0)
		return false;
	// A cut name may come back without a terminator, so the last byte is forced to zero; the size
	// check above keeps this index from wrapping.
	name[size - 1] = 0;
	return true;
}

qboolean Platform_ParseIPv4(const char *text, uint8_t ip[4])
{
	in_addr addr;
	if (inet_pton(AF_INET, text, &addr) != 1)
		return false;
	memcpy(ip, &addr.s_addr, 4);
	return true;
}

int Platform_ResolveHost(const char *name, uint8_t *ips, int max)
{
	addrinfo hints, *list = NULL;
	memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	// Naming one socket type keeps getaddrinfo from listing the same address once per type.
	hints.ai_socktype = SOCK_DGRAM;
	if (getaddrinfo(name, NULL, &hints, &list) != 0)
		return 0;
	int count = 0;
	for (addrinfo *ai = list; ai && count < max; ai = ai->ai_next) {
		if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
			continue;
		// The buffer must hold max * 4 bytes; the second address, for instance, starts at byte 4.
		memcpy(ips + count * 4, &((const sockaddr_in *)ai->ai_addr)->sin_addr.s_addr, 4);
		count++;
	}
	freeaddrinfo(list);
	return count;
}

struct platform_lock_s
{
	pthread_mutex_t mutex;
};

platform_lock_t *Platform_CreateLock(void)
{
	platform_lock_t *lock = (platform_lock_t *)malloc(sizeof(*lock));
	if (lock && pthread_mutex_init(&lock->mutex, NULL) != 0) {
		free(lock);
		lock = NULL;
	}
	return lock;
}

void Platform_Lock(platform_lock_t *lock)
{
	// The mutex has default attributes and is not recursive: a thread must not take a lock it
	// already holds.
	pthread_mutex_lock(&lock->mutex);
}

void Platform_Unlock(platform_lock_t *lock)
{
	pthread_mutex_unlock(&lock->mutex);
}

// Packs the function and its argument into the single pointer pthreads passes on. It lives on the
// heap because Platform_StartThread may return before the new thread reads it.
struct platform_thread_start
{
	void (*func)(void *arg);
	void *arg;
};

static void *Platform_ThreadMain(void *param)
{
	// Copied and freed before the call, so the record does not stay allocated for however long
	// func runs.
	platform_thread_start start = *(platform_thread_start *)param;
	free(param);
	start.func(start.arg);
	return NULL;
}

qboolean Platform_StartThread(void (*func)(void *arg), void *arg)
{
	platform_thread_start *start = (platform_thread_start *)malloc(sizeof(*start));
	if (!start)
		return false;
	start->func = func;
	start->arg = arg;
	pthread_attr_t attr;
	pthread_t thread;
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	const int err = pthread_create(&thread, &attr, Platform_ThreadMain, start);
	pthread_attr_destroy(&attr);
	// No thread exists to free the record here, so this side does; after a successful start it
	// belongs to the new thread.
	if (err != 0) {
		free(start);
		return false;
	}
	return true;
}
