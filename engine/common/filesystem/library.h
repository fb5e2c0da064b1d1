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
