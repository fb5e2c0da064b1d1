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

void Sys_SetHooks(const sys_hooks_t *hooks);

double Sys_DoubleTime(void);
void Sys_Sleep(int msec);

void Sys_ParseCommandLine(int argc, char **argv);
void Sys_MergeCommandLine(void);
int Sys_CheckParm(const char *parm);
qboolean _Sys_GetParmFromCmdLine(const char *parm, char *out, size_t size);
#define Sys_GetParmFromCmdLine(parm, out) _Sys_GetParmFromCmdLine(parm, out, sizeof(out))

void Msg(const char *pMsg, ...) TALV_PRINTF(1, 2);
void MsgDev(int level, const char *pMsg, ...) TALV_PRINTF(2, 3);
void Sys_Warn(const char *format, ...) TALV_PRINTF(1, 2);
void Sys_Print(const char *pMsg);
void Sys_PrintLog(const char *pMsg);
void Sys_InitLog(void);
void Sys_CloseLog(void);
int Sys_LogFileNo(void);

// Fatal paths return to the caller only while another fatal error is being handled.
void Sys_Error(const char *error, ...) TALV_PRINTF(1, 2);
void Sys_Break(const char *error, ...) TALV_PRINTF(1, 2);
// A fatal break that ends the process with exit code 127 (a frame abort with no frame to abort).
void Sys_AbortBreak(const char *error, ...) TALV_PRINTF(1, 2);
TALV_NORETURN void Sys_Quit(void);
void Sys_WaitForQuit(void);
void Sys_SendKeyEvents(void);
char *Sys_Input(void);
void Sys_DestroyConsole(void);

qboolean Sys_LoadLibrary(dll_info_t *dll);
qboolean Sys_FreeLibrary(dll_info_t *dll);
void *Sys_GetProcAddress(dll_info_t *dll, const char *name);

#define Assert(x) \
	do { if (!(x)) Sys_Break("assert failed at %s:%i\n", __FILE__, __LINE__); } while (0)
