// platform.h — what the engine takes from the operating system: clock, sleep, libraries,
// reserved address space, the current directory, quit signals, the console's input and the fatal-error wait.
// The only implementation lives in engine/platform/posix.
#pragma once
#include "talvex_types.h"

double Platform_DoubleTime(void); // seconds since the first call
// Sleeps msec milliseconds; a signal does not cut the sleep short.
void Platform_Sleep(int msec);
// Sleeps until Platform_DoubleTime reaches `time`; a time already past returns at once.
void Platform_SleepUntil(double time);

// Libraries: err receives the loader's text on failure.
// A handle of the library (its symbols bound at once and kept local), or NULL.
void *Platform_LoadLibrary(const char *path, char *err, size_t errsize);
// The address of an exported symbol; NULL when it is absent or the handle is NULL.
void *Platform_GetProcAddress(void *handle, const char *name);
// Unloads a library; a NULL handle is ignored.
void Platform_FreeLibrary(void *handle);
// The address the library's file addresses are relative to (the dynamic loader's load bias).
uintptr_t Platform_LibraryBase(void *handle);
// Fills buffer with up to size bytes of a library image: the count, 0 at its end, -1 on failure.
typedef int (*platform_read_t)(void *context, void *buffer, size_t size);
// Loads a library whose image comes from read, as Platform_LoadLibrary does, through an in-memory
// file, or a private temporary file removed once loaded where those are not available.
void *Platform_LoadLibraryData(platform_read_t reader, void *context, char *err, size_t errsize);

// Address space that never moves: reserved without access, then committed (read-write,
// zero-filled) and decommitted (contents dropped, no access) in place, in whole 4 KiB pages.
// NULL when size bytes cannot be reserved.
void *Platform_ReserveMemory(size_t size);
// False when the system has no memory for it.
qboolean Platform_CommitMemory(void *base, size_t size);
void Platform_DecommitMemory(void *base, size_t size);

// Fills the buffer from the system's random source; false when it cannot.
qboolean Platform_RandomBytes(void *buffer, size_t size);

// The current directory; false when it cannot be read or does not fit.
qboolean Platform_GetCurrentDirectory(char *out, size_t size);
// True when path is the current directory afterwards.
qboolean Platform_ChangeDirectory(const char *path);
const char *Platform_ErrorText(void); // text of the last failed system call

// SIGINT, SIGTERM and SIGHUP stand for the console window's quit message.
// Installs the quit handler for them, and ignores SIGPIPE.
void Platform_InstallSignals(void);
// True once one of them has arrived.
qboolean Platform_QuitRequested(void);

// The console: standard input, read without blocking; whole lines only.
// True when standard input is a terminal.
qboolean Platform_IsInteractive(void);
// The next whole line without its line end, in a static buffer; NULL when no line is complete or
// the input has ended. A line of more than 2047 characters is dropped whole.
char *Platform_ConsoleInput(void);
// Writes "caption: text" to standard error.
void Platform_MessageBox(const char *caption, const char *text);
// Waits for Escape, the end of the terminal or a quit signal (only on an interactive terminal).
void Platform_WaitForQuit(void);
