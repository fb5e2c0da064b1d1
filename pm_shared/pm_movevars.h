// pm_movevars.h — the movement variables: sent to clients and read by player movement.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

typedef struct movevars_s
{
	float gravity;
	float stopspeed;
	float maxspeed;
	float spectatormaxspeed;
	float accelerate;
	float airaccelerate;
	float wateraccelerate;
	float friction;
	float edgefriction;
	float waterfriction;
	float entgravity;
	float bounce;
	float stepsize;
	float maxvelocity;
	float zmax;
	float waveHeight;
	qboolean footsteps;
	char skyName[32];
	float rollangle;
	float rollspeed;
	float skycolor_r;
	float skycolor_g;
	float skycolor_b;
	float skyvec_x;
	float skyvec_y;
	float skyvec_z;
	int features;     // not sent
	int fog_settings; // packed fog colour and density
	float wateralpha;
	float skydir_x;
	float skydir_y;
	float skydir_z;
	float skyangle;
} movevars_t;

// The same on both architectures: the delta table addresses its fields by these offsets.
static_assert(sizeof(movevars_t) == 160, "movevars_t layout");
TALV_OFFSET(movevars_t, waterfriction, 36);
TALV_OFFSET(movevars_t, bounce, 44);
TALV_OFFSET(movevars_t, footsteps, 64);
TALV_OFFSET(movevars_t, skyName, 68);
TALV_OFFSET(movevars_t, rollangle, 100);
TALV_OFFSET(movevars_t, skyvec_z, 128);
TALV_OFFSET(movevars_t, fog_settings, 136);
TALV_OFFSET(movevars_t, skyangle, 156);
