// The server frame: packet intake with the qport and port fix-up, split packets, reassembled
// fragments of zombies, timeouts, the command clock, server-info changes, simulation and the
// shutdown with its final message.
#include "sv_net_env.h"

// Both environments are registered during static initialisation, before main runs. Googletest sets
// them up in the order of registration and tears them down in reverse, so the order of these two
// lines matters.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);
static testing::Environment *const net_env = testing::AddGlobalTestEnvironment(new ServerNetEnv);

class Frame : public ServerTest
{
protected:
	// Puts a client into a slot directly, with no handshake. StartServer must have run, since it
	// makes svs.clients. The address and qport given here are what SV_ReadPackets later matches,
	// and lastmessage starts at the current time so that a test has to backdate it to cause a
	// timeout.
	sv_client_t *Connect(int slot, netadr_t adr, int qport, cl_state_t state = cs_connected)
	{
		sv_client_t *cl = &svs.clients[slot];
		Netchan_Setup(NS_SERVER, &cl->netchan, adr, qport);
		cl->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
		cl->state = state;
		cl->lastmessage = host.realtime;
		Q_snprintf(cl->name, sizeof(cl->name), "p%i", slot);
		return cl;
	}

	// Packets for this address stay in the process, where LoopbackReceive can collect them.
	static netadr_t Loopback()
	{
		netadr_t adr = {};
		adr.type = NA_LOOPBACK;
		return adr;
	}

	// An unreliable channel packet as a client sends it: sequence, acknowledgement, qport, data.
	static std::string ChannelPacket(int32_t sequence, uint16_t qport, const std::string &payload)
	{
		// The header is ten bytes: 0-3 hold the sequence, 4-7 stay zero as the acknowledgement,
		// and 8-9 hold the qport.
		std::string p(10, '\0');
		memcpy(&p[0], &sequence, 4);
		memcpy(&p[8], &qport, 2);
		return p + payload;
	}
};

TEST_F(Frame, QportFindsTheClientAndFixesItsPort)
{
	StartServer(2);
	UdpPeer first, moved;
	sv_client_t *cl = Connect(1, first.adr, 4321);
	// Backdated so that the later check of lastmessage can only pass if the accepted packet
	// refreshed it.
	cl->lastmessage = host.realtime - 5.0;
	const std::string delta7 = std::string(1, (char)clc_delta) + "\x07";

	// another qport from the same address belongs to nobody
	moved.Send(ChannelPacket(1, 4322, delta7));
	SV_ReadPackets();
	EXPECT_EQ(cl->delta_sequence, 0);

	std::string out = Blackbox_CaptureStdout([&] {
		// Sequence 1 can be used again: the packet with qport 4322 matched no client, so this
		// channel has not yet seen that number.
		moved.Send(ChannelPacket(1, 4321, delta7));
		SV_ReadPackets();
	});
	EXPECT_TRUE(Contains(out, "SV_ReadPackets: fixing up a translated port\n")) << out;
	EXPECT_EQ(cl->netchan.remote_address.port, moved.adr.port);
	EXPECT_EQ(cl->delta_sequence, 7);
	EXPECT_EQ(cl->lastmessage, host.realtime);
	EXPECT_TRUE(cl->send_message);

	// a packet the channel refuses (an old sequence) does not move the client back
	first.Send(ChannelPacket(1, 4321, delta7));
	// The channel already took sequence 1 from the moved socket, so this copy is stale. The port
	// may change only after the channel accepts a packet, otherwise a late duplicate would send
	// the client's traffic back to the old port.
	SV_ReadPackets();
	EXPECT_EQ(cl->netchan.remote_address.port, moved.adr.port);
	// nor does a packet too short for a header
	first.Send(std::string("\x05\0\0\0\0", 5));
	// Five bytes are fewer than the ten of a header, so no qport can be read from them.
	SV_ReadPackets();
	EXPECT_EQ(cl->netchan.remote_address.port, moved.adr.port);
}

TEST_F(Frame, SplitPacketsAreRefused)
{
	StartServer(2);
	UdpPeer peer;
	// As a little-endian integer these bytes are -2, the mark of a split packet. With 14 more
	// bytes the packet is 18 long and gets no reply; with 15 it is 19 long and is answered with a
	// disconnect.
	const std::string split = "\xfe\xff\xff\xff";
	peer.Send(split + std::string(14, 'x')); // no more than a header
	SV_ReadPackets();
	EXPECT_TRUE(peer.Receive(20).empty());
	peer.Send(split + std::string(15, 'x'));
	SV_ReadPackets();
	EXPECT_EQ(peer.Receive(20), std::vector<std::string>({ Oob("disconnect\n") }));
}

TEST_F(Frame, WithoutAServerOnlyRconIsRead)
{
	UdpPeer peer;
	peer.Send(Oob("ping"));
	peer.Send(Oob("getchallenge"));
	peer.Send(std::string("\xff\xff\xff", 3));
	peer.Send(ChannelPacket(1, 1, "x"));
	const std::string out = Blackbox_CaptureStdout([] { Host_ServerFrame(); });
	EXPECT_TRUE(peer.Receive(20).empty());
	EXPECT_EQ(out, "");
}

TEST_F(Frame, ZombieFragmentsNeverReachTheParser)
{
	// The pass with a live client is the control: it shows that the fragment does arrive and
	// parse, giving 9. Without it, an unchanged 77 for the zombie could just mean that nothing was
	// delivered.
	const bool zombie[] = { false, true };
	for (bool z : zombie) {
		StartServer(2);
		convar_t *qport = Cvar_FindVar("net_qport");
		// Both ends use the same qport, because the server finds the client by it.
		sv_client_t *cl = Connect(0, Loopback(), qport->integer);
		if (z)
			SV_DropClient(cl);
		// Set after the drop, so nothing the drop does to the field can disturb the marker value.
		cl->delta_sequence = 77;

		// the client's side: one small reliable message that travels as a fragment
		static netchan_t chan;
		Netchan_Setup(NS_CLIENT, &chan, Loopback(), qport->integer);
		byte data[2] = { clc_delta, 9 };
		sizebuf_t msg;
		BF_Init(&msg, "frag", data, sizeof(data));
		// The two bytes are already in the buffer; moving the position to bit 16 makes them count
		// as written.
		BF_SeekToBit(&msg, 16);
		Netchan_CreateFragments(false, &chan, &msg);
		Netchan_Transmit(&chan, 0, NULL);
		Netchan_Clear(&chan);

		SV_ReadPackets();
		EXPECT_EQ(cl->delta_sequence, z ? 77 : 9) << z;
		// The zombie's fragments must still be taken off the channel, not left waiting as a
		// finished message.
		EXPECT_FALSE(Netchan_IncomingReady(&cl->netchan)) << z;
		SV_Shutdown(false);
		// Empties the loopback queue, so the shutdown's packets do not leak into the next pass.
		LoopbackReceive();
	}
}

TEST_F(Frame, Timeouts)
{
	StartServer(6);
	UdpPeer peer;
	sv_client_t *silent = Connect(0, peer.adr, 1);
	sv_client_t *local = Connect(1, Loopback(), 2, cs_spawned);
	sv_client_t *fresh = Connect(2, peer.adr, 3);
	sv_client_t *old_zombie = &svs.clients[3], *new_zombie = &svs.clients[4], *bot = &svs.clients[5];
	// Both have been silent for 101 seconds, but only the remote one is dropped: a loopback client
	// does not time out.
	silent->lastmessage = local->lastmessage = host.realtime - 101.0;
	// Pulled back to the current time by the check; otherwise this client would gain 50 extra
	// seconds before its timeout.
	fresh->lastmessage = host.realtime + 50.0; // from the future
	old_zombie->state = new_zombie->state = cs_zombie;
	old_zombie->lastmessage = host.realtime - 2.5;
	new_zombie->lastmessage = host.realtime - 1.5;
	bot->state = cs_spawned;
	bot->fakeclient = true;
	bot->lastmessage = host.realtime - 1000.0;

	SV_CheckTimeouts();
	EXPECT_EQ(silent->state, cs_free); // free in the same frame
	EXPECT_EQ(local->state, cs_spawned);
	EXPECT_EQ(fresh->state, cs_connected);
	EXPECT_EQ(fresh->lastmessage, host.realtime);
	EXPECT_EQ(old_zombie->state, cs_free);
	EXPECT_EQ(new_zombie->state, cs_zombie);
	EXPECT_EQ(bot->state, cs_spawned);
	EXPECT_EQ(bot->lastmessage, host.realtime);
	// The newer zombie's age goes from 1.5 to 2.5 seconds, the age at which the older one was
	// freed.
	host.realtime += 1.0;
	SV_CheckTimeouts();
	EXPECT_EQ(new_zombie->state, cs_free);

	// a pause ends when no real player is left; a bot is none
	sv.paused = true;
	SV_CheckTimeouts();
	EXPECT_TRUE(sv.paused);
	SV_DropClient(fresh);
	SV_DropClient(local);
	SV_CheckTimeouts();
	EXPECT_FALSE(sv.paused);
	// The bot never went through Connect and has no channel set up, so its slot is freed by hand.
	bot->state = cs_free;
	LoopbackReceive();
}

// Everyone left in the game hears who timed out.
TEST_F(Frame, TimeoutIsAnnounced)
{
	StartServer(2);
	UdpPeer peer;
	sv_client_t *silent = Connect(0, peer.adr, 1);
	sv_client_t *local = Connect(1, Loopback(), 2, cs_spawned);
	silent->lastmessage = host.realtime - 101.0;
	sv.state = ss_active;
	const std::string out = Blackbox_CaptureStdout([] { SV_CheckTimeouts(); });
	// Restored before the assertions, since a failing ASSERT leaves the test at once.
	sv.state = ss_dead;
	EXPECT_NE(out.find("p0 timed out\n"), std::string::npos) << out;
	sizebuf_t *m = &local->netchan.message;
	// Guards the reads below: a command byte, a level byte, then the text with its terminator.
	ASSERT_GT(BF_GetNumBytesWritten(m), 2);
	EXPECT_EQ(m->pData[0], svc_print);
	EXPECT_EQ(m->pData[1], PRINT_HIGH);
	EXPECT_STREQ((const char *)m->pData + 2, "p0 timed out\n");
	LoopbackReceive();
}

TEST_F(Frame, CommandClock)
{
	StartServer(3);
	sv_client_t *ahead = Connect(0, Loopback(), 1, cs_spawned);
	sv_client_t *behind = Connect(1, Loopback(), 2, cs_spawned);
	sv_client_t *fresh = Connect(2, Loopback(), 3, cs_spawned);
	// Ten seconds have passed since last_cmdtime, so a last_movetime of 10.0 would be exactly on
	// time.
	ahead->last_cmdtime = behind->last_cmdtime = host.realtime - 10.0;
	ahead->last_movetime = 10.6;  // 0.6 s ahead of real time
	behind->last_movetime = 9.4;  // 0.6 s behind
	SV_CheckCmdTimes();
	// Running ahead costs the client a wait of half a second, while running behind costs none. In
	// both cases last_movetime is set back to the elapsed 10.0.
	EXPECT_DOUBLE_EQ(ahead->next_movetime, host.realtime + 0.5);
	EXPECT_DOUBLE_EQ(ahead->last_movetime, 10.0);
	EXPECT_DOUBLE_EQ(behind->next_movetime, 0.0);
	EXPECT_DOUBLE_EQ(behind->last_movetime, 10.0);
	EXPECT_EQ(fresh->last_cmdtime, host.realtime);

	// at most once a second
	ahead->last_movetime = 12.0;
	host.realtime += 0.5;
	SV_CheckCmdTimes();
	EXPECT_DOUBLE_EQ(ahead->last_movetime, 12.0);
	host.realtime += 0.6;
	SV_CheckCmdTimes();
	// 1.1 seconds after the first check the elapsed time is 10 + 0.5 + 0.6 = 11.1, and 12.0 is far
	// enough ahead to be reset to it.
	EXPECT_NEAR(ahead->last_movetime, 11.1, 1e-6);
}

TEST_F(Frame, ServerInfoChangesGoToEveryClient)
{
	StartServer(2);
	// Flushes changes left from startup, so that the second call starts with nothing pending.
	SV_UpdateServerInfo();
	BF_Clear(&sv.reliable_datagram);
	SV_UpdateServerInfo();
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0); // nothing changed

	Cvar_Set("teamplay", "1");
	EXPECT_TRUE(serverinfo->modified);
	SV_UpdateServerInfo();
	EXPECT_FALSE(serverinfo->modified);
	// The copy has its own position but shares the data, so reading leaves the real datagram's
	// position alone. Its size is cut to the bits written, which lets the zero bits left prove
	// that nothing follows the one change.
	sizebuf_t read = sv.reliable_datagram;
	read.nDataBits = BF_GetNumBitsWritten(&sv.reliable_datagram);
	BF_SeekToBit(&read, 0);
	EXPECT_EQ(BF_ReadByte(&read), svc_serverinfo);
	EXPECT_STREQ(BF_ReadString(&read), "teamplay");
	EXPECT_STREQ(BF_ReadString(&read), "1");
	EXPECT_EQ(BF_GetNumBitsLeft(&read), 0);
	Cvar_Set("teamplay", "0");
	SV_UpdateServerInfo();

	// a name that is no cvar, or one not changed, writes nothing
	BF_Clear(&sv.reliable_datagram);
	pfnUpdateServerInfo("no_such_cvar", "1", NULL, NULL);
	pfnUpdateServerInfo("teamplay", "0", NULL, NULL);
	EXPECT_EQ(BF_GetNumBitsWritten(&sv.reliable_datagram), 0);
}

TEST_F(Frame, Simulation)
{
	StartServer(2);
	// Forcing wins over a pause, the host flag and an empty server. Without it, time moves only
	// with a spawned client, no pause and no host flag.
	const struct { const char *force; int hostflags; cl_state_t state; bool paused, simulating; } cases[] = {
		{ "1", 2, cs_free, true, true },
		{ "0", 0, cs_free, false, false },
		{ "0", 0, cs_connected, false, false },
		{ "0", 0, cs_spawned, false, true },
		{ "0", 0, cs_spawned, true, false },
		{ "0", 2, cs_spawned, false, false },
	};
	for (const auto &c : cases) {
		Cvar_Set("sv_forcesimulating", c.force);
		sv.hostflags = c.hostflags;
		sv.paused = c.paused;
		svs.clients[0].state = c.state;
		EXPECT_EQ(SV_IsSimulating(), c.simulating) << c.force << c.hostflags << c.state << c.paused;
		const double before = sv.time;
		SV_RunGameFrame();
		EXPECT_DOUBLE_EQ(sv.time, before + (c.simulating ? host.frametime : 0.0));
	}
	Cvar_Set("sv_forcesimulating", "1");
	svs.clients[0].state = cs_free;
	sv.paused = false;
	EXPECT_FALSE(SV_HasActivePlayers());
}

TEST_F(Frame, OneFrame)
{
	StartServer(2);
	UdpPeer peer;
	sv_client_t *cl = Connect(0, peer.adr, 1, cs_spawned);
	cl->lastmessage = host.realtime - 200.0;
	svs.clients[1].state = cs_spawned;
	svs.clients[1].fakeclient = true;
	svs.clients[1].ping = 5.0f;
	// Sent from the silent client's own address: it is answered, yet the client is still freed in
	// this frame. The one-element list below also means that the timeout sends the peer nothing.
	peer.Send(Oob("ping"));
	const double before = sv.time;
	Host_ServerFrame();
	EXPECT_EQ(cl->state, cs_free);                 // timed out
	EXPECT_EQ(peer.Receive(20), std::vector<std::string>({ Oob("ack") }));
	EXPECT_EQ(svs.clients[1].ping, 0.0f);          // a bot has no ping
	EXPECT_DOUBLE_EQ(sv.time, before + host.frametime);
	svs.clients[1].state = cs_free;
}

TEST_F(Frame, ShutdownSendsTheFinalMessageTwice)
{
	// The byte after svc_changing is 1 with two slots and 0 with one. That zero is built by count,
	// because a "\0" literal would append nothing.
	const struct { bool reconnect; int maxclients; std::string tail; } cases[] = {
		{ false, 2, std::string(1, (char)svc_disconnect) },
		{ true, 2, std::string(1, (char)svc_changing) + "\x01" },
		{ true, 1, std::string(1, (char)svc_changing) + std::string(1, '\0') },
	};
	for (const auto &c : cases) {
		StartServer(c.maxclients);
		Connect(0, Loopback(), 1);
		Q_strncpy(host.finalmsg, "Server restarted", sizeof(host.finalmsg));
		SV_Shutdown(c.reconnect);
		const auto got = LoopbackReceive();
		ASSERT_EQ(got.size(), 2u) << c.reconnect;
		// The shutdown adds the newline itself. The comparison starts at byte 8, as server packets
		// carry sequence and acknowledgement but no qport, and it ignores whatever follows the
		// tail.
		const std::string expected = std::string(1, (char)svc_print) + "\x02" + "Server restarted\n" + std::string(1, '\0') + c.tail;
		for (const auto &packet : got)
			EXPECT_EQ(packet.substr(8, expected.size()), expected) << c.reconnect;
		EXPECT_FALSE(svs.initialized);
		EXPECT_EQ(svs.clients, nullptr);
		EXPECT_EQ(svs.maxclients, 0);
		EXPECT_STREQ(sv.name, "");
		SV_Shutdown(false); // nothing runs any more
		EXPECT_TRUE(LoopbackReceive().empty());
	}
	// The message is global and would otherwise go out with a later test's shutdown.
	host.finalmsg[0] = '\0';
}
