// filesystem.h — the virtual filesystem: buffered file handles over real files and pack entries,
// file-name helpers and the path check, layered search paths over directories, PAK and WAD
// archives, the game descriptions (gameinfo.txt, liblist.gam), wildcard search and the
// game-library lookup. Game-relative names use '/' and are matched without regard to case.
#pragma once
#include <stdarg.h>
#include <time.h>
#include "common.h"
#include "fs_int.h"
#include "wadfile.h"

#define FILE_BUFF_SIZE 2048
#define GI_TEXT 64 // width of most gameinfo_t texts

typedef struct gameinfo_s
{
	char gamefolder[GI_TEXT];
	char basedir[GI_TEXT];
	char falldir[GI_TEXT];
	char startmap[GI_TEXT];
	char trainmap[GI_TEXT];
	char title[GI_TEXT];
	float version;
	char dll_path[GI_TEXT];
	char game_dll[GI_TEXT];
	char game_dll_linux[GI_TEXT];
	char game_dll_osx[GI_TEXT];
	char client_lib[GI_TEXT];
	char iconpath[GI_TEXT];
	char game_url[256];
	char update_url[256];
	char type[GI_TEXT];
	char date[GI_TEXT];
	uint32_t size;
	int gamemode; // 0 both, 1 single-player only, 2 multiplayer only
	qboolean secure;
	qboolean nomodels;
	char sp_entity[32];
	char mp_entity[32];
	vec3_t client_mins[4];
	vec3_t client_maxs[4];
	char ambientsound[4][GI_TEXT];
	int soundclip_dist;
	int max_edicts;
	int max_tents;
	int max_beams;
	int max_particles;
	qboolean added; // set while the search paths are built
} gameinfo_t;

typedef struct
{
	int maxstrings;
	int numstrings;
	char **strings;
} stringlist_t;

extern poolhandle_t fs_mempool;

// Start-up and shutdown. FS_Init scans the root for games; FS_LoadGameInfo(NULL) selects the
// game of "-game" (or the module name) and builds its search paths.
void FS_Init(void);
// Makes rootfolder (NULL: the chosen game) the running game; an unknown game is fatal.
void FS_LoadGameInfo(const char *rootfolder);
// Drops the search paths and the game descriptions and frees the filesystem's pool.
void FS_Shutdown(void);

// Game descriptions.
// The defaults of a description for gamedir.
void FS_InitGameInfo(gameinfo_t *GameInfo, const char *gamedir);
// Reads "<gamedir>/gameinfo.txt" into GameInfo, converting a newer liblist.gam first (and syncing
// from the read-only root); the game to run gets a default one. False when there is none.
qboolean FS_ParseGameInfo(const char *gamedir, gameinfo_t *GameInfo);
// Applies the keys of a gameinfo.txt (isGameInfo) or liblist.gam text; unknown keys are skipped.
void FS_ParseGenericGameInfo(gameinfo_t *GameInfo, const char *buf, qboolean isGameInfo);
// Writes a description as gameinfo.txt text, replacing the file whole; false on any failure.
qboolean FS_WriteGameInfo(const char *filepath, const gameinfo_t *GameInfo);
// Writes the gameinfo.txt of a liblist.gam; false when it cannot be read or written.
qboolean FS_ConvertGameInfo(const char *gamedir, const char *gameinfo_path, const char *liblist_path);
// Writes the default description of the chosen game to filename; false on failure.
qboolean FS_CreateDefaultGameInfo(const char *filename);

// Real files and pack entries; all return NULL, 0 or -1 on failure.
// Opens a real path with an fopen mode ('r', 'w' or 'a', then '+' and 'b'); over 2 GiB is refused.
file_t *FS_SysOpen(const char *filepath, const char *mode);
// Entry index of a PAK, on a descriptor of its own.
file_t *FS_OpenPackedFile(pack_t *pack, int index);
// A whole real file in the filesystem's pool, a zero after it; *filesizeptr gets the bytes read.
byte *FS_LoadDirectFile(const char *path, fs_offset_t *filesizeptr);
// True for a readable regular file; caseinsensitive is not used.
qboolean FS_SysFileExists(const char *path, qboolean caseinsensitive);
// Closes and frees a handle: 0, or -1 when the descriptor would not close (the handle stays).
int FS_Close(file_t *file);
// Drops the read-ahead and a pushed-back byte; buffered bytes not yet read are skipped.
void FS_Purge(file_t *file);
// Length in bytes; 0 for NULL.
fs_offset_t FS_FileLength(file_t *f);
// The read or write position; 0 for NULL.
fs_offset_t FS_Tell(file_t *file);
// True at the end of the file, and for NULL.
qboolean FS_Eof(file_t *file);
// Bytes read, fewer at the end of the file; 0 for NULL, and 1 for a request of 0 bytes.
fs_offset_t FS_Read(file_t *file, void *buffer, size_t buffersize);
// The next byte as a signed char, or -1 at the end (so a 0xFF byte reads as -1 as well).
int FS_Getc(file_t *file);
// Pushes c back for the next read: c, or -1 when a byte is pushed back already.
int FS_UnGetc(file_t *file, int c);
// Bytes written; fewer than asked means the write failed.
fs_offset_t FS_Write(file_t *file, const void *data, size_t datasize);
// Writes msg without its terminator; the bytes written.
int FS_Print(file_t *file, const char *msg);
// Bytes written (0 for a NULL file), or -1 when the text could not be written whole.
int FS_Printf(file_t *file, const char *format, ...) TALV_PRINTF(2, 3);
// FS_Printf with a va_list.
int FS_VPrintf(file_t *file, const char *format, va_list ap);
// Copies up to fileSize bytes from pInput to pOutput (NULL: skips them); stops early at the end.
void FS_FileCopy(file_t *pOutput, file_t *pInput, int fileSize);
// 0, or -1 for a bad whence or a target outside 0..length.
int FS_Seek(file_t *file, fs_offset_t offset, int whence);

// Directories and string lists.
// Makes every directory of path up to its last separator.
void FS_CreatePath(char *path);
// Appends the names in a real directory, "." and ".." included, lowered when asked.
void listdirectory(stringlist_t *list, const char *path, qboolean lowercase);
// Appends a pool copy of text.
void stringlistappend(stringlist_t *list, const char *text);
// Sorts the strings in byte order.
void stringlistsort(stringlist_t *list);
// Frees the strings and empties the list.
void stringlistfreecontents(stringlist_t *list);

// File-name helpers ('/' and '\' both separate).
// The text after the last '.' of the file name, "" when it has none.
const char *FS_FileExtension(const char *in);
// The name after the last separator (or ':').
const char *FS_FileWithoutPath(const char *in);
// The directory part without its last separator into dest; "" when there is none.
void FS_ExtractFilePath(const char *path, char *dest);
// The name without its directory and extension into out; nothing for NULL or "".
void FS_FileBase(const char *in, char *out);
// The same from after "maps/" on, deeper directories kept.
void FS_MapFileBase(const char *in, char *out);
// Cuts the extension of the last component off, in place.
void FS_StripExtension(char *path);
// Appends extension when the last component has none.
void FS_DefaultExtension(char *path, const char *extension);
// path itself: the disk layer matches the case.
const char *FS_FixFileCase(const char *path);
// Whether a game-relative path is safe (every path is while direct paths are allowed):
// 0 acceptable, 1 not portable, 2 would leave the game directory.
int FS_CheckNastyPath(const char *path, qboolean isgamedir);

// Archives.
// A PAK with its checked and sorted entry table; NULL on failure, the reason code in *error (0 ok).
pack_t *FS_LoadPackPAK(const char *packfile, int *error);
// Adds a real .pak to the search paths (behind the leading plain directories with keep_plain_dirs);
// true when added or there already (*already_loaded tells which).
int FS_AddPack_Fullpath(const char *pakfile, int *already_loaded, int keep_plain_dirs, int flags);
// Opens a WAD: 'r' reads its checked table, 'a' appends, 'w' makes a new one; NULL on failure.
wfile_t *W_Open(const char *filename, const char *mode);
// Writes the table of a WAD opened to write or append, then frees it with its lumps.
void W_Close(wfile_t *wad);
// The data of a lump in the WAD's pool with a zero after it, its size in *lumpsizeptr; NULL when
// it lies outside the file.
byte *W_ReadLump(wfile_t *wad, dlumpinfo_t *lump, fs_offset_t *lumpsizeptr);
// The lump type of a name's extension: TYP_ANY for none or "*", TYP_NONE for an unknown one.
int W_TypeFromExt(const char *lumpname);
// The image hint of a lump name's suffix ("_mask", "_norm", ...), 0 for none.
int W_HintFromSuf(const char *lumpname);

// Search paths.
// Puts a directory (and, unless untrusted, its PAKs and WADs) at the head of the search paths;
// without FS_PATH_NOWRITE it becomes the write directory.
void FS_AddGameDirectory(const char *dir, unsigned int flags);
// Adds a game directory on top of its base game's, with its read-only copy and, for the current
// game, its downloaded/ and custom/ directories.
void FS_AddGameHierarchy(const char *dir, unsigned int flags);
// Rebuilds the search paths of the running game.
void FS_Rescan(void);
// Drops every search path and closes its archives.
void FS_ClearSearchPath(void);
// While enabled, FS_CheckNastyPath passes every path and lookups try the root directory last.
void FS_AllowDirectPaths(qboolean enable);
// The head of the search-path list.
searchpath_t *FS_GetSearchPaths(void);

// Game-relative files. `gamedironly` is the scope of fs_int.h (true, FS_TRUSTED or both).
// The first node in scope that holds the file (*index: its PAK entry or WAD lump, else -1), or
// NULL. Only the trusted scope checks the name.
searchpath_t *FS_FindFile(const char *name, int *index, int gamedironly);
// Opens from the search paths for reading, or under the write directory (its directories made)
// for writing; NULL for an unsafe name or on failure.
file_t *FS_Open(const char *filepath, const char *mode, int gamedironly);
// Opens a file found on the search paths (lumps are no files); outside the trusted scope the name
// is not checked, FS_Open checks it first.
file_t *FS_OpenReadFile(const char *filename, const char *mode, int gamedironly);
// FS_Open for reading, with its length in *filesizeptr.
file_t *FS_OpenFile(const char *path, fs_offset_t *filesizeptr, int gamedironly);
// A whole file (or WAD lump) in a pool, a zero after it; NULL when missing, and for an empty file.
byte *FS_LoadFile(const char *path, fs_offset_t *filesizeptr, int gamedironly);
// Replaces the file under the write directory as a whole; false when any of it failed.
qboolean FS_WriteFile(const char *filename, const void *data, fs_offset_t len);
// Length of a file, 0 when it cannot be opened.
fs_offset_t FS_FileSize(const char *filename, int gamedironly);
// Modification time (an archive's own for its entries), -1 when missing.
int64_t FS_FileTime(const char *filename, int gamedironly);
// Whether FS_FindFile finds it.
qboolean FS_FileExists(const char *filename, int gamedironly);
// The real path of a loose file in a va() buffer; NULL for archive entries, a miss, or over 1023.
const char *FS_GetDiskPath(const char *name, int gamedironly);
// Renames within the write directory; false for an unsafe name or on failure.
qboolean FS_Rename(const char *oldname, const char *newname);
// Deletes a file under the write directory; false for an unsafe name or on failure.
qboolean FS_Delete(const char *path);

// Wildcard search, library lookup and the interface table.
// The names matching pattern on the search paths, sorted and unique, in one block for Mem_Free;
// NULL when none match or the pattern is unsafe.
search_t *FS_Search(const char *pattern, int caseinsensitive, int gamedironly);
// A new record of where a game library lies on the trusted paths (one inside an archive or
// encrypted is marked for the loader's own reading); NULL when it is missing.
struct dll_user_s *FS_FindLibrary(const char *dllname, qboolean directpath);
// True for a ".dll" that carries the encryption mark.
qboolean FS_CheckForCrypt(const char *dllname);
// Fills table with the filesystem's functions: 0, or 1 for NULL.
int FS_GetAPI(fs_api_t *table);

// Checksums of game files.
// The CRC-32 register over a whole file, without the final inversion; false when it can't be read.
qboolean CRC32_File(dword *crcvalue, const char *filename);
// The map checksum of a BSP file (the entity lump never counts); untouched on failure.
qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer);
// MD5 of a file, the 16 seed bytes hashed first when seed is given; false when it can't be read.
qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const uint32_t seed[4]);

// The decal-name table in host.draw_decals, filled from "decals.wad" when a game loads.
// Adds the base name of a decal unless it is listed already (slot 0 stays empty).
// False when the name is empty or the table is full.
qboolean Host_RegisterDecal(const char *name);
// Empties the table and fills it from the lumps of "decals.wad".
void Host_InitDecals(void);
