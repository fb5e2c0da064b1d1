// fs_local.h — what the filesystem's own modules share: the handle and archive records, the
// PAK layout, the search-path globals and the internal lookups.
#pragma once
#include "filesystem.h"

#define IDPACKV1HEADER (('K' << 24) + ('C' << 16) + ('A' << 8) + 'P') // "PACK"
#define MAX_FILES_IN_PACK 65536
#define PAK_NAMELEN 56

typedef struct
{
	int32_t ident;
	int32_t dirofs;
	int32_t dirlen;
} dpackheader_t;

typedef struct
{
	char name[PAK_NAMELEN];
	int32_t filepos;
	int32_t filelen;
} dpackfile_t;

static_assert(sizeof(dpackheader_t) == 12, "PAK header layout");
static_assert(sizeof(dpackfile_t) == 64, "PAK directory record layout");

struct file_s
{
	int handle;
	fs_offset_t real_length;
	fs_offset_t position; // relative to offset: just past the last byte read into buff
	fs_offset_t offset;   // where the data starts in the system file (a pack entry's offset)
	int ungetc;           // pushed-back byte, -1 when none
	int64_t filetime;     // seconds since 1970
	fs_offset_t buff_ind;
	fs_offset_t buff_len;
	byte buff[FILE_BUFF_SIZE];
};

typedef struct
{
	char name[PAK_NAMELEN];
	fs_offset_t offset;
	fs_offset_t realsize;
} packfile_t;

struct pack_s
{
	char filename[FS_MAX_PATH];
	int handle;
	int numfiles;
	int64_t filetime;     // seconds since 1970
	packfile_t *files; // sorted by Q_stricmp, equal names in file order
};

enum
{
	WAD_READ = 0,
	WAD_WRITE = 1,
	WAD_APPEND = 8,
};

struct wfile_s
{
	char filename[FS_MAX_PATH];
	int infotableofs;
	poolhandle_t mempool;
	int numlumps;
	int mode;
	int handle;
	dlumpinfo_t *lumps;
	int64_t filetime;     // seconds since 1970
};

extern searchpath_t *fs_searchpaths;
extern char fs_gamedir[FS_MAX_PATH];
extern qboolean fs_ext_path;

// Copies a game-relative or real name with '\' turned into '/'; false when it does not fit.
qboolean FS_NormalizeName(const char *in, char *out, size_t size);
// dir and name joined with one '/' (none after an empty dir); false when it does not fit.
qboolean FS_JoinPath(char *out, size_t size, const char *dir, const char *name);
// Whether a lookup of the given scope sees the node.
qboolean FS_NodeInScope(const searchpath_t *sp, int gamedironly);
// Whether a real path lies inside a directory of what clients and downloads wrote.
qboolean FS_InsideUntrusted(const char *full);
// Links a new node at the head of the list (or, for packs, after the leading plain directories).
searchpath_t *FS_LinkSearchPath(int flags, qboolean keep_plain_dirs);
// Index of the PAK entry, or -1.
int FS_FindPackEntry(const pack_t *pack, const char *name);
// Closes a PAK and frees it with its entry table.
void FS_FreePack(pack_t *pack);
// Index of the lump of that base name (a hint suffix included) and type, or -1.
int W_FindLump(const wfile_t *wad, const char *name, int matchtype);
// The extension text of a lump type, or NULL when the type has none.
const char *W_ExtFromType(int type);
// Whether the WAD can hold `name`: its directory part, if any, must name the WAD.
qboolean W_MatchesDirectory(const wfile_t *wad, const char *name);
// Sorts a list of strings in byte order (NULL first) in n log n.
void FS_SortStrings(char **strings, int count);
// The command handlers of the filesystem.
void FS_InitCommands(void);
