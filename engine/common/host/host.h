// host.h — the host: two-stage start-up, the frame loop, the once-only shutdown, the game change
// and the host console commands. The top of the engine: it starts every layer below.
#pragma once
#include "common.h"

typedef void (*pfnChangeGame)(const char *progname);

// Runs the engine until quit; returns the process exit code.
int Host_Main(int argc, char **argv, const char *progname, int bChangeGame, pfnChangeGame func);
// Shuts every subsystem down once; later calls do nothing.
void Host_Shutdown(void);
// One pass of the frame loop: measures the elapsed real time and runs Host_Frame with it.
void Host_RunFrame(void);
// Runs one host frame when enough time has passed for fps_max; aborted frames land here.
void Host_Frame(float time);
// Adds time to the real clock; true when a frame is due (host.frametime is then set).
qboolean Host_FilterTime(float time);
// Prints the feature bits the game asked for.
void Host_PrintEngineFeatures(void);
// Asks the launcher to restart the host under another game directory.
void Host_NewInstance(const char *name, const char *finalmsg);

// Host console commands.
void Host_Exec_f(void);
void Host_Userconfigd_f(void);
void Host_MemStats_f(void);
void Host_Clear_f(void);
void Host_ChangeGame_f(void);
void Sys_Error_f(void);
void Host_Error_f(void);
void Host_Crash_f(void);
