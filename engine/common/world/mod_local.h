// mod_local.h — the model cache and the BSP loader: cache slots by name, handles by precache
// index, the world record, the player hull boxes, and the brush loader the cache calls for a
// file that begins with version 29 or 30. Studio and sprite files are recognised by their magic
// and reported; they stay unloaded.
#pragma once
#include "com_model.h"
#include "common.h"
#include "studio.h"
#include "wadfile.h"

#define MAX_MODELS 2048 // cache slots and handles
#define LM_SAMPLE_SIZE 16
#define MAX_WADLIST 256 // WAD names from the worldspawn "wad" key

#define IDSPRITEHEADER (('P' << 24) + ('S' << 16) + ('D' << 8) + 'I') // "IDSP"
#define IDSTUDIOHEADER (('T' << 24) + ('S' << 16) + ('D' << 8) + 'I') // "IDST"

typedef struct
{
	char wadnames[MAX_WADLIST][32];
	int count;
} wadlist_t;

typedef struct
{
	int version;    // BSP version of the world
	int mapversion; // the worldspawn "mapversion" key
	dword checksum; // map CRC
	int load_sequence;
	vec3_t hull_sizes[MAX_MAP_HULLS]; // clip_maxs - clip_mins of hulls 1-3
	msurface_t **draw_surfaces;       // max_surfaces pointers in the world's pool
	int max_surfaces;                 // largest face count of a world submodel other than 0
	size_t visdatasize, litdatasize, vecdatasize, entdatasize, texdatasize;
	qboolean loading; // the world file itself is being read
	qboolean sky_sphere, has_mirrors;
	int lm_sample_size; // 16 once a world was loaded
	int block_size;
	color24 *deluxedata; // light directions from "maps/%s.dlit"
	char message[2048];  // the worldspawn "message"
	vec3_t mins, maxs, size;
} world_static_t;

extern world_static_t world;
extern model_t *worldmodel; // NULL before the first map
extern model_t *loadmodel;  // the slot being loaded
extern char modelname[64];  // base name of the file being loaded
extern int bmodel_version;  // BSP version of the brush file being loaded
extern model_t cm_models[MAX_MODELS];
extern int cm_nummodels;
extern vec3_t cm_hullmins[MAX_MAP_HULLS], cm_hullmaxs[MAX_MAP_HULLS];
extern poolhandle_t com_studiocache;

// Model cache.
void Mod_Init(void);     // the studio cache pool, cvars, mapstats and modellist
void Mod_Shutdown(void); // clears every slot and frees the studio cache
// The slot of a name (a leading '!' dropped, '\' as '/', any case); NULL for NULL or "", or when
// missing and create is false. A full table is a Host_Error.
model_t *Mod_FindName(const char *name, qboolean create);
// Finds the slot and loads it unless it is loaded or a '*' name; NULL when it cannot be loaded.
model_t *Mod_ForName(const char *name, qboolean crash);
model_t *Mod_LoadModel(model_t *mod, qboolean crash);
// Makes the map the world (slot 0, handle 1) unless it already is; writes the map CRC.
void Mod_LoadWorld(const char *name, dword *checksum, qboolean multiplayer);
// Finds or loads name under handle index (0..2047); true if a model is there afterwards.
qboolean Mod_RegisterModel(const char *name, int index);
model_t *Mod_Handle(int handle);    // NULL for an unset or bad handle
modtype_t Mod_GetType(int handle);  // mod_bad for an unset or bad handle
void Mod_GetFrames(int handle, int *numFrames); // at least 1
void Mod_GetBounds(int handle, vec3_t mins, vec3_t maxs);
void *Mod_Extradata(model_t *mod); // the file image of a studio model, else NULL
void Mod_FreeUnused(void);          // unloads slots the current map did not touch
void Mod_ClearAll(qboolean keep_playermodel);
void Mod_SetupHulls(float mins[4][3], float maxs[4][3]);
wadlist_t *Mod_WadList(void);
// Unloads a slot by its type; submodel slots ('*') share their parent's pool and free nothing.
void Mod_UnloadModel(model_t *mod);
// The studio services offered to the game library with its blending interface: blocks of the
// studio cache (each its own cache_user_t), the cache check, cache files, the studio file image.
extern const server_studio_api_t gStudioAPI;

// Visibility. A row has a bit per world leaf 1..n (bit b for leaf b+1); every query answers in
// one row buffer sized from the world, valid until the next query.
size_t Mod_RowBytes(void);                           // the bytes of a row of the loaded world
byte *Mod_CompressVis(const byte *in, size_t *size); // codes one row; its coded length in *size
byte *Mod_DecompressVis(const byte *in);             // NULL: every bit set
byte *Mod_LeafPVS(mleaf_t *leaf, model_t *model);    // leaf 0, NULL or no visibility: every bit set
byte *Mod_LeafPHS(mleaf_t *leaf, model_t *model);
mleaf_t *Mod_PointInLeaf(const vec3_t p, mnode_t *node); // a point on a plane goes to the back
int Mod_PointLeafnum(const vec3_t p);                    // the world leaf's index; 0 without a world
// The non-solid leafs (index - 1) a box touches, at most listsize; the first node that splits
// the box in *topnode (-1 for none).
int Mod_BoxLeafnums(const vec3_t mins, const vec3_t maxs, short *list, int listsize, int *topnode);
// True when a leaf the box touches is set in visbits (or any argument is NULL).
qboolean Mod_BoxVisible(const vec3_t mins, const vec3_t maxs, const byte *visbits);
void Mod_AmbientLevels(const vec3_t p, byte *pvolumes);
// The hearability rows of the world from its visibility rows; part of every new world load.
void Mod_CalcPHS(void);

// Brush loader (loadmodel is the slot, buffer the whole file of size bytes). Every index the
// hot paths follow is checked here once; a map that fails a check is a Host_Error naming it.
void Mod_LoadBrushModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded);
void Mod_UnloadBrushModel(model_t *mod);
// Sets the parent of every node and leaf below node; node itself gets parent.
void Mod_SetParent(mnode_t *node, mnode_t *parent);
// The "origin" of the entity whose "model" is modelname, (0,0,0) when there is none.
void Mod_FindModelOrigin(const char *entities, const char *modelname, vec3_t origin);
