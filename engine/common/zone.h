// zone.h — named memory pools: zero-filled blocks tagged with the caller's file and line,
// guarded by sentinels; small blocks come from 64000-byte clumps.
#pragma once
#include "crtlib.h"

// Hands out memory by pool: a handle from Mem_AllocPool goes into later allocations, while freeing
// a block needs only its pointer. Callers use the macros below, which add their own source
// position to the call.
poolhandle_t _Mem_AllocPool(const char *name, const char *filename, int fileline);
void *_Mem_Alloc(poolhandle_t poolptr, size_t size, const char *filename, int fileline);
void *_Mem_Realloc(poolhandle_t poolptr, void *memptr, size_t size, const char *filename, int fileline);
void _Mem_Free(void *data, const char *filename, int fileline);
void _Mem_EmptyPool(poolhandle_t poolptr, const char *filename, int fileline);
void _Mem_FreePool(poolhandle_t *poolptr, const char *filename, int fileline);
void _Mem_Check(const char *filename, int fileline);
void Mem_CheckHeaderSentinels(void *data, const char *filename, int fileline);
qboolean Mem_IsAllocatedExt(poolhandle_t poolptr, void *data);
void Mem_PrintStats(void);
void Mem_PrintList(size_t minallocationsize);

// __FILE__ and __LINE__ must expand at the call site; inside a function they would name the
// allocator's own source.
#define Mem_AllocPool(name) _Mem_AllocPool(name, __FILE__, __LINE__)
#define Mem_Alloc(pool, size) _Mem_Alloc(pool, size, __FILE__, __LINE__)
#define Mem_Realloc(pool, ptr, size) _Mem_Realloc(pool, ptr, size, __FILE__, __LINE__)
#define Mem_Free(mem) _Mem_Free(mem, __FILE__, __LINE__)
#define Mem_EmptyPool(pool) _Mem_EmptyPool(pool, __FILE__, __LINE__)
// Expects the address of the handle, where Mem_EmptyPool takes the handle itself.
#define Mem_FreePool(pool) _Mem_FreePool(pool, __FILE__, __LINE__)
#define Mem_Check() _Mem_Check(__FILE__, __LINE__)
#define Mem_CheckAlloc(pool, data) Mem_IsAllocatedExt(pool, data)
