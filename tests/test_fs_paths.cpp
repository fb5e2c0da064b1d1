// Search paths and lookups over a generated game tree: precedence, game-directory-only and
// trusted scopes, WAD lumps as files, the write directory, names matched without regard to case.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include "fs_local.h"
#include "fs_test_env.h"

// A test writes its tree first and then calls Start, which builds the search path from the game
// descriptions on disk. Archives must be in place by then to be mounted. Lookups walk the
// resulting list from front to back and the first match wins.
class FsPaths : public FsRoot
{
protected:
	// zirov (the base game) and mod (based on zirov), each with its description.
	void MakeGames()
	{
		Write("zirov/gameinfo.txt", "title \"Zirov\"\n");
		Write("mod/gameinfo.txt", "title \"Mod\"\nbasedir \"zirov\"\n");
	}

	std::string LoadText(const char *name, int scope = false)
	{
		fs_offset_t size = 0;
		byte *data = FS_LoadFile(name, &size, scope);
		if (!data)
			return "<none>";
		std::string text((char *)data, size);
		Mem_Free(data);
		return text;
	}

	std::vector<std::string> SearchPathNames()
	{
		std::vector<std::string> names;
		// The list order is the precedence order. A node stands for a pack, a WAD or a plain
		// directory, and only a directory node is named by its own filename.
		for (const searchpath_t *sp = FS_GetSearchPaths(); sp; sp = sp->next)
			names.push_back(sp->pack ? sp->pack->filename : sp->wad ? sp->wad->filename : sp->filename);
		return names;
	}
};

TEST_F(FsPaths, LooseFilesBeatLaterPacksWhichBeatEarlierOnes)
{
	MakeGames();
	Write("mod/pak0.pak", FsTest_MakePak({ { "models/a.mdl", "pak0" }, { "only0.txt", "zero" } }));
	Write("mod/pak1.pak", FsTest_MakePak({ { "models/a.mdl", "pak1" } }));
	Start("mod");
	// Both packs hold this name and pak1 wins because it is mounted later. only0.txt exists only
	// in pak0, so the lookup falls through to it.
	EXPECT_EQ(LoadText("models/a.mdl"), "pak1");
	EXPECT_EQ(LoadText("only0.txt"), "zero");
	Write("mod/models/a.mdl", "loose");
	EXPECT_EQ(LoadText("models/a.mdl"), "loose");

	// a file of the base game is found, but not by a game-directory-only lookup
	Write("zirov/base.txt", "base");
	EXPECT_EQ(LoadText("base.txt"), "base");
	EXPECT_EQ(LoadText("base.txt", true), "<none>");
	EXPECT_TRUE(FS_FileExists("base.txt", false));
	EXPECT_FALSE(FS_FileExists("base.txt", true));

	// The index starts at -2, which neither outcome produces. A hit inside a pack sets it to 0 or
	// more, and a loose file sets it to -1.
	int index = -2;
	searchpath_t *sp = FS_FindFile("only0.txt", &index, false);
	ASSERT_NE(sp, nullptr);
	ASSERT_NE(sp->pack, nullptr);
	// A file inside a pack has no time of its own here and reports that of the pack.
	EXPECT_EQ(FS_FileTime("only0.txt", false), (int64_t)sp->pack->filetime);
	EXPECT_GE(index, 0);
	FS_FindFile("models/a.mdl", &index, false);
	EXPECT_EQ(index, -1);
}

TEST_F(FsPaths, PrecedenceOfTheWholeHierarchy)
{
	MakeGames();
	Write("ro/mod/gameinfo.txt", "title \"Mod\"\nbasedir \"zirov\"\n");
	Write("ro/zirov/gameinfo.txt", "title \"Zirov\"\n");
	// This has to be set before Start, which builds the search path from it.
	Q_snprintf(host.rodir, sizeof(host.rodir), "%s/ro", root.c_str());
	Start("mod");
	const std::string ro = root + "/ro";
	// The running game adds its custom, own and downloaded directories and then its read-only
	// copy. A base game adds only its own directory and its read-only copy, so every directory of
	// mod comes before those of zirov.
	const std::vector<std::string> expected = { "mod/custom/", "mod/", "mod/downloaded/", ro + "/mod/", "zirov/", ro + "/zirov/" };
	EXPECT_EQ(SearchPathNames(), expected);

	const std::string out = Test_Command("fs_path");
	EXPECT_TRUE(Contains(out, "Current search path:\n"));
	EXPECT_TRUE(Contains(out, "mod/custom/ custom\n"));
	EXPECT_TRUE(Contains(out, "mod/ gamedir\n"));
	EXPECT_TRUE(Contains(out, ro + "/mod/ rodir\n"));
	EXPECT_LT(out.find("mod/custom/"), out.find("mod/ gamedir"));

	// The rescan has to replace the list rather than add to it, or each directory would appear
	// twice.
	Test_Command("fs_rescan");
	EXPECT_EQ(SearchPathNames(), expected); // the bases of bases included
	Test_Command("fs_clearpaths");
	EXPECT_TRUE(SearchPathNames().empty());
}

TEST_F(FsPaths, WadLumpsAreFilesOfTheirFolder)
{
	MakeGames();
	Write("zirov/gfx.wad", FsTest_MakeWad({ { "conchars", TYP_GFXPIC, "font" } }));
	Start();
	// The WAD's base name acts as the folder and the lump type as the extension. A name without a
	// folder matches as well, but a different folder or extension doesn't.
	EXPECT_EQ(LoadText("gfx/conchars.lmp"), "font");
	EXPECT_EQ(LoadText("conchars.lmp"), "font");
	EXPECT_EQ(LoadText("other/conchars.lmp"), "<none>");
	EXPECT_EQ(LoadText("gfx/conchars.mip"), "<none>");
	EXPECT_EQ(LoadText("gfx/conchars.lmp", true), "<none>"); // WAD nodes belong to no game
	EXPECT_EQ(FS_Open("gfx/conchars.lmp", "rb", false), nullptr); // lumps are not files
}

TEST_F(FsPaths, OpenNormalisesAndRefusesPaths)
{
	MakeGames();
	Write("zirov/maps/x.bsp", "map");
	ASSERT_EQ(mkfifo((root + "/zirov/maps/pipe.bsp").c_str(), 0600), 0);
	Start();
	// Backslashes become slashes and leading slashes are dropped before the check, so \\maps\x.bsp
	// opens. A doubled slash further in, a colon or a parent step is refused. The plain name maps
	// is a valid path but a directory, so it doesn't open.
	const struct { const char *name; bool opens; } cases[] = {
		{ "maps/x.bsp", true }, { "//maps/x.bsp", true }, { "maps\\x.bsp", true }, { "\\\\maps\\x.bsp", true },
		{ "../x", false }, { "..\\zirov\\maps\\x.bsp", false }, { "x:y", false }, { "maps//x.bsp", false },
		{ "maps/", false }, { "", false }, { "maps", false },
	};
	// only regular files open: a FIFO is refused without waiting for a writer
	EXPECT_EQ(FS_SysOpen("zirov/maps/pipe.bsp", "rb"), nullptr);
	EXPECT_EQ(FS_SysOpen("zirov/maps/pipe.bsp", "wb"), nullptr);
	for (const auto &c : cases) {
		file_t *f = FS_Open(c.name, "rb", false);
		EXPECT_EQ(f != nullptr, c.opens) << c.name;
		// This runs for the refused names too, so FS_Close has to accept a null handle.
		FS_Close(f);
	}
	// Opening for writing creates the missing folders logs and logs/a inside the game directory.
	file_t *f = FS_Open("logs/a/b.log", "wt", false);
	ASSERT_NE(f, nullptr);
	FS_Close(f);
	EXPECT_TRUE(Exists("zirov/logs/a/b.log"));
	EXPECT_EQ(FS_Open("../escape.txt", "w", false), nullptr);
	EXPECT_FALSE(Exists("escape.txt"));
}

TEST_F(FsPaths, LoadWriteRenameDelete)
{
	MakeGames();
	Write("zirov/empty.txt", "");
	Start();
	fs_offset_t size = -1;
	// Unlike FS_LoadDirectFile, this returns null for an empty file, so the result can't tell an
	// empty file from a missing one. FS_FileTime can, since it gives -1 for a missing file.
	EXPECT_EQ(FS_LoadFile("empty.txt", &size, false), nullptr);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(FS_LoadFile("missing.txt", &size, false), nullptr);
	EXPECT_EQ(FS_FileSize("missing.txt", false), 0);
	EXPECT_EQ(FS_FileTime("missing.txt", false), -1);

	Write("zirov/maps.lst", "old");
	EXPECT_TRUE(FS_WriteFile("maps.lst", "new list", 8));
	EXPECT_EQ(Read("zirov/maps.lst"), "new list");
	// No temporary file may be left beside the list once it has been replaced.
	EXPECT_FALSE(Exists("zirov/maps.lst.tmp"));
	EXPECT_EQ(FS_FileSize("maps.lst", false), 8);
	EXPECT_FALSE(FS_WriteFile("../maps.lst", "x", 1));

	EXPECT_TRUE(FS_Rename("maps.lst", "renamed.lst"));
	EXPECT_EQ(Read("zirov/renamed.lst"), "new list");
	// The target name is checked like the source, so a file can't be moved out of the game
	// directory.
	EXPECT_FALSE(FS_Rename("renamed.lst", "../out.lst"));
	EXPECT_FALSE(FS_Rename("", "x"));
	EXPECT_FALSE(FS_Delete("../zirov/renamed.lst"));
	EXPECT_TRUE(FS_Delete("renamed.lst"));
	EXPECT_FALSE(Exists("zirov/renamed.lst"));
	EXPECT_FALSE(FS_Delete(""));

	const char *disk = FS_GetDiskPath("empty.txt", false);
	ASSERT_NE(disk, nullptr);
	// The result is relative to the root and includes the game directory.
	EXPECT_STREQ(disk, "zirov/empty.txt");
}

TEST_F(FsPaths, NamesAreMatchedWithoutRegardToCase)
{
	MakeGames();
	Write("zirov/Maps/Dm_X.bsp", "map");
	// These three names differ only in case, so the tree needs a file system that keeps them
	// apart.
	Write("zirov/sound/Readme.txt", "upper R");
	Write("zirov/sound/readme.txt", "exact");
	Write("zirov/sound/README.TXT", "all caps");
	Write("zirov/Text/B.txt", "capital B");
	Write("zirov/Text/b.TXT", "small b");
	Start();
	EXPECT_EQ(LoadText("maps/dm_x.bsp"), "map");
	EXPECT_EQ(LoadText("MAPS\\DM_X.BSP"), "map");
	EXPECT_EQ(LoadText("sound/readme.txt"), "exact");             // an exact name wins
	// No file has exactly this spelling. README.TXT sorts first because its second letter E (0x45)
	// comes before e (0x65).
	EXPECT_EQ(LoadText("SOUND/Readme.TXT"), "all caps");          // else the first variant in byte order
	EXPECT_EQ(LoadText("text/b.txt"), "capital B");
	EXPECT_STREQ(FS_GetDiskPath("maps/DM_X.BSP", false), "zirov/Maps/Dm_X.bsp");

	// writes reuse the spelling on disk and every change is seen at once
	file_t *f = FS_Open("MAPS/new.txt", "w", false);
	ASSERT_NE(f, nullptr);
	FS_Close(f);
	EXPECT_TRUE(Exists("zirov/Maps/new.txt"));
	EXPECT_TRUE(FS_FileExists("maps/NEW.TXT", false));
	EXPECT_TRUE(FS_WriteFile("maps/Dm_x.BSP", "replaced", 8));
	EXPECT_EQ(Read("zirov/Maps/Dm_X.bsp"), "replaced");
	EXPECT_TRUE(FS_Delete("maps/new.TXT"));
	// The lookup above has already found this file, so a remembered entry must be gone after the
	// delete.
	EXPECT_FALSE(FS_FileExists("maps/new.txt", false));
	EXPECT_FALSE(Exists("zirov/Maps/new.txt"));
}

TEST_F(FsPaths, DownloadedFilesAreResourcesOnly)
{
	MakeGames();
	Write("zirov/downloaded/config.cfg", "bind x quit");
	Write("zirov/downloaded/sound/hit.wav", "wav");
	// Both archives are in place before Start, so only the rule for downloaded/ keeps them from
	// being mounted.
	Write("zirov/downloaded/evil.pak", FsTest_MakePak({ { "server.cfg", "rcon_password x" } }));
	Write("zirov/downloaded/evil.wad", FsTest_MakeWad({ { "conchars", TYP_GFXPIC, "x" } }));
	Write("zirov/server.cfg", "hostname ok");
	Start();
	EXPECT_EQ(LoadText("sound/hit.wav"), "wav");
	// downloaded/ counts as part of the game directory in a game-directory-only lookup.
	EXPECT_EQ(LoadText("sound/hit.wav", true), "wav");
	EXPECT_EQ(LoadText("config.cfg"), "bind x quit");
	EXPECT_EQ(LoadText("config.cfg", FS_TRUSTED), "<none>");
	// The scope flags combine as bits, and FS_TRUSTED still leaves out downloaded/ when the
	// game-directory scope would include it.
	EXPECT_EQ(LoadText("config.cfg", FS_TRUSTED | FS_GAMEDIRONLY), "<none>");
	EXPECT_EQ(LoadText("server.cfg", FS_TRUSTED), "hostname ok");
	EXPECT_FALSE(FS_FileExists("config.cfg", FS_TRUSTED));
	// The search follows the same scopes as a load: config.cfg is left out and server.cfg is the
	// one match. The result and its names are released with a single Mem_Free.
	search_t *found = FS_Search("*.cfg", true, FS_TRUSTED);
	ASSERT_NE(found, nullptr);
	ASSERT_EQ(found->numfilenames, 1);
	EXPECT_STREQ(found->filenames[0], "server.cfg");
	Mem_Free(found);
	// nor is it listed when named through the game directory
	EXPECT_EQ(FS_Search("Downloaded/*.cfg", true, FS_TRUSTED), nullptr);
	found = FS_Search("downloaded/*.cfg", true, false);
	ASSERT_NE(found, nullptr);
	EXPECT_STREQ(found->filenames[0], "downloaded/config.cfg");
	Mem_Free(found);
	for (const searchpath_t *sp = FS_GetSearchPaths(); sp; sp = sp->next)
		EXPECT_TRUE(!sp->pack && !sp->wad) << "an archive of downloaded/ was opened";
	EXPECT_EQ(LoadText("conchars.lmp"), "<none>");
}

TEST_F(FsPaths, AddedDirectoriesGoFirstUntilTheNextRescan)
{
	MakeGames();
	Write("zirov/a.txt", "game");
	Write("extra/a.txt", "extra");
	Start();
	// A directory added with these flags also counts for game-directory-only lookups. It isn't
	// part of any game description, so a rescan, which rebuilds the list, drops it.
	FS_AddGameDirectory("extra/", FS_PATH_NOWRITE | FS_PATH_CUSTOM);
	EXPECT_EQ(LoadText("a.txt"), "extra");
	EXPECT_EQ(LoadText("a.txt", true), "extra");
	FS_Rescan();
	EXPECT_EQ(LoadText("a.txt"), "game");
}

TEST_F(FsPaths, AFailedWriteLeavesTheOldFileWhole)
{
	MakeGames();
	Write("zirov/maps.lst", "old list");
	Start();
	// writes past 100 bytes fail with EFBIG: the short write must not replace the file
	struct rlimit saved;
	getrlimit(RLIMIT_FSIZE, &saved);
	// The default action of this signal ends the process. Ignoring it turns the oversized write
	// into an ordinary error that the code can report.
	signal(SIGXFSZ, SIG_IGN);
	// Only the soft limit is lowered. The hard limit stays, so the saved value can be restored
	// without extra rights.
	struct rlimit small = { 100, saved.rlim_max };
	setrlimit(RLIMIT_FSIZE, &small);
	const std::string big(1000, 'b');
	testing::internal::CaptureStdout();
	const qboolean written = FS_WriteFile("maps.lst", big.data(), (fs_offset_t)big.size());
	const qboolean described = FS_WriteGameInfo("zirov/gameinfo.txt", SI.GameInfo);
	file_t *f = FS_Open("printed.txt", "w", false);
	const int first = FS_Printf(f, "%s", big.substr(0, 60).c_str());
	const int second = FS_Printf(f, "%s", big.substr(0, 60).c_str());
	FS_Close(f);
	// The limit goes back up before any check runs, so nothing written afterwards is held to 100
	// bytes. That is why the results are kept in variables until then.
	setrlimit(RLIMIT_FSIZE, &saved);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(written);
	EXPECT_TRUE(Contains(out, "FS_WriteFile: failed on maps.lst"));
	EXPECT_EQ(Read("zirov/maps.lst"), "old list");
	EXPECT_FALSE(Exists("zirov/maps.lst.tmp"));
	EXPECT_FALSE(described); // the description is longer than 100 bytes too
	EXPECT_EQ(first, 60);
	EXPECT_EQ(second, -1); // only 40 of these 60 bytes fit
	EXPECT_EQ(Read("zirov/gameinfo.txt"), "title \"Zirov\"\n");
}

// Times past 2038 and sizes past 2 GB on both architectures: a loose file and a pack keep their
// time, and a file too large for the formats is seen, then refused by its size.
TEST_F(FsPaths, LateTimesAndLargeFiles)
{
	MakeGames();
	Write("zirov/late.txt", "x");
	Write("zirov/late.pak", FsTest_MakePak({ { "inpak.txt", "y" } }));
	// This is above 2147483647, the largest signed 32-bit value, so a time cut to 32 bits anywhere
	// on the way would come out negative.
	const int64_t y2100 = 4102444800; // 2100-01-01
	for (const char *name : { "zirov/late.txt", "zirov/late.pak" }) {
		timespec times[2] = {};
		times[0].tv_sec = times[1].tv_sec = (time_t)y2100;
		// The times are set before Start, so the pack is mounted with the late one and passes it
		// on to inpak.txt.
		ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, 0), 0) << name << ": " << strerror(errno);
	}
	const int fd = open((root + "/zirov/big.dat").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	// The cast comes before the shift because 3 << 30 is 3221225472, too large for an int.
	ASSERT_EQ(ftruncate(fd, (off_t)3 << 30), 0) << strerror(errno); // sparse: no block is written
	close(fd);
	Start();
	EXPECT_EQ(FS_FileTime("late.txt", false), y2100);
	EXPECT_EQ(FS_FileTime("inpak.txt", false), y2100);

	EXPECT_TRUE(FS_FileExists("big.dat", false));
	EXPECT_GT(FS_FileTime("big.dat", false), 0);
	// A non-null start value makes the check below prove that FS_Open itself returned null.
	file_t *f = (file_t *)1;
	const std::string out = Blackbox_CaptureStdout([&] { f = FS_Open("big.dat", "rb", false); });
	EXPECT_EQ(f, nullptr);
	EXPECT_TRUE(Contains(out, "FS_SysOpen: Cannot lseek file: File too large\n")) << out;
}

TEST_F(FsPaths, RescanSeesFilesMadeBehindItsBack)
{
	MakeGames();
	Start();
	// This miss comes before the file exists. A result kept from it would hide the new file if the
	// rescan didn't drop it.
	EXPECT_FALSE(FS_FileExists("maps/x.bsp", false));
	Write("zirov/MAPS/X.bsp", "made elsewhere");
	Test_Command("fs_rescan");
	EXPECT_EQ(LoadText("maps/x.bsp"), "made elsewhere");
}

TEST_F(FsPaths, BasesThatNameEachOtherEndTheHierarchy)
{
	// The two descriptions form a loop, a to b to a, so following bases without a stop would never
	// end.
	Write("a/gameinfo.txt", "basedir \"b\"\n");
	Write("b/gameinfo.txt", "basedir \"a\"\n");
	Write("b/only_b.txt", "b");
	Start("a");
	// b's base is a again: added once more as a plain base, and the walk stops there
	EXPECT_EQ(SearchPathNames(), (std::vector<std::string> { "a/custom/", "a/", "a/downloaded/", "b/", "a/" }));
	EXPECT_EQ(LoadText("only_b.txt"), "b");
}
