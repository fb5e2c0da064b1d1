// Wildcard search, the game-library lookup and the interface table.
#include "fs_test_env.h"
#include "library.h"

// Builds a small game tree on disk, starts the filesystem over it and compares what wildcard
// search, library lookup, the interface table and the checksum commands give back. Packs and WADs
// are written before Start(), and the expected lists follow from which names are loose and which
// are packed. Names() turns a search result into a plain list; tests that must see the null of a
// refusal call FS_Search directly.
class FsSearch : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		Write("zirov/gameinfo.txt", "title \"Zirov\"\n");
	}

	// Copies the names out before the single Mem_Free, because the result must not be read after
	// it. A null result and one without names both come back as an empty list.
	std::vector<std::string> Names(const char *pattern, int caseinsensitive = true, int scope = false)
	{
		std::vector<std::string> names;
		search_t *found = FS_Search(pattern, caseinsensitive, scope);
		if (!found)
			return names;
		for (int i = 0; i < found->numfilenames; i++)
			names.push_back(found->filenames[i]);
		Mem_Free(found);
		return names;
	}
};

using List = std::vector<std::string>;

TEST_F(FsSearch, DirectoriesAndPacksSortedOnce)
{
	Write("zirov/maps/b.bsp", "");
	Write("zirov/maps/Dup.bsp", "");
	Write("zirov/maps/notes.txt", "");
	Write("zirov/pak0.pak", FsTest_MakePak({ { "maps/a.bsp", "1" }, { "maps/dup.bsp", "2" }, { "maps/sub/c.bsp", "3" },
		{ "sound/a/b.wav", "4" } }));
	Start();
	// a case-insensitive search lists loose names lowered, so a name in both places comes once
	EXPECT_EQ(Names("maps/*.bsp"), (List { "maps/a.bsp", "maps/b.bsp", "maps/dup.bsp" }));
	// Loose names take the pattern's spelling of the directory while packed ones keep their own,
	// so dup.bsp comes twice. Capital M sorts before small m, which puts the loose names first.
	EXPECT_EQ(Names("MAPS/*.BSP"), (List { "MAPS/b.bsp", "MAPS/dup.bsp", "maps/a.bsp", "maps/dup.bsp" }));
	EXPECT_EQ(Names("sound/*"), (List { "sound/a" })); // pack directories are listed by name
	// The star stops at a slash: the packed maps/sub/c.bsp shows up only as maps/sub.
	EXPECT_EQ(Names("maps/*"), (List { "maps/.", "maps/..", "maps/a.bsp", "maps/b.bsp", "maps/dup.bsp",
		"maps/notes.txt", "maps/sub" }));
	// a case-sensitive search keeps the disk's spelling; names inside packs always match without case
	EXPECT_EQ(Names("maps/*.bsp", false), (List { "maps/Dup.bsp", "maps/a.bsp", "maps/b.bsp", "maps/dup.bsp" }));
	EXPECT_EQ(Names("maps/DUP.bsp", false), (List { "maps/dup.bsp" }));

	EXPECT_TRUE(Names("nothing/*").empty());
}

TEST_F(FsSearch, RefusedPatterns)
{
	Start();
	for (const char *pattern : { ".hidden", "/etc/*", ":x", "\\x" }) {
		testing::internal::CaptureStdout();
		EXPECT_EQ(FS_Search(pattern, true, false), nullptr) << pattern;
		EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(),
			"FS_Search: don't use punctuation at the beginning of a search pattern!")) << pattern;
	}
	// This file lies beside the game directory, so null for the first two patterns means that
	// climbing out was refused, not that nothing matched.
	Write("secret/key.txt", "");
	for (const char *pattern : { "../secret/*", "maps/../../secret/*", "c:/*", "a//*" })
		EXPECT_EQ(FS_Search(pattern, true, false), nullptr) << pattern;
}

TEST_F(FsSearch, WadLumps)
{
	// The lump type decides the extension (conchars becomes .lmp, wall .mip, pal .pal), and the
	// pattern's directory selects the WAD by its name, so "other/" finds nothing here.
	Write("zirov/gfx.wad", FsTest_MakeWad({ { "conchars", TYP_GFXPIC, "f" }, { "wall", TYP_MIPTEX, "w" }, { "pal", TYP_PALETTE, "p" } }));
	Start();
	EXPECT_EQ(Names("*.lmp"), (List { "/conchars.lmp" }));
	EXPECT_EQ(Names("gfx/*.lmp"), (List { "gfx/conchars.lmp" }));
	EXPECT_EQ(Names("gfx/*.*"), (List { "gfx/conchars.lmp", "gfx/pal.pal", "gfx/wall.mip" }));
	EXPECT_TRUE(Names("other/*.lmp").empty());
	EXPECT_TRUE(Names("*.lmp", true, true).empty());
}

TEST_F(FsSearch, LibraryLookup)
{
	Write("zirov/dlls/ZIROV.so", "\x7f" "ELF");
	// Four mark bytes at offset 64 make the file count as encrypted. plain.dll has the same 68
	// bytes in length, so only the mark differs.
	Write("zirov/dlls/crypt.dll", std::string(64, 'M') + std::string("\x78\x56\x34\x12", 4));
	Write("zirov/dlls/plain.dll", std::string(68, 'M'));
	Write("zirov/pak0.pak", FsTest_MakePak({ { "dlls/packed.so", "x" } }));
	Write("zirov/downloaded/dlls/evil.so", "x");
	Start();

	// dllName keeps the request as given, while shortPath loses the leading "..\zirov\", gets
	// forward slashes and gains ".so".
	dll_user_t *lib = FS_FindLibrary("..\\zirov\\dlls\\ZIROV", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_STREQ(lib->dllName, "..\\zirov\\dlls\\ZIROV");
	EXPECT_STREQ(lib->shortPath, "dlls/ZIROV.so");
	EXPECT_STREQ(lib->fullPath, "zirov/dlls/ZIROV.so");
	EXPECT_FALSE(lib->custom_loader);
	EXPECT_FALSE(lib->encrypted);
	Mem_Free(lib);
	// the name keeps its case; the disk spelling is what the loader gets
	lib = FS_FindLibrary("dlls/zirov", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_STREQ(lib->shortPath, "dlls/zirov.so");
	EXPECT_STREQ(lib->fullPath, "zirov/dlls/ZIROV.so");
	Mem_Free(lib);

	lib = FS_FindLibrary("dlls/crypt.dll", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_TRUE(lib->encrypted);
	EXPECT_TRUE(lib->custom_loader);
	// An encrypted library is named by its path inside the filesystem, without "zirov/", because
	// the custom loader reads it.
	EXPECT_STREQ(lib->fullPath, "dlls/crypt.dll");
	Mem_Free(lib);
	EXPECT_FALSE(FS_CheckForCrypt("dlls/plain.dll"));
	EXPECT_FALSE(FS_CheckForCrypt("dlls/ZIROV.so"));

	// the loader reads a packed library through the filesystem
	lib = FS_FindLibrary("dlls/packed", false);
	ASSERT_NE(lib, nullptr);
	EXPECT_TRUE(lib->custom_loader);
	EXPECT_FALSE(lib->encrypted);
	EXPECT_STREQ(lib->fullPath, "dlls/packed.so");
	EXPECT_STREQ(lib->shortPath, "dlls/packed.so");
	Mem_Free(lib);
	EXPECT_EQ(FS_FindLibrary("dlls/evil", false), nullptr);
	EXPECT_EQ(FS_FindLibrary("", false), nullptr);

	// direct paths are on only during the lookup
	Write("rootlib.so", "x");
	lib = FS_FindLibrary("rootlib.so", true);
	ASSERT_NE(lib, nullptr);
	EXPECT_EQ(std::string(lib->fullPath), root + "/rootlib.so");
	Mem_Free(lib);
	// The answer is the same after the direct lookup that succeeded and after the plain one that
	// failed.
	EXPECT_EQ(FS_CheckNastyPath("../x", false), 2);
	EXPECT_EQ(FS_FindLibrary("rootlib.so", false), nullptr);
	EXPECT_EQ(FS_CheckNastyPath("../x", false), 2);
}

TEST_F(FsSearch, InterfaceTable)
{
	EXPECT_EQ(FS_GetAPI(NULL), 1);
	fs_api_t api;
	// Zeroed so that an entry the call failed to fill compares as null rather than as stack
	// garbage.
	memset(&api, 0, sizeof(api));
	ASSERT_EQ(FS_GetAPI(&api), 0);
	EXPECT_EQ(api.version, FS_API_VERSION);
	EXPECT_EQ(api.Open, &FS_Open);
	EXPECT_EQ(api.FindFile, &FS_FindFile);
	EXPECT_EQ(api.AddPack_Fullpath, &FS_AddPack_Fullpath);
	EXPECT_EQ(api.MemFree, &_Mem_Free);

	Start();
	void *block = api.MemAlloc(16, __FILE__, __LINE__);
	ASSERT_NE(block, nullptr);
	EXPECT_TRUE(Mem_IsAllocatedExt(fs_mempool, block));
	api.MemFree(block, __FILE__, __LINE__);
}

TEST_F(FsSearch, ChecksumCommands)
{
	Write("zirov/check.txt", "123456789");
	Start();
	EXPECT_TRUE(Contains(Test_Command("crc32"), "Use crc32 <path>\n"));
	EXPECT_TRUE(Contains(Test_Command("crc32 a b"), "Use crc32 <path>\n"));
	// The usual CRC-32 of "123456789" is 0xcbf43926; the command prints its bitwise complement, so
	// the final inversion is not applied.
	EXPECT_TRUE(Contains(Test_Command("crc32 check.txt"), "0x340bc6d9\n"));
	EXPECT_TRUE(Contains(Test_Command("md5"), "Use md5 <path>\n"));
	EXPECT_TRUE(Contains(Test_Command("md5 check.txt"), "25f9e794323b453885f5181f1b624d0b\n"));
	EXPECT_EQ(Test_Command("md5 missing.txt"), "");
	EXPECT_EQ(Test_Command("crc32 missing.txt"), "");
}
