// Memory pools: accounting, clumps, realloc, membership, listings and the fatal checks.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include "common.h"

#ifdef TALVEX_MEM_DIRECT
// With TALVEX_MEM_DIRECT every block is a system allocation of its own, so no clumps exist. The
// tests that look at clumps branch on this flag or skip themselves.
static const bool direct = true;
#else
static const bool direct = false;
#endif

// The handle is the address of the pool's own structure, so this cast lets the tests read its
// counters and chains. The result is valid only until the pool is freed.
static mempool_t *P(poolhandle_t h)
{
	return (mempool_t *)h;
}

// A block's header lies directly in front of its data, so stepping back one memheader_t from the
// caller's pointer reaches it. This holds only for the exact pointer an allocation returned, and
// only while the block is live.
static memheader_t *Hdr(void *data)
{
	return (memheader_t *)data - 1;
}

// What a block costs its pool when it is a system allocation of its own.
static size_t LargeCost(size_t size)
{
	// The sum is not rounded up: blocks of 4095 and 4096 bytes differ by exactly one byte in
	// realsize.
	return size + sizeof(memheader_t) + 4;
}

// Two counters are followed here: totalsize adds up the bytes callers asked for, while realsize
// also takes in the pool structure, headers and clumps.
TEST(Zone, AllocZeroFilledAlignedAndCounted)
{
	poolhandle_t pool = Mem_AllocPool("test");
	EXPECT_STREQ(P(pool)->name, "test");
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));

	// A request for zero bytes gives NULL and leaves both counters and the block chain as they
	// were, so there is nothing to free afterwards.
	EXPECT_EQ(Mem_Alloc(pool, 0), nullptr);
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	EXPECT_EQ(P(pool)->chain, nullptr);

	size_t total = 0;
	// The sizes lie on both sides of the 8-byte alignment and of the 4096-byte limit for large
	// blocks. The running total goes 1, 8, 16, 116, 4211, 8307, 108307.
	for (size_t size : { 1, 7, 8, 100, 4095, 4096, 100000 }) {
		byte *p = (byte *)Mem_Alloc(pool, size);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((uintptr_t)p % 8, 0u) << size;
		for (size_t i = 0; i < size; i++)
			ASSERT_EQ(p[i], 0) << size << " at " << i;
		memset(p, 0xAA, size); // the whole block is the caller's: no sentinel may trip
		total += size;
		EXPECT_EQ(P(pool)->totalsize, total);
	}
	// This has no result to compare: a damaged sentinel would end the process, so coming back from
	// the call is the proof that the fills stayed inside their blocks.
	Mem_Check();
	// The blocks are still live here. Freeing the pool releases them too, and the handle is
	// cleared through its address, which is why it is passed by pointer.
	Mem_FreePool(&pool);
	EXPECT_EQ(pool, nullptr);
	Mem_FreePool(&pool); // a NULL handle is ignored
}

// The limit is tested from both sides: 4095 bytes still fit a clump, 4096 get a system allocation.
// In the first case realsize grows by a whole clump, however small the block is.
TEST(Zone, LargeBlockThreshold)
{
	poolhandle_t pool = Mem_AllocPool("threshold");
	void *small = Mem_Alloc(pool, 4095);
	if (direct) {
		EXPECT_EQ(Hdr(small)->clump, nullptr);
		EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + LargeCost(4095));
	} else {
		EXPECT_NE(Hdr(small)->clump, nullptr);
		EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + sizeof(memclump_t));
	}
	// Taken after the small block, so that the checks on the large one hold in both modes.
	const size_t before = P(pool)->realsize;
	void *large = Mem_Alloc(pool, 4096);
	EXPECT_EQ(Hdr(large)->clump, nullptr);
	EXPECT_EQ(P(pool)->realsize, before + LargeCost(4096));
	EXPECT_EQ(P(pool)->totalsize, 4095u + 4096u);

	// The large block goes first, so realsize must fall back to exactly the small block's share.
	// Freeing the small one then empties its clump, and the pool costs only its own structure
	// again.
	Mem_Free(large);
	EXPECT_EQ(P(pool)->realsize, before);
	Mem_Free(small);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	EXPECT_EQ(P(pool)->totalsize, 0u);
	Mem_FreePool(&pool);
}

TEST(Zone, ClumpsFillReuseAndRelease)
{
	if (direct)
		GTEST_SKIP() << "no clumps when every block goes to the system";
	poolhandle_t pool = Mem_AllocPool("clumps");
	// Blocks of 4000 bytes take 505 units on 32-bit and 508 on 64-bit: a clump holds 15.
	std::vector<void *> blocks;
	// The pool has no clump before the first allocation, so blocks.empty() is needed to enter the
	// loop. It then runs while realsize shows exactly one clump; the 16th block opens a second one
	// and ends it, which is why one is subtracted below.
	while (P(pool)->realsize == sizeof(mempool_t) + sizeof(memclump_t) || blocks.empty())
		blocks.push_back(Mem_Alloc(pool, 4000));
	const size_t first_clump = blocks.size() - 1;
	EXPECT_EQ(first_clump, 15u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + 2 * sizeof(memclump_t));
	memclump_t *second = Hdr(blocks.back())->clump;
	EXPECT_NE(second, Hdr(blocks.front())->clump);
	EXPECT_EQ(P(pool)->clumpchain->chain, second); // clumps stay in creation order

	// First fit: a hole in the full first clump is found again by a block of the same size.
	void *hole = blocks[3];
	// The other 14 blocks keep the first clump in use, so realsize must not change. The second
	// clump has plenty of room as well, so getting the old address back shows that the search
	// starts at the oldest clump.
	Mem_Free(hole);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + 2 * sizeof(memclump_t));
	blocks[3] = Mem_Alloc(pool, 4000);
	EXPECT_EQ(blocks[3], hole);

	// The second clump's only block goes: the clump goes with it.
	Mem_Free(blocks.back());
	// The pointer must leave the list, or the loop below would free it a second time, which is
	// fatal.
	blocks.pop_back();
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t) + sizeof(memclump_t));
	EXPECT_EQ(P(pool)->clumpchain->chain, nullptr);
	for (void *b : blocks)
		Mem_Free(b);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	EXPECT_EQ(P(pool)->clumpchain, nullptr);
	Mem_FreePool(&pool);
}

// Random sizes, every byte written, random free order: overlapping blocks or a wrong bitmap
// would show as a damaged pattern, a trashed sentinel or a pool that does not come back empty.
TEST(Zone, MixedBlocksKeepTheirBytes)
{
	poolhandle_t pool = Mem_AllocPool("mixed");
	// The fixed seed gives the same sequence of sizes and frees on each run, so a failure can be
	// repeated.
	std::mt19937 rng(1234);
	struct Block { byte *p; size_t size; byte fill; };
	std::vector<Block> live;
	for (int round = 0; round < 3000; round++) {
		// About one round in three frees a block, so the pool grows over the run while holes keep
		// opening for later blocks.
		if (!live.empty() && rng() % 3 == 0) {
			const size_t i = rng() % live.size();
			for (size_t k = 0; k < live[i].size; k++)
				ASSERT_EQ(live[i].p[k], live[i].fill);
			Mem_Free(live[i].p);
			// The last entry takes the freed one's place, which avoids shifting the vector. The
			// order of the list is lost, but blocks are picked at random anyway.
			live[i] = live.back();
			live.pop_back();
			continue;
		}
		// One block in eight has 4000 to 4199 bytes and so falls on either side of the large block
		// limit; the rest have 1 to 300 bytes and share clumps unless the build is direct.
		const size_t size = rng() % 8 == 0 ? 4000 + rng() % 200 : 1 + rng() % 300;
		// The lowest bit is forced on so that the fill is never zero, for example 0x40 becomes
		// 0x41. Otherwise a zero-filled new block laid over this one could go unnoticed.
		Block b = { (byte *)Mem_Alloc(pool, size), size, (byte)(rng() | 1) };
		memset(b.p, b.fill, size);
		live.push_back(b);
	}
	Mem_Check();
	for (const Block &b : live) {
		for (size_t k = 0; k < b.size; k++)
			ASSERT_EQ(b.p[k], b.fill);
		Mem_Free(b.p);
	}
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	Mem_FreePool(&pool);
}

TEST(Zone, Realloc)
{
	poolhandle_t pool = Mem_AllocPool("realloc");
	poolhandle_t other = Mem_AllocPool("other");

	// With NULL as the old block, realloc acts as a plain allocation.
	byte *p = (byte *)Mem_Realloc(pool, NULL, 16);
	ASSERT_TRUE(Mem_IsAllocatedExt(pool, p));
	for (int i = 0; i < 16; i++)
		p[i] = (byte)(i + 1);
	// The same size and a size of zero both hand back the block untouched. Zero does not free it:
	// p is still used below.
	EXPECT_EQ(Mem_Realloc(pool, p, 16), p);
	EXPECT_EQ(Mem_Realloc(pool, p, 0), p);

	// Shrinking also moves the data to a new block and frees the old one, so the old address is no
	// longer allocated and totalsize is 8, not 24.
	byte *shrunk = (byte *)Mem_Realloc(pool, p, 8);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(shrunk[i], i + 1);
	EXPECT_FALSE(Mem_IsAllocatedExt(NULL, p));
	EXPECT_EQ(P(pool)->totalsize, 8u);

	// Only the 8 bytes of the shrunk block are carried over. Bytes 8 to 4999 must be zero, so the
	// values 9 to 16 once written to the first block must not reappear.
	byte *grown = (byte *)Mem_Realloc(pool, shrunk, 5000);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(grown[i], i + 1);
	for (int i = 8; i < 5000; i++)
		ASSERT_EQ(grown[i], 0) << i;
	EXPECT_EQ(P(pool)->totalsize, 5000u);

	// The new block belongs to the pool argument.
	byte *moved = (byte *)Mem_Realloc(other, grown, 100);
	// Growing out of one pool and into another moves the accounting too: the first pool drops from
	// 5000 bytes to 0 and the second rises to 100. The byte at index 7 still holds the 8 written
	// at the start.
	EXPECT_TRUE(Mem_IsAllocatedExt(other, moved));
	EXPECT_EQ(moved[7], 8);
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(other)->totalsize, 100u);
	Mem_FreePool(&other);
	Mem_FreePool(&pool);
}

TEST(Zone, IsAllocatedExt)
{
	poolhandle_t a = Mem_AllocPool("a");
	poolhandle_t b = Mem_AllocPool("b");
	byte *small = (byte *)Mem_Alloc(a, 32);
	byte *large = (byte *)Mem_Alloc(a, 10000);
	byte *gone = (byte *)Mem_Alloc(b, 32);
	// This was the pool's only block, so its memory goes back to the system. Asking about the
	// address later must give false although nothing of the pool lies there any more.
	Mem_Free(gone);
	int local = 0;

	// A NULL pool means a search through all pools, while a given pool must own the block. Only
	// the exact start of a block counts: 8 bytes to either side is a miss. Addresses that never
	// came from a pool give false instead of ending the process.
	const struct { poolhandle_t pool; const void *ptr; bool live; } cases[] = {
		{ a, small, true }, { NULL, small, true }, { b, small, false },
		{ a, large, true }, { NULL, large, true },
		{ a, small + 8, false }, { a, small - 8, false }, { NULL, gone, false },
		{ NULL, &local, false }, { NULL, NULL, false }, { NULL, (void *)(uintptr_t)8, false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(!!Mem_IsAllocatedExt(c.pool, (void *)c.ptr), c.live) << (c.ptr == small ? "small" : "");
	Mem_FreePool(&b);
	Mem_FreePool(&a);
}

TEST(Zone, EmptyAndFreePool)
{
	poolhandle_t pool = Mem_AllocPool("empty");
	poolhandle_t keep = Mem_AllocPool("keep");
	void *kept = Mem_Alloc(keep, 50);
	std::vector<void *> blocks;
	// Small and large sizes are mixed so that both clump blocks and system allocations have to be
	// released.
	for (size_t size : { 10, 5000, 200, 70000, 3 })
		blocks.push_back(Mem_Alloc(pool, size));

	// Emptying drops the blocks and clumps but keeps the pool structure, so the handle stays
	// valid. Other pools are not touched, which the kept block shows.
	Mem_EmptyPool(pool);
	EXPECT_EQ(P(pool)->totalsize, 0u);
	EXPECT_EQ(P(pool)->realsize, sizeof(mempool_t));
	EXPECT_EQ(P(pool)->chain, nullptr);
	EXPECT_EQ(P(pool)->clumpchain, nullptr);
	for (void *p : blocks)
		EXPECT_FALSE(Mem_IsAllocatedExt(NULL, p));
	EXPECT_TRUE(Mem_IsAllocatedExt(keep, kept));

	void *again = Mem_Alloc(pool, 20); // an emptied pool stays usable
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, again));
	Mem_FreePool(&pool);
	EXPECT_EQ(pool, nullptr);
	EXPECT_FALSE(Mem_IsAllocatedExt(NULL, again));
	EXPECT_TRUE(Mem_IsAllocatedExt(keep, kept));
	Mem_FreePool(&keep);
}

// Captures the listing and the totals together. Printing also stores each pool's size as the base
// for the next change column, so every call affects what the following one shows.
static std::string Listing(size_t minsize)
{
	testing::internal::CaptureStdout();
	Mem_PrintList(minsize);
	Mem_PrintStats();
	return testing::internal::GetCapturedStdout();
}

TEST(Zone, MemlistChangeColumn)
{
	poolhandle_t quiet = Mem_AllocPool("quiet pool");
	poolhandle_t busy = Mem_AllocPool("busy pool");
	void *q = _Mem_Alloc(quiet, 300, "quiet.c", 5);
	// The output is dropped; the call only sets the base sizes, quiet at 300 bytes and busy at 0.
	// The next listing can then show +2000 for busy and nothing for quiet, whose name is followed
	// directly by the line end.
	Listing(0);

	void *b = _Mem_Alloc(busy, 2000, "busy.c", 42);
	std::string out = Listing(0);
	EXPECT_NE(out.find("memory pool list:\n"), std::string::npos) << out;
	EXPECT_NE(out.find("busy pool (+2000 byte change)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("quiet pool\n"), std::string::npos) << out;
	EXPECT_NE(out.find("      2000 bytes allocated at busy.c:42\n"), std::string::npos) << out;
	EXPECT_NE(out.find("       300 bytes allocated at quiet.c:5\n"), std::string::npos) << out;
	EXPECT_NE(out.find("2 memory pools, totalling: "), std::string::npos) << out;
	EXPECT_NE(out.find("Total allocated size: "), std::string::npos) << out;
	EXPECT_LT(out.find("busy pool"), out.find("quiet pool")); // newest first

	// Nothing was allocated since the last listing, so the change column is gone. The minimum
	// hides single blocks, not pools: the 300-byte line disappears, and the 2000 bytes of busy are
	// shown as 2k.
	out = Listing(1000);
	EXPECT_EQ(out.find("byte change"), std::string::npos) << out;
	EXPECT_NE(out.find("    2k (   "), std::string::npos) << out;
	EXPECT_EQ(out.find("quiet.c"), std::string::npos) << out; // below the minimum

	Mem_Free(b);
	out = Listing(1000);
	EXPECT_NE(out.find("busy pool (-2000 byte change)\n"), std::string::npos) << out;
	Mem_Free(q);
	Mem_FreePool(&busy);
	Mem_FreePool(&quiet);
}

// Every fatal path: the process ends with code 1 and the message on standard error.
TEST(ZoneDeathTest, BlockMisuse)
{
	// Each case runs in a child process, so the damage it does cannot reach the next one. The
	// messages are regular expressions searched for in standard error, hence the escaped
	// parentheses.
	const struct { const char *what; void (*run)(); const char *msg; } cases[] = {
		{ "free NULL", [] { _Mem_Free(NULL, "free.c", 3); },
			"Mem_Free: data == NULL \\(called at free.c:3\\)" },
		{ "alloc from NULL", [] { _Mem_Alloc(NULL, 1, "alloc.c", 4); },
			"Mem_Alloc: pool == NULL \\(alloc at alloc.c:4\\)" },
		{ "double free, clump still in use", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			// This block keeps the clump alive, so the second free meets memory that still belongs
			// to the pool but no longer holds a live block.
			Mem_Alloc(pool, 10);
			void *p = Mem_Alloc(pool, 10);
			Mem_Free(p);
			_Mem_Free(p, "free.c", 22);
		}, "Mem_Free: not allocated or double freed \\(free at free.c:22\\)" },
		{ "double free, clump returned", [] {
			// Here the only block takes its clump with it, so the second free has to be recognised
			// after the memory behind the pointer was returned.
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = Mem_Alloc(pool, 10);
			Mem_Free(p);
			_Mem_Free(p, "free.c", 23);
		}, "Mem_Free: not allocated or double freed \\(free at free.c:23\\)" },
		{ "double free, large block", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = Mem_Alloc(pool, 10000);
			Mem_Free(p);
			_Mem_Free(p, "free.c", 24);
		}, "Mem_Free: not allocated or double freed \\(free at free.c:24\\)" },
		{ "free of a foreign pointer", [] {
			static char buffer[64];
			_Mem_Free(buffer + 32, "free.c", 25);
		}, "Mem_Free: not allocated or double freed \\(free at free.c:25\\)" },
		{ "one byte past the end", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			char *p = (char *)_Mem_Alloc(pool, 10, "alloc.c", 11);
			// The end sentinel starts right after the 10 requested bytes, without padding, so a
			// single stray byte is enough to trip it.
			p[10] = 0;
			_Mem_Free(p, "free.c", 22);
		}, "Mem_Free: trashed header sentinel 2 \\(alloc at alloc.c:11, free at free.c:22\\)" },
		{ "one byte past a large block", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			char *p = (char *)_Mem_Alloc(pool, 5000, "alloc.c", 12);
			p[5000] = 0;
			_Mem_Free(p, "free.c", 26);
		}, "Mem_Free: trashed header sentinel 2 \\(alloc at alloc.c:12, free at free.c:26\\)" },
		{ "header sentinel", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = _Mem_Alloc(pool, 10, "alloc.c", 13);
			Hdr(p)->sentinel1 = 0;
			_Mem_Free(p, "free.c", 27);
		}, "Mem_Free: trashed header sentinel 1 \\(alloc at alloc.c:13, free at free.c:27\\)" },
		{ "header name overwritten", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = _Mem_Alloc(pool, 10, "alloc.c", 14);
			// An unusable name pointer is reported as damage to sentinel 1, and the message prints
			// a placeholder instead of reading through it. The line number was not touched and
			// still appears as 14.
			Hdr(p)->filename = (const char *)(uintptr_t)0x10;
			_Mem_Free(p, "free.c", 28);
		}, "Mem_Free: trashed header sentinel 1 \\(alloc at <corrupted>:14, free at free.c:28\\)" },
		{ "realloc of a freed block", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = Mem_Alloc(pool, 5000);
			Mem_Free(p);
			// The freed block is reported with Mem_Free's message, but with the file and line of
			// the realloc call.
			_Mem_Realloc(pool, p, 10, "realloc.c", 7);
		}, "Mem_Free: not allocated or double freed \\(free at realloc.c:7\\)" },
		{ "check past the end", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			char *p = (char *)_Mem_Alloc(pool, 10, "alloc.c", 15);
			p[10] = 1;
			_Mem_Check("chk.c", 5);
		}, "Mem_CheckSentinels: trashed header sentinel 2 \\(block allocated at alloc.c:15, sentinel check at chk.c:5\\)" },
		{ "check one block's header", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = _Mem_Alloc(pool, 10, "alloc.c", 16);
			Hdr(p)->sentinel1 = 0;
			Mem_CheckHeaderSentinels(p, "chk.c", 6);
		}, "Mem_CheckSentinels: trashed header sentinel 1 \\(block allocated at alloc.c:16, sentinel check at chk.c:6\\)" },
		{ "check NULL", [] { Mem_CheckHeaderSentinels(NULL, "chk.c", 7); },
			"Mem_CheckSentinels: data == NULL \\(sentinel check at chk.c:7\\)" },
		{ "listing finds damage", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			char *p = (char *)_Mem_Alloc(pool, 10, "alloc.c", 17);
			p[10] = 1;
			// The listing checks sentinels as it goes. The expected text stops before the place of
			// the check, which is not passed in here.
			Mem_PrintList(0);
		}, "Mem_CheckSentinels: trashed header sentinel 2 \\(block allocated at alloc.c:17" },
	};
	for (const auto &c : cases)
		EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.msg) << c.what;
}

TEST(ZoneDeathTest, PoolMisuse)
{
	const struct { const char *what; void (*run)(); const char *msg; } cases[] = {
		{ "empty NULL", [] { _Mem_EmptyPool(NULL, "e.c", 1); },
			"Mem_EmptyPool: pool == NULL \\(emptypool at e.c:1\\)" },
		{ "free twice", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			// Freeing clears the handle, and a NULL handle is ignored, so a copy is needed to
			// present the stale address.
			poolhandle_t copy = pool;
			Mem_FreePool(&pool);
			_Mem_FreePool(&copy, "f.c", 2);
		}, "Mem_FreePool: pool already free \\(freepool at f.c:2\\)" },
		{ "empty, sentinel 1", [] {
			// The place of creation is given explicitly because the pool keeps it and the message
			// repeats it.
			poolhandle_t pool = _Mem_AllocPool("p", "ap.c", 9);
			P(pool)->sentinel1 = 0;
			_Mem_EmptyPool(pool, "e.c", 3);
		}, "Mem_EmptyPool: trashed pool sentinel 1 \\(allocpool at ap.c:9, emptypool at e.c:3\\)" },
		{ "free, sentinel 2", [] {
			poolhandle_t pool = _Mem_AllocPool("p", "ap.c", 9);
			P(pool)->sentinel2 = 0;
			_Mem_FreePool(&pool, "f.c", 4);
		}, "Mem_FreePool: trashed pool sentinel 2 \\(allocpool at ap.c:9, freepool at f.c:4\\)" },
		{ "check, sentinel 2", [] {
			poolhandle_t pool = _Mem_AllocPool("p", "ap.c", 9);
			P(pool)->sentinel2 = 0;
			_Mem_Check("chk.c", 5);
		}, "Mem_CheckSentinelsGlobal: trashed pool sentinel 2 \\(allocpool at ap.c:9, sentinel check at chk.c:5\\)" },
		{ "block damage stops the pool's free", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			char *p = (char *)_Mem_Alloc(pool, 10, "alloc.c", 18);
			p[10] = 1;
			// Freeing a pool checks its blocks as an ordinary free does, so the message is
			// Mem_Free's, with the place of the pool's free as the place of the block's.
			_Mem_FreePool(&pool, "f.c", 6);
		}, "Mem_Free: trashed header sentinel 2 \\(alloc at alloc.c:18, free at f.c:6\\)" },
	};
	for (const auto &c : cases)
		EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.msg) << c.what;
}

TEST(ZoneDeathTest, ClumpDamage)
{
	if (direct)
		GTEST_SKIP() << "no clumps when every block goes to the system";
	// The clump's first sentinel follows its last unit: a block there that runs over hits it.
	const struct { const char *what; void (*run)(); const char *msg; } cases[] = {
		{ "alloc", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			// The first allocation exists only to create a clump to damage. The next one finds the
			// damage when it turns to that clump for room.
			Hdr(Mem_Alloc(pool, 10))->clump->sentinel1 = 0;
			_Mem_Alloc(pool, 10, "alloc.c", 1);
		}, "Mem_Alloc: trashed clump sentinel 1 \\(alloc at alloc.c:1\\)" },
		{ "free", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			void *p = Mem_Alloc(pool, 10);
			Hdr(p)->clump->sentinel2 = 0;
			_Mem_Free(p, "free.c", 2);
		}, "Mem_Free: trashed clump sentinel 2 \\(free at free.c:2\\)" },
		{ "check", [] {
			poolhandle_t pool = Mem_AllocPool("p");
			Hdr(Mem_Alloc(pool, 10))->clump->sentinel1 = 0;
			_Mem_Check("chk.c", 3);
		}, "Mem_CheckClumpSentinels: trashed sentinel 1 \\(sentinel check at chk.c:3\\)" },
	};
	for (const auto &c : cases)
		EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.msg) << c.what;
}

// A block that runs over into its neighbour's header: the neighbour's damaged links and fields
// are reported, never followed.
TEST(ZoneDeathTest, OverrunIntoNeighbour)
{
	if (direct)
		GTEST_SKIP() << "neighbours share a clump only when clumps are used";
	const struct { const char *what; size_t upto; const char *msg; } cases[] = {
		{ "links", offsetof(memheader_t, pool), "Mem_Free: not allocated or double freed \\(free at free.c:9\\)" },
		{ "fields", offsetof(memheader_t, fileline),
			"Mem_Free: trashed header sentinel 1 \\(alloc at <corrupted>:8, free at free.c:9\\)" },
	};
	for (const auto &c : cases) {
		// The child leaves with code 2 if the second header does not follow the first block, so an
		// unexpected layout fails the test. The fill covers the gap up to that header plus upto
		// bytes: a gap of 8 and an upto of 16 would write 24 bytes.
		EXPECT_EXIT({
			poolhandle_t pool = Mem_AllocPool("p");
			byte *a = (byte *)Mem_Alloc(pool, 16);
			byte *b = (byte *)_Mem_Alloc(pool, 16, "alloc.c", 8);
			if ((byte *)Hdr(b) < a + 16)
				exit(2); // not laid out one after the other
			memset(a + 16, 0x55, (size_t)((byte *)Hdr(b) - (a + 16)) + c.upto);
			_Mem_Free(b, "free.c", 9);
		}, testing::ExitedWithCode(1), c.msg) << c.what;
	}
}
