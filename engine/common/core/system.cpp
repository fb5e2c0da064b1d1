// System services: the output chain, the engine log, the command line, fatal errors and
// library loading. Everything the operating system offers comes through platform.h.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "common.h"
#include "platform.h"
#include "platform_fs.h"

#define MAX_PRINT_MSG 8192
#define MAX_FILTERED 32768

static struct
{
	char title[64];
	qboolean log_active;
	char log_path[4096];
	FILE *logfile;
	int logfileno;
	qboolean log_opened; // Sys_InitLog ran
} s_ld;

static sys_hooks_t sys_hooks;
static char lastchar;
static int error_on_exit;
static int abort_exit_code;

void Sys_SetHooks(const sys_hooks_t *hooks)
{
	if (hooks->print)
		sys_hooks.print = hooks->print;
	if (hooks->fatal)
		sys_hooks.fatal = hooks->fatal;
	if (hooks->shutdown)
		sys_hooks.shutdown = hooks->shutdown;
}

double Sys_DoubleTime(void)
{
	return Platform_DoubleTime();
}

void Sys_Sleep(int msec)
{
	if (msec == 0)
		return;
	if (msec < 0 || msec > 1000)
		msec = 1000;
	Platform_Sleep(msec);
}

static const char *const censored_on_change[] = { "-game", "+game", "+map", "+load", "+changelevel" };

void Sys_ParseCommandLine(int argc, char **argv)
{
	host.argc = argc;
	host.argv = argv;
	if (!host.change_game)
		return;
	for (int i = 0; i < argc; i++)
		for (const char *name : censored_on_change)
			if (!Q_stricmp(argv[i], name))
				argv[i] = (char *)"censored";
}

void Sys_MergeCommandLine(void)
{
	if (!host.change_game)
		return;
	for (int i = 0; i < host.argc; i++)
		if (!Q_strnicmp(host.argv[i], "+menu_", 6))
			host.argv[i] = (char *)"censored";
}

int Sys_CheckParm(const char *parm)
{
	for (int i = 1; i < host.argc; i++)
		if (host.argv[i] && !Q_stricmp(parm, host.argv[i]))
			return i;
	return 0;
}

qboolean _Sys_GetParmFromCmdLine(const char *parm, char *out, size_t size)
{
	int argc = Sys_CheckParm(parm);
	if (!argc || !out || argc + 1 >= host.argc || !host.argv[argc + 1])
		return false;
	Q_strncpy(out, host.argv[argc + 1], size);
	return true;
}

// What the engine log keeps of a text: line ends normalised, colour codes and the two-byte
// control sequences dropped. The text is cut where its console form, with "\r\n" for every line
// end, would fill MAX_FILTERED. Returns the length; never writes past the buffer.
static size_t Sys_FilterText(const char *text, char *log)
{
	size_t c = 0, l = 0; // c: the length of the console form
	const size_t limit = MAX_FILTERED - 1;
	for (const char *p = text; *p && c < limit; p++) {
		if (*p == '\n') {
			if (c + 2 > limit)
				break;
			c += 2;
			log[l++] = '\n';
			if (p[1] == '\r')
				p++;
		} else if (*p == '\r') {
			if (c + 2 > limit)
				break;
			c += 2;
		} else if (*p == 0x1D || *p == 0x1E || *p == 0x1F) {
			if (p[1])
				p++;
		} else if (*p == '^' && p[1] >= '0' && p[1] <= '9') {
			p++;
		} else {
			c++;
			log[l++] = *p;
		}
	}
	log[l] = 0;
	return l;
}

// The stamps of the second last printed in: a busy console starts many lines a second, and
// turning the time into text costs more than writing the line.
static struct
{
	qboolean valid;
	time_t when;
	char console[64]; // "[HH:MM:SS] "
	char log[64];     // "[YYYY:MM:DD|HH:MM:SS]"
} s_stamp;

static void Sys_UpdateStamps(void)
{
	const time_t now = time(NULL);
	if (s_stamp.valid && now == s_stamp.when)
		return;
	struct tm crt_tm;
	localtime_r(&now, &crt_tm);
	strftime(s_stamp.console, sizeof(s_stamp.console), "[%H:%M:%S] ", &crt_tm);
	strftime(s_stamp.log, sizeof(s_stamp.log), "[%Y:%m:%d|%H:%M:%S]", &crt_tm);
	s_stamp.when = now;
	s_stamp.valid = true;
}

// Stamp, blank and text in one write: whoever watches the terminal or the file sees each line
// whole and at once, and a line costs one system call.
static void Sys_WriteStamped(int fd, const char *stamp, const char *text, size_t len)
{
	static char out[MAX_FILTERED + 64];
	const size_t head = Q_strlen(stamp) + 1;
	Q_memcpy(out, stamp, head - 1);
	out[head - 1] = ' ';
	const size_t first = len < sizeof(out) - head ? len : sizeof(out) - head;
	Q_memcpy(out + head, text, first);
	Platform_FSWrite(fd, out, (int)(head + first));
	if (first < len) // more than Sys_Print ever passes on
		Platform_FSWrite(fd, text + first, (int)(len - first));
}

static void Sys_PrintText(const char *text, size_t len)
{
	const qboolean linestart = !lastchar || lastchar == '\n';
	if (linestart)
		Sys_UpdateStamps();
	fflush(stdout); // what went through stdio before keeps its place
	Sys_WriteStamped(fileno(stdout), linestart ? s_stamp.console : "", text, len);
	if (s_ld.logfile)
		Sys_WriteStamped(s_ld.logfileno, linestart ? s_stamp.log : "", text, len);
	if (len)
		lastchar = text[len - 1];
}

void Sys_PrintLog(const char *pMsg)
{
	Sys_PrintText(pMsg, Q_strlen(pMsg));
}

void Sys_Print(const char *pMsg)
{
	static char log[MAX_FILTERED];
	size_t len = Q_strlen(pMsg);
	if (len > MAX_FILTERED - 1)
		pMsg += len - (MAX_FILTERED - 1);
	// there is no console window: standard output carries the log copy
	Sys_PrintText(log, Sys_FilterText(pMsg, log));
	// the redirect comes last: it may print itself
	if (sys_hooks.print)
		sys_hooks.print(pMsg);
}

void Msg(const char *pMsg, ...)
{
	static char text[MAX_PRINT_MSG];
	va_list argptr;
	va_start(argptr, pMsg);
	Q_vsnprintf(text, sizeof(text), pMsg, argptr);
	va_end(argptr);
	Sys_Print(text);
}

void MsgDev(int level, const char *pMsg, ...)
{
	static char text[MAX_PRINT_MSG];
	if (host.developer < level)
		return;
	va_list argptr;
	va_start(argptr, pMsg);
	Q_vsnprintf(text, sizeof(text), pMsg, argptr);
	va_end(argptr);
	switch (level) {
	case D_WARN: Sys_Print(va("^3Warning:^7 %s", text)); break;
	case D_ERROR: Sys_Print(va("^1Error:^7 %s", text)); break;
	case D_INFO:
	case D_AICONSOLE:
	case D_NOTE: Sys_Print(text); break;
	default: break;
	}
}

void Sys_Warn(const char *format, ...)
{
	char text[4096];
	va_list argptr;
	va_start(argptr, format);
	Q_vsnprintf(text, sizeof(text), format, argptr);
	va_end(argptr);
	Msg("Sys_Warn: %s\n", text);
}

static void Sys_LogBanner(FILE *f, const char *line)
{
	static const char rule[] = "================================================================================";
	fprintf(f, "%s\n%s%s\n", rule, line, rule);
	fflush(f);
}

void Sys_InitLog(void)
{
	const char *mode = host.change_game ? "a" : "w";
	s_ld.log_active = Sys_CheckParm("-log") && host.developer != 0;
	Q_strncpy(s_ld.log_path, "engine.log", sizeof(s_ld.log_path));
	Q_strncpy(s_ld.title, "Talvex KVRD", sizeof(s_ld.title));
	const char *line = va("\t%s (build %i, %s-%s) started at %s\n", s_ld.title, Q_buildnum(), Q_buildos(),
		Q_buildarch(), Q_timestamp(TIME_FULL));
	Sys_LogBanner(stdout, line);
	s_ld.logfileno = -1;
	s_ld.log_opened = true;
	if (!s_ld.log_active)
		return;
	s_ld.logfile = fopen(s_ld.log_path, mode);
	if (!s_ld.logfile) {
		s_ld.log_active = false;
		MsgDev(D_ERROR, "Sys_InitLog: can't create log file %s\n", s_ld.log_path);
		Sys_Warn("Failed to open log file %s!\nAre you sure you have write access?", s_ld.log_path);
		return;
	}
	s_ld.logfileno = fileno(s_ld.logfile);
	Sys_LogBanner(s_ld.logfile, line);
}

void Sys_CloseLog(void)
{
	char event[64];
	if (host.state == HOST_ERR_FATAL)
		Q_strncpy(event, "stopped with error", sizeof(event));
	else if (host.state == HOST_CRASHED)
		Q_strncpy(event, "crashed", sizeof(event));
	else if (host.change_game)
		Q_strncpy(event, host.finalmsg, sizeof(event));
	else
		Q_strncpy(event, "stopped", sizeof(event));
	const char *line = va("\t%s (build %i) %s at %s\n", s_ld.title, Q_buildnum(), event, Q_timestamp(TIME_FULL));
	fputc('\n', stdout);
	Sys_LogBanner(stdout, line);
	if (s_ld.logfile) {
		fputc('\n', s_ld.logfile);
		Sys_LogBanner(s_ld.logfile, line);
		fclose(s_ld.logfile);
		s_ld.logfile = NULL;
	}
	s_ld.logfileno = -1;
	s_ld.log_active = false;
	lastchar = 0;
}

int Sys_LogFileNo(void)
{
	if (!s_ld.log_opened)
		return 0;
	if (s_ld.logfile)
		fflush(s_ld.logfile);
	return s_ld.logfileno;
}

// The common tail of Sys_Error and Sys_Break: print, tell the operator, wait, quit.
static void Sys_Fatal(qboolean notify_game, int exitcode, const char *format, va_list argptr)
{
	static char text[4096];
	if (host.state == HOST_ERR_FATAL)
		return; // the first fatal error ends the program
	if (notify_game && host.change_game)
		Sys_Sleep(200);
	error_on_exit = 1;
	abort_exit_code = exitcode;
	host.state = HOST_ERR_FATAL;
	Q_vsnprintf(text, sizeof(text), format, argptr);
	if (notify_game && sys_hooks.fatal)
		sys_hooks.fatal(text);
	Sys_Print(text);
	Platform_MessageBox("Talv Error", text);
	Sys_WaitForQuit();
	Sys_Quit();
}

void Sys_Error(const char *error, ...)
{
	va_list argptr;
	va_start(argptr, error);
	Sys_Fatal(true, 1, error, argptr);
	va_end(argptr);
}

void Sys_Break(const char *error, ...)
{
	va_list argptr;
	va_start(argptr, error);
	Sys_Fatal(false, 1, error, argptr);
	va_end(argptr);
}

void Sys_AbortBreak(const char *error, ...)
{
	va_list argptr;
	va_start(argptr, error);
	Sys_Fatal(false, 127, error, argptr);
	va_end(argptr);
}

void Sys_Quit(void)
{
	MsgDev(D_INFO, "Shutting down...\n");
	if (sys_hooks.shutdown)
		sys_hooks.shutdown();
	if (host.crashed)
		exit(127);
	exit(error_on_exit ? abort_exit_code : 0);
}

// Only an operator at a terminal can answer; under a pipe, CI or a service manager the
// program goes straight on to shut down.
void Sys_WaitForQuit(void)
{
	if (Platform_IsInteractive())
		Platform_WaitForQuit();
}

void Sys_SendKeyEvents(void)
{
	if (Platform_QuitRequested())
		Sys_Quit();
}

char *Sys_Input(void)
{
	return Platform_ConsoleInput();
}

void Sys_DestroyConsole(void)
{
	MsgDev(D_NOTE, "Sys_DestroyConsole: Exiting!\n");
}

qboolean Sys_LoadLibrary(dll_info_t *dll)
{
	char errorstring[256] = "", loader[256] = "";
	if (!dll)
		return false;
	if (dll->link)
		return true;
	if (!dll->name || !*dll->name)
		return false;
	MsgDev(D_NOTE, "Sys_LoadLibrary: Loading %s", dll->name);
	for (const dllfunc_t *func = dll->fcts; func && func->name; func++)
		*func->func = NULL;
	dll->link = Platform_LoadLibrary(dll->name, loader, sizeof(loader));
	if (!dll->link) {
		Q_snprintf(errorstring, sizeof(errorstring), "Sys_LoadLibrary: couldn't load %s\n", dll->name);
	} else {
		for (const dllfunc_t *func = dll->fcts; func && func->name; func++) {
			*func->func = Platform_GetProcAddress(dll->link, func->name);
			if (!*func->func) {
				Q_snprintf(errorstring, sizeof(errorstring), "Sys_LoadLibrary: %s missing or invalid function (%s)\n",
					dll->name, func->name);
				break;
			}
		}
	}
	if (!errorstring[0]) {
		MsgDev(D_NOTE, " - ok\n");
		return true;
	}
	MsgDev(D_NOTE, " - failed\n");
	if (loader[0])
		MsgDev(D_NOTE, "%s\n", loader);
	Sys_FreeLibrary(dll);
	if (dll->crash)
		Sys_Error("%s", errorstring);
	else
		MsgDev(D_ERROR, "%s", errorstring);
	return false;
}

qboolean Sys_FreeLibrary(dll_info_t *dll)
{
	if (!dll || !dll->link)
		return false;
	if (host.state == HOST_CRASHED) {
		MsgDev(D_NOTE, "Sys_FreeLibrary: hold %s for debugging\n", dll->name);
		return false;
	}
	MsgDev(D_NOTE, "Sys_FreeLibrary: Unloading %s\n", dll->name);
	Platform_FreeLibrary(dll->link);
	dll->link = NULL;
	return true;
}

void *Sys_GetProcAddress(dll_info_t *dll, const char *name)
{
	if (!dll || !dll->link)
		return NULL;
	return Platform_GetProcAddress(dll->link, name);
}
