// The game's effects in process on the sample game and a built map: decals, static entities and
// their full update, instanced baselines, particles and light styles, each message decoded with
// the scripted client's readers.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <functional>
#include <string>
#include "mapbuild.h"
#include "mod_local.h"
#include "net_buffer.h"
#include "server.h"
#include "sv_effects.h"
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
			"world -256 -256 0 256 256 256 wall\nentity worldspawn\n"
			"entity info_player_deathmatch origin \"0 0 36\"\n",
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

	// A client slot in the game with its own player entity.
	static sv_client_t *Spawned(int slot)
	{
		sv_client_t *cl = &svs.clients[slot];
		cl->state = cs_spawned;
		cl->edict = &svgame.edicts[slot + 1];
		SV_InitEdict(cl->edict);
		cl->edict->v.flags = FL_CLIENT;
		return cl;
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
	pfnStaticDecal(origin, 5, 0, 0);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0) << "the map runs: the signon stays as it is";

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
	SV_CreateDecal(&sv.signon, origin, 7, 0, 0, 0, 1.0f);
	SV_CreateStudioDecal(&sv.signon, origin, start, 9, 3, 4, 0, &state);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.signon), 0);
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
