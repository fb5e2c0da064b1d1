// Console variables: flag rules by operation, latching and cheats, user-created cvars, the info
// markers, the game library's records and the console commands.
#include <gtest/gtest.h>
#include "engine_env.h"
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include "blackbox.h"
#include "common.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"

// Drives the console variables both through direct calls and through command text, then reads back
// strings, numbers, flags and printed messages. The Cvars fixture starts the console and registers
// the few cvars that the rules look at. Exec queues text and runs it at once,
// Blackbox_CaptureStdout returns what was printed during a call, and Has searches that output.
// Many tests keep the pointer from Cvar_Get across later changes, so they also require a
// registered record to stay at its address while its string is replaced.
static bool Has(const std::string &text, const std::string &what)
{
	return text.find(what) != std::string::npos;
}

static void Exec(const std::string &text)
{
	Cbuf_AddText(text.c_str());
	Cbuf_Execute();
}

// The text, both numbers and (for engine records) nothing else may disagree.
static void ExpectConsistent(const convar_t *var)
{
	// Exact equality is right here: the stored number must come from the same conversion of the
	// same text.
	EXPECT_EQ(var->value, Q_atof(var->string)) << var->name;
	EXPECT_EQ(var->integer, Q_atoi(var->string)) << var->name;
}

class Cvars : public testing::Test
{
protected:
	void SetUp() override
	{
		// The console comes up before the first cvar is registered. Three of these cvars steer the
		// rules under test: host_serverstate decides whether latched changes wait, sv_cheats opens
		// the cheat cvars, and host_gameloaded blocks the unlinking of game cvars.
		Test_InitConsole(5);
		Cvar_Get("sv_cheats", "0", CVAR_LATCH, "allow usage of cheat commands and variables");
		Cvar_Get("host_serverstate", "0", CVAR_INIT, "displays current server state");
		Cvar_Get("host_gameloaded", "0", CVAR_INIT, "indicates a loaded game library");
		// LookupVars counts the archived cvars and InfoMarkers those that begin with fps, so
		// another one registered here would change the expected numbers.
		Cvar_Get("fps_max", "72", CVAR_ARCHIVE, "host fps upper limit");
		Cvar_Get("host_build", "2400", CVAR_INIT, "returns current build number");
	}
};

TEST_F(Cvars, FlagRulesByOperation)
{
	// Four ways to set a cvar: as a user would, forced by the engine, directly on the record as
	// the game library does, and a full set that replaces the flags too.
	enum { UNFORCED, FORCED, DIRECT, FULL };
	// Each cvar starts as "1", so a result of "1" means the change was refused. A NULL message
	// means that the output must not mention the cvar: a direct set is refused silently where a
	// user's set explains itself. With CVAR_PRINTABLEONLY unprintable bytes are dropped, so "4\t2"
	// becomes "42", and a value with nothing left becomes "default".
	const struct { int flags, op; const char *value, *result, *message; } cases[] = {
		{ 0, UNFORCED, "2", "2", NULL },
		{ CVAR_READ_ONLY, UNFORCED, "2", "1", "is read only." },
		{ CVAR_READ_ONLY, FORCED, "2", "2", NULL },
		{ CVAR_READ_ONLY, DIRECT, "2", "1", NULL },
		{ CVAR_READ_ONLY, FULL, "2", "2", NULL },
		{ CVAR_GLCONFIG, UNFORCED, "2", "1", "is read only." },
		{ CVAR_INIT, UNFORCED, "2", "1", "is write protected." },
		{ CVAR_INIT, FORCED, "2", "2", NULL },
		{ CVAR_INIT, DIRECT, "2", "1", NULL },
		{ CVAR_LATCH, UNFORCED, "2", "2", NULL },  // no server running: at once
		{ CVAR_LATCH, DIRECT, "2", "1", NULL },
		{ CVAR_LATCH_VIDEO, UNFORCED, "2", "1", "will be changed upon restarting video." },
		{ CVAR_CHEAT, UNFORCED, "2", "1", "is cheat protected." },
		{ CVAR_CHEAT, FORCED, "2", "2", NULL },
		{ CVAR_CHEAT, DIRECT, "2", "1", NULL },
		{ CVAR_RENDERINFO, DIRECT, "2", "1", NULL },
		{ CVAR_RENDERINFO, UNFORCED, "2", "2", NULL },
		{ CVAR_LOCALONLY, DIRECT, "2", "2", NULL },
		{ CVAR_PRINTABLEONLY, UNFORCED, "\x01\x02", "default", NULL },
		{ CVAR_PRINTABLEONLY, UNFORCED, "4\t2", "42", NULL },
		{ CVAR_PRINTABLEONLY, DIRECT, "\x05", "default", NULL },
		{ 0, DIRECT, "a\"b", "0", "Invalid cvar value string" },
	};
	int n = 0;
	for (const auto &c : cases) {
		// Cvars outlive the loop round, so each row needs a new name to start with its own flags.
		const std::string name = "flagtest" + std::to_string(n++);
		convar_t *var = Cvar_Get(name.c_str(), "1", c.flags, "test");
		ASSERT_NE(var, nullptr);
		// Cleared here so that the later check sees the effect of the set and not that of the
		// registration.
		var->modified = false;
		std::string out = Blackbox_CaptureStdout([&] {
			switch (c.op) {
			case UNFORCED: Cvar_Set2(name.c_str(), c.value, false); break;
			case FORCED: Cvar_Set(name.c_str(), c.value); break;
			// The cast relies on convar_t beginning with the fields of cvar_t.
			case DIRECT: Cvar_DirectSet((cvar_t *)var, c.value); break;
			case FULL: Cvar_FullSet(name.c_str(), c.value, c.flags); break;
			}
		});
		EXPECT_STREQ(var->string, c.result) << name << " flags " << c.flags << " op " << c.op;
		ExpectConsistent(var);
		// The video latch is the exception: its string stays "1" while the new value waits, but
		// the cvar is marked as modified all the same.
		EXPECT_EQ(var->modified != 0, Q_strcmp(c.result, "1") != 0 || c.flags == CVAR_LATCH_VIDEO) << name;
		if (c.message)
			EXPECT_TRUE(Has(out, c.message)) << name << ": " << out;
		else
			EXPECT_FALSE(Has(out, name)) << out;
	}
}

TEST_F(Cvars, ConsoleLinesShowAndSet)
{
	// Typing a name alone prints the value, followed by the default in brackets for the changed
	// fps_max.
	std::string out = Blackbox_CaptureStdout([] { Exec("set fps_max 100\nfps_max\nhost_build\nset host_build 1\n"); });
	EXPECT_TRUE(Has(out, "fps_max: 100 ( 72 )")) << out;
	EXPECT_TRUE(Has(out, "host_build: 2400\n")) << out;
	EXPECT_TRUE(Has(out, "host_build is write protected.")) << out;
	// Cvar_Set is the forced form, so it passes the write protection that just stopped the
	// console's set.
	Cvar_Set("host_build", "2401");
	EXPECT_EQ(Cvar_VariableInteger("host_build"), 2401);

	out = Blackbox_CaptureStdout([] { Exec("set\nreset fps_max\ntoggle\nreset\n"); });
	EXPECT_TRUE(Has(out, "Usage: set <variable> <value>")) << out;
	EXPECT_TRUE(Has(out, "Usage: toggle <variable>")) << out;
	EXPECT_TRUE(Has(out, "Usage: reset <variable>")) << out;
	EXPECT_STREQ(Cvar_VariableString("fps_max"), "72");

	// Toggling an unknown name creates the cvar with the value 1.
	Exec("toggle newtoggle\n");
	EXPECT_STREQ(Cvar_VariableString("newtoggle"), "1");
	// 0.5 toggles to 1 because its integer part is 0. The huge number further down counts as on
	// and goes to 0.
	Exec("toggle newtoggle\nset bigtoggle 0.5\ntoggle bigtoggle\n");
	EXPECT_STREQ(Cvar_VariableString("newtoggle"), "0");
	EXPECT_STREQ(Cvar_VariableString("bigtoggle"), "1");
	Exec("set huge 99999999999\ntoggle huge\n");
	EXPECT_STREQ(Cvar_VariableString("huge"), "0");

	// Whole numbers are stored without decimals, others with six.
	Cvar_SetFloat("fps_max", 3.0f);
	EXPECT_STREQ(Cvar_VariableString("fps_max"), "3");
	Cvar_SetFloat("fps_max", 2.5f);
	EXPECT_STREQ(Cvar_VariableString("fps_max"), "2.500000");
}

TEST_F(Cvars, SetJoinsWordsUpToTheLimit)
{
	std::string line = "set joined";
	for (int i = 0; i < 50; i++)
		line += " x";
	Exec(line + "\n");
	// each word counts its length plus one: 38 words make 76, the 39th would pass 77
	std::string expect = "x";
	for (int i = 1; i < 38; i++)
		expect += " x";
	// Words past the limit are dropped in silence, and what was joined before them is kept.
	EXPECT_EQ(std::string(Cvar_VariableString("joined")), expect);

	// This single word has 141 characters, far beyond the limit for joined words. The first word
	// is taken whole whatever its length, and the limit then keeps "extra" out. The quotes stop
	// the two slashes from starting a comment.
	const std::string url = "http://" + std::string(120, 'u') + ".example/maps/";
	Exec("set url \"" + url + "\" extra\n");
	EXPECT_EQ(std::string(Cvar_VariableString("url")), url);
}

TEST_F(Cvars, UserCreatedCvars)
{
	Exec("set mine 5\n");
	// The lookup ignores case.
	convar_t *mine = Cvar_FindVar("MINE");
	ASSERT_NE(mine, nullptr);
	EXPECT_TRUE(mine->flags & CVAR_USER_CREATED);
	// unsetall deletes user-created cvars, so the pointer in mine is dead after this line. fps_max
	// is set after it and thus stays at 99 until the second unsetall below.
	Exec("set doomed 1\nunsetall\nset fps_max 99\n");
	EXPECT_EQ(Cvar_FindVar("doomed"), nullptr);

	Exec("set keeper 7\n");
	// Registering a name the user has already set keeps the user's value, takes the new default
	// and clears the user-created flag. From then on unsetall resets the cvar to "3" and no longer
	// deletes it, which keeps this pointer valid.
	convar_t *keeper = Cvar_Get("keeper", "3", CVAR_ARCHIVE, "registered later");
	EXPECT_STREQ(keeper->string, "7");
	EXPECT_STREQ(keeper->reset_string, "3");
	EXPECT_FALSE(keeper->flags & CVAR_USER_CREATED);
	Exec("unsetall\n");
	EXPECT_STREQ(keeper->string, "3");
	EXPECT_STREQ(Cvar_VariableString("fps_max"), "72");
	EXPECT_STREQ(Cvar_VariableString("host_build"), "2400");  // init cvars are left alone

	Exec("seta archived 4 more\n");
	const convar_t *archived = Cvar_FindVar("archived");
	EXPECT_STREQ(archived->string, "4 more");
	EXPECT_TRUE(archived->flags & CVAR_ARCHIVE);
	EXPECT_STREQ(archived->description, "user archive cvar");
}

TEST_F(Cvars, LatchAndCheats)
{
	convar_t *cheaty = Cvar_Get("cheaty", "1", CVAR_CHEAT, "a cheat");
	convar_t *mapsize = Cvar_Get("mapsize", "1", CVAR_LATCH, "a latched setting");
	// From here on a server counts as running, and latched cvars hold new values back.
	Cvar_Set("host_serverstate", "1");

	// sv_cheats is latched itself, so its new value waits and the cheat cvar set two commands
	// later is still refused.
	std::string out = Blackbox_CaptureStdout([] { Exec("set sv_cheats 1\nset mapsize 2\nset cheaty 5\n"); });
	EXPECT_TRUE(Has(out, "sv_cheats will be changed upon restarting.")) << out;
	EXPECT_TRUE(Has(out, "cheaty is cheat protected.")) << out;
	EXPECT_STREQ(Cvar_VariableString("sv_cheats"), "0");
	EXPECT_STREQ(mapsize->string, "1");
	EXPECT_STREQ(mapsize->latched_string, "2");

	// The latch command moves waiting values into place and clears them. Cheats are on after it,
	// so the same set now succeeds.
	Exec("latch\nset cheaty 5\n");
	EXPECT_STREQ(Cvar_VariableString("sv_cheats"), "1");
	EXPECT_STREQ(mapsize->string, "2");
	EXPECT_EQ(mapsize->latched_string, nullptr);
	EXPECT_STREQ(cheaty->string, "5");

	// cheats off: cheat cvars go to their defaults and keep their values for later
	Cvar_Set("sv_cheats", "0");
	Exec("latch\n");
	// The value goes from 5 to the default 1 and returns to 5 once cheats are on again, so the
	// user's value has to be stored while cheats are off.
	EXPECT_STREQ(cheaty->string, "1");
	Cvar_Set("sv_cheats", "1");
	Exec("latch\n");
	EXPECT_STREQ(cheaty->string, "5");
	ExpectConsistent(cheaty);

	// a latched cvar registered again takes its waiting value
	Blackbox_CaptureStdout([] { Exec("set mapsize 3\n"); });
	Cvar_Get("mapsize", "1", CVAR_LATCH, NULL);
	EXPECT_STREQ(mapsize->string, "3");

	// Video settings have a latch of their own, released by vidlatch, and they wait whether a
	// server runs or not.
	convar_t *video = Cvar_Get("vid_mode", "0", CVAR_LATCH_VIDEO, "");
	Blackbox_CaptureStdout([] { Exec("set vid_mode 2\n"); });
	EXPECT_STREQ(video->string, "0");
	Exec("vidlatch\n");
	EXPECT_STREQ(video->string, "2");
}

TEST_F(Cvars, InfoMarkers)
{
	convar_t *port = Cvar_Get("sv_port_info", "1", CVAR_SERVERINFO, "");
	convar_t *grav = Cvar_Get("sv_grav_info", "800", CVAR_PHYSICINFO, "");
	// The three markers are shared by all cvars of their kind, and registering cvars may have set
	// them already, so they are cleared before the change under test.
	serverinfo->modified = physinfo->modified = userinfo->modified = false;
	Cvar_Set("sv_port_info", "2");
	EXPECT_TRUE(serverinfo->modified);
	EXPECT_FALSE(physinfo->modified);
	Cvar_FullSet("sv_grav_info", "600", 0);  // marked by the flags it had
	EXPECT_TRUE(physinfo->modified);
	// The full set replaced the flags with 0, so later changes to this cvar no longer concern the
	// physics info.
	EXPECT_EQ(grav->flags, 0);
	ExpectConsistent(port);

	userinfo->modified = false;
	Exec("setu name player\n");
	EXPECT_TRUE(userinfo->modified);
	EXPECT_TRUE(Cvar_FindVar("name")->flags & CVAR_USERINFO);
	std::string out = Blackbox_CaptureStdout([] { Exec("sets only\n"); });
	EXPECT_TRUE(Has(out, "Usage: sets <variable> <value>")) << out;

	// A bad name and a bad value are treated differently. The name makes the call return NULL,
	// while the value is replaced by "0" and the cvar still gets created. Commands and cvars share
	// one set of names, so "echo" is refused as well.
	out = Blackbox_CaptureStdout([] {
		EXPECT_EQ(Cvar_Get("bad;name", "1", CVAR_SERVERINFO, ""), nullptr);
		EXPECT_STREQ(Cvar_Get("goodname", "a\"b", CVAR_USERINFO, "")->string, "0");
		EXPECT_EQ(Cvar_Get("echo", "1", 0, ""), nullptr);
		EXPECT_EQ(Cvar_Set2("a\\b", "1", false), nullptr);
	});
	EXPECT_TRUE(Has(out, "invalid info cvar name string bad;name")) << out;
	EXPECT_TRUE(Has(out, "invalid cvar value string: a\"b")) << out;
	EXPECT_TRUE(Has(out, "Cvar_Get: echo is a command")) << out;
	EXPECT_TRUE(Has(out, "Invalid cvar name string: a\\b")) << out;

	// the markers are hidden from the listing
	out = Blackbox_CaptureStdout([] { Exec("cvarlist fps\ncvarlist\n"); });
	EXPECT_TRUE(Has(out, "     ARCH       fps_max \"72\" host fps upper limit\n")) << out;
	EXPECT_TRUE(Has(out, "1 cvar beginning with \"fps\"")) << out;
	// The markers are cvars in the same list, with names that start with '@'.
	EXPECT_FALSE(Has(out, "@serverinfo")) << out;
}

TEST_F(Cvars, GameLibraryRecords)
{
	convar_t *engine = Cvar_Get("mp_test", "5", CVAR_SERVERINFO, "engine side");
	Cvar_Set("mp_test", "7");
	// The cvar list links this very record, not a copy of it, so it must outlive the test function
	// and is static. The same holds for the other game records here.
	static cvar_t game = { "mp_test", "1", 0, 0.0f, NULL };
	Cvar_RegisterVariable(&game);
	// The value the engine holds wins over the "1" that the game brings along.
	EXPECT_STREQ(game.string, "7");
	EXPECT_EQ(game.value, 7.0f);
	EXPECT_TRUE(game.flags & CVAR_EXTDLL);
	// A lookup by name now finds the game's record, while Cvar_Get further down still returns the
	// engine's. A change through either one has to reach both.
	EXPECT_EQ(Cvar_FindVar("MP_TEST"), (convar_t *)&game);

	// the engine's pointer stays a full record that follows every change
	engine->modified = false;
	Cvar_Set("mp_test", "9");
	EXPECT_STREQ(engine->string, "9");
	EXPECT_EQ(engine->integer, 9);
	EXPECT_TRUE(engine->modified);
	// The game side writes through its own record, and the integer, which cvar_t does not have,
	// must follow in the engine's record.
	Cvar_DirectSet(&game, "11");
	EXPECT_STREQ(game.string, "11");
	EXPECT_EQ(engine->integer, 11);
	EXPECT_EQ(Cvar_VariableInteger("mp_test"), 11);
	EXPECT_EQ(Cvar_Get("mp_test", "5", 0, NULL), engine);

	// a game cvar that the engine asks for later gets a full engine record too
	static cvar_t fresh = { "mp_fresh", "3", 0, 0.0f, NULL };
	Cvar_RegisterVariable(&fresh);
	convar_t *asked = Cvar_Get("mp_fresh", "0", 0, "asked for later");
	// The game's record is shorter than a convar_t, so engine code reading integer through it
	// would read past its end.
	EXPECT_NE(asked, (convar_t *)&fresh);
	EXPECT_EQ(asked->integer, 3);
	Exec("mp_fresh 4\n");
	EXPECT_EQ(asked->integer, 4);

	// a user-created engine cvar is simply replaced
	Exec("set mp_user 3\n");
	static cvar_t user = { "mp_user", "0", 0, 0.0f, NULL };
	Cvar_RegisterVariable(&user);
	// The user's value carries over, though the user-created record itself is gone.
	EXPECT_STREQ(user.string, "3");

	static cvar_t again = { "mp_test", "1", 0, 0.0f, NULL };
	static cvar_t clash = { "echo", "1", 0, 0.0f, NULL };
	std::string out = Blackbox_CaptureStdout([] {
		Cvar_RegisterVariable(&again);
		Cvar_RegisterVariable(&clash);
		Exec("mp_test\n");
	});
	EXPECT_TRUE(Has(out, "Can't register variable mp_test, already defined")) << out;
	EXPECT_TRUE(Has(out, "Cvar_Register: echo is a command")) << out;
	// The refused second record has left the first one and its value in place.
	EXPECT_TRUE(Has(out, "mp_test: 11\n")) << out;

	// unlinking needs the game unloaded, then gives the engine its records back
	Cvar_Set("host_gameloaded", "1");
	out = Blackbox_CaptureStdout([] { Exec("@unlink\n"); });
	EXPECT_TRUE(Has(out, "Can't unlink cvars while game is loaded.")) << out;
	Cvar_Set("host_gameloaded", "0");
	Exec("@unlink\n");
	// The engine gets its old pointer back with the latest value, not the one it had when the game
	// took over.
	EXPECT_EQ(Cvar_FindVar("mp_test"), engine);
	EXPECT_STREQ(engine->string, "11");
	EXPECT_EQ(Cvar_FindVar("mp_fresh"), asked);
	// The engine's record for this name was replaced at registration, so none is left to bring
	// back.
	EXPECT_EQ(Cvar_FindVar("mp_user"), nullptr);
	Cvar_Set("mp_test", "12");
	EXPECT_EQ(engine->integer, 12);
	// No game record may stay in the list, because its memory belongs to the library that is about
	// to go away.
	for (convar_t *v = cvar_vars; v; v = v->next)
		EXPECT_FALSE(v->flags & CVAR_EXTDLL) << v->name;
}

// Counts its calls through ptr, which must point to an int. On the way it checks that a cvar
// registered with a NULL description is passed on with the text "user cvar".
static void CountArchived(const char *name, const void *value, const char *desc, void *ptr)
{
	if (!Q_strcmp(name, "nodesc")) {
		EXPECT_STREQ(desc, "user cvar");
	}
	(*(int *)ptr)++;
}

TEST_F(Cvars, LookupVars)
{
	Cvar_Get("nodesc", "1", CVAR_ARCHIVE, NULL);
	int archived = 0, all = 0, total = 0;
	Cvar_LookupVars(CVAR_ARCHIVE, NULL, &archived, CountArchived);
	// A flag mask of 0 selects all cvars, so this count has to equal a plain walk of the list.
	Cvar_LookupVars(0, NULL, &all, CountArchived);
	for (convar_t *v = cvar_vars; v; v = v->next)
		total++;
	EXPECT_EQ(archived, 2);  // fps_max and nodesc
	EXPECT_EQ(all, total);
}
