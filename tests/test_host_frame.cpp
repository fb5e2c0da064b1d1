// The frame-time filter and the recoverable error path.
#include <gtest/gtest.h>
#include "engine_env.h"
#include "host.h"
#include "host_error.h"
#include "cmd.h"
#include "cvar.h"
#include "platform.h"

class HostFrame : public testing::Test
{
protected:
	void SetUp() override
	{
		host.developer = 3;
		host.state = HOST_FRAME;
		host.shutdown_issued = false;
		if (!host.mempool)
			host.mempool = Mem_AllocPool("test");
		Cmd_Init();
		Cvar_Init();
		Cvar_Get("fps_max", "72", CVAR_ARCHIVE, "");
		Cvar_Get("host_mapdesign_fatal", "1", CVAR_ARCHIVE, "");
	}
	void TearDown() override { Cmd_Shutdown(); }
};

// Runs frames of `step` seconds until `seconds` of real time passed; returns how many ran.
static int FramesRun(float step, float seconds)
{
	int frames = 0;
	for (float t = 0; t < seconds; t += step)
		frames += Host_FilterTime(step);
	return frames;
}

TEST_F(HostFrame, FpsMaxLimits)
{
	const struct { const char *fps; int frames; } cases[] = {
		{ "0", 1000 },   // every pass
		{ "1000", 500 }, // capped at 500
		{ "100", 100 },
		{ "5", 15 },     // at least 15
		{ "-3", 15 },
	};
	for (const auto &c : cases) {
		Cvar_Set("fps_max", c.fps);
		Host_FilterTime(1.0f); // settle the filter's clock
		EXPECT_NEAR(FramesRun(0.001f, 1.0f), c.frames, 2) << c.fps;
	}
}

// Passes that do not divide the frame time: each frame's lateness is taken off the next wait,
// so the rate is fps_max rather than one frame per whole number of passes.
TEST_F(HostFrame, RateHoldsBetweenPasses)
{
	const struct { const char *fps; float step; int frames; } cases[] = {
		{ "72", 0.001f, 720 },   // 14 passes a frame: 714
		{ "500", 0.0011f, 5000 }, // 2 passes a frame: 4545
		{ "30", 0.007f, 300 },   // 5 passes a frame: 285
	};
	for (const auto &c : cases) {
		Cvar_Set("fps_max", c.fps);
		Host_FilterTime(1.0f);
		EXPECT_NEAR(FramesRun(c.step, 10.0f), c.frames, 3) << c.fps;
	}
}

// After a stall the frames it missed are not made up in a burst.
TEST_F(HostFrame, StallIsNotMadeUp)
{
	Cvar_Set("fps_max", "100");
	Host_FilterTime(1.0f);
	ASSERT_TRUE(Host_FilterTime(2.0f));
	EXPECT_DOUBLE_EQ(host.frametime, 0.1);
	EXPECT_NEAR(FramesRun(0.001f, 0.1f), 10, 1);
}

// The frame sleep is an absolute deadline: it never ends before the clock reaches it, for
// whole and fractional times alike.
TEST(HostSleep, NeverWakesEarly)
{
	for (double offset : { 0.0, 0.0005, 0.001, 0.0123456789, -1.0 }) {
		const double deadline = Platform_DoubleTime() + offset;
		Platform_SleepUntil(deadline);
		EXPECT_GE(Platform_DoubleTime(), deadline) << offset;
	}
}

TEST_F(HostFrame, FrameTimeClamped)
{
	Cvar_Set("fps_max", "0");
	ASSERT_TRUE(Host_FilterTime(2.0f)); // a two-second stall
	EXPECT_DOUBLE_EQ(host.frametime, 0.1);
	ASSERT_TRUE(Host_FilterTime(0.0f));
	EXPECT_DOUBLE_EQ(host.frametime, 1e-6);
	ASSERT_TRUE(Host_FilterTime(0.05f));
	EXPECT_NEAR(host.frametime, 0.05, 1e-6);
	EXPECT_EQ(host.realframetime, host.frametime);
}

TEST_F(HostFrame, ErrorRecoversThenSecondInSameFrameIsFatal)
{
	host.framecount = 10;
	host.errorframe = 0;
	Cbuf_AddText("echo never\n");
	if (!setjmp(host.abortframe)) {
		Host_Error("boom %d\n", 1);
		FAIL() << "Host_Error returned";
	}
	EXPECT_STREQ(host.finalmsg, "Server crashed: boom 1\n");
	EXPECT_EQ(host.errorframe, 10u);
	// the command buffer was emptied: what was queued before the error never runs
	const std::string out = Test_Command("echo after");
	EXPECT_FALSE(Contains(out, "never")) << out;
	EXPECT_TRUE(Contains(out, "after")) << out;
	// no frame completed since: the earlier text is reported
	EXPECT_EXIT(Host_Error("again\n"), testing::ExitedWithCode(1), "Host_MultiError: boom 1");
}

TEST_F(HostFrame, FatalCases)
{
	host.framecount = 2;
	EXPECT_EXIT(Host_Error("early\n"), testing::ExitedWithCode(1), "Host_InitError: early");
	host.framecount = 0;
	EXPECT_EXIT(Host_AbortCurrentFrame(), testing::ExitedWithCode(127), "Could not abort current frame");
	host.framecount = 10;
	host.errorframe = 0;
	EXPECT_EXIT(Sys_Error("gone %s", "now"), testing::ExitedWithCode(1), "gone now");
}

TEST_F(HostFrame, ErrorDuringShutdownOnlyPrints)
{
	host.framecount = 10;
	host.errorframe = 0;
	for (host_state s : { HOST_SHUTDOWN, HOST_ERR_FATAL }) {
		host.state = s;
		Host_Error("late\n"); // returns: nothing may jump out of a shutdown
	}
	host.state = HOST_FRAME;
	Cvar_Set("host_mapdesign_fatal", "0");
	Host_MapDesignError("leak at %d\n", 3); // prints and returns
}
