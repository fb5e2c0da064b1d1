// zone.h — named memory pools: zero-filled blocks tagged with the caller's file and line,
// guarded by sentinels; small blocks come from 64000-byte clumps.
// Callers hold a pool only as a poolhandle_t; the layout below is visible for the checks'
// messages and the tests.
#pragma once
#include "crtlib.h"

#define MEMHEADER_SENTINEL1 0xDEADF00Du
#define MEMHEADER_SENTINEL2 0xDF // the byte after every block's data
#define MEMCLUMP_SENTINEL 0xABADCAFEu
#define MEMPOOL_SENTINEL 0xDEADF00Du
#define MEMUNIT 8              // clump allocation unit; also the alignment of every block's data
#define MEMUNITS_PER_CLUMP 8000
#define MEMBITINTS (MEMUNITS_PER_CLUMP / 32)
#define MEMCLUMPSIZE (MEMUNIT * MEMUNITS_PER_CLUMP)
#define MEM_LARGE_BLOCK 4095   // a block larger than this is a system allocation of its own
#define MEM_TAIL_SIZE 4        // room for the trailing sentinel byte
#define MEM_FREED_FILL 0xBF    // freed clumps and pool records

typedef struct mempool_s mempool_t;
typedef struct memclump_s memclump_t;

// Directly in front of every block's data; its size keeps the data 8-aligned on 32 and 64 bits.
typedef struct alignas(MEMUNIT) memheader_s
{
	struct memheader_s *next, *prev;
	mempool_t *pool;
	memclump_t *clump; // NULL for a large block
	size_t size;       // as the caller asked
	const char *filename;
	uint32_t fileline;
	uint32_t sentinel1;
} memheader_t;

struct memclump_s
{
	alignas(MEMUNIT) byte block[MEMCLUMPSIZE];
	uint32_t sentinel1;
	uint32_t bits[MEMBITINTS]; // unit u is bit u % 32 of word u / 32, set while in use
	uint32_t sentinel2;
	size_t blocksinuse;        // units
	size_t largestavailable;   // upper bound of the longest free run; 0 after a failed search
	memclump_t *chain;
};

struct mempool_s
{
	uint32_t sentinel1;
	memheader_t *chain;      // newest first
	memclump_t *clumpchain;  // creation order
	size_t totalsize;        // asked for, over the live blocks
	size_t realsize;         // held from the system
	size_t lastchecksize;    // totalsize at the last listing
	mempool_t *next;
	const char *filename;
	int fileline;
	char name[64];
	uint32_t sentinel2;
};

// A new empty pool, its name cut to 63 characters; out of memory is fatal.
poolhandle_t _Mem_AllocPool(const char *name, const char *filename, int fileline);
// size zero-filled bytes, 8-aligned; NULL for size 0. A NULL pool or out of memory is fatal.
void *_Mem_Alloc(poolhandle_t poolptr, size_t size, const char *filename, int fileline);
// A block of size bytes in poolptr with the old data (cut to size), the old block freed. A NULL
// memptr allocates; size 0 or the old size returns memptr unchanged.
void *_Mem_Realloc(poolhandle_t poolptr, void *memptr, size_t size, const char *filename, int fileline);
// Frees a block; NULL, a pointer that is no live block and damaged sentinels are fatal.
void _Mem_Free(void *data, const char *filename, int fileline);
// Frees every block of the pool; the pool stays.
void _Mem_EmptyPool(poolhandle_t poolptr, const char *filename, int fileline);
// Frees the pool with its blocks and clears *poolptr; NULL is ignored, a freed pool is fatal.
void _Mem_FreePool(poolhandle_t *poolptr, const char *filename, int fileline);
// Checks every pool, block and clump; damage is fatal.
void _Mem_Check(const char *filename, int fileline);
// Checks one block's header and trailing sentinel; damage, or no live block at data, is fatal.
void Mem_CheckHeaderSentinels(void *data, const char *filename, int fileline);
// True when data is the data address of a live block of poolptr (of any pool when NULL);
// never reads memory at data.
qboolean Mem_IsAllocatedExt(poolhandle_t poolptr, void *data);
// After a full check, prints the pool count, the bytes asked for and the bytes held.
void Mem_PrintStats(void);
// After a full check, prints each pool's size and its change since the last listing, and every
// block of at least minallocationsize bytes with its allocation site.
void Mem_PrintList(size_t minallocationsize);

// What callers use: the macros pass the caller's file and line.
#define Mem_AllocPool(name) _Mem_AllocPool(name, __FILE__, __LINE__)
#define Mem_Alloc(pool, size) _Mem_Alloc(pool, size, __FILE__, __LINE__)
#define Mem_Realloc(pool, ptr, size) _Mem_Realloc(pool, ptr, size, __FILE__, __LINE__)
#define Mem_Free(mem) _Mem_Free(mem, __FILE__, __LINE__)
#define Mem_EmptyPool(pool) _Mem_EmptyPool(pool, __FILE__, __LINE__)
#define Mem_FreePool(pool) _Mem_FreePool(pool, __FILE__, __LINE__)
#define Mem_Check() _Mem_Check(__FILE__, __LINE__)
#define Mem_CheckAlloc(pool, data) Mem_IsAllocatedExt(pool, data)
