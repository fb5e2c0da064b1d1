// studio.h — what the server reads of a studio model file ("IDST" version 10), and the
// blending interface through which the game library may replace the engine's bone setup.
// File records are little-endian; every "index" is a byte offset from the start of the file.
#pragma once
#include <stddef.h>
#include "com_model.h"

#define IDSTUDIOHEADER (('T' << 24) + ('S' << 16) + ('D' << 8) + 'I') // "IDST"
#define IDSEQGRPHEADER (('Q' << 24) + ('S' << 16) + ('D' << 8) + 'I') // "IDSQ"
#define STUDIO_VERSION 10
#define MAXSTUDIOBONES 128

// studiohdr_t.flags
#define STUDIO_TRACE_HITBOX 0x200 // traced by its hitboxes

// mstudiobonecontroller_t.type
#define STUDIO_X 0x1
#define STUDIO_Y 0x2
#define STUDIO_Z 0x4
#define STUDIO_XR 0x8 // rotations, in degrees
#define STUDIO_YR 0x10
#define STUDIO_ZR 0x20
#define STUDIO_RLOOP 0x8000 // the controller wraps

// mstudioseqdesc_t.flags
#define STUDIO_LOOPING 0x1

typedef struct
{
	int ident;
	int version;
	char name[64];
	int length; // file size
	vec3_t eyeposition;
	vec3_t min;
	vec3_t max;
	vec3_t bbmin;
	vec3_t bbmax;
	int flags;
	int numbones;
	int boneindex;
	int numbonecontrollers;
	int bonecontrollerindex;
	int numhitboxes;
	int hitboxindex;
	int numseq;
	int seqindex;
	int numseqgroups;
	int seqgroupindex;
	int numtextures;
	int textureindex;
	int texturedataindex;
	int numskinref;
	int numskinfamilies;
	int skinindex;
	int numbodyparts;
	int bodypartindex;
	int numattachments;
	int attachmentindex;
	int soundtable;
	int soundindex;
	int soundgroups;
	int soundgroupindex;
	int numtransitions;
	int transitionindex;
} studiohdr_t;

typedef struct
{
	char name[32];
	int parent; // -1 for a root; parents precede their children
	int flags;
	int bonecontroller[6]; // controller per channel x, y, z, xr, yr, zr, or -1
	float value[6];        // rest position and rotation (radians)
	float scale[6];        // scale of the packed animation values per channel
} mstudiobone_t;

typedef struct
{
	int bone;
	int type;
	float start;
	float end;
	int rest;
	int index; // the controller byte that drives it; 4 is the mouth
} mstudiobonecontroller_t;

typedef struct
{
	int bone;
	int group; // hit group
	vec3_t bbmin; // in the bone's frame
	vec3_t bbmax;
} mstudiobbox_t;

typedef struct
{
	char label[32];
	float fps;
	int flags;
	int activity;
	int actweight;
	int numevents;
	int eventindex;
	int numframes;
	int numpivots;
	int pivotindex;
	int motiontype; // STUDIO_X, STUDIO_Y, STUDIO_Z zero the motion bone's axes
	int motionbone;
	vec3_t linearmovement;
	int automoveposindex;
	int automoveangleindex;
	vec3_t bbmin;
	vec3_t bbmax;
	int numblends;
	int animindex; // in the sequence-group file when seqgroup > 0
	int blendtype[2];
	float blendstart[2];
	float blendend[2];
	int blendparent;
	int seqgroup;
	int entrynode;
	int exitnode;
	int nodeflags;
	int nextseq;
} mstudioseqdesc_t;

typedef struct
{
	char name[32];
	int type;
	int bone;
	vec3_t org; // in the bone's frame
	vec3_t vectors[3];
} mstudioattachment_t;

typedef struct
{
	char name[64];
	int nummodels;
	int base;
	int modelindex;
} mstudiobodyparts_t;

typedef struct
{
	char name[64];
	int type;
	float boundingradius;
	int nummesh;
	int meshindex;
	int numverts;
	int vertinfoindex;
	int vertindex; // vec3_t vertices
	int numnorms;
	int norminfoindex;
	int normindex;
	int numgroups;
	int groupindex;
} mstudiomodel_t;

// One per bone (and numbones more per blend): per channel the offset of its value stream from
// this record, 0 when the channel is constant.
typedef struct
{
	unsigned short offset[6];
} mstudioanim_t;

// A value stream: runs of a header (valid values, frames covered) followed by valid values.
typedef union
{
	struct
	{
		byte valid;
		byte total;
	} num;
	short value;
} mstudioanimvalue_t;

static_assert(sizeof(studiohdr_t) == 244, "studiohdr_t layout");
static_assert(sizeof(mstudiobone_t) == 112, "mstudiobone_t layout");
static_assert(sizeof(mstudiobonecontroller_t) == 24, "mstudiobonecontroller_t layout");
static_assert(sizeof(mstudiobbox_t) == 32, "mstudiobbox_t layout");
static_assert(sizeof(mstudioseqdesc_t) == 176, "mstudioseqdesc_t layout");
static_assert(sizeof(mstudioattachment_t) == 88, "mstudioattachment_t layout");
static_assert(sizeof(mstudiobodyparts_t) == 76, "mstudiobodyparts_t layout");
static_assert(sizeof(mstudiomodel_t) == 112, "mstudiomodel_t layout");
static_assert(sizeof(mstudioanim_t) == 12, "mstudioanim_t layout");
static_assert(sizeof(mstudioanimvalue_t) == 2, "mstudioanimvalue_t layout");
TALV_OFFSET(studiohdr_t, flags, 136);
TALV_OFFSET(studiohdr_t, numbodyparts, 204);
TALV_OFFSET(studiohdr_t, soundtable, 220);
TALV_OFFSET(mstudiobone_t, value, 64);
TALV_OFFSET(mstudioseqdesc_t, numframes, 56);
TALV_OFFSET(mstudioseqdesc_t, automoveposindex, 88);
TALV_OFFSET(mstudioseqdesc_t, numblends, 120);
TALV_OFFSET(mstudioseqdesc_t, seqgroup, 156);
TALV_OFFSET(mstudioseqdesc_t, nextseq, 172);
TALV_OFFSET(mstudioattachment_t, org, 40);
TALV_OFFSET(mstudiomodel_t, numverts, 80);
TALV_OFFSET(mstudiomodel_t, vertindex, 88);

// The engine's services for a replacement bone setup, in slot order.
typedef struct server_studio_api_s
{
	void *(*Mem_Calloc)(int number, size_t size); // a block of the studio cache, its own cache_user_t
	void *(*Cache_Check)(cache_user_t *c);
	void (*LoadCacheFile)(const char *path, cache_user_t *cu);
	void *(*Mod_Extradata)(model_t *mod);
} server_studio_api_t;

#define SV_BLENDING_INTERFACE_VERSION 1

// Poses the model into the bone matrices handed over with the interface: bone -1 all bones,
// else that bone and its parents.
typedef struct sv_blending_interface_s
{
	int version;
	void (*SV_StudioSetupBones)(model_t *pModel, float frame, int sequence, const vec3_t angles,
		const vec3_t origin, const byte *pcontroller, const byte *pblending, int iBone,
		const edict_t *pEdict);
} sv_blending_interface_t;

static_assert(sizeof(server_studio_api_t) == 4 * sizeof(void (*)(void)), "server_studio_api_t slots");

// Optional export of the game library; non-zero keeps the game's interface.
typedef int (*SERVER_GETBLENDINGINTERFACE)(int version, sv_blending_interface_t **ppinterface,
	server_studio_api_t *pstudio, matrix3x4 *rotationmatrix, matrix3x4 (*bonetransform)[MAXSTUDIOBONES]);
TALV_EXTERN_C TALV_EXPORT int Server_GetBlendingInterface(int version,
	sv_blending_interface_t **ppinterface, server_studio_api_t *pstudio, matrix3x4 *rotationmatrix,
	matrix3x4 (*bonetransform)[MAXSTUDIOBONES]);
