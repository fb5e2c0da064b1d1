// usercmd.h — one movement command of a client, delta-coded by the client and run by the server.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

typedef struct usercmd_s
{
	short lerp_msec;
	byte msec; // duration of the command
	vec3_t viewangles;
	float forwardmove;
	float sidemove;
	float upmove;
	byte lightlevel;
	unsigned short buttons;
	byte impulse;
	byte weaponselect;
	int impact_index;
	vec3_t impact_position;
} usercmd_t;

// The same on both architectures: the delta table addresses its fields by these offsets.
static_assert(sizeof(usercmd_t) == 52, "usercmd_t layout");
TALV_OFFSET(usercmd_t, msec, 2);
TALV_OFFSET(usercmd_t, viewangles, 4);
TALV_OFFSET(usercmd_t, forwardmove, 16);
TALV_OFFSET(usercmd_t, lightlevel, 28);
TALV_OFFSET(usercmd_t, buttons, 30);
TALV_OFFSET(usercmd_t, impulse, 32);
TALV_OFFSET(usercmd_t, weaponselect, 33);
TALV_OFFSET(usercmd_t, impact_index, 36);
TALV_OFFSET(usercmd_t, impact_position, 40);
