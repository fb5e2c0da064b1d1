// load_clients.cpp — the server under a crowd of real clients: N scripted clients connect to the
// built talvds on 127.0.0.1, sign on to the sample map, then each sends a packet every 10 ms
// (asking for 100 updates a second at rate 100000) for D seconds. Reports the server's processor
// use in percent of one core over that window, the packets each client received, and every
// client error, disconnect or lost client (one that got less than half the median of packets).
// Everything ends by itself.
//
//   load_clients [--clients N] [--seconds D] [--smoke | --soak]
//     default  32 clients for 20 s; exits 1 on a client error or disconnect, a server that does
//              not stop cleanly, or a processor use above the target
//     --smoke  4 clients for 2 s, no target: that the tool and the server still work together
//     --soak   as the default but without the target: a sanitizer build's long run, where a
//              sanitizer report makes the server's exit fail
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include "blackbox.h"
#include "cvar.h"
#include "test_client.h"

namespace
{

const double kCpuTarget = 10.0; // percent of one core at 32 clients, 100 packets a second each
const int kSendHz = 100;

double Now(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// utime + stime of a process in seconds; negative when unreadable.
double CpuSeconds(int pid)
{
	const std::string stat = Blackbox_ReadFile("/proc/" + std::to_string(pid) + "/stat");
	const size_t comm_end = stat.rfind(')');
	unsigned long utime = 0, stime = 0;
	if (comm_end == std::string::npos ||
		sscanf(stat.c_str() + comm_end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
		return -1.0;
	return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

struct Options
{
	int clients = 32;
	double seconds = 20.0;
	bool smoke = false, soak = false;
};

bool ParseOptions(int argc, char **argv, Options *o)
{
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		if (a == "--smoke") {
			o->smoke = true;
			o->clients = 4;
			o->seconds = 2.0;
		} else if (a == "--soak") {
			o->soak = true;
		} else if (a == "--clients" && i + 1 < argc) {
			o->clients = atoi(argv[++i]);
		} else if (a == "--seconds" && i + 1 < argc) {
			o->seconds = atof(argv[++i]);
		} else {
			return false;
		}
	}
	return o->clients >= 1 && o->clients <= 32 && o->seconds > 0 && o->seconds <= 3600 && !(o->smoke && o->soak);
}

// The channel writes its qport from the engine's variable into every packet, so each client's
// own goes there before it sends.
void Send(TestClient *tc, int qport)
{
	Cvar_FullSet("net_qport", std::to_string(qport).c_str(), CVAR_INIT);
	TestClient_Frame(tc, 0);
}

bool Failed(const TestClient &tc)
{
	return !tc.error.empty() || tc.disconnected;
}

std::string Why(const TestClient &tc)
{
	return tc.error.empty() ? "disconnected: " + tc.disconnect_reason : tc.error;
}

} // namespace

int main(int argc, char **argv)
{
	Options opt;
	if (!ParseOptions(argc, argv, &opt)) {
		fprintf(stderr, "usage: %s [--clients 1..32] [--seconds D] [--smoke | --soak]\n", argv[0]);
		return 2;
	}
	const double signon_budget = 10.0 + 2.0 * opt.clients; // seconds, generous for a sanitizer build

	BlackboxRun run;
	run.args = { "+ip", "127.0.0.1", "+port", "0", "+maxplayers", std::to_string(std::max(opt.clients, 2)), "+map",
		"arena" };
	run.env = { std::string("TALVEX_BASEDIR=") + TALVEX_GAMEROOT, "ASAN_OPTIONS=detect_leaks=1" };
	run.timeout = signon_budget + opt.seconds + 60.0;
	BlackboxChild server;
	Blackbox_Start(run, &server);
	const int port = Blackbox_ServerPort(&server);
	Blackbox_WaitForLine(&server, "player server started");
	const bool started = port && server.result.out.find("player server started") != std::string::npos;
	// the server's console is read all along, so that it never waits on a full pipe
	std::thread drain;
	if (started)
		drain = std::thread([&] { Blackbox_WaitForLine(&server, std::string(1, '\x01')); });

	std::vector<TestClient> clients((size_t)opt.clients);
	int failures = 0, signed_on = 0;
	const double signon_start = Now();
	for (int i = 0; i < opt.clients && started; i++) {
		TestClient &tc = clients[(size_t)i];
		TestClientOptions o;
		o.name = "load" + std::to_string(i);
		o.qport = 1000 + i;
		o.userinfo_extra = "\\cl_updaterate\\100\\rate\\100000";
		const double left = signon_budget - (Now() - signon_start);
		if (left <= 0 || !TestClient_Connect(&tc, port, o, 5000) || !TestClient_SignOn(&tc, (int)(left * 1000))) {
			printf("client %d did not sign on: %s\n", i, tc.error.empty() ? "timed out" : tc.error.c_str());
			failures++;
			break;
		}
		signed_on++;
		for (int k = 0; k < i; k++) // the ones already in keep up while the next signs on
			Send(&clients[(size_t)k], 1000 + k);
	}
	const double signon_seconds = Now() - signon_start;

	double cpu = -1.0, window = 0.0;
	std::vector<int> received((size_t)opt.clients, 0);
	if (started && signed_on == opt.clients) {
		std::vector<int> first((size_t)opt.clients);
		for (int i = 0; i < opt.clients; i++)
			first[(size_t)i] = clients[(size_t)i].chan.incoming_sequence;
		const double cpu0 = CpuSeconds(server.pid), start = Now();
		timespec next;
		clock_gettime(CLOCK_MONOTONIC, &next);
		const long ticks = (long)(opt.seconds * kSendHz);
		for (long t = 0; t < ticks; t++) {
			for (int i = 0; i < opt.clients; i++)
				Send(&clients[(size_t)i], 1000 + i);
			next.tv_nsec += 1000000000L / kSendHz;
			if (next.tv_nsec >= 1000000000L) {
				next.tv_nsec -= 1000000000L;
				next.tv_sec++;
			}
			clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
		}
		window = Now() - start;
		const double cpu1 = CpuSeconds(server.pid);
		if (cpu0 >= 0 && cpu1 >= 0)
			cpu = 100.0 * (cpu1 - cpu0) / window;
		for (int i = 0; i < opt.clients; i++)
			received[(size_t)i] = clients[(size_t)i].chan.incoming_sequence - first[(size_t)i];
		// the server stops sending to a client it dropped without a word: such a client falls far
		// behind the others
		std::vector<int> sorted = received;
		std::sort(sorted.begin(), sorted.end());
		const int median = sorted[sorted.size() / 2];
		for (int i = 0; i < opt.clients; i++)
			if (received[(size_t)i] * 2 < median || !received[(size_t)i]) {
				printf("client %d: lost, %d packets against a median of %d\n", i, received[(size_t)i], median);
				failures++;
			}
	}
	for (int i = 0; i < signed_on; i++)
		if (Failed(clients[(size_t)i])) {
			printf("client %d: %s\n", i, Why(clients[(size_t)i]).c_str());
			failures++;
		}
	for (auto &tc : clients)
		TestClient_Close(&tc);

	kill(server.pid, SIGTERM);
	if (drain.joinable())
		drain.join();
	const BlackboxResult result = Blackbox_Finish(&server);
	const bool clean = result.exit_code == 0 && result.err.find("Sanitizer") == std::string::npos &&
					   result.err.find("runtime error") == std::string::npos;

	printf("%d of %d clients signed on in %.2f s\n", signed_on, opt.clients, signon_seconds);
	if (cpu >= 0 || window > 0) {
		const auto [lo, hi] = std::minmax_element(received.begin(), received.end());
		long total = 0;
		for (int r : received)
			total += r;
		printf("%d clients x %d packets/s for %.2f s: server %.2f %% of a core", opt.clients, kSendHz, window, cpu);
		if (!opt.smoke && !opt.soak)
			printf("; target <= %.0f %%: %s", kCpuTarget, cpu >= 0 && cpu <= kCpuTarget ? "met" : "MISSED");
		printf("\npackets received per client: min %d, mean %.1f, max %d (%.1f per second each)\n", *lo,
			(double)total / opt.clients, *hi, (double)total / opt.clients / window);
	}
	printf("client errors, disconnects or lost clients: %d\n", failures);
	if (!clean) {
		printf("the server did not stop cleanly (exit %d)\n%s\n", result.exit_code,
			result.err.substr(0, std::min<size_t>(result.err.size(), 4000)).c_str());
	}
	if (!started) {
		printf("the server did not start:\n%s\n", result.out.c_str());
		return 1;
	}
	if (failures || !clean || signed_on != opt.clients || cpu < 0)
		return 1;
	return opt.smoke || opt.soak || cpu <= kCpuTarget ? 0 : 1;
}
