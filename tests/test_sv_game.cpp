// The game library in process: loading the sample game and its refusing variants, the unload,
// the engine-function table, the slot conversions, the spawn-function lookup and the strings.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include "host_error.h"
#include "server.h"
#include "sv_game_env.h"

// Drives the server's game-library loader inside the test process and checks both its console text
// and the state it leaves behind. The environment registered here prepares the sample game for the
// whole program, and a test that needs a library then loads it by name through the fixture. Tests
// share svgame, the cvars, the host state and gEngfuncs, so a test that changes one of them puts
// it back, and the fixture unloads the library after each test. Engine calls are made through the
// same function table the game uses. The string arena test stands apart and needs no library.
static testing::Environment *const game_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svgame", true));

// Counts overlapping matches, because each search resumes one character after the last hit: "aa"
// in "aaa" is found at 0 and at 1, giving 2. The tests use it where a line must appear exactly
// once, which a plain search can't show.
static size_t Count(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		n++;
	return n;
}

// Captures the memory pool listing, so a test can tell from a pool's name whether that pool still
// exists.
static std::string PoolList(void)
{
	return Blackbox_CaptureStdout([] { Mem_PrintList(1u << 30); });
}

class SvGame : public testing::Test
{
protected:
	// Runs even when an ASSERT ended the test early, so the next test starts without a library. A
	// test that has already unloaded is fine, since a second unload calls nothing in the game.
	void TearDown() override { Blackbox_CaptureStdout(SV_UnloadProgs); }

	// Gives back the console text of the load; the loader's own result goes out through the
	// pointer, as the capture returns only text.
	static std::string Load(const char *name, qboolean *loaded)
	{
		return Blackbox_CaptureStdout([&] { *loaded = SV_LoadProgs(name); });
	}
};

TEST_F(SvGame, LoadsTheSampleGameAndUnloadsIt)
{
	qboolean loaded = false;
	std::string out = Load("dlls/zirov.so", &loaded);
	ASSERT_TRUE(loaded) << out;
	// The lines are matched character for character, so a change of spelling or spacing in the
	// console text fails here.
	for (const char *line : { "Sys_LoadLibrary: Loading dlls/zirov.so - ok\n",
			"SV_LoadProgs: initailized extended EntityAPI ver. 140\n", "Dll loaded for mod Talvex Sample\n",
			"zirov: GameInit\n" })
		EXPECT_TRUE(Contains(out, line)) << line << out;
	EXPECT_FALSE(Contains(out, "interface version")) << out;

	const globalvars_t *globals = svgame.globals;
	EXPECT_EQ(globals->maxEntities, 900);
	EXPECT_EQ(globals->maxClients, 1);
	// One slot for the world plus one per client: 1 + 1 = 2. These slots are counted from the
	// start but, as the loop below checks, still marked free like the rest of the 900.
	EXPECT_EQ(svgame.numEntities, 2);
	for (int i = 0; i < globals->maxEntities; i++)
		ASSERT_TRUE(svgame.edicts[i].free) << i;
	ASSERT_NE(globals->pStringBase, nullptr);
	EXPECT_STREQ(globals->pStringBase, "");
	EXPECT_EQ(Cvar_VariableInteger("host_gameloaded"), 1);
	EXPECT_TRUE(Cmd_Exists("zirov_cvar"));
	EXPECT_NE(Cvar_FindVar("zirov_version"), nullptr);
	EXPECT_NE(svgame.dllFuncs2.pfnGameShutdown, nullptr);
	EXPECT_TRUE(Contains(PoolList(), "Server Edicts Zone"));

	// a second load unloads the first library before anything else
	out = Load("dlls/zirov.so", &loaded);
	ASSERT_TRUE(loaded) << out;
	// The old library has to hear its shutdown before the new one starts. If the shutdown line is
	// missing, find gives npos, the largest size_t, and the comparison fails too.
	EXPECT_LT(out.find("zirov: GameShutdown\n"), out.find("zirov: GameInit\n")) << out;
	EXPECT_EQ(Count(out, "zirov: GameShutdown\n"), 1u) << out;

	out = Blackbox_CaptureStdout(SV_UnloadProgs);
	EXPECT_TRUE(Contains(out, "SV_UnloadProgs()\n")) << out;
	EXPECT_EQ(Count(out, "zirov: GameShutdown\n"), 1u) << out;
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading dlls/zirov.so\n")) << out;
	EXPECT_EQ(svgame.hInstance, nullptr);
	EXPECT_EQ(svgame.edicts, nullptr);
	EXPECT_EQ(svgame.mempool, nullptr);
	// The command and the cvar came with the library, so they must leave the engine's lists when
	// it is unloaded; an entry left behind would point into memory that is no longer mapped.
	EXPECT_FALSE(Cmd_Exists("zirov_cvar"));
	EXPECT_EQ(Cvar_FindVar("zirov_version"), nullptr);
	EXPECT_EQ(Cvar_VariableInteger("host_gameloaded"), 0);
	EXPECT_FALSE(Contains(PoolList(), "Server Edicts Zone"));
	// nothing is left to unload
	out = Blackbox_CaptureStdout(SV_UnloadProgs);
	EXPECT_FALSE(Contains(out, "GameShutdown")) << out;
}

// A refused library is not called again: no pfnGameInit, so no pfnGameShutdown; what it
// registered, the library record and the slot pool go in the same clean-up.
TEST_F(SvGame, RefusedLibrariesAreReleasedWithoutAnotherCall)
{
	const struct { const char *name, *message, *message2; } cases[] = {
		{ "dlls/zirov_nogive.so", "SV_LoadProgs: failed to get address of GiveFnptrsToDll proc\n", "" },
		{ "dlls/zirov_noapi.so", "SV_LoadProgs: failed to get address of GetEntityAPI proc\n", "" },
		{ "dlls/zirov_api2refuses.so", "Warning: SV_LoadProgs: interface version 140 should be 139\n",
			"Error: SV_LoadProgs: couldn't get entity API\n" },
		{ "dlls/zirov_nullslot.so", "Error: SV_LoadProgs: the entity API leaves pfnThink empty\n", "" },
	};
	for (const auto &c : cases) {
		// Preset to the opposite of the expected result, so the check below can pass only on a
		// value that SV_LoadProgs returned.
		qboolean loaded = true;
		const std::string out = Load(c.name, &loaded);
		EXPECT_FALSE(loaded) << c.name;
		EXPECT_TRUE(Contains(out, c.message)) << c.name << "\n" << out;
		EXPECT_TRUE(Contains(out, c.message2)) << c.name << "\n" << out;
		EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading")) << c.name << "\n" << out;
		// The shared prefix covers both the GameInit and the GameShutdown line in one search.
		EXPECT_FALSE(Contains(out, "zirov: Game")) << c.name << "\n" << out;
		EXPECT_FALSE(Contains(out, "Dll loaded")) << c.name << "\n" << out;
		EXPECT_EQ(svgame.hInstance, nullptr) << c.name;
		EXPECT_EQ(svgame.mempool, nullptr) << c.name;
		EXPECT_EQ(Cvar_VariableInteger("host_gameloaded"), 0) << c.name;
		// the cvar lived in the library, so it left the list with it
		EXPECT_EQ(Cvar_FindVar("zirov_version"), nullptr) << c.name;
		EXPECT_FALSE(Contains(PoolList(), "Server Edicts Zone")) << c.name;
	}

	qboolean loaded = true;
	// The loop above has just made several loads fail, so the error text is cleared first; what is
	// read below then belongs to the missing file.
	Com_ResetLibraryError();
	Load("dlls/nosuch.so", &loaded);
	EXPECT_FALSE(loaded);
	EXPECT_TRUE(Contains(Com_GetLibraryError(), "could not find dlls/nosuch.so")) << Com_GetLibraryError();
	EXPECT_EQ(svgame.mempool, nullptr);
	EXPECT_FALSE(Contains(PoolList(), "Server Edicts Zone"));
}

TEST_F(SvGame, LoadsWithTheOlderEntryPointAndWithoutNewFunctions)
{
	qboolean loaded = false;
	// GetEntityAPI alone is asked for version 140 directly
	std::string out = Load("dlls/zirov_api1.so", &loaded);
	EXPECT_TRUE(loaded) << out;
	EXPECT_FALSE(Contains(out, "interface version")) << out;
	EXPECT_FALSE(Contains(out, "extended EntityAPI")) << out;
	EXPECT_TRUE(Contains(out, "zirov: GameInit\n")) << out;

	// a refused table with the version left alone is no error and no notice
	out = Load("dlls/zirov_newdllrefuses.so", &loaded);
	EXPECT_TRUE(loaded) << out;
	EXPECT_FALSE(Contains(out, "new interface version")) << out;
	const NEW_DLL_FUNCTIONS empty = {};
	// The whole table has to be zero, not just one slot. With pfnGameShutdown null, the unload
	// below skips that call but still releases the library.
	EXPECT_EQ(memcmp(&svgame.dllFuncs2, &empty, sizeof(empty)), 0);
	out = Blackbox_CaptureStdout(SV_UnloadProgs);
	EXPECT_FALSE(Contains(out, "GameShutdown")) << out;
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading")) << out;
}

TEST_F(SvGame, EveryEngineSlotIsFilled)
{
	// Views the function table as a plain array, so a slot added to enginefuncs_t is covered
	// without touching this test. The static_assert proves that the struct divides evenly into
	// function pointers, and the copy avoids reading it through a wrong type. A failure prints the
	// slot's position in the struct.
	void (*slots[sizeof(enginefuncs_t) / sizeof(void (*)(void))])(void);
	static_assert(sizeof(slots) == sizeof(enginefuncs_t));
	memcpy(slots, &gEngfuncs, sizeof(slots));
	for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++)
		EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// A stand-in gives the neutral value of its slot's type and says so once per slot.
TEST_F(SvGame, StandInsAnswerNothingAndSaySoOnce)
{
	// A real yaw for this direction would be 45 degrees, so an answer of 0 can't be mistaken for a
	// computed one. The three results below likewise start at values that differ from the neutral
	// ones.
	const float dir[3] = { 1, 1, 0 };
	int index = -1;
	float yaw = -1;
	const char *auth = "x";
	const std::string out = Blackbox_CaptureStdout([&] {
		// Two rounds are needed to prove the single message: a slot that reported on each call
		// would be counted twice.
		for (int i = 0; i < 2; i++) {
			index = (int)gEngfuncs.pfnGetApproxWavePlayLen("a.wav");
			yaw = gEngfuncs.pfnVecToYaw(dir);
			auth = gEngfuncs.pfnGetPlayerAuthId(NULL);
			gEngfuncs.pfnClientCommand(NULL, "say %s\n", "hi");
		}
	});
	EXPECT_EQ(index, 0);
	EXPECT_EQ(yaw, 0.0f);
	EXPECT_EQ(auth, nullptr);
	for (const char *slot : { "pfnGetApproxWavePlayLen", "pfnVecToYaw", "pfnGetPlayerAuthId", "pfnClientCommand" })
		EXPECT_EQ(Count(out, std::string("Error: ") + slot + ": not available yet\n"), 1u) << slot << "\n" << out;
}

TEST_F(SvGame, SlotConversions)
{
	// The player count must be set before the load, which sizes the client slots from it. It is
	// put back before the first ASSERT, so a failed load can't leave 4 players to later tests.
	Cvar_Set("maxplayers", "4");
	qboolean loaded = false;
	const std::string out = Load("dlls/zirov.so", &loaded);
	Cvar_Set("maxplayers", "1");
	ASSERT_TRUE(loaded) << out;
	ASSERT_EQ(svgame.numEntities, 5);
	edict_t *const world = svgame.edicts;
	const int size = (int)sizeof(edict_t);
#if defined(__i386__)
	// 3 slots of 804 bytes make 2412. The figure pins the 32-bit layout of edict_t; other targets
	// have wider pointers and so another size.
	EXPECT_EQ(gEngfuncs.pfnEntOffsetOfPEntity(world + 3), 2412);
#endif

	// The limit is numEntities, 5 here, not the size of the array: slot 899 exists in memory but
	// gives NULL just like 900, which lies outside.
	const struct { int index; edict_t *slot; } by_index[] = {
		{ 0, world }, { 4, world + 4 }, { 5, NULL }, { 899, NULL }, { 900, NULL }, { -1, NULL },
	};
	for (const auto &c : by_index)
		EXPECT_EQ(gEngfuncs.pfnPEntityOfEntIndex(c.index), c.slot) << c.index;

	// byte offsets: the inverse of pfnEntOffsetOfPEntity, and nothing else
	const struct { int offset; edict_t *slot; } by_offset[] = {
		{ 0, world }, { size, world + 1 }, { 4 * size, world + 4 }, { 5 * size, NULL }, { 1, NULL },
		{ size - 1, NULL }, { 2 * size + 4, NULL }, { -size, NULL }, { 1 << 30, NULL },
	};
	// An offset is accepted only if it is a whole multiple of the slot size and lands below
	// numEntities. 2 * size + 4 would divide down to slot 2, but the remainder of 4 makes it NULL.
	for (const auto &c : by_offset)
		EXPECT_EQ(gEngfuncs.pfnPEntityOfEntOffset(c.offset), c.slot) << c.offset;
	for (int i = 0; i < svgame.numEntities; i++)
		EXPECT_EQ(gEngfuncs.pfnPEntityOfEntOffset(gEngfuncs.pfnEntOffsetOfPEntity(world + i)), world + i) << i;

	// The two conversions have different limits. An index is given only below numEntities, an
	// offset for a slot anywhere in the 900: world + 6 has index 0 but offset 6 * size. Pointers
	// outside the array give 0 for both, so 0 alone doesn't prove that the slot was the world.
	const struct { const edict_t *slot; int index, offset; } by_slot[] = {
		{ NULL, 0, 0 }, { world, 0, 0 }, { world + 3, 3, 3 * size }, { world + 4, 4, 4 * size },
		{ world + 6, 0, 6 * size }, { world + 899, 0, 899 * size }, { world - 1, 0, 0 }, { world + 900, 0, 0 },
	};
	for (const auto &c : by_slot) {
		EXPECT_EQ(gEngfuncs.pfnIndexOfEdict(c.slot), c.index) << c.slot - world;
		EXPECT_EQ(gEngfuncs.pfnEntOffsetOfPEntity(c.slot), c.offset) << c.slot - world;
	}
	EXPECT_EQ(gEngfuncs.pfnGetVarsOfEnt(NULL), nullptr);
	EXPECT_EQ(gEngfuncs.pfnGetVarsOfEnt(world + 2), &world[2].v);
}

// Spawn functions come from the library's own exports: not from the C library it uses, and not
// the interface's entry points.
TEST_F(SvGame, SpawnFunctionsAreOnlyTheLibrarysEntityClasses)
{
	EXPECT_EQ(SV_FindEntitySpawnFunction("worldspawn"), nullptr); // nothing loaded
	qboolean loaded = false;
	const std::string out = Load("dlls/zirov.so", &loaded);
	ASSERT_TRUE(loaded) << out;
	// "exit", "system" and "abort" are here because a plain symbol lookup on a library handle also
	// searches the libraries it depends on and would find them. The entry points are the library's
	// own exports, so they need a separate exclusion. Names match exactly, including case and
	// trailing spaces.
	const struct { const char *name; bool found; } cases[] = {
		{ "worldspawn", true }, { "info_player_start", true }, { "info_player_deathmatch", true },
		{ "func_wall", true }, { "func_door", true }, { "trigger_multiple", true },
		{ "zirov_thinker", true }, { "zirov_global", true },
		{ "GiveFnptrsToDll", false }, { "GetEntityAPI", false }, { "GetEntityAPI2", false },
		{ "GetNewDLLFunctions", false }, { "exit", false }, { "system", false }, { "abort", false },
		{ "Worldspawn", false }, { "worldspawn ", false }, { "", false }, { NULL, false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(SV_FindEntitySpawnFunction(c.name) != NULL, c.found) << (c.name ? c.name : "NULL");

	entvars_t vars = {};
	const std::string spawned = Blackbox_CaptureStdout([&] { SV_FindEntitySpawnFunction("func_door")(&vars); });
	EXPECT_TRUE(Contains(spawned, "zirov: spawn func_door\n")) << spawned;
	// the saved-game lookups: by name and back, limited the same way
	void *door = gEngfuncs.pfnFunctionFromName("func_door");
	ASSERT_NE(door, nullptr);
	EXPECT_STREQ(gEngfuncs.pfnNameForFunction(door), "func_door");
	EXPECT_EQ(gEngfuncs.pfnFunctionFromName("exit"), nullptr);
	// An engine function has a valid address, but it lies outside the game library, so it gets no
	// name.
	EXPECT_EQ(gEngfuncs.pfnNameForFunction((void *)&Cbuf_Execute), nullptr);
}

// SV_SysError passes the text on to the game and returns, so it can be called here without ending
// the process. The first call shows that it also works with no library loaded.
TEST_F(SvGame, FatalErrorReachesTheGame)
{
	std::string out = Blackbox_CaptureStdout([] { SV_SysError("nothing loaded"); });
	EXPECT_FALSE(Contains(out, "zirov:")) << out;
	qboolean loaded = false;
	out = Load("dlls/zirov.so", &loaded);
	ASSERT_TRUE(loaded) << out;
	out = Blackbox_CaptureStdout([] { SV_SysError("disk on fire"); });
	EXPECT_TRUE(Contains(out, "zirov: Sys_Error: disk on fire\n")) << out;
}

static std::string logged;
// Appends instead of replacing, so the exact comparison in AlertsByLevel would also catch a second
// delivery.
static void TestLogHook(const char *text)
{
	logged += text;
}

TEST_F(SvGame, AlertsByLevel)
{
	// The developer level needed is 1 for at_console, 2 for at_warning, 3 for at_error and 4 for
	// at_aiconsole; each is tried one step below, where it stays silent, and at its threshold.
	// at_notice, at_logged in a single-player game and the unknown level 7 are shown even at 0.
	const struct { ALERT_TYPE level; int developer; const char *shown; } cases[] = {
		{ at_notice, 0, "server: text\n" }, { at_console, 0, "" }, { at_console, 1, "server: text\n" },
		{ at_aiconsole, 3, "" }, { at_aiconsole, 4, "server(ai): text\n" }, { at_warning, 1, "" },
		{ at_warning, 2, "Warning: text\n" }, { at_error, 2, "" }, { at_error, 3, "Error: text\n" },
		{ at_logged, 0, "server: text\n" }, { (ALERT_TYPE)7, 0, "server: text\n" },
	};
	const int developer = host.developer;
	for (const auto &c : cases) {
		host.developer = c.developer;
		// one leading newline is dropped
		const std::string out = Blackbox_CaptureStdout([&] { gEngfuncs.pfnAlertMessage(c.level, "\n%s\n", "text"); });
		host.developer = developer;
		// A case that expects silence searches for the bare word, so output under any prefix fails
		// it.
		EXPECT_TRUE(c.shown[0] ? Contains(out, c.shown) : !Contains(out, "text")) << c.level << " " << c.developer << "\n" << out;
	}
	// in a multiplayer game the logged level goes to the server log only
	SV_SetGameLogHook(TestLogHook);
	// Two players are enough to count as multiplayer. The hook receives the formatted text without
	// the "server: " prefix seen above.
	Cvar_Set("maxplayers", "2");
	const std::string out = Blackbox_CaptureStdout([] { gEngfuncs.pfnAlertMessage(at_logged, "kill %d\n", 3); });
	Cvar_Set("maxplayers", "1");
	SV_SetGameLogHook(NULL);
	EXPECT_EQ(logged, "kill 3\n");
	EXPECT_FALSE(Contains(out, "kill")) << out;
}

// A command must end with a newline, because text in the command buffer runs on into whatever is
// added next: "echo half" followed by "echo whole\n" would become one line. Accepted text is only
// queued, hence the Cbuf_Execute before the output is checked.
TEST_F(SvGame, ServerCommandsMustBeWhole)
{
	const std::string out = Blackbox_CaptureStdout([] {
		gEngfuncs.pfnServerCommand("echo half");
		gEngfuncs.pfnServerCommand("");
		gEngfuncs.pfnServerCommand("echo whole\n");
		Cbuf_Execute();
	});
	EXPECT_TRUE(Contains(out, "Error: bad server command echo half\n")) << out;
	EXPECT_TRUE(Contains(out, "Error: bad server command \n")) << out;
	EXPECT_EQ(Count(out, "half"), 1u) << out; // only in the refusal
	EXPECT_TRUE(Contains(out, "whole")) << out;
}

// The arena: offset 0 is the empty string, copies read back by offset, the base never moves, and
// a full arena is a recoverable error.
TEST(SvStrings, Arena)
{
	const char *base = SV_AllocStringPool();
	EXPECT_STREQ(base, "");
	EXPECT_EQ(SV_GetString(0), base);
	EXPECT_EQ(SV_AllocString(NULL), 0);
	const std::string long_text(100000, 'x');
	const char *texts[] = { "", "a", "worldspawn", "with\nnewline", long_text.c_str() };
	string_t offsets[5];
	// All five copies are made before any is read back, so a later one, such as the
	// 100000-character text, that overwrote an earlier one would show up.
	for (int i = 0; i < 5; i++)
		offsets[i] = SV_AllocString(texts[i]);
	for (int i = 0; i < 5; i++) {
		EXPECT_GT(offsets[i], 0) << i;
		EXPECT_STREQ(SV_GetString(offsets[i]), texts[i]) << i;
		EXPECT_NE(SV_GetString(offsets[i]), texts[i]) << i; // a copy
	}
	SV_FreeStringPool();
	EXPECT_EQ(SV_AllocStringPool(), base);
	EXPECT_EQ(SV_AllocString("again"), 1); // emptied: the first copy follows the empty string

	const std::string mib(1 << 20, 'm');
	host.framecount = 10; // past start-up, where a host error is fatal
	// Volatile because it changes between setjmp and longjmp; an ordinary local could hold an
	// undefined value after the jump.
	volatile int copies = 0;
	const std::string out = Blackbox_CaptureStdout([&] {
		// The host error jumps back to this point, which is the way out of the endless loop.
		// setjmp must sit in the same lambda as the loop, since its frame has to be alive when the
		// jump arrives, and the capture can then finish normally.
		if (!setjmp(host.abortframe))
			for (;;) {
				SV_AllocString(mib.c_str());
				copies = copies + 1;
			}
	});
	host.framecount = host.errorframe = 0;
	EXPECT_GT(copies, 0);
	EXPECT_TRUE(Contains(out, "Host_Error: SV_AllocString: game strings are full")) << out;
	EXPECT_STREQ(SV_GetString(1), "again"); // what was there stays
	EXPECT_EQ(SV_AllocStringPool(), base);
}
