/*
 * Runs the server program as a child process on three pipes, gathers what it prints and turns its
 * end into an exit code. Blackbox_Start fills a BlackboxChild, waits then read through the one
 * loop in Blackbox_Read, and Blackbox_Finish comes last because it reaps the process. Output
 * accumulates in the child's result, so a wait also searches text that earlier waits read. The
 * rest handles temporary directories, small files and captured output; directories still to be
 * removed sit in a per-process list that an exit handler empties.
 */
#include "blackbox.h"
#include <errno.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <initializer_list>

extern char **environ;

// Monotonic, so a change of the wall clock can't move a deadline.
static double Now(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void Blackbox_Start(const BlackboxRun &run, BlackboxChild *child)
{
	int in[2], out[2], err[2];
	if (pipe(in) || pipe(out) || pipe(err))
		abort();
	// everything the child needs is built before the fork: it only calls async-signal-safe functions
	std::vector<char *> argv;
	// The arrays only point into run's strings, which must outlive the fork; the casts are there
	// because execve takes non-const pointers.
	argv.push_back((char *)TALVDS_PATH);
	for (const auto &a : run.args)
		argv.push_back((char *)a.c_str());
	argv.push_back(nullptr);
	std::vector<char *> envp;
	for (const auto &e : run.env)
		envp.push_back((char *)e.c_str());
	for (char **e = environ; *e; e++)
		envp.push_back(*e); // the first of two equal names wins
	envp.push_back(nullptr);
	const pid_t pid = fork();
	if (pid < 0)
		abort();
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// A child that kept in[1] open would never see the end of its own input.
		for (int fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
			close(fd);
		// Exit code 126 marks a child that failed before the server ran.
		if (!run.workdir.empty() && chdir(run.workdir.c_str()) != 0)
			_exit(126);
		if (run.stack_limit) {
			const rlimit limit = { (rlim_t)run.stack_limit, (rlim_t)run.stack_limit };
			if (setrlimit(RLIMIT_STACK, &limit) != 0)
				_exit(126);
		}
		execve(TALVDS_PATH, argv.data(), envp.data());
		_exit(126);
	}
	// The parent must drop the child's ends: with a write end left open here, reading the output
	// would never reach its end.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// Writing to a child that has exited then fails with an error instead of killing the test
	// process. The setting stays for the whole process.
	signal(SIGPIPE, SIG_IGN);
	if (!run.input.empty() && write(in[1], run.input.data(), run.input.size()) < 0) {
		// the child may have exited already; its output tells the story
	}
	close(in[1]);
	*child = BlackboxChild();
	child->pid = pid;
	child->out = out[0];
	child->err = err[0];
	child->deadline = Now() + run.timeout;
	child->signal_after_output = run.signal_after_output;
	child->signal_when = run.signal_when;
	child->watch = run.watch;
}

// Reads what the child prints until done() holds, both outputs are closed or the deadline
// passes (then the child is killed); returns done().
static bool Blackbox_Read(BlackboxChild *c, const std::function<bool()> &done)
{
	while (!done()) {
		if (c->out < 0 && c->err < 0)
			return false;
		const double left = c->deadline - Now();
		if (left <= 0) {
			kill(c->pid, SIGKILL);
			return false;
		}
		// poll skips negative descriptors, so a stream already closed can keep its place in the
		// array.
		pollfd fds[2] = { { c->out, POLLIN, 0 }, { c->err, POLLIN, 0 } };
		// The added millisecond rounds up: with 0.0004 s left the cast gives 0, and poll would
		// spin without waiting.
		const double wait = c->watch && left > 0.1 ? 0.1 : left;
		if (poll(fds, 2, (int)(wait * 1000) + 1) < 0 && errno != EINTR)
			return false;
		char buf[4096];
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			int &fd = i ? c->err : c->out;
			const ssize_t n = read(fd, buf, sizeof buf);
			// End of file and a read error both retire the stream; the loop ends once both are -1.
			if (n <= 0) {
				close(fd);
				fd = -1;
				continue;
			}
			(i ? c->result.err : c->result.out).append(buf, n);
		}
		if (c->watch)
			c->watch(c->pid, c->result.out);
		// Searches everything printed so far, so text split over two reads is still found.
		if (c->signal_after_output && c->result.out.find(c->signal_when) != std::string::npos) {
			kill(c->pid, c->signal_after_output);
			c->signal_after_output = 0; // once
		}
	}
	return true;
}

std::string Blackbox_WaitForLine(BlackboxChild *child, const std::string &prefix)
{
	size_t at = std::string::npos, end = std::string::npos;
	const std::string &out = child->result.out;
	Blackbox_Read(child, [&] {
		at = out.find(prefix);
		// The line counts only once its newline has arrived; until then end stays npos and reading
		// goes on.
		end = at == std::string::npos ? at : out.find('\n', at);
		return end != std::string::npos;
	});
	if (end == std::string::npos)
		return "";
	return out.substr(at + prefix.size(), end - at - prefix.size());
}

BlackboxResult Blackbox_Finish(BlackboxChild *child)
{
	// Never done, so this reads until both streams close or the deadline kills the child.
	Blackbox_Read(child, [] { return false; });
	for (int fd : { child->out, child->err })
		if (fd >= 0)
			close(fd);
	child->out = child->err = -1;
	int status = 0;
	waitpid(child->pid, &status, 0);
	// A child ended by a signal keeps the -1 that result started with.
	if (WIFEXITED(status))
		child->result.exit_code = WEXITSTATUS(status);
	return child->result;
}

BlackboxResult Blackbox_Run(const BlackboxRun &run)
{
	BlackboxChild child;
	Blackbox_Start(run, &child);
	return Blackbox_Finish(&child);
}

int Blackbox_ServerPort(BlackboxChild *child)
{
	const std::string adr = Blackbox_WaitForLine(child, "Server IP address: ");
	const size_t colon = adr.rfind(':');
	return colon == std::string::npos ? 0 : atoi(adr.c_str() + colon + 1);
}

// Directories this process made and has not removed yet.
static std::vector<std::string> temp_dirs;
static pid_t temp_dirs_owner;

static int Blackbox_RemoveEntry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
	// A failed removal is ignored, and returning 0 lets the walk go on.
	remove(path);
	return 0;
}

static void Blackbox_RemoveTree(const std::string &path)
{
	// FTW_DEPTH visits the contents before their directory, which must be empty to be removed;
	// FTW_PHYS keeps the walk from following symbolic links out of the tree.
	nftw(path.c_str(), Blackbox_RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

static void Blackbox_RemoveLeftDirs(void)
{
	if (getpid() != temp_dirs_owner)
		return; // a forked child leaves its parent's directories alone
	for (const auto &d : temp_dirs)
		Blackbox_RemoveTree(d);
	temp_dirs.clear();
}

std::string Blackbox_TempDir(const char *tag)
{
	const char *root = getenv("TMPDIR");
	std::string pattern = std::string(root && *root ? root : "/tmp") + "/talvex-" + tag + "-XXXXXX";
	std::vector<char> buf(pattern.begin(), pattern.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		abort();
	// A forked child inherits a copy of the list, so on its first call it drops the parent's
	// entries and starts its own.
	if (temp_dirs_owner != getpid()) {
		temp_dirs_owner = getpid();
		temp_dirs.clear();
		atexit(Blackbox_RemoveLeftDirs);
	}
	temp_dirs.push_back(buf.data());
	return buf.data();
}

void Blackbox_RemoveDir(const std::string &path)
{
	Blackbox_RemoveTree(path);
	temp_dirs.erase(std::remove(temp_dirs.begin(), temp_dirs.end(), path), temp_dirs.end());
}

void Blackbox_WriteFile(const std::string &path, const std::string &data)
{
	// Makes each parent in turn: "/a/b/c" creates "/a", then "/a/b". Starting at 1 skips the
	// leading slash, and an existing directory just makes mkdir fail.
	for (size_t i = 1; i < path.size(); i++)
		if (path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0755);
	FILE *f = fopen(path.c_str(), "wb");
	if (!f)
		abort();
	fwrite(data.data(), 1, data.size(), f);
	fclose(f);
}

// Everything from the stream's position on; closes it.
static std::string Blackbox_ReadAndClose(FILE *f)
{
	std::string data;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		data.append(buf, n);
	fclose(f);
	return data;
}

std::string Blackbox_ReadFile(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	return f ? Blackbox_ReadAndClose(f) : std::string();
}

std::string Blackbox_CaptureStdout(const std::function<void()> &fn)
{
	FILE *f = tmpfile(); // nameless: gone when closed
	if (!f)
		abort();
	// Text buffered earlier must go to the old output before descriptor 1 is switched; the flush
	// after fn likewise keeps its text in the file.
	fflush(stdout);
	const int saved = dup(1);
	dup2(fileno(f), 1);
	fn();
	fflush(stdout);
	dup2(saved, 1);
	close(saved);
	rewind(f);
	return Blackbox_ReadAndClose(f);
}
