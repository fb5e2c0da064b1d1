// library.h — the record of a loaded library. The filesystem's library lookup (FS_FindLibrary)
// creates it and fills these fields; the library loader owns the rest of its life.
#pragma once
#include "talvex_types.h"

typedef struct dll_user_s
{
	void *hInstance;       // the system's module handle; NULL while not loaded
	qboolean custom_loader; // load through the filesystem instead of the system loader
	qboolean encrypted;    // such a library is always refused
	char dllName[32];      // the name as the caller gave it
	string fullPath;       // the path handed to the loader
	string shortPath;      // the game-relative path that was found
} dll_user_t;

// The library loader. A record lives from a successful load to Com_FreeLibrary; every failure
// appends a line to the library-error buffer.
// Loads a library found by FS_FindLibrary, with its export-name table when asked; NULL on failure.
dll_user_t *Com_LoadLibrary(const char *name, qboolean build_ordinals_table);
// An export of a loaded library; NULL when absent, or for a NULL record.
void *Com_GetProcAddress(dll_user_t *hInst, const char *name);
// Unloads the library and frees the record; NULL is ignored.
void Com_FreeLibrary(dll_user_t *hInst);
// A function the library itself exports under exactly this name (never one of the libraries it
// uses), and the name of such a function; NULL when there is none.
void *Com_FunctionFromName(dll_user_t *hInst, const char *name);
const char *Com_NameForFunction(dll_user_t *hInst, void *function);
// The library-error buffer: one line per failure since it was last emptied.
const char *Com_GetLibraryError(void);
void Com_ResetLibraryError(void);
