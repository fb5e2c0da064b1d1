// Bit-buffer and Huffman throughput: mixed 1..32-bit fields, and 1400-byte game-like packets
// coded and decoded the way a compressed channel does it.
#include <benchmark/benchmark.h>
#include <random>
#include <string.h>
#include <vector>
#include "common.h"
#include "net_huff.h"
#include "net_ws.h"

// The coder as it was before the speed work, kept whole so that one run measures both.
namespace huff_before {
enum
{
	HUFF_NODES = 1 + 2 * 256,   // the NYT node, then a leaf and an internal node per byte value
	HUFF_NONE = HUFF_NODES,     // a sentinel node that every missing link points to
	HUFF_NYT = 256,             // the node standing for every byte not yet seen in this packet
	HUFF_MAX_LENGTH = 65535,    // the length field has 16 bits
	HUFF_HEADER_BYTES = 2,
};

// Structure of arrays: the climb reads a node's parent and rank, and the weight and node at a
// rank, so each of these is a small array that stays in the first-level cache.
// The rank list is kept as an array, heaviest first: ord[1] is the heaviest node and the NYT
// node, always the lightest, is the last one. Weights are kept by rank, as the list is what
// they order. The cells before the first and after the last node hold the sentinel, which
// weighs -1, so it never shares a block. As a node it reads as byte 0, which is what a walk
// into a missing child yields, and its left child is the root: the root hangs under it like
// any other node.
typedef struct
{
	int16_t child[HUFF_NODES + 1][2]; // tree links: left (0) and right (1)
	int16_t parent[HUFF_NODES + 1];
	int16_t rank[HUFF_NODES + 1];     // place in the rank list
	int16_t symbol[HUFF_NODES + 1];   // a leaf's byte, or HUFF_NYT
	int16_t ord[HUFF_NODES + 2];      // the node at each rank
	int32_t weight[HUFF_NODES + 2];   // the weight at each rank
	int32_t nodeweight[HUFF_NODES + 1]; // the same by node
	int16_t loc[HUFF_NYT + 1];        // leaf of each byte value and of the NYT node
	int nextnode;
} huff_t;

// The list stays sorted by weight, so a block is the run of one weight and its leader is the
// run's top. top[w] is the rank of the top of the run of weight w; a cell is written whenever
// its run forms and read only while the run exists, so the table is never cleared. Weights stay
// below 65536 as no more bytes are coded. The coder runs on the main thread only.
static int16_t huff_top[HUFF_MAX_LENGTH + 1];

// Bits are gathered least significant first in a word and stored 32 at a time.
typedef struct
{
	byte *data;
	int pos;      // bytes stored
	int size;     // bytes available
	uint64_t acc; // pending bits
	int nacc;
	qboolean full;
} huffout_t;

// Bits are taken from a word refilled a byte at a time, never from past the coded length.
typedef struct
{
	const byte *data;
	int pos;      // bytes taken into the word
	int size;     // bytes available
	uint64_t acc; // the next bits, least significant first
	int nacc;
} huffin_t;

static void Huff_ResetTree(huff_t *h)
{
	for (int16_t &leaf : h->loc)
		leaf = HUFF_NONE;
	h->child[0][0] = h->child[0][1] = HUFF_NONE;
	h->parent[0] = HUFF_NONE;
	h->rank[0] = 1;
	h->symbol[0] = HUFF_NYT;
	h->child[HUFF_NONE][0] = 0;
	h->child[HUFF_NONE][1] = HUFF_NONE;
	h->parent[HUFF_NONE] = HUFF_NONE;
	h->rank[HUFF_NONE] = 0;
	h->symbol[HUFF_NONE] = 0;
	h->ord[0] = h->ord[2] = HUFF_NONE;
	h->ord[1] = 0;
	h->weight[0] = h->weight[2] = -1;
	h->weight[1] = 0;
	h->nodeweight[0] = 0;
	h->loc[HUFF_NYT] = 0;
	h->nextnode = 1;
}

// The parent's link that points to child now points to other; the root's parent is the
// sentinel.
static inline void Huff_Relink(huff_t *h, int parent, int child, int other)
{
	h->child[parent][h->child[parent][0] != child] = (int16_t)other;
}

// Each node takes the other's place under the other's parent, with its whole subtree. For
// siblings the order of the steps keeps a left l in place and exchanges a right one.
static inline void Huff_SwapTree(huff_t *h, int l, int x)
{
	const int p1 = h->parent[l], p2 = h->parent[x];

	Huff_Relink(h, p1, l, x);
	Huff_Relink(h, p2, x, l);
	h->parent[l] = (int16_t)p2;
	h->parent[x] = (int16_t)p1;
}

// Below the top of its block, x first trades places with the leader l at rank lead; in the tree
// only when l is not x's parent. The weights stay with the ranks. Returns x's parent.
static inline int Huff_TakeLead(huff_t *h, int x, int lead)
{
	const int l = h->ord[lead], r = h->rank[x];

	if (l != h->parent[x])
		Huff_SwapTree(h, l, x);
	h->rank[l] = (int16_t)r;
	h->ord[r] = (int16_t)l;
	h->rank[x] = (int16_t)lead;
	h->ord[lead] = (int16_t)x;
	return h->parent[x];
}

// One level of an increment: x, of weight w, leaves the top of its block (at rank lead) to the
// next lighter node, when the block goes on, and joins the block above at its bottom or starts
// a new one. Returns x's parent.
static inline __attribute__((always_inline)) int Huff_Step(huff_t *__restrict h, int x, int32_t w, int lead)
{
	int16_t *const top = huff_top;
	int32_t *const weight = h->weight;
	int up = h->parent[x];

	if (__builtin_expect(lead != h->rank[x], 0))
		up = Huff_TakeLead(h, x, lead);
	top[w] = (int16_t)(lead + 1);
	weight[lead] = w + 1;
	h->nodeweight[x] = w + 1;
	// Without a branch: whether the block above has this weight follows no pattern.
	const int above = top[w + 1], starts = -(int)(weight[lead - 1] != w + 1);
	top[w + 1] = (int16_t)(above ^ ((above ^ lead) & starts));
	return up;
}

// Increments x and its ancestors; the recursion of the rule ("increment the parent, then
// settle x against it") runs as a climb, then the one node that can need settling is settled
// (Huff_Settle). Only a child of the NYT node's parent can weigh as much as its parent and sit
// right above it; the NYT node never moves, so neither does its parent. Returns that child
// when the climb passed it.
static int Huff_Climb(huff_t *__restrict h, int x)
{
	const int nytparent = h->parent[0];
	int settle = HUFF_NONE;

	while (x != HUFF_NONE) {
		const int32_t w = h->nodeweight[x];
		const int up = Huff_Step(h, x, w, huff_top[w]);
		settle = up == nytparent ? x : settle;
		x = up;
	}
	return settle;
}

// Placed right above its parent, the node changes places with it; both then have one weight
// and the top of their block stays where it is.
static void Huff_Settle(huff_t *h, int x)
{
	if (x == HUFF_NONE)
		return;
	const int r = h->rank[x], up = h->parent[x];
	if (h->ord[r + 1] == up) {
		h->rank[x] = (int16_t)(r + 1);
		h->rank[up] = (int16_t)r;
		h->ord[r] = (int16_t)up;
		h->ord[r + 1] = (int16_t)x;
	}
}

// A new byte splits the NYT node; returns the node to increment from.
static int Huff_SplitNyt(huff_t *h, int c)
{
	// A new byte splits the NYT node into an internal node n over NYT and the new leaf t,
	// both ranked right above it: n takes the NYT node's place in the list, t and NYT follow.
	const int t = h->nextnode++, n = h->nextnode++;
	const int place = h->rank[0];

	if (h->weight[place - 1] != 1)
		huff_top[1] = (int16_t)place;
	h->symbol[t] = (int16_t)c;
	h->child[t][0] = h->child[t][1] = HUFF_NONE;

	h->rank[n] = (int16_t)place;
	h->rank[t] = (int16_t)(place + 1);
	h->rank[0] = (int16_t)(place + 2);
	h->ord[place] = (int16_t)n;
	h->ord[place + 1] = (int16_t)t;
	h->ord[place + 2] = 0;
	h->ord[place + 3] = HUFF_NONE;
	h->weight[place] = h->weight[place + 1] = 1;
	h->weight[place + 2] = 0;
	h->weight[place + 3] = -1;
	h->nodeweight[n] = h->nodeweight[t] = 1;

	const int parent = h->parent[0];
	Huff_Relink(h, parent, 0, n);
	h->child[n][0] = 0;
	h->child[n][1] = (int16_t)t;
	h->parent[n] = (int16_t)parent;
	h->parent[0] = h->parent[t] = (int16_t)n;
	h->loc[c] = (int16_t)t;
	return parent;
}

static void Huff_AddReference(huff_t *h, int c)
{
	const int x = h->loc[c] != HUFF_NONE ? h->loc[c] : Huff_SplitNyt(h, c);
	Huff_Settle(h, Huff_Climb(h, x));
}

static inline uint32_t Huff_Reverse8(uint32_t b)
{
	b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
	b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
	return (b & 0xAA) >> 1 | (b & 0x55) << 1;
}

// Appends n (0..32) bits, least significant first. Once the output is full, bits are dropped
// and only the flag is kept.
static inline void Huff_PutBits(huffout_t *out, uint32_t bits, int n)
{
	out->acc |= (uint64_t)bits << out->nacc;
	out->nacc += n;
	if (out->nacc < 32)
		return;
	if (out->pos + 4 <= out->size) {
		const uint32_t word = (uint32_t)out->acc;
		memcpy(out->data + out->pos, &word, sizeof word);
		out->pos += 4;
	} else {
		out->full = true;
	}
	out->acc >>= 32;
	out->nacc -= 32;
}

// The path from the root down to the node: 1 for a right child, 0 for a left one. Climbing
// from the node, each step shifts the earlier ones up, so the root's step lands in bit 0.
static void Huff_EmitPathToByte(const huff_t *h, int node, huffout_t *out)
{
	uint32_t code = 0;
	int depth = 0;

	for (int child = node, parent; (parent = h->parent[child]) != HUFF_NONE; child = parent) {
		if (depth == 32) {
			// Deeper than a word: emit the lower part of the path first.
			Huff_EmitPathToByte(h, child, out);
			break;
		}
		code = code << 1 | (uint32_t)(h->child[parent][1] == child);
		depth++;
	}
	Huff_PutBits(out, code, depth);
}

// Emits the path to x, whose lowest n steps are in code already (the step into x in bit 0),
// while it increments x and its ancestors: the climb follows the path until the first swap
// in the tree, from where the rest of the path is emitted from the tree as it is.
static int Huff_EmitAndClimb(huff_t *__restrict h, int x, uint32_t code, int n, huffout_t *out)
{
	const int nytparent = h->parent[0];
	int settle = HUFF_NONE;

	for (int up; (up = h->parent[x]) != HUFF_NONE; x = up) {
		const int32_t w = h->nodeweight[x];
		const int lead = huff_top[w];
		if (n == 32 || (lead != h->rank[x] && h->ord[lead] != up)) {
			Huff_EmitPathToByte(h, x, out);
			break;
		}
		code = code << 1 | (uint32_t)(h->child[up][1] == x);
		n++;
		settle = up == nytparent ? x : settle;
		Huff_Step(h, x, w, lead);
	}
	Huff_PutBits(out, code, n);
	const int rest = Huff_Climb(h, x);
	return rest != HUFF_NONE ? rest : settle;
}

// Codes c with the tree as it is and updates the tree with it.
static void Huff_EncodeByte(huff_t *h, int c, huffout_t *out)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_Settle(h, Huff_EmitAndClimb(h, h->loc[c], 0, 0, out));
		return;
	}
	// The NYT node's path is the one of the node that takes its place.
	const int x = Huff_SplitNyt(h, c);
	const int n = x != HUFF_NONE;
	const uint32_t code = n ? (uint32_t)(h->child[x][1] == h->parent[0]) : 0;
	Huff_Settle(h, Huff_EmitAndClimb(h, x, code, n, out));
	// The raw byte goes most significant bit first.
	Huff_PutBits(out, Huff_Reverse8((uint32_t)c), 8);
}

// Codes length (1..HUFF_MAX_LENGTH) bytes into out; returns the coded length, or -1 when it
// would need more than outsize bytes.
static int Huff_Encode(const byte *in, int length, byte *out, int outsize)
{
	huff_t tree;
	huffout_t bits = { out, HUFF_HEADER_BYTES, outsize, 0, 0, false };

	if (outsize < 3)
		return -1;
	Huff_ResetTree(&tree);
	out[0] = (byte)(length >> 8);
	out[1] = (byte)length;
	for (int i = 0; i < length && !bits.full; i++) {
		Huff_EncodeByte(&tree, in[i], &bits);
	}
	// The pending bits, then the filler: the stream is always one byte longer than its bits.
	const int tail = bits.nacc / 8 + 1;
	if (bits.full || bits.pos + tail > outsize)
		return -1;
	for (int i = 0; i < tail; i++)
		out[bits.pos + i] = (byte)(bits.acc >> (i * 8));
	return bits.pos + tail;
}

// Tops the word up with whole bytes; false when no bit is left.
static inline bool Huff_Refill(huffin_t *in)
{
	if (in->pos + 8 <= in->size) {
		uint64_t word;
		memcpy(&word, in->data + in->pos, sizeof word);
		const int take = (64 - in->nacc) >> 3;
		in->acc |= word << in->nacc;
		in->pos += take;
		in->nacc += take * 8;
		if (in->nacc < 64)
			in->acc &= ((uint64_t)1 << in->nacc) - 1;
	} else {
		while (in->nacc <= 56 && in->pos < in->size)
			in->acc |= (uint64_t)in->data[in->pos++] << in->nacc, in->nacc += 8;
	}
	return in->nacc > 0;
}

// One byte value, or -1 when the stream ends first. The nodes are made in pairs, a leaf and
// then an internal node, after the NYT node 0: the internal nodes are the even ones but 0.
static int Huff_ReadSymbol(const huff_t *h, huffin_t *in)
{
	int node = h->child[HUFF_NONE][0];

	if (in->nacc < 32)
		Huff_Refill(in);
	uint64_t acc = in->acc;
	int nacc = in->nacc;
	while (((node & 1) == 0) & (node != 0)) {
		if (__builtin_expect(!nacc, 0)) {
			in->nacc = 0;
			if (!Huff_Refill(in))
				return -1;
			acc = in->acc;
			nacc = in->nacc;
		}
		node = h->child[node][acc & 1];
		acc >>= 1;
		nacc--;
	}
	in->acc = acc;
	in->nacc = nacc;
	if (h->symbol[node] != HUFF_NYT)
		return h->symbol[node];

	if (in->nacc < 8)
		Huff_Refill(in);
	if (in->nacc < 8)
		return -1;
	// The raw byte comes most significant bit first.
	const uint32_t raw = (uint32_t)(in->acc & 0xFF);
	in->acc >>= 8;
	in->nacc -= 8;
	return Huff_Reverse8(raw);
}

// Decodes length plain bytes from a coded block of size bytes (its length field included);
// a block that ends early leaves zeros from there on.
static void Huff_Decode(const byte *in, int size, byte *out, int length)
{
	huff_t tree;
	huffin_t bits = { in, HUFF_HEADER_BYTES, size, 0, 0 };
	int i = 0;

	Huff_ResetTree(&tree);
	for (; i < length; i++) {
		const int c = Huff_ReadSymbol(&tree, &bits);
		if (c < 0)
			break;
		out[i] = (byte)c;
		Huff_AddReference(&tree, c);
	}
	memset(out + i, 0, length - i);
}

// The plain length of a coded block, 0 for a block too short to hold it.
static int Huff_PlainLength(const byte *in, int size)
{
	return size < 2 ? 0 : (in[0] << 8 | in[1]);
}

static void Huff_CompressPacket(sizebuf_t *msg, int offset)
{
	const int length = BF_GetNumBytesWritten(msg) - offset;
	if (offset < 0 || length <= 0 || length > HUFF_MAX_LENGTH)
		return;

	byte seq[NET_MAX_MESSAGE];
	const int room = BF_GetMaxBytes(msg) - offset;
	const int coded = Huff_Encode(msg->pData + offset, length, seq, room < NET_MAX_MESSAGE ? room : NET_MAX_MESSAGE);
	if (coded < 0) {
		msg->bOverflow = true;
		return;
	}
	memcpy(msg->pData + offset, seq, coded);
	msg->iCurBit = (offset + coded) * 8;
}

static void Huff_DecompressPacket(sizebuf_t *msg, int offset)
{
	const int size = BF_GetMaxBytes(msg) - offset;
	if (offset < 0 || offset >= NET_MAX_MESSAGE || size <= 0)
		return;

	int length = Huff_PlainLength(msg->pData + offset, size);
	if (length > NET_MAX_MESSAGE - offset) {
		MsgDev(D_ERROR, "Huff_DecompressData: overflow\n");
		length = NET_MAX_MESSAGE - offset;
	}
	byte seq[NET_MAX_MESSAGE];
	Huff_Decode(msg->pData + offset, size, seq, length);
	memcpy(msg->pData + offset, seq, length);
	msg->nDataBits = (offset + length) * 8;
}

} // namespace huff_before

namespace {

struct Field
{
	int bits;
	uint32_t value;
};

std::vector<Field> MixedFields(size_t count)
{
	std::mt19937 rng(4101);
	std::vector<Field> fields(count);
	for (Field &f : fields)
		f = { 1 + (int)(rng() % 32), (uint32_t)rng() };
	return fields;
}

// Opcodes, small counters, zero runs and repeated names, as in snapshots and sign-on data.
std::vector<byte> GamePacket(std::mt19937 &rng)
{
	std::vector<byte> out;
	while (out.size() < 1400) {
		switch (rng() % 4) {
		case 0: out.insert(out.end(), rng() % 12, 0); break;
		case 1: for (const char *s = "models/player.mdl"; *s; s++) out.push_back((byte)*s); break;
		case 2: out.push_back((byte)(rng() % 8)); break;
		default: out.push_back((byte)rng()); break;
		}
	}
	out.resize(1400);
	return out;
}

} // namespace

static void BM_BitBufferMixed(benchmark::State &state)
{
	static byte data[NET_MAX_MESSAGE];
	const std::vector<Field> fields = MixedFields(16384); // about 34 KB of fields
	sizebuf_t bf;

	for (auto _ : state) {
		BF_Init(&bf, "bench", data, sizeof data);
		for (const Field &f : fields)
			BF_WriteUBitLong(&bf, f.value, f.bits);
		BF_SeekToBit(&bf, 0);
		uint32_t sum = 0;
		for (const Field &f : fields)
			sum += BF_ReadUBitLong(&bf, f.bits);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)fields.size() * 2);
}
BENCHMARK(BM_BitBufferMixed);

typedef void (*huffcoder_t)(sizebuf_t *msg, int offset);

// 1400-byte packets coded and decoded as a compressed channel does it; the coder before the speed
// work runs as BM_HuffPacketBefore, the same work, so the two rates compare in one run.
static void BM_HuffPacketWith(benchmark::State &state, huffcoder_t compress, huffcoder_t decompress)
{
	std::mt19937 rng(4102);
	std::vector<std::vector<byte>> packets;
	for (int i = 0; i < 64; i++)
		packets.push_back(GamePacket(rng));
	static byte data[NET_MAX_MESSAGE];
	size_t next = 0, coded = 0;
	sizebuf_t msg;

	for (auto _ : state) {
		const std::vector<byte> &p = packets[next++ % packets.size()];
		BF_Init(&msg, "NetData", data, sizeof data);
		BF_WriteBytes(&msg, p.data(), (int)p.size());
		compress(&msg, 0);
		coded += BF_GetNumBytesWritten(&msg);
		BF_InitExt(&msg, "NetMessage", data, sizeof data, BF_GetNumBitsWritten(&msg));
		decompress(&msg, 0);
		benchmark::DoNotOptimize(data[1399]);
	}
	state.SetBytesProcessed(state.iterations() * 1400);
	state.counters["ratio"] = (double)coded / (1400.0 * (double)state.iterations());
}

static void BM_HuffPacket(benchmark::State &state)
{
	BM_HuffPacketWith(state, Huff_CompressPacket, Huff_DecompressPacket);
}
BENCHMARK(BM_HuffPacket);

static void BM_HuffPacketBefore(benchmark::State &state)
{
	BM_HuffPacketWith(state, huff_before::Huff_CompressPacket, huff_before::Huff_DecompressPacket);
}
BENCHMARK(BM_HuffPacketBefore);
