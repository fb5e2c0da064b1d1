// mapbuild.h — the project's map builder: BSP files (versions 29 and 30) from axis-aligned boxes,
// for the sample game's maps and for the loader's tests (including deliberately broken files).
// A world leaf sees another unless every segment between the two is shown to run into a solid
// world box (boxes too small to settle count as seeing each other), so the rows never miss a line
// of sight.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct mb_box_t
{
	float mins[3];
	float maxs[3];
	int contents; // CONTENTS_SOLID, CONTENTS_WATER or a current
	std::string texture;
	int style; // a second light style on the box's faces, -1 for none
};

// One brush model: model 0 is the world, the rest are "*N" submodels of brush entities.
struct mb_model_t
{
	std::vector<mb_box_t> boxes;
	bool has_origin; // an origin brush was given: boxes are stored relative to origin
	float origin[3];
};

struct mb_map_t
{
	float world_mins[3]; // the sealed interior of the world; outside it everything is solid
	float world_maxs[3];
	std::string world_texture;
	std::vector<mb_model_t> models; // models[0] is the world
	std::string entities;			 // the entity lump text (without the terminating NUL)
	float hull_mins[4][3];			 // the clip hull boxes of the game description
	float hull_maxs[4][3];
	// false: every leaf sees every other, for maps whose visibility nobody asks about and whose
	// many leafs would take long to settle pair by pair
	bool visibility = true;
};

// Corruptions for the loader's tests; each breaks one thing of an otherwise valid file.
enum mb_corrupt_t
{
	MB_CORRUPT_NONE,
	MB_CORRUPT_LUMP_OUTSIDE,   // the planes lump reaches past the end of the file
	MB_CORRUPT_FUNNY_PLANES,   // the planes lump is not a whole number of planes
	MB_CORRUPT_PLANE_INDEX,	   // a node names a plane past the last
	MB_CORRUPT_LEAF_CONTENTS,  // a leaf has contents 0 (would read as a node)
	MB_CORRUPT_NODE_CYCLE,	   // a node's child points back at the root
	MB_CORRUPT_CLIPNODE_CHILD, // a clip node child past the last clip node
	MB_CORRUPT_SHORT_FILE,	   // three bytes only
	MB_CORRUPT_SURFEDGE_MIN,   // a surfedge of INT_MIN, which has no positive counterpart
	MB_CORRUPT_HEADNODE,	   // the last submodel's head node past the last node
	MB_CORRUPT_VIS_OFFSET,	   // a leaf's visibility row begins past the lump
	MB_CORRUPT_MIPTEX,		   // a texinfo names a texture past the last
	MB_CORRUPT_NODE_PARENTS,   // two nodes name the same node as a child
	MB_CORRUPT_NODE_CHILD,	   // a node names a leaf past the last
	MB_CORRUPT_NODE_FACES,	   // a node's faces reach past the last face
	MB_CORRUPT_DEEP_NODES,	   // a chain of 1100 unused nodes, deeper than any walk may go
	MB_CORRUPT_CLIPNODE_CYCLE, // a clip node's child points back at its hull's root
	MB_CORRUPT_CLIPNODE_PLANE, // a clip node names a plane past the last
	MB_CORRUPT_CLIP_HEADNODE,  // the last submodel's hull 1 head past the last clip node
	MB_CORRUPT_EDGE_VERTEX,	   // an edge names a vertex past the last
	MB_CORRUPT_FACE_PLANE,	   // a face names a plane past the last
	MB_CORRUPT_FACE_TEXINFO,   // a face names a texinfo past the last
	MB_CORRUPT_FACE_EDGES,	   // a face's first edge is negative
	MB_CORRUPT_FACE_LIGHT,	   // the last lit face's samples reach past the lighting lump
	MB_CORRUPT_LEAF_MARKS,	   // a leaf's marksurfaces reach past the last
	MB_CORRUPT_VISLEAFS,	   // the world's visleafs is the whole leaf count
	MB_CORRUPT_MODEL_FACES,	   // the last submodel's faces reach past the last face
	MB_CORRUPT_EXTRA_MODEL,	   // the last submodel once more (1024 models become 1025)
	MB_CORRUPT_TEXTURE_OFFSET, // a texture's offset lies past the texture lump
	MB_CORRUPT_MIP_SIZE,	   // a texture's width reaches its pixels past the texture lump
	MB_CORRUPT_TEXTURE_COUNT,  // the texture count needs more offsets than the lump holds
	MB_CORRUPT_WORLD_LEAF,	   // the world's tree reaches leafs past its visible leafs
	MB_CORRUPT_COUNT
};

// The default hull boxes of a game description without "hull" keys.
void MapBuild_Init(mb_map_t *map);
// A large room (sky-textured, so unlit) holding `count` lit box-shaped brush entities on a grid,
// every fourth with an origin brush: the load benchmark's map (1023 of them, 1024 models with
// the world, make about 4 MB).
void MapBuild_Crowd(mb_map_t *map, int count);
// Reads the text description, one statement a line ('#' starts a comment, "..." holds spaces):
//   world x y z X Y Z texture             the sealed interior (once)
//   solid|water|current0|current90|current180|current270|currentup|currentdown
//         x y z X Y Z texture [style N]
//   hull N x y z X Y Z                     a clip hull box (also from the game description)
//   entity classname [key value]...
//   model classname [key value]...         a brush entity "*N": its boxes follow, then "end"
//   origin x y z X Y Z                     inside a model: its origin brush
// False with a message in *error.
bool MapBuild_Parse(mb_map_t *map, const char *text, std::string *error);
// Reads "hullN ( x y z ) ( x y z )" lines of a game description into the map's hull boxes.
void MapBuild_ParseHulls(mb_map_t *map, const char *gameinfo);
struct mb_write_t
{
	int version;		  // 29 or 30
	bool planes_first;	  // the layout with the planes in lump 0 and the entities in lump 1
	mb_corrupt_t corrupt;
};

// Writes the file image; false with a message when a limit of the format is exceeded.
bool MapBuild_Write(const mb_map_t *map, const mb_write_t *how, std::vector<uint8_t> *out, std::string *error);
// The corruption named by its command-line name, MB_CORRUPT_COUNT for an unknown name.
mb_corrupt_t MapBuild_CorruptByName(const char *name);
