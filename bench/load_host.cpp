// The host loop under load: starts the real talvds and measures its processor use while idle
// and the frame rate it keeps for several fps_max values. Frames are counted from output: an
// alias that echoes and waits runs once per frame. Stops by itself.
//
// Usage: load_host [--smoke]
//   full: checks the targets and exits 1 when one is missed; --smoke: a short run that only
//   checks that everything could be measured.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "blackbox.h"

static const double idle_target = 0.3; // percent of a core
static const double fps_tolerance = 1.0; // percent of fps_max
static const std::vector<int> fps_values = { 15, 30, 60, 72, 100, 144, 250, 500 };
static const std::vector<int> smoke_fps_values = { 72, 500 };

static double Now(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Processor time of a process so far in seconds: from the tick counts of /proc/<pid>/stat and
// from the nanosecond run time of /proc/<pid>/schedstat. Negative when unreadable.
struct CpuTime
{
	double ticks, sched;
};

static CpuTime CpuTimeOf(int pid)
{
	CpuTime t = { -1.0, -1.0 };
	const std::string proc = "/proc/" + std::to_string(pid);
	const std::string stat = Blackbox_ReadFile(proc + "/stat");
	const size_t comm_end = stat.rfind(')');
	if (comm_end != std::string::npos) {
		// after the command name: state is field 3, utime 14, stime 15
		unsigned long utime = 0, stime = 0;
		if (sscanf(stat.c_str() + comm_end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
			t.ticks = (double)(utime + stime) / sysconf(_SC_CLK_TCK);
	}
	const std::string sched = Blackbox_ReadFile(proc + "/schedstat");
	unsigned long long run_ns = 0;
	if (sscanf(sched.c_str(), "%llu", &run_ns) == 1)
		t.sched = run_ns * 1e-9;
	return t;
}

// What waking costs on this machine: a thread that does nothing but sleep to a deadline `hz`
// times a second, in percent of a core. Run beside the idle server, it shows how much of the
// server's figure is the price of the wake-ups themselves.
static double BareWakeCost(double seconds, int hz)
{
	timespec cpu0, cpu1, next;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
	clock_gettime(CLOCK_MONOTONIC, &next);
	for (long i = 0; i < (long)(seconds * hz); i++) {
		next.tv_nsec += 1000000000L / hz;
		if (next.tv_nsec >= 1000000000L) {
			next.tv_nsec -= 1000000000L;
			next.tv_sec++;
		}
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
	}
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
	return 100.0 * ((cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9) / seconds;
}

struct Sample
{
	double fps;         // frames per second, 0 when not measured
	double cpu_ticks;   // percent of a core, from /proc/<pid>/stat
	double cpu_sched;   // percent of a core, from /proc/<pid>/schedstat
	int exit_code;
};

static int CountOf(const std::string &text, const char *word, size_t *from)
{
	int n = 0;
	for (size_t at; (at = text.find(word, *from)) != std::string::npos; *from = at + 1)
		n++;
	return n;
}

// One run of the server: `input` is typed at start-up; once "load_ready" was printed and
// `settle` seconds passed, `window` seconds are measured, then the server is asked to stop.
// With a ticker the window runs from one frame's output to another's.
static Sample Measure(const std::string &root, const std::string &input, bool ticker, double settle, double window)
{
	Sample s = { 0.0, -1.0, -1.0, -1 };
	BlackboxRun run;
	run.args = { "+ip", "127.0.0.1", "+port", "0" }; // a real socket on a free port
	run.env = { "TALVEX_BASEDIR=" + root };
	run.input = "echo load_ready\n" + input;
	run.timeout = settle + window + 30.0;
	size_t scanned = 0;
	int frames = 0, first_frames = 0, last_frames = 0;
	double ready = 0.0, start = 0.0, last_tick = 0.0;
	CpuTime cpu0 = {};
	bool stopped = false;
	run.watch = [&](int pid, const std::string &out) {
		const double now = Now();
		if (stopped)
			return;
		if (!ready) {
			const size_t at = out.find("load_ready");
			if (at == std::string::npos)
				return;
			ready = now;
			scanned = at;
		}
		const int fresh = CountOf(out, " tick ", &scanned);
		frames += fresh;
		if (!start) {
			if (now - ready < settle || (ticker && !fresh))
				return;
			start = now;
			cpu0 = CpuTimeOf(pid);
			first_frames = last_frames = frames;
			last_tick = now;
			return;
		}
		if (fresh) {
			last_frames = frames;
			last_tick = now;
		}
		if (now - start < window)
			return;
		const CpuTime cpu1 = CpuTimeOf(pid);
		if (cpu0.ticks >= 0 && cpu1.ticks >= 0)
			s.cpu_ticks = 100.0 * (cpu1.ticks - cpu0.ticks) / (now - start);
		if (cpu0.sched >= 0 && cpu1.sched >= 0)
			s.cpu_sched = 100.0 * (cpu1.sched - cpu0.sched) / (now - start);
		if (last_frames > first_frames)
			s.fps = (last_frames - first_frames) / (last_tick - start);
		kill(pid, SIGTERM);
		stopped = true;
	};
	s.exit_code = Blackbox_Run(run).exit_code;
	return s;
}

int main(int argc, char **argv)
{
	const bool smoke = argc > 1 && !strcmp(argv[1], "--smoke");
	if (argc > 2 || (argc == 2 && !smoke)) {
		fprintf(stderr, "Usage: %s [--smoke]\n", argv[0]);
		return 2;
	}
	const double idle_window = smoke ? 1.0 : 15.0, fps_window = smoke ? 0.5 : 2.0, settle = smoke ? 0.2 : 0.5;
	const std::string root = Blackbox_TempDir("load");
	mkdir((root + "/zirov").c_str(), 0755);
	bool measured = true, met = true;

	double bare = 0.0;
	std::thread beside([&] { bare = BareWakeCost(settle + idle_window + 0.5, 72); });
	const Sample idle = Measure(root, "", false, settle, idle_window);
	beside.join();
	const bool idle_ok = idle.cpu_ticks >= 0 && idle.cpu_ticks <= idle_target && idle.cpu_sched <= idle_target;
	measured = measured && idle.exit_code == 0 && idle.cpu_ticks >= 0 && idle.cpu_sched >= 0;
	met = met && idle_ok;
	printf("idle (fps_max 72, sleeptime 1) over %.0f s: %.3f %% of a core (stat), %.3f %% (schedstat); target <= %.1f %%: %s\n",
		idle_window, idle.cpu_ticks, idle.cpu_sched, idle_target, idle_ok ? "met" : "MISSED");
	printf("  beside it, a bare 72 Hz deadline sleep costs %.3f %% of a core on this machine\n", bare);

	printf("%8s %10s %8s %12s %8s\n", "fps_max", "frames/s", "error", "cpu (sched)", "target");
	for (int fps : smoke ? smoke_fps_values : fps_values) {
		const std::string input = "fps_max " + std::to_string(fps) + "\nalias tick \"echo tick;wait;tick\"\ntick\n";
		const Sample s = Measure(root, input, true, settle, fps_window);
		const double error = 100.0 * (s.fps - fps) / fps;
		const bool ok = s.fps > 0 && error >= -fps_tolerance && error <= fps_tolerance;
		measured = measured && s.exit_code == 0 && s.fps > 0;
		met = met && ok;
		printf("%8d %10.2f %+7.2f%% %11.2f%% %8s\n", fps, s.fps, error, s.cpu_sched, ok ? "met" : "MISSED");
	}
	std::filesystem::remove_all(root);
	if (!measured) {
		printf("a run could not be measured\n");
		return 1;
	}
	return smoke || met ? 0 : 1;
}
