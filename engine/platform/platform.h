// platform.h — what the engine takes from the operating system: clock, sleep, libraries,
// the current directory, quit signals, the console's input and the fatal-error wait.
// The only implementation lives in engine/platform/posix.
#pragma once
#include "talvex_types.h"

double Platform_DoubleTime(void); // seconds since the first call
void Platform_Sleep(int msec);
// Sleeps until Platform_DoubleTime reaches `time`; a time already past returns at once.
void Platform_SleepUntil(double time);

// Libraries: err receives the loader's text on failure.
void *Platform_LoadLibrary(const char *path, char *err, size_t errsize);
void *Platform_GetProcAddress(void *handle, const char *name);
void Platform_FreeLibrary(void *handle);

// Fills the buffer from the system's random source; false when it cannot.
qboolean Platform_RandomBytes(void *buffer, size_t size);

qboolean Platform_GetCurrentDirectory(char *out, size_t size);
qboolean Platform_ChangeDirectory(const char *path);
const char *Platform_ErrorText(void); // text of the last failed system call

// SIGINT, SIGTERM and SIGHUP stand for the console window's quit message.
void Platform_InstallSignals(void);
qboolean Platform_QuitRequested(void);

// The console: standard input, read without blocking; whole lines only.
qboolean Platform_IsInteractive(void);
char *Platform_ConsoleInput(void);
void Platform_MessageBox(const char *caption, const char *text);
// Waits for Escape, the end of the terminal or a quit signal (only on an interactive terminal).
void Platform_WaitForQuit(void);
