// system.h — system services: clock and sleep, the command line, the output chain
// (Msg/MsgDev into Sys_Print, standard output and the engine log), fatal errors and quitting,
// and loading libraries by a table of function names.
#pragma once
#include "crtlib.h"

enum
{
	D_INFO = 1,  // shows general messages
	D_WARN,      // shows not critical system warnings
	D_ERROR,     // shows critical warnings
	D_AICONSOLE, // shows ai-specific messages
	D_NOTE,      // shows some notes
};

typedef struct dllfunc_s
{
	const char *name;
	void **func;
} dllfunc_t;

typedef struct dll_info_s
{
	const char *name;   // library file name
	const dllfunc_t *fcts; // ended by an entry with a NULL name
	qboolean crash;     // a failure to load is fatal
	void *link;         // module handle, NULL while not loaded
} dll_info_t;

// What the layers above want to hear from the output chain and the fatal paths. Each layer sets
// its own entries at start-up (NULL entries leave the current ones); unset entries are skipped.
typedef struct
{
	void (*print)(const char *text);  // every printed text, after standard output and the log
	void (*fatal)(const char *text);  // a fatal error's message, before the program shuts down
	void (*shutdown)(void);           // shuts the engine down before the process exits
} sys_hooks_t;

// Takes the non-NULL entries of hooks.
void Sys_SetHooks(const sys_hooks_t *hooks);

// Seconds of the monotonic clock since its first reading.
double Sys_DoubleTime(void);
// Sleeps msec milliseconds: 0 not at all, a negative value or one above 1000 a second.
void Sys_Sleep(int msec);

// Keeps the command line; after a game change its -game, +game, +map, +load and +changelevel
// words read "censored".
void Sys_ParseCommandLine(int argc, char **argv);
// After a game change, "+menu_..." words read "censored" too.
void Sys_MergeCommandLine(void);
// The index of parm on the command line (case-blind, from 1), or 0 when it is absent.
int Sys_CheckParm(const char *parm);
// Copies the word after parm into out, cut to size; false when parm or its value is missing.
qboolean _Sys_GetParmFromCmdLine(const char *parm, char *out, size_t size);
#define Sys_GetParmFromCmdLine(parm, out) _Sys_GetParmFromCmdLine(parm, out, sizeof(out))

// Formats (at most 8191 characters) into Sys_Print.
void Msg(const char *pMsg, ...) TALV_PRINTF(1, 2);
// As Msg while developer is at least level; D_WARN and D_ERROR texts get a coloured prefix.
void MsgDev(int level, const char *pMsg, ...) TALV_PRINTF(2, 3);
// Prints "Sys_Warn: <text>" as a line.
void Sys_Warn(const char *format, ...) TALV_PRINTF(1, 2);
// Every printed text ends here: standard output and the engine log get it without colour codes,
// then the print hook gets it as it is.
void Sys_Print(const char *pMsg);
// Writes the text to standard output and the engine log, time-stamped when it starts a line.
void Sys_PrintLog(const char *pMsg);
// Prints the start banner; with -log and developer on, opens "engine.log" (appended to after a
// game change).
void Sys_InitLog(void);
// Prints the stop banner and closes the engine log.
void Sys_CloseLog(void);
// The engine log's descriptor, flushed first; -1 without a log file, 0 before Sys_InitLog.
int Sys_LogFileNo(void);

// Fatal paths return to the caller only while another fatal error is being handled.
// Tells the fatal hook, prints, shows the message and quits with exit code 1.
void Sys_Error(const char *error, ...) TALV_PRINTF(1, 2);
// Sys_Error without the fatal hook.
void Sys_Break(const char *error, ...) TALV_PRINTF(1, 2);
// A fatal break that ends the process with exit code 127 (a frame abort with no frame to abort).
void Sys_AbortBreak(const char *error, ...) TALV_PRINTF(1, 2);
// Runs the shutdown hook and exits: 127 after a crash, a fatal path's code, otherwise 0.
TALV_NORETURN void Sys_Quit(void);
// At a terminal, waits for Escape or a quit signal; returns at once otherwise.
void Sys_WaitForQuit(void);
// Quits through Sys_Quit once a quit signal has arrived.
void Sys_SendKeyEvents(void);
// The next typed console line, or NULL.
char *Sys_Input(void);
// There is no console window: only a note.
void Sys_DestroyConsole(void);

// Loads dll->name and fills its function table; true when every function was found (or it was
// loaded already). A failure unloads it again and is fatal with dll->crash.
qboolean Sys_LoadLibrary(dll_info_t *dll);
// Unloads; false when it is not loaded, and after a crash (it is kept for debugging).
qboolean Sys_FreeLibrary(dll_info_t *dll);
// An export of a loaded library; NULL when it is absent or the library is not loaded.
void *Sys_GetProcAddress(dll_info_t *dll, const char *name);

// A Sys_Break naming the file and line when x is false.
#define Assert(x) \
	do { if (!(x)) Sys_Break("assert failed at %s:%i\n", __FILE__, __LINE__); } while (0)
