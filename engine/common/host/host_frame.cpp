// The host frame: sleeping until a frame is due, time filtering, console input and the server
// frame.
#include <math.h>
#include "host.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "platform.h"
#include "server.h"

// The frame filter: the real time of the last frame, and how far that frame ran past its due
// time. The lateness is taken off the next wait, so the rate holds at fps_max however the
// wake-ups fall.
static struct
{
	double oldtime;
	double late;
} filter;

static float Host_MinFrameTime(float fps)
{
	if (fps >= 500.0f)
		return 0.002f;
	if (fps < 15.0f)
		return 0.06666667f;
	return 1.0f / fps;
}

// Seconds after host.realtime at which the filter lets the next frame run; 0 without a limit.
static double Host_NextFrameIn(void)
{
	const float fps = Cvar_VariableValue("fps_max");
	if (fps == 0.0f)
		return 0.0;
	return filter.oldtime + Host_MinFrameTime(fps) - filter.late - host.realtime;
}

// Sleeps until the next frame is due, counted from the clock reading of the last pass, but
// never less than sleeptime milliseconds; sleeptime 0 does not sleep at all.
static void Host_Sleep(double lastpass)
{
	int msec = Cvar_VariableInteger("sleeptime");
	if (msec < 0 || msec > 10) {
		// a bad value costs one sleep of at most a second; the next pass has the default
		MsgDev(D_WARN, "Bogus sleeptime detected, resetting.\n");
		Cvar_Reset("sleeptime");
		if (msec < 0 || msec > 1000)
			msec = 1000;
	}
	if (msec == 0)
		return;
	const double shortest = Sys_DoubleTime() + msec * 0.001;
	const double due = lastpass + Host_NextFrameIn();
	Platform_SleepUntil(due > shortest ? due : shortest);
}

void Host_RunFrame(void)
{
	static double oldtime;
	if (oldtime == 0.0)
		oldtime = Sys_DoubleTime();
	Host_Sleep(oldtime);
	// stored first: a game change leaves the frame and never comes back here
	const double newtime = Sys_DoubleTime();
	const double time = newtime - oldtime;
	oldtime = newtime;
	Host_Frame((float)time);
}

qboolean Host_FilterTime(float time)
{
	host.realtime += time;
	const double delta = host.realtime - filter.oldtime;
	const float fps = Cvar_VariableValue("fps_max");
	double over = 0.0;
	if (fps != 0.0f) {
		const double wait = Host_MinFrameTime(fps) - filter.late;
		if (delta < wait)
			return false;
		// frames missed as a whole are not made up in a burst
		over = fmod(delta - wait, Host_MinFrameTime(fps));
	}
	filter.oldtime = host.realtime;
	filter.late = over;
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
