// A map's life in process, on the sample game: the precache tables and their limits, entity
// spawning from text (pair order, rewritten keys, inhibited and killed entities, broken text),
// the entity lump of a map file and its patch, and the map check.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <string>
#include <vector>
#include "host.h"
#include "mapbuild.h"
#include "mod_local.h"
#include "net_buffer.h"
#include "net_encode.h"
#include "server.h"
#include "sv_game_env.h"
#include "sv_precache.h"
#include "sv_spawn.h"

static testing::Environment *const level_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svlevel", false));

static size_t Count(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

// Runs fn past start-up, where a Host_Error recovers; true when one aborted it.
static bool CatchHostError(const std::function<void()> &fn, std::string *out)
{
	volatile bool aborted = true;
	host.framecount = 10;
	*out = Blackbox_CaptureStdout([&] {
		if (!setjmp(host.abortframe)) {
			fn();
			aborted = false;
		}
	});
	host.framecount = host.errorframe = 0;
	return aborted;
}

// The host's "exec", for the configurations that "map" runs.
static void RegisterExec(void)
{
	if (!Cmd_Exists("exec"))
		Cmd_AddRestrictedCommand("exec", Host_Exec_f, "execute a script file");
}

class SvPrecache : public testing::Test
{
protected:
	void SetUp() override
	{
		Q_memset(&sv, 0, sizeof(sv));
		sv.state = ss_loading;
		BF_Init(&sv.reliable_datagram, "Datagram R", sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
		SV_AllocStringPool();
	}
	void TearDown() override { Q_memset(&sv, 0, sizeof(sv)); }
};

typedef int (*precache_fn)(const char *);
static const struct { precache_fn fn; int usable; const char *full; char (*names)[MAX_QPATH]; } tables[] = {
	{ SV_ModelIndex, 2047, "SV_ModelIndex: MAX_MODELS limit exceeded", sv.model_precache },
	{ SV_SoundIndex, 2047, "SV_SoundIndex: MAX_SOUNDS limit exceeded", sv.sound_precache },
	{ SV_EventIndex, 1023, "SV_EventIndex: MAX_EVENTS limit exceeded", sv.event_precache },
	{ SV_GenericIndex, 1023, "SV_GenericIndex: MAX_RESOURCES limit exceeded", sv.files_precache },
};

TEST_F(SvPrecache, NamesMatchWhateverTheirCaseSlashesAndLength)
{
	const std::string longname = "models/" + std::string(70, 'x') + ".mdl";
	const std::string longother = "models/" + std::string(70, 'x') + ".spr"; // differs past 63
	for (const auto &t : tables) {
		EXPECT_EQ(t.fn(NULL), 0);
		EXPECT_EQ(t.fn(""), 0);
		const int first = t.fn("Sound\\Doors\\Open.WAV");
		EXPECT_EQ(first, 1);
		EXPECT_EQ(t.fn("sound/doors/open.wav"), first);
		EXPECT_STREQ(t.names[first], "Sound/Doors/Open.WAV"); // stored as first given, slashes fixed
		EXPECT_EQ(t.fn("sound/doors/close.wav"), 2);
		const int cut = t.fn(longname.c_str());
		EXPECT_EQ(t.fn(longother.c_str()), cut);
		EXPECT_EQ(Q_strlen(t.names[cut]), MAX_QPATH - 1);
	}
	// a sentence is no sound file; a model's leading '!' is dropped
	EXPECT_EQ(SV_SoundIndex("!HG_ALERT0"), 0);
	const int model = SV_ModelIndex("!models/bang.mdl");
	EXPECT_STREQ(sv.model_precache[model], "models/bang.mdl");
	EXPECT_EQ(SV_ModelIndex("models/BANG.mdl"), model);

	std::string out = Blackbox_CaptureStdout([&] {
		EXPECT_EQ(pfnModelIndex("MODELS\\bang.MDL"), model);
		EXPECT_EQ(pfnModelIndex(NULL), 0);
		EXPECT_EQ(pfnModelIndex("models/never.mdl"), 0);
	});
	EXPECT_EQ(Count(out, "SV_ModelIndex: models/never.mdl not precached"), 1u) << out;
	EXPECT_EQ(pfnPrecacheEvent(7, "events/shot.sc"), SV_EventIndex("EVENTS/shot.sc"));
}

// Every table takes exactly its usable count, in order; one more ends the map with a host error,
// unless the game runs for a client's input, which gets 0.
TEST_F(SvPrecache, LimitsOfEveryTable)
{
	for (const auto &t : tables) {
		for (int i = 1; i <= t.usable; i++)
			ASSERT_EQ(t.fn(va("n/%d", i)), i);
		for (int i = t.usable; i >= 1; i -= 97)
			ASSERT_EQ(t.fn(va("N\\%d", i)), i); // every one found again through the index
		std::string out;
		EXPECT_TRUE(CatchHostError([&] { t.fn("one/too/many"); }, &out));
		EXPECT_TRUE(Contains(out, std::string("Host_Error: ") + t.full)) << out;

		sv.client_input = true;
		int index = -1;
		EXPECT_FALSE(CatchHostError([&] { index = t.fn("one/too/many"); }, &out));
		EXPECT_EQ(index, 0);
		EXPECT_TRUE(Contains(out, t.full)) << out;
		sv.client_input = false;
		EXPECT_EQ(t.fn("n/1"), 1); // a known name is still found in a full table
	}
}

// While the map runs, a new model, sound or event is told to every client through the reliable
// datagram; a known name writes nothing; a new generic file is refused.
TEST_F(SvPrecache, LatePrecacheTellsTheClients)
{
	SV_ModelIndex("maps/arena.bsp");
	SV_SoundIndex("a.wav");
	SV_GenericIndex("known.txt");
	sv.state = ss_active;
	const struct { precache_fn fn; int svc, bits, index; } cases[] = {
		{ SV_ModelIndex, svc_modelindex, 11, 2 },
		{ SV_SoundIndex, svc_soundindex, 11, 2 },
		{ SV_EventIndex, svc_eventindex, 10, 1 },
	};
	for (const auto &c : cases) {
		BF_Clear(&sv.reliable_datagram);
		EXPECT_EQ(c.fn("Late\\One"), c.index);
		EXPECT_EQ(c.fn("late/one"), c.index);
		sizebuf_t msg;
		BF_Init(&msg, "read", sv.reliable_datagram_buf, BF_GetNumBytesWritten(&sv.reliable_datagram));
		EXPECT_EQ(BF_ReadByte(&msg), c.svc);
		EXPECT_EQ((int)BF_ReadUBitLong(&msg, c.bits), c.index);
		EXPECT_STREQ(BF_ReadString(&msg), "Late/One");
		EXPECT_EQ(msg.iCurBit, BF_GetNumBitsWritten(&sv.reliable_datagram)); // nothing more
	}
	BF_Clear(&sv.reliable_datagram);
	EXPECT_EQ(SV_GenericIndex("KNOWN.txt"), 1);
	std::string out;
	EXPECT_TRUE(CatchHostError([] { SV_GenericIndex("new.txt"); }, &out));
	EXPECT_TRUE(Contains(out, "SV_PrecacheGeneric: ( new.txt ). Precache can only be done in spawn functions.")) << out;
	EXPECT_EQ(BF_GetNumBytesWritten(&sv.reliable_datagram), 0);
}

// The consistency list keeps a copy of each name (a game may hand over its stack), once, and
// takes new names only while the map loads.
TEST_F(SvPrecache, ForceUnmodified)
{
	char name[32] = "models/player.mdl";
	const float mins[3] = { -16, -16, -36 }, maxs[3] = { 16, 16, 36 };
	pfnForceUnmodified(force_model_samebounds, mins, maxs, name);
	pfnForceUnmodified(force_exactfile, NULL, NULL, name);
	Q_strncpy(name, "overwritten", sizeof(name));
	EXPECT_STREQ(sv.consistency_files[0].filename, "models/player.mdl");
	EXPECT_EQ(sv.consistency_files[0].check_type, force_model_samebounds);
	EXPECT_EQ(sv.consistency_files[0].maxs[2], 36.0f);
	EXPECT_EQ(sv.consistency_files[1].filename, nullptr);

	sv.state = ss_active;
	std::string out;
	EXPECT_FALSE(CatchHostError([] { pfnForceUnmodified(force_exactfile, NULL, NULL, "models/player.mdl"); }, &out));
	const struct { const char *name, *error; } refused[] = {
		{ "sound/new.wav", "SV_ForceUnmodified: can only be done during precache" },
		{ "", "SV_ForceUnmodified: bad filename string." },
		{ NULL, "SV_ForceUnmodified: bad filename string." },
	};
	for (const auto &r : refused) {
		EXPECT_TRUE(CatchHostError([&] { pfnForceUnmodified(force_exactfile, NULL, NULL, r.name); }, &out));
		EXPECT_TRUE(Contains(out, r.error)) << out;
	}
}

/*
==============================================================================
Entity spawning from text
==============================================================================
*/

class SvSpawn : public testing::Test
{
protected:
	void SetUp() override
	{
		Cvar_Set("maxplayers", "1");
		std::string out = Blackbox_CaptureStdout([&] { loaded = SV_LoadProgs("dlls/zirov.so"); });
		ASSERT_TRUE(loaded) << out;
		Q_memset(&sv, 0, sizeof(sv));
		sv.state = ss_loading;
		sv.time = 1.0;
		Q_strncpy(sv.name, "textmap", sizeof(sv.name));
		svs.maxclients = 1;
		world.version = HLBSP_VERSION;
	}
	void TearDown() override
	{
		Blackbox_CaptureStdout(SV_UnloadProgs);
		Q_memset(&sv, 0, sizeof(sv));
		svs.maxclients = 0;
	}

	// Spawns the text as a map's patch (a block of the engine pool, freed by the spawn).
	static std::string Spawn(const std::string &text)
	{
		char *copy = (char *)Mem_Alloc(host.mempool, text.size() + 1);
		Q_memcpy(copy, text.c_str(), text.size() + 1);
		return Blackbox_CaptureStdout([&] { SV_SpawnEntities("textmap", copy); });
	}

	static int Used(void)
	{
		int n = 0;
		for (int i = 0; i < svgame.numEntities; i++)
			n += !svgame.edicts[i].free;
		return n;
	}

	qboolean loaded = false;
};

// Pairs reach the game in their order with the class name filled in, even those before
// "classname"; "angle" and "light" are renamed; empty keys and values and "wad" never arrive.
TEST_F(SvSpawn, PairsReachTheGameInOrder)
{
	const std::string out = Spawn(
		"{ \"classname\" \"worldspawn\" \"wad\" \"a.wad\" \"_color\" \"1 0 0\" }\n"
		"{ \"first\" \"1\" \"angle\" \"90\" \"classname\" \"zirov_keyvalues\" \"light\" \"200\" \"\" \"x\""
		" \"empty\" \"\" \"angle\" \"-1\" \"angle\" \"-2\" \"angle\" \"-7\" \"classname\" \"other\" }\n");
	const char *expected[] = { "first=1", "angles=0 90 0", "classname=zirov_keyvalues", "light_level=200",
		"angles=-90 0 0", "angles=90 0 0", "angles=0 0 0", "classname=other" };
	size_t at = 0;
	for (const char *pair : expected) {
		const size_t found = out.find(std::string("zirov: keyvalue zirov_keyvalues ") + pair + "\n", at);
		ASSERT_NE(found, std::string::npos) << pair << "\n" << out;
		at = found;
	}
	EXPECT_EQ(Count(out, "zirov: keyvalue"), 8u) << out;
	EXPECT_FALSE(Contains(out, "=x")) << out;
	EXPECT_FALSE(Contains(out, "empty=")) << out;
	EXPECT_TRUE(Contains(out, "zirov: spawn worldspawn")) << out;

	// the world slot: its model and movement, and the globals
	const edict_t *worldent = svgame.edicts;
	EXPECT_FALSE(worldent->free);
	EXPECT_EQ(worldent->v.modelindex, 1);
	EXPECT_EQ(worldent->v.solid, SOLID_BSP);
	EXPECT_EQ(worldent->v.movetype, MOVETYPE_PUSH);
	EXPECT_STREQ(SV_GetString(svgame.globals->mapname), "textmap");
	EXPECT_TRUE(Contains(out, "Total 3 entities spawned")) << out;
}

// An underscore key is dropped only in a version-29 map; "angle" keeps the pitch and roll the
// class's spawn set.
TEST_F(SvSpawn, UnderscoreKeysByVersion)
{
	const std::string text = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"zirov_keyvalues\" \"_color\" \"1 0 0\" }\n";
	for (int version : { Q1BSP_VERSION, HLBSP_VERSION }) {
		world.version = version;
		SV_FreeEdicts();
		const std::string out = Spawn(text);
		EXPECT_EQ(Contains(out, "keyvalue zirov_keyvalues _color=1 0 0"), version == HLBSP_VERSION) << version << out;
	}
}

// A -1 spawn frees the entity and counts it; FL_KILLME is left for the level's sweep; a block
// without a class gives its slot back; a class without a spawn function frees its slot.
TEST_F(SvSpawn, InhibitedKilledAndClasslessBlocks)
{
	const std::string out = Spawn(
		"{ \"classname\" \"worldspawn\" }\n"
		"{ \"classname\" \"zirov_inhibit\" }\n{ \"classname\" \"zirov_inhibit\" }\n"
		"{ \"origin\" \"1 2 3\" }\n"
		"{ \"classname\" \"no_such_class\" }\n"
		"{ \"classname\" \"zirov_killme\" }\n"
		"{ \"classname\" \"info_landmark\" \"targetname\" \"l1\" }\n");
	EXPECT_TRUE(Contains(out, "SV_LoadFromFile: 2 entities inhibited")) << out;
	EXPECT_TRUE(Contains(out, "No spawn function for no_such_class")) << out;
	EXPECT_EQ(Used(), 3) << out; // the world, the killed one, the landmark
	int killed = 0;
	for (int i = 2; i < svgame.numEntities; i++)
		killed += !svgame.edicts[i].free && (svgame.edicts[i].v.flags & FL_KILLME);
	EXPECT_EQ(killed, 1);
}

// Broken text ends the map with a host error and nothing else: each message as the loader says
// it, and a text with more entities than there are slots names the map.
TEST_F(SvSpawn, BrokenTextIsAHostError)
{
	std::string many;
	for (int i = 0; i < SI.GameInfo->max_edicts + 1; i++)
		many += "{ \"classname\" \"info_landmark\" }\n";
	std::string pairs = "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"zirov_keyvalues\"";
	for (int i = 0; i < 300; i++)
		pairs += " k" + std::to_string(i) + " v";
	pairs += " }";
	const struct { std::string text, error; } cases[] = {
		{ "worldspawn", "ED_LoadFromFile: found worldspawn when expecting {" },
		{ "{ \"classname\" \"worldspawn\"", "ED_ParseEdict: EOF without closing brace" },
		{ "{ \"classname\" ", "ED_ParseEdict: EOF without closing brace" },
		{ "{ \"classname\" }", "ED_ParseEdict: closing brace without data" },
		{ many, "ED_LoadFromFile: map textmap has more entities than the" },
		{ pairs, "ED_LoadFromFile: found k255 when expecting {" }, // past 256 pairs the block ends
	};
	for (const auto &c : cases) {
		SV_FreeEdicts();
		std::string out;
		char *copy = (char *)Mem_Alloc(host.mempool, c.text.size() + 1);
		Q_memcpy(copy, c.text.c_str(), c.text.size() + 1);
		EXPECT_TRUE(CatchHostError([&] { SV_LoadFromFile("textmap", copy); }, &out)) << c.error;
		Mem_Free(copy);
		EXPECT_TRUE(Contains(out, "Host_Error: " + c.error)) << out.substr(0, 2000);
	}
	EXPECT_LE(svgame.numEntities, SI.GameInfo->max_edicts);
}

// While the map runs, a removed entity with a global name stays as a dormant slot; otherwise it
// goes.
TEST_F(SvSpawn, GlobalEntityStaysDormantWhileTheMapRuns)
{
	Spawn("{ \"classname\" \"worldspawn\" }\n");
	edict_t *e = NULL;
	Blackbox_CaptureStdout([&] { e = pfnCreateNamedEntity(SV_AllocString("zirov_global")); });
	ASSERT_NE(e, nullptr);
	sv.state = ss_active;
	Blackbox_CaptureStdout([&] { pfnRemoveEntity(e); });
	EXPECT_FALSE(e->free);
	sv.state = ss_loading;
	Blackbox_CaptureStdout([&] { pfnRemoveEntity(e); });
	EXPECT_TRUE(e->free);
}

/*
==============================================================================
Map files: the entity lump, its patch, the map check
==============================================================================
*/

static std::vector<uint8_t> BuildMap(const std::string &entities, int version = HLBSP_VERSION, bool planes_first = false)
{
	mb_map_t map;
	MapBuild_Init(&map);
	std::string error;
	const std::string text = "world -256 -256 0 256 256 256 wall\n" + entities;
	EXPECT_TRUE(MapBuild_Parse(&map, text.c_str(), &error)) << error;
	const mb_write_t how = { version, planes_first, MB_CORRUPT_NONE };
	std::vector<uint8_t> out;
	EXPECT_TRUE(MapBuild_Write(&map, &how, &out, &error)) << error;
	return out;
}

static void WriteMap(const std::string &name, const std::vector<uint8_t> &data)
{
	mkdir("zirov/maps", 0755);
	Blackbox_WriteFile("zirov/maps/" + name, std::string(data.begin(), data.end()));
}

static void SetFileTime(const std::string &path, time_t when)
{
	const struct timeval times[2] = { { when, 0 }, { when, 0 } };
	utimes(path.c_str(), times);
}

static void PatchLump(std::vector<uint8_t> *file, int lump, int32_t ofs, int32_t len)
{
	Q_memcpy(file->data() + 4 + lump * 8, &ofs, 4);
	Q_memcpy(file->data() + 8 + lump * 8, &len, 4);
}

TEST(SvMapFile, MapCheckBits)
{
	WriteMap("dm.bsp", BuildMap("entity worldspawn\nentity info_player_deathmatch origin \"0 0 36\"\n"
							   "entity info_landmark targetname hall\n"));
	WriteMap("sp1.bsp", BuildMap("entity worldspawn\nentity info_player_start\n", Q1BSP_VERSION, true));
	std::vector<uint8_t> v31 = BuildMap("entity worldspawn\n");
	v31[0] = 31;
	WriteMap("v31.bsp", v31);
	WriteMap("short.bsp", std::vector<uint8_t>(3, 30));
	std::vector<uint8_t> outside = BuildMap("entity worldspawn\nentity info_player_start\n");
	PatchLump(&outside, LUMP_ENTITIES, (int32_t)outside.size() - 4, 400001);
	WriteMap("outside.bsp", outside);
	std::vector<uint8_t> negative = outside;
	PatchLump(&negative, LUMP_ENTITIES, -8, 20000);
	WriteMap("negative.bsp", negative);
	std::vector<uint8_t> wrap = outside;
	PatchLump(&wrap, LUMP_ENTITIES, 0x7ffffff0, 0x7ffffff0); // the end overflows 32 bits
	WriteMap("wrap.bsp", wrap);

	const struct { const char *map, *spawn, *landmark; int bits; } cases[] = {
		{ "dm", "info_player_deathmatch", NULL, MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT },
		{ "dm", "info_player_start", NULL, MAPCHECK_FOUND },
		{ "dm", "info_player_deathmatch", "hall", MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT | MAPCHECK_LANDMARK },
		{ "dm", "info_player_start", "hall", MAPCHECK_FOUND | MAPCHECK_LANDMARK },
		{ "dm", "info_player_deathmatch", "Hall", MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT },
		{ "sp1", "info_player_start", NULL, MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT }, // entities in lump 1
		{ "missing", "info_player_start", NULL, 0 },
		{ "v31", "info_player_start", NULL, MAPCHECK_FOUND | MAPCHECK_BADVERSION },
		{ "short", "info_player_start", NULL, MAPCHECK_FOUND | MAPCHECK_BADVERSION },
		{ "outside", "info_player_start", NULL, MAPCHECK_FOUND },
		{ "negative", "info_player_start", NULL, MAPCHECK_FOUND },
		{ "wrap", "info_player_start", NULL, MAPCHECK_FOUND },
		{ "../maps/dm", "info_player_deathmatch", NULL, 0 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(SV_MapIsValid(c.map, c.spawn, c.landmark), c.bits) << c.map << " " << c.spawn;

	// the game's question takes the spawn class for the player count
	Cvar_Set("maxplayers", "1");
	EXPECT_FALSE(pfnIsMapValid("dm"));
	EXPECT_TRUE(pfnIsMapValid("sp1"));
	Cvar_Set("maxplayers", "8");
	EXPECT_TRUE(pfnIsMapValid("dm"));
	EXPECT_FALSE(pfnIsMapValid("v31"));
	Cvar_Set("maxplayers", "1");
}

// Lump 0 with the shape of a plane lump (offset at most 1024, length a multiple of 20) sends the
// reader to lump 1; the patch writer copies the chosen lump whole, and the reader takes the patch
// only when it is strictly newer than the map.
TEST(SvMapFile, EntityLumpAndPatch)
{
	std::vector<uint8_t> file = BuildMap("entity worldspawn message one\n");
	int32_t ofs, len;
	Q_memcpy(&ofs, file.data() + 4, 4);
	Q_memcpy(&len, file.data() + 8, 4);
	const std::string lump((const char *)file.data() + ofs, (size_t)len);
	// the entities move to lump 1, lump 0 looks like 20 planes at offset 124
	std::vector<uint8_t> moved = file;
	PatchLump(&moved, LUMP_PLANES, ofs, len);
	PatchLump(&moved, LUMP_ENTITIES, 124, 400);
	WriteMap("moved.bsp", moved);
	SetFileTime("zirov/maps/moved.bsp", 1000000);

	int flags = 0;
	char *text = SV_ReadEntityScript("moved", &flags);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(std::string(text), lump.substr(0, lump.find('\0')));
	Mem_Free(text);

	std::string out = Blackbox_CaptureStdout([] { SV_WriteEntityPatch("moved"); });
	EXPECT_TRUE(Contains(out, "Write 'maps/moved.ent'")) << out;
	EXPECT_EQ(Blackbox_ReadFile("zirov/maps/moved.ent"), lump);

	Blackbox_WriteFile("zirov/maps/moved.ent", "{ \"classname\" \"patched\" }");
	for (const auto &c : { std::make_pair(1000000, false), std::make_pair(1000001, true) }) {
		SetFileTime("zirov/maps/moved.ent", c.first);
		text = SV_ReadEntityScript("moved", &flags);
		ASSERT_NE(text, nullptr);
		EXPECT_EQ(Contains(text, "patched"), c.second) << c.first;
		Mem_Free(text);
	}
	// a lump of 9 bytes or less is no text
	PatchLump(&moved, LUMP_PLANES, ofs, 9);
	WriteMap("tiny.bsp", moved);
	EXPECT_EQ(SV_ReadEntityScript("tiny", &flags), nullptr);
	EXPECT_EQ(flags, MAPCHECK_FOUND);
	out = Blackbox_CaptureStdout([] { SV_WriteEntityPatch("tiny"); });
	EXPECT_FALSE(Contains(out, "Write")) << out;
}

/*
==============================================================================
The game start
==============================================================================
*/

// The game mode and the player count: writes keep each cvar's own flags and add the latch, and
// the player count stays within 32 whatever the mode.
TEST(SvGameStart, ModeAndSlots)
{
	const struct { const char *coop, *dm, *tp, *players; int want_coop, want_dm, want_tp, want_players; } cases[] = {
		{ "0", "0", "0", "1", 0, 1, 0, 8 },
		{ "0", "0", "0", "64", 0, 1, 0, 32 },
		{ "1", "1", "1", "4", 0, 1, 0, 4 },
		{ "1", "0", "0", "0", 1, 0, 0, 4 },
		{ "1", "0", "0", "1", 1, 0, 0, 1 },
		{ "1", "0", "0", "40", 1, 0, 0, 32 },
		{ "0", "0", "1", "1", 0, 0, 1, 8 },
	};
	for (const auto &c : cases) {
		Cvar_Set("coop", c.coop);
		Cvar_Set("deathmatch", c.dm);
		Cvar_Set("teamplay", c.tp);
		Cvar_Set("maxplayers", c.players);
		qboolean started = false;
		const std::string out = Blackbox_CaptureStdout([&] { started = SV_InitGame(); });
		ASSERT_TRUE(started) << out;
		EXPECT_EQ(Cvar_VariableInteger("coop"), c.want_coop) << c.players;
		EXPECT_EQ(Cvar_VariableInteger("deathmatch"), c.want_dm) << c.players;
		EXPECT_EQ(Cvar_VariableInteger("teamplay"), c.want_tp) << c.players;
		EXPECT_EQ(Cvar_VariableInteger("maxplayers"), c.want_players);
		EXPECT_EQ(svs.maxclients, c.want_players);
		EXPECT_EQ(svgame.globals->maxClients, c.want_players);
		EXPECT_EQ(svgame.numEntities, c.want_players + 1);
		EXPECT_EQ(svgame.globals->coop, c.want_players >= 2 ? (float)c.want_coop : 0.0f);
		for (int i = 0; i < svs.maxclients; i++) {
			EXPECT_EQ(svs.clients[i].edict, svgame.edicts + i + 1);
			EXPECT_FALSE(svgame.edicts[i + 1].free);
		}
		EXPECT_EQ(Contains(out, "Deathmatch, Teamplay and Coop set, defaulting to Deathmatch"), c.dm[0] == '1') << out;
		for (const char *name : { "deathmatch", "coop", "teamplay" })
			EXPECT_EQ(Cvar_FindVar(name)->flags & (CVAR_SERVERINFO | CVAR_LATCH), CVAR_SERVERINFO | CVAR_LATCH) << name;
		EXPECT_EQ(Cvar_FindVar("maxplayers")->flags & (CVAR_SERVERNOTIFY | CVAR_LATCH), CVAR_SERVERNOTIFY | CVAR_LATCH);
		EXPECT_TRUE(SV_Active());
	}
	// a second start restarts the game: the slots are made anew, the delta tables and the game's
	// encoders stay; a start after a shutdown makes both again
	std::string out = Blackbox_CaptureStdout([] { SV_InitGame(); });
	EXPECT_TRUE(Contains(out, "SV_Shutdown: Server restarted")) << out;
	EXPECT_EQ(Count(out, "zirov: RegisterEncoders"), 0u) << out;
	Blackbox_CaptureStdout([] { SV_Shutdown(false); });
	EXPECT_FALSE(SV_Active());
	Delta_Shutdown();
	EXPECT_FALSE(Delta_FindStruct("entity_state_t") && Delta_FindStruct("entity_state_t")->bInitialized);
	out = Blackbox_CaptureStdout([] { SV_InitGame(); });
	EXPECT_EQ(Count(out, "zirov: RegisterEncoders"), 1u) << out;
	ASSERT_NE(Delta_FindStruct("entity_state_t"), nullptr);
	EXPECT_TRUE(Delta_FindStruct("entity_state_t")->bInitialized);
	Blackbox_CaptureStdout([] { SV_Shutdown(false); });
	Blackbox_CaptureStdout(SV_UnloadProgs);
	Cvar_Set("coop", "0");
	Cvar_Set("deathmatch", "0");
	Cvar_Set("maxplayers", "1");
}

/*
==============================================================================
Level start and change on built maps
==============================================================================
*/

class SvLevelStart : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		Mod_Init();
		const char *body = "entity worldspawn message built\n"
						   "entity info_player_deathmatch origin \"0 0 36\"\n"
						   "entity zirov_keyvalues origin \"1 2 3\"\n"
						   "entity zirov_inhibit\nentity zirov_killme\nentity zirov_counter\n"
						   "model func_wall\nsolid -16 -16 0 16 16 32 box\nend\n"
						   "model func_wall\nsolid 32 32 0 48 48 32 box\nend\n";
		WriteMap("lvl.bsp", BuildMap(body));
		WriteMap("lvl29.bsp", BuildMap(body, Q1BSP_VERSION));
		Blackbox_WriteFile("zirov/changed.cfg", "echo map_change_cfg_ran\n");
		RegisterExec();
	}
	static void TearDownTestSuite() { Mod_Shutdown(); }

	void SetUp() override
	{
		host.framecount = 10; // past start-up
		Cvar_Set("maxplayers", "4");
		Cvar_Set("coop", "0");
		Cvar_Set("teamplay", "0");
		Cvar_Set("deathmatch", "1");
	}
	void TearDown() override
	{
		Blackbox_CaptureStdout([] {
			SV_Shutdown(false);
			SV_UnloadProgs();
		});
		host.framecount = host.errorframe = 0;
		Cvar_Set("maxplayers", "1");
		Cvar_Set("mapchangecfgfile", "");
	}

	static int Used(void)
	{
		int n = 0;
		for (int i = 0; i < svgame.numEntities; i++)
			n += !svgame.edicts[i].free;
		return n;
	}
};

// "map" takes the map through spawn, entities and activation: the model table holds the world,
// its submodels and the six effects after them; killed and inhibited entities are gone; the
// settling frames advance the server time; the map-change script runs after activation.
TEST_F(SvLevelStart, MapStartsTheLevel)
{
	Cvar_Set("mapchangecfgfile", "changed.cfg");
	const int spawns = svs.spawncount;
	const std::string out = Test_Command("map lvl");
	ASSERT_EQ(sv.state, ss_active) << out;
	EXPECT_STREQ(sv.name, "lvl");
	EXPECT_NE(sv.worldmodel, nullptr);
	EXPECT_NE(sv.checksum, 0u);
	EXPECT_EQ(svs.spawncount, spawns + 1);
	const char *models[] = { "", "maps/lvl.bsp", "*1", "*2", "sprites/muzzleflash.spr", "sprites/muzzleflash1.spr",
		"sprites/muzzleflash2.spr", "sprites/muzzleflash3.spr", "sprites/glow01.spr", "sprites/spark1.spr", "" };
	for (int i = 0; i < 11; i++)
		EXPECT_STREQ(sv.model_precache[i], models[i]) << i;
	EXPECT_DOUBLE_EQ(sv.time, 1.0 + 2 * 4 * 0.1);
	EXPECT_TRUE(Contains(out, "Spawn Server: lvl\n")) << out;
	const size_t reset = out.find("zirov: ResetGlobalState"), pair = out.find("zirov: keyvalue zirov_keyvalues origin=1 2 3");
	const size_t activate = out.find("zirov: ServerActivate");
	EXPECT_LT(reset, pair) << out;
	EXPECT_LT(pair, activate) << out;
	EXPECT_NE(activate, std::string::npos) << out;
	EXPECT_TRUE(Contains(out, "SV_LoadFromFile: 1 entities inhibited")) << out;
	EXPECT_TRUE(Contains(out, "4 player server started")) << out;
	EXPECT_TRUE(Contains(out, "map_change_cfg_ran")) << out;
	// the world, four client slots, the spawn point, the pair printer, the counter and two walls
	EXPECT_EQ(Used(), 1 + 4 + 1 + 1 + 1 + 2) << out;
	// the settling frames ran the physics: the counter thought once a frame
	const edict_t *counter = SV_FindEntityByString(NULL, "classname", "zirov_counter");
	ASSERT_FALSE(counter == svgame.edicts);
	EXPECT_GE(counter->v.iuser1, 7);
	EXPECT_LE(counter->v.iuser1, 8);
	EXPECT_FALSE(svgame.edicts[svgame.numEntities - 1].free);
	for (int i = 0; i < svgame.numEntities; i++)
		EXPECT_TRUE(svgame.edicts[i].free || !(svgame.edicts[i].v.flags & FL_KILLME)) << i;
	EXPECT_STREQ(SV_GetString(svgame.edicts[0].v.model), "maps/lvl.bsp");
}

// A level change deactivates the old level and restarts the game: the clients are told, the old
// entities and strings are gone, the new map's version rules apply.
TEST_F(SvLevelStart, LevelChange)
{
	Test_Command("map lvl");
	ASSERT_EQ(sv.state, ss_active);
	const std::string out = Test_Command("map lvl29");
	ASSERT_EQ(sv.state, ss_active) << out;
	EXPECT_STREQ(sv.name, "lvl29");
	const size_t deactivate = out.find("zirov: ServerDeactivate"), restart = out.find("SV_Shutdown: Server restarted");
	EXPECT_NE(deactivate, std::string::npos) << out;
	EXPECT_LT(deactivate, restart) << out;
	EXPECT_LT(restart, out.find("Spawn Server: lvl29")) << out;
	EXPECT_EQ(Used(), 1 + 4 + 1 + 1 + 1 + 2) << out;
	EXPECT_STREQ(SV_GetString(svgame.globals->mapname), "lvl29");
	EXPECT_EQ(world.version, Q1BSP_VERSION);
}

// A message the game left open when its level ended does not block the next level's messages.
TEST_F(SvLevelStart, UnfinishedMessageEndsWithTheLevel)
{
	Test_Command("map lvl");
	ASSERT_EQ(sv.state, ss_active);
	gEngfuncs.pfnMessageBegin(MSGDEST_ALL, svc_nop, NULL, NULL);
	gEngfuncs.pfnWriteByte(7);
	ASSERT_TRUE(svgame.msg_started);
	Test_Command("map lvl29");
	ASSERT_EQ(sv.state, ss_active);
	EXPECT_FALSE(svgame.msg_started);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);
}

// "map" refuses what cannot start before touching the running game, and a "map" inside the
// configuration that it runs is a host error after which "map" works again.
TEST(SvMapCommand, Refusals)
{
	WriteMap("nospawn.bsp", BuildMap("entity worldspawn\nentity info_player_start\n"));
	std::vector<uint8_t> v31 = BuildMap("entity worldspawn\nentity info_player_deathmatch\n");
	v31[0] = 31;
	WriteMap("v31.bsp", v31);
	Cvar_Set("maxplayers", "4");
	const struct { const char *line, *said; } cases[] = {
		{ "map", "Usage: map <mapname>" },
		{ "map a b", "Usage: map <mapname>" },
		{ "map missing", "SV_NewMap: map missing doesn't exist" },
		{ "map v31.bsp", "SV_NewMap: map v31 is invalid or not supported" },
		{ "map nospawn", "SV_NewMap: map nospawn doesn't have a valid spawnpoint" },
	};
	for (const auto &c : cases) {
		const std::string out = Test_Command(c.line);
		EXPECT_TRUE(Contains(out, c.said)) << c.line << "\n" << out;
		EXPECT_FALSE(SV_Active()) << c.line;
	}

	RegisterExec();
	Blackbox_WriteFile("zirov/server.cfg", "echo in_config\nmap missing\n");
	std::string out;
	EXPECT_TRUE(CatchHostError([] {
		Cbuf_AddText("map missing\n");
		Cbuf_Execute();
	}, &out));
	EXPECT_TRUE(Contains(out, "in_config")) << out;
	EXPECT_TRUE(Contains(out, "Host_Error: Wrong usage of \"map\" in config files")) << out;
	Blackbox_WriteFile("zirov/server.cfg", "echo in_config\n");
	out = Test_Command("map missing");
	EXPECT_TRUE(Contains(out, "SV_NewMap: map missing doesn't exist")) << out;
	remove("zirov/server.cfg");
	Cvar_Set("maxplayers", "1");
}

// Text that becomes a console word (a map name, a configuration's name) reads back as that one
// word: a ';' or a quote inside cannot start a command of its own, and a line end is refused.
TEST(SvMapCommand, QuotedWordsStayOneWord)
{
	const struct { const char *text; bool ok; } cases[] = {
		{ "arena", true }, { "a;quit", true }, { "a\"; quit; \"", true }, { "a b", true }, { "", true },
		{ "a\nquit", false }, { "a\rquit", false }, { "a\x01", false },
	};
	for (const auto &c : cases) {
		char quoted[MAX_STRING];
		ASSERT_EQ(SV_QuoteWord(c.text, quoted, sizeof(quoted)), c.ok) << c.text;
		if (!c.ok)
			continue;
		Cmd_TokenizeString(va("map %s", quoted));
		EXPECT_EQ(Cmd_Argc(), 2) << quoted;
		EXPECT_STREQ(Cmd_Argv(1), c.text) << quoted;
	}
	char tiny[4], big[MAX_STRING * 2];
	EXPECT_FALSE(SV_QuoteWord("arena", tiny, sizeof(tiny)));
	EXPECT_FALSE(SV_QuoteWord(std::string(MAX_STRING, 'a').c_str(), big, sizeof(big))); // never cut short

	// a default map named to add a command only names a map that does not exist
	Cvar_Set("defaultmap", "nothere;echo injected");
	const std::string out = Test_Command("startdefaultmap");
	EXPECT_TRUE(Contains(out, "SV_NewMap: map nothere;echo injected doesn't exist")) << out;
	EXPECT_FALSE(Contains(out, "]  injected")) << out;
	Cvar_Set("defaultmap", "");
}
