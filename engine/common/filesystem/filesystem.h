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
void FS_LoadGameInfo(const char *rootfolder);
void FS_Shutdown(void);

// Game descriptions.
void FS_InitGameInfo(gameinfo_t *GameInfo, const char *gamedir);
qboolean FS_ParseGameInfo(const char *gamedir, gameinfo_t *GameInfo);
void FS_ParseGenericGameInfo(gameinfo_t *GameInfo, const char *buf, qboolean isGameInfo);
qboolean FS_WriteGameInfo(const char *filepath, const gameinfo_t *GameInfo);
qboolean FS_ConvertGameInfo(const char *gamedir, const char *gameinfo_path, const char *liblist_path);
qboolean FS_CreateDefaultGameInfo(const char *filename);

// Real files and pack entries; all return NULL, 0 or -1 on failure.
file_t *FS_SysOpen(const char *filepath, const char *mode);
file_t *FS_OpenPackedFile(pack_t *pack, int index);
byte *FS_LoadDirectFile(const char *path, fs_offset_t *filesizeptr);
qboolean FS_SysFileExists(const char *path, qboolean caseinsensitive);
int FS_Close(file_t *file);
void FS_Purge(file_t *file);
fs_offset_t FS_FileLength(file_t *f);
fs_offset_t FS_Tell(file_t *file);
qboolean FS_Eof(file_t *file);
fs_offset_t FS_Read(file_t *file, void *buffer, size_t buffersize);
int FS_Getc(file_t *file);
int FS_UnGetc(file_t *file, int c);
// Bytes written; fewer than asked means the write failed.
fs_offset_t FS_Write(file_t *file, const void *data, size_t datasize);
int FS_Print(file_t *file, const char *msg);
// Bytes written (0 for a NULL file), or -1 when the text could not be written whole.
int FS_Printf(file_t *file, const char *format, ...) TALV_PRINTF(2, 3);
int FS_VPrintf(file_t *file, const char *format, va_list ap);
void FS_FileCopy(file_t *pOutput, file_t *pInput, int fileSize);
int FS_Seek(file_t *file, fs_offset_t offset, int whence);

// Directories and string lists.
void FS_CreatePath(char *path);
void listdirectory(stringlist_t *list, const char *path, qboolean lowercase);
void stringlistappend(stringlist_t *list, const char *text);
void stringlistsort(stringlist_t *list);
void stringlistfreecontents(stringlist_t *list);

// File-name helpers ('/' and '\' both separate).
const char *FS_FileExtension(const char *in);
const char *FS_FileWithoutPath(const char *in);
void FS_ExtractFilePath(const char *path, char *dest);
void FS_FileBase(const char *in, char *out);
void FS_MapFileBase(const char *in, char *out);
void FS_StripExtension(char *path);
void FS_DefaultExtension(char *path, const char *extension);
const char *FS_FixFileCase(const char *path);
// 0 acceptable, 1 not portable, 2 would leave the game directory.
int FS_CheckNastyPath(const char *path, qboolean isgamedir);

// Archives.
pack_t *FS_LoadPackPAK(const char *packfile, int *error);
int FS_AddPack_Fullpath(const char *pakfile, int *already_loaded, int keep_plain_dirs, int flags);
wfile_t *W_Open(const char *filename, const char *mode);
void W_Close(wfile_t *wad);
byte *W_ReadLump(wfile_t *wad, dlumpinfo_t *lump, fs_offset_t *lumpsizeptr);
int W_TypeFromExt(const char *lumpname);
int W_HintFromSuf(const char *lumpname);

// Search paths.
void FS_AddGameDirectory(const char *dir, unsigned int flags);
void FS_AddGameHierarchy(const char *dir, unsigned int flags);
void FS_Rescan(void);
void FS_ClearSearchPath(void);
void FS_AllowDirectPaths(qboolean enable);
searchpath_t *FS_GetSearchPaths(void);

// Game-relative files. `gamedironly` is the scope of fs_int.h (true, FS_TRUSTED or both).
searchpath_t *FS_FindFile(const char *name, int *index, int gamedironly);
file_t *FS_Open(const char *filepath, const char *mode, int gamedironly);
file_t *FS_OpenReadFile(const char *filename, const char *mode, int gamedironly);
file_t *FS_OpenFile(const char *path, fs_offset_t *filesizeptr, int gamedironly);
byte *FS_LoadFile(const char *path, fs_offset_t *filesizeptr, int gamedironly);
// Replaces the file under the write directory as a whole; false when any of it failed.
qboolean FS_WriteFile(const char *filename, const void *data, fs_offset_t len);
fs_offset_t FS_FileSize(const char *filename, int gamedironly);
int64_t FS_FileTime(const char *filename, int gamedironly);
qboolean FS_FileExists(const char *filename, int gamedironly);
const char *FS_GetDiskPath(const char *name, int gamedironly);
qboolean FS_Rename(const char *oldname, const char *newname);
qboolean FS_Delete(const char *path);

// Wildcard search, library lookup and the interface table.
search_t *FS_Search(const char *pattern, int caseinsensitive, int gamedironly);
struct dll_user_s *FS_FindLibrary(const char *dllname, qboolean directpath);
qboolean FS_CheckForCrypt(const char *dllname);
int FS_GetAPI(fs_api_t *table);

// Checksums of game files.
// The CRC-32 register over a whole file, without the final inversion; false when it can't be read.
qboolean CRC32_File(dword *crcvalue, const char *filename);
// The map checksum of a BSP file (the entity lump never counts); untouched on failure.
qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer);
// MD5 of a file, the 16 seed bytes hashed first when seed is given; false when it can't be read.
qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const uint32_t seed[4]);

// The decal-name table in host.draw_decals, filled from "decals.wad" when a game loads.
// False when the name is empty or the table is full.
qboolean Host_RegisterDecal(const char *name);
void Host_InitDecals(void);
