// The reliable channel. One reliable payload is in flight at a time, acknowledged by a toggling
// bit in the peer's traffic; large messages and files ride inside it as fragments, one per
// stream and packet; oversize packets leave as split parts.
#include <stdio.h>
#include <string.h>
#include "netchan.h"
#include "common.h"
#include "cvar.h"
#include "filesystem.h"
#include "net_huff.h"
#include "random.h"

// The first header word holds a 30-bit sequence number with two flags above it; the second holds a
// 31-bit acknowledgement with the reliable toggle in bit 31. Sequence 5 sent with reliable data
// and a fragment goes out as 0xC0000005, and the receiver masks the flags off before it compares
// sequences.
#define NETCHAN_SEQUENCE_MASK 0x3FFFFFFFu
#define NETCHAN_FRAGMENT_BIT (1u << 30)
#define NETCHAN_RELIABLE_BIT (1u << 31)
#define NETCHAN_ACK_MASK 0x7FFFFFFFu
// The longest header is 4 + 4 bytes for the two words, 2 for the qport and 2 * (1 + 12) for the
// descriptors, which makes 36. The size checks reserve this much even when the real header is
// shorter.
#define NETCHAN_HEADER_MAX 36 // sequence, acknowledgement, qport and two fragment descriptors
#define NETCHAN_MIN_PACKET 16 // shorter packets are padded with no-op bytes
#define NETCHAN_UDP_OVERHEAD 28
#define NETCHAN_HUFF_MAX 65535 // a coded block holds its plain length in 16 bits
#define NETCHAN_NOP 1

// An id packs the 1-based fragment number above the size of the set, so fragment 3 of 10 is
// 0x0003000A. Both halves have 16 bits, and a count of 0 is not valid in a received id.
#define FRAG_NUMBER(id) ((id) >> 16)
#define FRAG_COUNT(id) ((id) & 0xFFFF)
#define MAKE_FRAGID(number, count) ((uint32_t)(number) << 16 | ((count) & 0xFFFF))

// These pointers stay NULL until Netchan_Init fills them, and the functions below dereference them
// without a check, so initialisation has to come before any channel traffic.
static convar_t *net_showpackets, *net_chokeloop, *net_drawslider, *net_blocksize, *net_showdrop, *net_speeds, *net_qport;
static poolhandle_t net_mempool;
// NULL means that no filter is installed and uploads are accepted.
static qboolean (*upload_allowed)(void);
static void (*netchan_stall_hook)(void);

sizebuf_t net_message;
alignas(4) byte net_message_buffer[NET_MAX_MESSAGE];
int net_drop;

// A descriptor is filled from the header by Netchan_ReadHeader, checked and adjusted by
// Netchan_ValidFragments, then consumed by Netchan_CutFragments. Nothing of it outlives the
// packet.
typedef struct
{
	qboolean present;
	uint32_t id;
	int32_t offset; // bits from the end of the header
	int32_t length; // bits
	qboolean refused; // part of an upload over its cap: cut out, never stored
} netchan_fragdesc_t;

void Netchan_Init(void)
{
	// The random value is only the default handed to Cvar_Get. The client writes net_qport into
	// its packet headers so that the server can match the packet with a client.
	char qport[16];
	Q_snprintf(qport, sizeof(qport), "%i", Com_RandomLong(1, 65535));
	const struct { convar_t **var; const char *name, *value; int flags; const char *desc; } cvars[] = {
		{ &net_showpackets, "net_showpackets", "0", 0, "show network packets" },
		{ &net_chokeloop, "net_chokeloop", "0", 0, "apply bandwidth choke to loopback packets" },
		{ &net_drawslider, "net_drawslider", "0", CVAR_ARCHIVE, "draw completion slider during signon" },
		{ &net_blocksize, "net_blocksize", "1024", 0, "network file fragmentation block size" },
		{ &net_showdrop, "net_showdrop", "0", 0, "show packets that are dropped" },
		{ &net_speeds, "net_speeds", "0", CVAR_ARCHIVE, "show network packets" },
		{ &net_qport, "net_qport", qport, CVAR_INIT, "current client netport" },
	};
	for (const auto &c : cvars)
		*c.var = Cvar_Get(c.name, c.value, c.flags, c.desc);
	net_mempool = Mem_AllocPool("Network Pool");
}

// Fragments, waiting groups and split slots all come from this pool, so no channel that still
// holds any of them may be used after this call.
void Netchan_Shutdown(void)
{
	Mem_FreePool(&net_mempool);
}

void Netchan_SetUploadFilter(qboolean (*allow)(void))
{
	upload_allowed = allow;
}

void Netchan_SetStallHook(void (*onstall)(void))
{
	netchan_stall_hook = onstall;
}

static int Netchan_Clamp(int value, int lo, int hi)
{
	return value < lo ? lo : value > hi ? hi : value;
}

/*
 * Fragment lists.
 */

static fragbuf_t *Netchan_AllocFragbuf(void)
{
	// The buffer object is bound to the storage inside the same allocation, so the fragment must
	// stay where it is: a plain struct copy would still point at the first one's bytes.
	fragbuf_t *buf = (fragbuf_t *)Mem_Alloc(net_mempool, sizeof(fragbuf_t));
	BF_Init(&buf->frag_message, "Frag Message", buf->frag_message_buf, sizeof(buf->frag_message_buf));
	return buf;
}

static void Netchan_AddFragbufToTail(fragbufwaiting_t *wait, fragbuf_t *buf)
{
	// Walking with a pointer to the link handles the empty list and the tail in the same way.
	// Order matters here, because the list is sent from its head.
	fragbuf_t **p = &wait->fragbufs;
	while (*p)
		p = &(*p)->next;
	buf->next = NULL;
	*p = buf;
	wait->fragbufcount++;
}

// Removes the fragment and frees it, so buf is dangling once this returns. The channel's
// fragbufcount is not lowered: it has to remain the size of the whole set, which later fragments
// still put in their ids.
static void Netchan_UnlinkFragment(fragbuf_t *buf, fragbuf_t **list)
{
	if (!*list) {
		MsgDev(D_WARN, "Netchan_UnlinkFragment: Asked to unlink fragment from empty list, ignored\n");
		return;
	}
	for (fragbuf_t **p = list; *p; p = &(*p)->next) {
		if (*p == buf) {
			*p = buf->next;
			Mem_Free(buf);
			return;
		}
	}
	MsgDev(D_ERROR, "Netchan_UnlinkFragment:  Couldn't find fragment\n");
}

static void Netchan_ClearFragbufs(fragbuf_t **list)
{
	fragbuf_t *buf = *list;
	while (buf) {
		// The link is read before the node is freed.
		fragbuf_t *next = buf->next;
		Mem_Free(buf);
		buf = next;
	}
	*list = NULL;
}

// A peer that keeps asking for data must not grow what waits for it without end: past the cap a
// new group is dropped.
#define NETCHAN_MAX_WAITING_GROUPS 32

// Takes ownership of wait in both outcomes: it is either linked at the tail of the stream's queue
// or freed together with its fragments. A caller must not touch it afterwards, even when false is
// returned.
static qboolean Netchan_AppendGroup(netchan_t *chan, int stream, fragbufwaiting_t *wait)
{
	fragbufwaiting_t **p = &chan->waitlist[stream];
	int groups = 0;
	for (; *p; p = &(*p)->next)
		groups++;
	if (groups >= NETCHAN_MAX_WAITING_GROUPS) {
		MsgDev(D_ERROR, "Netchan: %s has too much data waiting; %i fragments dropped\n",
			NET_AdrToString(chan->remote_address), wait->fragbufcount);
		Netchan_ClearFragbufs(&wait->fragbufs);
		Mem_Free(wait);
		return false;
	}
	*p = wait;
	return true;
}

qboolean Netchan_FragmentsQueued(const netchan_t *chan, int stream)
{
	return chan->waitlist[stream] != NULL || chan->fragbufs[stream] != NULL;
}

// Makes the next waiting group the active one, for a stream whose active list has run empty. The
// fragments change owner and only the group node is freed. Since a group starts only after the one
// before has been used up, fragments of two sets do not mix within a stream.
void Netchan_FragSend(netchan_t *chan)
{
	if (!chan)
		return;
	for (int i = 0; i < MAX_STREAMS; i++) {
		fragbufwaiting_t *wait = chan->waitlist[i];
		if (chan->fragbufs[i] || !wait)
			continue;
		chan->waitlist[i] = wait->next;
		chan->fragbufs[i] = wait->fragbufs;
		chan->fragbufcount[i] = wait->fragbufcount;
		Mem_Free(wait);
	}
}

// Besides dropping the collected set of one stream, this rewinds the global net_message. A caller
// still working in that buffer has to restore its position afterwards.
void Netchan_FlushIncoming(netchan_t *chan, int stream)
{
	BF_SeekToBit(&net_message, 0);
	Netchan_ClearFragbufs(&chan->incomingbufs[stream]);
	chan->incomingready[stream] = false;
}

// Releases everything the channel has on the heap: waiting groups, active fragments, incoming sets
// and the split slots. The pointers are reset as well, so a second call is harmless and
// NetSplit_GetLong allocates its slots anew when needed.
void Netchan_ClearFragments(netchan_t *chan)
{
	for (int i = 0; i < MAX_STREAMS; i++) {
		fragbufwaiting_t *wait = chan->waitlist[i];
		while (wait) {
			fragbufwaiting_t *next = wait->next;
			Netchan_ClearFragbufs(&wait->fragbufs);
			Mem_Free(wait);
			wait = next;
		}
		chan->waitlist[i] = NULL;
		Netchan_ClearFragbufs(&chan->fragbufs[i]);
		Netchan_FlushIncoming(chan, i);
	}
	chan->incomingrefused = 0;
	if (chan->netsplit.packets)
		Mem_Free(chan->netsplit.packets);
	chan->netsplit.packets = NULL;
}

/*
 * Outgoing fragments.
 */

static void Netchan_CreateFragments_(netchan_t *chan, const sizebuf_t *msg)
{
	// The size is rounded up to whole bytes, so the unused bits of a last partial byte travel
	// along with the message.
	const int total = BF_GetNumBytesWritten(msg);
	if (!total)
		return;
	const int chunksize = Netchan_Clamp(net_blocksize->integer, FRAGMENT_MIN_SIZE, FRAGMENT_NORMAL_MAX_SIZE);
	// The list and its counter are used without being set first, so this relies on Mem_Alloc
	// handing out zeroed memory.
	fragbufwaiting_t *wait = (fragbufwaiting_t *)Mem_Alloc(net_mempool, sizeof(fragbufwaiting_t));
	// Numbers start at 1 because the receiver rejects number 0. With 2500 bytes and a chunk of
	// 1024, the fragments hold 1024, 1024 and 452 bytes.
	for (int pos = 0, number = 1; pos < total; number++) {
		const int bytes = total - pos < chunksize ? total - pos : chunksize;
		fragbuf_t *buf = Netchan_AllocFragbuf();
		buf->bufferid = number;
		BF_WriteBytes(&buf->frag_message, BF_GetData(msg) + pos, bytes);
		Netchan_AddFragbufToTail(wait, buf);
		pos += bytes;
	}
	Netchan_AppendGroup(chan, FRAG_NORMAL_STREAM, wait);
}

// Whatever already waits in chan->message is queued ahead of msg, so the peer gets the reliable
// data in the order it was written. The message is cleared once it has been cut up, while msg
// itself is left for the caller to clear.
void Netchan_CreateFragments(qboolean server, netchan_t *chan, sizebuf_t *msg)
{
	if (BF_GetNumBytesWritten(&chan->message)) {
		Netchan_CreateFragments_(chan, &chan->message);
		BF_Clear(&chan->message);
	}
	Netchan_CreateFragments_(chan, msg);
}

// Cuts a file into a file-stream group: fragment 1 starts with the name; the data come from pbuf
// now, or from the disk when each fragment is sent.
static int Netchan_QueueFile(netchan_t *chan, const char *filename, const byte *pbuf, int size)
{
	// The terminating zero counts as part of the name, because the receiver uses it to find where
	// the file data begin.
	const int namebytes = Q_strlen(filename) + 1;
	if (namebytes > (int)sizeof(((fragbuf_t *)0)->filename)) {
		MsgDev(D_ERROR, "Netchan_CreateFileFragments: %s: name too long for transfer\n", filename);
		return 0;
	}
	const int chunksize = Netchan_Clamp(net_blocksize->integer, FRAGMENT_MIN_SIZE, FILE_FRAGMENT_MAX_SIZE);
	// The name takes its bytes from the first chunk. A name that fills the chunk leaves a share of
	// 0: fragment 1 then carries the name alone and the data start with fragment 2.
	const int firstshare = chunksize > namebytes ? chunksize - namebytes : 0;
	// With a chunk of 1024, an 11-byte name and 3000 bytes of data, the first share is 1013 and
	// the other 1987 bytes need 2 more fragments, so the count is 3. The sum is done in 64 bits
	// because a size near 2^31 plus the rounding term would overflow an int.
	const int64_t count = 1 + (size > firstshare ? ((int64_t)size - firstshare + chunksize - 1) / chunksize : 0);
	if (count > MAX_FRAGMENTS) {
		MsgDev(D_ERROR, "Netchan_CreateFileFragments: %s is too large for transfer\n", filename);
		return 0;
	}

	fragbufwaiting_t *wait = (fragbufwaiting_t *)Mem_Alloc(net_mempool, sizeof(fragbufwaiting_t));
	int pos = 0;
	for (int number = 1; number == 1 || pos < size; number++) {
		const int share = number == 1 ? firstshare : chunksize;
		const int bytes = size - pos < share ? size - pos : share;
		fragbuf_t *buf = Netchan_AllocFragbuf();
		buf->bufferid = number;
		if (number == 1)
			BF_WriteString(&buf->frag_message, filename);
		buf->isfile = true;
		// Tells Netchan_TakeFragment whether the data are already in the fragment or still have to
		// be read from disk using the name, offset and size stored here.
		buf->isbuffer = pbuf != NULL;
		Q_strncpy(buf->filename, filename, sizeof(buf->filename));
		// The offset counts file data only; the name in front of fragment 1 is not included, so it
		// can be used directly as a position in the file.
		buf->foffset = pos;
		buf->size = bytes;
		if (pbuf)
			BF_WriteBytes(&buf->frag_message, pbuf + pos, bytes);
		Netchan_AddFragbufToTail(wait, buf);
		pos += bytes;
	}
	return Netchan_AppendGroup(chan, FRAG_FILE_STREAM, wait) ? 1 : 0;
}

int Netchan_CreateFileFragments(qboolean server, netchan_t *chan, const char *filename)
{
	const fs_offset_t size = FS_FileSize(filename, false);
	// The size goes on as an int, so anything above 0x7FFFFFFF is turned away before the cast,
	// along with empty and missing files.
	if (size <= 0 || size > 0x7FFFFFFF) {
		MsgDev(D_WARN, "Unable to open %s for transfer\n", filename);
		return 0;
	}
	return Netchan_QueueFile(chan, filename, NULL, (int)size);
}

int Netchan_CreateFileFragmentsFromBuffer(qboolean server, netchan_t *chan, const char *filename, const byte *pbuf, int size)
{
	if (!pbuf || size <= 0) {
		MsgDev(D_WARN, "Unable to open %s for transfer\n", filename);
		return 0;
	}
	return Netchan_QueueFile(chan, filename, pbuf, size);
}

// The data of a disk-file fragment, read when it is about to leave.
static qboolean Netchan_LoadFileFragment(fragbuf_t *buf)
{
	static byte data[FRAGMENT_MAX_SIZE];
	file_t *file = FS_Open(buf->filename, "rb", false);
	if (!file)
		return false;
	// A short read counts as failure, which catches a file that shrank after it was queued. The
	// data are appended to frag_message, behind the name when this is fragment 1, and nothing is
	// appended on failure.
	const qboolean ok = FS_Seek(file, buf->foffset, SEEK_SET) == 0 && FS_Read(file, data, buf->size) == buf->size;
	FS_Close(file);
	if (ok)
		BF_WriteBytes(&buf->frag_message, data, buf->size);
	return ok;
}

/*
 * Transmit.
 */

// Split parts never carry less than the documented least packet: a smaller maxpacket would
// leave no room for data.
static int Netchan_MaxPacket(const netchan_t *chan)
{
	// The upper bound is applied before the conversion to int, so a very large setting cannot turn
	// into a negative number on the way.
	return Netchan_Clamp((int)(chan->maxpacket > NET_MAX_DATAGRAM ? NET_MAX_DATAGRAM : chan->maxpacket), NETSPLIT_MIN_PACKET, NET_MAX_DATAGRAM);
}

// There are two places where coding can happen: compress codes everything behind the header of a
// packet, and splitcompress codes a whole packet just before it is split. Either one brings in the
// 16-bit length limit.
static qboolean Netchan_Compresses(const netchan_t *chan)
{
	return chan->compress || (chan->split && chan->splitcompress);
}

// The longest packet that can still reach the peer: one datagram, or split parts, and a coded
// block holds its plain length in 16 bits.
static int Netchan_PacketLimit(const netchan_t *chan)
{
	int limit = NET_MAX_DATAGRAM;
	if (chan->split) {
		// The part header comes off every part, so the capacity of a split packet is the number of
		// parts times what remains of the packet size.
		const int splitmax = NETSPLIT_MAX_PARTS * (Netchan_MaxPacket(chan) - NETSPLIT_HEADER_SIZE);
		limit = splitmax < NET_MAX_MESSAGE ? splitmax : NET_MAX_MESSAGE;
	}
	if (Netchan_Compresses(chan) && limit > NETCHAN_HUFF_MAX)
		limit = NETCHAN_HUFF_MAX;
	return limit;
}

// A reliable message goes whole only when the packet carrying it surely reaches the peer; any
// larger one travels as fragments, which always fit.
static qboolean Netchan_FitsWhole(const netchan_t *chan, const sizebuf_t *msg)
{
	const int bytes = BF_GetNumBytesWritten(msg);
	if (bytes + NETCHAN_HEADER_MAX > Netchan_PacketLimit(chan))
		return false;
	if (!Netchan_Compresses(chan))
		return true;
	// coding can grow data that does not compress: measure it, with room to spare for resends
	alignas(4) static byte coded[NET_MAX_MESSAGE];
	sizebuf_t trial;
	// The coder works in place, so the trial runs on a copy and leaves the message untouched.
	Q_memcpy(coded, BF_GetData(msg), bytes);
	BF_StartWriting(&trial, coded, sizeof(coded), bytes * 8, -1);
	Huff_CompressPacket(&trial, 0);
	const int len = BF_GetNumBytesWritten(&trial);
	const int limit = chan->split ? NETSPLIT_MAX_PARTS * (Netchan_MaxPacket(chan) - NETSPLIT_HEADER_SIZE) : NET_MAX_DATAGRAM;
	// The margin is a sixteenth of the coded size plus two full headers. A message that codes to
	// 1000 bytes needs 1000 + 62 + 72 = 1134 bytes within the limit, otherwise it goes as
	// fragments.
	return !trial.bOverflow && len + len / 16 + 2 * NETCHAN_HEADER_MAX <= limit;
}

// The fragment of a stream rides behind the reliable data when it still fits the payload.
static void Netchan_TakeFragment(netchan_t *chan, int stream)
{
	fragbuf_t *buf = chan->fragbufs[stream];
	if (!buf)
		return;
	// A disk fragment does not contain its data yet, so buf->size is added to what is already
	// written, which is the name in fragment 1 and nothing in later ones.
	const qboolean ondisk = buf->isfile && !buf->isbuffer;
	const int bytes = BF_GetNumBytesWritten(&buf->frag_message) + (ondisk ? buf->size : 0);
	// A fragment that does not fit stays at the head of its list and is tried again with the next
	// payload. The added 7 bits leave room for rounding up to a byte.
	if (chan->reliable_length + bytes * 8 + 7 > MAX_RELIABLE_PAYLOAD * 8 - 1)
		return;

	chan->reliable_fragid[stream] = MAKE_FRAGID(buf->bufferid, chan->fragbufcount[stream]);
	if (ondisk && !Netchan_LoadFileFragment(buf)) {
		// the file changed or vanished after it was queued: the rest of it cannot be sent
		MsgDev(D_ERROR, "Netchan_Transmit: can't read %s, transfer aborted\n", buf->filename);
		Netchan_ClearFragbufs(&chan->fragbufs[stream]);
		chan->fragbufcount[stream] = 0;
		return;
	}

	sizebuf_t reliable;
	// The length is taken again after the load, since a disk fragment has only now grown by its
	// data. The bits go directly behind reliable_length, which need not be on a byte boundary.
	const int bits = BF_GetNumBytesWritten(&buf->frag_message) * 8;
	BF_StartWriting(&reliable, chan->reliable_buf, sizeof(chan->reliable_buf), chan->reliable_length, -1);
	BF_WriteBits(&reliable, buf->frag_message_buf, bits);
	chan->reliable_length += bits;
	chan->frag_length[stream] = (int16_t)bits;
	Netchan_UnlinkFragment(buf, &chan->fragbufs[stream]);
	chan->reliable_fragment[stream] = true;
	// The file fragment is placed directly behind the normal one. This depends on the normal
	// stream being taken first, as the loop in Netchan_LoadReliable does.
	if (stream == FRAG_NORMAL_STREAM)
		chan->frag_startpos[FRAG_FILE_STREAM] = chan->frag_startpos[FRAG_NORMAL_STREAM] + chan->frag_length[FRAG_NORMAL_STREAM];
}

// Forms the next reliable payload once the previous one was acknowledged; true when it is new.
static qboolean Netchan_LoadReliable(netchan_t *chan)
{
	// Must run only while reliable_length is 0, since it overwrites the payload kept for
	// resending. It flips reliable_sequence once for a new payload, and the peer's acknowledgement
	// of that bit is what later frees the slot.
	qboolean send_reliable = false;
	qboolean send_from_frag[MAX_STREAMS];

	Netchan_FragSend(chan);
	for (int i = 0; i < MAX_STREAMS; i++)
		send_from_frag[i] = chan->fragbufs[i] != NULL;

	// A message too large to go whole is turned into a fragment group here. The second
	// Netchan_FragSend activates that group at once, so its first fragment can leave in this same
	// packet.
	if (BF_GetNumBitsWritten(&chan->message) && !send_from_frag[FRAG_NORMAL_STREAM] && !Netchan_FitsWhole(chan, &chan->message)) {
		MsgDev(D_NOTE, "%s: reliable message of %i bytes goes as fragments\n", NET_AdrToString(chan->remote_address), BF_GetNumBytesWritten(&chan->message));
		Netchan_CreateFragments_(chan, &chan->message);
		BF_Clear(&chan->message);
		Netchan_FragSend(chan);
		send_from_frag[FRAG_NORMAL_STREAM] = true;
	}

	// The message goes whole only when no normal fragments are in progress. Otherwise it would
	// overtake older reliable data, so it waits in chan->message and keeps collecting. File
	// fragments do not hold it back.
	if (BF_GetNumBitsWritten(&chan->message) && !send_from_frag[FRAG_NORMAL_STREAM]) {
		chan->reliable_sequence ^= 1;
		Q_memcpy(chan->reliable_buf, chan->message_buf, BF_GetNumBytesWritten(&chan->message));
		chan->reliable_length = BF_GetNumBitsWritten(&chan->message);
		BF_Clear(&chan->message);
		for (int i = 0; i < MAX_STREAMS; i++) {
			chan->frag_startpos[i] = (int16_t)chan->reliable_length; // only read when a fragment fits behind it
			chan->reliable_fragment[i] = false;
			chan->reliable_fragid[i] = 0;
			chan->frag_length[i] = 0;
		}
		send_reliable = true;
	} else {
		// While older normal fragments are still going out, a message that has outgrown one
		// payload is queued behind them as a group of its own, which keeps the order and frees the
		// message buffer.
		if (BF_GetNumBytesWritten(&chan->message) > MAX_RELIABLE_PAYLOAD && send_from_frag[FRAG_NORMAL_STREAM]) {
			Netchan_CreateFragments_(chan, &chan->message);
			BF_Clear(&chan->message);
		}
		for (int i = 0; i < MAX_STREAMS; i++) {
			chan->reliable_fragment[i] = false;
			chan->reliable_fragid[i] = 0;
			chan->frag_startpos[i] = 0;
			chan->frag_length[i] = 0;
		}
		if (send_from_frag[FRAG_NORMAL_STREAM] || send_from_frag[FRAG_FILE_STREAM]) {
			chan->reliable_sequence ^= 1;
			send_reliable = true;
		}
	}

	for (int i = 0; i < MAX_STREAMS; i++)
		if (send_from_frag[i])
			Netchan_TakeFragment(chan, i);
	return send_reliable;
}

static void Netchan_AddFlowSample(flow_t *flow, int bytes)
{
	// The sample array is a ring indexed with a mask, which works only while MAX_LATENT is a power
	// of two. The counter itself just keeps running.
	flowstats_t *stat = &flow->stats[flow->current & (MAX_LATENT - 1)];
	stat->size = bytes;
	stat->time = host.realtime;
	flow->totalbytes += bytes;
	flow->current++;
}

// Recomputes the rates at most once every 0.1 seconds of host time. It walks back from the newest
// sample through just under half of the ring, so the samples read are not the ones about to be
// overwritten.
void Netchan_UpdateFlow(netchan_t *chan)
{
	if (!chan)
		return;
	for (flow_t &flow : chan->flow) {
		if (host.realtime - flow.nextcompute < 0.1)
			continue;
		flow.nextcompute = host.realtime + 0.1;
		const uint32_t start = flow.current - 1;
		const flowstats_t *prev = &flow.stats[start & (MAX_LATENT - 1)];
		float time = 0.0f;
		int bytes = 0;
		// The newest sample supplies only the end time; the bytes come from the older ones. The
		// gaps add up to the time between the newest and the oldest sample visited.
		for (unsigned j = 1; j < MAX_LATENT / 2; j++) {
			const flowstats_t *stat = &flow.stats[(start - j) & (MAX_LATENT - 1)];
			time += (float)(prev->time - stat->time);
			bytes += stat->size;
			prev = stat;
		}
		// Samples taken at one instant give a time of 0, and the rate is then 0 instead of a
		// division by zero. The average moves a third of the way to the new value: from 9 with a
		// new rate of 3 it becomes 7.
		flow.kbytespersec = time != 0.0f ? bytes / time / 1024.0f : 0.0f;
		flow.avgkbytespersec = flow.avgkbytespersec * (2.0f / 3.0f) + flow.kbytespersec * (1.0f / 3.0f);
	}
}

// Must run after Netchan_LoadReliable, which decides the fragment flags and descriptors written
// here. Netchan_ReadHeader reads the same fields in the same order, so the two have to change
// together.
static void Netchan_WriteHeader(const netchan_t *chan, sizebuf_t *send, qboolean send_reliable)
{
	uint32_t sequence = chan->outgoing_sequence & NETCHAN_SEQUENCE_MASK;
	const qboolean fragments = send_reliable && (chan->reliable_fragment[0] || chan->reliable_fragment[1]);
	if (send_reliable)
		sequence |= NETCHAN_RELIABLE_BIT;
	if (fragments)
		sequence |= NETCHAN_FRAGMENT_BIT;
	// Bit 31 returns the toggle for the reliable data received from the peer. With 9 as the last
	// incoming sequence and the toggle at 1, the word is 0x80000009.
	const uint32_t ack = ((uint32_t)chan->incoming_sequence & NETCHAN_ACK_MASK) | (uint32_t)chan->incoming_reliable_sequence << 31;
	BF_WriteLong(send, (int32_t)sequence);
	BF_WriteLong(send, (int32_t)ack);
	if (chan->sock == NS_CLIENT)
		BF_WriteWord(send, net_qport->integer);
	if (!fragments)
		return;
	for (int i = 0; i < MAX_STREAMS; i++) {
		BF_WriteByte(send, chan->reliable_fragment[i] ? 1 : 0);
		if (!chan->reliable_fragment[i])
			continue;
		BF_WriteLong(send, (int32_t)chan->reliable_fragid[i]);
		BF_WriteLong(send, chan->frag_startpos[i]);
		BF_WriteLong(send, chan->frag_length[i]);
	}
}

// A packet that fits one datagram leaves unsplit even on a split channel. Each split packet takes
// a fresh splitid, by which the receiver tells its parts from those of another packet.
static void Netchan_Send(netchan_t *chan, byte *data, size_t length)
{
	if (chan->split && length > (size_t)Netchan_MaxPacket(chan))
		NetSplit_SendLong(chan->sock, length, data, chan->remote_address, Netchan_MaxPacket(chan), chan->splitid++, chan->splitcompress);
	else
		NET_SendPacket(chan->sock, length, data, chan->remote_address);
}

// No further packet before the peer's rate has taken this one.
static void Netchan_Throttle(netchan_t *chan, int bytes)
{
	float fRate;
	if (chan->rate == 0.0) {
		chan->rate = DEFAULT_RATE;
		fRate = 0.00010001f;
	} else {
		fRate = 1.0f / (float)chan->rate;
	}
	// A clear time in the past is first moved up to now, so an idle channel does not save up
	// credit for a burst. At a rate of 10000, a 1000-byte packet then blocks the channel for 1028
	// / 10000, about 0.103 seconds.
	if (chan->cleartime < host.realtime)
		chan->cleartime = host.realtime;
	chan->cleartime += fRate * (bytes + NETCHAN_UDP_OVERHEAD);
}

void Netchan_TransmitBits(netchan_t *chan, int length, const byte *data)
{
	alignas(4) byte send_buf[NET_MAX_MESSAGE + 32];
	sizebuf_t send;

	if (chan->message.bOverflow) {
		MsgDev(D_ERROR, "%s: outgoing message overflow\n", NET_AdrToString(chan->remote_address));
		return;
	}
	// the peer has seen a later packet without acknowledging the reliable one: send it again
	qboolean send_reliable = (uint32_t)chan->incoming_acknowledged > chan->last_reliable_sequence
		&& chan->incoming_reliable_acknowledged != chan->reliable_sequence;
	// A non-zero reliable_length means that a payload is still unacknowledged, and no new one is
	// formed over it. That payload goes along again only when the test above asked for a resend.
	if (!chan->reliable_length && Netchan_LoadReliable(chan))
		send_reliable = true;

	BF_Init(&send, "NetSend", send_buf, sizeof(send_buf));
	Netchan_WriteHeader(chan, &send, send_reliable);
	const int header_bytes = BF_GetNumBytesWritten(&send);
	chan->outgoing_sequence++;
	chan->last_sent = host.realtime;
	if (send_reliable) {
		BF_WriteBits(&send, chan->reliable_buf, chan->reliable_length);
		// Records this packet's own number, since outgoing_sequence has already moved on. The
		// resend test and the acknowledgement test in Netchan_Process both compare against it.
		chan->last_reliable_sequence = chan->outgoing_sequence - 1;
	}

	// unreliable data that would make the packet too long to arrive is left out
	const int room = (Netchan_PacketLimit(chan) - NETCHAN_HEADER_MAX) * 8 - BF_GetNumBitsWritten(&send);
	if (length > 0 && length <= BF_GetNumBitsLeft(&send) && length <= room)
		BF_WriteBits(&send, data, length);
	else if (length > 0)
		MsgDev(D_WARN, "Netchan_Transmit: unreliable message overflow\n");

	// A server packet with nothing but its 8-byte header gets 8 no-ops, and a client packet of 10
	// bytes gets 6.
	while (BF_GetNumBytesWritten(&send) < NETCHAN_MIN_PACKET)
		BF_WriteByte(&send, NETCHAN_NOP);
	// the rest of the last byte leaves too (and is coded with it): never the stack's old contents
	if (BF_GetNumBitsWritten(&send) & 7)
		BF_WriteUBitLong(&send, 0, 8 - (BF_GetNumBitsWritten(&send) & 7));

	const int plain = BF_GetNumBytesWritten(&send);
	Netchan_AddFlowSample(&chan->flow[FLOW_OUTGOING], plain + NETCHAN_UDP_OVERHEAD);
	Netchan_UpdateFlow(chan);
	if (chan->compress) {
		// The header stays uncoded, because the receiver has to read the sequence and the
		// descriptors before it decodes the rest.
		Huff_CompressPacket(&send, header_bytes);
		if (send.bOverflow) {
			// sent plain it would be garbage to the peer: lost like any datagram, resent if reliable
			MsgDev(D_ERROR, "Netchan_Transmit: %s: packet does not fit when coded, not sent\n", NET_AdrToString(chan->remote_address));
			return;
		}
	}
	const int size = BF_GetNumBytesWritten(&send);
	chan->total_sended += size;
	chan->total_sended_uncompressed += plain;

	Netchan_Send(chan, send_buf, size);
	// The rate is charged with the coded size that actually leaves, while the flow sample above
	// counts the plain size.
	Netchan_Throttle(chan, size);

	if (net_showpackets->integer == 1)
		Msg(" %c --> sz=%i seq=%i ack=%i rel=%i tm=%f\n", chan->sock == NS_CLIENT ? 'c' : 's', size,
			(int)((chan->outgoing_sequence - 1) & 63), chan->incoming_sequence & 63, send_reliable ? 1 : 0, (float)Sys_DoubleTime());
}

void Netchan_Transmit(netchan_t *chan, int lengthInBytes, const byte *data)
{
	Netchan_TransmitBits(chan, lengthInBytes * 8, data);
}

/*
 * Receive.
 */

static fragbuf_t *Netchan_FindBufferById(fragbuf_t **list, uint32_t id, qboolean allocate)
{
	// A fragment that arrives again gets its existing buffer back, which the caller clears and
	// refills, so a repeat does not add to the count of the set.
	for (fragbuf_t *p = *list; p; p = p->next)
		if (p->bufferid == id)
			return p;
	if (!allocate)
		return NULL;
	fragbuf_t *buf = Netchan_AllocFragbuf();
	buf->bufferid = id;
	fragbuf_t **p = list;
	// New buffers are inserted by fragment number, which lets the joining code simply walk the
	// list from its head.
	while (*p && FRAG_NUMBER((*p)->bufferid) <= FRAG_NUMBER(id))
		p = &(*p)->next;
	buf->next = *p;
	*p = buf;
	return buf;
}

static void Netchan_CheckForCompletion(netchan_t *chan, int stream, int intotalbuffers)
{
	int count = 0, size = 0;
	for (const fragbuf_t *p = chan->incomingbufs[stream]; p; p = p->next) {
		size += BF_GetNumBytesWritten(&p->frag_message);
		count++;
		// On a client the place in the list must match the fragment number. With 1, 2 and 4
		// collected, the third entry has number 4 and the stall hook is called. The peer sends a
		// set in order, one acknowledged payload at a time, so a gap means a fragment that will
		// not come later.
		if (chan->sock == NS_CLIENT && (int)FRAG_NUMBER(p->bufferid) != count) {
			MsgDev(D_ERROR, "Lost/dropped fragment would cause stall, retrying connection\n");
			if (netchan_stall_hook)
				netchan_stall_hook();
		}
	}
	if (count && count == intotalbuffers) {
		chan->incomingready[stream] = true;
		MsgDev(D_NOTE, "\nincoming is complete, %i bytes waiting\n", size);
	}
}

// Over its cap a message drops the packet; a file is refused instead, since the reliable data
// riding with it must still be acknowledged or the peer's channel stalls for good.
static qboolean Netchan_OverCap(int stream, netchan_fragdesc_t *d)
{
	d->refused = stream == FRAG_FILE_STREAM;
	return d->refused;
}

// A peer's fragment must belong to the set being collected and keep it within its caps.
static qboolean Netchan_ValidFragmentId(const netchan_t *chan, int stream, netchan_fragdesc_t *d)
{
	const uint32_t number = FRAG_NUMBER(d->id), count = FRAG_COUNT(d->id);
	// Refusing a count of 0 also keeps incomingrefused unambiguous, since 0 there means that no
	// upload is being refused.
	if (!count || !number || number > count)
		return false;
	// A refused upload is recognised by the size of its set alone, and this test comes first so
	// that its later fragments are neither counted nor stored.
	if (stream == FRAG_FILE_STREAM && count == chan->incomingrefused) {
		d->refused = true; // the rest of a refused upload
		return true;
	}
	if (count > MAX_INCOMING_FRAGMENTS(stream))
		return Netchan_OverCap(stream, d);
	int total = (d->length + 7) / 8;
	for (const fragbuf_t *p = chan->incomingbufs[stream]; p; p = p->next) {
		if (FRAG_COUNT(p->bufferid) != count)
			return false; // another set is still being collected
		// A stored fragment with the same id will be replaced by this one, so its bytes are left
		// out of the sum.
		if (p->bufferid != d->id)
			total += BF_GetNumBytesWritten(&p->frag_message);
	}
	if (total > (stream == FRAG_NORMAL_STREAM ? MAX_INCOMING_MESSAGE : MAX_INCOMING_FILE))
		return Netchan_OverCap(stream, d);
	return true;
}

// Every descriptor comes from the wire: nothing reaching outside the packet's data or a
// fragment's storage, or breaking its set, gets near the fragment lists.
static qboolean Netchan_ValidFragments(const netchan_t *chan, const sizebuf_t *msg, netchan_fragdesc_t desc[MAX_STREAMS])
{
	int avail = BF_GetNumBitsLeft(msg);
	for (int i = 0; i < MAX_STREAMS; i++) {
		netchan_fragdesc_t *d = &desc[i];
		if (!d->present)
			continue;
		// Offsets are written for the payload with both fragments in it, but the normal one is cut
		// out first and the file fragment then moves down. With a normal fragment of 8192 bits at
		// 0, a file offset of 8192 becomes 0. The subtraction is unsigned because wire values
		// could overflow a signed one.
		if (i == FRAG_FILE_STREAM && desc[FRAG_NORMAL_STREAM].present)
			d->offset = (int32_t)((uint32_t)d->offset - (uint32_t)desc[FRAG_NORMAL_STREAM].length);
		// Comparing with avail - length avoids the sum of offset and length, which could overflow.
		// If the length exceeds what is available, the right side is negative and the descriptor
		// fails for any offset.
		if (d->offset < 0 || d->length <= 0 || d->length > FRAGMENT_MAX_SIZE * 8 || d->offset > avail - d->length)
			return false;
		if (d->id && !Netchan_ValidFragmentId(chan, i, d))
			return false;
		avail -= d->length;
	}
	return true;
}

static qboolean Netchan_UploadAllowed(void)
{
	return !upload_allowed || upload_allowed();
}

// Drops what was collected of an upload over its cap, and its fragments still to come.
static void Netchan_RefuseUpload(netchan_t *chan, uint32_t id)
{
	if (chan->incomingrefused != FRAG_COUNT(id)) {
		MsgDev(D_WARN, "%s: file upload over %i bytes refused\n", NET_AdrToString(chan->remote_address), MAX_INCOMING_FILE);
		Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
	}
	// The mark lasts until the final fragment of the set. For an upload of 40 fragments it holds
	// 40 from the first refusal on and returns to 0 when number 40 arrives.
	chan->incomingrefused = FRAG_NUMBER(id) < FRAG_COUNT(id) ? FRAG_COUNT(id) : 0;
}

// Copies each described fragment into its stream's list and cuts it out of msg, leaving the
// reliable message and the unreliable data.
static void Netchan_CutFragments(netchan_t *chan, sizebuf_t *msg, const netchan_fragdesc_t desc[MAX_STREAMS])
{
	static byte bits[FRAGMENT_MAX_SIZE];
	const int curbit = msg->iCurBit;
	for (int i = 0; i < MAX_STREAMS; i++) {
		const netchan_fragdesc_t *d = &desc[i];
		if (!d->present)
			continue;
		// Refused or not stored, a fragment is still cut out below, or its bits would be parsed as
		// part of the message.
		if (d->refused) {
			Netchan_RefuseUpload(chan, d->id);
		} else if (d->id && (i == FRAG_NORMAL_STREAM || Netchan_UploadAllowed())) {
			if (i == FRAG_FILE_STREAM)
				chan->incomingrefused = 0; // another set has begun
			fragbuf_t *buf = Netchan_FindBufferById(&chan->incomingbufs[i], d->id, true);
			// Reading goes through a copy of the buffer state, so the position of msg does not
			// move while the fragment is lifted out.
			sizebuf_t reader = *msg;
			BF_SeekToBit(&reader, curbit + d->offset);
			BF_ReadBits(&reader, bits, d->length);
			BF_Clear(&buf->frag_message);
			BF_WriteBits(&buf->frag_message, bits, d->length);
			Netchan_CheckForCompletion(chan, i, FRAG_COUNT(d->id));
		} else if (d->id && FRAG_NUMBER(d->id) == 1) {
			MsgDev(D_WARN, "%s: file upload refused\n", NET_AdrToString(chan->remote_address));
		}
		BF_ExciseBits(msg, curbit + d->offset, d->length);
		// The cut leaves the position at the start of the removed run, and a refusal may have
		// rewound net_message. The second descriptor and the later parser both expect the first
		// bit behind the header.
		BF_SeekToBit(msg, curbit);
	}
}

static qboolean Netchan_ReadHeader(netchan_t *chan, sizebuf_t *msg, uint32_t *sequence, uint32_t *ack, netchan_fragdesc_t desc[MAX_STREAMS])
{
	*sequence = (uint32_t)BF_ReadLong(msg);
	*ack = (uint32_t)BF_ReadLong(msg);
	if (chan->sock == NS_SERVER)
		BF_ReadShort(msg); // the qport: the server matched the client with it already
	if (*sequence & NETCHAN_FRAGMENT_BIT) {
		for (int i = 0; i < MAX_STREAMS; i++) {
			desc[i].present = BF_ReadByte(msg) != 0;
			if (!desc[i].present)
				continue;
			desc[i].id = (uint32_t)BF_ReadLong(msg);
			desc[i].offset = BF_ReadLong(msg);
			desc[i].length = BF_ReadLong(msg);
		}
	}
	// The reads are not checked one by one: the overflow flag stays set after a failed read, so
	// one test at the end covers the header.
	return !msg->bOverflow;
}

// Accepts one packet from the peer. On true, msg stands behind the header with the fragments
// removed. False means a rejected packet or one that held nothing but fragments, so after false
// the caller should still ask Netchan_IncomingReady.
qboolean Netchan_Process(netchan_t *chan, sizebuf_t *msg)
{
	netchan_fragdesc_t desc[MAX_STREAMS] = {};
	uint32_t sequence, ack;

	if (!NET_CompareAdr(net_from, chan->remote_address))
		return false;

	BF_Clear(msg);
	// Clearing keeps the capacity, so the caller must have bound msg to exactly the bytes received
	// for this to be the packet's size.
	const int received = BF_GetMaxBytes(msg);
	if (!Netchan_ReadHeader(chan, msg, &sequence, &ack, desc)) {
		MsgDev(D_WARN, "%s: truncated packet header\n", NET_AdrToString(chan->remote_address));
		return false;
	}
	const qboolean reliable = (sequence & NETCHAN_RELIABLE_BIT) != 0;
	const qboolean fragmented = (sequence & NETCHAN_FRAGMENT_BIT) != 0;
	sequence &= NETCHAN_SEQUENCE_MASK;

	if (net_showpackets->integer == 2)
		Msg(" %c <-- sz=%i seq=%i ack=%i rel=%i tm=%f\n", chan->sock == NS_CLIENT ? 'c' : 's', received,
			(int)(sequence & 63), (int)(ack & 63), reliable ? 1 : 0, (float)Sys_DoubleTime());

	// Duplicates and late packets stop here, before the reliable toggle can flip. Flipping it
	// twice for one payload would acknowledge the wrong state to the peer.
	if (sequence <= (uint32_t)chan->incoming_sequence) {
		if (net_showdrop->integer) {
			const char *adr = NET_AdrToString(chan->remote_address);
			if (sequence == (uint32_t)chan->incoming_sequence)
				Msg("%s:duplicate packet %i at %i\n", adr, (int)sequence, (int)sequence);
			else
				Msg("%s:out of order packet %i at %i\n", adr, (int)sequence, chan->incoming_sequence);
		}
		return false;
	}

	// decoded before anything changes, so that a bad fragment can still refuse the whole packet
	if (chan->compress)
		Huff_DecompressPacket(msg, msg->iCurBit / 8);
	const int decoded = BF_GetMaxBytes(msg);
	if (fragmented && !Netchan_ValidFragments(chan, msg, desc)) {
		MsgDev(D_WARN, "%s: bad fragment descriptor, packet dropped\n", NET_AdrToString(chan->remote_address));
		return false;
	}

	// The gap between the two sequences: after packet 10, the arrival of 14 gives 3 missing
	// packets.
	net_drop = (int)(sequence - (uint32_t)chan->incoming_sequence - 1);
	if (net_drop > 0) {
		chan->drop_count++;
		if (net_showdrop->integer)
			Msg("%s:Dropped %i packets at %i\n", NET_AdrToString(chan->remote_address), net_drop, (int)sequence);
	}
	// 64-bit: the acknowledged sequence is the peer's 31-bit value
	if ((ack >> 31) == (uint32_t)chan->reliable_sequence && (int64_t)chan->incoming_acknowledged + 1 >= chan->last_reliable_sequence)
		chan->reliable_length = 0; // the peer has our reliable data

	chan->incoming_sequence = (int)sequence;
	chan->incoming_acknowledged = (int)(ack & NETCHAN_ACK_MASK);
	chan->incoming_reliable_acknowledged = (int)(ack >> 31);
	// The new state is returned in bit 31 of the next outgoing acknowledgement, so the peer learns
	// that this payload has arrived.
	if (reliable)
		chan->incoming_reliable_sequence ^= 1;

	chan->last_received = host.realtime;
	Netchan_AddFlowSample(&chan->flow[FLOW_INCOMING], received + NETCHAN_UDP_OVERHEAD);
	Netchan_UpdateFlow(chan);
	chan->total_received += received;
	chan->total_received_uncompressed += decoded;
	chan->good_count++;

	if (!fragmented)
		return true;
	Netchan_CutFragments(chan, msg, desc);
	return BF_GetNumBitsLeft(msg) > 0;
}

/*
 * Incoming sets.
 */

qboolean Netchan_IncomingReady(netchan_t *chan)
{
	return chan->incomingready[FRAG_NORMAL_STREAM] || chan->incomingready[FRAG_FILE_STREAM];
}

// msg is bound to net_message_buffer and filled with the fragments' bits in order; the list is freed.
static void Netchan_JoinFragments(netchan_t *chan, int stream, sizebuf_t *msg)
{
	// msg is rebound to the shared net_message_buffer, so whatever was being parsed from there is
	// overwritten. The caller has to finish with the current packet first.
	BF_Init(msg, "NetMessage", net_message_buffer, sizeof(net_message_buffer));
	fragbuf_t *p = chan->incomingbufs[stream];
	while (p) {
		fragbuf_t *next = p->next;
		BF_WriteBits(msg, p->frag_message_buf, BF_GetNumBitsWritten(&p->frag_message));
		Mem_Free(p);
		p = next;
	}
	chan->incomingbufs[stream] = NULL;
	chan->incomingready[stream] = false;
}

qboolean Netchan_CopyNormalFragments(netchan_t *chan, sizebuf_t *msg)
{
	if (!chan->incomingready[FRAG_NORMAL_STREAM])
		return false;
	if (!chan->incomingbufs[FRAG_NORMAL_STREAM]) {
		MsgDev(D_ERROR, "Netchan_CopyNormalFragments:  Called with no fragments readied\n");
		chan->incomingready[FRAG_NORMAL_STREAM] = false;
		return false;
	}
	Netchan_JoinFragments(chan, FRAG_NORMAL_STREAM, msg);
	// readable up to the joined data, from the start
	BF_InitExt(msg, "NetMessage", net_message_buffer, sizeof(net_message_buffer), BF_GetNumBitsWritten(msg));
	return true;
}

static qboolean Netchan_RefuseFile(netchan_t *chan, const char *text)
{
	MsgDev(D_ERROR, "%s", text);
	Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
	return false;
}

// Stores a complete file set under downloaded/ and leaves the name in incomingfilename. It returns
// true when the file was written or was already there. Once a set is ready, every way out clears
// the ready flag, so a bad file is not tried again.
qboolean Netchan_CopyFileFragments(netchan_t *chan, sizebuf_t *msg)
{
	char filename[64];

	if (!chan->incomingready[FRAG_FILE_STREAM])
		return false;
	fragbuf_t *first = chan->incomingbufs[FRAG_FILE_STREAM];
	if (!first) {
		MsgDev(D_WARN, "Netchan_CopyFileFragments:  Called with no fragments readied\n");
		chan->incomingready[FRAG_FILE_STREAM] = false;
		return false;
	}

	// the name must end inside the first fragment
	const int firstbytes = BF_GetNumBytesWritten(&first->frag_message);
	const byte *end = (const byte *)memchr(first->frag_message_buf, 0, firstbytes);
	BF_Init(msg, "NetMessage", net_message_buffer, sizeof(net_message_buffer));
	BF_WriteBits(msg, first->frag_message_buf, BF_GetNumBitsWritten(&first->frag_message));
	BF_SeekToBit(msg, 0);
	// The returned text lives in the static buffer of BF_ReadStringExt, so it has to be used
	// before the next string is read.
	const char *name = BF_ReadStringExt(msg, false);
	if (!end || !name[0])
		return Netchan_RefuseFile(chan, "File fragment received with no filename\nFlushing input queue\n");

	// The prefix takes 11 of the 64 bytes and the terminating zero one more, which leaves 52
	// characters for the name. The checks below run on this final path, not on the received name.
	Q_snprintf(filename, sizeof(filename), "downloaded/%s", name);
	if (Q_strstr(filename, "..") || FS_CheckNastyPath(filename, false))
		return Netchan_RefuseFile(chan, "File fragment received with relative path, ignoring\n");

	Q_strncpy(chan->incomingfilename, filename, sizeof(chan->incomingfilename));
	if (FS_FileExists(filename, false)) {
		MsgDev(D_ERROR, "Can't download %s, already exists\n", filename);
		Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
		return true;
	}

	const int namebytes = (int)(end - first->frag_message_buf) + 1;
	// Starting from minus the name leaves just the file data: with an 11-byte name and fragments
	// of 1024 and 500 bytes, the total is 1513.
	int total = -namebytes;
	for (const fragbuf_t *p = first; p; p = p->next)
		total += BF_GetNumBytesWritten(&p->frag_message);
	// The extra byte keeps the request above zero when the set holds only a name.
	byte *buffer = (byte *)Mem_Alloc(net_mempool, total + 1);
	int pos = 0;
	for (const fragbuf_t *p = first; p; p = p->next) {
		const int skip = p == first ? namebytes : 0;
		const int bytes = BF_GetNumBytesWritten(&p->frag_message) - skip;
		Q_memcpy(buffer + pos, p->frag_message_buf + skip, bytes);
		pos += bytes;
	}
	const qboolean stored = FS_WriteFile(filename, buffer, total);
	Mem_Free(buffer);
	// The list may be freed only now, because the copy loop and the end pointer both use the
	// fragments' storage.
	Netchan_FlushIncoming(chan, FRAG_FILE_STREAM);
	BF_SeekToBit(msg, 0);
	if (!stored) {
		MsgDev(D_ERROR, "Netchan_CopyFileFragments: couldn't store %s\n", filename);
		return false;
	}
	return true;
}

/*
 * Set-up, clearing, rate.
 */

void Netchan_Clear(netchan_t *chan)
{
	// Drops the payload in flight as well as all fragments, and lets the channel send at once. The
	// sequence numbers, the reliable toggles and chan->message are not touched, so the connection
	// can go on.
	Netchan_ClearFragments(chan);
	chan->reliable_length = 0;
	for (int i = 0; i < MAX_STREAMS; i++) {
		chan->reliable_fragment[i] = false;
		chan->reliable_fragid[i] = 0;
		chan->fragbufcount[i] = 0;
		chan->frag_startpos[i] = 0;
		chan->frag_length[i] = 0;
		chan->incomingready[i] = false;
	}
	chan->cleartime = 0.0;
	Q_memset(chan->flow, 0, sizeof(chan->flow));
}

void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int qport)
{
	// The lists must be released before the memset wipes the pointers to them. It follows that
	// chan must be zeroed or previously set up when it gets here: random contents would be
	// followed as lists and freed.
	Netchan_Clear(chan);
	Q_memset(chan, 0, sizeof(*chan));
	chan->sock = sock;
	chan->remote_address = adr;
	chan->qport = qport;
	chan->last_received = host.realtime;
	chan->connect_time = host.realtime;
	// Starting at 1 matters because the peer begins with an incoming sequence of 0 and drops
	// packets that are not above it.
	chan->outgoing_sequence = 1;
	chan->rate = DEFAULT_RATE;
	BF_Init(&chan->message, "NetData", chan->message_buf, sizeof(chan->message_buf));
}

qboolean Netchan_CanPacket(netchan_t *chan)
{
	// Loopback traffic skips the rate limit unless net_chokeloop asks for it. Other peers wait
	// until the time set by Netchan_Throttle has passed.
	if (chan->remote_address.type == NA_LOOPBACK && !net_chokeloop->integer) {
		chan->cleartime = host.realtime;
		return true;
	}
	return chan->cleartime < host.realtime;
}

// The totals include the 28 bytes of overhead added per packet. Incoming bytes are counted as
// received and outgoing ones before coding, so the two figures are not directly comparable on a
// compressed channel.
void Netchan_ReportFlow(netchan_t *chan)
{
	char incoming[64], outgoing[64];
	Assert(chan != NULL);
	if (!chan)
		return; // the assertion returns while another fatal error is being handled
	Q_strncpy(incoming, Q_pretifymem((float)chan->flow[FLOW_INCOMING].totalbytes, 3), sizeof(incoming));
	Q_strncpy(outgoing, Q_pretifymem((float)chan->flow[FLOW_OUTGOING].totalbytes, 3), sizeof(outgoing));
	MsgDev(D_INFO, "Signon network traffic:  %s from server, %s to server\n", incoming, outgoing);
}

/*
 * Out of band.
 */

void Netchan_OutOfBand(int net_socket, netadr_t adr, int length, const byte *data)
{
	alignas(4) byte send_buf[NET_MAX_MESSAGE];
	sizebuf_t send;
	BF_Init(&send, "SequencePacket", send_buf, sizeof(send_buf));
	// The marker takes the place of the sequence word, so these packets carry no header, are not
	// acknowledged and do not touch any channel state.
	BF_WriteLong(&send, OOB_MARKER);
	BF_WriteBytes(&send, data, length);
	if (send.bOverflow) {
		MsgDev(D_ERROR, "Netchan_OutOfBand: %i bytes do not fit a packet\n", length);
		return;
	}
	NET_SendPacket((netsrc_t)net_socket, BF_GetNumBytesWritten(&send), send_buf, adr);
}

void Netchan_OutOfBandPrint(int net_socket, netadr_t adr, const char *format, ...)
{
	char text[4096];
	va_list argptr;
	va_start(argptr, format);
	Q_vsnprintf(text, sizeof(text), format, argptr);
	va_end(argptr);
	// The length comes from the text itself, so the terminating zero is not sent.
	Netchan_OutOfBand(net_socket, adr, Q_strlen(text), (const byte *)text);
}

/*
 * Split packets.
 */

void NetSplit_SendLong(netsrc_t sock, size_t length, byte *data, netadr_t to, uint32_t maxpacket, uint32_t id, qboolean compress)
{
	alignas(4) static byte packet[NET_MAX_DATAGRAM];
	if (compress) {
		// coded in place like Huff_CompressData, but a block that does not fit is told apart
		sizebuf_t whole;
		// Coding happens in the caller's storage, so with compress set, data must point to at
		// least NET_MAX_MESSAGE writable bytes, and its contents are replaced.
		BF_StartWriting(&whole, data, NET_MAX_MESSAGE, length <= NET_MAX_MESSAGE ? (int)length * 8 : 0, -1);
		Huff_CompressPacket(&whole, 0);
		if (whole.bOverflow || length > NETCHAN_HUFF_MAX) {
			MsgDev(D_ERROR, "NetSplit_SendLong: %s: %i bytes cannot be coded, not sent\n", NET_AdrToString(to), (int)length);
			return;
		}
		length = BF_GetNumBytesWritten(&whole);
	}
	const size_t part = (maxpacket < NETSPLIT_MIN_PACKET ? NETSPLIT_MIN_PACKET : maxpacket > NET_MAX_DATAGRAM ? NET_MAX_DATAGRAM : maxpacket) - NETSPLIT_HEADER_SIZE;
	// With parts of 1000 bytes, a length of 2500 gives 2499 / 1000 + 1 = 3 parts of 1000, 1000 and
	// 500 bytes. Zero is handled apart because length - 1 would wrap around.
	const size_t count = length ? (length - 1) / part + 1 : 0;
	if (!count || count > NETSPLIT_MAX_PARTS) {
		// the part count travels in 8 bits: more parts could only arrive as a different packet
		MsgDev(D_ERROR, "NetSplit_SendLong: %s: %i bytes need %i parts, not sent\n", NET_AdrToString(to), (int)length, (int)count);
		return;
	}
	for (size_t index = 0; index < count; index++) {
		const size_t offset = index * part;
		const size_t size = length - offset < part ? length - offset : part;
		sizebuf_t send;
		BF_Init(&send, "NetSplit", packet, sizeof(packet));
		BF_WriteLong(&send, SPLIT_MARKER);
		// The total length, part size, id and count are repeated in every part, so the receiver
		// can start a packet from whichever part arrives first.
		BF_WriteLong(&send, (int32_t)length);
		BF_WriteLong(&send, (int32_t)part);
		BF_WriteLong(&send, (int32_t)id);
		BF_WriteByte(&send, (int)count);
		BF_WriteByte(&send, (int)index);
		BF_WriteBytes(&send, data + offset, (int)size);
		NET_SendPacket(sock, BF_GetNumBytesWritten(&send), packet, to);
	}
}

// Returns true only for the part that completes a packet. The joined packet then replaces the
// datagram in data and length is updated, so data needs room for the whole packet. Until then the
// parts wait in the channel's slots.
qboolean NetSplit_GetLong(netsplit_t *ns, netadr_t *from, byte *data, size_t *length, qboolean decompress)
{
	if (*length <= NETSPLIT_HEADER_SIZE || *length > NET_MAX_MESSAGE)
		return false;
	sizebuf_t msg;
	BF_Init(&msg, "NetSplit", data, *length);
	BF_ReadLong(&msg); // the marker: the caller routed the datagram here by it
	const uint32_t total = (uint32_t)BF_ReadLong(&msg);
	const uint32_t part = (uint32_t)BF_ReadLong(&msg);
	const uint32_t id = (uint32_t)BF_ReadLong(&msg);
	const int count = BF_ReadByte(&msg);
	const int index = BF_ReadByte(&msg);
	const size_t datalen = *length - NETSPLIT_HEADER_SIZE;

	// most peers never send split packets: their slots are not held for every channel
	if (!ns->packets)
		ns->packets = (netsplit_chain_packet_t *)Mem_Alloc(net_mempool, sizeof(netsplit_chain_packet_t) * NETSPLIT_BACKUP);
	// A slot is chosen by the id modulo NETSPLIT_BACKUP, so a newer packet takes over the slot of
	// an older one, and any parts the old one had collected are given up.
	netsplit_chain_packet_t *p = &ns->packets[id % NETSPLIT_BACKUP];
	// The test for a zero count is needed because an unused slot has id 0, which is also a valid
	// packet id.
	if (p->id != id || !p->count) {
		if (p->received < p->count)
			MsgDev(D_WARN, "NetSplit_GetLong: lost packet %d\n", (int)p->id);
		p->id = id;
		p->count = (byte)count;
		p->received = 0;
		Q_memset(p->recieved_v, 0, sizeof(p->recieved_v));
	}
	// One bit per part: index 37 is bit 5 of word 1. A repeated part must not raise the received
	// count, or the packet would look complete with a part still absent.
	if (p->recieved_v[index >> 5] & (1u << (index & 31))) {
		MsgDev(D_WARN, "NetSplit_GetLong: dup packet from %s\n", NET_AdrToString(*from));
		return false;
	}
	// The product is formed in 64 bits, since a part size from the wire times the index could wrap
	// in 32 and pass the check.
	if (index >= p->count || (uint64_t)index * part + datalen > NET_MAX_MESSAGE) {
		MsgDev(D_WARN, "NetSplit_GetLong: packet out fo bounds from %s (part %d index %d)\n", NET_AdrToString(*from), (int)part, index);
		return false;
	}
	if (total > NET_MAX_MESSAGE) {
		MsgDev(D_WARN, "NetSplit_GetLong: packet out fo bounds from %s (length %d)\n", NET_AdrToString(*from), (int)total);
		return false;
	}
	Q_memcpy(p->data + (size_t)index * part, data + NETSPLIT_HEADER_SIZE, datalen);
	// The bit is set only after the bounds checks and the copy, so a rejected part can still
	// arrive properly later.
	p->recieved_v[index >> 5] |= 1u << (index & 31);
	if (++p->received < p->count)
		return false;

	int len = (int)total;
	// Counted before decoding, so that the two totals show the size on the wire and the size after
	// decoding.
	ns->total_received += len;
	if (decompress)
		Huff_DecompressData(p->data, &len);
	ns->total_received_uncompressed += len;
	Q_memcpy(data, p->data, len);
	*length = len;
	return true;
}
