// The reliable channel with its fragments and split packets: the header, sequencing, resend,
// rate, descriptors and file sets from a peer that lies, and two channels over a seeded link
// that loses, duplicates and reorders datagrams.
#include <gtest/gtest.h>
#include "engine_env.h"
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <deque>
#include <random>
#include <string>
#include <vector>
#include "base_cmd.h"
#include "blackbox.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "net_platform.h"
#include "netchan.h"
#include "platform.h"

// Drives one end of a channel, or both, and checks the exact bytes sent, the channel's fields and
// the files left on disk. Packets either come from hand-built strings handed to Netchan_Process
// through Deliver, or are taken back from the loopback queues and a UDP socket. The engine's
// globals net_message, net_from, net_drop and host.realtime are shared by all of it, so a test
// reads net_message right after the delivery that filled it, and sets or advances the clock itself
// where timing matters. Tests that change a cvar put it back, since a single start-up serves the
// whole program. The last part joins two channels by a seeded link and compares what arrives with
// what was queued.
static std::string gamedir; // the write directory, with a trailing '/'

// Runs once before the first test. The memory pool comes first and the command and cvar systems
// before the file system and network start-up. The game directory has to exist on disk before it
// is registered, because received files and the test's own files go below it.
class NetchanEnv : public testing::Environment
{
public:
	void SetUp() override
	{
		host.mempool = Mem_AllocPool("Zone Engine");
		host.developer = 3;
		host.realtime = 100.0;
		// The folder name matches the last part of gamedir below, so the engine and the tests mean
		// the same directory.
		Q_strncpy(host.gamefolder, "zirov", sizeof(host.gamefolder));
		BaseCmd_Init();
		Cmd_Init();
		Cvar_Init();
		FS_Init();
		root = Blackbox_TempDir("netchan");
		gamedir = root + "/zirov/";
		mkdir(gamedir.c_str(), 0755);
		FS_AddGameDirectory(gamedir.c_str(), FS_PATH_GAMEDIR);
		NET_Init();
		Netchan_Init();
	}

	void TearDown() override { Blackbox_RemoveDir(root); }

private:
	std::string root;
};

// Registered during static initialisation, before main runs the tests. GoogleTest owns the object
// from here and deletes it, so it must not be freed elsewhere.
static testing::Environment *const netchan_env = testing::AddGlobalTestEnvironment(new NetchanEnv);

static netadr_t Loopback(void)
{
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	return adr;
}

// An NA_IP address, unlike Loopback(), so what is sent to it never shows up in TakeLoop. Tests
// that use it look at channel state instead of datagrams.
static const netadr_t client_adr = Test_IP(127, 0, 0, 2, 27005); // nobody listens there

// Channels are large: each lives on the heap, zeroed, and gives its fragments back at the end.
struct Chan
{
	netchan_t *c;
	// The block is zeroed before Netchan_Setup because set-up also releases what an earlier use of
	// the channel left behind, and must find null pointers there. A Chan must not be copied: both
	// copies would clear and free the same channel, which is why Side holds a pointer.
	Chan(netsrc_t sock, netadr_t adr, int qport = 0)
	{
		c = (netchan_t *)calloc(1, sizeof(netchan_t));
		Netchan_Setup(sock, c, adr, qport);
	}
	~Chan()
	{
		// Fragments and split-packet slots are separate allocations hanging off the channel, so
		// they have to go before the channel itself is freed.
		Netchan_Clear(c);
		free(c);
	}
	netchan_t *operator->() { return c; }
};

// Counts a partly filled last byte as a whole one, so a message of 13 bits gives two bytes.
static std::string Bytes(const sizebuf_t *msg)
{
	return std::string((const char *)BF_GetData(msg), BF_GetNumBytesWritten(msg));
}

// Hands a datagram from `from` to the channel as the server's packet intake does.
static bool Deliver(netchan_t *chan, const std::string &data, netadr_t from)
{
	// The message is sized to the datagram, not to the buffer, so a cut packet runs out of data
	// instead of reading what an earlier delivery left. Whatever Netchan_Process does not consume
	// stays in net_message for the caller to parse or measure.
	memcpy(net_message_buffer, data.data(), data.size());
	BF_Init(&net_message, "NetMessage", net_message_buffer, (int)data.size());
	net_from = from;
	return Netchan_Process(chan, &net_message) != 0;
}

struct Frag
{
	// The fragment's number in the high 16 bits and the number of fragments in its set in the low
	// 16; see FRAGID. Zero means that the stream has no fragment to store.
	uint32_t id;
	// Both in bits. The offset counts from the first bit after the descriptors, not from the start
	// of the packet.
	int32_t offset, length;
};

// A packet as a client sends it: sequence and acknowledgement words, qport, descriptors, data.
static std::string ClientPacket(uint32_t seq, uint32_t ack, const std::vector<const Frag *> &frags = {}, const std::string &payload = "")
{
	alignas(4) static byte buf[NET_MAX_MESSAGE];
	sizebuf_t msg;
	BF_Init(&msg, "test", buf, sizeof(buf));
	// Descriptors are written when two entries are given and at least one is not null; index 0 is
	// the normal stream and index 1 the file stream. With the default empty vector the packet is a
	// plain one of 10 header bytes and the payload.
	const bool fragmented = frags.size() == 2 && (frags[0] || frags[1]);
	// Bit 31 marks reliable data and bit 30 marks fragments. Both are set together, as a fragment
	// travels as reliable data, so sequence 1 becomes 0xC0000001 on the wire.
	BF_WriteLong(&msg, (int32_t)(seq | (fragmented ? 3u << 30 : 0)));
	BF_WriteLong(&msg, (int32_t)ack);
	// The caller puts the reliable acknowledgement into bit 31 of this word itself, as in 12 | 1u
	// << 31.
	BF_WriteWord(&msg, 1234);
	if (fragmented) {
		for (const Frag *f : frags) {
			// One presence byte per stream, followed by 12 descriptor bytes if it is 1. An absent
			// stream still takes its byte, otherwise the second stream would be read as the first.
			BF_WriteByte(&msg, f ? 1 : 0);
			if (!f)
				continue;
			BF_WriteLong(&msg, (int32_t)f->id);
			BF_WriteLong(&msg, f->offset);
			BF_WriteLong(&msg, f->length);
		}
	}
	BF_WriteBytes(&msg, payload.data(), (int)payload.size());
	return Bytes(&msg);
}

// True starts capturing standard output, false ends it and returns the text. GoogleTest allows one
// stdout capture at a time, so the calls must alternate.
static std::string Capture(bool start)
{
	if (start) {
		testing::internal::CaptureStdout();
		return "";
	}
	return testing::internal::GetCapturedStdout();
}

// The next datagram the loopback queue holds for the client side.
static std::string TakeLoop(void)
{
	alignas(4) static byte buf[NET_MAX_MESSAGE];
	netadr_t from;
	size_t len = 0;
	// An empty string stands for an empty queue, which is what ends the draining loops in the
	// tests.
	return NET_GetPacket(NS_CLIENT, &from, buf, &len) ? std::string((char *)buf, len) : std::string();
}

static uint32_t Word(const std::string &s, size_t at)
{
	// Copied out because a position inside a string need not be aligned for a 32-bit read. The
	// value is in the host's byte order, which matches the wire on a little-endian machine.
	uint32_t v;
	memcpy(&v, s.data() + at, 4);
	return v;
}

TEST(Netchan, FreshChannelSendsPaddedHeader)
{
	Chan chan(NS_SERVER, Loopback());
	// Adding 44 bytes gives 0x8000001C, past the largest signed 32-bit value, so the total has to
	// be counted as an unsigned number. The 44 are the 16-byte packet and 28 bytes of IP and UDP
	// headers.
	chan->flow[FLOW_OUTGOING].totalbytes = 0x7FFFFFF0; // a long session's count
	Netchan_Transmit(chan.c, 0, NULL);
	EXPECT_EQ(chan->flow[FLOW_OUTGOING].totalbytes, 0x7FFFFFF0u + 16 + 28);
	const std::string pkt = TakeLoop();
	ASSERT_EQ(pkt.size(), 16u);
	EXPECT_EQ(Word(pkt, 0), 1u);
	EXPECT_EQ(Word(pkt, 4), 0u);
	// The header is 8 bytes; a packet without data is filled up to 16 with bytes of value 1, which
	// a message parser skips as padding.
	EXPECT_EQ(pkt.substr(8), std::string(8, '\x01'));
	EXPECT_EQ(chan->outgoing_sequence, 2u);
}

// Leaves `fill` in the stack where the caller's next call will have its frames.
static __attribute__((noinline)) void DirtyStack(byte fill)
{
	// Larger than a whole message buffer, so a buffer that the next call puts on its stack falls
	// inside the filled area. The asm line makes the compiler treat the array as used; without it
	// the memset could be dropped as a dead store.
	byte junk[NET_MAX_MESSAGE + 32768];
	memset(junk, fill, sizeof(junk));
	asm volatile("" : : "r"(junk) : "memory");
}

// Must stay a separate, non-inlined function: DirtyStack and the transmit call are both made from
// this frame, so their own frames start at the same depth and overlap.
static __attribute__((noinline)) std::string SendOverDirtyStack(bool compress, byte fill)
{
	static const byte data[2] = { 0x5A, 0x1F };
	Chan chan(NS_SERVER, Loopback());
	chan->compress = compress;
	DirtyStack(fill);
	// 13 bits do not fill two bytes, so some bits of the packet's last byte belong to no field. If
	// the send path left them unset they would carry the fill value, and the three runs of the
	// test would differ.
	Netchan_TransmitBits(chan.c, 13, data); // the packet ends 3 bits into its last byte
	return TakeLoop();
}

TEST(Netchan, BitsAfterTheDataAreZero)
{
	for (bool compress : { false, true }) {
		const std::string clean = SendOverDirtyStack(compress, 0x00);
		EXPECT_EQ(SendOverDirtyStack(compress, 0xFF), clean) << compress;
		EXPECT_EQ(SendOverDirtyStack(compress, 0xA5), clean) << compress;
	}
}

// The accepted packets are 3 and 5. A repeated 5, a late 4, a 6 from another port and a 7 cut to 6
// bytes must all leave the counters alone, which the sequence of 5 and the good count of 2 confirm
// afterwards.
TEST(Netchan, SequenceGapsDuplicatesAndStrangers)
{
	Chan chan(NS_SERVER, client_adr, 1234);
	Cvar_Set("net_showdrop", "1");
	Capture(true);
	EXPECT_TRUE(Deliver(chan.c, ClientPacket(3, 0), client_adr));
	EXPECT_TRUE(Deliver(chan.c, ClientPacket(5, 0), client_adr));
	EXPECT_EQ(net_drop, 1);
	EXPECT_EQ(chan->drop_count, 2); // one per gap: 1..2 and 4
	EXPECT_FALSE(Deliver(chan.c, ClientPacket(5, 0), client_adr));
	EXPECT_FALSE(Deliver(chan.c, ClientPacket(4, 0), client_adr));
	EXPECT_FALSE(Deliver(chan.c, ClientPacket(6, 0), Test_IP(127, 0, 0, 2, 27006))); // another port
	EXPECT_FALSE(Deliver(chan.c, ClientPacket(7, 0).substr(0, 6), client_adr));  // cut header
	const std::string out = Capture(false);
	Cvar_Set("net_showdrop", "0");
	EXPECT_EQ(chan->incoming_sequence, 5);
	EXPECT_EQ(chan->good_count, 2);
	EXPECT_TRUE(Contains(out, "127.0.0.2:27005:Dropped 1 packets at 5")) << out;
	EXPECT_TRUE(Contains(out, "127.0.0.2:27005:duplicate packet 5 at 5")) << out;
	EXPECT_TRUE(Contains(out, "127.0.0.2:27005:out of order packet 4 at 5")) << out;
	EXPECT_TRUE(Netchan_QportMatches(chan.c, 1234));
	// Only the low 16 bits are compared: 1234 - 65536 is -64302, which has the same low 16 bits as
	// 1234.
	EXPECT_TRUE(Netchan_QportMatches(chan.c, 1234 - 65536)); // read back as a signed 16-bit value
	EXPECT_FALSE(Netchan_QportMatches(chan.c, 1235));

	// a peer may acknowledge any 31-bit sequence
	EXPECT_TRUE(Deliver(chan.c, ClientPacket(8, 0x7FFFFFFF), client_adr));
	// The second packet arrives while the stored acknowledgement is already the largest 31-bit
	// value, so arithmetic on the previous acknowledgement is exercised at its limit too.
	EXPECT_TRUE(Deliver(chan.c, ClientPacket(9, 0x7FFFFFFF), client_adr));
	EXPECT_EQ(chan->incoming_acknowledged, 0x7FFFFFFF);
}

// Sends one packet toward the client address (the socket is closed: nothing leaves the process).
static void Send(netchan_t *chan)
{
	Netchan_Transmit(chan, 0, NULL);
}

// The reliable bit flips with each new reliable message, and the peer echoes the bit it last saw.
// Here the channel's bit becomes 1 with packet 10. An acknowledgement of 11 that still carries bit
// 0 proves that 10 was lost, since a later packet got through; until then the message is held and
// not repeated.
TEST(Netchan, ResendAfterALaterAcknowledgement)
{
	Chan chan(NS_SERVER, client_adr, 1234);
	for (int i = 1; i <= 9; i++)
		Send(chan.c);
	BF_WriteString(&chan->message, "reliable");
	Send(chan.c); // packet 10 carries it
	EXPECT_EQ(chan->last_reliable_sequence, 10u);
	EXPECT_EQ(chan->reliable_sequence, 1);
	Send(chan.c); // 11: still in flight, not due again
	EXPECT_EQ(chan->last_reliable_sequence, 10u);

	ASSERT_TRUE(Deliver(chan.c, ClientPacket(1, 11), client_adr)); // 11 seen, old bit
	EXPECT_NE(chan->reliable_length, 0);
	Send(chan.c); // 12 sends it again
	EXPECT_EQ(chan->last_reliable_sequence, 12u);
	// The echoed bit now equals the channel's, so the message is known to have arrived and its
	// buffer is released.
	ASSERT_TRUE(Deliver(chan.c, ClientPacket(2, 12 | 1u << 31), client_adr));
	EXPECT_EQ(chan->reliable_length, 0);
}

// A long session's counters wrap as unsigned numbers; the wire keeps the low 30 bits.
TEST(Netchan, OutgoingSequenceWraps)
{
	// All three starting values have the same low 30 bits, so each gives the wire word 0xBFFFFFFF:
	// 0x3FFFFFFF with the reliable bit on top. The channel's own counter keeps the full 32 bits,
	// and 0xFFFFFFFF goes on to 0.
	for (uint32_t from : { 0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu }) {
		Chan chan(NS_SERVER, Loopback());
		chan->outgoing_sequence = from;
		chan->flow[FLOW_OUTGOING].current = 0xFFFFFFFFu;
		BF_WriteString(&chan->message, "reliable");
		Send(chan.c);
		EXPECT_EQ(Word(TakeLoop(), 0), (from & 0x3FFFFFFF) | 1u << 31) << from;
		EXPECT_EQ(chan->outgoing_sequence, from + 1) << from;
		EXPECT_EQ(chan->last_reliable_sequence, from) << from;
		EXPECT_EQ(chan->flow[FLOW_OUTGOING].current, 0u) << from;
		// The statistics form a ring indexed by the flow counter, so the packet counted as
		// 0xFFFFFFFF lands in the last slot. Its size is 8 + 9 + 28 = 45, where 9 is the text with
		// its terminator; at 17 bytes the packet needs no padding.
		EXPECT_EQ(chan->flow[FLOW_OUTGOING].stats[MAX_LATENT - 1].size, 8 + 9 + 28) << from; // header, the message, UDP
	}
}

TEST(Netchan, AcknowledgementClearsOnlyAfterThePreviousOne)
{
	// The reliable message leaves in packet 10. A matching bit releases it if the acknowledgement
	// stored before this packet had reached at least 9, the one just before it. After 8 the
	// message stays, although the incoming packet itself acknowledges 10.
	for (uint32_t previous : { 8u, 9u }) {
		Chan chan(NS_SERVER, client_adr, 1234);
		for (int i = 1; i <= 9; i++)
			Send(chan.c);
		BF_WriteString(&chan->message, "reliable");
		Send(chan.c); // packet 10
		ASSERT_TRUE(Deliver(chan.c, ClientPacket(1, previous), client_adr));
		ASSERT_TRUE(Deliver(chan.c, ClientPacket(2, 10 | 1u << 31), client_adr));
		EXPECT_EQ(chan->reliable_length == 0, previous == 9) << previous;
	}
}

TEST(Netchan, RateAndLoopbackChoke)
{
	Chan chan(NS_SERVER, client_adr);
	chan->rate = 10000;
	host.realtime = 200.0;
	chan->cleartime = 199.0;
	static byte data[964];
	// With 28 bytes of IP and UDP headers the packet counts as 1000 bytes, which takes 0.1 s at
	// 10000 bytes per second. The old cleartime of 199.0 lies in the past, so the cost is added to
	// the current time: 200.0 + 0.1.
	Netchan_Transmit(chan.c, sizeof(data), data); // 8 header bytes + 964 = 972
	EXPECT_NEAR(chan->cleartime, 200.1, 1e-5);
	EXPECT_FALSE(Netchan_CanPacket(chan.c));
	host.realtime = 200.2;
	EXPECT_TRUE(Netchan_CanPacket(chan.c));

	Chan loop(NS_SERVER, Loopback());
	loop->cleartime = 1e9;
	EXPECT_TRUE(Netchan_CanPacket(loop.c));
	// Set again so that the next check does not depend on what the previous call did to cleartime.
	loop->cleartime = 1e9;
	Cvar_Set("net_chokeloop", "1");
	EXPECT_FALSE(Netchan_CanPacket(loop.c));
	Cvar_Set("net_chokeloop", "0");
	TakeLoop();
}

TEST(Netchan, ReliableMessagesThatCannotTravelWholeGoAsFragments)
{
	std::mt19937 rng(7);
	// A split packet loses 18 bytes of every part to its header. At 1400 that leaves 1382, and
	// 79008 bytes with the channel header make 58 parts. At 100 it leaves 82, and 21008 bytes
	// would need 257 parts, more than the 8-bit part count can express.
	const struct { bool compress, split; uint32_t maxpacket; int bytes; bool whole; } cases[] = {
		{ false, false, 0, 60000, true },
		{ false, false, 0, 65480, false }, // with its header beyond one datagram
		{ true, false, 0, 60000, true },
		{ true, false, 0, 65000, false },  // random bytes grow past one datagram when coded
		{ false, true, 1400, 79000, true }, // 58 parts
		{ false, true, 100, 21000, false }, // more than 255 parts of 82 bytes
		{ false, true, 0, 21000, false },   // maxpacket counts as 100 at least
	};
	for (const auto &c : cases) {
		Chan chan(NS_SERVER, Loopback());
		chan->compress = c.compress;
		chan->split = c.split;
		chan->maxpacket = c.maxpacket;
		for (int i = 0; i < c.bytes; i++)
			BF_WriteByte(&chan->message, (int)(rng() & 0xFF));
		Capture(true);
		Send(chan.c);
		Capture(false);
		size_t longest = 0;
		for (std::string d; !(d = TakeLoop()).empty();)
			longest = d.size() > longest ? d.size() : longest;
		EXPECT_LE(longest, (size_t)NET_MAX_DATAGRAM) << c.bytes;
		EXPECT_EQ(BF_GetNumBitsWritten(&chan->message), 0) << c.bytes;
		// Either way the message buffer is emptied. Whole, all of it moves into the reliable
		// buffer; otherwise it is cut into fragments and the reliable buffer holds at most the
		// first of them, with reliable_fragment set.
		EXPECT_EQ(chan->reliable_length == c.bytes * 8, c.whole) << c.bytes;
		EXPECT_EQ(chan->reliable_fragment[FRAG_NORMAL_STREAM] != 0, !c.whole) << c.bytes;
		EXPECT_LE(chan->reliable_length, c.whole ? c.bytes * 8 : MAX_RELIABLE_PAYLOAD * 8) << c.bytes;
	}

	// unreliable data that would not arrive is left out of the packet
	Chan chan(NS_SERVER, Loopback());
	// As large as a whole datagram, so the 8 header bytes alone make it too long. The data is
	// dropped but the packet still goes out, padded to 16 bytes, so sequence and acknowledgement
	// keep moving.
	static byte big[NET_MAX_DATAGRAM];
	Capture(true);
	Netchan_Transmit(chan.c, sizeof(big), big);
	const std::string out = Capture(false);
	EXPECT_TRUE(Contains(out, "Netchan_Transmit: unreliable message overflow")) << out;
	EXPECT_EQ(TakeLoop().size(), 16u);
}

static std::vector<int> FragmentSizes(const fragbufwaiting_t *wait)
{
	std::vector<int> sizes;
	for (const fragbuf_t *f = wait ? wait->fragbufs : NULL; f; f = f->next)
		sizes.push_back(BF_GetNumBytesWritten(&f->frag_message) + (f->isbuffer ? 0 : f->size));
	return sizes;
}

TEST(NetchanFragments, BlockSizes)
{
	alignas(4) static byte buf[3000];
	sizebuf_t msg;
	const struct { const char *blocksize; std::vector<int> sizes; } cases[] = {
		{ "1024", { 1024, 1024, 952 } },
		{ "5", std::vector<int>(187, 16) }, // 187 * 16 = 2992, then 8
		{ "2000", { 1199, 1199, 602 } },    // a fragment must fit a packet's reliable data
	};
	// The block size is limited at both ends: 5 is raised to 16 and 2000 is cut to 1199. The last
	// fragment takes the remainder, such as 3000 - 2 * 1024 = 952.
	for (const auto &c : cases) {
		Cvar_Set("net_blocksize", c.blocksize);
		Chan chan(NS_SERVER, client_adr);
		BF_Init(&msg, "big", buf, sizeof(buf));
		BF_SeekToBit(&msg, sizeof(buf) * 8);
		Netchan_CreateFragments(true, chan.c, &msg);
		std::vector<int> expect = c.sizes;
		if (!strcmp(c.blocksize, "5"))
			expect.push_back(8);
		EXPECT_EQ(FragmentSizes(chan->waitlist[FRAG_NORMAL_STREAM]), expect) << c.blocksize;
	}
	Cvar_Set("net_blocksize", "1024");

	Chan chan(NS_SERVER, client_adr);
	static byte file[1000];
	ASSERT_EQ(Netchan_CreateFileFragmentsFromBuffer(true, chan.c, "a.txt", file, sizeof(file)), 1);
	const fragbufwaiting_t *wait = chan->waitlist[FRAG_FILE_STREAM];
	ASSERT_NE(wait, nullptr);
	// The name and its terminator travel in front of the data in the first fragment, so 1006 bytes
	// are cut into 512 and 494. The file stream uses 512 here although net_blocksize is 1024.
	EXPECT_EQ(FragmentSizes(wait), (std::vector<int> { 512, 494 })); // 6 name bytes and 506 data bytes first
	EXPECT_EQ(wait->fragbufs->size, 506);
	EXPECT_EQ(std::string((char *)wait->fragbufs->frag_message_buf), "a.txt");
	// A name of 64 characters is refused, and so is a file that does not exist. Both return 0, and
	// the caller has to treat that as nothing queued.
	EXPECT_EQ(Netchan_CreateFileFragmentsFromBuffer(true, chan.c, std::string(64, 'n').c_str(), file, 10), 0);
	EXPECT_EQ(Netchan_CreateFileFragments(true, chan.c, "missing.bin"), 0);
}

// A peer that keeps asking for data cannot make its channel hold more than a bounded number of
// waiting groups, on either stream.
TEST(NetchanFragments, WaitingGroupsAreCapped)
{
	Chan chan(NS_SERVER, client_adr);
	alignas(4) static byte buf[100];
	static byte file[10];
	int files = 0;
	std::string out = Blackbox_CaptureStdout([&] {
		for (int i = 0; i < 100; i++) {
			sizebuf_t msg;
			BF_Init(&msg, "ask", buf, sizeof(buf));
			BF_SeekToBit(&msg, sizeof(buf) * 8);
			Netchan_CreateFragments(true, chan.c, &msg);
			// The return value is 1 for a queued file and 0 for a dropped one, so the sum counts
			// what was really accepted out of 100 attempts.
			files += Netchan_CreateFileFragmentsFromBuffer(true, chan.c, "f.bin", file, sizeof(file));
		}
	});
	for (int stream : { FRAG_NORMAL_STREAM, FRAG_FILE_STREAM }) {
		int groups = 0;
		for (const fragbufwaiting_t *w = chan->waitlist[stream]; w; w = w->next)
			groups++;
		EXPECT_EQ(groups, 32) << stream;
	}
	EXPECT_EQ(files, 32) << "a dropped file is not reported as queued";
	EXPECT_TRUE(Contains(out, "has too much data waiting")) << out;
	EXPECT_TRUE(Netchan_FragmentsQueued(chan.c, FRAG_NORMAL_STREAM));
}

// One normal-stream fragment of `length` bits at `offset` inside `payload`.
static bool DeliverFragment(netchan_t *chan, uint32_t seq, const Frag &f, const std::string &payload, int stream = FRAG_NORMAL_STREAM)
{
	std::vector<const Frag *> frags = { NULL, NULL };
	frags[stream] = &f;
	return Deliver(chan, ClientPacket(seq, 0, frags, payload), client_adr);
}

// FRAGID(1, 3) is 0x00010003: the first of three. Numbers start at 1.
#define FRAGID(number, count) ((uint32_t)(number) << 16 | (count))

TEST(NetchanFragments, LyingDescriptorsDropThePacket)
{
	const std::string payload(200, 'p'); // 1600 bits after the header
	// Each row breaks one rule and keeps the rest plausible. For example, offset 8 with length
	// 1600 ends at bit 1608 of 1600, and 0x7FFFFFF0 + 64 exceeds a signed 32-bit number, so a
	// check that adds the two without care would see a negative end and accept it.
	const struct { Frag frag; const char *why; } bad[] = {
		{ { FRAGID(1, 1), -8, 8 }, "negative offset" },
		{ { FRAGID(1, 1), 0, 0 }, "empty" },
		{ { FRAGID(1, 1), 0, -8 }, "negative length" },
		{ { FRAGID(1, 1), 8, 1600 }, "past the data" },
		{ { FRAGID(1, 1), 0x7FFFFFF0, 64 }, "offset overflow" },
		{ { FRAGID(1, 0), 0, 8 }, "count of zero" },
		{ { FRAGID(0, 2), 0, 8 }, "number zero" },
		{ { FRAGID(3, 2), 0, 8 }, "number above the count" },
		{ { FRAGID(1, 60000), 0, 8 }, "count above the cap" },
	};
	for (const auto &b : bad) {
		Chan chan(NS_SERVER, client_adr, 1234);
		Capture(true);
		EXPECT_FALSE(DeliverFragment(chan.c, 1, b.frag, payload)) << b.why;
		Capture(false);
		// A descriptor has to be checked before the sequence is stored. A refused packet that had
		// advanced it would make the channel acknowledge data it never took.
		EXPECT_EQ(chan->incoming_sequence, 0) << b.why; // nothing was taken from the packet
		EXPECT_EQ(chan->incoming_reliable_sequence, 0) << b.why;
		EXPECT_EQ(chan->incomingbufs[FRAG_NORMAL_STREAM], nullptr) << b.why;
	}

	Chan chan(NS_SERVER, client_adr, 1234);
	// One byte over the limit, with enough payload behind it that the size is the only reason to
	// refuse.
	Frag big = { FRAGID(1, 1), 0, FRAGMENT_MAX_SIZE * 8 + 8 };
	Capture(true);
	EXPECT_FALSE(DeliverFragment(chan.c, 1, big, std::string(FRAGMENT_MAX_SIZE + 10, 'x'))) << "larger than a fragment";
	// stream 1 is described inside stream 0's bits
	Frag f0 = { FRAGID(1, 2), 0, 64 }, f1 = { FRAGID(1, 1), 32, 64 };
	EXPECT_FALSE(Deliver(chan.c, ClientPacket(1, 0, { &f0, &f1 }, payload), client_adr)) << "overlapping streams";
	const std::string out = Capture(false);
	EXPECT_TRUE(Contains(out, "bad fragment descriptor")) << out;

	// a fragment of another set while one is being collected
	Frag first = { FRAGID(1, 3), 16, 64 };
	// Sequence 1 is still acceptable because the two packets refused above did not use it up. The
	// same holds for sequence 2 below, which is refused with a foreign set and then accepted with
	// the right one.
	EXPECT_TRUE(DeliverFragment(chan.c, 1, first, payload));
	EXPECT_EQ(BF_GetNumBitsLeft(&net_message), 1600 - 64); // cut out of the packet
	// The set being collected has three fragments and this one claims four, so it cannot belong to
	// it. Storing it would mix two messages.
	Frag other = { FRAGID(2, 4), 0, 64 };
	Capture(true);
	EXPECT_FALSE(DeliverFragment(chan.c, 2, other, payload));
	Capture(false);
	Frag second = { FRAGID(2, 3), 0, 64 };
	EXPECT_TRUE(DeliverFragment(chan.c, 2, second, payload));
	// Fragments 1 and 2 of 3 are stored; the set is not ready until the third arrives.
	EXPECT_FALSE(Netchan_IncomingReady(chan.c));
	// a zero id only cuts the bits out
	Frag none = { 0, 8, 16 };
	EXPECT_TRUE(DeliverFragment(chan.c, 3, none, payload));
	EXPECT_EQ(BF_GetNumBitsLeft(&net_message), 1600 - 16);
}

TEST(NetchanFragments, OneMessageIsCapped)
{
	Chan chan(NS_SERVER, client_adr, 1234);
	const std::string payload(FRAGMENT_MAX_SIZE, 'm');
	const int fits = MAX_INCOMING_MESSAGE / FRAGMENT_MAX_SIZE;
	uint32_t seq = 1;
	for (int i = 1; i <= fits; i++) {
		Frag f = { FRAGID(i, 100), 0, FRAGMENT_MAX_SIZE * 8 };
		// The fragment takes up the entire payload, so the return value is false even for an
		// accepted packet. Acceptance is read from incoming_sequence instead.
		DeliverFragment(chan.c, seq, f, payload); // false: nothing is left to parse
		ASSERT_EQ(chan->incoming_sequence, (int)seq++) << i;
	}
	Frag over = { FRAGID(fits + 1, 100), 0, FRAGMENT_MAX_SIZE * 8 };
	Capture(true);
	DeliverFragment(chan.c, seq, over, payload);
	Capture(false);
	// The sequence still names the last fragment that fitted, so the one over the limit was
	// refused as a whole packet.
	EXPECT_EQ(chan->incoming_sequence, (int)seq - 1);
	Netchan_Clear(chan.c); // what dropping the client does
	EXPECT_EQ(chan->incomingbufs[FRAG_NORMAL_STREAM], nullptr);
}

// A complete one-fragment file set on the file stream.
static bool DeliverFile(netchan_t *chan, uint32_t seq, const std::string &body)
{
	// The body is the file name, a zero byte and the contents. Number 1 of 1 completes the set
	// with this single packet.
	Frag f = { FRAGID(1, 1), 0, (int32_t)body.size() * 8 };
	return DeliverFragment(chan, seq, f, body, FRAG_FILE_STREAM);
}

// The filter is a plain function pointer that carries no data, so its answer comes from this
// variable.
static bool uploads_on = true;
static qboolean UploadsAllowed(void)
{
	return uploads_on;
}

TEST(NetchanFragments, ReceivedFiles)
{
	mkdir((gamedir + "downloaded").c_str(), 0755);
	mkdir((gamedir + "downloaded/adir").c_str(), 0755);
	Blackbox_WriteFile(gamedir + "downloaded/old.txt", "old");
	const std::string name_only = std::string("x.txt") + '\0';
	// The flag `stored` is what Netchan_CopyFileFragments returns, not proof of a write: for
	// old.txt it is true although the existing contents are kept. Bodies are built as std::string
	// with an explicit zero because a literal alone would end at it.
	const struct { std::string body; bool stored; const char *says; } cases[] = {
		{ std::string("new.txt") + '\0' + "hello", true, "" },
		{ std::string("sub/deep.bin") + '\0' + std::string(300, '\xFE'), true, "" },
		{ name_only, true, "" }, // an empty file
		{ "unterminated", false, "File fragment received with no filename" },
		{ std::string("\0data", 5), false, "File fragment received with no filename" },
		{ std::string("../escape.txt") + '\0' + "x", false, "File fragment received with relative path" },
		{ std::string("a/.hidden") + '\0' + "x", false, "File fragment received with relative path" },
		{ std::string("c:x") + '\0' + "x", false, "File fragment received with relative path" },
		{ std::string("old.txt") + '\0' + "replaced", true, "Can't download downloaded/old.txt, already exists" },
		{ std::string("adir") + '\0' + "x", false, "couldn't store downloaded/adir" },
	};
	for (const auto &c : cases) {
		Chan chan(NS_SERVER, client_adr, 1234);
		Capture(true);
		DeliverFile(chan.c, 1, c.body);
		const bool ready = Netchan_IncomingReady(chan.c);
		EXPECT_FALSE(Netchan_CopyNormalFragments(chan.c, &net_message));
		EXPECT_EQ(Netchan_CopyFileFragments(chan.c, &net_message) != 0, c.stored) << c.body;
		const std::string out = Capture(false);
		EXPECT_TRUE(ready) << c.body;
		EXPECT_TRUE(Contains(out, c.says)) << c.body << "\n" << out;
		// Stored or refused, the set must leave the channel. Fragments left behind would keep the
		// stream occupied and block the next upload.
		EXPECT_FALSE(Netchan_IncomingReady(chan.c)) << c.body;
		EXPECT_EQ(chan->incomingbufs[FRAG_FILE_STREAM], nullptr) << c.body;
	}
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/new.txt"), "hello");
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/sub/deep.bin"), std::string(300, '\xFE'));
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/old.txt"), "old");
	struct stat st;
	// Seen from the downloaded directory, ../escape.txt would be this path in the game directory.
	EXPECT_NE(stat((gamedir + "escape.txt").c_str(), &st), 0);

	// with uploads off the fragments are cut out and never stored
	uploads_on = false;
	Netchan_SetUploadFilter(UploadsAllowed);
	Chan chan(NS_SERVER, client_adr, 1234);
	Capture(true);
	DeliverFile(chan.c, 1, std::string("refused.txt") + '\0' + "x");
	const std::string out = Capture(false);
	EXPECT_TRUE(Contains(out, "file upload refused")) << out;
	EXPECT_FALSE(Netchan_IncomingReady(chan.c));
	// The filter belongs to the whole program and not to the channel; left in place, it would act
	// on the uploads of later tests.
	Netchan_SetUploadFilter(NULL);
	uploads_on = true;
}

// The next datagram the loopback queue holds for a side.
static std::string TakeLoopFor(netsrc_t sock)
{
	alignas(4) static byte buf[NET_MAX_MESSAGE];
	netadr_t from;
	size_t len = 0;
	return NET_GetPacket(sock, &from, buf, &len) ? std::string((char *)buf, len) : std::string();
}

TEST(NetchanFragments, UploadOverTheCapIsRefusedWhileTheChannelFlows)
{
	mkdir((gamedir + "downloaded").c_str(), 0755);
	Cvar_Set("net_blocksize", "512");
	Chan server(NS_SERVER, Loopback()), client(NS_CLIENT, Loopback());
	// 261 fragments, the cap passed at the 257th; the next upload waits behind it
	const std::string big(MAX_INCOMING_FILE + 2000, 'b'), small = "small";
	ASSERT_EQ(Netchan_CreateFileFragmentsFromBuffer(false, client.c, "big.bin", (const byte *)big.data(), (int)big.size()), 1);
	ASSERT_EQ(Netchan_CreateFileFragmentsFromBuffer(false, client.c, "after.bin", (const byte *)small.data(), (int)small.size()), 1);

	int sent = 0, files = 0, refused_at = -1; // messages sent when the refusal began
	std::vector<int> got;
	Capture(true);
	// Stops once the second file is in, all sent numbers have been received, the refusal has been
	// seen and ten more messages were sent after it. The step limit turns a stalled channel into a
	// failed expectation instead of an endless loop.
	for (int step = 0; step < 3000 && (!files || (int)got.size() < sent || refused_at < 0 || sent < refused_at + 10); step++) {
		host.realtime += 0.01;
		if (step % 5 == 0) {
			BF_WriteByte(&client->message, 0xA5);
			BF_WriteLong(&client->message, sent++);
		}
		Netchan_Transmit(client.c, 0, NULL);
		if (Deliver(server.c, TakeLoopFor(NS_SERVER), Loopback())) {
			// Bytes other than the 0xA5 marker are skipped, which steps over the padding of short
			// packets. A number's own bytes are read as a unit and so cannot be taken for a
			// marker.
			while (BF_GetNumBitsLeft(&net_message) >= 8 && !net_message.bOverflow)
				if (BF_ReadByte(&net_message) == 0xA5)
					got.push_back(BF_ReadLong(&net_message));
		}
		if (refused_at < 0 && server->incomingrefused)
			refused_at = sent;
		if (Netchan_CopyFileFragments(server.c, &net_message))
			files++;
		// The reply carries the acknowledgement. Without it the client would never release its
		// current reliable data and no further fragment would leave.
		Netchan_Transmit(server.c, 0, NULL);
		Deliver(client.c, TakeLoopFor(NS_CLIENT), Loopback());
	}
	const std::string out = Capture(false);
	Cvar_Set("net_blocksize", "1024");

	std::vector<int> expect(sent);
	for (int i = 0; i < sent; i++)
		expect[i] = i;
	EXPECT_EQ(got, expect);
	EXPECT_GE(refused_at, 0);
	EXPECT_GE(sent, refused_at + 10); // and they went on flowing after the refusal
	EXPECT_EQ(files, 1);
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/after.bin"), small);
	struct stat st;
	EXPECT_NE(stat((gamedir + "downloaded/big.bin").c_str(), &st), 0);
	const std::string refused = "loopback: file upload over 131072 bytes refused";
	EXPECT_TRUE(Contains(out, refused)) << out;
	// The first and the last occurrence are at the same place, so the text is there exactly once
	// although fragments of the refused file keep coming.
	EXPECT_EQ(out.find(refused), out.rfind(refused)) << out; // once per upload
	EXPECT_EQ(server->incomingbufs[FRAG_FILE_STREAM], nullptr);
}

TEST(NetchanSplit, PartsAndReassembly)
{
	std::string packet(2500, 0);
	for (size_t i = 0; i < packet.size(); i++)
		packet[i] = (char)(i * 7);
	alignas(4) static byte data[NET_MAX_MESSAGE + 32];
	memcpy(data, packet.data(), packet.size());
	// A limit of 1000 leaves 982 bytes per part after the 18-byte header, and 2500 = 982 + 982 +
	// 536. Three parts also fit the loopback queue, which holds four datagrams.
	NetSplit_SendLong(NS_SERVER, packet.size(), data, Loopback(), 1000, 77, false);
	std::vector<std::string> parts;
	for (std::string p; !(p = TakeLoop()).empty();)
		parts.push_back(p);
	ASSERT_EQ(parts.size(), 3u);
	const size_t sizes[] = { 982, 982, 536 };
	for (size_t i = 0; i < 3; i++) {
		ASSERT_EQ(parts[i].size(), NETSPLIT_HEADER_SIZE + sizes[i]) << i;
		// The header is five fields: marker, total length, part size and packet id as 32-bit
		// words, then the part count and the index as one byte each. The part size stays 982 in
		// the last part as well, since index times part size gives the position in the packet.
		EXPECT_EQ((int32_t)Word(parts[i], 0), SPLIT_MARKER);
		EXPECT_EQ(Word(parts[i], 4), 2500u);
		EXPECT_EQ(Word(parts[i], 8), 982u);
		EXPECT_EQ(Word(parts[i], 12), 77u);
		EXPECT_EQ((byte)parts[i][16], 3);
		EXPECT_EQ((byte)parts[i][17], i);
	}

	// a channel holds no reassembly slots until the first part arrives
	Chan chan(NS_CLIENT, Loopback());
	netsplit_t *ns = &chan->netsplit;
	EXPECT_EQ(ns->packets, nullptr);
	netadr_t from = Loopback();
	auto Feed = [&](const std::string &part, std::string *out) {
		alignas(4) static byte buf[NET_MAX_MESSAGE];
		// NetSplit_GetLong takes the part and gives back the whole packet through the same buffer
		// and length, so each part is copied into a buffer of full message size.
		memcpy(buf, part.data(), part.size());
		size_t len = part.size();
		const bool done = NetSplit_GetLong(ns, &from, buf, &len, false);
		if (done)
			*out = std::string((char *)buf, len);
		return done;
	};
	std::string whole;
	Capture(true);
	// Parts arrive as 2, 2, a false index 5, 0 and 1. Neither the duplicate nor the bad part may
	// count towards the three that are needed, or the packet would be reported complete with a
	// hole in it.
	EXPECT_FALSE(Feed(parts[2], &whole));
	EXPECT_FALSE(Feed(parts[2], &whole)); // a duplicate
	std::string beyond = parts[0];
	beyond[17] = 5; // part 5 of 3
	EXPECT_FALSE(Feed(beyond, &whole));
	EXPECT_FALSE(Feed(parts[0], &whole));
	EXPECT_TRUE(Feed(parts[1], &whole));
	std::string huge = parts[0];
	const uint32_t part = 60000;
	memcpy(&huge[8], &part, 4);
	huge[12] = 78; // a new id in another slot
	huge[17] = 2;
	EXPECT_FALSE(Feed(huge, &whole)); // 2 * 60000 lies outside the buffer
	const std::string out = Capture(false);
	EXPECT_EQ(whole, packet);
	EXPECT_TRUE(Contains(out, "NetSplit_GetLong: dup packet from loopback")) << out;
	EXPECT_TRUE(Contains(out, "packet out fo bounds from loopback (part 982 index 5)")) << out;
	EXPECT_TRUE(Contains(out, "packet out fo bounds from loopback (part 60000 index 2)")) << out;

	// the slots go back to the pool with the channel's fragments (a client's drop) and at set-up
	for (bool setup : { false, true }) {
		Capture(true);
		Feed(parts[0], &whole);
		Capture(false);
		// The address is kept because the channel's pointer is cleared on release. Afterwards it
		// is only looked up in the pool, never followed.
		void *slots = ns->packets;
		ASSERT_TRUE(Mem_IsAllocatedExt(0, slots));
		if (setup)
			Netchan_Setup(NS_CLIENT, chan.c, Loopback(), 0);
		else
			Netchan_Clear(chan.c);
		EXPECT_EQ(ns->packets, nullptr) << setup;
		EXPECT_FALSE(Mem_IsAllocatedExt(0, slots)) << setup;
	}

	// the count travels in 8 bits: a packet that needs more parts is refused, not wrapped
	Capture(true);
	// Parts carry 82 bytes at this limit, so the length gives exactly 256 of them. That is the
	// smallest count that no longer fits 8 bits and would be sent as 0.
	NetSplit_SendLong(NS_SERVER, 256 * 82, data, Loopback(), 100, 1, false);
	EXPECT_TRUE(Contains(Capture(false), "need 256 parts, not sent"));
	EXPECT_TRUE(TakeLoop().empty());
}

static std::string Hex(const std::string &data)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (unsigned char b : data) {
		hex += digits[b >> 4];
		hex += digits[b & 15];
	}
	return hex;
}

// One fragmented packet spelled out: both streams' descriptors and fragments behind fixed
// sequences, then unreliable bits that end inside the last byte. A faster send path must leave
// these bytes as they are.
TEST(NetchanGolden, FragmentedPacket)
{
	// In the first line, 674523c1 is sequence 0x1234567 with bits 31 and 30 set, and ab890080 is
	// 0x89AB with the reliable bit. Then 01 03000100 00000000 00010000 describes fragment 1 of 3
	// at bit 0 with 256 bits, and 01 01000100 00010000 d0000000 the file fragment at bit 256 with
	// 208 bits: 6 name bytes and 20 data bytes.
	const struct { bool compress; const char *hex; } cases[] = {
		{ false,
			"674523c1ab89008001030001000000000000010000010100010000010000d0000000"
			"0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186672e62696e00f0edeae7e4e1dedbd8d5"
			"d2cfccc9c6c3c0bdbab7c315" },
		{ true, // the same header and descriptors, then the coded block with its 16-bit length
			"674523c1ab89008001030001000000000000010000010100010000010000d0000000"
			"003cd018508d17f267242e050e988fc6f02d4561dcdc0844c206b49f80a374991aee1b948233d10b829d0a63567912d0"
			"191ec2100903cc3f740fa38be5c16e03b07898dc0eae3ae78d93ca61612fb39dd888ac06963cf38e19cba4614c33ac18"
			"90f40aba38ed320315" },
	};
	alignas(4) static byte message[80];
	byte file[20];
	for (size_t i = 0; i < sizeof(message); i++)
		message[i] = (byte)(i * 37 + 11);
	for (size_t i = 0; i < sizeof(file); i++)
		file[i] = (byte)(0xF0 - i * 3);
	const byte unreliable[2] = { 0xC3, 0x15 };
	Cvar_Set("net_blocksize", "32");
	for (const auto &c : cases) {
		Chan chan(NS_SERVER, Loopback());
		chan->compress = c.compress;
		// The sequences are set by hand, so the header bytes are fixed and each byte of a word can
		// be told apart in the dump.
		chan->outgoing_sequence = 0x1234567;
		chan->incoming_sequence = 0x89AB;
		chan->incoming_reliable_sequence = 1;
		sizebuf_t msg;
		BF_Init(&msg, "golden", message, sizeof(message));
		BF_SeekToBit(&msg, sizeof(message) * 8);
		Netchan_CreateFragments(true, chan.c, &msg); // 32, 32 and 16 bytes
		ASSERT_EQ(Netchan_CreateFileFragmentsFromBuffer(true, chan.c, "g.bin", file, sizeof(file)), 1);
		Netchan_TransmitBits(chan.c, 13, unreliable);
		EXPECT_EQ(Hex(TakeLoop()), c.hex) << c.compress;
	}
	Cvar_Set("net_blocksize", "1024");
}

/*
 * Two channels over a lossy link.
 */

struct LinkConfig
{
	// Used in the test's name and in the names of the files it sends, so it must be unique and
	// made of letters and digits.
	const char *name;
	bool compress, split, splitcompress;
	int maxpacket;
	const char *blocksize;
};

// Records inside the streams: a reliable message carries its number and length and bytes made
// from them; unreliable data is checked for damage only.
enum { REC_RELIABLE = 0xA5, REC_UNRELIABLE = 0x5A };

static byte Pattern(uint32_t id, uint32_t i)
{
	// The i >> 8 term matters because i * 7 repeats every 256 bytes. Without it, two swapped
	// fragments of 1024 bytes would look the same; with it, byte 0 gives 0 and byte 256 gives 1
	// for id 0.
	return (byte)(id * 131 + i * 7 + (i >> 8));
}

// Takes 9 bytes plus len. A length of zero is valid and still delivers its number.
static void WriteRecord(sizebuf_t *msg, uint32_t id, uint32_t len)
{
	BF_WriteByte(msg, REC_RELIABLE);
	BF_WriteLong(msg, (int32_t)id);
	BF_WriteLong(msg, (int32_t)len);
	for (uint32_t i = 0; i < len; i++)
		BF_WriteByte(msg, Pattern(id, i));
}

struct Side
{
	const char *name;
	Chan *chan;
	netadr_t self;                  // net_from of what it sends
	std::vector<uint32_t> sizes;    // reliable messages it has to send, by number
	// Number of the next message to send. It advances when a record has been queued, so a message
	// that finds no room is tried again later and the order is kept.
	size_t next = 0;
	std::vector<uint32_t> received; // numbers of the messages it got, in order
	int bad_records = 0;
	int files = 0;
};

// The two directions use different transports. The server's channel sends UDP from the engine's
// socket to `peer`, while the client's channel sends over the loopback queue to the server side. A
// fresh fixture is built for each configuration, so every run starts from the same seed.
class NetchanLink : public testing::TestWithParam<LinkConfig>
{
protected:
	std::mt19937 rng { 20240521 };
	int peer = NET_INVALID_SOCKET; // the client's end of the UDP leg
	uint16_t peer_port = 0;
	std::deque<std::string> to_client, to_server;

	void SetUp() override
	{
		// Static, so the engine's socket is opened by the first configuration and used by the
		// others.
		static bool configured;
		if (!configured) {
			Cvar_Set("ip", "127.0.0.1");
			Cvar_Set("port", "0");
			Capture(true);
			NET_Config(true, true);
			Capture(false);
			configured = true;
		}
		const uint8_t lo[4] = { 127, 0, 0, 1 };
		uint8_t ip[4];
		peer = Platform_UDPSocket();
		ASSERT_NE(peer, NET_INVALID_SOCKET);
		// Collect reads until the socket reports that nothing is left; on a blocking socket that
		// last read would hang the test.
		ASSERT_TRUE(Platform_SetNonBlocking(peer));
		ASSERT_TRUE(Platform_Bind(peer, lo, 0));
		ASSERT_TRUE(Platform_GetSockName(peer, ip, &peer_port));
		Cvar_Set("net_blocksize", GetParam().blocksize);
	}

	void TearDown() override
	{
		Platform_CloseSocket(peer);
		Cvar_Set("net_blocksize", "1024");
	}

	// Everything each side has put on the wire since the last call.
	void Collect(void)
	{
		alignas(4) static byte buf[NET_MAX_MESSAGE];
		uint8_t ip[4];
		uint16_t port;
		for (int n; (n = Platform_RecvFrom(peer, buf, sizeof(buf), ip, &port)) >= 0;)
			to_client.emplace_back((char *)buf, n);
		netadr_t from;
		size_t len;
		while (NET_GetPacket(NS_SERVER, &from, buf, &len))
			to_server.emplace_back((char *)buf, len);
	}

	// Loses some, doubles some and hands the rest over out of order.
	std::vector<std::string> Shuffle(std::deque<std::string> &queue)
	{
		std::vector<std::string> out;
		while (!queue.empty()) {
			// Picks among the first four waiting, so a datagram can be overtaken by a few others.
			// The queue is emptied before returning, so reordering stays within what one Collect
			// gathered.
			const size_t pick = rng() % (queue.size() < 4 ? queue.size() : 4);
			std::string d = queue[pick];
			queue.erase(queue.begin() + pick);
			const unsigned roll = rng() % 100;
			// Out of 100, rolls 0 to 5 lose the datagram and 6 to 9 deliver it and also put a copy
			// at the back. The copy is rolled for again, so it can be lost or doubled in turn.
			if (roll < 6)
				continue;
			if (roll < 10)
				queue.push_back(d);
			out.push_back(d);
		}
		return out;
	}

	// Counts damage and does not assert, so one bad packet does not end the run. After an unknown
	// marker or a broken reliable record the position in the stream means nothing any more, and
	// parsing stops there.
	void Parse(Side &side, sizebuf_t *msg)
	{
		while (BF_GetNumBitsLeft(msg) >= 8 && !msg->bOverflow) {
			const int op = BF_ReadByte(msg);
			if (op == 1)
				continue; // padding
			if (op == REC_UNRELIABLE) {
				const int len = BF_ReadWord(msg);
				for (int i = 0; i < len; i++)
					if (BF_ReadByte(msg) != (byte)(len + i))
						side.bad_records++;
				continue;
			}
			if (op != REC_RELIABLE) {
				side.bad_records++;
				return;
			}
			const uint32_t id = (uint32_t)BF_ReadLong(msg), len = (uint32_t)BF_ReadLong(msg);
			// The length is checked before the loop, so a damaged one cannot send it through
			// billions of reads.
			bool intact = !msg->bOverflow && len <= NET_MAX_MESSAGE;
			for (uint32_t i = 0; intact && i < len; i++)
				intact = BF_ReadByte(msg) == Pattern(id, i);
			if (!intact || msg->bOverflow) {
				side.bad_records++;
				return;
			}
			side.received.push_back(id);
		}
	}

	void Receive(Side &side, const std::string &datagram)
	{
		std::string packet = datagram;
		if (packet.size() >= 4 && (int32_t)Word(packet, 0) == SPLIT_MARKER) {
			alignas(4) static byte buf[NET_MAX_MESSAGE];
			memcpy(buf, packet.data(), packet.size());
			size_t len = packet.size();
			netadr_t from = side.chan->c->remote_address;
			// Returns false until the last missing part is in. Only then is there a packet that
			// the channel can process.
			if (!NetSplit_GetLong(&side.chan->c->netsplit, &from, buf, &len, side.chan->c->splitcompress))
				return;
			packet.assign((char *)buf, len);
		}
		if (Deliver(side.chan->c, packet, side.chan->c->remote_address))
			Parse(side, &net_message);
		// Asked even when Deliver returned false, because a packet that held nothing but a
		// fragment leaves nothing to parse and yet may complete a set. It comes after the parse
		// above since it refills net_message with the assembled message.
		if (Netchan_CopyNormalFragments(side.chan->c, &net_message))
			Parse(side, &net_message);
		if (Netchan_CopyFileFragments(side.chan->c, &net_message))
			side.files++;
	}

	void SendSome(Side &side)
	{
		netchan_t *c = side.chan->c;
		if (side.next < side.sizes.size() && rng() % 3 == 0) {
			const uint32_t id = (uint32_t)side.next, len = side.sizes[side.next];
			if (len == 3000) {
				// an explicit fragment group behind whatever the message holds
				alignas(4) static byte buf[4000];
				sizebuf_t msg;
				BF_Init(&msg, "frags", buf, sizeof(buf));
				WriteRecord(&msg, id, len);
				Netchan_CreateFragments(true, c, &msg);
				side.next++;
			} else if (BF_GetNumBitsLeft(&c->message) >= (int)(len + 16) * 8) {
				WriteRecord(&c->message, id, len);
				side.next++;
			}
		}
		alignas(4) static byte unreliable[300];
		sizebuf_t u;
		BF_Init(&u, "unreliable", unreliable, sizeof(unreliable));
		const int ulen = (int)(rng() % 200);
		BF_WriteByte(&u, REC_UNRELIABLE);
		BF_WriteWord(&u, ulen);
		for (int i = 0; i < ulen; i++)
			BF_WriteByte(&u, (byte)(ulen + i));
		// A packet is sent on every step without asking Netchan_CanPacket, so the run depends on
		// the seed and the link and not on the rate limit. The record is 3 bytes plus at most 199,
		// well inside the 300.
		Netchan_TransmitBits(c, BF_GetNumBitsWritten(&u), unreliable);
	}
};

TEST_P(NetchanLink, EveryReliableMessageAndFileArrivesOnceInOrder)
{
	const LinkConfig &cfg = GetParam();
	const uint8_t lo[4] = { 127, 0, 0, 1 };
	netadr_t peer_adr = {};
	peer_adr.type = NA_IP;
	memcpy(peer_adr.ip, lo, 4);
	peer_adr.port = NET_HostToNetShort(peer_port);

	// Each channel's remote address is the other side: the server's points at the test's UDP
	// socket, and the client's at the loopback queue.
	Chan server_chan(NS_SERVER, peer_adr, 1234), client_chan(NS_CLIENT, Loopback());
	for (netchan_t *c : { server_chan.c, client_chan.c }) {
		c->compress = cfg.compress;
		c->split = cfg.split;
		c->splitcompress = cfg.splitcompress;
		c->maxpacket = cfg.maxpacket;
	}
	client_chan->split = false; // the server never takes split packets

	// The mix covers an empty message, sizes next to the 1199-byte fragment limit and messages of
	// 64000 and 70000 bytes that need fragments or split packets. The value 3000 is special:
	// SendSome sends it as an explicit fragment group.
	const std::vector<uint32_t> sizes = { 10, 0, 100, 1300, 1300, 3000, 5000, 40, 70000, 2, 3000, 1199, 64000, 7 };
	Side server = { "server", &server_chan, peer_adr, sizes };
	Side client = { "client", &client_chan, Loopback(), sizes };

	// a download from the server's disk and an upload from the client's memory
	const std::string tag = cfg.name;
	std::string download(7000, 0), upload(2500, 0);
	for (size_t i = 0; i < download.size(); i++)
		download[i] = (char)(i * 13 + 5);
	for (size_t i = 0; i < upload.size(); i++)
		upload[i] = (char)(i * 29 + 1);
	Blackbox_WriteFile(gamedir + "send_" + tag + ".bin", download);
	ASSERT_EQ(Netchan_CreateFileFragments(true, server_chan.c, ("send_" + tag + ".bin").c_str()), 1);
	ASSERT_EQ(Netchan_CreateFileFragmentsFromBuffer(false, client_chan.c, ("up/" + tag + ".dat").c_str(), (const byte *)upload.data(), (int)upload.size()), 1);

	Capture(true); // lost split parts and the like are reported: keep the log quiet
	int step = 0;
	for (; step < 20000; step++) {
		host.realtime += 0.01;
		SendSome(server);
		SendSome(client);
		Collect();
		for (const std::string &d : Shuffle(to_client))
			Receive(client, d);
		for (const std::string &d : Shuffle(to_server))
			Receive(server, d);
		// Ends when both sides have the expected number of messages and at least one file. Whether
		// they are the right ones, in order and without repeats is checked after the loop.
		if (client.received.size() == sizes.size() && server.received.size() == sizes.size() && client.files && server.files)
			break;
	}
	const std::string log = Capture(false);
	std::vector<uint32_t> expect(sizes.size());
	for (size_t i = 0; i < expect.size(); i++)
		expect[i] = (uint32_t)i;
	EXPECT_LT(step, 20000) << log.substr(0, 4000);
	EXPECT_EQ(client.received, expect) << cfg.name;
	EXPECT_EQ(server.received, expect) << cfg.name;
	EXPECT_EQ(client.bad_records + server.bad_records, 0) << cfg.name;
	EXPECT_EQ(client.files, 1);
	EXPECT_EQ(server.files, 1);
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/send_" + tag + ".bin"), download);
	EXPECT_EQ(Blackbox_ReadFile(gamedir + "downloaded/up/" + tag + ".dat"), upload);
	// Guards the test itself: with no drop on either channel, the run would say nothing about
	// recovery.
	EXPECT_GT(server_chan->drop_count + client_chan->drop_count, 0); // the link did lose packets
}

// The last argument names the tests after their configuration, as in Links/NetchanLink with the
// suffix plain, instead of by index. Small maxpacket and block sizes multiply the parts and
// fragments, and with them the chances for a loss to hit one.
INSTANTIATE_TEST_SUITE_P(Links, NetchanLink,
	testing::Values(LinkConfig { "plain", false, false, false, 0, "1024" },
		LinkConfig { "compressed", true, false, false, 0, "512" },
		LinkConfig { "split", false, true, false, 1400, "1024" },
		LinkConfig { "splitcompressed", false, true, true, 1200, "1024" },
		LinkConfig { "compressedsplit", true, true, false, 1400, "1024" },
		LinkConfig { "smallsplit", false, true, false, 200, "2000" },
		LinkConfig { "smallblocks", true, false, false, 0, "64" }),
	[](const testing::TestParamInfo<LinkConfig> &link) { return std::string(link.param.name); });
