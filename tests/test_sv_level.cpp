// A map's life in process, on the sample game: the precache tables and their limits.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <string>
#include <vector>
#include "mod_local.h"
#include "net_buffer.h"
#include "server.h"
#include "sv_game_env.h"
#include "sv_precache.h"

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
