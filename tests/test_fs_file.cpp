// File handles, name helpers, the path check, the wildcard matcher and string lists.
#include "fs_test_env.h"

// Files are opened here by direct path through FS_SysOpen, without Start and so without a mounted
// game. A test either writes its own file or calls OpenPattern, whose handle it must close itself.
class FsFile : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		Init();
	}

	// A file whose byte i is i mod 251, so that every position can be told apart.
	file_t *OpenPattern(int size, const char *mode = "rb")
	{
		std::string data(size, 0);
		// 251 is prime and below 256, so the pattern never lines up with a buffer of a
		// power-of-two size: a read that lands 2048 bytes off shows values shifted by 40.
		for (int i = 0; i < size; i++)
			data[i] = (char)(i % 251);
		Write("data.bin", data);
		return FS_SysOpen("data.bin", mode);
	}
};

TEST_F(FsFile, SmallReadsWalkTheReadAheadToTheEnd)
{
	// 50 reads of 100 bytes use up the file exactly. The third read, for example, covers bytes 200
	// to 299, so its last value is 299 - 251 = 48.
	file_t *f = OpenPattern(5000);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(FS_FileLength(f), 5000);
	byte buf[100];
	int total = 0;
	for (int step = 0; step < 50; step++) {
		EXPECT_FALSE(FS_Eof(f));
		const fs_offset_t got = FS_Read(f, buf, sizeof(buf));
		ASSERT_EQ(got, 100) << step;
		EXPECT_EQ(buf[0], (byte)(total % 251));
		EXPECT_EQ(buf[99], (byte)((total + 99) % 251));
		total += got;
		EXPECT_EQ(FS_Tell(f), total);
	}
	// The end is reported as soon as the position reaches the length. No failed read is needed
	// first, unlike feof in the C library.
	EXPECT_TRUE(FS_Eof(f));
	EXPECT_EQ(FS_Read(f, buf, sizeof(buf)), 0);
	EXPECT_EQ(FS_Read(f, buf, 0), 1); // a request of nothing reports 1
	EXPECT_EQ(FS_Close(f), 0);
}

TEST_F(FsFile, LastShortReadAndLargeReadsBypassingTheBuffer)
{
	file_t *f = OpenPattern(5030);
	byte buf[1600];
	// Only 5030 - 5000 = 30 bytes are left, so the read of 100 returns the short count instead of
	// failing. The last byte is 5029 - 20 * 251 = 9.
	ASSERT_EQ(FS_Seek(f, 5000, SEEK_SET), 0);
	EXPECT_EQ(FS_Read(f, buf, 100), 30);
	EXPECT_EQ(buf[29], (byte)(5029 % 251));

	ASSERT_EQ(FS_Seek(f, 0, SEEK_SET), 0);
	ASSERT_EQ(FS_Read(f, buf, 1500), 1500);
	EXPECT_EQ(FS_Tell(f), 1500);
	// The offset counts from the logical position, 1500 - 10 = 1490, wherever the large read left
	// the descriptor. Byte 1490 holds 235 and byte 1509 holds 3, because the pattern wraps at
	// 1506.
	ASSERT_EQ(FS_Seek(f, -10, SEEK_CUR), 0);
	ASSERT_EQ(FS_Read(f, buf, 20), 20);
	EXPECT_EQ(buf[0], (byte)(1490 % 251));
	EXPECT_EQ(buf[19], (byte)(1509 % 251));
	FS_Close(f);
}

TEST_F(FsFile, SeekBounds)
{
	file_t *f = OpenPattern(300);
	// Positions 0 to 300 are valid, the end itself included. SEEK_END adds the offset to the
	// length, so -300 lands on 0 and -301 falls before the start. A whence of 3 is none of the
	// three accepted values.
	const struct { fs_offset_t offset; int whence; int result; } cases[] = {
		{ 300, SEEK_SET, 0 }, { 301, SEEK_SET, -1 }, { -1, SEEK_SET, -1 }, { 0, SEEK_END, 0 },
		{ 1, SEEK_END, -1 }, { -300, SEEK_END, 0 }, { -301, SEEK_END, -1 }, { 0, 3, -1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(FS_Seek(f, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
	FS_Close(f);
}

TEST_F(FsFile, PushBackAndSignedBytes)
{
	// The literal is split because a hex escape takes every hex digit that follows, so A and B
	// would otherwise become part of the 0xFF escape.
	Write("bytes.bin", std::string("\x80\xff" "AB", 4));
	file_t *f = FS_SysOpen("bytes.bin", "rb");
	ASSERT_NE(f, nullptr);
	// Bytes come back as signed char, so 0x80 gives -128. A caller reading binary data can't use
	// -1 alone to detect the end.
	EXPECT_EQ(FS_Getc(f), -128);
	EXPECT_EQ(FS_Getc(f), -1); // 0xFF reads like the end of the file
	// One byte can be pushed back at a time. The second push is refused and leaves the first in
	// place, so the read below returns x and then A from offset 2.
	EXPECT_EQ(FS_UnGetc(f, 'x'), 'x');
	EXPECT_EQ(FS_UnGetc(f, 'y'), -1);
	char buf[3] = {};
	EXPECT_EQ(FS_Read(f, buf, 2), 2);
	EXPECT_EQ(std::string(buf, 2), "xA");

	// a seek inside the read-ahead drops the pushed-back byte as any other seek does
	FS_UnGetc(f, 'z');
	ASSERT_EQ(FS_Seek(f, 1, SEEK_SET), 0);
	// This -1 is the 0xFF byte at offset 1, not the end of the file, as the A after it shows.
	EXPECT_EQ(FS_Getc(f), -1);
	EXPECT_EQ(FS_Getc(f), 'A');
	FS_Close(f);
}

TEST_F(FsFile, OpenModes)
{
	Write("a.txt", "hello");
	testing::internal::CaptureStdout();
	// An unknown modifier only prints a message and the file still opens, while an unknown first
	// letter makes the open fail.
	file_t *f = FS_SysOpen("a.txt", "rt");
	file_t *bad = FS_SysOpen("a.txt", "x");
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(bad, nullptr);
	EXPECT_TRUE(Contains(out, "FS_SysOpen: a.txt: unknown char in mode rt (t)"));
	EXPECT_TRUE(Contains(out, "FS_SysOpen(a.txt, x): invalid mode"));
	FS_Close(f);

	MakeDir("adir");
	EXPECT_EQ(FS_SysOpen("adir", "rb"), nullptr); // only regular files open
	EXPECT_FALSE(FS_SysFileExists("adir", false));
	EXPECT_TRUE(FS_SysFileExists("a.txt", false));

	f = FS_SysOpen("a.txt", "ab");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(FS_Tell(f), 0); // the position starts at 0 in append mode too
	// The text lands after the five existing bytes although the position reads 0.
	EXPECT_EQ(FS_Print(f, " world"), 6);
	FS_Close(f);
	EXPECT_EQ(Read("a.txt"), "hello world");
}

TEST_F(FsFile, WritesGoToTheLogicalPosition)
{
	Write("rw.txt", "0123456789");
	file_t *f = FS_SysOpen("rw.txt", "r+b");
	ASSERT_NE(f, nullptr);
	char buf[4];
	// The read-ahead may have moved the descriptor well past byte 3. The write must still start at
	// 3, replacing the digits 3 and 4 and moving the position to 5.
	ASSERT_EQ(FS_Read(f, buf, 3), 3);
	EXPECT_EQ(FS_Write(f, "ab", 2), 2);
	EXPECT_EQ(FS_Tell(f), 5);
	ASSERT_EQ(FS_Seek(f, 0, SEEK_END), 0);
	// The four characters go in at offset 10, the old end, so the length grows to 14.
	EXPECT_EQ(FS_Printf(f, "<%d>", 42), 4);
	EXPECT_EQ(FS_FileLength(f), 14);
	FS_Close(f);
	EXPECT_EQ(Read("rw.txt"), "012ab56789<42>");

	// formatted text longer than the first 4096-byte buffer is written whole
	f = FS_SysOpen("long.txt", "w");
	const std::string text(10000, 'q');
	EXPECT_EQ(FS_Printf(f, "%s!", text.c_str()), 10001);
	FS_Close(f);
	EXPECT_EQ(Read("long.txt"), text + "!");
}

TEST_F(FsFile, CopyStopsWhereTheInputEnds)
{
	file_t *in = OpenPattern(5000);
	file_t *out = FS_SysOpen("copy.bin", "wb");
	// The count is an upper limit: 9000 are asked for, 5000 exist, and the copy has to end there
	// without adding bytes.
	FS_FileCopy(out, in, 9000);
	FS_Close(out);
	FS_Close(in);
	EXPECT_EQ(Read("copy.bin"), Read("data.bin"));
}

TEST_F(FsFile, DirectLoads)
{
	Write("empty.txt", "");
	Write("text.txt", "abc");
	// The size starts at -1, a value no load reports, so the 0 below must have been written by the
	// call.
	fs_offset_t size = -1;
	byte *empty = FS_LoadDirectFile("empty.txt", &size);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(size, 0);
	// A zero byte follows the data and isn't counted in the size. An empty file therefore gives a
	// valid buffer, and text can be used directly as a C string.
	EXPECT_EQ(empty[0], 0);
	Mem_Free(empty);
	byte *text = FS_LoadDirectFile("text.txt", &size);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(size, 3);
	EXPECT_STREQ((char *)text, "abc");
	Mem_Free(text);
	EXPECT_EQ(FS_LoadDirectFile("missing.txt", &size), nullptr);
	// The size still held 3 from the load before, so a failed load has to reset it.
	EXPECT_EQ(size, 0);
}

TEST_F(FsFile, CreatePathMakesEveryDirectoryButTheLast)
{
	char path[] = "one/two\\three/file.txt";
	// Both kinds of slash separate folders. The part after the last one is taken as the file name
	// and isn't created, and the caller's buffer must come back unchanged.
	FS_CreatePath(path);
	EXPECT_STREQ(path, "one/two\\three/file.txt");
	EXPECT_TRUE(Exists("one/two/three"));
	EXPECT_FALSE(Exists("one/two/three/file.txt"));
}

TEST(FsNames, Helpers)
{
	// An extension is looked for only after the last slash, so the dot in a.b/c doesn't count.
	// FS_ExtractFilePath ignores a trailing slash before it cuts, so a/b/ gives a. FS_MapFileBase
	// drops a leading maps/ but keeps deeper folders. Only FS_FileWithoutPath treats the colon as
	// a separator.
	const struct { const char *in, *base, *ext, *dir, *mapbase, *nopath; } cases[] = {
		{ "models/player.mdl", "player", "mdl", "models", "models/player", "player.mdl" },
		{ "a.b/c", "c", "", "a.b", "a.b/c", "c" },
		{ ".cfg", "", "cfg", "", "", ".cfg" },
		{ "file.", "file", "", "", "file", "file." },
		{ "maps/dm_x.bsp", "dm_x", "bsp", "maps", "dm_x", "dm_x.bsp" },
		{ "maps/sub/x.bsp", "x", "bsp", "maps/sub", "sub/x", "x.bsp" },
		{ "dir/", "", "", "", "dir/", "" },
		{ "a/b/", "", "", "a", "a/b/", "" },
		{ "c:x.y", "c:x", "y", "", "c:x", "x.y" },
		{ "dir\\x.wad", "x", "wad", "dir", "dir\\x", "x.wad" },
	};
	for (const auto &c : cases) {
		char out[64] = "untouched";
		FS_FileBase(c.in, out);
		EXPECT_STREQ(out, c.base) << c.in;
		EXPECT_STREQ(FS_FileExtension(c.in), c.ext) << c.in;
		FS_ExtractFilePath(c.in, out);
		EXPECT_STREQ(out, c.dir) << c.in;
		FS_MapFileBase(c.in, out);
		EXPECT_STREQ(out, c.mapbase) << c.in;
		EXPECT_STREQ(FS_FileWithoutPath(c.in), c.nopath) << c.in;
	}
	char same[] = "sound/x.wav"; // input and output may be one buffer
	FS_FileBase(same, same);
	EXPECT_STREQ(same, "x");
	char untouched[8] = "keep";
	// An empty input leaves the output as it was, whereas dir/ sets it to an empty string. Callers
	// that may pass an empty name must initialise the buffer.
	FS_FileBase("", untouched);
	EXPECT_STREQ(untouched, "keep");
}

TEST(FsNames, Extensions)
{
	// A name that starts with its only dot, such as .cfg, counts as having an extension when a
	// default is added, but isn't stripped to nothing.
	const struct { const char *in, *stripped, *with_ico; } cases[] = {
		{ "sound/x.wav", "sound/x", "sound/x.wav" },
		{ "dir.d/file", "dir.d/file", "dir.d/file.ico" },
		{ ".cfg", ".cfg", ".cfg" },
		{ "icon", "icon", "icon.ico" },
		{ "icon.bmp", "icon", "icon.bmp" },
		{ "", "", ".ico" },
	};
	for (const auto &c : cases) {
		char buf[64];
		Q_strncpy(buf, c.in, sizeof(buf));
		FS_StripExtension(buf);
		EXPECT_STREQ(buf, c.stripped) << c.in;
		// Both functions edit the buffer in place, so it is filled again before the second one.
		Q_strncpy(buf, c.in, sizeof(buf));
		FS_DefaultExtension(buf, ".ico");
		EXPECT_STREQ(buf, c.with_ico) << c.in;
	}
}

TEST(FsNames, NastyPaths)
{
	// 0 accepts the path. 1 marks a colon or a doubled slash, 2 an empty path, a leading slash or
	// a component that starts with a dot. A trailing slash is refused only for a game directory.
	const struct { const char *path; qboolean isgamedir; int result; } cases[] = {
		{ "", false, 2 }, { "c:/x", false, 1 }, { "a//b", false, 1 }, { "../x", false, 2 },
		{ "a/../b", false, 2 }, { "/x", false, 2 }, { "a/.x", false, 2 }, { "zirov/", true, 2 },
		{ "zirov/", false, 0 }, { "zirov", true, 0 }, { "maps/x.bsp", false, 0 }, { "x:y", false, 1 },
		{ "..\\x", false, 2 }, { "a\\..x", false, 2 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(FS_CheckNastyPath(c.path, c.isgamedir), c.result) << c.path;
	EXPECT_EQ(FS_CheckNastyPath(NULL, false), 2);

	FS_AllowDirectPaths(true);
	EXPECT_EQ(FS_CheckNastyPath("../x", false), 0);
	EXPECT_EQ(FS_CheckNastyPath("", false), 2);
	// The switch is global state, so leaving it on would change the results of later tests.
	FS_AllowDirectPaths(false);
	EXPECT_EQ(FS_CheckNastyPath("../x", false), 2);
}

TEST(FsNames, Wildcards)
{
	// Neither wildcard crosses a slash, and the pattern must cover the whole name. For *.c against
	// a.b.c the star has to go past the first dot and take a.b.
	const struct { const char *in, *pattern; qboolean ci; int result; } cases[] = {
		{ "maps/dm_x.bsp", "maps/*.bsp", true, 1 }, { "maps/sub/x.bsp", "maps/*.bsp", true, 0 },
		{ "ABC", "a?c", true, 1 }, { "ABC", "a?c", false, 0 }, { "a/c", "a?c", false, 0 },
		{ "abc", "*", false, 1 }, { "", "*", false, 1 }, { "abc", "ab", false, 0 }, { "ab", "abc", false, 0 },
		{ "a.b.c", "*.c", false, 1 }, { "MAPS/X.BSP", "maps/*", true, 1 }, { "x", "", false, 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(matchpattern(c.in, c.pattern, c.ci), c.result) << c.in << " ~ " << c.pattern;
	// With no separators the star also crosses slashes. When the last argument is true a star must
	// take at least one character, so it rejects an empty name but accepts the b of ab.
	EXPECT_EQ(matchpattern_with_separator("a/b", "*", false, "", false), 1);
	EXPECT_EQ(matchpattern_with_separator("", "*", false, "/", true), 0);
	EXPECT_EQ(matchpattern_with_separator("ab", "a*", false, "/", true), 1);
}

TEST(FsNames, NullInputIsABrokenInvariant)
{
	// The call runs in a child process, so its exit with code 1 doesn't end the test run.
	EXPECT_EXIT(matchpattern(NULL, "*", false), testing::ExitedWithCode(1), "assert failed at");
}

TEST_F(FsFile, StringListSortsBytewise)
{
	// The list must start zeroed, because appending continues from its current count and array.
	stringlist_t list = {};
	for (const char *s : { "b", "B", "a", "b" })
		stringlistappend(&list, s);
	stringlistappend(&list, NULL); // a NULL entry sorts first
	stringlistsort(&list);
	ASSERT_EQ(list.numstrings, 5);
	EXPECT_EQ(list.strings[0], nullptr);
	// Capital B (0x42) sorts before a (0x61), and both copies of b are kept.
	EXPECT_STREQ(list.strings[1], "B");
	EXPECT_STREQ(list.strings[2], "a");
	EXPECT_STREQ(list.strings[3], "b");
	EXPECT_STREQ(list.strings[4], "b");
	stringlistfreecontents(&list);
	EXPECT_EQ(list.numstrings, 0);
	EXPECT_EQ(list.strings, nullptr);
}
