// sv_frame.cpp — the server's share of every host frame: packet intake, timeouts, the command
// clock, pings, changed server-info variables and the simulation step; and the server's shutdown.
#include "server.h"
#include "net_encode.h"
#include "physint.h"
#include "sv_phys.h"

// A flood must leave the frame time for the simulation; what is left waits for the next frame.
#define SV_MAX_PACKETS_PER_FRAME 1024
#define SV_SPLIT_HEADER 18   // a split part no longer than its header carries nothing

void Host_ServerFrame(void)
{
	if (!svs.initialized) {
		SV_ReadPackets(); // only rcon is acted on
		return;
	}
	SV_CheckTimeouts();
	SV_CheckCmdTimes();
	SV_ReadPackets();
	SV_CalcPings();
	SV_UpdateServerInfo();
	SV_UpdateMovevars(false);
	SV_RunGameFrame();
	SV_SendClientMessages();
}

/*
==============================================================================
Packet intake
==============================================================================
*/

// Before a server runs: an out-of-band "rcon" is all that is served.
static void SV_ReadRconPacket(void)
{
	if (BF_GetNumBitsLeft(&net_message) < 32 || BF_ReadLong(&net_message) != OOB_MARKER)
		return;
	Cmd_TokenizeString(BF_ReadStringLine(&net_message));
	if (!Q_strcmp(Cmd_Argv(0), "rcon"))
		SV_RemoteCommand(net_from, &net_message);
}

static sv_client_t *SV_ClientOfPacket(int qport)
{
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || cl->fakeclient)
			continue;
		if (NET_CompareBaseAdr(net_from, cl->netchan.remote_address) && Netchan_QportMatches(&cl->netchan, qport))
			return cl;
	}
	return NULL;
}

static void SV_ReadChannelPacket(void)
{
	BF_ReadLong(&net_message); // sequence
	BF_ReadLong(&net_message); // acknowledgement
	const int qport = BF_ReadShort(&net_message);
	sv_client_t *cl = net_message.bOverflow ? NULL : SV_ClientOfPacket(qport);
	if (!cl)
		return;

	// A NAT may have given the client a new port. The channel keeps it only when it takes the
	// packet in sequence, so that a forged one cannot move the client's traffic elsewhere.
	const uint16_t oldport = cl->netchan.remote_address.port;
	const int oldsequence = cl->netchan.incoming_sequence;
	cl->netchan.remote_address.port = net_from.port;
	const qboolean hasdata = Netchan_Process(&cl->netchan, &net_message);
	if (cl->netchan.incoming_sequence == oldsequence) {
		cl->netchan.remote_address.port = oldport;
		return;
	}
	if (oldport != net_from.port && SV_ReportAllowed())
		MsgDev(D_INFO, "SV_ReadPackets: fixing up a translated port\n");

	if (hasdata) {
		if (svs.maxclients == 1 || cl->state != cs_spawned)
			cl->send_message = true; // a spawned multiplayer client waits for its rate instead
		if (cl->state != cs_zombie) {
			cl->lastmessage = host.realtime;
			SV_ExecuteClientMessage(cl, &net_message);
		}
	}

	if (!Netchan_IncomingReady(&cl->netchan))
		return;
	// a dropped client's reassembled data must not reach the parser
	if (Netchan_CopyNormalFragments(&cl->netchan, &net_message) && cl->state != cs_zombie)
		SV_ExecuteClientMessage(cl, &net_message);
	if (Netchan_CopyFileFragments(&cl->netchan, &net_message))
		SV_ProcessFile(cl, cl->netchan.incomingfilename);
}

void SV_ReadPackets(void)
{
	size_t size;
	for (int count = 0; count < SV_MAX_PACKETS_PER_FRAME && NET_GetPacket(NS_SERVER, &net_from, net_message_buffer, &size); count++) {
		if (!NET_IsLocalAddress(net_from) && SV_CheckIP(&net_from))
			continue; // banned: no answer at all
		BF_Init(&net_message, "ClientPacket", net_message_buffer, (int)size);
		if (!svs.initialized) {
			SV_ReadRconPacket();
			continue;
		}

		const int32_t marker = size >= 4 ? BF_ReadLong(&net_message) : 0;
		if (marker == SPLIT_MARKER) {
			if (size <= SV_SPLIT_HEADER)
				continue;
			if (SV_ReportAllowed())
				MsgDev(D_INFO, "netsplit from unknown addr %s\n", NET_AdrToString(net_from));
			Netchan_OutOfBandPrint(NS_SERVER, net_from, "disconnect\n");
		} else if (marker == OOB_MARKER) {
			SV_ConnectionlessPacket(net_from, &net_message);
		} else {
			BF_Clear(&net_message);
			SV_ReadChannelPacket();
		}
	}
}

/*
==============================================================================
Timeouts, the command clock and pings
==============================================================================
*/

void SV_CheckTimeouts(void)
{
	const float droppoint = (float)(host.realtime - sv_timeout->value);
	const float zombiepoint = (float)(host.realtime - zombietime->value);
	int numclients = 0;

	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (SV_IsActiveSlot(cl) && !cl->fakeclient)
			numclients++;
		if (cl->fakeclient || cl->lastmessage > host.realtime)
			cl->lastmessage = host.realtime; // bots never time out
		if (cl->state == cs_zombie && cl->lastmessage < zombiepoint) {
			cl->state = cs_free;
			continue;
		}
		if (SV_IsActiveSlot(cl) && cl->lastmessage < droppoint && !NET_IsLocalAddress(cl->netchan.remote_address)) {
			SV_BroadcastPrintf(PRINT_HIGH, "%s timed out\n", cl->name);
			SV_DropClient(cl);
			cl->state = cs_free; // reusable at once
		}
	}
	if (sv.paused && !numclients)
		SV_TogglePause("Pause released since no players are left.");
}

// Keeps each client's accumulated command time within clockwindow of real time: a client that
// runs ahead has its moves held back.
void SV_CheckCmdTimes(void)
{
	static double lastreset;
	if (host.realtime >= lastreset && host.realtime - lastreset < 1.0)
		return;
	lastreset = host.realtime;

	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned)
			continue;
		if (cl->last_cmdtime == 0.0)
			cl->last_cmdtime = host.realtime;
		const double diff = cl->last_movetime + cl->last_cmdtime - host.realtime;
		if (diff > clockwindow->value) {
			cl->next_movetime = host.realtime + clockwindow->value;
			cl->last_movetime = host.realtime - cl->last_cmdtime;
		} else if (diff < -clockwindow->value) {
			cl->last_movetime = host.realtime - cl->last_cmdtime;
		}
	}
}

void SV_CalcPings(void)
{
	for (int i = 0; i < svs.maxclients; i++)
		if (svs.clients[i].state == cs_spawned)
			svs.clients[i].ping = (float)SV_CalcPing(&svs.clients[i]);
}

int SV_CalcPacketLoss(sv_client_t *cl)
{
	if (cl->fakeclient || !cl->frames)
		return 0;
	const int frames = SV_UPDATE_BACKUP / 2;
	int lost = 0;
	for (int i = 1; i <= frames; i++)
		if (cl->frames[((uint)cl->netchan.incoming_acknowledged - i) & SV_UPDATE_MASK].latency == -1.0f)
			lost++;
	return lost * 100 / frames;
}

qboolean SV_HasActivePlayers(void)
{
	for (int i = 0; i < svs.maxclients; i++)
		if (svs.clients[i].state == cs_spawned)
			return true;
	return false;
}

/*
==============================================================================
Server info and simulation
==============================================================================
*/

void pfnUpdateServerInfo(const char *key, const void *value, const char *unused, void *unused2)
{
	convar_t *var = Cvar_FindVar(key);
	// a game library cvar is only a cvar_t and has no modified flag
	if (!var || (var->flags & CVAR_EXTDLL) || !var->modified)
		return;
	BF_WriteByte(&sv.reliable_datagram, svc_serverinfo);
	BF_WriteString(&sv.reliable_datagram, key);
	BF_WriteString(&sv.reliable_datagram, (const char *)value);
	var->modified = false;
}

void SV_UpdateServerInfo(void)
{
	if (!serverinfo || !serverinfo->modified)
		return;
	Cvar_LookupVars(CVAR_SERVERINFO, NULL, NULL, pfnUpdateServerInfo);
	serverinfo->modified = false;
}

qboolean SV_IsSimulating(void)
{
	if (sv_forcesimulating->integer)
		return true;
	if ((sv.hostflags & SVF_PLAYERSONLY) || !svs.clients || !SV_HasActivePlayers())
		return false;
	return !sv.paused;
}

// The physics frame runs at the time the frame began; only a running map has a world to move.
void SV_RunGameFrame(void)
{
	if (!SV_IsSimulating())
		return;
	if (sv.state == ss_active)
		SV_Physics();
	sv.time += host.frametime;
}

void SV_ProcessFile(sv_client_t *cl, const char *filename)
{
	char name[MAX_STRING];
	SV_CleanText(filename, name, sizeof(name)); // the client chose it
	MsgDev(D_INFO, "Received file %s from %s\n", name, cl->name);
}

/*
==============================================================================
Shutdown
==============================================================================
*/

void SV_FinalMessage(const char *message, qboolean reconnect)
{
	byte msg_buf[1024] = {}; // the last byte goes out whole, bits after the message included
	sizebuf_t msg;
	BF_Init(&msg, "FinalMessage", msg_buf, sizeof(msg_buf));
	BF_WriteByte(&msg, svc_print);
	BF_WriteByte(&msg, PRINT_HIGH);
	BF_WriteString(&msg, va("%s\n", message));
	if (reconnect) {
		BF_WriteByte(&msg, svc_changing);
		BF_WriteOneBit(&msg, (sv.loadgame || svs.maxclients > 1 || sv.changelevel) ? 1 : 0);
	} else {
		BF_WriteByte(&msg, svc_disconnect);
	}
	// unreliable, so twice
	for (int pass = 0; pass < 2; pass++) {
		for (int i = 0; i < svs.maxclients; i++) {
			sv_client_t *cl = &svs.clients[i];
			if (SV_IsActiveSlot(cl) && !cl->fakeclient)
				Netchan_Transmit(&cl->netchan, BF_GetNumBytesWritten(&msg), msg_buf);
		}
	}
}

void SV_Shutdown(qboolean reconnect)
{
	if (!svs.initialized)
		return;
	SV_EndRedirect();
	MsgDev(D_INFO, "SV_Shutdown: %s\n", host.finalmsg);
	if (svs.clients)
		SV_FinalMessage(host.finalmsg, reconnect);
	SV_DeactivateServer();
	Q_memset(&sv, 0, sizeof(sv));

	// every slot's own blocks go with it
	for (int i = 0; i < svs.maxclients; i++)
		SV_CleanupClient(&svs.clients[i], true);
	if (svs.clients)
		Mem_Free(svs.clients);
	svs.clients = NULL;
	if (svs.baselines)
		Mem_Free(svs.baselines);
	svs.baselines = NULL;
	SV_FreePacketEntities();
	svs.maxclients = 0;
	svs.currentPlayer = NULL;
	svs.currentPlayerNum = 0;
	svs.initialized = false;
}

void SV_UpdateMovevars(qboolean initialize)
{
	if (!initialize && !physinfo->modified)
		return;
	const float zmaxlimit = (host.features & FEATURE_BIG_WORLD) ? 131070.0f : 32767.0f;
	if (sv_zmax->value < 256.0f)
		Cvar_Set("sv_zmax", "256");
	else if (sv_zmax->value > zmaxlimit)
		Cvar_Set("sv_zmax", va("%g", (double)zmaxlimit));

	movevars_t *mv = &svgame.movevars;
	const struct
	{
		float *field;
		const convar_t *var;
	} floats[] = {
		{ &mv->gravity, sv_gravity }, { &mv->stopspeed, sv_stopspeed }, { &mv->maxspeed, sv_maxspeed },
		{ &mv->spectatormaxspeed, sv_spectatormaxspeed }, { &mv->accelerate, sv_accelerate },
		{ &mv->airaccelerate, sv_airaccelerate }, { &mv->wateraccelerate, sv_wateraccelerate },
		{ &mv->friction, sv_friction }, { &mv->edgefriction, sv_edgefriction },
		{ &mv->waterfriction, sv_waterfriction }, { &mv->bounce, sv_wallbounce }, { &mv->stepsize, sv_stepsize },
		{ &mv->maxvelocity, sv_maxvelocity }, { &mv->zmax, sv_zmax }, { &mv->waveHeight, sv_wateramp },
		{ &mv->rollangle, sv_rollangle }, { &mv->rollspeed, sv_rollspeed }, { &mv->skycolor_r, sv_skycolor_r },
		{ &mv->skycolor_g, sv_skycolor_g }, { &mv->skycolor_b, sv_skycolor_b }, { &mv->skyvec_x, sv_skyvec_x },
		{ &mv->skyvec_y, sv_skyvec_y }, { &mv->skyvec_z, sv_skyvec_z }, { &mv->skydir_x, sv_skydir_x },
		{ &mv->skydir_y, sv_skydir_y }, { &mv->skydir_z, sv_skydir_z }, { &mv->skyangle, sv_skyangle },
		{ &mv->wateralpha, sv_wateralpha },
	};
	for (const auto &f : floats)
		*f.field = f.var->value;
	Q_strncpy(mv->skyName, sv_skyname->string, sizeof(mv->skyName));
	mv->footsteps = sv_footsteps->integer;
	mv->features = (int)host.features;
	if (initialize)
		return;
	// only a client that has the delta tables can read the change; one still signing on gets
	// the whole set with the tables
	static byte buf[1024];
	sizebuf_t change;
	BF_Init(&change, "Movevars", buf, sizeof(buf));
	if (MSG_WriteDeltaMovevars(&change, &svgame.oldmovevars, mv)) {
		svgame.oldmovevars = *mv;
		for (int i = 0; i < svs.maxclients; i++) {
			sv_client_t *cl = &svs.clients[i];
			if (SV_IsActiveSlot(cl) && !cl->fakeclient && cl->deltatables)
				BF_WriteBits(&cl->netchan.message, buf, BF_GetNumBitsWritten(&change));
		}
	}
	physinfo->modified = false;
}
