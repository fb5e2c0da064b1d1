// The brush loader on maps from the project's builder: both versions and layouts, the version
// promotion, texture chains and names, the worldspawn keys, submodel slots, flags and origins,
// the hull boxes of the game description, unloading, every refused corruption with its message,
// and point contents and traces through the loaded hulls against the boxes they were built from.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "fs_test_env.h"
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "physint.h"
#include "pm_local.h"

namespace {

const char *const room_map = R"(
world -256 -256 0 256 256 192 wall
entity worldspawn message "test room" wad "/dir/sub/b.wad;c:\\maps\\c.wad;" mapversion 220
solid -256 128 0 256 256 64 ledge
solid -64 96 0 64 128 32 step
water -96 -96 0 0 0 48 *water
solid -40 -40 0 -24 -24 100 pillar
solid 240 0 40 256 16 56 +0lava style 2
solid 240 16 40 256 32 56 +1lava
solid 240 32 40 256 48 56 +alava
solid 240 64 40 256 80 56 -0rand
solid 240 80 40 256 96 56 -1rand
solid -200 -200 0 -150 -150 8 sky
model func_door angle 90
solid 100 -64 0 116 0 96 door
origin 100 -64 0 116 -48 16
end
model func_water
water -200 60 0 -100 120 40 *water
end
model func_conveyor
solid -120 -250 0 -60 -220 8 scrollbelt
end
model func_wall origin "0 0 64"
solid -150 -250 0 -130 -230 50 wall
end
model func_wall
solid -10 -10 150 10 10 170 wall
end
entity info_player_deathmatch origin "0 0 36"
)";

struct BuiltMap
{
	mb_map_t map;
	std::vector<uint8_t> file;
};

void Build(BuiltMap *b, const char *text, int version = HLBSP_VERSION, mb_corrupt_t corrupt = MB_CORRUPT_NONE,
	bool planes_first = false)
{
	std::string error;
	MapBuild_Init(&b->map);
	ASSERT_TRUE(MapBuild_Parse(&b->map, text, &error)) << error;
	const mb_write_t how { version, planes_first, corrupt };
	ASSERT_TRUE(MapBuild_Write(&b->map, &how, &b->file, &error)) << error;
}

// The maps are files of a game directory, loaded through the cache as the server loads them.
class ModBmodel : public FsRoot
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
		host.state = HOST_FRAME;
		host.framecount = 10; // past start-up, where a host error is fatal
		host.errorframe = 0;
		host.features = 0;
		memset(&world, 0, sizeof(world));
		Pmove_Init();
	}

	void TearDown() override
	{
		Mod_ClearAll(false);
		memset(&world, 0, sizeof(world));
		host.framecount = host.errorframe = 0;
		FsRoot::TearDown();
	}

	// Loads a file as the world or, with as_world false, as another brush file: whether it loaded,
	// and the text of a Host_Error that refused it.
	bool Load(const std::vector<uint8_t> &file, const char *name, bool as_world, std::string *error)
	{
		static model_t *loaded;
		Write(std::string("zirov/") + name, std::string((const char *)file.data(), file.size()));
		host.framecount++;
		host.finalmsg[0] = '\0';
		loaded = NULL;
		if (!setjmp(host.abortframe)) {
			if (as_world) {
				Mod_LoadWorld(name, NULL, true);
				loaded = worldmodel;
			} else {
				loaded = Mod_ForName(name, false);
			}
		}
		world.loading = false; // a refused world leaves the flag set
		if (error)
			*error = host.finalmsg;
		return loaded != NULL;
	}

	void UnloadAll(void)
	{
		Mod_ClearAll(false);
		worldmodel = NULL;
	}
};

const texture_t *FindTexture(const model_t *mod, const char *name)
{
	for (int i = 0; i < mod->numtextures; i++)
		if (!strcmp(mod->textures[i]->name, name))
			return mod->textures[i];
	return NULL;
}

TEST_F(ModBmodel, LoadsBothVersionsAndLayouts)
{
	for (int layout = 0; layout < 4; layout++) {
		const int version = layout & 1 ? HLBSP_VERSION : Q1BSP_VERSION;
		BuiltMap b;
		// without "mapversion" 220 a version 29 file keeps its grey light
		const std::string plain = std::string(room_map).replace(std::string(room_map).find(" mapversion 220"), 15, "");
		Build(&b, plain.c_str(), version, MB_CORRUPT_NONE, layout & 2);
		std::string error;
		ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error << " layout " << layout;
		const model_t *w = Mod_FindName("maps/room.bsp", false);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->type, mod_brush);
		EXPECT_EQ(world.version, version);
		EXPECT_EQ(w->numsubmodels, 6);
		EXPECT_EQ(w->numframes, 2);
		EXPECT_STREQ(world.message, "test room");
		EXPECT_NE(strstr(w->entities, "\"classname\" \"info_player_deathmatch\""), nullptr);
		EXPECT_EQ(world.entdatasize, b.map.entities.size() + 1);
		// the world's bounds from its vertexes, widened by one unit
		EXPECT_EQ(world.mins[0], -257);
		EXPECT_EQ(world.maxs[2], 193);
		EXPECT_EQ(world.size[1], 512);
		// every lit face samples inside the light data: grey bytes become RGB triples
		int lit = 0;
		for (int i = 0; i < w->numsurfaces; i++) {
			const msurface_t *s = &w->surfaces[i];
			if (!s->samples)
				continue;
			lit++;
			EXPECT_EQ(s->samples->r, 160);
			EXPECT_EQ(s->samples->g, s->samples->b);
		}
		EXPECT_GT(lit, 0);
		for (int i = 1; i < 6; i++)
			EXPECT_NE(Mod_FindName(va("*%i", i), false), nullptr) << i;
		EXPECT_EQ(Mod_FindName("*6", false), nullptr);
		UnloadAll();
	}
}

// A version 29 file with RGB light and "mapversion" 220 is read as version 30; without the key
// the same bytes are one grey sample each.
TEST_F(ModBmodel, VersionPromotion)
{
	BuiltMap b;
	Build(&b, room_map, HLBSP_VERSION);
	int32_t v29 = Q1BSP_VERSION;
	memcpy(b.file.data(), &v29, sizeof(v29));
	dheader_t h;
	memcpy(&h, b.file.data(), sizeof(h));
	ASSERT_EQ(h.lumps[LUMP_LIGHTING].filelen % 3, 0);
	const struct { bool keep_key; int version; int divisor; } cases[] = { { true, 30, 3 }, { false, 29, 1 } };
	for (const auto &c : cases) {
		std::vector<uint8_t> file = b.file;
		if (!c.keep_key) { // "mapversion" "220" becomes "mapversiox" "220"
			const std::string key = "\"mapversion\"";
			auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
			ASSERT_NE(at, file.end());
			at[10] = 'x';
		}
		std::string error;
		ASSERT_TRUE(Load(file, "maps/room.bsp", true, &error)) << error;
		EXPECT_EQ(world.version, c.version);
		EXPECT_EQ(bmodel_version, c.version);
		const model_t *w = worldmodel;
		const byte *faces = file.data() + h.lumps[LUMP_FACES].fileofs;
		int checked = 0;
		for (int i = 0; i < w->numsurfaces; i++) {
			dface_t f;
			memcpy(&f, faces + i * sizeof(f), sizeof(f));
			if (w->surfaces[i].samples) {
				EXPECT_EQ(w->surfaces[i].samples - w->lightdata, f.lightofs / c.divisor);
				checked++;
			}
		}
		EXPECT_GT(checked, 0);
		UnloadAll();
		memset(&world, 0, sizeof(world));
	}
}

TEST_F(ModBmodel, TextureChainsNamesAndFlags)
{
	BuiltMap b;
	Build(&b, room_map);
	// the first texture gets a 16-character upper-case name, the "sky" one an empty name and
	// "ledge" the missing texture
	dheader_t h;
	memcpy(&h, b.file.data(), sizeof(h));
	byte *lump = b.file.data() + h.lumps[LUMP_TEXTURES].fileofs;
	int32_t count;
	memcpy(&count, lump, 4);
	for (int i = 0; i < count; i++) {
		int32_t ofs;
		memcpy(&ofs, lump + 4 + 4 * i, 4);
		char *name = (char *)lump + ofs;
		if (!strcmp(name, "wall"))
			memcpy(name, "ABCDEFGHIJKLMNOP", 16);
		else if (!strcmp(name, "sky"))
			memset(name, 0, 16);
		else if (!strcmp(name, "ledge")) {
			ofs = -1;
			memcpy(lump + 4 + 4 * i, &ofs, 4);
		}
	}
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	const model_t *w = worldmodel;
	EXPECT_NE(FindTexture(w, "abcdefghijklmno"), nullptr);
	const texture_t *missing = FindTexture(w, "*default");
	ASSERT_NE(missing, nullptr);
	EXPECT_EQ(missing->width, 0u);
	bool unnamed = false;
	for (int i = 0; i < w->numtextures; i++)
		unnamed |= !strcmp(w->textures[i]->name, va("miptex_%i", i));
	EXPECT_TRUE(unnamed);

	const texture_t *f0 = FindTexture(w, "+0lava"), *f1 = FindTexture(w, "+1lava"), *fa = FindTexture(w, "+alava");
	const texture_t *r0 = FindTexture(w, "-0rand"), *r1 = FindTexture(w, "-1rand");
	ASSERT_TRUE(f0 && f1 && fa && r0 && r1);
	const struct { const texture_t *tx; int total, min, max; const texture_t *next, *alternate; } chains[] = {
		{ f0, 4, 0, 2, f1, fa }, { f1, 4, 2, 4, f0, fa }, { fa, 2, 0, 2, fa, f0 },
		{ r0, -4, 0, 2, r1, NULL }, { r1, -4, 2, 4, r0, NULL },
	};
	for (const auto &c : chains) {
		EXPECT_EQ(c.tx->anim_total, c.total) << c.tx->name;
		EXPECT_EQ(c.tx->anim_min, c.min) << c.tx->name;
		EXPECT_EQ(c.tx->anim_max, c.max) << c.tx->name;
		EXPECT_EQ(c.tx->anim_next, c.next) << c.tx->name;
		EXPECT_EQ(c.tx->alternate_anims, c.alternate) << c.tx->name;
	}

	// face flags by texture name; "*default" is neither warped nor water-like
	const struct { const char *texture; int set, clear; } flags[] = {
		{ "*water", SURF_WARP | SURF_WATERLIKE | SURF_UNLIT, 0 },
		{ "*default", 0, SURF_WARP | SURF_WATERLIKE },
		{ "scrollbelt", SURF_SCROLL, SURF_WARP },
		{ "+0lava", 0, SURF_WARP | SURF_UNLIT },
	};
	for (const auto &f : flags) {
		int faces = 0;
		for (int i = 0; i < w->numsurfaces; i++) {
			const msurface_t *s = &w->surfaces[i];
			if (strcmp(s->texinfo->texture->name, f.texture))
				continue;
			faces++;
			EXPECT_EQ(s->flags & f.set, f.set) << f.texture;
			EXPECT_EQ(s->flags & f.clear, 0) << f.texture;
		}
		EXPECT_GT(faces, 0) << f.texture;
	}

	// the wad names without their directories and extensions
	const wadlist_t *wads = Mod_WadList();
	ASSERT_EQ(wads->count, 2);
	EXPECT_STREQ(wads->wadnames[0], "b");
	EXPECT_STREQ(wads->wadnames[1], "c");
}

TEST_F(ModBmodel, BrokenTextureSequencesAreReported)
{
	const struct { const char *textures[2]; const char *message; } cases[] = {
		{ { "+0gap", "+2gap" }, "Mod_LoadTextures: missing frame 1 of +0gap" },
		{ { "+0bad", "+xbad" }, "Mod_LoadTextures: bad animating texture +xbad" },
		{ { "-0bad", "-abad" }, "Mod_LoadTextures: bad detail texture -abad" },
	};
	for (const auto &c : cases) {
		const std::string text = std::string("world -64 -64 0 64 64 64 wall\n") + "solid 0 0 0 8 8 8 " +
								 c.textures[0] + "\nsolid 16 0 0 24 8 8 " + c.textures[1] + "\n";
		BuiltMap b;
		Build(&b, text.c_str());
		std::string error;
		bool loaded = false;
		const std::string out = Blackbox_CaptureStdout([&] { loaded = Load(b.file, "maps/tex.bsp", true, &error); });
		EXPECT_TRUE(loaded) << error;
		EXPECT_TRUE(Contains(out, c.message)) << out;
		UnloadAll();
	}
}

// Submodel flags and origins: the origin brush and an entity "origin" set MODEL_HAS_ORIGIN, and
// so does a submodel centred on x = y = 0; a water volume's top face is not a lower face.
TEST_F(ModBmodel, SubmodelFlagsAndOrigins)
{
	BuiltMap b;
	Build(&b, room_map);
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	const struct { const char *name; int flags; float origin[3]; } cases[] = {
		{ "*1", MODEL_HAS_ORIGIN, { 108, -56, 8 } },
		{ "*2", MODEL_LIQUID, { -150, 90, 20 } },
		{ "*3", MODEL_CONVEYOR, { -90, -235, 4 } },
		{ "*4", MODEL_HAS_ORIGIN, { -140, -240, 25 } },
		{ "*5", MODEL_HAS_ORIGIN, { 0, 0, 160 } },
	};
	const model_t *w = worldmodel;
	for (int i = 0; i < 5; i++) {
		const model_t *sub = Mod_FindName(cases[i].name, false);
		ASSERT_NE(sub, nullptr);
		EXPECT_EQ(sub->flags, cases[i].flags) << cases[i].name;
		EXPECT_EQ(sub->mempool, nullptr);
		EXPECT_EQ(sub->planes, w->planes); // the parent's memory
		EXPECT_EQ(sub->hulls[1].firstclipnode, w->submodels[i + 1].headnode[1]);
		EXPECT_TRUE(VectorCompare(w->submodels[i + 1].origin, cases[i].origin)) << cases[i].name;
		// the single pass over the entities agrees with the search for one name
		vec3_t origin = { 1, 1, 1 };
		Mod_FindModelOrigin(w->entities, cases[i].name, origin);
		const bool entity_origin = !VectorCompare(origin, vec3_origin);
		EXPECT_EQ(entity_origin, i == 0 || i == 3) << cases[i].name;
	}
	const model_t *water = Mod_FindName("*2", false);
	const mextrasurf_t *info = (const mextrasurf_t *)w->cache.data;
	int lower = 0, top = 0;
	for (int f = water->firstmodelsurface; f < water->firstmodelsurface + water->nummodelsurfaces; f++) {
		const msurface_t *s = &w->surfaces[f];
		if (s->plane->type == PLANE_Z && info[f].mins[2] == 40) {
			top++;
			EXPECT_FALSE(s->flags & SURF_LIQUID_LOWER);
		} else {
			lower++;
			EXPECT_TRUE(s->flags & SURF_LIQUID_LOWER);
		}
	}
	EXPECT_EQ(top, 1);
	EXPECT_EQ(lower, 5);
	EXPECT_EQ(world.max_surfaces, 6);

	// the origin search on its own
	const char *ents = "{ \"model\" \"*7\" \"origin\" \"1 2 3\" } { \"origin\" \"4 5 6\" \"MODEL\" \"*8\" }";
	const struct { const char *name; float origin[3]; } lookups[] = {
		{ "*7", { 1, 2, 3 } }, { "*8", { 4, 5, 6 } }, { "*9", { 0, 0, 0 } },
	};
	for (const auto &l : lookups) {
		vec3_t origin = { 9, 9, 9 };
		Mod_FindModelOrigin(ents, l.name, origin);
		EXPECT_TRUE(VectorCompare(origin, l.origin)) << l.name;
	}
	vec3_t untouched = { 9, 9, 9 };
	Mod_FindModelOrigin(ents, "", untouched);
	Mod_FindModelOrigin(NULL, "*7", untouched);
	EXPECT_EQ(untouched[0], 9);
}

// A brush file that is not the world keeps its submodels to itself: the world's "*N" stay.
TEST_F(ModBmodel, SecondBrushFileLeavesTheWorldSubmodels)
{
	BuiltMap room, other;
	Build(&room, room_map);
	Build(&other, "world -64 -64 0 64 64 64 wall\nmodel func_wall\nsolid 0 0 0 8 8 8 crate\nend\n");
	std::string error;
	EXPECT_FALSE(Load(other.file, "maps/early.bsp", false, &error)); // no world was loaded yet
	ASSERT_TRUE(Load(room.file, "maps/room.bsp", true, &error)) << error;
	model_t saved = *Mod_FindName("*1", false);
	ASSERT_TRUE(Load(other.file, "models/other.bsp", false, &error)) << error;
	const model_t *sub = Mod_FindName("*1", false);
	EXPECT_EQ(memcmp(sub, &saved, sizeof(saved)), 0);
	const model_t *o = Mod_FindName("models/other.bsp", false);
	EXPECT_EQ(o->numsubmodels, 2);
	EXPECT_EQ(o->hulls[1].firstclipnode, o->submodels[0].headnode[1]);
	EXPECT_STREQ(world.message, "test room"); // the world's keys stay too
}

TEST_F(ModBmodel, TooManySubmodels)
{
	mb_map_t map;
	MapBuild_Init(&map);
	MapBuild_Crowd(&map, MAX_MAP_MODELS - 1);
	std::vector<uint8_t> file;
	std::string error;
	const mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_EXTRA_MODEL };
	ASSERT_TRUE(MapBuild_Write(&map, &how, &file, &error)) << error;
	bool loaded = false;
	const std::string out = Blackbox_CaptureStdout([&] { loaded = Load(file, "maps/crowd.bsp", true, &error); });
	ASSERT_TRUE(loaded) << error;
	EXPECT_TRUE(Contains(out, "Map maps/crowd.bsp has too many models")) << out;
	EXPECT_EQ(worldmodel->numsubmodels, MAX_MAP_MODELS);
	EXPECT_NE(Mod_FindName("*1023", false), nullptr);
	EXPECT_EQ(Mod_FindName("*1024", false), nullptr);
	// every fourth has an origin brush; the others are centred off x = y = 0
	for (int i = 1; i < MAX_MAP_MODELS; i++) {
		const model_t *sub = Mod_FindName(va("*%i", i), false);
		ASSERT_NE(sub, nullptr);
		EXPECT_EQ(sub->flags & MODEL_HAS_ORIGIN, (i - 1) % 4 == 0 ? MODEL_HAS_ORIGIN : 0) << i;
	}
}

// The hulls take their boxes from the game description.
TEST_F(ModBmodel, HullSizesFromTheGameDescription)
{
	Write("zirov/gameinfo.txt", "game \"Zirov\"\nhull3 ( -10 -10 -20 ) ( 10 10 30 )\n");
	Restart();
	BuiltMap b;
	Build(&b, room_map);
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	const float sizes[4][3] = { { 0, 0, 0 }, { 32, 32, 72 }, { 64, 64, 64 }, { 20, 20, 50 } };
	for (int h = 1; h < 4; h++) {
		EXPECT_TRUE(VectorCompare(world.hull_sizes[h], sizes[h])) << h;
		EXPECT_TRUE(VectorCompare(worldmodel->hulls[h].clip_mins, SI.GameInfo->client_mins[h])) << h;
	}
	EXPECT_TRUE(VectorCompare(worldmodel->hulls[0].clip_maxs, vec3_origin));
}

// Unloading *3 frees nothing and clears its slot; unloading the world frees the pool *3 used.
TEST_F(ModBmodel, UnloadSubmodelAndWorld)
{
	BuiltMap b;
	Build(&b, room_map);
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	model_t *sub = Mod_FindName("*3", false);
	model_t *w = worldmodel;
	void *planes = sub->planes;
	poolhandle_t pool = w->mempool;
	Mod_UnloadBrushModel(sub);
	EXPECT_EQ(sub->name[0], '\0');
	EXPECT_EQ(sub->planes, nullptr);
	EXPECT_TRUE(Mem_IsAllocatedExt(pool, planes));
	Mod_UnloadBrushModel(w);
	EXPECT_EQ(w->mempool, nullptr);
	EXPECT_FALSE(Mem_IsAllocatedExt(NULL, planes));
	model_t other = {};
	other.type = mod_studio;
	Mod_UnloadBrushModel(&other); // another type is left alone
	EXPECT_EQ(other.type, mod_studio);
}

// Every broken file is refused with a Host_Error naming the fault and the map; the process goes
// on and the next map loads.
TEST_F(ModBmodel, CorruptionsAreRefused)
{
	static const struct { const char *corruption, *message; } cases[] = {
		{ "lump-outside", "the planes lump is outside the file in maps/bad.bsp" },
		{ "funny-planes", "Mod_LoadPlanes: funny lump size" },
		{ "plane-index", "bad plane number of node" },
		{ "leaf-contents", "has contents 0 in maps/bad.bsp" },
		{ "node-cycle", "node loop in maps/bad.bsp" },
		{ "node-parents", "has two parents in maps/bad.bsp" },
		{ "node-child", "bad child of node" },
		{ "node-faces", "bad faces of node" },
		{ "deep-nodes", "node tree deeper than 1024 in maps/bad.bsp" },
		{ "clipnode-child", "bad child of clip node" },
		{ "clipnode-cycle", "clip node loop in maps/bad.bsp" },
		{ "clipnode-plane", "bad plane number of clip node" },
		{ "short-file", "Mod_ForName: maps/bad.bsp unknown format" }, // the cache's: under 4 bytes
		{ "surfedge-min", "Mod_LoadSurfEdges: bad surfedge 0 in maps/bad.bsp" },
		{ "headnode", "bad head node of model" },
		{ "clip-headnode", "bad clip node of model" },
		{ "miptex", "Mod_LoadTexInfo: bad miptex number in 'maps/bad.bsp'" },
		{ "edge-vertex", "Mod_LoadEdges: bad vertex number in maps/bad.bsp" },
		{ "face-plane", "Mod_LoadSurfaces: bad plane number in 'maps/bad.bsp'" },
		{ "face-texinfo", "Mod_LoadSurfaces: bad texinfo number in 'maps/bad.bsp'" },
		{ "face-edges", "bad edge range of face" },
		{ "leaf-marks", "bad marksurfaces of leaf" },
		{ "visleafs", "bad visleafs of model 0 in maps/bad.bsp" },
		{ "model-faces", "bad faces of model" },
		{ "texture-offset", "Mod_LoadTextures: bad offset of texture 0 in maps/bad.bsp" },
		{ "mip-size", "Mod_LoadTextures: texture 0 is outside the lump in maps/bad.bsp" },
		{ "texture-count", "Mod_LoadTextures: bad texture count" },
		{ "world-leaf", "lies past the 1 visible leafs in maps/bad.bsp" },
	};
	BuiltMap good;
	Build(&good, room_map);
	// a refused map's file buffer is freed with the cache, not lost with the abandoned load
	const size_t files_before = ((const mempool_t *)fs_mempool)->totalsize;
	for (const auto &c : cases) {
		BuiltMap b;
		const mb_corrupt_t corrupt = MapBuild_CorruptByName(c.corruption);
		ASSERT_NE(corrupt, MB_CORRUPT_COUNT) << c.corruption;
		Build(&b, room_map, HLBSP_VERSION, corrupt);
		std::string error;
		const std::string out = Blackbox_CaptureStdout([&] {
			EXPECT_FALSE(Load(b.file, "maps/bad.bsp", true, &error)) << c.corruption;
		});
		EXPECT_TRUE(Contains(error + out, c.message)) << c.corruption << ": " << error;
		UnloadAll();
		ASSERT_TRUE(Load(good.file, "maps/room.bsp", true, &error)) << c.corruption << ": " << error;
		UnloadAll();
	}
	EXPECT_EQ(((const mempool_t *)fs_mempool)->totalsize, files_before);

	// a header cut short
	std::vector<uint8_t> cut(good.file.begin(), good.file.begin() + 60);
	std::string error;
	Blackbox_CaptureStdout([&] { EXPECT_FALSE(Load(cut, "maps/bad.bsp", true, &error)); });
	EXPECT_TRUE(Contains(error, "Mod_LoadBrushModel: maps/bad.bsp is too short")) << error;
	UnloadAll();

	// entity text: the world's keys are read with the tokenizer's syntax
	static const struct { const char *entities, *message; } texts[] = {
		{ "\"classname\" \"worldspawn\"", "Mod_LoadEntities: found classname when expecting {" },
		{ "{ \"classname\" \"worldspawn\"", "Mod_LoadEntities: EOF without closing brace" },
		{ "{ \"classname\" }", "Mod_LoadEntities: closing brace without data" },
	};
	for (const auto &t : texts) {
		BuiltMap b;
		Build(&b, "world -64 -64 0 64 64 64 wall\n");
		b.map.entities = t.entities;
		const mb_write_t how { HLBSP_VERSION, false, MB_CORRUPT_NONE };
		ASSERT_TRUE(MapBuild_Write(&b.map, &how, &b.file, &error)) << t.entities;
		Blackbox_CaptureStdout([&] { EXPECT_FALSE(Load(b.file, "maps/bad.bsp", true, &error)); });
		EXPECT_TRUE(Contains(error, t.message)) << error;
		UnloadAll();
	}
}

// Light directions come from "maps/<name>.dlit" beside the map, only with the feature set, and
// only when the file is one and holds a direction for every light sample.
// A leaf whose visibility row would begin outside the lump has no row: it sees everything.
TEST_F(ModBmodel, VisibilityOutsideTheLumpIsNoRow)
{
	BuiltMap b;
	Build(&b, room_map, HLBSP_VERSION, MapBuild_CorruptByName("vis-offset"));
	std::string error;
	host.developer = 5;
	const std::string out = Blackbox_CaptureStdout([&] { EXPECT_TRUE(Load(b.file, "maps/bad.bsp", true, &error)) << error; });
	EXPECT_TRUE(Contains(out, "1 leafs of maps/bad.bsp have a visibility row outside the lump")) << out;
	ASSERT_NE(worldmodel, nullptr);
	EXPECT_EQ(worldmodel->leafs[1].compressed_vis, nullptr);
	const byte *row = Mod_LeafPVS(&worldmodel->leafs[1], worldmodel);
	for (int b2 = 0; b2 < worldmodel->numleafs; b2++)
		EXPECT_TRUE(row[b2 >> 3] & (1 << (b2 & 7))) << b2;
	UnloadAll();
}

TEST_F(ModBmodel, LightDirectionsFromTheDlitFile)
{
	BuiltMap b;
	Build(&b, room_map);
	dheader_t h;
	memcpy(&h, b.file.data(), sizeof(h));
	const size_t samples = (size_t)h.lumps[LUMP_LIGHTING].filelen;
	const std::string good = std::string("QLIT\1\0\0\0", 8) + std::string(samples, '\x40');
	const struct { uint32_t features; std::string dlit; size_t vecdatasize; const char *message; } cases[] = {
		{ FEATURE_DELUXEMAP, good, samples, "Mod_LoadDeluxemap: maps/room.dlit loaded" },
		{ 0, good, 0, NULL },
		{ FEATURE_DELUXEMAP, std::string("QLIT\2\0\0\0", 8) + std::string(samples, '\x40'), 0,
			"maps/room.dlit is not a deluxemap file" },
		{ FEATURE_DELUXEMAP, good.substr(0, good.size() - 3), 0,
			"Mod_LoadDeluxemap: maps/room.dlit has mismatched size" },
	};
	for (const auto &c : cases) {
		host.features = c.features;
		Write("zirov/maps/room.dlit", c.dlit);
		std::string error;
		bool loaded = false;
		const std::string out = Blackbox_CaptureStdout([&] { loaded = Load(b.file, "maps/room.bsp", true, &error); });
		ASSERT_TRUE(loaded) << error;
		EXPECT_EQ(world.vecdatasize, c.vecdatasize);
		EXPECT_EQ(world.deluxedata != NULL, c.vecdatasize > 0);
		if (c.message) {
			EXPECT_TRUE(Contains(out, c.message)) << out;
		}
		// a face with samples has its first direction at the same index
		const mextrasurf_t *info = (const mextrasurf_t *)worldmodel->cache.data;
		for (int i = 0; i < worldmodel->numsurfaces; i++) {
			if (worldmodel->surfaces[i].samples && world.deluxedata) {
				EXPECT_EQ(info[i].deluxemap - world.deluxedata, worldmodel->surfaces[i].samples - worldmodel->lightdata);
			}
		}
		UnloadAll();
	}
	host.features = 0;
}

// What the loader takes leniently stays lenient: a face whose samples reach past the light data
// has none, and a map without models loads.
TEST_F(ModBmodel, FaceSamplesOutsideTheLightingAreDropped)
{
	BuiltMap b;
	Build(&b, room_map, HLBSP_VERSION, MB_CORRUPT_FACE_LIGHT);
	dheader_t h;
	memcpy(&h, b.file.data(), sizeof(h));
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	int last = -1, lit = 0;
	for (int i = 0; i < worldmodel->numsurfaces; i++) {
		dface_t f;
		memcpy(&f, b.file.data() + h.lumps[LUMP_FACES].fileofs + i * sizeof(f), sizeof(f));
		if (f.lightofs >= 0)
			last = i;
		lit += worldmodel->surfaces[i].samples != NULL;
	}
	ASSERT_GE(last, 0);
	EXPECT_EQ(worldmodel->surfaces[last].samples, nullptr);
	EXPECT_GT(lit, 0);
	UnloadAll();

	// a map without models is reported and loads with no visible leafs, which the visibility
	// code then never reads past
	h.lumps[LUMP_MODELS].filelen = 0;
	memcpy(b.file.data(), &h, sizeof(h));
	bool loaded = false;
	const std::string out = Blackbox_CaptureStdout([&] { loaded = Load(b.file, "maps/room.bsp", true, &error); });
	ASSERT_TRUE(loaded) << error;
	EXPECT_TRUE(Contains(out, "Map maps/room.bsp without models")) << out;
	EXPECT_EQ(worldmodel->numsubmodels, 0);
	EXPECT_EQ(worldmodel->numleafs, 0);
}

// ---- the property: the loaded hulls answer as the boxes

bool Inside(const float *p, const float *mins, const float *maxs)
{
	for (int i = 0; i < 3; i++)
		if (p[i] < mins[i] || p[i] >= maxs[i]) // a point on a split plane is in front of it
			return false;
	return true;
}

// The boxes of model m grown by hull h's box (liquids only in hull 0); for the world the interior
// shrunk by it, outside which everything is solid.
struct HullBoxes
{
	std::vector<std::pair<std::vector<float>, int>> boxes; // mins and maxs, contents
	bool world;
	float imins[3], imaxs[3];
};

HullBoxes Boxes(const mb_map_t &map, int m, int h)
{
	HullBoxes out;
	out.world = m == 0;
	for (int i = 0; i < 3; i++) {
		out.imins[i] = map.world_mins[i] - map.hull_mins[h][i];
		out.imaxs[i] = map.world_maxs[i] - map.hull_maxs[h][i];
	}
	for (const auto &b : map.models[m].boxes) {
		if (h && b.contents != CONTENTS_SOLID)
			continue;
		std::vector<float> v(6);
		for (int i = 0; i < 3; i++) {
			v[i] = b.mins[i] - map.hull_maxs[h][i];
			v[i + 3] = b.maxs[i] - map.hull_mins[h][i];
		}
		out.boxes.push_back({ v, b.contents });
	}
	return out;
}

int BoxContents(const HullBoxes &hb, const float *p)
{
	if (hb.world && !Inside(p, hb.imins, hb.imaxs))
		return CONTENTS_SOLID;
	int contents = CONTENTS_EMPTY;
	for (const auto &b : hb.boxes)
		if (Inside(p, b.first.data(), b.first.data() + 3)) {
			if (b.second == CONTENTS_SOLID)
				return CONTENTS_SOLID;
			contents = b.second;
		}
	return contents;
}

// The first fraction of a..b that enters solid (2 for none), and the axis of the face it crosses.
float FirstHit(const HullBoxes &hb, const float *a, const float *b, int *axis)
{
	float best = 2.0f;
	for (int i = 0; i < 3; i++) { // leaving the interior
		const float d = b[i] - a[i];
		if (!hb.world || d == 0.0f)
			continue;
		const float t = ((d > 0 ? hb.imaxs[i] : hb.imins[i]) - a[i]) / d;
		if (t >= 0 && t < best)
			best = t, *axis = i;
	}
	for (const auto &box : hb.boxes) { // entering a solid box
		if (box.second != CONTENTS_SOLID)
			continue;
		float enter = 0.0f, leave = 1.0f;
		int enter_axis = -1;
		for (int i = 0; i < 3 && enter <= leave; i++) {
			const float d = b[i] - a[i], lo = box.first[i], hi = box.first[i + 3];
			if (d == 0.0f) {
				if (a[i] < lo || a[i] >= hi)
					leave = -1.0f;
				continue;
			}
			float t0 = (lo - a[i]) / d, t1 = (hi - a[i]) / d;
			if (t0 > t1)
				std::swap(t0, t1);
			if (t0 > enter)
				enter = t0, enter_axis = i;
			leave = std::min(leave, t1);
		}
		if (enter <= leave && enter_axis >= 0 && enter < best)
			best = enter, *axis = enter_axis;
	}
	return best;
}

pmtrace_t Trace(hull_t *hull, const float *start, const float *end)
{
	pmtrace_t tr;
	memset(&tr, 0, sizeof(tr));
	tr.allsolid = true;
	tr.fraction = 1.0f;
	VectorCopy(end, tr.endpos);
	PM_RecursiveHullCheck(hull, hull->firstclipnode, 0.0f, 1.0f, start, end, &tr);
	return tr;
}

// Point contents on a grid of the box faces (and half a unit before them) and traces between
// random free points, through the loaded hulls of the world and of the door, for every hull.
TEST_F(ModBmodel, LoadedHullsAgreeWithTheBoxes)
{
	BuiltMap b;
	Build(&b, room_map);
	std::string error;
	ASSERT_TRUE(Load(b.file, "maps/room.bsp", true, &error)) << error;
	srand(29);
	for (int m = 0; m < 2; m++) {
		model_t *mod = m ? Mod_FindName("*1", false) : worldmodel;
		ASSERT_NE(mod, nullptr);
		for (int h = 0; h < MAX_MAP_HULLS; h++) {
			hull_t *hull = &mod->hulls[h];
			ASSERT_TRUE(VectorCompare(hull->clip_mins, b.map.hull_mins[h])) << h;
			const HullBoxes hb = Boxes(b.map, m, h);
			std::vector<float> coords[3];
			for (int i = 0; i < 3; i++) {
				auto add = [&](float c) {
					coords[i].push_back(c);
					coords[i].push_back(c - 0.5f);
				};
				for (const auto &box : hb.boxes) {
					add(box.first[i]);
					add(box.first[i + 3]);
				}
				add(hb.imins[i]);
				add(hb.imaxs[i]);
			}
			int mismatches = 0;
			for (float x : coords[0])
				for (float y : coords[1])
					for (float z : coords[2]) {
						const float p[3] = { x, y, z };
						const int want = BoxContents(hb, p);
						const int got = PM_HullPointContents(hull, hull->firstclipnode, p);
						if (got != want && mismatches++ < 5)
							ADD_FAILURE() << "model " << m << " hull " << h << " at " << x << " " << y << " " << z
										  << ": " << got << " wants " << want;
					}
			EXPECT_EQ(mismatches, 0);

			int traces = 0, hits = 0, exact = 0;
			while (traces < 400) {
				float a[3], e[3];
				for (int i = 0; i < 3; i++) {
					a[i] = -300.0f + 600.0f * (float)rand() / RAND_MAX;
					e[i] = -300.0f + 600.0f * (float)rand() / RAND_MAX;
				}
				if (BoxContents(hb, a) == CONTENTS_SOLID)
					continue;
				traces++;
				int axis = -1;
				const float hit = FirstHit(hb, a, e, &axis);
				const pmtrace_t tr = Trace(hull, a, e);
				EXPECT_FALSE(tr.startsolid || tr.allsolid);
				if (hit > 1.0f) {
					EXPECT_EQ(tr.fraction, 1.0f) << a[0] << " " << a[1] << " " << a[2];
					continue;
				}
				hits++;
				// never through solid, and stopped in the open
				EXPECT_LT(tr.fraction, 1.0f);
				EXPECT_LE(tr.fraction, hit + 1e-5f);
				EXPECT_NE(BoxContents(hb, tr.endpos), CONTENTS_SOLID);
				// just before the face it would cross; within the epsilon of a second face (near an
				// edge) the trace may stop at that one instead
				const float gap = (hit - tr.fraction) * (e[axis] - a[axis]);
				exact += fabsf(tr.plane.normal[axis]) == 1.0f &&
						 fabsf(gap - copysignf(DIST_EPSILON, e[axis] - a[axis])) < 0.01f;
			}
			EXPECT_GE(exact * 20, hits * 19) << "model " << m << " hull " << h;
			EXPECT_GT(hits, 0);
		}
	}
}

} // namespace
