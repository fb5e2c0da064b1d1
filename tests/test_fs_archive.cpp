// PAK and WAD archives: loaders, result codes, the checks of crafted tables, lookups and the
// WAD writer.
#include "fs_local.h"
#include "fs_test_env.h"

// Checks that the PAK and WAD code accepts sound archives and turns down damaged ones without
// touching them. Tests build an archive as a string, overwrite single fields by offset, write it
// into the test root and open it through the loaders, comparing result codes, printed messages and
// the entries that survive. The offsets follow the formats: a PAK has a 12-byte header and 64-byte
// directory records, a WAD a 12-byte header and 32-byte lump records. Both builders place the
// table at the end, which is why its start is computed back from the file size.
class FsArchive : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		Init();
	}

	// Returns the loader's result code and frees the pack if there is one. The code starts as -1,
	// so a loader that forgets to set it is noticed. Printed text is captured to keep the test log
	// quiet and handed over on request.
	int LoadCode(const std::string &name, std::string *out = nullptr)
	{
		int code = -1;
		testing::internal::CaptureStdout();
		pack_t *pack = FS_LoadPackPAK(name.c_str(), &code);
		const std::string text = testing::internal::GetCapturedStdout();
		if (out)
			*out = text;
		if (pack)
			FS_FreePack(pack);
		return code;
	}

	// A PAK header with the given directory fields and `dirbytes` zero bytes after it.
	void WritePakHeader(const std::string &name, int32_t dirofs, int32_t dirlen, size_t dirbytes)
	{
		// The fields are taken as given, so a header can promise a directory that the file doesn't
		// contain.
		std::string pak = "PACK";
		FsTest_Put32(pak, dirofs);
		FsTest_Put32(pak, dirlen);
		pak.append(dirbytes, '\0');
		Write(name, pak);
	}
};

TEST_F(FsArchive, PakResultCodes)
{
	// 65536 entries is the largest directory accepted, and this file really holds that many
	// records.
	std::string max = "PACK";
	FsTest_Put32(max, 12);
	FsTest_Put32(max, 64 * 65536);
	for (int i = 0; i < 65536; i++) {
		std::string name = "f" + std::to_string(i); // distinct names: no duplicate notes
		name.resize(56, '\0');
		max += name;
		FsTest_Put32(max, 0);
		FsTest_Put32(max, 0);
	}
	Write("max.pak", max);
	// No directory follows this header, so code 4 shows that the count is refused before any
	// record is read.
	WritePakHeader("toomany.pak", 12, 64 * 65537, 0);
	WritePakHeader("oddsize.pak", 12, 100, 100);
	WritePakHeader("empty.pak", 12, 0, 0);
	WritePakHeader("negative.pak", 12, -64, 0);
	WritePakHeader("pastend.pak", 1000, 64, 64);
	WritePakHeader("negofs.pak", -12, 64, 64);
	Write("short.pak", "PACK\1\0");
	Write("notpak.pak", "KCAP" + std::string(8, '\0'));
	// The codes tell the causes apart: 1 can't open, 2 wrong signature, 3 directory size not a
	// multiple of 64, 4 negative or too many entries, 5 no entries, 6 header or directory not
	// within the file.
	const struct { const char *name; int code; } cases[] = {
		{ "max.pak", 0 }, { "toomany.pak", 4 }, { "oddsize.pak", 3 }, { "empty.pak", 5 }, { "negative.pak", 4 },
		{ "pastend.pak", 6 }, { "negofs.pak", 6 }, { "short.pak", 6 }, { "notpak.pak", 2 }, { "missing.pak", 1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(LoadCode(c.name), c.code) << c.name;

	// An empty PAK is not mounted either, but it is no error, so nothing is printed about it.
	testing::internal::CaptureStdout();
	EXPECT_FALSE(FS_AddPack_Fullpath("empty.pak", NULL, false, 0));
	EXPECT_FALSE(Contains(testing::internal::GetCapturedStdout(), "unable to load pak"));
	testing::internal::CaptureStdout();
	EXPECT_FALSE(FS_AddPack_Fullpath("toomany.pak", NULL, false, 0));
	EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "FS_AddPack_Fullpath: unable to load pak \"toomany.pak\""));
}

TEST_F(FsArchive, PakEntriesAreSortedCutAndChecked)
{
	const std::string longname(60, 'n');
	std::string pak = FsTest_MakePak({ { "a.txt", "lower" }, { "b.txt", "bee" }, { "A.TXT", "upper" }, { longname, "long" },
		{ "bad/neg.txt", "x" }, { "bad/past.txt", "y" } });
	// the last two records point outside the file
	const size_t dir = pak.size() - 6 * 64;
	// Within a 64-byte record the name takes 56 bytes, the position follows at 56 and the length
	// at 60. Record 4 gets a negative position, record 5 a length far beyond the file.
	FsTest_Set32(pak, dir + 4 * 64 + 56, -5);
	FsTest_Set32(pak, dir + 5 * 64 + 60, 1 << 30);
	Write("dup.pak", pak);
	std::string out;
	testing::internal::CaptureStdout();
	pack_t *pack = FS_LoadPackPAK("dup.pak", NULL);
	out = testing::internal::GetCapturedStdout();
	ASSERT_NE(pack, nullptr);
	EXPECT_TRUE(Contains(out, "Package dup.pak contains the file A.TXT several times"));
	EXPECT_TRUE(Contains(out, "bad/neg.txt lies outside the file"));
	EXPECT_TRUE(Contains(out, "bad/past.txt lies outside the file"));
	// The two bad records are dropped and the other four stay usable; one broken entry does not
	// spoil the pack.
	ASSERT_EQ(pack->numfiles, 4);
	EXPECT_STREQ(pack->files[0].name, "a.txt"); // equal names keep their file order
	EXPECT_STREQ(pack->files[1].name, "A.TXT");
	EXPECT_STREQ(pack->files[2].name, "b.txt");
	// The 56-byte name field must keep room for a terminator, so 60 characters are cut to 55.
	EXPECT_EQ(std::string(pack->files[3].name), longname.substr(0, 55));
	// Either of the two equal names may be found, so the test accepts index 0 or 1.
	EXPECT_GE(FS_FindPackEntry(pack, "A.txt"), 0);
	EXPECT_LE(FS_FindPackEntry(pack, "A.txt"), 1);
	EXPECT_EQ(FS_FindPackEntry(pack, "bad/neg.txt"), -1);

	file_t *f = FS_OpenPackedFile(pack, FS_FindPackEntry(pack, "b.txt"));
	FS_FreePack(pack); // an open entry outlives its pack
	ASSERT_NE(f, nullptr);
	char buf[8] = {};
	EXPECT_EQ(FS_Read(f, buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "bee");
	FS_Close(f);
}

TEST_F(FsArchive, UnterminatedNamesStayInsideTheRecord)
{
	// The name fills its field with no terminator. Read as a plain string it would run on into the
	// position that follows.
	std::string pak = FsTest_MakePak({ { std::string(56, 'z'), "data" } });
	Write("full.pak", pak);
	pack_t *pack = FS_LoadPackPAK("full.pak", NULL);
	ASSERT_NE(pack, nullptr);
	EXPECT_EQ(std::string(pack->files[0].name), std::string(55, 'z'));
	FS_FreePack(pack);
}

TEST_F(FsArchive, PackExtensionAndDuplicates)
{
	// The content is a valid PAK, so the refusal comes from the extension alone.
	Write("x.zip", FsTest_MakePak({ { "a", "1" } }));
	testing::internal::CaptureStdout();
	EXPECT_FALSE(FS_AddPack_Fullpath("x.zip", NULL, false, 0));
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(Contains(out, "\"x.zip\" does not have a pack extension"));
	EXPECT_TRUE(Contains(out, "FS_AddPack_Fullpath: unable to load pak \"x.zip\""));

	Write("p.pak", FsTest_MakePak({ { "a", "1" } }));
	int already = -1;
	EXPECT_TRUE(FS_AddPack_Fullpath("p.pak", &already, false, 0));
	EXPECT_FALSE(already);
	// The second name differs in case but stands for the mounted pack. The call succeeds and
	// reports the pack as already there instead of mounting it twice.
	EXPECT_TRUE(FS_AddPack_Fullpath("P.PAK", &already, false, 0));
	EXPECT_TRUE(already);
}

class FsWad : public FsArchive
{
protected:
	// Opens a WAD with its messages captured, and passes them on if out is given. The caller
	// closes the result, which is NULL when the WAD was refused.
	wfile_t *OpenQuiet(const char *name, const char *mode, std::string *out = nullptr)
	{
		testing::internal::CaptureStdout();
		wfile_t *wad = W_Open(name, mode);
		const std::string text = testing::internal::GetCapturedStdout();
		if (out)
			*out = text;
		return wad;
	}
};

TEST_F(FsWad, LumpOrderHintsAndTypes)
{
	// The fourth value of an entry is the image hint. Two lumps are named wall in different case,
	// so only type and hint tell them apart.
	Write("gfx.wad", FsTest_MakeWad({ { "{BLUE", TYP_MIPTEX, "b1" }, { "{blue", TYP_MIPTEX, "b2" }, { "WALL", TYP_MIPTEX_OLD, "w" },
		{ "wall", TYP_GFXPIC, "w0", 2 }, { "a*b", TYP_GFXPIC, "s" } }, "WAD2"));
	std::string out;
	wfile_t *wad = OpenQuiet("gfx.wad", "rb", &out);
	ASSERT_NE(wad, nullptr);
	EXPECT_TRUE(Contains(out, "Wad gfx.wad contains the file {blue several times"));
	EXPECT_EQ(wad->numlumps, 5);
	// Of two lumps with the same name the later one wins, unlike in a PAK, where either may be
	// found.
	const int blue = W_FindLump(wad, "{Blue", TYP_ANY);
	ASSERT_GE(blue, 0);
	EXPECT_STREQ(wad->lumps[blue].name, "{blue");
	const int mip = W_FindLump(wad, "wall", TYP_MIPTEX); // stored as type 68
	ASSERT_GE(mip, 0);
	EXPECT_EQ(wad->lumps[mip].type, TYP_MIPTEX);
	// The suffix _norm is taken off the name and turned into hint 2, so this finds the lump stored
	// as "wall" with that hint.
	const int norm = W_FindLump(wad, "wall_norm", TYP_ANY);
	ASSERT_GE(norm, 0);
	EXPECT_EQ(wad->lumps[norm].img_type, 2);
	EXPECT_EQ(W_FindLump(wad, "wall_norm", TYP_MIPTEX), -1);
	EXPECT_GE(W_FindLump(wad, "a!b", TYP_GFXPIC), 0); // the last '*' of a name reads as '!'

	fs_offset_t size = -1;
	byte *data = W_ReadLump(wad, &wad->lumps[norm], &size);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(size, 2);
	// The string compare needs a zero byte behind the two bytes of data, so the reader must add
	// one that size does not count.
	EXPECT_STREQ((char *)data, "w0");
	W_Close(wad);
}

TEST_F(FsWad, TypesAndHintsFromNames)
{
	// The extension gives the type: none at all or ".*" means any type, and an unknown one means
	// no type. The hint comes from the end of the name before the extension and needs the
	// underscore, so "norm" has none.
	const struct { const char *name; int type; int hint; } cases[] = {
		{ "x.lmp", TYP_GFXPIC, 0 }, { "x.MIP", TYP_MIPTEX, 0 }, { "x.pal", TYP_PALETTE, 0 }, { "x.fnt", TYP_QFONT, 0 },
		{ "x.dds", TYP_DDSTEX, 0 }, { "x.*", TYP_ANY, 0 }, { "x", TYP_ANY, 0 }, { "x.wav", TYP_NONE, 0 },
		{ "gfx/wall_luma.lmp", TYP_GFXPIC, 6 }, { "_norm", TYP_ANY, 2 }, { "norm", TYP_ANY, 0 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(W_TypeFromExt(c.name), c.type) << c.name;
		EXPECT_EQ(W_HintFromSuf(c.name), c.hint) << c.name;
	}
}

TEST_F(FsWad, NewWadHoldsHeaderAndSignature)
{
	wfile_t *wad = W_Open("new.wad", "wb");
	ASSERT_NE(wad, nullptr);
	W_Close(wad);
	const std::string data = Read("new.wad");
	// 12 bytes of header and 27 of signature, its terminator included. With no lumps the table
	// offset points right behind them, at 39.
	ASSERT_EQ(data.size(), 39u);
	EXPECT_EQ(data.substr(0, 4), "WAD3");
	int32_t numlumps, ofs;
	memcpy(&numlumps, &data[4], 4);
	memcpy(&ofs, &data[8], 4);
	EXPECT_EQ(numlumps, 0);
	EXPECT_EQ(ofs, 39);
	EXPECT_EQ(data.substr(12), std::string("Generated by Talv WadLib. ") + '\0');
}

TEST_F(FsWad, CraftedTablesAreRefusedAndAppendLeavesThemUntouched)
{
	const std::string good = FsTest_MakeWad({ { "one", TYP_GFXPIC, "11" }, { "two", TYP_GFXPIC, "22" } });
	std::string pastend = good, negative = good, huge = good, noheader = "WAD3\1", badident = good, nolumps = good;
	// Two records need 64 bytes, but just 32 are left from this offset.
	FsTest_Set32(pastend, 8, (int32_t)good.size() - 32);     // the table runs past the end
	FsTest_Set32(negative, 8, -1);
	// 0x7FFFFFF0 * 32 cut to 32 bits is -512, which a plain check against the file size would let
	// through. The size has to be computed in a wider type.
	FsTest_Set32(huge, 4, 0x7FFFFFF0);                      // numlumps * 32 overflows 32 bits
	badident[3] = '4';
	FsTest_Set32(nolumps, 4, 0);
	const struct { const char *name; std::string data; const char *message; } cases[] = {
		{ "pastend.wad", pastend, "has corrupted lump allocation table" },
		{ "negative.wad", negative, "can't find lump allocation table" },
		{ "huge.wad", huge, "has corrupted lump allocation table" },
		{ "noheader.wad", noheader, "can't read header" },
		{ "badident.wad", badident, "unknown wadtype" },
		{ "nolumps.wad", nolumps, "has no files" },
	};
	for (const auto &c : cases) {
		Write(c.name, c.data);
		// Append mode matters here because it writes the table back on close; a refused file must
		// not get that far.
		for (const char *mode : { "rb", "a" }) {
			std::string out;
			EXPECT_EQ(OpenQuiet(c.name, mode, &out), nullptr) << c.name << " " << mode;
			EXPECT_TRUE(Contains(out, c.message)) << c.name << ": " << out;
			EXPECT_EQ(Read(c.name), c.data) << c.name << " " << mode; // a refused WAD stays as it was
		}
	}
}

TEST_F(FsWad, LumpsOutsideTheFileAreDropped)
{
	std::string wad = FsTest_MakeWad({ { "ok", TYP_GFXPIC, "fine" }, { "neg", TYP_GFXPIC, "x" }, { "past", TYP_GFXPIC, "y" },
		{ "big", TYP_GFXPIC, "z" } });
	const size_t table = wad.size() - 4 * 32;
	// A lump record starts with its position, then the stored size at 4 and the real size at 8.
	// The last change claims 2 bytes where 1 is stored.
	FsTest_Set32(wad, table + 32, -4);                 // filepos
	FsTest_Set32(wad, table + 64 + 4, 1 << 30);        // disksize
	FsTest_Set32(wad, table + 96 + 8, 2);              // size larger than what is stored
	Write("mixed.wad", wad);
	std::string out;
	wfile_t *w = OpenQuiet("mixed.wad", "rb", &out);
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(w->numlumps, 1);
	EXPECT_TRUE(Contains(out, "lump neg lies outside the file"));
	EXPECT_TRUE(Contains(out, "lump big lies outside the file"));
	W_Close(w);

	// an append-mode table is kept as stored: the reader checks each record itself
	w = OpenQuiet("mixed.wad", "a");
	ASSERT_NE(w, nullptr);
	// All four records stay, since dropping some would remove them from the file when the table is
	// written back.
	EXPECT_EQ(w->numlumps, 4);
	// Starts at -1 so that the later check proves a failed read sets it to 0.
	fs_offset_t size = -1;
	testing::internal::CaptureStdout();
	EXPECT_EQ(W_ReadLump(w, &w->lumps[1], &size), nullptr);
	EXPECT_EQ(W_ReadLump(w, &w->lumps[2], &size), nullptr);
	EXPECT_EQ(W_ReadLump(w, &w->lumps[3], &size), nullptr);
	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(size, 0);
	EXPECT_TRUE(Contains(out, "W_ReadLump: neg is corrupted"));
	EXPECT_TRUE(Contains(out, "W_ReadLump: past is probably corrupted"));
	EXPECT_TRUE(Contains(out, "W_ReadLump: big is corrupted"));
	W_Close(w);
	EXPECT_EQ(Read("mixed.wad"), wad); // the table went back where it was, unchanged
}

TEST_F(FsWad, FullWadOpensReadOnlyForAppending)
{
	std::string wad = FsTest_MakeWad({ { "one", TYP_GFXPIC, "1" } });
	// Counting starts at 1 because "one" is already in the table, which makes 65535 records. They
	// can simply be added to the string as the table is the last thing in the file; the header's
	// count is patched afterwards.
	for (int i = 1; i < 65535; i++) { // 65535 records: empty lumps of distinct names
		FsTest_Put32(wad, 0);
		FsTest_Put32(wad, 0);
		FsTest_Put32(wad, 0);
		// One 32-bit write fills the last four bytes before the name: the type in the low byte and
		// zeros in the rest.
		FsTest_Put32(wad, TYP_GFXPIC);
		std::string name = "l" + std::to_string(i);
		name.resize(16, '\0');
		wad += name;
	}
	FsTest_Set32(wad, 4, 65535);
	Write("full.wad", wad);
	std::string out;
	wfile_t *w = OpenQuiet("full.wad", "a", &out);
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(Contains(out, "W_Open: full.wad is full (65535 lumps)"));
	// The table has no room for another lump, so the WAD opens for reading instead of failing.
	// Closing it then writes nothing, and the file stays the same.
	EXPECT_EQ(w->mode, WAD_READ);
	W_Close(w);
	EXPECT_EQ(Read("full.wad"), wad);
}
