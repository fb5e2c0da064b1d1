// fs_int.h — the filesystem as outside code sees it: search-path records, wildcard search results
// and the versioned function table `fs_api_t` that a library asks for with FS_GetAPI.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define FS_API_VERSION 1
#define FS_MAX_PATH 4096 // real paths, archive and directory names with their terminator

// Search-path flags.
#define FS_PATH_STATIC 1     // reserved; no node carries it
#define FS_PATH_NOWRITE 2    // adding the directory does not make it the write directory
#define FS_PATH_GAMEDIR 4    // the current game's own directory and its archives
#define FS_PATH_CUSTOM 8     // downloaded/, custom/ and the game library's own directories
#define FS_PATH_RODIR 16     // the game's copy under the read-only root and its archives
#define FS_PATH_UNTRUSTED 32 // written by clients and downloads: resources only, no archives

// The `gamedironly` argument of the lookups is a scope: true keeps to the nodes of the current
// game (flags 4, 8 or 16); FS_TRUSTED, alone or with true, also leaves out what clients and
// downloads wrote, for everything that configures or extends the server.
#define FS_GAMEDIRONLY 1
#define FS_TRUSTED 2

typedef int32_t fs_offset_t;
typedef struct file_s file_t;
typedef struct pack_s pack_t;
typedef struct wfile_s wfile_t;

typedef struct searchpath_s
{
	char filename[FS_MAX_PATH]; // a directory node's directory with its trailing '/'; else empty
	pack_t *pack;
	wfile_t *wad;
	int flags;
	struct searchpath_s *next;
} searchpath_t;

// One pool block: the header, the pointer array, then the names; freed with one free.
typedef struct
{
	int numfilenames;
	char **filenames;
	char *filenamesbuffer;
} search_t;

// Each member is the filesystem.h function of the same name; Msg prints as Msg does, MemAlloc
// allocates from the filesystem's pool and MemFree frees a block of any pool. FS_GetAPI fills it.
typedef struct fs_api_s
{
	int version;
	file_t *(*Open)(const char *path, const char *mode, int gamedironly);
	int (*Close)(file_t *file);
	fs_offset_t (*Tell)(file_t *file);
	int (*Seek)(file_t *file, fs_offset_t offset, int whence);
	fs_offset_t (*Read)(file_t *file, void *buffer, size_t size);
	fs_offset_t (*Write)(file_t *file, const void *data, size_t size);
	int (*VPrintf)(file_t *file, const char *format, va_list args);
	int (*Getc)(file_t *file);
	int (*Eof)(file_t *file);
	void (*CreatePath)(char *path);
	void (*AddGameDirectory)(const char *dir, unsigned int flags);
	search_t *(*Search)(const char *pattern, int caseinsensitive, int gamedironly);
	fs_offset_t (*FileSize)(const char *filename, int gamedironly);
	int64_t (*FileTime)(const char *filename, int gamedironly);
	const char *(*GetDiskPath)(const char *name, int gamedironly);
	searchpath_t *(*FindFile)(const char *name, int *index, int gamedironly);
	searchpath_t *(*GetSearchPaths)(void);
	int (*AddPack_Fullpath)(const char *pakfile, int *already_loaded, int keep_plain_dirs, int flags);
	void (*Msg)(const char *format, ...);
	void *(*MemAlloc)(size_t size, const char *filename, int fileline);
	void (*MemFree)(void *data, const char *filename, int fileline);
} fs_api_t;
