// custom.h — downloadable resources and the customizations that clients upload, as the engine,
// the game library and HPAK archives share them.
#pragma once
#include <stddef.h>
#include "talvex_types.h"

#define MAX_QPATH 64 // resource and precache names with their terminator

typedef enum
{
	t_sound = 0,
	t_skin,
	t_model,
	t_decal,
	t_generic,
	t_eventscript,
	t_world, // the map itself
} resourcetype_t;

// resource_t.ucFlags
#define RES_CUSTOM 4     // a client customization (its MD5 travels with it)
#define RES_CHECKFILE 128 // clients must prove that their copy matches

typedef struct resource_s
{
	char szFileName[MAX_QPATH];
	resourcetype_t type;
	int nIndex;
	int nDownloadSize;
	byte ucFlags;
	byte rgucMD5_hash[16];
	byte playernum;
	byte rguc_reserved[32]; // consistency checks: force type, mins, maxs
	struct resource_s *pNext; // list links; meaningless inside a file
	struct resource_s *pPrev;
} resource_t;

// The flag word of a customization being built.
#define FCUST_FROMHPAK 1 // take the data from the archive
#define FCUST_WIPEDATA 2 // drop the data once handed over

typedef struct customization_s
{
	qboolean bInUse;
	resource_t resource;
	qboolean bTranslated;
	int nUserData1;
	int nUserData2;
	void *pInfo;
	void *pBuffer;
	struct customization_s *pNext;
} customization_t;

#if defined(__i386__)
// An HPAK directory entry stores the 32-bit record as its memory image.
static_assert(sizeof(resource_t) == 136, "resource_t layout");
TALV_OFFSET(resource_t, type, 64);
TALV_OFFSET(resource_t, nIndex, 68);
TALV_OFFSET(resource_t, nDownloadSize, 72);
TALV_OFFSET(resource_t, ucFlags, 76);
TALV_OFFSET(resource_t, rgucMD5_hash, 77);
TALV_OFFSET(resource_t, playernum, 93);
TALV_OFFSET(resource_t, rguc_reserved, 94);
TALV_OFFSET(resource_t, pNext, 128);
#endif
