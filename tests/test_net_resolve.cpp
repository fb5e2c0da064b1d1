// The host-name worker over stand-ins for lock creation and the system resolver: start-ups where
// a lock cannot be made, and the slot while a lookup is under way. The linker routes the engine's
// calls of the two platform functions here (CMakeLists.txt), so no lookup leaves the process.
#include <gtest/gtest.h>
#include "engine_env.h"
#include <string.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "net_platform.h"
#include "net_resolve.h"
#include "net_ws.h"
#include "platform.h"

using namespace std::chrono_literals;

// The platform's own function behind the stand-in, by the name the linker sees.
extern "C" platform_lock_t *__real__Z19Platform_CreateLockv(void);

static int lock_failure; // the n-th creation from now fails; 0 = none
static int locks_made;

extern "C" platform_lock_t *__wrap__Z19Platform_CreateLockv(void)
{
	if (lock_failure && !--lock_failure)
		return NULL;
	locks_made++;
	return __real__Z19Platform_CreateLockv();
}

// A resolver that knows one name and answers only while its gate is open.
static std::mutex resolver_mutex;
static std::condition_variable resolver_cv;
static bool gate_open = true;
static std::vector<std::string> lookups;
static std::vector<std::thread::id> lookup_threads;

extern "C" int __wrap__Z20Platform_ResolveHostPKcPhi(const char *name, uint8_t *ips, int max)
{
	std::unique_lock<std::mutex> lock(resolver_mutex);
	lookups.push_back(name);
	lookup_threads.push_back(std::this_thread::get_id());
	resolver_cv.notify_all();
	resolver_cv.wait_for(lock, 10s, [] { return gate_open; });
	if (strcmp(name, "gate.test") || max < 1)
		return 0;
	const uint8_t ip[4] = { 10, 0, 0, 7 };
	memcpy(ips, ip, sizeof(ip));
	return 1;
}

static void ForgetLookups(void)
{
	std::lock_guard<std::mutex> lock(resolver_mutex);
	lookups.clear();
	lookup_threads.clear();
}

static std::string Text(const char *s)
{
	return s ? s : "(null)";
}

// Asks without blocking until the answer is no longer pending (5 s at most).
static int Poll(const char *text, netadr_t *adr, int *pending)
{
	const auto deadline = std::chrono::steady_clock::now() + 5s;
	int res;
	*pending = 0;
	while ((res = NET_StringToSockaddr(text, adr, true)) == NET_LOOKUP_PENDING && std::chrono::steady_clock::now() < deadline) {
		(*pending)++;
		Platform_Sleep(1);
	}
	return res;
}

TEST(NetResolveWorker, OnlyWithBothLocks)
{
	ASSERT_EQ(locks_made, 0) << "must be the program's first start-up";
	const struct { int failure, made; bool worker; } startups[] = {
		{ 1, 0, false }, // the first lock fails: the second is not tried
		{ 2, 1, false }, // the second fails: the first is kept
		{ 0, 2, true },  // the next start-up makes only the missing one
		{ 0, 2, true },  // and later ones nothing
	};
	for (const auto &s : startups) {
		lock_failure = s.failure;
		NET_InitResolver();
		lock_failure = 0;
		EXPECT_EQ(locks_made, s.made) << s.failure;
		ForgetLookups();
		netadr_t adr;
		int pending;
		EXPECT_EQ(Poll("gate.test:27", &adr, &pending), NET_LOOKUP_OK) << s.failure;
		EXPECT_EQ(pending > 0, s.worker) << s.failure;
		EXPECT_EQ(Text(NET_AdrToString(adr)), "10.0.0.7:27") << s.failure;
		std::lock_guard<std::mutex> lock(resolver_mutex);
		ASSERT_EQ(lookups.size(), 1u) << s.failure;
		EXPECT_EQ(lookup_threads[0] != std::this_thread::get_id(), s.worker) << s.failure;
	}
}

TEST(NetResolveWorker, ABusySlotAnswersPendingToAnyName)
{
	NET_InitResolver();
	ForgetLookups();
	{
		std::lock_guard<std::mutex> lock(resolver_mutex);
		gate_open = false;
	}
	netadr_t adr;
	EXPECT_EQ(NET_StringToSockaddr("gate.test:1", &adr, true), NET_LOOKUP_PENDING); // starts the worker
	{
		std::unique_lock<std::mutex> lock(resolver_mutex);
		ASSERT_TRUE(resolver_cv.wait_for(lock, 5s, [] { return !lookups.empty(); }));
	}
	// the worker is inside its lookup: every name waits, none starts another one
	EXPECT_EQ(NET_StringToSockaddr("gate.test:1", &adr, true), NET_LOOKUP_PENDING);
	EXPECT_EQ(NET_StringToSockaddr("other.test:2", &adr, true), NET_LOOKUP_PENDING);
	EXPECT_EQ(adr.type, NA_UNUSED);
	{
		std::lock_guard<std::mutex> lock(resolver_mutex);
		gate_open = true;
	}
	resolver_cv.notify_all();
	int pending;
	EXPECT_EQ(Poll("gate.test:1", &adr, &pending), NET_LOOKUP_OK);
	EXPECT_EQ(Text(NET_AdrToString(adr)), "10.0.0.7:1");
	std::lock_guard<std::mutex> lock(resolver_mutex);
	EXPECT_EQ(lookups, std::vector<std::string> { "gate.test" });
}
