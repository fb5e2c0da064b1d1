// Engine services of the game library and player movement: game files in heap memory, file
// times, lines of a file in memory, model queries, developer-gated printing, the cache check.
#include <utime.h>
#include "com_services.h"
#include "eiface.h"
#include "fs_test_env.h"
#include "pm_defs.h"

// Checks engine services that game code receives through tables of function pointers, mostly by
// direct calls and at the end through the table slots. Tests that read files create them with
// Write, set their times where these matter, and then call Start before using the services. SetUp
// has already written a minimal gameinfo.txt by then. Results returned through pointers begin with
// a telltale value such as -1 or 7, so a service that forgets to write one is noticed.
class ComServices : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		Write("zirov/gameinfo.txt", "title \"Zirov\"\n");
	}

	// Sets access and modification time alike. Explicit times are needed because files written one
	// right after the other may carry the same stamp.
	void SetTime(const std::string &path, time_t when)
	{
		const utimbuf times = { when, when };
		ASSERT_EQ(utime((root + "/" + path).c_str(), &times), 0) << path;
	}
};

TEST_F(ComServices, LoadFileForMeHandsOverATerminatedHeapCopy)
{
	Write("zirov/maps/ten.txt", "0123456789");
	Start();
	int length = -1;
	// The backslash must lead to the file that was written with a forward slash.
	byte *data = COM_LoadFileForMe("maps\\ten.txt", &length);
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(length, 10);
	// Eleven bytes are compared to include the terminating zero, which the reported length of 10
	// leaves out.
	EXPECT_EQ(std::string((char *)data, 11), std::string("0123456789\0", 11));
	COM_FreeFile(data);
	EXPECT_EQ(COM_FileSize("maps/ten.txt"), 10);

	// The length pointer may be null. The 5 is an accepted hunk kind, while the death test below
	// passes 4 and ends the process.
	data = COM_LoadFile("maps/ten.txt", 5, NULL);
	ASSERT_NE(data, nullptr);
	COM_FreeFile(data);

	// The cast gives all three entries one type, which the braced list needs. For each name the
	// length must change from -1 to 0, so a caller never reads a stale size.
	for (const char *name : { "maps/missing.txt", "", (const char *)NULL }) {
		length = -1;
		EXPECT_EQ(COM_LoadFileForMe(name, &length), nullptr) << (name ? name : "NULL");
		EXPECT_EQ(length, 0) << (name ? name : "NULL");
	}
	EXPECT_EQ(COM_FileSize("maps/missing.txt"), 0);
	COM_FreeFile(NULL);
}

TEST(ComServicesDeathTest, LoadFileStopsOnAnyOtherHunkKind)
{
	// A wrong kind ends the process with status 1, so the call runs in a child process and the
	// remaining tests carry on.
	EXPECT_EXIT(COM_LoadFile("maps/ten.txt", 4, NULL), testing::ExitedWithCode(1), "assert failed at");
}

TEST(ComMemFgets, LinesAndPieces)
{
	byte file[] = { 'a', 'b', '\n', 'c', 'd' };
	// The size includes the terminating zero, so 3 leaves room for two characters: "ab" fills it
	// and the line end comes alone as the next piece. With 1 or less no character fits, and the
	// function returns null without moving the position.
	const struct { int bufferSize; std::vector<std::string> lines; } cases[] = {
		{ 8, { "ab\n", "cd" } },
		{ 3, { "ab", "\n", "cd" } },
		{ 2, { "a", "b", "\n", "c", "d" } },
		{ 1, {} },
		{ 0, {} },
		{ -5, {} },
	};
	for (const auto &c : cases) {
		char buffer[8];
		memset(buffer, 'x', sizeof(buffer));
		int pos = 0;
		std::vector<std::string> got;
		// The limit of ten pieces ends the loop if the position ever fails to advance, since five
		// bytes can give five pieces at most.
		while (COM_MemFgets(file, sizeof(file), &pos, buffer, c.bufferSize) == buffer && got.size() < 10)
			got.push_back(buffer);
		EXPECT_EQ(got, c.lines) << c.bufferSize;
		EXPECT_EQ(pos, c.lines.empty() ? 0 : 5) << c.bufferSize;
	}

	char buffer[8];
	// From here on one argument at a time is invalid: a negative position, each pointer as null,
	// then a negative file size. The position must still be 0 after the refusals.
	int pos = -1;
	EXPECT_EQ(COM_MemFgets(file, sizeof(file), &pos, buffer, sizeof(buffer)), nullptr);
	pos = 0;
	EXPECT_EQ(COM_MemFgets(NULL, sizeof(file), &pos, buffer, sizeof(buffer)), nullptr);
	EXPECT_EQ(COM_MemFgets(file, sizeof(file), NULL, buffer, sizeof(buffer)), nullptr);
	EXPECT_EQ(COM_MemFgets(file, sizeof(file), &pos, NULL, sizeof(buffer)), nullptr);
	EXPECT_EQ(COM_MemFgets(file, -1, &pos, buffer, sizeof(buffer)), nullptr);
	EXPECT_EQ(pos, 0);
}

TEST_F(ComServices, CompareFileTime)
{
	Write("zirov/old.txt", "o");
	Write("zirov/new.txt", "n");
	SetTime("zirov/old.txt", 1000000);
	SetTime("zirov/new.txt", 2000000);
	Start();
	// The result says whether both files were found, and compare gives their order, -1 when the
	// first is older. On failure compare must be set to 0 and not keep its 7.
	const struct { const char *a, *b; int result, compare; } cases[] = {
		{ "old.txt", "new.txt", true, -1 },
		{ "new.txt", "old.txt", true, 1 },
		{ "old.txt", "old.txt", true, 0 },
		{ "old.txt", "missing.txt", false, 0 },
		{ "missing.txt", "new.txt", false, 0 },
		{ NULL, "new.txt", false, 0 },
	};
	for (const auto &c : cases) {
		int compare = 7;
		EXPECT_EQ(COM_CompareFileTime(c.a, c.b, &compare), c.result) << (c.a ? c.a : "NULL") << " " << c.b;
		EXPECT_EQ(compare, c.compare) << (c.a ? c.a : "NULL") << " " << c.b;
	}
}

TEST_F(ComServices, ModelQueries)
{
	model_t mod = {};
	mod.type = mod_studio;
	mod.mins[0] = -1, mod.mins[1] = -2, mod.mins[2] = -3;
	mod.maxs[0] = 4, mod.maxs[1] = 5, mod.maxs[2] = 6;
	EXPECT_EQ(pfnGetModelType(&mod), mod_studio);
	EXPECT_EQ(pfnGetModelType(NULL), -1);

	float mins[3] = { 9, 9, 9 }, maxs[3] = { 9, 9, 9 };
	// Either output may be null, so a caller can ask for one corner alone.
	pfnGetModelBounds(&mod, mins, NULL);
	EXPECT_EQ(std::vector<float>(mins, mins + 3), std::vector<float>({ -1, -2, -3 }));
	pfnGetModelBounds(&mod, NULL, maxs);
	EXPECT_EQ(std::vector<float>(maxs, maxs + 3), std::vector<float>({ 4, 5, 6 }));

	// A null model is reported and the given output is zeroed. maxs is not passed in this call, so
	// it keeps the 4, 5, 6 from before.
	const std::string out = Blackbox_CaptureStdout([&] { pfnGetModelBounds(NULL, mins, NULL); });
	EXPECT_TRUE(Contains(out, "Mod_GetBounds: NULL model")) << out;
	EXPECT_EQ(std::vector<float>(mins, mins + 3), std::vector<float>({ 0, 0, 0 }));
	EXPECT_EQ(std::vector<float>(maxs, maxs + 3), std::vector<float>({ 4, 5, 6 }));
}

TEST_F(ComServices, ConsolePrintingNeedsADeveloperLevel)
{
	// The level is a global that other tests share, so it is put back at the end.
	const int saved = host.developer;
	for (int level : { 0, 1 }) {
		host.developer = level;
		const std::string out = Blackbox_CaptureStdout([] {
			// "dprinted" contains "printed", so the two lines carry different arguments. Otherwise
			// the search for the first would also match the second.
			Con_Printf("printed %i\n", 1);
			Con_DPrintf("dprinted %s\n", "two");
		});
		EXPECT_EQ(Contains(out, "printed 1\n"), level > 0) << level << ": " << out;
		EXPECT_EQ(Contains(out, "dprinted two\n"), level > 0) << level << ": " << out;
	}
	host.developer = saved;
}

TEST_F(ComServices, GameDirectory)
{
	char dir[64] = "untouched";
	// Init is used in place of Start to reach the state before the game description is loaded. The
	// buffer must then be left as it was.
	Init();
	pfnGetGameDir(dir);
	EXPECT_STREQ(dir, "untouched"); // no game description yet
	FS_LoadGameInfo(NULL);
	pfnGetGameDir(dir);
	EXPECT_STREQ(dir, "zirov");
	// A null buffer must be tolerated.
	pfnGetGameDir(NULL);
}

TEST(ComCacheCheck, LiveBlocksOfThePoolOnly)
{
	poolhandle_t pool = Mem_AllocPool("cache");
	poolhandle_t other = Mem_AllocPool("other");
	cache_user_t c = { Mem_Alloc(pool, 32) };
	EXPECT_EQ(Cache_Check(pool, &c), c.data);
	EXPECT_EQ(Cache_Check(other, &c), nullptr);
	// c.data keeps the old address after the free, so a non-null pointer proves nothing. The check
	// has to answer null for a block that is no longer live in the pool.
	Mem_Free(c.data);
	EXPECT_EQ(Cache_Check(pool, &c), nullptr);
	c.data = NULL;
	EXPECT_EQ(Cache_Check(pool, &c), nullptr);
	Mem_FreePool(&other);
	Mem_FreePool(&pool);
}

// Each service goes straight into its slot (a function pointer takes no conversion), and the
// services without a subsystem give their fixed answers through it.
TEST_F(ComServices, TheTablesTakeEachService)
{
	enginefuncs_t eng = {};
	eng.pfnLoadFileForMe = COM_LoadFileForMe;
	eng.pfnFreeFile = COM_FreeFile;
	eng.pfnCompareFileTime = COM_CompareFileTime;
	eng.pfnGetGameDir = pfnGetGameDir;
	eng.pfnCVarGetPointer = pfnCVarGetPointer;
	eng.pfnGetFileSize = COM_FileSize;
	eng.pfnSequenceGet = pfnSequenceGet;
	eng.pfnSequencePickSentence = pfnSequencePickSentence;
	eng.pfnIsCareerMatch = pfnIsCareerMatch;
	eng.pfnRegisterTutorMessageShown = pfnRegisterTutorMessageShown;
	eng.pfnGetTimesTutorMessageShown = pfnGetTimesTutorMessageShown;
	eng.pfnProcessTutorMessageDecayBuffer = pfnProcessTutorMessageDecayBuffer;
	eng.pfnConstructTutorMessageDecayBuffer = pfnConstructTutorMessageDecayBuffer;
	eng.pfnResetTutorMessageDecayData = pfnResetTutorMessageDecayData;
	// These slots are assigned and never called: that the assignments compile is the whole check.
	playermove_t *pm = new playermove_t();
	pm->Con_Printf = Con_Printf;
	pm->Con_DPrintf = Con_DPrintf;
	pm->PM_GetModelType = pfnGetModelType;
	pm->PM_GetModelBounds = pfnGetModelBounds;
	pm->COM_FileSize = COM_FileSize;
	pm->COM_LoadFile = COM_LoadFile;
	pm->COM_FreeFile = COM_FreeFile;
	pm->memfgets = COM_MemFgets;
	delete pm;

	EXPECT_EQ(eng.pfnIsCareerMatch(), 0);
	eng.pfnRegisterTutorMessageShown(3);
	EXPECT_EQ(eng.pfnGetTimesTutorMessageShown(3), 0);
	int decay[2] = { 7, 7 };
	eng.pfnConstructTutorMessageDecayBuffer(decay, 2);
	// The sum of 14 stands for two untouched sevens, as this service leaves the buffer alone.
	EXPECT_EQ(decay[0] + decay[1], 14);
	eng.pfnProcessTutorMessageDecayBuffer(decay, 2);
	eng.pfnResetTutorMessageDecayData();

	Cvar_Get("com_test", "3", 0, "");
	const cvar_t *var = eng.pfnCVarGetPointer("com_test");
	ASSERT_NE(var, nullptr);
	EXPECT_STREQ(var->string, "3");
	EXPECT_EQ(eng.pfnCVarGetPointer("com_missing"), nullptr);

	int picked = 5;
	// Both services return null and merely print the names they were asked for.
	const std::string out = Blackbox_CaptureStdout([&] {
		EXPECT_EQ(eng.pfnSequenceGet("seq.txt", "intro"), nullptr);
		EXPECT_EQ(eng.pfnSequencePickSentence("HG_ALERT", 1, &picked), nullptr);
	});
	EXPECT_TRUE(Contains(out, "Sequence_Get: file seq.txt, entry intro\n")) << out;
	EXPECT_TRUE(Contains(out, "Sequence_PickSentence: group HG_ALERT, pickMethod 1\n")) << out;
}
