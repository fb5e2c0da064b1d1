// library.h — the record of a loaded library and its loader. The filesystem's library lookup
// (FS_FindLibrary) creates the record and fills its first fields; Com_LoadLibrary loads it and
// reads the names its file exports into a table, so that a name steered by map text, saves or
// clients only ever reaches the library's own functions (the dynamic loader's dlsym also
// searches the libraries it depends on, libc among them).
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

	// The export-name table in the order of the file's dynamic symbol table: names[i] is the
	// function at funcBase + funcs[i]. One pool block holds it whole, starting at funcs.
	uintptr_t *funcs;
	char **names;
	int num_ordinals;      // entries in the table
	uintptr_t funcBase;    // the load address
	uint hashSize;         // buckets of the two indexes (a power of two)
	// Each bucket holds its first entry and each entry the next of its bucket, -1 ending a chain;
	// chains run in table order, so the first match is the one a scan of the table gives.
	int *nameBucket, *nameChain;
	int *funcBucket, *funcChain;
} dll_user_t;

// Finds the library on the trusted search paths and loads it (one inside an archive through an
// in-memory file), with its export-name table when build_ordinals_table is set. NULL on failure,
// each failure a line in the library-error buffer.
dll_user_t *Com_LoadLibrary(const char *dllname, int build_ordinals_table);
// The same; directpath looks the name up only as given, the root directory included.
dll_user_t *Com_LoadLibraryExt(const char *dllname, int build_ordinals_table, qboolean directpath);
// The dynamic loader's address of a symbol, which may come from a library this one depends on:
// only for the engine's own entry-point names. NULL for a NULL record or one without handle.
void *Com_GetProcAddress(dll_user_t *hInstance, const char *name);
// Unloads the library and frees the record; while the host has crashed the library stays.
void Com_FreeLibrary(dll_user_t *hInstance);
// The function exported under exactly this name, from the export-name table only; NULL when the
// name is not there, for a NULL record and one without handle.
void *Com_FunctionFromName(dll_user_t *hInstance, const char *pName);
// Com_FunctionFromName under the name save/restore uses.
void *Com_FunctionFromName_SR(dll_user_t *hInstance, const char *pName);
// The first exported name of the function at this address; NULL when it has none.
const char *Com_NameForFunction(dll_user_t *hInstance, void *function);

// The library-error buffer: 1024 bytes, every text cut at its end.
const char *Com_GetLibraryError(void);
void Com_ResetLibraryError(void);
// Appends error and a newline; NULL appends nothing.
void Com_PushLibraryError(const char *error);

// Reads the export-name table from the library's ELF file (shortPath, through the filesystem):
// the defined global and weak functions of its dynamic symbol table, a decorated name
// ("?Name@@...") under its plain name. False, with the reason in the library-error buffer, for a
// file that is no sound little-endian ELF shared object.
qboolean LibraryLoadSymbols(dll_user_t *hInstance);
// Frees the export-name table; the record stays.
void FreeNameFuncGlobals(dll_user_t *hInstance);
