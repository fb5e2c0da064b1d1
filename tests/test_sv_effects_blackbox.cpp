// The effects against the real server on the sample map: the scripted client gets the map's
// static entity, decal and ambient sound with its sign-on, then the sound, reliable event and
// particles its own "fx" commands ask the game for (and not the console's effects).
#include <signal.h>
#include "blackbox.h"
#include "sv_blackbox_env.h"
#include "engine_env.h"
#include "protocol.h"
#include "test_client.h"

namespace
{

class EffectsBlackbox : public TempDirTest
{
protected:
	BlackboxChild server;
	int port = 0;

	void Start()
	{
		port = Blackbox_StartGameServer(&server, { "+maxplayers", "4", "+map", "arena" });
	}

	BlackboxResult Stop()
	{
		kill(server.pid, SIGTERM);
		return Blackbox_Finish(&server);
	}
};

TEST_F(EffectsBlackbox, SignOnAndRequestedEffectsReachTheClient)
{
	Start();
	ASSERT_NE(port, 0);
	TestClient tc;
	ASSERT_TRUE(TestClient_Connect(&tc, port, TestClientOptions())) << tc.error << Stop().out;
	ASSERT_TRUE(TestClient_SignOn(&tc)) << tc.error << Stop().out;

	// the map's zirov_static, zirov_decal and zirov_ambient, through the signon
	ASSERT_EQ(tc.statics.size(), 1u);
	EXPECT_EQ(tc.models[tc.statics[0].modelindex], "sprites/glow01.spr");
	EXPECT_EQ(tc.statics[0].origin[0], -256.0f);
	EXPECT_EQ(tc.statics[0].origin[2], 140.0f);
	ASSERT_EQ(tc.decals.size(), 1u);
	EXPECT_EQ(tc.decals[0].svc, svc_bspdecal);
	EXPECT_EQ(tc.decals[0].origin[1], -511.0f);
	EXPECT_EQ(tc.decals[0].flags, 1);
	ASSERT_EQ(tc.played_sounds.size(), 1u);
	EXPECT_EQ(tc.played_sounds[0].svc, svc_ambientsound);
	EXPECT_EQ(tc.sounds[tc.played_sounds[0].index], "zirov/wind.wav");
	EXPECT_EQ(tc.played_sounds[0].origin[2], 200.0f);
	EXPECT_EQ(tc.lightstyles[1], "mmnmmommommnonmmonqnmmo");

	TestClient_Command(&tc, "fx sound 6 zirov/other.wav"); // the console's, not a player's
	TestClient_Command(&tc, "fx hum 6 0.5");
	// FEV_RELIABLE | FEV_GLOBAL: the sample game never places its players, so no point to see from
	TestClient_Command(&tc, "fx event 6 0.5");
	TestClient_Command(&tc, "fx particle");
	EXPECT_TRUE(TestClient_FramesUntil(&tc, [&] {
		return tc.played_sounds.size() >= 2 && !tc.reliable_events.empty() && !tc.particles.empty();
	})) << tc.error << " sounds " << tc.played_sounds.size() << " events " << tc.reliable_events.size()
		<< " particles " << tc.particles.size();
	EXPECT_EQ(tc.error, "");
	EXPECT_EQ(tc.played_sounds.size(), 2u);
	if (tc.played_sounds.size() >= 2) {
		const TestSound &snd = tc.played_sounds[1];
		EXPECT_EQ(snd.svc, svc_sound);
		EXPECT_EQ(tc.sounds[snd.index], "zirov/hum.wav");
		EXPECT_EQ(snd.channel, CHAN_STATIC);
		EXPECT_EQ(snd.volume, 127);
		EXPECT_EQ(snd.entity, tc.playernum + 1);
	}
	if (!tc.reliable_events.empty()) {
		const TestReliableEvent &ev = tc.reliable_events[0];
		EXPECT_EQ(tc.events[ev.index], "events/zirov_shot.sc");
		EXPECT_FLOAT_EQ(ev.delay, 0.5f);
		EXPECT_EQ(ev.args.entindex, tc.playernum + 1);
		EXPECT_EQ(ev.args.iparam1, 42);
		EXPECT_EQ(ev.args.bparam1, 1);
	}
	if (!tc.particles.empty()) {
		EXPECT_EQ(tc.particles[0].dir[2], 64);
		EXPECT_EQ(tc.particles[0].count, 20);
		EXPECT_EQ(tc.particles[0].color, 73);
	}
	TestClient_Close(&tc);
	const BlackboxResult result = Stop();
	EXPECT_FALSE(Contains(result.out, "Host_Error")) << result.out;
	EXPECT_TRUE(Contains(result.out, "zirov: no effect sound")) << result.out;
}

} // namespace
