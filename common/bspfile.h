// bspfile.h — the BSP file of a map or brush model (versions 29 and 30): the header, the lump
// order and the records of every lump, all little-endian and packed.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

#define Q1BSP_VERSION 29
#define HLBSP_VERSION 30

// Limits of the loaded data (what mapstats reports against).
#define MAX_MAP_HULLS 4
#define MAX_MAP_MODELS 1024
#define MAX_MAP_PLANES 65536
#define MAX_MAP_VERTS 65535
#define MAX_MAP_NODES 32767
#define MAX_MAP_TEXINFO 65535
#define MAX_MAP_FACES 65535
#define MAX_MAP_CLIPNODES 32767
#define MAX_MAP_LEAFS 32767
#define MAX_MAP_MARKSURFACES 65535
#define MAX_MAP_SURFEDGES 2097152
#define MAX_MAP_EDGES 1048576
#define MAX_MAP_MIPTEX 33554432
#define MAX_MAP_LIGHTING 33554432
#define MAX_MAP_VISIBILITY 8388608
#define MAX_MAP_ENTSTRING 524288

#define MAXLIGHTMAPS 4 // light styles per face
#define NUM_AMBIENTS 4 // ambient sound levels per leaf
#define MIPLEVELS 4

// Lump order. When lump 0 begins within the first 1024 bytes and its length is a whole number of
// planes, the file holds the planes first and the entities second.
#define LUMP_ENTITIES 0
#define LUMP_PLANES 1
#define LUMP_TEXTURES 2
#define LUMP_VERTEXES 3
#define LUMP_VISIBILITY 4
#define LUMP_NODES 5
#define LUMP_TEXINFO 6
#define LUMP_FACES 7
#define LUMP_LIGHTING 8
#define LUMP_CLIPNODES 9
#define LUMP_LEAFS 10
#define LUMP_MARKSURFACES 11
#define LUMP_EDGES 12
#define LUMP_SURFEDGES 13
#define LUMP_MODELS 14
#define HEADER_LUMPS 15

typedef struct
{
	int32_t fileofs;
	int32_t filelen;
} dlump_t;

typedef struct
{
	int32_t version;
	dlump_t lumps[HEADER_LUMPS];
} dheader_t;

typedef struct
{
	float mins[3];
	float maxs[3];
	float origin[3];
	int32_t headnode[MAX_MAP_HULLS]; // root node for hull 0, root clip node for hulls 1-3
	int32_t visleafs;
	int32_t firstface;
	int32_t numfaces;
} dmodel_t;

// The texture lump: an int32 count, then that many int32 offsets from the lump start (-1: a
// missing texture), each to one of these.
typedef struct
{
	char name[16];
	uint32_t width;
	uint32_t height;
	uint32_t offsets[MIPLEVELS];
} mip_t;

typedef struct
{
	float point[3];
} dvertex_t;

// dplane_t.type: 0-2 the normal is the X, Y or Z axis; 3-5 not axial.
#define PLANE_X 0
#define PLANE_Y 1
#define PLANE_Z 2
#define PLANE_NONAXIAL 3

typedef struct
{
	float normal[3];
	float dist;
	int32_t type;
} dplane_t;

typedef struct
{
	int32_t planenum;
	int16_t children[2]; // >= 0 a node index, < 0 the leaf -1 - child
	int16_t mins[3];
	int16_t maxs[3];
	uint16_t firstface;
	uint16_t numfaces;
} dnode_t;

typedef struct dclipnode_s
{
	int32_t planenum;
	int16_t children[2]; // child 0 the front; >= 0 a clip node index, < 0 a contents value
} dclipnode_t;

// dtexinfo_t.flags
#define TEX_SPECIAL 1 // no light map and no extent limit

typedef struct
{
	float vecs[2][4]; // s and t axes with their offsets
	int32_t miptex;
	int32_t flags;
} dtexinfo_t;

typedef struct
{
	uint16_t v[2]; // vertex indexes
} dedge_t;

typedef struct
{
	uint16_t planenum;
	int16_t side; // non-zero: the face lies on the back of its plane
	int32_t firstedge;
	int16_t numedges;
	int16_t texinfo;
	byte styles[MAXLIGHTMAPS];
	int32_t lightofs; // byte offset into the lighting lump, -1 for none
} dface_t;

typedef struct
{
	int32_t contents;
	int32_t visofs; // offset into the visibility lump, -1 for none
	int16_t mins[3];
	int16_t maxs[3];
	uint16_t firstmarksurface;
	uint16_t nummarksurfaces;
	byte ambient_level[NUM_AMBIENTS];
} dleaf_t;

typedef uint16_t dmarkface_t;
typedef int32_t dsurfedge_t; // e > 0 uses edge e from v[0], e < 0 edge -e from v[1]

static_assert(sizeof(dheader_t) == 124, "BSP header layout");
static_assert(sizeof(dmodel_t) == 64, "BSP submodel layout");
static_assert(sizeof(mip_t) == 40, "BSP texture header layout");
static_assert(sizeof(dvertex_t) == 12, "BSP vertex layout");
static_assert(sizeof(dplane_t) == 20, "BSP plane layout");
static_assert(sizeof(dnode_t) == 24, "BSP node layout");
static_assert(sizeof(dclipnode_t) == 8, "BSP clip node layout");
static_assert(sizeof(dtexinfo_t) == 40, "BSP texinfo layout");
static_assert(sizeof(dedge_t) == 4, "BSP edge layout");
static_assert(sizeof(dface_t) == 20, "BSP face layout");
static_assert(sizeof(dleaf_t) == 28, "BSP leaf layout");
TALV_OFFSET(dmodel_t, headnode, 36);
TALV_OFFSET(dnode_t, firstface, 20);
TALV_OFFSET(dface_t, texinfo, 10);
TALV_OFFSET(dface_t, lightofs, 16);
TALV_OFFSET(dleaf_t, firstmarksurface, 20);
TALV_OFFSET(dleaf_t, ambient_level, 24);
