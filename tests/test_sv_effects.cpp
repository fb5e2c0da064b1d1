// The game's effects in process on the sample game and a built map of two rooms: sounds and
// their destinations, music, game events in the queues and the reliable channel, decals, static
// entities and their full update, instanced baselines, particles and light styles, each message
// decoded with the scripted client's readers.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include "mapbuild.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_buffer.h"
#include "server.h"
#include "sv_effects.h"
#include "sv_precache.h"
#include "sv_test_env.h"
#include "test_client.h"

static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

namespace
{

class SvEffects : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		Mod_Init();
		mb_map_t map;
		MapBuild_Init(&map);
		std::string error;
		ASSERT_TRUE(MapBuild_Parse(&map,
			// two rooms that neither see nor hear each other: west of x -16 and east of x 16
			"world -512 -256 0 512 256 256 wall\nsolid -16 -256 0 16 256 256 wall\nentity worldspawn\n"
			"entity info_player_deathmatch origin \"-256 0 36\"\n",
			&error))
			<< error;
		const mb_write_t how = { 30, false, MB_CORRUPT_NONE };
		std::vector<uint8_t> bsp;
		ASSERT_TRUE(MapBuild_Write(&map, &how, &bsp, &error)) << error;
		mkdir("zirov/maps", 0755);
		Blackbox_WriteFile("zirov/maps/fx.bsp", std::string(bsp.begin(), bsp.end()));
	}

	static void TearDownTestSuite() { Mod_Shutdown(); }

	void SetUp() override
	{
		host.framecount = 10; // past start-up
		Cvar_Set("maxplayers", "4");
		Cvar_Set("deathmatch", "1");
		const std::string out = Test_Command("map fx");
		ASSERT_EQ(sv.state, ss_active) << out;
		for (int i = 0; i < svs.maxclients; i++) {
			sv_client_t *cl = &svs.clients[i];
			BF_Init(&cl->netchan.message, "test", cl->netchan.message_buf, sizeof(cl->netchan.message_buf));
		}
	}

	void TearDown() override
	{
		for (int i = 0; i < svs.maxclients; i++)
			svs.clients[i].state = cs_free; // no channels to say goodbye on
		Blackbox_CaptureStdout([] { SV_Shutdown(false); });
		host.framecount = host.errorframe = 0;
		Cvar_Set("maxplayers", "1");
	}

	// The map as it loads again: an empty signon that takes what belongs to it.
	static void Loading()
	{
		sv.state = ss_loading;
		BF_Clear(&sv.signon);
	}

	// A client slot in the game with its own player entity, looking from x.
	static sv_client_t *Spawned(int slot, float x = -256.0f)
	{
		sv_client_t *cl = &svs.clients[slot];
		cl->state = cs_spawned;
		cl->edict = &svgame.edicts[slot + 1];
		SV_InitEdict(cl->edict);
		cl->edict->v.flags = FL_CLIENT;
		cl->edict->v.origin[0] = x;
		cl->edict->v.origin[2] = 36.0f;
		cl->edict->v.view_ofs[2] = 28.0f;
		VectorAdd(cl->edict->v.origin, cl->edict->v.view_ofs, cl->viewPoint);
		Q_memset(&cl->events, 0, sizeof(cl->events));
		BF_Clear(&cl->netchan.message);
		return cl;
	}

	// An entity with a box around its origin, in the west room unless told otherwise.
	static edict_t *Thing(float x = -200.0f)
	{
		edict_t *e = SV_AllocEdict();
		e->v.classname = SV_AllocString("thing");
		e->v.origin[0] = x;
		e->v.origin[2] = 32.0f;
		e->v.mins[0] = e->v.mins[1] = -16.0f;
		e->v.maxs[0] = e->v.maxs[1] = 16.0f;
		e->v.maxs[2] = 48.0f;
		return e;
	}

	// The sounds in a client's reliable message.
	static std::vector<TestSound> Sounds(const sizebuf_t *buf)
	{
		std::vector<TestSound> got;
		sizebuf_t r;
		BF_InitExt(&r, "read", BF_GetData(buf), BF_GetNumBytesWritten(buf), BF_GetNumBitsWritten(buf));
		while (BF_GetNumBitsLeft(&r) >= 8) {
			const int svc = BF_ReadByte(&r);
			EXPECT_TRUE(svc == svc_sound || svc == svc_ambientsound) << svc;
			TestSound snd;
			if (!TestClient_ReadSound(&r, svc, &snd))
				break;
			got.push_back(snd);
		}
		return got;
	}

	static int Queued(const sv_client_t *cl)
	{
		int n = 0;
		for (const event_info_t &ei : cl->events.ei)
			n += ei.index != 0;
		return n;
	}

	// A reader over what buf holds, past the message number that must come first.
	static sizebuf_t Reader(const sizebuf_t *buf, int svc)
	{
		sizebuf_t r;
		BF_InitExt(&r, "read", BF_GetData(buf), BF_GetNumBytesWritten(buf), BF_GetNumBitsWritten(buf));
		EXPECT_EQ(BF_ReadByte(&r), svc);
		return r;
	}

	static bool HostErrorIn(const std::function<void()> &fn, std::string *out)
	{
		volatile bool failed = true;
		*out = Blackbox_CaptureStdout([&] {
			if (!setjmp(host.abortframe)) {
				fn();
				failed = false;
			}
		});
		host.errorframe = 0;
		return failed;
	}
};

/*
==============================================================================
Sounds
==============================================================================
*/

// The index and flags a sample gets: sentences by number, large indexes in 16 bits whatever the
// game asked, the optional bytes only when they differ from the defaults, the game's own bits
// passed through, the entity of what the sound is attached to.
TEST_F(SvEffects, SoundIndexesAndFlags)
{
	char name[32];
	for (int i = 0, last = 0; last < 300; i++) {
		Q_snprintf(name, sizeof(name), "fx/s%d.wav", i);
		last = SV_SoundIndex(name);
	}
	const char *s300 = sv.sound_precache[300], *s255 = sv.sound_precache[255], *s1 = sv.sound_precache[1];
	const char *s2 = sv.sound_precache[2];
	sv_client_t *cl = Spawned(0);
	edict_t *source = Thing(), *carrier = Thing();
	const struct
	{
		const char *sample;
		float vol, attn;
		int flags, pitch;
		edict_t *aiment;
		int index, wire_flags, volume, attenuation, pitch_byte;
	} cases[] = {
		{ s300, 1.0f, 0.0f, 0, 100, nullptr, 300, SOUNDFLAG_LARGE_INDEX, 255, 0, 100 },
		{ s255, 1.0f, 0.0f, 0, 100, nullptr, 255, 0, 255, 0, 100 },
		{ "!25", 1.0f, 0.0f, 0, 100, nullptr, 25, SOUNDFLAG_SENTENCE, 255, 0, 100 },
		{ "#5", 1.0f, 0.0f, 0, 100, nullptr, 1541, SOUNDFLAG_SENTENCE | SOUNDFLAG_LARGE_INDEX, 255, 0, 100 },
		{ "#4294967295", 1.0f, 0.0f, 0, 100, nullptr, 1535, SOUNDFLAG_SENTENCE | SOUNDFLAG_LARGE_INDEX, 255, 0, 100 },
		{ "#x", 1.0f, 0.0f, 0, 100, nullptr, 301, SOUNDFLAG_LARGE_INDEX, 255, 0, 100 },
		{ "!x", 1.0f, 0.0f, 0, 100, nullptr, 0, 0, 255, 0, 100 },
		{ s1, 0.5f, 0.8f, 0x40 | 0x80, 150, nullptr, 1,
			SOUNDFLAG_VOLUME | SOUNDFLAG_ATTENUATION | SOUNDFLAG_PITCH | 0x40 | 0x80, 127, 51, 150 },
		{ s2, 1.0f, 0.0f, 0, 100, carrier, 2, 0, 255, 0, 100 },
	};
	for (const auto &c : cases) {
		BF_Clear(&cl->netchan.message);
		source->v.aiment = c.aiment;
		Blackbox_CaptureStdout([&] { SV_StartSound(source, CHAN_STATIC, c.sample, c.vol, c.attn, c.flags, c.pitch); });
		const std::vector<TestSound> got = Sounds(&cl->netchan.message);
		ASSERT_EQ(got.size(), 1u) << c.sample;
		const TestSound &snd = got[0];
		EXPECT_EQ(snd.svc, svc_sound);
		EXPECT_EQ(snd.index, c.index) << c.sample;
		EXPECT_EQ(snd.flags, c.wire_flags) << c.sample;
		EXPECT_EQ(snd.channel, CHAN_STATIC);
		EXPECT_EQ(snd.volume, c.volume) << c.sample;
		EXPECT_EQ(snd.attenuation, c.attenuation) << c.sample;
		EXPECT_EQ(snd.pitch, c.pitch_byte) << c.sample;
		EXPECT_EQ(snd.entity, pfnIndexOfEdict(c.aiment ? c.aiment : source)) << c.sample;
		// the centre of the box
		EXPECT_EQ(snd.origin[0], -200.0f);
		EXPECT_EQ(snd.origin[2], 32.0f + 24.0f);
	}
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);
}

// Channel 6 reaches every client reliably; another channel only those who hear the box's centre;
// a stop goes to everyone; the spawning bit puts it in the signon without that bit.
TEST_F(SvEffects, SoundDestinations)
{
	ASSERT_GT(SV_SoundIndex("fx/hum.wav"), 0);
	sv_client_t *west = Spawned(0, -256.0f), *east = Spawned(1, 256.0f);
	edict_t *source = Thing(-200.0f);
	const struct
	{
		int chan, flags;
		bool west, east;
	} cases[] = {
		{ CHAN_STATIC, 0, true, true },
		{ CHAN_WEAPON, 0, true, false },
		{ CHAN_WEAPON, SOUNDFLAG_STOP, true, true },
	};
	for (const auto &c : cases) {
		BF_Clear(&west->netchan.message);
		BF_Clear(&east->netchan.message);
		SV_StartSound(source, c.chan, "fx/hum.wav", 1.0f, 0.0f, c.flags, 100);
		EXPECT_EQ(Sounds(&west->netchan.message).size(), c.west ? 1u : 0u) << c.chan << " " << c.flags;
		EXPECT_EQ(Sounds(&east->netchan.message).size(), c.east ? 1u : 0u) << c.chan << " " << c.flags;
	}
	// heard from the east room, the same sound on channel 1 reaches only the east client
	BF_Clear(&west->netchan.message);
	source->v.origin[0] = 200.0f;
	SV_StartSound(source, CHAN_WEAPON, "fx/hum.wav", 1.0f, 0.0f, 0, 100);
	EXPECT_EQ(Sounds(&west->netchan.message).size(), 0u);
	EXPECT_EQ(Sounds(&east->netchan.message).size(), 2u);

	Loading();
	SV_StartSound(source, CHAN_WEAPON, "fx/hum.wav", 1.0f, 0.0f, SOUNDFLAG_SPAWNING, 100);
	const std::vector<TestSound> signon = Sounds(&sv.signon);
	ASSERT_EQ(signon.size(), 1u);
	EXPECT_EQ(signon[0].flags, 0) << "the spawning bit never goes on the wire";
}

// Bad arguments are reported and send nothing.
TEST_F(SvEffects, SoundRefusals)
{
	sv_client_t *cl = Spawned(0);
	edict_t *source = Thing();
	edict_t *freed = Thing();
	SV_FreeEdict(freed);
	const struct
	{
		edict_t *ent;
		int chan;
		float attn;
		const char *message;
	} cases[] = {
		{ source, 0, 4.5f, "SV_StartSound: attenuation 4.5 must be in range 0-4" },
		{ source, 0, -1.0f, "SV_StartSound: attenuation -1 must be in range 0-4" },
		{ source, 8, 1.0f, "SV_StartSound: channel must be in range 0-7" },
		{ source, -1, 1.0f, "SV_StartSound: channel must be in range 0-7" },
		{ nullptr, 0, 1.0f, "SV_StartSound: edict == NULL" },
		{ freed, 0, 1.0f, "SV_StartSound: edict == NULL" },
	};
	for (const auto &c : cases) {
		const std::string out =
			Blackbox_CaptureStdout([&] { SV_StartSound(c.ent, c.chan, "fx/a.wav", 1.0f, c.attn, 0, 100); });
		EXPECT_TRUE(Contains(out, c.message)) << out;
	}
	SV_StartSound(source, 0, NULL, 1.0f, 1.0f, 0, 100);
	EXPECT_EQ(BF_GetNumBitsWritten(&cl->netchan.message), 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);
}

// An ambient sound while the map loads goes into the signon without the spawning bit; while it
// runs, or a stop, to everyone reliably; without a live entity its number is 0.
TEST_F(SvEffects, AmbientSounds)
{
	ASSERT_GT(SV_SoundIndex("fx/wind.wav"), 0);
	const float pos[3] = { 200.0f, 8.0f, 100.0f };
	sv_client_t *west = Spawned(0, -256.0f);
	edict_t *source = Thing();
	pfnEmitAmbientSound(NULL, pos, "fx/wind.wav", 1.0f, 0.0f, 0, 100);
	std::vector<TestSound> got = Sounds(&west->netchan.message);
	ASSERT_EQ(got.size(), 1u) << "to everyone, whatever the room";
	EXPECT_EQ(got[0].svc, svc_ambientsound);
	EXPECT_EQ(got[0].channel, CHAN_STATIC);
	EXPECT_EQ(got[0].entity, 0);
	EXPECT_EQ(got[0].origin[0], 200.0f);

	Loading();
	BF_Clear(&west->netchan.message);
	pfnEmitAmbientSound(source, pos, "fx/wind.wav", 0.25f, 2.0f, 0, 100);
	pfnEmitAmbientSound(source, pos, "fx/wind.wav", 1.0f, 0.0f, SOUNDFLAG_STOP, 100);
	got = Sounds(&sv.signon);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].flags, SOUNDFLAG_VOLUME | SOUNDFLAG_ATTENUATION);
	EXPECT_EQ(got[0].volume, 63);
	EXPECT_EQ(got[0].attenuation, 128);
	EXPECT_EQ(got[0].entity, pfnIndexOfEdict(source));
	got = Sounds(&west->netchan.message);
	ASSERT_EQ(got.size(), 1u) << "a stop is not kept for later clients";
	EXPECT_EQ(got[0].flags, SOUNDFLAG_STOP);

	const std::string out = Blackbox_CaptureStdout([&] {
		pfnEmitAmbientSound(source, pos, "fx/wind.wav", 1.0f, 5.0f, 0, 100);
		pfnEmitAmbientSound(source, NULL, "fx/wind.wav", 1.0f, 0.0f, 0, 100);
	});
	EXPECT_TRUE(Contains(out, "SV_AmbientSound: attenuation must be in range 0-4")) << out;
	EXPECT_TRUE(Contains(out, "SV_AmbientSound: pos == NULL!")) << out;
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);
}

// The game's sound message checks each argument; a good one is a whole svc_sound whose entity is
// 0 for an entity without a model.
TEST_F(SvEffects, BuildSoundMessage)
{
	edict_t *source = Thing();
	const float pos[3] = { 1.0f, 2.0f, 3.0f };
	const struct
	{
		int vol, chan, pitch;
		float attn;
		const char *sample, *message;
	} refused[] = {
		{ 256, 0, 100, 1.0f, "a.wav", "SV_StartSound: volume = 256" },
		{ -1, 0, 100, 1.0f, "a.wav", "SV_StartSound: volume = -1" },
		{ 255, 0, 100, 4.5f, "a.wav", "SV_StartSound: attenuation = 4.5" },
		{ 255, 8, 100, 1.0f, "a.wav", "SV_StartSound: channel = 8" },
		{ 255, 0, 256, 1.0f, "a.wav", "SV_StartSound: pitch = 256" },
		{ 255, 0, 100, 1.0f, NULL, "SV_StartSound: passed NULL sample" },
		{ 255, 0, 100, 1.0f, "", "SV_StartSound: passed NULL sample" },
		{ 255, 0, 100, 1.0f, "!1536", "SV_StartSound: invalid sentence number 1536." },
	};
	for (const auto &c : refused) {
		qboolean ok = true;
		const std::string out =
			Blackbox_CaptureStdout([&] { ok = SV_BuildSoundMsg(source, c.chan, c.sample, c.vol, c.attn, 0, c.pitch, pos); });
		EXPECT_FALSE(ok) << c.message;
		EXPECT_TRUE(Contains(out, c.message)) << out;
	}
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.multicast), 0);

	ASSERT_TRUE(SV_BuildSoundMsg(source, 2, "!1535", 200, 1.0f, 0, 100, pos));
	sizebuf_t r = Reader(&sv.multicast, svc_sound);
	TestSound snd;
	ASSERT_TRUE(TestClient_ReadSound(&r, svc_sound, &snd));
	EXPECT_EQ(snd.index, 1535);
	EXPECT_EQ(snd.flags, SOUNDFLAG_SENTENCE | SOUNDFLAG_LARGE_INDEX | SOUNDFLAG_VOLUME | SOUNDFLAG_ATTENUATION);
	EXPECT_EQ(snd.volume, 200);
	EXPECT_EQ(snd.entity, 0) << "no model";
	EXPECT_EQ(snd.origin[2], 3.0f);
	BF_Clear(&sv.multicast);
}

// Music is a stuffed command to everyone; a name that could end its quotes is refused.
TEST_F(SvEffects, Music)
{
	sv_client_t *cl = Spawned(0);
	SV_StartMusic("media/one.mp3", "media/loop.mp3", 42);
	sizebuf_t r = Reader(&cl->netchan.message, svc_stufftext);
	EXPECT_STREQ(BF_ReadString(&r), "music \"media/one.mp3\" \"media/loop.mp3\" 42\n");
	BF_Clear(&cl->netchan.message);
	for (const char *bad : { "a\"; quit; \"", "a\nquit" }) {
		const std::string out = Blackbox_CaptureStdout([&] { SV_StartMusic(bad, "", 0); });
		EXPECT_TRUE(Contains(out, "SV_StartMusic: bad track name")) << out;
	}
	EXPECT_EQ(BF_GetNumBitsWritten(&cl->netchan.message), 0);
}

/*
==============================================================================
Game events
==============================================================================
*/

// The index must be a precached event; a non-global event needs a point.
TEST_F(SvEffects, EventRefusals)
{
	const unsigned short shot = (unsigned short)SV_EventIndex("events/shot.sc");
	sv_client_t *cl = Spawned(0);
	const struct
	{
		int flags;
		unsigned short index;
		const char *message;
	} cases[] = {
		{ 0, 0, "SV_PlaybackEvent: invalid eventindex 0" },
		{ 0, 1024, "SV_PlaybackEvent: invalid eventindex 1024" },
		{ 0, (unsigned short)(shot + 1), "was not precached" },
		{ 0, shot, "events/shot.sc: not a FEV_GLOBAL event missing origin. Ignored." },
	};
	for (const auto &c : cases) {
		const std::string out = Blackbox_CaptureStdout(
			[&] { SV_PlaybackEventFull(c.flags, NULL, c.index, 0, NULL, NULL, 0, 0, 0, 0, 0, 0); });
		EXPECT_TRUE(Contains(out, c.message)) << out;
	}
	SV_PlaybackEventFull(FEV_CLIENT | FEV_GLOBAL, NULL, shot, 0, NULL, NULL, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Queued(cl), 0);
	SV_PlaybackEventFull(FEV_GLOBAL, NULL, shot, 0, NULL, NULL, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Queued(cl), 1) << "a global event needs no point";
}

// A non-global event from an entity reaches the clients that see it, a global one everyone; one
// without an invoker is not judged by visibility. FEV_HOSTONLY keeps it for the invoker's client,
// FEV_NOTHOST leaves out the current client when it predicts its weapons; both are dropped, with a
// warning, when the invoker is no client.
TEST_F(SvEffects, EventReceivers)
{
	const unsigned short shot = (unsigned short)SV_EventIndex("events/shot.sc");
	sv_client_t *west = Spawned(0, -256.0f), *east = Spawned(1, 256.0f), *west2 = Spawned(2, -300.0f);
	edict_t *thing = Thing(-200.0f);
	float there[3] = { 200.0f, 0.0f, 64.0f };
	const struct
	{
		int flags;
		edict_t *invoker;
		float *origin;
		bool west, east, west2;
		const char *warning;
	} cases[] = {
		{ 0, thing, nullptr, true, false, true, nullptr },
		{ FEV_GLOBAL, thing, nullptr, true, true, true, nullptr },
		{ 0, nullptr, there, true, true, true, nullptr },
		{ FEV_HOSTONLY, west->edict, nullptr, true, false, false, nullptr },
		{ FEV_NOTHOST, west->edict, nullptr, false, false, true, nullptr },
		{ FEV_HOSTONLY, thing, nullptr, true, false, true, "shot.sc: specified FEV_HOSTONLY when invoker not a client" },
		{ FEV_NOTHOST, thing, nullptr, true, false, true, "shot.sc: specified FEV_NOTHOST when invoker not a client" },
	};
	svs.currentPlayer = west;
	west->local_weapons = true;
	for (const auto &c : cases) {
		for (sv_client_t *cl : { west, east, west2 })
			Q_memset(&cl->events, 0, sizeof(cl->events));
		const std::string out = Blackbox_CaptureStdout(
			[&] { SV_PlaybackEventFull(c.flags, c.invoker, shot, 0, c.origin, NULL, 0, 0, 0, 0, 0, 0); });
		EXPECT_EQ(Queued(west), c.west ? 1 : 0) << c.flags;
		EXPECT_EQ(Queued(east), c.east ? 1 : 0) << c.flags;
		EXPECT_EQ(Queued(west2), c.west2 ? 1 : 0) << c.flags;
		if (c.warning) {
			EXPECT_TRUE(Contains(out, c.warning)) << out;
		}
	}
	svs.currentPlayer = NULL;
}

// The queued entry: the arguments given or the invoker's, the server flag, a delay of at least
// 0. FEV_UPDATE overwrites the entry of the same event and invoker; a full queue drops the event
// for that client only.
TEST_F(SvEffects, EventQueue)
{
	const unsigned short shot = (unsigned short)SV_EventIndex("events/shot.sc");
	const unsigned short other = (unsigned short)SV_EventIndex("events/other.sc");
	sv_client_t *cl = Spawned(0), *full = Spawned(1);
	edict_t *thing = Thing();
	thing->v.angles[1] = 45.0f;
	thing->v.velocity[0] = 300.0f;
	thing->v.flags |= FL_DUCKING;
	Cvar_Set("sv_sendvelocity", "1");
	float angles[3] = { 0.0f, 0.0f, 0.0f };
	SV_PlaybackEventFull(FEV_UPDATE, thing, shot, -1.0f, NULL, angles, 0.5f, 1.5f, 7, 8, 1, 0);
	Cvar_Reset("sv_sendvelocity");
	ASSERT_EQ(Queued(cl), 1);
	const event_info_t &ei = cl->events.ei[0];
	EXPECT_EQ(ei.index, shot);
	EXPECT_EQ(ei.packet_index, -1);
	EXPECT_EQ(ei.entity_index, pfnIndexOfEdict(thing));
	EXPECT_EQ(ei.fire_time, 0.0f);
	EXPECT_EQ(ei.flags, FEV_UPDATE | FEV_SERVER);
	EXPECT_EQ(ei.args.flags, 0) << "zero angles count as none given";
	EXPECT_EQ(ei.args.entindex, pfnIndexOfEdict(thing));
	EXPECT_EQ(ei.args.origin[0], -200.0f);
	EXPECT_EQ(ei.args.angles[1], 45.0f);
	EXPECT_EQ(ei.args.velocity[0], 300.0f);
	EXPECT_EQ(ei.args.ducking, 1);
	EXPECT_EQ(ei.args.fparam2, 1.5f);
	EXPECT_EQ(ei.args.iparam2, 8);
	EXPECT_EQ(ei.args.bparam1, 1);

	float origin[3] = { -100.0f, 0.0f, 50.0f };
	SV_PlaybackEventFull(FEV_UPDATE, thing, shot, 0.25f, origin, NULL, 2.5f, 0, 0, 0, 0, 0);
	ASSERT_EQ(Queued(cl), 1) << "replaced, not added";
	EXPECT_EQ(cl->events.ei[0].fire_time, 0.25f);
	EXPECT_EQ(cl->events.ei[0].args.fparam1, 2.5f);
	EXPECT_EQ(cl->events.ei[0].args.flags, FEVENT_ORIGIN);
	EXPECT_EQ(cl->events.ei[0].args.origin[0], -100.0f);
	SV_PlaybackEventFull(0, thing, shot, 0, NULL, NULL, 0, 0, 0, 0, 0, 0);
	SV_PlaybackEventFull(FEV_UPDATE, thing, other, 0, NULL, NULL, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Queued(cl), 3) << "without FEV_UPDATE, or for another event, a new entry";

	for (event_info_t &e : full->events.ei)
		e.index = other;
	SV_PlaybackEventFull(0, thing, shot, 0, NULL, NULL, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Queued(cl), 4);
	for (const event_info_t &e : full->events.ei)
		EXPECT_EQ(e.index, other);
}

// FEV_RELIABLE writes the event into the client's reliable message: the index in 10 bits, the
// delay in hundredths rounded half up, the arguments against empty ones.
TEST_F(SvEffects, ReliableEventEncoding)
{
	const unsigned short shot = (unsigned short)SV_EventIndex("events/shot.sc");
	sv_client_t *cl = Spawned(0);
	edict_t *thing = Thing();
	float origin[3] = { -150.0f, 20.0f, 40.0f }, angles[3] = { 10.0f, 20.0f, 0.0f };
	SV_PlaybackEventFull(FEV_RELIABLE, thing, shot, 0.125f, origin, angles, 0.5f, 0, 42, -3, 1, 1);
	SV_PlaybackEventFull(FEV_RELIABLE, thing, shot, -2.0f, origin, NULL, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(Queued(cl), 0);
	sizebuf_t r = Reader(&cl->netchan.message, svc_event_reliable);
	TestReliableEvent ev;
	ASSERT_TRUE(TestClient_ReadEvent(&r, &ev));
	EXPECT_EQ(ev.index, shot);
	EXPECT_FLOAT_EQ(ev.delay, 0.13f);
	EXPECT_EQ(ev.args.flags, FEVENT_ORIGIN | FEVENT_ANGLES);
	EXPECT_EQ(ev.args.entindex, pfnIndexOfEdict(thing));
	EXPECT_NEAR(ev.args.origin[0], -150.0f, 0.2f);
	EXPECT_NEAR(ev.args.angles[1], 20.0f, 0.5f);
	EXPECT_NEAR(ev.args.fparam1, 0.5f, 0.01f);
	EXPECT_EQ(ev.args.iparam1, 42);
	EXPECT_EQ(ev.args.iparam2, -3);
	EXPECT_EQ(ev.args.bparam1, 1);
	EXPECT_EQ(ev.args.bparam2, 1);
	EXPECT_EQ(BF_ReadByte(&r), svc_event_reliable);
	ASSERT_TRUE(TestClient_ReadEvent(&r, &ev));
	EXPECT_EQ(ev.delay, 0.0f) << "a negative delay is none";
	EXPECT_EQ(ev.args.iparam1, 0);
	EXPECT_LT(BF_GetNumBitsLeft(&r), 8);
}

/*
==============================================================================
Decals
==============================================================================
*/

// Names match without regard to case up to the first empty slot; unknown ones warn and give 0.
TEST_F(SvEffects, DecalIndexByName)
{
	Q_memset(host.draw_decals, 0, sizeof(host.draw_decals));
	Q_strncpy(host.draw_decals[1], "{shot1", sizeof(host.draw_decals[1]));
	Q_strncpy(host.draw_decals[2], "Scorch2", sizeof(host.draw_decals[2]));
	Q_strncpy(host.draw_decals[4], "hidden", sizeof(host.draw_decals[4])); // behind the empty slot 3
	const struct
	{
		const char *name;
		int index;
		bool warns;
	} cases[] = { { "{shot1", 1, false }, { "SCORCH2", 2, false }, { "hidden", 0, true }, { "none", 0, true },
		{ "", 0, false }, { nullptr, 0, false } };
	for (const auto &c : cases) {
		int index = -1;
		const std::string out = Blackbox_CaptureStdout([&] { index = pfnDecalIndex(c.name); });
		EXPECT_EQ(index, c.index) << (c.name ? c.name : "NULL");
		EXPECT_EQ(Contains(out, "Can't find decal"), c.warns) << out;
	}
	Q_memset(host.draw_decals, 0, sizeof(host.draw_decals));
}

// A static decal goes into the signon only while the map loads: flags 1, scale 4096, a model
// number only for a brush entity; a nearly full signon skips it whole.
TEST_F(SvEffects, StaticDecalOnlyWhileLoading)
{
	const float origin[3] = { 16.0f, -32.5f, 64.0f };
	const int signon = BF_GetNumBitsWritten(&sv.signon); // what the level's activation left
	pfnStaticDecal(origin, 5, 0, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), signon) << "the map runs: the signon stays as it is";

	Loading();
	pfnStaticDecal(origin, 5, 0, 9);
	pfnStaticDecal(origin, 6, 2, 3);
	sizebuf_t r = Reader(&sv.signon, svc_bspdecal);
	TestDecal d;
	ASSERT_TRUE(TestClient_ReadDecal(&r, svc_bspdecal, &d));
	EXPECT_EQ(d.origin[0], 16.0f);
	EXPECT_EQ(d.origin[1], -32.5f);
	EXPECT_EQ(d.decal, 5);
	EXPECT_EQ(d.entity, 0);
	EXPECT_EQ(d.model, 0) << "no model for the world";
	EXPECT_EQ(d.flags, 1);
	EXPECT_EQ(d.scale, 4096);
	EXPECT_EQ(BF_ReadByte(&r), svc_bspdecal);
	ASSERT_TRUE(TestClient_ReadDecal(&r, svc_bspdecal, &d));
	EXPECT_EQ(d.entity, 2);
	EXPECT_EQ(d.model, 3);
	EXPECT_LT(BF_GetNumBitsLeft(&r), 8);

	const std::string out = Blackbox_CaptureStdout([] { pfnStaticDecal(NULL, 5, 0, 0); });
	EXPECT_TRUE(Contains(out, "SV_StaticDecal: NULL origin. Ignored")) << out;

	// 19 bytes left: too few for the largest decal
	BF_Clear(&sv.signon);
	BF_SeekToByte(&sv.signon, BF_GetMaxBytes(&sv.signon) - 19);
	const int before = BF_GetNumBitsWritten(&sv.signon);
	pfnStaticDecal(origin, 5, 0, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), before);
	EXPECT_FALSE(sv.signon.bOverflow);
}

// A decal into another buffer keeps the caller's flags and scale; a studio decal carries the
// model state and is skipped without an entity or a model.
TEST_F(SvEffects, DecalMessagesIntoAnyBuffer)
{
	const float origin[3] = { 1, 2, 3 }, start[3] = { 4, 5, 6 };
	byte data[256];
	sizebuf_t buf;
	BF_Init(&buf, "decals", data, sizeof(data));
	SV_CreateDecal(&buf, origin, 7, 1, 2, DECAL_USE_LANDMARK, 0.5f);
	sizebuf_t r = Reader(&buf, svc_bspdecal);
	TestDecal d;
	ASSERT_TRUE(TestClient_ReadDecal(&r, svc_bspdecal, &d));
	EXPECT_EQ(d.flags, DECAL_USE_LANDMARK);
	EXPECT_EQ(d.scale, 2048);

	const modelstate_t state = { -3, 260, { 10, 20 }, { 1, 2, 3, 4 }, 5, 6 };
	BF_Clear(&buf);
	SV_CreateStudioDecal(&buf, origin, start, 9, 0, 4, 0, &state);
	SV_CreateStudioDecal(&buf, origin, start, 9, 3, 0, 0, &state);
	EXPECT_EQ(BF_GetNumBitsWritten(&buf), 0);
	SV_CreateStudioDecal(&buf, origin, start, 9, 3, 4, DECAL_STUDIO, &state);
	EXPECT_EQ(BF_GetNumBytesWritten(&buf), 1 + 27 + 4);
	r = Reader(&buf, svc_studiodecal);
	ASSERT_TRUE(TestClient_ReadDecal(&r, svc_studiodecal, &d));
	EXPECT_EQ(d.start[2], 6.0f);
	EXPECT_EQ(d.decal, 9);
	EXPECT_EQ(d.entity, 3);
	EXPECT_EQ(d.flags, DECAL_STUDIO);
	EXPECT_EQ(d.sequence, -3);
	EXPECT_EQ(d.frame, 260);
	EXPECT_EQ(d.blending[1], 20);
	EXPECT_EQ(d.controller[3], 4);
	EXPECT_EQ(d.model, 4);
	EXPECT_EQ(d.body, 5);
	EXPECT_EQ(d.skin, 6);

	// the signon refuses both while the map runs
	const int signon = BF_GetNumBitsWritten(&sv.signon);
	SV_CreateDecal(&sv.signon, origin, 7, 0, 0, 0, 1.0f);
	SV_CreateStudioDecal(&sv.signon, origin, start, 9, 3, 4, 0, &state);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), signon);
}

/*
==============================================================================
Static entities
==============================================================================
*/

static edict_t *StaticCandidate(const char *model, int rendermode)
{
	edict_t *e = SV_AllocEdict();
	e->v.classname = SV_AllocString("zirov_static");
	e->v.model = SV_AllocString(model);
	e->v.origin[0] = 100.0f;
	e->v.origin[2] = -8.0f;
	e->v.angles[1] = 90.0f;
	e->v.sequence = 3;
	e->v.frame = 2.9f;
	e->v.colormap = 0x1234;
	e->v.skin = 2;
	e->v.rendermode = rendermode;
	e->v.renderamt = 200.7f;
	e->v.rendercolor[0] = 255.9f;
	e->v.rendercolor[1] = 1.5f;
	e->v.renderfx = 4;
	return e;
}

// The entity's look goes into the signon with its model's precache index; the render fields
// only with a render mode; the entity itself goes after its next physics step.
TEST_F(SvEffects, MakeStaticRecordsAndSignsOn)
{
	Loading();
	edict_t *plain = StaticCandidate("sprites/glow01.spr", 0);
	edict_t *glowing = StaticCandidate("sprites/spark1.spr", 5);
	pfnMakeStatic(plain);
	pfnMakeStatic(glowing);
	EXPECT_TRUE(plain->v.flags & FL_KILLME);
	EXPECT_TRUE(glowing->v.flags & FL_KILLME);
	ASSERT_EQ(sv.num_static_entities, 2);
	EXPECT_STREQ(sv.static_entities[1].model, "sprites/spark1.spr");

	sizebuf_t r = Reader(&sv.signon, svc_spawnstatic);
	TestStatic s;
	ASSERT_TRUE(TestClient_ReadStatic(&r, &s));
	EXPECT_STREQ(sv.model_precache[s.modelindex], "sprites/glow01.spr");
	EXPECT_EQ(s.sequence, 3);
	EXPECT_EQ(s.frame, 2);
	EXPECT_EQ(s.colormap, 0x1234);
	EXPECT_EQ(s.skin, 2);
	EXPECT_EQ(s.origin[0], 100.0f);
	EXPECT_EQ(s.origin[2], -8.0f);
	EXPECT_NEAR(s.angles[1], 90.0f, 0.01f);
	EXPECT_EQ(s.rendermode, 0);
	EXPECT_EQ(BF_ReadByte(&r), svc_spawnstatic) << "no render fields for render mode 0";
	ASSERT_TRUE(TestClient_ReadStatic(&r, &s));
	EXPECT_STREQ(sv.model_precache[s.modelindex], "sprites/spark1.spr");
	EXPECT_EQ(s.rendermode, 5);
	EXPECT_EQ(s.renderamt, 200);
	EXPECT_EQ(s.color[0], 255);
	EXPECT_EQ(s.color[1], 1);
	EXPECT_EQ(s.renderfx, 4);

	std::string out = Blackbox_CaptureStdout([] { pfnMakeStatic(NULL); });
	EXPECT_TRUE(Contains(out, "SV_MakeStatic: invalid entity (null)")) << out;
	edict_t *freed = SV_AllocEdict();
	SV_FreeEdict(freed);
	out = Blackbox_CaptureStdout([&] { pfnMakeStatic(freed); });
	EXPECT_TRUE(Contains(out, "SV_MakeStatic: invalid entity freed")) << out;
	EXPECT_EQ(sv.num_static_entities, 2);
}

// The 513th is refused with a warning and its entity stays in the world.
TEST_F(SvEffects, MakeStaticLimit)
{
	Loading();
	edict_t *e = StaticCandidate("sprites/glow01.spr", 0);
	Blackbox_CaptureStdout([&] {
		for (int i = 0; i < MAX_STATIC_ENTITIES; i++) {
			e->v.flags = 0;
			pfnMakeStatic(e);
		}
	});
	ASSERT_EQ(sv.num_static_entities, MAX_STATIC_ENTITIES);
	e->v.flags = 0;
	const std::string out = Blackbox_CaptureStdout([&] { pfnMakeStatic(e); });
	EXPECT_TRUE(Contains(out, "SV_MakeStatic: too many static entities. Ignored")) << out;
	EXPECT_FALSE(e->v.flags & FL_KILLME);
	EXPECT_EQ(sv.num_static_entities, MAX_STATIC_ENTITIES);
	EXPECT_FALSE(sv.signon.bOverflow) << "the signon skips what does not fit";
}

// "fullupdate" sends the static entities to the client that asked, through its own reliable
// message: not to the others and not through the buffer every client gets.
TEST_F(SvEffects, FullUpdateSendsStaticsToTheAskingClientOnly)
{
	Loading();
	pfnMakeStatic(StaticCandidate("sprites/glow01.spr", 0));
	pfnMakeStatic(StaticCandidate("sprites/spark1.spr", 2));
	sv.state = ss_active;
	sv_client_t *asking = Spawned(0), *other = Spawned(1);
	BF_Clear(&sv.reliable_datagram);
	Blackbox_CaptureStdout([&] { SV_ExecuteClientCommand(asking, "fullupdate"); });

	EXPECT_EQ(BF_GetNumBitsWritten(&other->netchan.message), 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0);
	sizebuf_t r = Reader(&asking->netchan.message, svc_spawnstatic);
	TestStatic s;
	ASSERT_TRUE(TestClient_ReadStatic(&r, &s));
	EXPECT_STREQ(sv.model_precache[s.modelindex], "sprites/glow01.spr");
	EXPECT_EQ(BF_ReadByte(&r), svc_spawnstatic);
	ASSERT_TRUE(TestClient_ReadStatic(&r, &s));
	EXPECT_EQ(s.rendermode, 2);
	EXPECT_LT(BF_GetNumBitsLeft(&r), 8);
}

/*
==============================================================================
Baselines, particles, light styles
==============================================================================
*/

// 63 instanced baselines fit, the 64th is refused with 0; no state is -1.
TEST_F(SvEffects, InstancedBaselineLimit)
{
	entity_state_t state = {};
	EXPECT_EQ(pfnCreateInstancedBaseline(SV_AllocString("x"), NULL), -1);
	for (int i = 1; i <= MAX_CUSTOM_BASELINES - 1; i++) {
		state.modelindex = i;
		ASSERT_EQ(pfnCreateInstancedBaseline(SV_AllocString("rock"), &state), i);
	}
	state.modelindex = 99;
	EXPECT_EQ(pfnCreateInstancedBaseline(SV_AllocString("late"), &state), 0);
	EXPECT_EQ(sv.instanced.count, MAX_CUSTOM_BASELINES - 1);
	EXPECT_EQ(sv.instanced.baselines[62].modelindex, 63);
	EXPECT_STREQ(SV_GetString(sv.instanced.classnames[62]), "rock");
}

// Direction x 16 clamped to a signed byte, count and colour truncated; NULL arguments refused.
TEST_F(SvEffects, ParticleIntoTheDatagram)
{
	const float origin[3] = { -8.0f, 0.125f, 300.0f }, dir[3] = { 7.99f, -9.0f, -0.5f };
	BF_Clear(&sv.datagram);
	pfnParticleEffect(origin, dir, 254.9f, 300.0f);
	sizebuf_t r = Reader(&sv.datagram, svc_particle);
	TestParticle p;
	ASSERT_TRUE(TestClient_ReadParticle(&r, &p));
	EXPECT_EQ(p.origin[0], -8.0f);
	EXPECT_EQ(p.origin[1], 0.125f);
	EXPECT_EQ(p.dir[0], 127);
	EXPECT_EQ(p.dir[1], -128);
	EXPECT_EQ(p.dir[2], -8);
	EXPECT_EQ(p.count, 300 & 0xff);
	EXPECT_EQ(p.color, 254);

	BF_Clear(&sv.datagram);
	std::string out = Blackbox_CaptureStdout([&] {
		pfnParticleEffect(NULL, dir, 1, 1);
		pfnParticleEffect(origin, NULL, 1, 1);
	});
	EXPECT_TRUE(Contains(out, "SV_StartParticle: NULL origin. Ignored")) << out;
	EXPECT_TRUE(Contains(out, "SV_StartParticle: NULL dir. Ignored")) << out;
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.datagram), 0);
}

// A style set while the map runs is told to everyone; while it loads the sign-on carries it. A
// negative style is style 0; 256 is a host error; a long pattern is cut to 255 characters.
TEST_F(SvEffects, LightStyles)
{
	BF_Clear(&sv.reliable_datagram);
	pfnLightStyle(-5, "az");
	EXPECT_STREQ(sv.lightstyles[0].pattern, "az");
	EXPECT_EQ(sv.lightstyles[0].length, 2);
	EXPECT_EQ(sv.lightstyles[0].map[1], 25.0f);
	sizebuf_t r = Reader(&sv.reliable_datagram, svc_lightstyle);
	EXPECT_EQ(BF_ReadByte(&r), 0);
	EXPECT_STREQ(BF_ReadString(&r), "az");
	EXPECT_EQ(BF_ReadFloat(&r), 0.0f);

	const std::string longer(300, 'm');
	sv.state = ss_loading;
	BF_Clear(&sv.reliable_datagram);
	pfnLightStyle(255, longer.c_str());
	EXPECT_EQ(sv.lightstyles[255].length, 255);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0);
	sv.state = ss_active;

	std::string out;
	EXPECT_TRUE(HostErrorIn([] { pfnLightStyle(256, "m"); }, &out));
	EXPECT_TRUE(Contains(out, "SV_LightStyle: style: 256 >= 256")) << out;
}

} // namespace
