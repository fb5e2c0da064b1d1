// The host frame: time filtering, console input and the server frame.
#include "host.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "server.h"

void Host_RunFrame(void)
{
	static double oldtime;
	if (oldtime == 0.0)
		oldtime = Sys_DoubleTime();
	const double newtime = Sys_DoubleTime();
	Host_Frame((float)(newtime - oldtime));
	oldtime = newtime;
}

static float Host_MinFrameTime(float fps)
{
	if (fps >= 500.0f)
		return 0.002f;
	if (fps < 15.0f)
		return 0.06666667f;
	return 1.0f / fps;
}

qboolean Host_FilterTime(float time)
{
	static double oldtime;
	host.realtime += time;
	const double delta = host.realtime - oldtime;
	const float fps = Cvar_VariableValue("fps_max");
	if (fps != 0.0f && delta < Host_MinFrameTime(fps))
		return false;
	oldtime = host.realtime;
	if (delta >= 0.1)
		host.frametime = 0.1;
	else if (delta < 1e-6)
		host.frametime = 1e-6;
	else
		host.frametime = delta;
	host.realframetime = host.frametime;
	return true;
}

void Host_Frame(float time)
{
	if (setjmp(host.abortframe)) {
		// whatever section the abort jumped out of, direct paths end with it
		FS_AllowDirectPaths(false);
		return;
	}
	// a bad value costs one sleep of at most a second; the next frame has the default
	const int sleeptime = Cvar_VariableInteger("sleeptime");
	if (sleeptime < 0 || sleeptime > 10) {
		MsgDev(D_WARN, "Bogus sleeptime detected, resetting.\n");
		Cvar_Reset("sleeptime");
	}
	Sys_Sleep(sleeptime);
	if (!Host_FilterTime(time))
		return;
	Sys_SendKeyEvents();
	Cbuf_Execute();
	for (char *line; (line = Sys_Input()) != NULL;) {
		Cbuf_AddText(line);
		Cbuf_AddText("\n");
		Cbuf_Execute();
	}
	Host_ServerFrame();
	host.framecount++;
}
