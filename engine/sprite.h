// sprite.h — the sprite file header ("IDSP" version 2) and the header that the model cache keeps
// for a sprite. The server reads no frames: bounds and the frame count are all it needs.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

#define IDSPRITEHEADER (('P' << 24) + ('S' << 16) + ('D' << 8) + 'I') // "IDSP"
#define SPRITE_VERSION 2

typedef struct
{
	int ident;
	int version;
	int type;
	int texFormat;
	int boundingradius;
	int bounds[2]; // width, height
	int numframes;
	int facetype;
	int synctype;
} dsprite_t;

static_assert(sizeof(dsprite_t) == 40, "dsprite_t layout");
TALV_OFFSET(dsprite_t, numframes, 28);

typedef struct
{
	int type;
	struct mspriteframe_s *frameptr; // never filled on the server
} mspriteframedesc_t;

// Allocated with room for the file's frame count of descriptors.
typedef struct
{
	short type;
	short texFormat;
	int maxwidth;
	int maxheight;
	int numframes; // 0: no frames are loaded
	int radius;
	int facecull;
	int synctype;
	mspriteframedesc_t frames[1];
} msprite_t;
