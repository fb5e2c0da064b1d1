// host_error.cpp — the recoverable error: print, clear the command buffer, let the layers above
// take the running server down, and jump back to the start of the frame.
#include "host_error.h"
#include "cmd.h"
#include "cvar.h"

// Each error is formatted into hosterror1, and one that recovers is copied to hosterror2, so a
// further error can still report the first. Recovery runs the hook, then leaves by longjmp to
// host.abortframe, dropping the calls in between. host.errorframe and recursive carry state from
// one error to the next.
static char hosterror1[4096];
static char hosterror2[4096];
static qboolean recursive;
static void (*host_error_hook)(void);

static qboolean Host_ShuttingDown(void)
{
	return host.state == HOST_SHUTDOWN || host.state == HOST_ERR_FATAL || host.shutdown_issued;
}

// Holds a single hook: a later call replaces the earlier one, and NULL means none runs.
void Host_SetErrorHook(void (*hook)(void))
{
	host_error_hook = hook;
}

void Host_AbortCurrentFrame(void)
{
	if (host.framecount == 0) {
		Sys_AbortBreak("Could not abort current frame");
		return;
	}
	longjmp(host.abortframe, 1);
}

void Host_Error(const char *error, ...)
{
	va_list argptr;
	va_start(argptr, error);
	Q_vsnprintf(hosterror1, sizeof(hosterror1), error, argptr);
	va_end(argptr);

	// Any shutdown, the fatal path's included, only prints: nothing may jump out of it.
	if (Host_ShuttingDown()) {
		Msg("^1Host_Error: ^7%s", hosterror1);
		return;
	}
	if (host.framecount < 3) {
		Sys_Error("Host_InitError: %s", hosterror1);
	} else if (host.framecount == host.errorframe) {
		Sys_Error("Host_MultiError: %s", hosterror2);
		return;
	}
	Msg("^1Host_Error: ^7%s", hosterror1);
	if (recursive) {
		Msg("Host_RecursiveError: %s", hosterror2);
		Sys_Error("%s", hosterror1);
		return;
	}
	recursive = true;
	Q_strncpy(hosterror2, hosterror1, sizeof(hosterror2));
	// An error in frame 50 makes another in frame 50 fatal, while one in frame 51 can recover.
	host.errorframe = host.framecount;
	Q_snprintf(host.finalmsg, sizeof(host.finalmsg), "Server crashed: %s", hosterror1);
	// Cleared before the hook, so commands the hook queues are kept.
	Cbuf_Clear();
	if (host_error_hook)
		host_error_hook();
	// Must precede the jump, which never returns here; left set, the next error would be fatal.
	recursive = false;
	Host_AbortCurrentFrame();
}

void Host_EndGame(const char *message, ...)
{
	static char buffer[4096];
	va_list argptr;
	va_start(argptr, message);
	Q_vsnprintf(buffer, sizeof(buffer), message, argptr);
	va_end(argptr);
	MsgDev(D_INFO, "Host_EndGame: %s\n", buffer);
	Sys_Break("Host_EndGame: %s\n", buffer);
	if (!Host_ShuttingDown())
		Host_AbortCurrentFrame();
}

void Host_MapDesignError(const char *format, ...)
{
	// Longer text is cut to 255 characters.
	char str[256];
	va_list argptr;
	va_start(argptr, format);
	Q_vsnprintf(str, sizeof(str), format, argptr);
	va_end(argptr);
	if (Cvar_VariableInteger("host_mapdesign_fatal"))
		Host_Error("Map Design Error: %s\n", str);
	else
		Msg("^1Map Design Error: ^3%s", str);
}
