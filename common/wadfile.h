// wadfile.h — the WAD2/WAD3 file layout: a 12-byte header and a table of 32-byte lump records,
// all integers little-endian.
#pragma once
#include <stdint.h>

#define IDWAD2HEADER (('2' << 24) + ('D' << 16) + ('A' << 8) + 'W') // "WAD2"
#define IDWAD3HEADER (('3' << 24) + ('D' << 16) + ('A' << 8) + 'W') // "WAD3"
#define WAD3_NAMELEN 16
#define MAX_FILES_IN_WAD 65535

// Lump types.
#define TYP_NONE 0 // matches nothing
#define TYP_ANY -1 // matches every type
#define TYP_PALETTE 64
#define TYP_DDSTEX 65
#define TYP_GFXPIC 66
#define TYP_MIPTEX 67
#define TYP_MIPTEX_OLD 68 // stored by old tools, read as TYP_MIPTEX
#define TYP_QFONT 70

typedef struct
{
	int32_t ident;
	int32_t numlumps;
	int32_t infotableofs;
} dwadinfo_t;

typedef struct
{
	int32_t filepos;
	int32_t disksize;
	int32_t size; // what the reader of the lump is told
	int8_t type;
	uint8_t attribs;
	int8_t img_type;
	uint8_t pad;
	char name[WAD3_NAMELEN];
} dlumpinfo_t;

static_assert(sizeof(dwadinfo_t) == 12, "WAD header layout");
static_assert(sizeof(dlumpinfo_t) == 32, "WAD lump record layout");
