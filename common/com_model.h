// com_model.h — a cached model (world, brush submodel, studio model or sprite) and the in-memory
// records of a loaded brush model. The game library reaches models through the physics
// interface and the physents of player movement. The server keeps what it fills or reads; the
// drawing state of a client build has no place here.
#pragma once
#include "bspfile.h"
#include "const.h"

typedef enum
{
	mod_bad = -1,
	mod_brush,
	mod_sprite,
	mod_alias, // never loaded
	mod_studio,
} modtype_t;

// model_t.flags of brush submodels (studio models keep their file header's flags there).
#define MODEL_CONVEYOR 1   // has a scrolling face
#define MODEL_HAS_ORIGIN 2 // has an origin brush: rotates about it
#define MODEL_LIQUID 4     // has a warped face: traced with hull 0

// msurface_t.flags
#define SURF_WATERLIKE 0x1
#define SURF_BACKSIDE 0x2      // the face lies on the back of its plane
#define SURF_SKY 0x4
#define SURF_LIQUID_LOWER 0x8  // a wall or the bottom of a liquid volume
#define SURF_WARP 0x10
#define SURF_UNLIT 0x20        // light sampling skips it
#define SURF_SCROLL 0x40
#define SURF_IN_LIQUID 0x80    // listed by a leaf whose contents are not empty
#define SURF_TRANSPARENT 0x100
#define SURF_MIRROR ((int)0x80000000u)

typedef struct
{
	vec3_t position;
} mvertex_t;

typedef struct
{
	word v[2];
	uint cachededgeoffset; // unused
} medge_t;

typedef struct mplane_s
{
	vec3_t normal;
	float dist;
	byte type;     // 0-2 axial (the distance is the coordinate minus dist), else not axial
	byte signbits; // bit i set when normal[i] < 0
	byte pad[2];
} mplane_t;

typedef struct texture_s
{
	char name[16];
	uint width;
	uint height;
	int gl_texturenum;
	struct msurface_s *texturechain;
	int anim_total; // 2 x the frames of its sequence; negative for a random tiling
	int anim_min;
	int anim_max;
	struct texture_s *anim_next;
	struct texture_s *alternate_anims;
} texture_t;

typedef struct
{
	float vecs[2][4]; // s and t axes with their offsets
	float mipadjust;
	texture_t *texture;
	int flags;
} mtexinfo_t;

// A fan polygon of a warped face: numverts vertices of VERTEXSIZE floats (position, texture s
// and t, light-map s and t); the record is allocated with room for all of them.
#define VERTEXSIZE 7
typedef struct glpoly_s
{
	struct glpoly_s *next;
	struct glpoly_s *chain;
	int numverts;
	int flags;
	float verts[4][VERTEXSIZE];
} glpoly_t;

typedef struct
{
	vec3_t vertex;
	vec3_t normal;
	vec2_t stcoord;
	vec2_t lmcoord;
	vec2_t sccoord;
	vec3_t tangent;
	vec3_t binormal;
	byte color[4];
} glvert_t;

typedef struct msurfmesh_s
{
	word numVerts;
	word numElems; // three per triangle
	uint startVert;
	uint startElem;
	glvert_t *verts;
	word *elems;
	struct msurface_s *surf;
	struct msurfmesh_s *next;
} msurfmesh_t;

typedef struct msurface_s
{
	int visframe;
	mplane_t *plane;
	int flags;
	int firstedge;
	int numedges;
	short texturemins[2];
	short extents[2];
	int light_s; // light-map position
	int light_t;
	glpoly_t *polys;
	struct msurface_s *texturechain;
	mtexinfo_t *texinfo;
	int dlightframe;
	int dlightbits;
	int lightmaptexturenum;
	byte styles[MAXLIGHTMAPS];
	int cached_light[MAXLIGHTMAPS];
	struct msurface_s *lightmapchain;
	color24 *samples; // the face's first light sample
	struct decal_s *pdecals;
} msurface_t;

// One per surface, in the model's cache.data.
typedef struct mextrasurf_s
{
	vec3_t mins; // the face's bounds and their centre
	vec3_t maxs;
	vec3_t origin;
	msurfmesh_t *mesh;
	struct mextrasurf_s *detailchain;
	color24 *deluxemap; // the face's first light direction
} mextrasurf_t;

typedef struct mnode_s
{
	int contents; // 0: a node; leafs carry a negative value in the same place
	int visframe;
	float minmaxs[6]; // mins then maxs
	struct mnode_s *parent;
	mplane_t *plane;
	struct mnode_s *children[2];
	word firstsurface;
	word numsurfaces;
} mnode_t;

typedef struct mleaf_s
{
	int contents;
	int visframe;
	float minmaxs[6];
	struct mnode_s *parent;
	byte *compressed_vis; // the leaf's row in visdata, or NULL
	struct efrag_s *efrags;
	msurface_t **firstmarksurface;
	int nummarksurfaces;
	byte *compressed_pas;
	byte ambient_sound_level[NUM_AMBIENTS];
} mleaf_t;

// A clipping hull: a tree of clip nodes over planes whose leaves are contents values.
typedef struct hull_s
{
	dclipnode_t *clipnodes;
	mplane_t *planes;
	int firstclipnode; // the root
	int lastclipnode;  // the highest valid node index
	vec3_t clip_mins;  // the box this hull expanded the world by
	vec3_t clip_maxs;
} hull_t;

typedef struct cache_user_s
{
	void *data;
} cache_user_t;

typedef struct model_s
{
	char name[64]; // a leading '*' marks a brush submodel sharing its parent's memory
	int needload;  // the world load sequence at which the slot was last used
	modtype_t type;
	int numframes;
	poolhandle_t mempool;
	int flags;
	vec3_t mins;
	vec3_t maxs;
	float radius;
	int firstmodelsurface;
	int nummodelsurfaces;
	int numsubmodels;
	dmodel_t *submodels;
	int numplanes;
	mplane_t *planes;
	int numleafs; // for visibility: the visleafs of the submodel
	mleaf_t *leafs;
	int numvertexes;
	mvertex_t *vertexes;
	int numedges;
	medge_t *edges;
	int numnodes;
	mnode_t *nodes;
	int numtexinfo;
	mtexinfo_t *texinfo;
	int numsurfaces;
	msurface_t *surfaces;
	int numsurfedges;
	int *surfedges;
	int numclipnodes;
	dclipnode_t *clipnodes;
	int nummarksurfaces;
	msurface_t **marksurfaces;
	hull_t hulls[MAX_MAP_HULLS]; // 0 point, 1 standing, 2 large, 3 ducked
	int numtextures;
	texture_t **textures;
	byte *visdata;
	color24 *lightdata;
	char *entities;   // the entity text, NUL-terminated
	cache_user_t cache; // brush: mextrasurf_t per surface; studio: the file; sprite: its header
} model_t;

static_assert(sizeof(mplane_t) == 20, "mplane_t layout");
static_assert(sizeof(glvert_t) == 76, "glvert_t layout");
