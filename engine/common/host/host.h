// host.h — the host: two-stage start-up, the frame loop, the once-only shutdown, the game change
// and the host console commands. The top of the engine: it starts every layer below.
#pragma once
#include "common.h"

typedef void (*pfnChangeGame)(const char *progname);

// Runs the engine until quit; returns the process exit code, or HOST_MAIN_RESTART when a game
// change ended the run: its caller then runs it again with the new game directory.
#define HOST_MAIN_RESTART (-1)
int Host_Main(int argc, char **argv, const char *progname, int bChangeGame, pfnChangeGame func);
// Shuts every subsystem down once; later calls do nothing.
void Host_Shutdown(void);
// One pass of the frame loop: sleeps until a frame is due (at least sleeptime ms), then runs
// Host_Frame with the elapsed real time.
void Host_RunFrame(void);
// Runs one host frame when enough time has passed for fps_max; aborted frames land here.
void Host_Frame(float time);
// Adds time to the real clock; true when a frame is due (host.frametime is then set).
qboolean Host_FilterTime(float time);
// Prints the feature bits the game asked for.
void Host_PrintEngineFeatures(void);
// Asks the launcher to restart the host under another game directory. With a change-game
// callback it does not return: the run is shut down and its Host_Main returns HOST_MAIN_RESTART.
void Host_NewInstance(const char *name, const char *finalmsg);

// Host console commands.
// exec <file>: runs a ".cfg" from the trusted search paths before what is queued.
void Host_Exec_f(void);
// Queues an exec of every "userconfig.d/*.cfg" on the trusted search paths.
void Host_Userconfigd_f(void);
// memlist [<kb>]: the pools, their blocks of at least kb kilobytes (none without kb), the totals.
void Host_MemStats_f(void);
// clear: output is a stream, so there is nothing to clear.
void Host_Clear_f(void);
// game <dir>: restarts the host under another game directory of the root.
void Host_ChangeGame_f(void);
// sys_error and host_error [<text>]: raise that error, to test the shutdown paths.
void Sys_Error_f(void);
void Host_Error_f(void);
// crash: writes through a NULL pointer.
void Host_Crash_f(void);
