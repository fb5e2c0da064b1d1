// con_utils.h — console text helpers shared by the console and the remote console.
#pragma once
#include "talvex_types.h"

// Copies oldCommand into newCommand (len bytes with the terminator) so that it reads back as one
// quoted word: a backslash before every double quote, and '$' doubled while cmd_scripting is on.
// The copy stops before a character whose escape would not fit.
void Com_EscapeCommand(char *newCommand, const char *oldCommand, int len);
