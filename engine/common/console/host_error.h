// host_error.h — recoverable errors: Host_Error prints, clears the command buffer, takes the
// running server down through the hook the server set, and aborts the current frame. Before
// three frames have run, and for a second error in one frame, it is fatal; during any shutdown it
// only prints.
#pragma once
#include "common.h"

// Host_Error and Host_AbortCurrentFrame do not return when they recover.
void Host_Error(const char *error, ...) TALV_PRINTF(1, 2);
// Jumps back to the start of the current frame; with no frame to abort, a fatal break (code 127).
void Host_AbortCurrentFrame(void);
// Ends the game with a fatal break, aborting the frame when no shutdown is under way.
void Host_EndGame(const char *message, ...) TALV_PRINTF(1, 2);
// A level-design error: a Host_Error while host_mapdesign_fatal is set, otherwise a warning.
void Host_MapDesignError(const char *format, ...) TALV_PRINTF(1, 2);
// Set by the server at start-up: what a recovered error does to the running server.
void Host_SetErrorHook(void (*hook)(void));
