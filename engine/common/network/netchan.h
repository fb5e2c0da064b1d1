// netchan.h — the reliable channel: sequencing, acknowledgement, resend, rate and flow; the
// fragments that carry large reliable messages and files; split packets for oversize datagrams.
#pragma once
#include "net_buffer.h"
#include "net_ws.h"

#define MAX_STREAMS 2
#define FRAG_NORMAL_STREAM 0
#define FRAG_FILE_STREAM 1
#define FLOW_OUTGOING 0
#define FLOW_INCOMING 1
#define MAX_LATENT 32 // flow samples per direction

#define MAX_RELIABLE_PAYLOAD 1200 // bytes of reliable data that one packet may carry with fragments
#define FRAGMENT_MIN_SIZE 16
#define FRAGMENT_MAX_SIZE 1400 // storage of one fragment
// A normal-stream fragment must fit the reliable data of a packet on its own, or it never leaves.
#define FRAGMENT_NORMAL_MAX_SIZE ((MAX_RELIABLE_PAYLOAD * 8 - 8) / 8)
#define FILE_FRAGMENT_MAX_SIZE 512
#define MAX_FRAGMENTS 65535 // a group's count travels in 16 bits

// What one peer may make us hold per stream before its set is complete: a message joins into
// net_message_buffer; a file is an upload such as a custom decal. No sender of ours cuts finer
// than FRAGMENT_MIN_SIZE.
#define MAX_INCOMING_MESSAGE NET_MAX_MESSAGE
#define MAX_INCOMING_FILE (128 * 1024)
#define MAX_INCOMING_FRAGMENTS(stream) \
	((stream) == FRAG_NORMAL_STREAM ? MAX_INCOMING_MESSAGE / FRAGMENT_MIN_SIZE : MAX_INCOMING_FILE / FRAGMENT_MIN_SIZE)

#define NETSPLIT_HEADER_SIZE 18
#define NETSPLIT_BACKUP 8
#define NETSPLIT_MAX_PARTS 255 // the part count travels in 8 bits
#define NETSPLIT_MIN_PACKET 100

#define DEFAULT_RATE 9999.0

typedef struct flowstats_s
{
	int size; // bytes
	double time;
} flowstats_t;

typedef struct flow_s
{
	flowstats_t stats[MAX_LATENT]; // a ring indexed by current modulo MAX_LATENT
	uint32_t current; // counts every packet, so it wraps
	double nextcompute;
	float kbytespersec;
	float avgkbytespersec;
	uint32_t totalbytes; // wraps on a long session
} flow_t;

typedef struct fragbuf_s
{
	struct fragbuf_s *next;
	uint32_t bufferid; // outgoing: 1-based number in its group; incoming: the wire id
	sizebuf_t frag_message;
	alignas(4) byte frag_message_buf[FRAGMENT_MAX_SIZE];
	qboolean isfile;
	qboolean isbuffer; // the file data is already in frag_message
	char filename[64]; // read at send time when the data is not in frag_message
	int foffset;
	int size; // bytes of file data
} fragbuf_t;

typedef struct fragbufwaiting_s
{
	struct fragbufwaiting_s *next;
	int fragbufcount;
	fragbuf_t *fragbufs;
} fragbufwaiting_t;

typedef struct netsplit_chain_packet_s
{
	uint32_t recieved_v[8]; // a 256-bit set of the parts received
	uint32_t id;
	byte data[NET_MAX_MESSAGE];
	byte received;
	byte count;
} netsplit_chain_packet_t;

typedef struct netsplit_s
{
	netsplit_chain_packet_t *packets; // NETSPLIT_BACKUP slots, made when the first part arrives
	uint64_t total_received;
	uint64_t total_received_uncompressed;
} netsplit_t;

typedef struct netchan_s
{
	netsrc_t sock;
	netadr_t remote_address;
	int qport;
	qboolean compress;
	double last_received;
	double last_sent;
	double rate; // bytes per second toward the peer
	double cleartime;
	double connect_time;
	int drop_count;
	int good_count;
	int incoming_sequence;
	int incoming_acknowledged;
	int incoming_reliable_acknowledged; // 0 or 1
	int incoming_reliable_sequence;     // 0 or 1
	uint32_t outgoing_sequence; // wraps; its low 30 bits travel
	int reliable_sequence;      // 0 or 1
	uint32_t last_reliable_sequence;
	sizebuf_t message; // the pending reliable message
	alignas(4) byte message_buf[NET_MAX_MESSAGE];
	int reliable_length; // bits in flight; 0 = nothing
	alignas(4) byte reliable_buf[NET_MAX_MESSAGE];
	fragbufwaiting_t *waitlist[MAX_STREAMS];
	qboolean reliable_fragment[MAX_STREAMS];
	uint32_t reliable_fragid[MAX_STREAMS];
	fragbuf_t *fragbufs[MAX_STREAMS];
	int fragbufcount[MAX_STREAMS];
	int16_t frag_startpos[MAX_STREAMS];
	int16_t frag_length[MAX_STREAMS];
	fragbuf_t *incomingbufs[MAX_STREAMS];
	qboolean incomingready[MAX_STREAMS];
	char incomingfilename[64];
	uint32_t incomingrefused; // fragment count of the upload over its cap being dropped; 0 = none
	flow_t flow[2];
	uint32_t total_sended;
	uint32_t total_sended_uncompressed;
	uint32_t total_received;
	uint32_t total_received_uncompressed;
	qboolean split;
	qboolean splitcompress;
	uint32_t maxpacket;
	uint32_t splitid;
	netsplit_t netsplit;
} netchan_t;

extern sizebuf_t net_message;
extern byte net_message_buffer[NET_MAX_MESSAGE];
extern int net_drop; // packets missing before the last accepted one

// Registers the channel cvars (net_qport gets a random 1..65535) and makes the network pool.
void Netchan_Init(void);
// Frees the network pool and every fragment with it.
void Netchan_Shutdown(void);
// Starts a fresh channel to adr: sequences from 1, the default rate, an empty reliable message.
void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int qport);
// Frees every fragment and the split-packet slots; sequences, toggles, the pending message and
// the address stay.
void Netchan_Clear(netchan_t *chan);
// True when the rate lets another packet go now; loopback always can, unless net_chokeloop.
qboolean Netchan_CanPacket(netchan_t *chan);
// One packet with the reliable data due and length bits (or bytes) of unreliable data.
void Netchan_TransmitBits(netchan_t *chan, int length, const byte *data);
void Netchan_Transmit(netchan_t *chan, int lengthInBytes, const byte *data);
// Checks and digests a packet from net_from in msg (storage of NET_MAX_MESSAGE bytes); true when
// msg holds message data to parse from its current position.
qboolean Netchan_Process(netchan_t *chan, sizebuf_t *msg);
// Sends the connectionless marker and length bytes of data; too many are refused with an error.
void Netchan_OutOfBand(int net_socket, netadr_t adr, int length, const byte *data);
// The same for formatted text (at most 4095 characters), without its terminator.
void Netchan_OutOfBandPrint(int net_socket, netadr_t adr, const char *format, ...) TALV_PRINTF(3, 4);
// Recomputes the rates of both directions, at most every 0.1 seconds.
void Netchan_UpdateFlow(netchan_t *chan);
// Prints the bytes received and sent so far.
void Netchan_ReportFlow(netchan_t *chan);

// Clients send their qport as text at connect and in 16 bits in every packet: only the low 16
// bits identify them.
static inline qboolean Netchan_QportMatches(const netchan_t *chan, int qport)
{
	return (uint16_t)chan->qport == (uint16_t)qport;
}

// Outgoing fragments: the channel's pending message and then msg go as normal-stream groups.
void Netchan_CreateFragments(qboolean server, netchan_t *chan, sizebuf_t *msg);
// Queues a file of the search paths as a file-stream group, each fragment read as it leaves;
// 1 when queued, 0 when it is missing, empty, or too large or long-named for a transfer.
int Netchan_CreateFileFragments(qboolean server, netchan_t *chan, const char *filename);
// The same with the data taken from pbuf at once.
int Netchan_CreateFileFragmentsFromBuffer(qboolean server, netchan_t *chan, const char *filename, const byte *pbuf, int size);
// Moves the next waiting group of each stream that has none going to its outgoing list.
void Netchan_FragSend(netchan_t *chan);
// True while fragments of the stream wait or are in flight.
qboolean Netchan_FragmentsQueued(const netchan_t *chan, int stream);

// Incoming fragments.
// True when a normal or a file set is complete.
qboolean Netchan_IncomingReady(netchan_t *chan);
// Joins a complete normal set into msg, bound to net_message_buffer and readable from the start;
// false when none is ready.
qboolean Netchan_CopyNormalFragments(netchan_t *chan, sizebuf_t *msg);
// Stores a completed file under "downloaded/"; its name is then in incomingfilename.
// False when none is ready or the name or the write is refused; true also for a file that
// exists already, which is left as it is.
qboolean Netchan_CopyFileFragments(netchan_t *chan, sizebuf_t *msg);
// Drops the fragments collected on a stream and rewinds net_message.
void Netchan_FlushIncoming(netchan_t *chan, int stream);
// Frees the fragments of both streams and the split-packet slots.
void Netchan_ClearFragments(netchan_t *chan);
// Whether peers may upload files (the server's setting); without a filter they may.
void Netchan_SetUploadFilter(qboolean (*allow)(void));
// What a client channel does when a lost fragment would stall it for good (retry the connection).
void Netchan_SetStallHook(void (*onstall)(void));

// Split packets.
// Sends data as split parts of at most maxpacket bytes, coded first with compress; refused with
// an error when it would need more than 255 parts or does not code.
void NetSplit_SendLong(netsrc_t sock, size_t length, byte *data, netadr_t to, uint32_t maxpacket, uint32_t id, qboolean compress);
// True when the part in data completed a packet, which then replaces it (data holds NET_MAX_MESSAGE bytes).
qboolean NetSplit_GetLong(netsplit_t *ns, netadr_t *from, byte *data, size_t *length, qboolean decompress);
