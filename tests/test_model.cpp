// The model cache: names and slots, handles, formats it recognises without loading, the table
// limit, the studio cache services and the listing.
#include <setjmp.h>
#include <stdint.h>
#include "fs_test_env.h"
#include "mod_local.h"

namespace
{

class ModelCache : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		static bool once;
		if (!once) {
			once = true;
			Mod_Init();
		}
		MakeDir("zirov");
		Write("zirov/gameinfo.txt", "game \"Zirov\"\n");
		Start();
		host.framecount = 10; // past start-up, where a host error is fatal
		host.errorframe = 0;
	}

	void TearDown() override
	{
		Mod_ClearAll(false);
		memset(&world, 0, sizeof(world));
		host.framecount = host.errorframe = 0;
		FsRoot::TearDown();
	}

	// Runs fn; what it printed, with any host error caught.
	std::string Run(const std::function<void()> &fn)
	{
		return Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe))
				fn();
		});
	}
};

TEST_F(ModelCache, NamesFindOneSlot)
{
	model_t *plain = Mod_FindName("models/box.mdl", true);
	ASSERT_NE(plain, nullptr);
	EXPECT_STREQ(plain->name, "models/box.mdl");
	for (const char *name : { "!models/box.mdl", "models\\box.mdl", "MODELS/Box.MDL" })
		EXPECT_EQ(Mod_FindName(name, false), plain) << name;
	EXPECT_EQ(Mod_FindName("models/other.mdl", false), nullptr);
	EXPECT_EQ(Mod_FindName("", true), nullptr);
	EXPECT_EQ(Mod_FindName(NULL, true), nullptr);

	// a cleared slot is taken again before the table grows
	model_t *second = Mod_FindName("models/two.mdl", true);
	const int count = cm_nummodels;
	Mod_UnloadModel(plain);
	EXPECT_EQ(Mod_FindName("models/three.mdl", true), plain);
	EXPECT_EQ(cm_nummodels, count);
	EXPECT_NE(second, plain);

	// a long name is cut to the slot's 63 characters
	const std::string longname(100, 'a');
	model_t *cut = Mod_FindName(longname.c_str(), true);
	EXPECT_EQ(strlen(cut->name), 63u);
}

TEST_F(ModelCache, TableLimitIsAHostError)
{
	std::string out = Run([] {
		for (int i = 0; i <= MAX_MODELS; i++)
			Mod_FindName(va("m%d", i), true);
	});
	EXPECT_TRUE(Contains(out, "Mod_ForName: MAX_MODELS limit exceeded")) << out;
	EXPECT_EQ(cm_nummodels, MAX_MODELS);
}

TEST_F(ModelCache, HandlesAnswerForBadAndUnsetHandles)
{
	host.developer = 5;
	for (int handle : { -1, MAX_MODELS }) {
		int frames = 0;
		std::string out = Run([&] {
			EXPECT_EQ(Mod_Handle(handle), nullptr);
			EXPECT_EQ(Mod_GetType(handle), mod_bad);
			Mod_GetFrames(handle, &frames);
		});
		EXPECT_EQ(frames, 1);
		EXPECT_TRUE(Contains(out, va("Mod_Handle: bad handle #%i", handle))) << out;
	}
	// an unset handle: no model, one frame, zero bounds with a message
	int frames = 0;
	Mod_GetFrames(5, &frames);
	EXPECT_EQ(frames, 1);
	vec3_t mins = { 1, 2, 3 }, maxs = { 4, 5, 6 };
	std::string out = Run([&] { Mod_GetBounds(5, mins, maxs); });
	EXPECT_TRUE(Contains(out, "Mod_GetBounds: NULL model 5")) << out;
	EXPECT_EQ(mins[0], 0.0f);
	EXPECT_EQ(maxs[2], 0.0f);
	// handle 0 leaves the outputs alone
	vec3_t keep = { 7, 8, 9 };
	Mod_GetBounds(0, keep, NULL);
	EXPECT_EQ(keep[0], 7.0f);
	// registering outside the table changes nothing
	EXPECT_FALSE(Mod_RegisterModel("maps/none.bsp", MAX_MODELS));
	EXPECT_FALSE(Mod_RegisterModel("maps/none.bsp", -1));
	out = Run([] { EXPECT_FALSE(Mod_RegisterModel("", 3)); });
	EXPECT_TRUE(Contains(out, "Mod_ForName: NULL model")) << out;
}

// Files that are not loaded: each is reported, stays unloaded and is tried again later.
TEST_F(ModelCache, UnloadedFormatsAreReported)
{
	host.developer = 5;
	std::string studio = "IDST";
	studio.resize(256, '\0');
	std::string sprite = "IDSP";
	sprite.resize(64, '\0');
	const struct
	{
		const char *name, *data, *message;
		size_t size;
	} cases[] = {
		{ "models/junk.mdl", "JUNKJUNK", "Mod_ForName: models/junk.mdl unknown format", 8 },
		{ "models/short.mdl", "ID", "Mod_ForName: models/short.mdl unknown format", 2 },
		{ "models/thing.mdl", studio.data(), "is a studio model", studio.size() },
		{ "sprites/thing.spr", sprite.data(), "is a sprite model", sprite.size() },
		{ "models/missing.mdl", NULL, "Mod_ForName: models/missing.mdl couldn't load", 0 },
	};
	for (const auto &c : cases) {
		if (c.data)
			Write(std::string("zirov/") + c.name, std::string(c.data, c.size));
		std::string out = Run([&] { EXPECT_FALSE(Mod_RegisterModel(c.name, 7)); });
		EXPECT_TRUE(Contains(out, c.message)) << c.name << ": " << out;
		EXPECT_EQ(Mod_Handle(7), nullptr);
		model_t *mod = Mod_FindName(c.name, false);
		if (!c.data) {
			EXPECT_EQ(mod, nullptr) << "a missing file leaves no slot";
			continue;
		}
		ASSERT_NE(mod, nullptr) << c.name;
		EXPECT_EQ(mod->type, mod_bad);
		EXPECT_FALSE(mod->mempool);
		out = Test_Command("modellist");
		EXPECT_TRUE(Contains(out, std::string(c.name) + " (DEFAULTED)")) << out;
		// a later lookup tries the file again
		out = Run([&] { Mod_ForName(c.name, false); });
		EXPECT_TRUE(Contains(out, c.message)) << out;
	}
	// with crash set the failure is a map design error
	std::string out = Run([] { Mod_ForName("models/junk.mdl", true); });
	EXPECT_TRUE(Contains(out, "Map Design Error")) << out;
}

TEST_F(ModelCache, BrushFileBeforeAnyWorldIsRefused)
{
	std::string bsp(124, '\0');
	bsp[0] = 30;
	Write("zirov/maps/door.bsp", bsp);
	std::string out = Run([] { EXPECT_EQ(Mod_ForName("maps/door.bsp", false), nullptr); });
	EXPECT_TRUE(Contains(out, "maps/door.bsp has wrong version number (30 should be 0)")) << out;
}

TEST_F(ModelCache, StudioCacheBlocks)
{
	// the block starts with a pointer to itself, whatever the pointer size
	void *block = gStudioAPI.Mem_Calloc(3, 10);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(*(void **)block, block);
	cache_user_t *cu = (cache_user_t *)block;
	EXPECT_EQ(gStudioAPI.Cache_Check(cu), block);
	// every byte after the header word is zero
	const byte *bytes = (const byte *)block + sizeof(void *);
	for (int i = 0; i < 30; i++)
		EXPECT_EQ(bytes[i], 0) << i;

	EXPECT_EQ(gStudioAPI.Mem_Calloc(0, 10), nullptr);
	EXPECT_EQ(gStudioAPI.Mem_Calloc(-1, 10), nullptr);
	EXPECT_EQ(gStudioAPI.Mem_Calloc(4, 0), nullptr);
	EXPECT_EQ(gStudioAPI.Mem_Calloc(16, SIZE_MAX / 8), nullptr) << "number * size overflows";

	// a new map empties the cache: the record no longer checks out
	Mem_EmptyPool(com_studiocache);
	cache_user_t stale = { block };
	EXPECT_EQ(gStudioAPI.Cache_Check(&stale), nullptr);
}

TEST_F(ModelCache, CacheFilesAreReadWhole)
{
	Write("zirov/models/seq01.mdl", "sequence data");
	cache_user_t cu = {};
	gStudioAPI.LoadCacheFile("!MODELS\\Seq01.mdl", &cu);
	ASSERT_NE(cu.data, nullptr);
	EXPECT_EQ(memcmp(cu.data, "sequence data", 13), 0);
	EXPECT_EQ(gStudioAPI.Cache_Check(&cu), cu.data);

	cache_user_t none = {};
	std::string out = Run([&] { gStudioAPI.LoadCacheFile("models/nothing.mdl", &none); });
	EXPECT_TRUE(Contains(out, "LoadCacheFile: can't load models/nothing.mdl")) << out;
	EXPECT_EQ(none.data, nullptr);
	gStudioAPI.LoadCacheFile("", &none); // nothing to do
	EXPECT_EQ(none.data, nullptr);
}

TEST_F(ModelCache, MapstatsWithoutAMap)
{
	EXPECT_TRUE(Contains(Test_Command("mapstats"), "No map loaded")) << "no world";
}

} // namespace
