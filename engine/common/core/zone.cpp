// zone.cpp — named memory pools with sentinels, clumps for small blocks, and the memlist listings.
#include <stdlib.h>
#include <string.h>
#include "zone.h"
#include "system.h"

// With TALVEX_MEM_DIRECT every block is its own system allocation, so that the address
// sanitizer and valgrind see each block's bounds and lifetime.
#ifdef TALVEX_MEM_DIRECT
static constexpr bool mem_direct = true;
#else
static constexpr bool mem_direct = false;
#endif

static_assert(sizeof(memheader_t) % MEMUNIT == 0, "block data must stay 8-aligned");
static_assert(offsetof(memclump_t, block) == 0, "clump units start at the clump's address");

static mempool_t *poolchain; // newest first

// The pool code's own record of every live block, kept apart from the blocks in an
// open-addressing table from the system allocator. A pointer is looked up here before its
// header is touched, so a stale or foreign pointer never makes the pool code read memory that
// was returned to the system, and the header's fields are compared with what was recorded.
typedef struct
{
	memheader_t *hdr; // NULL: empty slot
	mempool_t *pool;
	memclump_t *clump;
	size_t size;
	const char *filename;
} memrecord_t;

static struct
{
	memrecord_t *slots;
	size_t capacity; // a power of two, or 0
	size_t count;
} memlive;

static size_t Mem_RecordSlot(const memheader_t *hdr)
{
	const uint64_t key = (uint64_t)(uintptr_t)hdr / MEMUNIT;
	return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & (memlive.capacity - 1);
}

static memrecord_t *Mem_FindRecord(const memheader_t *hdr)
{
	if (!memlive.count || !hdr)
		return NULL;
	for (size_t i = Mem_RecordSlot(hdr);; i = (i + 1) & (memlive.capacity - 1)) {
		if (memlive.slots[i].hdr == hdr)
			return &memlive.slots[i];
		if (!memlive.slots[i].hdr)
			return NULL;
	}
}

static void Mem_PlaceRecord(const memrecord_t *rec)
{
	size_t i = Mem_RecordSlot(rec->hdr);
	while (memlive.slots[i].hdr)
		i = (i + 1) & (memlive.capacity - 1);
	memlive.slots[i] = *rec;
}

// Makes room for one more record before anything else changes; false when out of memory.
static qboolean Mem_ReserveRecord(void)
{
	if ((memlive.count + 1) * 2 <= memlive.capacity)
		return true;
	const size_t capacity = memlive.capacity ? memlive.capacity * 2 : 1024;
	memrecord_t *slots = (memrecord_t *)calloc(capacity, sizeof(*slots));
	if (!slots)
		return false;
	memrecord_t *old = memlive.slots;
	const size_t oldcapacity = memlive.capacity;
	memlive.slots = slots;
	memlive.capacity = capacity;
	for (size_t i = 0; i < oldcapacity; i++)
		if (old[i].hdr)
			Mem_PlaceRecord(&old[i]);
	free(old);
	return true;
}

// Linear probing without tombstones: the records after the hole that probed past it move back.
static void Mem_RemoveRecord(memrecord_t *rec)
{
	const size_t mask = memlive.capacity - 1;
	size_t hole = (size_t)(rec - memlive.slots);
	for (size_t i = (hole + 1) & mask; memlive.slots[i].hdr; i = (i + 1) & mask) {
		const size_t home = Mem_RecordSlot(memlive.slots[i].hdr);
		if (((i - home) & mask) >= ((i - hole) & mask)) {
			memlive.slots[hole] = memlive.slots[i];
			hole = i;
		}
	}
	memlive.slots[hole].hdr = NULL;
	memlive.count--;
}

static memheader_t *Mem_HeaderOf(const void *data)
{
	return (memheader_t *)((uintptr_t)data - sizeof(memheader_t));
}

static byte *Mem_DataOf(memheader_t *hdr)
{
	return (byte *)hdr + sizeof(memheader_t);
}

static size_t Mem_Units(size_t size)
{
	return (sizeof(memheader_t) + size + MEM_TAIL_SIZE + MEMUNIT - 1) / MEMUNIT;
}

// The allocation site as the messages show it: a header whose name pointer is not the recorded
// one was overwritten and is not followed.
static const char *Mem_AllocFile(const memrecord_t *rec)
{
	const char *name = rec->hdr->filename;
	if (!name || name != rec->filename || strnlen(name, 128) == 128)
		return "<corrupted>";
	return name;
}

enum { MEMHDR_OK, MEMHDR_SENTINEL1, MEMHDR_SENTINEL2 };

// The header counts as its first sentinel: any field that differs from the record is damage.
static int Mem_HeaderState(const memrecord_t *rec)
{
	const memheader_t *hdr = rec->hdr;
	if (hdr->sentinel1 != MEMHEADER_SENTINEL1 || hdr->pool != rec->pool || hdr->clump != rec->clump
		|| hdr->size != rec->size || hdr->filename != rec->filename)
		return MEMHDR_SENTINEL1;
	if (((const byte *)hdr)[sizeof(memheader_t) + rec->size] != MEMHEADER_SENTINEL2)
		return MEMHDR_SENTINEL2;
	return MEMHDR_OK;
}

static int Mem_ClumpState(const memclump_t *clump)
{
	if (clump->sentinel1 != MEMCLUMP_SENTINEL)
		return 1;
	return clump->sentinel2 != MEMCLUMP_SENTINEL ? 2 : 0;
}

static int Mem_PoolState(const mempool_t *pool)
{
	if (pool->sentinel1 != MEMPOOL_SENTINEL)
		return 1;
	return pool->sentinel2 != MEMPOOL_SENTINEL ? 2 : 0;
}

// Reports a damaged pool record as "<who>: trashed pool sentinel N (allocpool at ..., <what> at ...)".
static qboolean Mem_CheckPool(const mempool_t *pool, const char *who, const char *what, const char *filename, int fileline)
{
	const int state = Mem_PoolState(pool);
	if (state)
		Sys_Error("%s: trashed pool sentinel %i (allocpool at %s:%i, %s at %s:%i)\n", who, state, pool->filename,
			pool->fileline, what, filename, fileline);
	return state == 0;
}

// A block's neighbours must be live blocks that point back at it.
static qboolean Mem_IsLinked(const memrecord_t *rec)
{
	const memheader_t *hdr = rec->hdr;
	if (hdr->prev ? !Mem_FindRecord(hdr->prev) || hdr->prev->next != hdr : rec->pool->chain != hdr)
		return false;
	return !hdr->next || (Mem_FindRecord(hdr->next) && hdr->next->prev == hdr);
}

poolhandle_t _Mem_AllocPool(const char *name, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)calloc(1, sizeof(*pool));
	if (!pool) {
		Sys_Error("Mem_AllocPool: out of memory (allocpool at %s:%i)\n", filename, fileline);
		return NULL;
	}
	pool->sentinel1 = MEMPOOL_SENTINEL;
	pool->sentinel2 = MEMPOOL_SENTINEL;
	pool->filename = filename;
	pool->fileline = fileline;
	pool->realsize = sizeof(*pool);
	Q_strncpy(pool->name, name, sizeof(pool->name));
	pool->next = poolchain;
	poolchain = pool;
	return (poolhandle_t)pool;
}

static qboolean Mem_UnitUsed(const memclump_t *clump, size_t u)
{
	return (clump->bits[u / 32] >> (u % 32)) & 1;
}

static void Mem_MarkUnits(memclump_t *clump, size_t start, size_t n, qboolean used)
{
	for (size_t u = start; u < start + n; u++) {
		if (used)
			clump->bits[u / 32] |= 1u << (u % 32);
		else
			clump->bits[u / 32] &= ~(1u << (u % 32));
	}
}

// First fit: the lowest start unit below 8000 - n whose n units are all free.
static qboolean Mem_FindUnits(const memclump_t *clump, size_t n, size_t *start)
{
	for (size_t u = 0; u < MEMUNITS_PER_CLUMP - n;) {
		if (u % 32 == 0 && clump->bits[u / 32] == 0xFFFFFFFFu) {
			u += 32; // a full word holds no start
			continue;
		}
		if (Mem_UnitUsed(clump, u)) {
			u++;
			continue;
		}
		size_t end = u + 1;
		while (end < u + n && !Mem_UnitUsed(clump, end))
			end++;
		if (end == u + n) {
			*start = u;
			return true;
		}
		u = end + 1;
	}
	return false;
}

// Places n units in the pool's clumps, adding a clump when none has room.
static memheader_t *Mem_AllocUnits(mempool_t *pool, size_t n, memclump_t **out, const char *filename, int fileline)
{
	memclump_t **link = &pool->clumpchain;
	size_t start = 0;
	memclump_t *clump;
	for (clump = pool->clumpchain; clump; link = &clump->chain, clump = clump->chain) {
		const int state = Mem_ClumpState(clump);
		if (state) {
			if (state == 1)
				Sys_Error("Mem_Alloc: trashed clump sentinel 1 (alloc at %s:%d)\n", filename, fileline);
			else
				Sys_Error("Mem_Alloc: trashed clump sentinel 2 (alloc at %s:%d)\n", filename, fileline);
			return NULL;
		}
		if (n <= clump->largestavailable) {
			if (Mem_FindUnits(clump, n, &start))
				break;
			clump->largestavailable = 0;
		}
	}
	if (!clump) {
		clump = (memclump_t *)calloc(1, sizeof(*clump));
		if (!clump) {
			Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline);
			return NULL;
		}
		pool->realsize += sizeof(*clump);
		clump->sentinel1 = MEMCLUMP_SENTINEL;
		clump->sentinel2 = MEMCLUMP_SENTINEL;
		clump->largestavailable = MEMUNITS_PER_CLUMP - n;
		*link = clump;
		start = 0;
	}
	Mem_MarkUnits(clump, start, n, true);
	clump->blocksinuse += n;
	*out = clump;
	return (memheader_t *)(clump->block + start * MEMUNIT);
}

void *_Mem_Alloc(poolhandle_t poolptr, size_t size, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)poolptr;
	if (!size)
		return NULL;
	if (!pool) {
		Sys_Error("Mem_Alloc: pool == NULL (alloc at %s:%i)\n", filename, fileline);
		return NULL;
	}
	memheader_t *hdr;
	memclump_t *clump = NULL;
	if (size > SIZE_MAX - sizeof(memheader_t) - MEM_TAIL_SIZE || !Mem_ReserveRecord()) {
		Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline);
		return NULL;
	}
	if (mem_direct || size > MEM_LARGE_BLOCK) {
		const size_t real = sizeof(memheader_t) + size + MEM_TAIL_SIZE;
		hdr = (memheader_t *)malloc(real);
		if (!hdr) {
			Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)\n", filename, fileline);
			return NULL;
		}
		pool->realsize += real;
	} else if (!(hdr = Mem_AllocUnits(pool, Mem_Units(size), &clump, filename, fileline))) {
		return NULL;
	}
	pool->totalsize += size;

	hdr->sentinel1 = MEMHEADER_SENTINEL1;
	hdr->filename = filename;
	hdr->fileline = (uint32_t)fileline;
	hdr->size = size;
	hdr->pool = pool;
	hdr->clump = clump;
	hdr->prev = NULL;
	hdr->next = pool->chain;
	if (pool->chain)
		pool->chain->prev = hdr;
	pool->chain = hdr;
	byte *data = Mem_DataOf(hdr);
	data[size] = MEMHEADER_SENTINEL2;
	memset(data, 0, size);

	const memrecord_t rec = { hdr, pool, clump, size, filename };
	Mem_PlaceRecord(&rec);
	memlive.count++;
	return data;
}

// Runs the checks of a free on data; the live record, or NULL after a fatal error returned.
static memrecord_t *Mem_CheckFree(void *data, const char *filename, int fileline)
{
	if (!data) {
		Sys_Error("Mem_Free: data == NULL (called at %s:%i)\n", filename, fileline);
		return NULL;
	}
	memrecord_t *rec = Mem_FindRecord(Mem_HeaderOf(data));
	if (!rec) {
		Sys_Error("Mem_Free: not allocated or double freed (free at %s:%i)\n", filename, fileline);
		return NULL;
	}
	switch (Mem_HeaderState(rec)) {
	case MEMHDR_SENTINEL1:
		Sys_Error("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)\n",
			Mem_AllocFile(rec), rec->hdr->fileline, filename, fileline);
		return NULL;
	case MEMHDR_SENTINEL2:
		Sys_Error("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)\n",
			Mem_AllocFile(rec), rec->hdr->fileline, filename, fileline);
		return NULL;
	}
	if (!Mem_IsLinked(rec)) {
		Sys_Error("Mem_Free: not allocated or double freed (free at %s:%i)\n", filename, fileline);
		return NULL;
	}
	// Checked before anything changes, so that shutdown after the error finds a whole pool.
	const int clumpstate = rec->clump ? Mem_ClumpState(rec->clump) : 0;
	if (clumpstate == 1)
		Sys_Error("Mem_Free: trashed clump sentinel 1 (free at %s:%i)\n", filename, fileline);
	else if (clumpstate == 2)
		Sys_Error("Mem_Free: trashed clump sentinel 2 (free at %s:%i)\n", filename, fileline);
	return clumpstate ? NULL : rec;
}

static void Mem_ReleaseClumpUnits(mempool_t *pool, memclump_t *clump, memheader_t *hdr, size_t size)
{
	const size_t n = Mem_Units(size);
	Mem_MarkUnits(clump, (size_t)((byte *)hdr - clump->block) / MEMUNIT, n, false);
	clump->blocksinuse -= n;
	if (clump->blocksinuse) {
		clump->largestavailable = MEMUNITS_PER_CLUMP - clump->blocksinuse;
		return;
	}
	memclump_t **link = &pool->clumpchain;
	while (*link != clump)
		link = &(*link)->chain;
	*link = clump->chain;
	pool->realsize -= sizeof(*clump);
	memset(clump, MEM_FREED_FILL, sizeof(*clump));
	free(clump);
}

// False when a check failed and its fatal error returned.
static qboolean Mem_FreeBlock(void *data, const char *filename, int fileline)
{
	memrecord_t *rec = Mem_CheckFree(data, filename, fileline);
	if (!rec)
		return false;
	memheader_t *hdr = rec->hdr;
	mempool_t *pool = rec->pool;
	memclump_t *clump = rec->clump;
	const size_t size = rec->size;
	Mem_RemoveRecord(rec);

	if (hdr->prev)
		hdr->prev->next = hdr->next;
	else
		pool->chain = hdr->next;
	if (hdr->next)
		hdr->next->prev = hdr->prev;
	pool->totalsize -= size;

	if (clump) {
		Mem_ReleaseClumpUnits(pool, clump, hdr, size);
		return true;
	}
	pool->realsize -= sizeof(memheader_t) + size + MEM_TAIL_SIZE;
	free(hdr);
	return true;
}

void _Mem_Free(void *data, const char *filename, int fileline)
{
	Mem_FreeBlock(data, filename, fileline);
}

void *_Mem_Realloc(poolhandle_t poolptr, void *memptr, size_t size, const char *filename, int fileline)
{
	if (!size)
		return memptr;
	if (!memptr)
		return _Mem_Alloc(poolptr, size, filename, fileline);
	// The old block passes the free's checks before a byte of it is read.
	const memrecord_t *rec = Mem_CheckFree(memptr, filename, fileline);
	if (!rec)
		return NULL;
	const size_t oldsize = rec->size;
	if (size == oldsize)
		return memptr;
	void *nb = _Mem_Alloc(poolptr, size, filename, fileline);
	if (!nb)
		return NULL;
	memcpy(nb, memptr, size < oldsize ? size : oldsize);
	_Mem_Free(memptr, filename, fileline);
	return nb;
}

static qboolean Mem_FreeBlocks(mempool_t *pool, const char *filename, int fileline)
{
	while (pool->chain)
		if (!Mem_FreeBlock(Mem_DataOf(pool->chain), filename, fileline))
			return false;
	return true;
}

void _Mem_EmptyPool(poolhandle_t poolptr, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)poolptr;
	if (!pool) {
		Sys_Error("Mem_EmptyPool: pool == NULL (emptypool at %s:%i)\n", filename, fileline);
		return;
	}
	if (!Mem_CheckPool(pool, "Mem_EmptyPool", "emptypool", filename, fileline))
		return;
	Mem_FreeBlocks(pool, filename, fileline);
}

void _Mem_FreePool(poolhandle_t *poolptr, const char *filename, int fileline)
{
	mempool_t *pool = (mempool_t *)*poolptr;
	if (!pool)
		return;
	mempool_t **link = &poolchain;
	while (*link && *link != pool)
		link = &(*link)->next;
	if (!*link) {
		Sys_Error("Mem_FreePool: pool already free (freepool at %s:%i)\n", filename, fileline);
		return;
	}
	if (!Mem_CheckPool(pool, "Mem_FreePool", "freepool", filename, fileline))
		return;
	// The blocks go first: a check that fails leaves the pool whole and listed.
	if (!Mem_FreeBlocks(pool, filename, fileline))
		return;
	*link = pool->next;
	memset(pool, MEM_FREED_FILL, sizeof(*pool));
	free(pool);
	*poolptr = NULL;
	if (!poolchain) {
		// every block belongs to a pool, so the record table is empty too
		free(memlive.slots);
		memlive.slots = NULL;
		memlive.capacity = 0;
	}
}

qboolean Mem_IsAllocatedExt(poolhandle_t poolptr, void *data)
{
	if (!data)
		return false;
	const memrecord_t *rec = Mem_FindRecord(Mem_HeaderOf(data));
	return rec && (!poolptr || rec->pool == (mempool_t *)poolptr);
}

// Mem_CheckHeaderSentinels; false after its fatal error returned.
static qboolean Mem_CheckBlock(void *data, const char *filename, int fileline)
{
	if (!data) {
		Sys_Error("Mem_CheckSentinels: data == NULL (sentinel check at %s:%i)\n", filename, fileline);
		return false;
	}
	const memrecord_t *rec = Mem_FindRecord(Mem_HeaderOf(data));
	if (!rec) {
		// not a live block: nothing at data may be read, and its allocation site is unknown
		Sys_Error("Mem_CheckSentinels: trashed header sentinel 1 (block allocated at %s:%i, sentinel check at %s:%i)\n",
			"<corrupted>", 0, filename, fileline);
		return false;
	}
	switch (Mem_HeaderState(rec)) {
	case MEMHDR_SENTINEL1:
		Sys_Error("Mem_CheckSentinels: trashed header sentinel 1 (block allocated at %s:%i, sentinel check at %s:%i)\n",
			Mem_AllocFile(rec), rec->hdr->fileline, filename, fileline);
		return false;
	case MEMHDR_SENTINEL2:
		Sys_Error("Mem_CheckSentinels: trashed header sentinel 2 (block allocated at %s:%i, sentinel check at %s:%i)\n",
			Mem_AllocFile(rec), rec->hdr->fileline, filename, fileline);
		return false;
	}
	return true;
}

void Mem_CheckHeaderSentinels(void *data, const char *filename, int fileline)
{
	Mem_CheckBlock(data, filename, fileline);
}

static qboolean Mem_CheckPoolBlocks(const mempool_t *pool, const char *filename, int fileline)
{
	for (memheader_t *hdr = pool->chain; hdr; hdr = hdr->next) {
		if (!Mem_CheckBlock(Mem_DataOf(hdr), filename, fileline))
			return false;
		if (hdr->next && !Mem_FindRecord(hdr->next)) {
			// the link is part of this block's header
			const memrecord_t *rec = Mem_FindRecord(hdr);
			Sys_Error("Mem_CheckSentinels: trashed header sentinel 1 (block allocated at %s:%i, sentinel check at %s:%i)\n",
				Mem_AllocFile(rec), hdr->fileline, filename, fileline);
			return false;
		}
	}
	return true;
}

static qboolean Mem_CheckAll(const char *filename, int fileline)
{
	for (const mempool_t *pool = poolchain; pool; pool = pool->next) {
		if (!Mem_CheckPool(pool, "Mem_CheckSentinelsGlobal", "sentinel check", filename, fileline))
			return false;
	}
	for (const mempool_t *pool = poolchain; pool; pool = pool->next)
		if (!Mem_CheckPoolBlocks(pool, filename, fileline))
			return false;
	for (const mempool_t *pool = poolchain; pool; pool = pool->next) {
		for (const memclump_t *clump = pool->clumpchain; clump; clump = clump->chain) {
			const int state = Mem_ClumpState(clump);
			if (state == 1)
				Sys_Error("Mem_CheckClumpSentinels: trashed sentinel 1 (sentinel check at %s:%i)\n", filename, fileline);
			else if (state == 2)
				Sys_Error("Mem_CheckClumpSentinels: trashed sentinel 2 (sentinel check at %s:%i)\n", filename, fileline);
			if (state)
				return false;
		}
	}
	return true;
}

void _Mem_Check(const char *filename, int fileline)
{
	Mem_CheckAll(filename, fileline);
}

void Mem_PrintStats(void)
{
	if (!Mem_CheckAll(__FILE__, __LINE__))
		return;
	unsigned long count = 0;
	size_t total = 0, real = 0;
	for (const mempool_t *pool = poolchain; pool; pool = pool->next) {
		count++;
		total += pool->totalsize;
		real += pool->realsize;
	}
	Msg("^3%lu^7 memory pools, totalling: ^1%s\n", count, Q_pretifymem((float)total, 2));
	Msg("Total allocated size: ^1%s\n", Q_pretifymem((float)real, 2));
}

void Mem_PrintList(size_t minallocationsize)
{
	if (!Mem_CheckAll(__FILE__, __LINE__))
		return;
	Msg("memory pool list:\n  ^3size                    name\n");
	for (mempool_t *pool = poolchain; pool; pool = pool->next) {
		const unsigned long kb = (unsigned long)((pool->totalsize + 1023) / 1024);
		const unsigned long realkb = (unsigned long)((pool->realsize + 1023) / 1024);
		if (pool->totalsize != pool->lastchecksize) {
			// unsigned difference, read back as signed: a shrunken pool shows a negative change
			const long change = (long)(unsigned long)(pool->totalsize - pool->lastchecksize);
			Msg("%5luk (%5luk actual) %s (^7%+3li byte change)\n", kb, realkb, pool->name, change);
		} else {
			Msg("%5luk (%5luk actual) %s\n", kb, realkb, pool->name);
		}
		pool->lastchecksize = pool->totalsize;
		for (const memheader_t *hdr = pool->chain; hdr; hdr = hdr->next)
			if (hdr->size >= minallocationsize)
				Msg("%10lu bytes allocated at %s:%i\n", (unsigned long)hdr->size, hdr->filename, (int)hdr->fileline);
	}
}
