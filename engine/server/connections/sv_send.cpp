// sv_send.cpp — the send loop: the frame's shared reliable and unreliable data for every client,
// then a packet for each client that is due and that its channel's rate allows.
#include "server.h"
#include "net_encode.h"

// The shared buffers of the frame go to every connected or spawned human.
static void SV_UpdateToReliableMessages(void)
{
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_spawned || !cl->edict)
			continue;
		if (cl->sendinfo) {
			cl->sendinfo = false;
			SV_FullClientUpdate(cl, &sv.reliable_datagram);
		}
		if (cl->sendmovevars) {
			cl->sendmovevars = false;
			static const movevars_t nullmovevars = {};
			MSG_WriteDeltaMovevars(&cl->netchan.message, &nullmovevars, &svgame.movevars);
		}
	}
	if (sv.datagram.bOverflow) {
		MsgDev(D_ERROR, "sv.datagram overflowed!\n");
		BF_Clear(&sv.datagram);
	}
	if (sv.spectator_datagram.bOverflow) {
		MsgDev(D_ERROR, "sv.spectator_datagram overflowed!\n");
		BF_Clear(&sv.spectator_datagram);
	}
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (!SV_IsActiveSlot(cl) || cl->fakeclient)
			continue;
		BF_WriteBits(&cl->netchan.message, BF_GetData(&sv.reliable_datagram), BF_GetNumBitsWritten(&sv.reliable_datagram));
		BF_WriteBits(&cl->datagram, BF_GetData(&sv.datagram), BF_GetNumBitsWritten(&sv.datagram));
		if (cl->tv_proxy)
			BF_WriteBits(&cl->datagram, BF_GetData(&sv.spectator_datagram), BF_GetNumBitsWritten(&sv.spectator_datagram));
	}
	BF_Clear(&sv.reliable_datagram);
	BF_Clear(&sv.datagram);
	BF_Clear(&sv.spectator_datagram);
}

// A spawned client's datagram: the time and the client's own unreliable data. Client data and
// entity snapshots join it with the snapshot writer.
static void SV_SendClientDatagram(sv_client_t *cl)
{
	static byte buf[NET_MAX_MESSAGE];
	sizebuf_t msg;
	SV_SetCurrentClient(cl);
	BF_Init(&msg, "Datagram", buf, sizeof(buf));
	BF_WriteByte(&msg, svc_time);
	BF_WriteFloat(&msg, (float)sv.time);
	if (cl->datagram.bOverflow)
		MsgDev(D_WARN, "datagram overflowed for %s\n", cl->name);
	else
		BF_WriteBits(&msg, BF_GetData(&cl->datagram), BF_GetNumBitsWritten(&cl->datagram));
	BF_Clear(&cl->datagram);
	if (msg.bOverflow) {
		MsgDev(D_WARN, "msg overflowed for %s\n", cl->name);
		BF_Clear(&msg);
	}
	Netchan_TransmitBits(&cl->netchan, BF_GetNumBitsWritten(&msg), BF_GetData(&msg));
}

void SV_SendClientMessages(void)
{
	if (sv.state == ss_dead)
		return;
	SV_UpdateToReliableMessages();
	const qboolean limitlocal = Cvar_VariableInteger("host_limitlocal") != 0;
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state == cs_free || cl->fakeclient)
			continue;
		if (cl->skip_message) {
			cl->skip_message = false;
			continue;
		}
		if (!limitlocal && NET_IsLocalAddress(cl->netchan.remote_address))
			cl->send_message = true;
		if (cl->state == cs_spawned) {
			const float wait = (float)(cl->next_messagetime - (host.realtime + host.frametime));
			if (wait <= 0.0f || wait > 2.0f)
				cl->send_message = true;
		}
		if (cl->netchan.message.bOverflow) {
			BF_Clear(&cl->netchan.message);
			BF_Clear(&cl->datagram);
			MsgDev(D_WARN, "reliable overflow for %s\n", cl->name);
			SV_DropClient(cl);
			cl->send_message = true;
			cl->netchan.cleartime = 0.0;
		} else if (!cl->send_message) {
			continue;
		} else if (host.realtime - cl->netchan.last_received > sv_failuretime->value) {
			cl->send_message = false;
			continue;
		}
		if (!Netchan_CanPacket(&cl->netchan)) {
			cl->chokecount++;
			continue;
		}
		cl->send_message = false;
		cl->next_messagetime = host.realtime + host.frametime + cl->cl_updaterate;
		if (cl->state == cs_spawned)
			SV_SendClientDatagram(cl);
		else
			Netchan_TransmitBits(&cl->netchan, 0, NULL);
	}
	svs.currentPlayer = NULL;
	svs.currentPlayerNum = 0;
}
