// load_clients.cpp — the server under a crowd of real clients: N scripted clients connect to the
// built talvds on 127.0.0.1, sign on to the sample map, then each sends a clc_move (one new 10 ms
// command walking forward and turning, two backups) with clc_delta of its latest snapshot every
// 10 ms, asking for 100 updates a second at rate 100000, for D seconds, and decodes every
// snapshot. The server runs at its own frame rate unless --fps sets its fps_max: the default of
// 72 caps the updates at about 70 a second, and as an update falls due only on a frame, no cap
// gives the full 100 (0, no cap, comes closest). Reports the server's processor use in
// percent of one core over that window and, per client, the datagrams that arrived and were
// decoded, the datagrams missing from the channel's sequence and the snapshots decoded.
// Everything ends by itself.
//
// A run fails on a client error (a decode error among them) or disconnect, a lost client (one
// that got less than half the median of datagrams), a missing datagram, a client whose latest
// snapshot lacks its own player, or a server that does not stop cleanly. On 127.0.0.1 a
// datagram goes missing only when a socket buffer overflows, which this load never comes near
// (none was seen in Release or sanitizer runs), so any is a fault.
//
//   load_clients [--clients N] [--seconds D] [--fps F] [--smoke | --soak]
//     default  32 clients for 20 s; also fails on a processor use above the target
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

const double kCpuTarget = 10.0; // percent of one core at 32 clients, 100 moves a second each
const int kSendHz = 100;
const int kBackup = 2; // older commands repeated in every move, as a client does against loss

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
	std::string fps; // the server's fps_max; empty: its default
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
		} else if (a == "--fps" && i + 1 < argc) {
			o->fps = std::to_string(atoi(argv[++i]));
		} else {
			return false;
		}
	}
	return o->clients >= 1 && o->clients <= 32 && o->seconds > 0 && o->seconds <= 3600 && !(o->smoke && o->soak) &&
		   (o->fps.empty() || o->fps[0] != '-');
}

// A client and its last commands, newest first.
struct LoadClient
{
	TestClient tc;
	int qport = 0;
	long moves = 0;
	usercmd_t cmds[1 + kBackup] = {};
};

// One move: a new 10 ms command that walks forward while turning (each client its own way), the
// older ones behind it. The channel writes its qport from the engine's variable into every
// packet, so each client's own goes there before it sends.
void Send(LoadClient *c)
{
	for (int i = kBackup; i > 0; i--)
		c->cmds[i] = c->cmds[i - 1];
	usercmd_t &cmd = c->cmds[0];
	cmd = {};
	cmd.msec = 1000 / kSendHz;
	cmd.forwardmove = 250.0f;
	cmd.sidemove = (c->moves / 100) % 2 ? 50.0f : -50.0f;
	cmd.viewangles[1] = (float)((c->qport * 37 + c->moves * 3) % 360);
	c->moves++;
	Cvar_FullSet("net_qport", std::to_string(c->qport).c_str(), CVAR_INIT);
	TestClient_Move(&c->tc, c->cmds, kBackup, 1, 0);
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
		fprintf(stderr, "usage: %s [--clients 1..32] [--seconds D] [--fps F] [--smoke | --soak]\n", argv[0]);
		return 2;
	}
	const double signon_budget = 10.0 + 2.0 * opt.clients; // seconds, generous for a sanitizer build

	BlackboxRun run;
	// the clients ask for 100000 bytes a second: the server's default cap of 50000 would choke
	// snapshots that carry 32 players
	run.args = { "+ip", "127.0.0.1", "+port", "0", "+maxplayers", std::to_string(std::max(opt.clients, 2)),
		"+sv_maxrate", "100000" };
	if (!opt.fps.empty())
		run.args.insert(run.args.end(), { "+fps_max", opt.fps });
	run.args.insert(run.args.end(), { "+map", "arena" });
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

	std::vector<LoadClient> clients((size_t)opt.clients);
	int failures = 0, signed_on = 0;
	const double signon_start = Now();
	for (int i = 0; i < opt.clients && started; i++) {
		LoadClient &c = clients[(size_t)i];
		TestClientOptions o;
		o.name = "load" + std::to_string(i);
		o.qport = c.qport = 1000 + i;
		o.userinfo_extra = "\\cl_updaterate\\100\\rate\\100000\\cl_lw\\1\\cl_lc\\1";
		const double left = signon_budget - (Now() - signon_start);
		if (left <= 0 || !TestClient_Connect(&c.tc, port, o, 5000) || !TestClient_SignOn(&c.tc, (int)(left * 1000))) {
			printf("client %d did not sign on: %s\n", i, c.tc.error.empty() ? "timed out" : c.tc.error.c_str());
			failures++;
			break;
		}
		c.tc.send_delta = true;
		signed_on++;
		for (int k = 0; k < i; k++) // the ones already in keep up while the next signs on
			Send(&clients[(size_t)k]);
	}
	const double signon_seconds = Now() - signon_start;

	// per client over the window: datagrams the channel took and the decoders read, datagrams
	// missing from its sequence, and snapshots decoded
	std::vector<int> received((size_t)opt.clients, 0), missing((size_t)opt.clients, 0),
		snapshots((size_t)opt.clients, 0), gaps((size_t)opt.clients, 0);
	double cpu = -1.0, window = 0.0;
	if (started && signed_on == opt.clients) {
		std::vector<int> good0((size_t)opt.clients), sequence0((size_t)opt.clients), snapshots0((size_t)opt.clients),
			gaps0((size_t)opt.clients);
		std::vector<entity_state_t> player0((size_t)opt.clients);
		for (int i = 0; i < opt.clients; i++) {
			const TestClient &tc = clients[(size_t)i].tc;
			good0[(size_t)i] = tc.chan.good_count;
			sequence0[(size_t)i] = tc.chan.incoming_sequence;
			snapshots0[(size_t)i] = tc.snapshots;
			gaps0[(size_t)i] = tc.chan.drop_count;
			const auto own = tc.snapshot.entities.find(tc.playernum + 1);
			if (own != tc.snapshot.entities.end())
				player0[(size_t)i] = own->second;
		}
		const double cpu0 = CpuSeconds(server.pid), start = Now();
		timespec next;
		clock_gettime(CLOCK_MONOTONIC, &next);
		const long ticks = (long)(opt.seconds * kSendHz);
		for (long t = 0; t < ticks; t++) {
			for (auto &c : clients)
				Send(&c);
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
		for (int i = 0; i < opt.clients; i++) {
			const TestClient &tc = clients[(size_t)i].tc;
			received[(size_t)i] = tc.chan.good_count - good0[(size_t)i];
			missing[(size_t)i] = tc.chan.incoming_sequence - sequence0[(size_t)i] - received[(size_t)i];
			snapshots[(size_t)i] = tc.snapshots - snapshots0[(size_t)i];
			gaps[(size_t)i] = tc.chan.drop_count - gaps0[(size_t)i];
		}
		// the server stops sending to a client it dropped without a word: such a client falls far
		// behind the others
		std::vector<int> sorted = received;
		std::sort(sorted.begin(), sorted.end());
		const int median = sorted[sorted.size() / 2];
		for (int i = 0; i < opt.clients; i++) {
			const TestClient &tc = clients[(size_t)i].tc;
			if (received[(size_t)i] * 2 < median || !snapshots[(size_t)i]) {
				printf("client %d: lost, %d datagrams (%d snapshots) against a median of %d\n", i,
					received[(size_t)i], snapshots[(size_t)i], median);
				failures++;
			}
			if (missing[(size_t)i]) {
				printf("client %d: %d datagrams missing in %d gaps\n", i, missing[(size_t)i], gaps[(size_t)i]);
				failures++;
			}
			const auto own = tc.snapshot.entities.find(tc.playernum + 1);
			if (own == tc.snapshot.entities.end()) {
				printf("client %d: its latest snapshot (%zu entities) lacks its player %d\n", i,
					tc.snapshot.entities.size(), tc.playernum + 1);
				failures++;
			} else if (own->second.origin[0] == player0[(size_t)i].origin[0] &&
					   own->second.origin[1] == player0[(size_t)i].origin[1]) {
				// the server runs the moves (a fall moves only the height): a player that never
				// went anywhere means they were refused
				printf("client %d: its player did not move from (%.1f %.1f %.1f)\n", i, own->second.origin[0],
					own->second.origin[1], own->second.origin[2]);
				failures++;
			}
		}
	}
	for (int i = 0; i < signed_on; i++)
		if (Failed(clients[(size_t)i].tc)) {
			printf("client %d: %s\n", i, Why(clients[(size_t)i].tc).c_str());
			failures++;
		}
	// the players each latest snapshot carries, for the report
	int players_lo = 0, players_hi = 0;
	for (int i = 0; i < signed_on; i++) {
		const TestClient &tc = clients[(size_t)i].tc;
		const int players = (int)std::count_if(tc.snapshot.entities.begin(), tc.snapshot.entities.end(),
			[&](const auto &e) { return e.first >= 1 && e.first <= tc.maxclients; });
		players_lo = i ? std::min(players_lo, players) : players;
		players_hi = std::max(players_hi, players);
	}
	for (auto &c : clients)
		TestClient_Close(&c.tc);

	kill(server.pid, SIGTERM);
	if (drain.joinable())
		drain.join();
	const BlackboxResult result = Blackbox_Finish(&server);
	const bool clean = result.exit_code == 0 && result.err.find("Sanitizer") == std::string::npos &&
					   result.err.find("runtime error") == std::string::npos;

	printf("%d of %d clients signed on in %.2f s\n", signed_on, opt.clients, signon_seconds);
	if (cpu >= 0 || window > 0) {
		auto report = [&](const char *what, const std::vector<int> &v) {
			const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
			long total = 0;
			for (int r : v)
				total += r;
			printf("%s per client: min %d, mean %.1f, max %d (%.1f per second each)\n", what, *lo,
				(double)total / opt.clients, *hi, (double)total / opt.clients / window);
		};
		printf("%d clients x %d moves/s for %.2f s, fps_max %s: server %.2f %% of a core", opt.clients, kSendHz,
			window, opt.fps.empty() ? "default" : opt.fps.c_str(), cpu);
		if (!opt.smoke && !opt.soak)
			printf("; target <= %.0f %%: %s", kCpuTarget, cpu >= 0 && cpu <= kCpuTarget ? "met" : "MISSED");
		printf("\n");
		report("datagrams received and decoded", received);
		report("datagrams missing", missing);
		report("gaps in the sequence", gaps);
		report("snapshots decoded", snapshots);
		printf("players in the latest snapshots: %d to %d\n", players_lo, players_hi);
	}
	printf("client errors, disconnects, lost clients, missing datagrams or players: %d\n", failures);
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
