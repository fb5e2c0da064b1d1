// load_oob.cpp — CPU time per answered out-of-band query under a saturating load: the real
// server answering rcon before any map, and "ping" and "info" with the sample map running,
// against a bare recvfrom/sendto echo loop measured in the same run under the same load.
// Everything stays on 127.0.0.1 and the run ends by itself.
//
//   load_oob            about 20 s: the loads below in turns, medians reported
//   load_oob --smoke    about 2 s, to show that the tool and the server still work together
//
// Before a map only rcon is answered, and a right password spends no budget, so every query is an
// rcon with the password the server was started with. With a map running, "ping" is answered
// for everyone, while "info" answers more than it was asked and so spends the sender's budget
// (a burst of 10, then 5 a second): its row shows that budget holding under the flood, the CPU
// going to the queries it drops. The server's console goes to a file, as an
// operator's log would; a pipe would charge the server for waking its reader on every line. The
// client sockets never sleep, so that no wake-up of theirs is charged to the side that answers.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kSockets = 4;        // client sockets, one thread each
const int kInFlight = 32;      // queries outstanding per socket; 128 fit a default receive buffer
const double kLostAfter = 0.1; // seconds without an answer after which the window counts as lost
const char kPassword[] = "bench";

struct Options
{
	int turns = 8;
	double warmup = 0.15; // seconds of load before each measured window
	double seconds = 0.5; // each measured window
};

struct Result
{
	double seconds = 0.0, cpu = 0.0; // wall and CPU seconds of the window
	uint64_t answers = 0, lost = 0;
	double datagrams = 0.0; // per answer, over the whole turn

	double PerAnswer(void) const { return cpu * 1e6 / (double)answers; }
};

double Now(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string Oob(const std::string &text)
{
	return std::string(4, '\xff') + text;
}

// utime + stime from /proc/<pid>/stat, in clock ticks; -1 when the process is gone.
long CpuTicks(pid_t pid)
{
	char path[64], buf[1024];
	snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
	FILE *f = fopen(path, "r");
	if (!f)
		return -1;
	const size_t n = fread(buf, 1, sizeof buf - 1, f);
	fclose(f);
	buf[n] = 0;
	const char *p = strrchr(buf, ')'); // the command name may hold blanks
	unsigned long utime = 0, stime = 0;
	if (!p || sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
		return -1;
	return (long)(utime + stime);
}

// A socket on 127.0.0.1, connected to the port when one is given.
int LoopbackSocket(uint16_t port)
{
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
		close(fd);
		return -1;
	}
	sa.sin_port = htons(port);
	if (port && connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/*
==============================================================================
The load: sockets that keep a window of queries in flight
==============================================================================
*/

struct alignas(64) Client
{
	int fd = -1;
	std::atomic<uint64_t> answers { 0 };
	uint64_t others = 0, lost = 0;
};

struct Load
{
	pid_t pid;     // the process whose CPU time is measured
	uint16_t port;
	std::string query, answer; // the datagram sent and the one that counts as its answer
};

void ClientLoop(Client *c, const Load *load, const std::atomic<bool> *stop)
{
	iovec out_iov = { (void *)load->query.data(), load->query.size() };
	mmsghdr out[kInFlight] = {};
	for (auto &m : out) {
		m.msg_hdr.msg_iov = &out_iov;
		m.msg_hdr.msg_iovlen = 1;
	}
	const int batch = 64;
	std::vector<char> bufs(batch * 2048);
	iovec in_iov[batch];
	mmsghdr in[batch] = {};
	for (int i = 0; i < batch; i++) {
		in_iov[i] = { &bufs[i * 2048], 2048 };
		in[i].msg_hdr.msg_iov = &in_iov[i];
		in[i].msg_hdr.msg_iovlen = 1;
	}

	int outstanding = 0;
	double last = Now();
	while (!stop->load(std::memory_order_relaxed)) {
		if (outstanding < kInFlight) {
			const int n = sendmmsg(c->fd, out, kInFlight - outstanding, MSG_DONTWAIT);
			if (n > 0)
				outstanding += n;
		}
		const int got = recvmmsg(c->fd, in, batch, MSG_DONTWAIT, NULL);
		if (got <= 0) {
			if (Now() - last > kLostAfter) {
				c->lost += outstanding;
				outstanding = 0;
				last = Now();
			}
			continue;
		}
		last = Now();
		for (int i = 0; i < got; i++) {
			if (in[i].msg_len == load->answer.size() && !memcmp(&bufs[i * 2048], load->answer.data(), load->answer.size())) {
				c->answers.fetch_add(1, std::memory_order_relaxed);
				outstanding -= outstanding > 0;
			} else {
				c->others++;
			}
		}
	}
}

uint64_t Answers(const Client *clients)
{
	uint64_t sum = 0;
	for (int i = 0; i < kSockets; i++)
		sum += clients[i].answers.load(std::memory_order_relaxed);
	return sum;
}

bool RunLoad(const Load &load, const Options &opt, Result *r)
{
	Client clients[kSockets];
	bool ok = true;
	for (auto &c : clients)
		ok = ok && (c.fd = LoopbackSocket(load.port)) >= 0;
	std::atomic<bool> stop { false };
	std::vector<std::thread> threads;
	for (int i = 0; ok && i < kSockets; i++)
		threads.emplace_back(ClientLoop, &clients[i], &load, &stop);

	// the windows are load time, not waits for an event
	std::this_thread::sleep_for(std::chrono::duration<double>(opt.warmup));
	const double t0 = Now();
	const long ticks0 = CpuTicks(load.pid);
	const uint64_t answers0 = Answers(clients);
	std::this_thread::sleep_for(std::chrono::duration<double>(opt.seconds));
	const double t1 = Now();
	const long ticks1 = CpuTicks(load.pid);
	const uint64_t answers1 = Answers(clients);
	stop = true;
	for (auto &t : threads)
		t.join();

	*r = Result();
	r->seconds = t1 - t0;
	r->cpu = (double)(ticks1 - ticks0) / (double)sysconf(_SC_CLK_TCK);
	r->answers = answers1 - answers0;
	uint64_t others = 0;
	for (auto &c : clients) {
		others += c.others;
		r->lost += c.lost;
		if (c.fd >= 0)
			close(c.fd);
	}
	const uint64_t total = Answers(clients);
	r->datagrams = total ? (double)(total + others) / (double)total : 0.0;
	return ok && ticks0 >= 0 && ticks1 >= 0 && r->answers > 0;
}

// Until the target answers one query, or the deadline passes.
bool WaitForAnswer(uint16_t port, const std::string &query, const std::string &answer, double timeout)
{
	const int fd = LoopbackSocket(port);
	const double deadline = Now() + timeout;
	bool ok = false;
	while (fd >= 0 && !ok && Now() < deadline && send(fd, query.data(), query.size(), 0) >= 0) {
		pollfd p = { fd, POLLIN, 0 };
		while (!ok && Now() < deadline && poll(&p, 1, 100) > 0) {
			char buf[2048];
			const ssize_t n = recv(fd, buf, sizeof buf, 0);
			ok = n == (ssize_t)answer.size() && !memcmp(buf, answer.data(), answer.size());
		}
	}
	if (fd >= 0)
		close(fd);
	return ok;
}

/*
==============================================================================
The targets
==============================================================================
*/

struct Target
{
	pid_t pid = -1;
	int pidfd = -1; // readable once the process has ended
	int in = -1;    // the server's standard input
	uint16_t port = 0;
	std::string log;
};

int PidFd(pid_t pid)
{
	return pid > 0 ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
}

// The bare loop: one blocking recvfrom, one sendto back, nothing else.
bool StartEcho(Target *t)
{
	int fds[2];
	if (pipe(fds) < 0)
		return false;
	t->pid = fork();
	if (t->pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		const int fd = LoopbackSocket(0);
		sockaddr_in sa = {};
		socklen_t len = sizeof sa;
		const uint16_t port = fd >= 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0 ? ntohs(sa.sin_port) : 0;
		if (write(fds[1], &port, sizeof port) != sizeof port || !port)
			_exit(1);
		char buf[2048];
		for (;;) {
			sockaddr_in from;
			socklen_t fromlen = sizeof from;
			const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &fromlen);
			if (n >= 0)
				sendto(fd, buf, n, 0, (sockaddr *)&from, fromlen);
		}
	}
	close(fds[1]);
	if (t->pid > 0 && read(fds[0], &t->port, sizeof t->port) != sizeof t->port)
		t->port = 0;
	close(fds[0]);
	t->pidfd = PidFd(t->pid);
	return t->pid > 0 && t->port;
}

// The server's own word for the port it bound, read from its log with a deadline.
uint16_t ReadServerPort(const Target &t, double timeout)
{
	const char key[] = "Server IP address: 127.0.0.1:";
	for (const double deadline = Now() + timeout; Now() < deadline;) {
		FILE *f = fopen(t.log.c_str(), "r");
		char line[512];
		while (f && fgets(line, sizeof line, f)) {
			const char *at = strstr(line, key);
			if (at && strchr(at, '\n')) {
				fclose(f);
				return (uint16_t)atoi(at + sizeof key - 1);
			}
		}
		if (f)
			fclose(f);
		pollfd p = { t.pidfd, POLLIN, 0 }; // ends the wait early when the server has exited
		if (poll(&p, 1, 10) != 0)
			return 0;
	}
	return 0;
}

// A copy of a file of the built game root; false when it cannot be read or written.
bool CopyGameFile(const std::string &root, const char *name)
{
	const std::string from = std::string(TALVEX_GAMEROOT "/zirov/") + name, to = root + "/zirov/" + name;
	FILE *in = fopen(from.c_str(), "rb");
	mkdir((root + "/zirov").c_str(), 0755);
	mkdir((root + "/zirov/dlls").c_str(), 0755);
	mkdir((root + "/zirov/maps").c_str(), 0755);
	FILE *out = in ? fopen(to.c_str(), "wb") : NULL;
	char buf[65536];
	size_t n;
	bool ok = in && out;
	while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
		ok = fwrite(buf, 1, n, out) == n;
	if (in)
		fclose(in);
	if (out)
		ok = fclose(out) == 0 && ok;
	return ok;
}

// A server before any map, or with map running as an eight-player game.
bool StartServer(Target *t, const std::string &root, const char *fps_max, const char *map = NULL)
{
	t->log = root + "/console-fps" + fps_max + (map ? "-map" : "") + ".log";
	const int log = open(t->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
	int in[2];
	if (log < 0 || pipe(in) < 0)
		return false;
	t->pid = fork();
	if (t->pid == 0) {
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		dup2(in[0], 0);
		dup2(log, 1);
		dup2(log, 2);
		const std::string basedir = "TALVEX_BASEDIR=" + root;
		char *const env[] = { (char *)basedir.c_str(), NULL };
		// without a map the list ends after fps_max
		const char *const argv[] = { TALVDS_PATH, "+ip", "127.0.0.1", "+port", "0", "+rcon_password", kPassword,
			"+fps_max", fps_max, map ? "+maxplayers" : NULL, "8", "+map", map, NULL };
		execve(TALVDS_PATH, (char *const *)argv, env);
		dprintf(1, "load_oob: cannot run %s: %s\n", TALVDS_PATH, strerror(errno));
		_exit(126);
	}
	close(in[0]);
	close(log);
	t->in = in[1];
	t->pidfd = PidFd(t->pid);
	return t->pid > 0 && t->pidfd >= 0 && (t->port = ReadServerPort(*t, 5.0)) != 0;
}

// A server is asked to quit on its standard input; whatever has not ended within the deadline
// is killed. Returns the exit code, -1 for a signal.
int StopTarget(Target *t)
{
	if (t->pid <= 0)
		return -1;
	if (t->in >= 0) {
		if (write(t->in, "quit\n", 5) < 0) {
			// gone already; the wait below sees it
		}
		close(t->in);
	} else {
		kill(t->pid, SIGKILL);
	}
	pollfd p = { t->pidfd, POLLIN, 0 };
	if (t->pidfd < 0 || poll(&p, 1, 3000) <= 0)
		kill(t->pid, SIGKILL);
	int status = 0;
	waitpid(t->pid, &status, 0);
	if (t->pidfd >= 0)
		close(t->pidfd);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const size_t n = v.size();
	return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

int RemoveEntry(const char *path, const struct stat *, int, FTW *)
{
	return remove(path);
}

} // namespace

int main(int argc, char **argv)
{
	Options opt;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--smoke")) {
			opt.turns = 1;
			opt.warmup = 0.1;
			opt.seconds = 0.3;
		} else {
			fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
			return 2;
		}
	}
	signal(SIGPIPE, SIG_IGN);
	setvbuf(stdout, NULL, _IOLBF, 0);

	char root[] = "/tmp/talvex-load-XXXXXX", maproot[] = "/tmp/talvex-load-map-XXXXXX";
	if (!mkdtemp(root) || mkdir((std::string(root) + "/zirov").c_str(), 0755) < 0 || !mkdtemp(maproot)) {
		perror("load_oob: temporary game directory");
		return 1;
	}
	for (const char *f : { "gameinfo.txt", "delta.lst", "dlls/zirov.so", "maps/arena.bsp" })
		if (!CopyGameFile(maproot, f)) {
			fprintf(stderr, "load_oob: cannot copy %s of the built game root %s\n", f, TALVEX_GAMEROOT);
			return 1;
		}

	Target echo, fps72, fps0, map72;
	const bool started = StartEcho(&echo) && StartServer(&fps72, root, "72") && StartServer(&fps0, root, "0") &&
		StartServer(&map72, maproot, "72", "arena");

	// "echo x" comes back as "print\nx \n" and then the redirect's closing "print\n"; the first
	// counts. An empty command is answered by the closing "print\n" alone.
	const std::string echo_x = Oob(std::string("rcon ") + kPassword + " echo x");
	const std::string empty = Oob(std::string("rcon ") + kPassword);
	const struct
	{
		const char *name;
		const Target *target;
		std::string query, answer;
		bool budgeted; // answered within the sender's budget: the answer rate is the figure
	} loads[] = {
		{ "echo loop", &echo, echo_x, echo_x, false },
		{ "talvds 72 echo x", &fps72, echo_x, Oob("print\nx \n"), false },
		{ "talvds 72 empty", &fps72, empty, Oob("print\n"), false },
		{ "talvds 0 echo x", &fps0, echo_x, Oob("print\nx \n"), false },
		{ "talvds 72 map ping", &map72, Oob("ping"), Oob("ack"), false },
		{ "talvds 72 map info", &map72, Oob("info 48"),
			Oob("info\n\\host\\unnamed\\map\\arena\\dm\\1\\team\\0\\coop\\0\\numcl\\0\\maxcl\\8\\gamedir\\zirov\\password\\0"),
			true },
	};
	const int count = sizeof loads / sizeof loads[0];

	const char *failure = started ? NULL : "a target did not start";
	for (const auto &l : loads)
		if (!failure && !WaitForAnswer(l.target->port, l.query, l.answer, 3.0))
			failure = "a target did not answer";

	// Turns interleave the loads, each turn starting one further on, so that a busy moment of the
	// machine hits all of them alike; each ratio is taken within its own turn.
	std::vector<std::vector<Result>> turns(opt.turns, std::vector<Result>(count));
	for (int turn = 0; !failure && turn < opt.turns; turn++) {
		for (int k = 0; !failure && k < count; k++) {
			const int i = (turn + k) % count;
			if (!RunLoad({ loads[i].target->pid, loads[i].target->port, loads[i].query, loads[i].answer }, opt, &turns[turn][i]))
				failure = "a load got no answer";
		}
	}

	StopTarget(&echo);
	const int code72 = StopTarget(&fps72), code0 = StopTarget(&fps0), codemap = StopTarget(&map72);
	if (!failure && (code72 != 0 || code0 != 0 || codemap != 0))
		failure = "a server did not quit cleanly";
	if (failure) {
		fprintf(stderr, "load_oob: %s (server exit codes %d, %d and %d; logs in %s and %s)\n", failure, code72, code0,
			codemap, root, maproot);
		return 1;
	}
	nftw(root, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
	nftw(maproot, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);

	printf("load_oob: %d sockets with %d queries in flight each; medians of %d turns of %.2f s (after %.2f s of load)\n",
		kSockets, kInFlight, opt.turns, opt.seconds, opt.warmup);
	printf("%-18s %10s %12s %15s %8s %11s %5s\n", "load", "answers/s", "us CPU/ans", "(min-max)", "ratio", "dgrams/ans", "lost");
	for (int i = 0; i < count; i++) {
		std::vector<double> rate, cost, ratio;
		uint64_t lost = 0;
		for (const auto &t : turns) {
			rate.push_back(t[i].answers / t[i].seconds);
			cost.push_back(t[i].PerAnswer());
			ratio.push_back(t[i].PerAnswer() / t[0].PerAnswer());
			lost += t[i].lost;
		}
		if (loads[i].budgeted) {
			printf("%-18s %10.0f %12s %15s %8s %11.2f %5llu\n", loads[i].name, Median(rate), "budgeted", "", "",
				turns[0][i].datagrams, (unsigned long long)lost);
			continue;
		}
		const auto range = std::minmax_element(cost.begin(), cost.end());
		printf("%-18s %10.0f %12.2f %7.2f-%-7.2f %7.2fx %11.2f %5llu\n", loads[i].name, Median(rate), Median(cost),
			*range.first, *range.second, Median(ratio), turns[0][i].datagrams, (unsigned long long)lost);
	}
	printf("target: talvds at most 1.5x the echo loop per answer; a budgeted load answers about 5 a second\n");
	return 0;
}
