// The channel's receive path. The first input byte picks the side, compression and uploads;
// the rest is a run of datagrams (a 16-bit length, then the bytes) for one channel that has a
// reliable message, a fragment group and a file waiting to go, so that the peer's acknowledgements
// drive the sender too. Completed sets are joined and stored as the server does.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include "cmd.h"
#include "fuzz_env.h"
#include "netchan.h"

static netchan_t *chan;
static char downloads[512];
static qboolean uploads;

static qboolean Fuzz_Uploads(void)
{
	return uploads;
}

void FuzzNetchan_Init(void)
{
	const char *root = Fuzz_TempRoot("netchan");
	char gamedir[256];
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", root);
	snprintf(downloads, sizeof(downloads), "%sdownloaded", gamedir);
	mkdir(gamedir, 0755);
	Fuzz_Quiet(); // the reports of bad packets would drown the run
	Fuzz_StartEngine(gamedir);
	Netchan_SetUploadFilter(Fuzz_Uploads);
	chan = (netchan_t *)calloc(1, sizeof(netchan_t));
}

static void Fuzz_Drain(sizebuf_t *msg)
{
	while (BF_GetNumBitsLeft(msg) >= 8 && !msg->bOverflow)
		BF_ReadByte(msg);
}

// Something for every stream to send once the peer acknowledges.
static void Fuzz_QueueOutgoing(void)
{
	alignas(4) static byte big[3000];
	static const byte file[700] = { 1, 2, 3 };
	sizebuf_t msg;
	BF_WriteString(&chan->message, "reliable");
	BF_Init(&msg, "big", big, sizeof(big));
	BF_SeekToBit(&msg, sizeof(big) * 8);
	Netchan_CreateFragments(true, chan, &msg);
	Netchan_CreateFileFragmentsFromBuffer(true, chan, "out.bin", file, sizeof(file));
}

int FuzzNetchan_Run(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const uint8_t flags = *data++;
	size--;

	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	Netchan_Setup(flags & 1 ? NS_CLIENT : NS_SERVER, chan, adr, 0);
	chan->compress = (flags & 2) != 0;
	uploads = (flags & 4) != 0;
	if (flags & 8)
		Fuzz_QueueOutgoing();

	while (size >= 2) {
		size_t len = data[0] | data[1] << 8;
		data += 2;
		size -= 2;
		if (len > size)
			len = size;
		memcpy(net_message_buffer, data, len);
		BF_Init(&net_message, "NetMessage", net_message_buffer, (int)len);
		net_from = adr;
		if (Netchan_Process(chan, &net_message))
			Fuzz_Drain(&net_message);
		if (Netchan_CopyNormalFragments(chan, &net_message))
			Fuzz_Drain(&net_message);
		Netchan_CopyFileFragments(chan, &net_message);
		if (flags & 16)
			Netchan_Transmit(chan, 0, NULL);
		data += len;
		size -= len;
	}
	Netchan_Clear(chan);
	Cbuf_Clear(); // the client side asks for reconnects
	Fuzz_EmptyDir(downloads); // an upload must not change what the next input does
	return 0;
}

FUZZ_ENTRY(Netchan)
