// The filesystem interface table handed to outside libraries.
#include "fs_local.h"

// Hands callers a copy of one constant function table, in which this wrapper ties allocation to
// the filesystem's pool.
static void *FSAPI_MemAlloc(size_t size, const char *filename, int fileline)
{
	return _Mem_Alloc(fs_mempool, size, filename, fileline);
}

// Filled by position, so the order must match the fields of fs_api_t.
static const fs_api_t g_fsapi = {
	FS_API_VERSION,
	FS_Open,
	FS_Close,
	FS_Tell,
	FS_Seek,
	FS_Read,
	FS_Write,
	FS_VPrintf,
	FS_Getc,
	FS_Eof,
	FS_CreatePath,
	FS_AddGameDirectory,
	FS_Search,
	FS_FileSize,
	FS_FileTime,
	FS_GetDiskPath,
	FS_FindFile,
	FS_GetSearchPaths,
	FS_AddPack_Fullpath,
	Msg,
	FSAPI_MemAlloc,
	_Mem_Free,
};

int FS_GetAPI(fs_api_t *table)
{
	if (!table)
		return 1;
	*table = g_fsapi;
	return 0;
}
