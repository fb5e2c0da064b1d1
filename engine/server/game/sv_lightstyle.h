// sv_lightstyle.h — the server's light-style patterns.
#pragma once
#include "sv_state.h"

// Stores pattern (cut to 255 characters) for style 0..255, running from time; while the map runs
// every client is told. A NULL pattern unsets the style, keeping only the time.
void SV_SetLightStyle(int style, const char *pattern, float time);
