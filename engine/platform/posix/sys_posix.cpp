// The POSIX platform layer: monotonic clock, nanosleep, dlopen, mmap reservations, signals as
// the quit message, and standard input standing in for the console window.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <initializer_list>
#include "platform.h"

static timespec clock_start;
static bool clock_started;

double Platform_DoubleTime(void)
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	if (!clock_started) {
		clock_start = now;
		clock_started = true;
		return 0.0;
	}
	return (double)(now.tv_sec - clock_start.tv_sec) + (now.tv_nsec - clock_start.tv_nsec) * 1e-9;
}

void Platform_Sleep(int msec)
{
	timespec ts = { msec / 1000, (long)(msec % 1000) * 1000000L };
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

void Platform_SleepUntil(double time)
{
	if (!clock_started)
		Platform_DoubleTime();
	// rounded up: waking a nanosecond early would find the deadline not yet reached
	const double whole = floor(time);
	long nsec = clock_start.tv_nsec + (long)ceil((time - whole) * 1e9);
	timespec ts = { clock_start.tv_sec + (time_t)whole + nsec / 1000000000L, nsec % 1000000000L };
	// an absolute deadline: a signal only makes the same wait start again
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
	}
}

void *Platform_LoadLibrary(const char *path, char *err, size_t errsize)
{
	void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!handle && err && errsize) {
		const char *text = dlerror();
		snprintf(err, errsize, "%s", text ? text : "unknown error");
	}
	return handle;
}

void *Platform_GetProcAddress(void *handle, const char *name)
{
	return handle ? dlsym(handle, name) : NULL;
}

void Platform_FreeLibrary(void *handle)
{
	if (handle)
		dlclose(handle);
}

uintptr_t Platform_LibraryBase(void *handle)
{
	struct link_map *map = NULL;
	if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
		return 0;
	return (uintptr_t)map->l_addr;
}

// A file to hold a library image that dlopen can open by path: an in-memory file seen through
// /proc, or else a file in a new private directory (*dir names it, "" for the in-memory file).
static int Platform_LibraryFile(char *path, size_t size, char *dir, size_t dirsize)
{
	dir[0] = 0;
	int fd = memfd_create("talvex-library", MFD_CLOEXEC);
	if (fd >= 0) {
		snprintf(path, size, "/proc/self/fd/%d", fd);
		if (access(path, R_OK) == 0)
			return fd;
		close(fd);
	}
	const char *tmp = getenv("TMPDIR");
	if (snprintf(dir, dirsize, "%s/talvex-library.XXXXXX", tmp && *tmp ? tmp : "/tmp") >= (int)dirsize || !mkdtemp(dir)) {
		dir[0] = 0;
		return -1;
	}
	snprintf(path, size, "%s/library.XXXXXX", dir);
	fd = mkostemp(path, O_CLOEXEC);
	if (fd < 0) {
		rmdir(dir);
		dir[0] = 0;
	}
	return fd;
}

static qboolean Platform_WriteAll(int fd, const char *data, size_t size)
{
	while (size) {
		const ssize_t n = write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		size -= (size_t)n;
	}
	return true;
}

static void Platform_LoaderText(char *err, size_t errsize, const char *what, int code)
{
	if (err && errsize)
		snprintf(err, errsize, "%s%s%s", what, code ? ": " : "", code ? strerror(code) : "");
}

void *Platform_LoadLibraryData(platform_read_t reader, void *context, char *err, size_t errsize)
{
	char path[512], dir[448], chunk[65536];
	const int fd = Platform_LibraryFile(path, sizeof(path), dir, sizeof(dir));
	if (fd < 0) {
		Platform_LoaderText(err, errsize, "no file to load the library from", errno);
		return NULL;
	}
	void *handle = NULL;
	bool written = true;
	int n;
	while ((n = reader(context, chunk, sizeof(chunk))) > 0 && (written = Platform_WriteAll(fd, chunk, (size_t)n))) {
	}
	if (!written)
		Platform_LoaderText(err, errsize, "the library could not be written", errno);
	else if (n < 0)
		Platform_LoaderText(err, errsize, "the library could not be read", 0);
	else
		handle = Platform_LoadLibrary(path, err, errsize);
	close(fd); // a loaded library keeps its mapping
	if (dir[0]) {
		unlink(path);
		rmdir(dir);
	}
	return handle;
}

void *Platform_ReserveMemory(size_t size)
{
	void *base = mmap(NULL, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return base == MAP_FAILED ? NULL : base;
}

qboolean Platform_CommitMemory(void *base, size_t size)
{
	return mprotect(base, size, PROT_READ | PROT_WRITE) == 0;
}

void Platform_DecommitMemory(void *base, size_t size)
{
	// a fresh mapping over the range drops its pages at once and keeps the reservation
	mmap(base, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

qboolean Platform_RandomBytes(void *buffer, size_t size)
{
	byte *out = (byte *)buffer;
	while (size > 0) {
		const ssize_t got = getrandom(out, size, 0);
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		out += got;
		size -= (size_t)got;
	}
	return true;
}

qboolean Platform_GetCurrentDirectory(char *out, size_t size)
{
	return getcwd(out, size) != NULL;
}

qboolean Platform_ChangeDirectory(const char *path)
{
	return chdir(path) == 0;
}

const char *Platform_ErrorText(void)
{
	return strerror(errno);
}

static volatile sig_atomic_t quit_requested;

static void Platform_QuitSignal(int sig)
{
	quit_requested = 1;
}

void Platform_InstallSignals(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = Platform_QuitSignal;
	sigemptyset(&sa.sa_mask);
	for (int sig : { SIGINT, SIGTERM, SIGHUP })
		sigaction(sig, &sa, NULL);
	signal(SIGPIPE, SIG_IGN); // a closed log pipe or socket must not kill the server
}

qboolean Platform_QuitRequested(void)
{
	return quit_requested != 0;
}

qboolean Platform_IsInteractive(void)
{
	return isatty(STDIN_FILENO);
}

// Typed lines are collected here until a line end arrives; an over-long line is cut.
static struct
{
	char pending[2048];
	size_t len;
	bool cut;
	bool closed;
	char line[2048];
} con_in;

static bool Platform_TakeLine(void)
{
	char *end = (char *)memchr(con_in.pending, '\n', con_in.len);
	if (!end)
		return false;
	size_t n = end - con_in.pending;
	memcpy(con_in.line, con_in.pending, n);
	con_in.line[n] = 0;
	if (n && con_in.line[n - 1] == '\r')
		con_in.line[n - 1] = 0;
	con_in.len -= n + 1;
	memmove(con_in.pending, end + 1, con_in.len);
	bool was_cut = con_in.cut;
	con_in.cut = false;
	return !was_cut; // the rest of a cut line is dropped with it
}

char *Platform_ConsoleInput(void)
{
	for (;;) {
		if (Platform_TakeLine())
			return con_in.line;
		if (con_in.closed)
			return NULL;
		pollfd pfd = { STDIN_FILENO, POLLIN, 0 };
		if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR)))
			return NULL;
		if (con_in.len == sizeof(con_in.pending)) {
			// no line end in a full buffer: drop what we have and skip to the next line end
			con_in.len = 0;
			con_in.cut = true;
		}
		ssize_t n = read(STDIN_FILENO, con_in.pending + con_in.len, sizeof(con_in.pending) - con_in.len);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			return NULL;
		if (n <= 0) {
			// end of input: a last unterminated line still counts, then reading stops
			con_in.closed = true;
			if (con_in.len && con_in.len < sizeof(con_in.pending))
				con_in.pending[con_in.len++] = '\n';
			continue;
		}
		con_in.len += n;
	}
}

void Platform_MessageBox(const char *caption, const char *text)
{
	size_t len = strlen(text);
	fprintf(stderr, "%s: %s%s", caption, text, len && text[len - 1] == '\n' ? "" : "\n");
	fflush(stderr);
}

void Platform_WaitForQuit(void)
{
	termios saved, raw;
	if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
		return;
	raw = saved;
	raw.c_lflag &= ~(ICANON | ECHO);
	tcsetattr(STDIN_FILENO, TCSANOW, &raw);
	fprintf(stderr, "Press Escape to quit.\n");
	while (!quit_requested) {
		pollfd pfd = { STDIN_FILENO, POLLIN, 0 };
		if (poll(&pfd, 1, 20) <= 0)
			continue;
		char c;
		if (read(STDIN_FILENO, &c, 1) <= 0 || c == 0x1B)
			break;
	}
	tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
