// net_huff.cpp — adaptive Huffman coding of packets. The peer runs an independent coder, so the
// tree must grow exactly as its does: every tie-break below is part of the wire format.
#include "net_huff.h"
#include <string.h>
#include "common.h"
#include "net_ws.h"

// Nodes are numbered by kind: the internal nodes first, in the order they are made, one per
// byte value; then the leaf of each byte value, so that the leaf gives the byte and the byte the
// leaf; then the NYT node and the sentinel.
enum
{
	HUFF_LEAF = 256,            // the leaf of byte value c is HUFF_LEAF + c
	HUFF_NYT = HUFF_LEAF + 256, // the node standing for every byte not yet seen in this packet
	HUFF_NONE = HUFF_NYT + 1,   // a sentinel node: the root's parent and a leaf's before its byte
	HUFF_NODES = HUFF_NONE + 1,
	HUFF_MAX_LENGTH = 65535,    // the length field has 16 bits
	HUFF_HEADER_BYTES = 2,
};

static const uint32_t HUFF_NO_WEIGHT = 0xFFFFFFFF; // the sentinel's weight, above any other

// Structure of arrays: the climb reads a node's parent and rank, and the weight and node at a
// rank, so each of these is a small array that stays in the first-level cache. Fields and locals
// are unsigned so that an index needs no sign extension.
// The rank list is kept as an array, heaviest first: ord[1] is the heaviest node and the NYT
// node, always the lightest, is the last one. Weights are kept by rank, as the list is what
// they order. The cells before the first and after the last node hold the sentinel, whose
// weight no node reaches, so it never shares a block. Its left child is the root: the root
// hangs under it like any other node.
typedef struct
{
	uint16_t child[HUFF_NODES][2];   // tree links of internal nodes: left (0) and right (1)
	uint16_t parent[HUFF_NODES];
	uint16_t rank[HUFF_NODES];       // place in the rank list
	uint16_t ord[HUFF_NODES + 1];    // the node at each rank
	uint32_t weight[HUFF_NODES + 1]; // the weight at each rank
	uint32_t nodeweight[HUFF_NODES]; // the same by node
	unsigned nextnode;               // the next internal node
	unsigned stop;                   // where a climb ends: the sentinel, later the root
	// The list stays sorted by weight, so a block is the run of one weight and its leader is
	// the run's top. top[w] is the rank of the top of the run of weight w; a cell is written
	// whenever its run forms and read only while the run exists, so the table is never
	// cleared. Weights stay below 65536 as no more bytes are coded. It lives with the tree, on
	// the stack, where it is reached without a register for its address.
	uint16_t top[HUFF_MAX_LENGTH + 1];
} huff_t;

// Bits are gathered least significant first in a word; every append stores the whole word and
// moves on by the bytes it completed, so fewer than 8 bits stay pending.
typedef struct
{
	byte *data;
	int pos;       // bytes stored
	int size;      // bytes available
	uint64_t acc;  // pending bits
	unsigned nacc;
	qboolean full;
} huffout_t;

// Bits are taken from a word refilled a byte at a time, never from past the coded length.
typedef struct
{
	const byte *data;
	int pos;       // bytes taken into the word
	int size;      // bytes available
	uint64_t acc;  // the next bits, least significant first
	unsigned nacc;
} huffin_t;

// Only the NYT node is in the tree; a leaf without a parent is a byte not seen yet.
static void Huff_ResetTree(huff_t *h)
{
	for (unsigned node = HUFF_LEAF; node < HUFF_NODES; node++)
		h->parent[node] = HUFF_NONE;
	h->rank[HUFF_NYT] = 1;
	h->child[HUFF_NONE][0] = HUFF_NYT;
	h->child[HUFF_NONE][1] = HUFF_NONE;
	h->rank[HUFF_NONE] = 0;
	h->ord[0] = h->ord[2] = HUFF_NONE;
	h->ord[1] = HUFF_NYT;
	h->weight[0] = h->weight[2] = HUFF_NO_WEIGHT;
	h->weight[1] = 0;
	h->nodeweight[HUFF_NYT] = 0;
	h->nextnode = 0;
	h->stop = HUFF_NONE;
}

// The parent's link that points to child now points to other; the root's parent is the
// sentinel.
static inline void Huff_Relink(huff_t *h, unsigned parent, unsigned child, unsigned other)
{
	h->child[parent][h->child[parent][0] != child] = (uint16_t)other;
}

// Each node takes the other's place under the other's parent, with its whole subtree. For
// siblings the order of the steps keeps a left l in place and exchanges a right one.
static inline void Huff_SwapTree(huff_t *h, unsigned l, unsigned x)
{
	const unsigned p1 = h->parent[l], p2 = h->parent[x];

	Huff_Relink(h, p1, l, x);
	Huff_Relink(h, p2, x, l);
	h->parent[l] = (uint16_t)p2;
	h->parent[x] = (uint16_t)p1;
}

// One level of an increment once x, of weight w, is at the top of its block (rank lead): x
// leaves the top to the next lighter node, when the block goes on, and joins the block above
// at its bottom or starts a new one. Returns up, x's parent.
static inline __attribute__((always_inline)) unsigned Huff_Bump(huff_t *__restrict h, unsigned x, uint32_t w, unsigned lead, unsigned up)
{
	uint16_t *const top = h->top;
	uint32_t *const weight = h->weight;

	top[w] = (uint16_t)(lead + 1);
	weight[lead] = w + 1;
	h->nodeweight[x] = w + 1;
	// Without a branch: whether the block above has this weight follows no pattern.
	const unsigned above = top[w + 1], starts = 0u - (weight[lead - 1] != w + 1);
	top[w + 1] = (uint16_t)(above ^ ((above ^ lead) & starts));
	return up;
}

// Below the top of its block, x first trades places with the leader l at rank lead; in the tree
// only when l is not x's parent. The weights stay with the ranks. Most steps need no trade, so
// a step that does is done whole out of line: the climb's loop only needs the parent back.
static __attribute__((noinline, cold)) unsigned Huff_TradeAndBump(huff_t *__restrict h, unsigned x, uint32_t w, unsigned lead)
{
	const unsigned l = h->ord[lead], r = h->rank[x];

	if (l != h->parent[x])
		Huff_SwapTree(h, l, x);
	h->rank[l] = (uint16_t)r;
	h->ord[r] = (uint16_t)l;
	h->rank[x] = (uint16_t)lead;
	h->ord[lead] = (uint16_t)x;
	return Huff_Bump(h, x, w, lead, h->parent[x]);
}

// One level of an increment: x, of weight w, moves to the top of its block (at rank lead),
// then is bumped. Returns x's parent. Mostly x is the top already: the bump then goes by x's
// own rank, which is at hand before the block's top is.
static inline __attribute__((always_inline)) unsigned Huff_Step(huff_t *__restrict h, unsigned x, uint32_t w, unsigned lead)
{
	const unsigned r = h->rank[x];
	if (__builtin_expect(lead != r, 0))
		return Huff_TradeAndBump(h, x, w, lead);
	return Huff_Bump(h, x, w, r, h->parent[x]);
}

// Increments x and its ancestors; the recursion of the rule ("increment the parent, then
// settle x against it") runs as a climb, then the one node that can need settling is settled
// (Huff_Settle).
static inline __attribute__((always_inline)) void Huff_Climb(huff_t *__restrict h, unsigned x)
{
	for (const unsigned stop = h->stop; x != stop;) {
		const uint32_t w = h->nodeweight[x];
		x = Huff_Step(h, x, w, h->top[w]);
	}
}

// Only a child of the NYT node's parent can weigh as much as its parent and sit right above
// it: the NYT node's sibling, when the climb came through it, which it did when the parent's
// weight is no longer the one from before the climb. The NYT node never moves, so neither does
// its parent, and it stays the left child. Placed right above its parent, the node changes
// places with it; both then have one weight and the top of their block stays where it is.
static void Huff_Settle(huff_t *h, unsigned nytparent, uint32_t before)
{
	if (h->nodeweight[nytparent] == before)
		return;
	const unsigned x = h->child[nytparent][1], r = h->rank[x], up = nytparent;
	if (h->ord[r + 1] == up) {
		h->rank[x] = (uint16_t)(r + 1);
		h->rank[up] = (uint16_t)r;
		h->ord[r] = (uint16_t)up;
		h->ord[r + 1] = (uint16_t)x;
	}
}

// A new byte splits the NYT node; returns the node to increment from.
static unsigned Huff_SplitNyt(huff_t *h, unsigned c)
{
	// A new byte splits the NYT node into an internal node n over NYT and the new leaf t,
	// both ranked right above it: n takes the NYT node's place in the list, t and NYT follow.
	const unsigned t = HUFF_LEAF + c, n = h->nextnode++;
	const unsigned place = h->rank[HUFF_NYT];

	// From the third byte value on, the root (node 0, made with the first one) outweighs every
	// other node and stays at rank 1: no step ever compares its weight, so the climb leaves it
	// out, and the sentinel's weight in its cell keeps any block from reaching up to it.
	if (n == 2) {
		h->stop = 0;
		h->weight[1] = HUFF_NO_WEIGHT;
	}

	if (h->weight[place - 1] != 1)
		h->top[1] = (uint16_t)place;

	h->rank[n] = (uint16_t)place;
	h->rank[t] = (uint16_t)(place + 1);
	h->rank[HUFF_NYT] = (uint16_t)(place + 2);
	h->ord[place] = (uint16_t)n;
	h->ord[place + 1] = (uint16_t)t;
	h->ord[place + 2] = HUFF_NYT;
	h->ord[place + 3] = HUFF_NONE;
	h->weight[place] = h->weight[place + 1] = 1;
	h->weight[place + 2] = 0;
	h->weight[place + 3] = HUFF_NO_WEIGHT;
	h->nodeweight[n] = h->nodeweight[t] = 1;

	const unsigned parent = h->parent[HUFF_NYT];
	Huff_Relink(h, parent, HUFF_NYT, n);
	h->child[n][0] = HUFF_NYT;
	h->child[n][1] = (uint16_t)t;
	h->parent[n] = (uint16_t)parent;
	h->parent[HUFF_NYT] = h->parent[t] = (uint16_t)n;
	return parent;
}

// Counts c once more; a new byte splits the NYT node first. Inlined in both the coder and the
// decoder, as a shared out-of-line copy costs each of them more than its size.
static inline __attribute__((always_inline)) void Huff_AddReference(huff_t *h, unsigned c)
{
	const unsigned x = h->parent[HUFF_LEAF + c] != HUFF_NONE ? HUFF_LEAF + c : Huff_SplitNyt(h, c);
	const unsigned nytparent = h->parent[HUFF_NYT];
	const uint32_t before = h->nodeweight[nytparent];
	Huff_Climb(h, x);
	Huff_Settle(h, nytparent, before);
}

static inline uint32_t Huff_Reverse8(uint32_t b)
{
	b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
	b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
	return (b & 0xAA) >> 1 | (b & 0x55) << 1;
}

// Appends n (0..32) bits, least significant first. Near the end of the output the bytes go one
// at a time; once the output is full, bits are dropped and only the flag is kept.
static inline void Huff_PutBits(huffout_t *out, uint32_t bits, unsigned n)
{
	out->acc |= (uint64_t)bits << out->nacc;
	out->nacc += n;
	if (__builtin_expect(out->pos + 8 <= out->size, 1)) {
		memcpy(out->data + out->pos, &out->acc, sizeof out->acc);
		out->pos += out->nacc >> 3;
		out->acc >>= out->nacc & ~7u;
		out->nacc &= 7;
		return;
	}
	for (; out->nacc >= 8; out->acc >>= 8, out->nacc -= 8) {
		if (out->pos < out->size)
			out->data[out->pos++] = (byte)out->acc;
		else
			out->full = true;
	}
}

// The path from the root down to the node: 1 for a right child, 0 for a left one. Climbing
// from the node, each step shifts the earlier ones up, so the root's step lands in bit 0.
static void Huff_EmitPathToByte(const huff_t *h, unsigned node, huffout_t *out)
{
	uint32_t code = 0;
	unsigned depth = 0;

	for (unsigned child = node, parent; (parent = h->parent[child]) != HUFF_NONE; child = parent) {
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

// Codes c with the tree as it is, then updates the tree with it. The NYT node's path is the
// one of the node that takes its place.
static void Huff_EncodeByte(huff_t *h, unsigned c, huffout_t *out)
{
	const bool seen = h->parent[HUFF_LEAF + c] != HUFF_NONE;

	Huff_EmitPathToByte(h, seen ? HUFF_LEAF + c : (unsigned)HUFF_NYT, out);
	// The raw byte goes most significant bit first.
	if (!seen)
		Huff_PutBits(out, Huff_Reverse8(c), 8);
	Huff_AddReference(h, c);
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

// Tops the word up with whole bytes (to 56..63 bits); false when no bit is left. The bits above
// the count are those of the next byte, which the next refill ORs in again at the same place.
static inline bool Huff_Refill(huffin_t *in)
{
	if (__builtin_expect(in->pos + 8 <= in->size, 1)) {
		uint64_t chunk;
		memcpy(&chunk, in->data + in->pos, sizeof chunk);
		in->acc |= chunk << in->nacc;
		in->pos += (63 - in->nacc) >> 3;
		in->nacc |= 56;
	} else {
		while (in->nacc <= 56 && in->pos < in->size)
			in->acc |= (uint64_t)in->data[in->pos++] << in->nacc, in->nacc += 8;
	}
	return in->nacc > 0;
}

// One byte value, or -1 when the stream ends first. Every internal node has both children, so
// the walk ends at a leaf or at the NYT node.
static int Huff_ReadSymbol(const huff_t *h, huffin_t *in)
{
	unsigned node = h->child[HUFF_NONE][0];

	// Every symbol: a test of the count would follow no pattern.
	Huff_Refill(in);
	uint64_t acc = in->acc;
	unsigned nacc = in->nacc;
	while (node < HUFF_LEAF) {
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
	if (node != HUFF_NYT)
		return (int)(node - HUFF_LEAF);

	if (in->nacc < 8)
		Huff_Refill(in);
	if (in->nacc < 8)
		return -1;
	// The raw byte comes most significant bit first.
	const uint32_t raw = (uint32_t)(in->acc & 0xFF);
	in->acc >>= 8;
	in->nacc -= 8;
	return (int)Huff_Reverse8(raw);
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

void Huff_CompressPacket(sizebuf_t *msg, int offset)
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

void Huff_DecompressPacket(sizebuf_t *msg, int offset)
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

void Huff_CompressData(byte *data, int *length)
{
	byte seq[NET_MAX_MESSAGE];
	int coded = -1;

	if (*length > 0 && *length <= HUFF_MAX_LENGTH)
		coded = Huff_Encode(data, *length, seq, NET_MAX_MESSAGE);
	if (coded < 0) {
		MsgDev(D_ERROR, "Huff_CompressData: overflow\n");
		return;
	}
	memcpy(data, seq, coded);
	*length = coded;
}

void Huff_DecompressData(byte *data, int *length)
{
	const int size = *length < NET_MAX_MESSAGE ? *length : NET_MAX_MESSAGE;
	const int plain = Huff_PlainLength(data, size);
	byte seq[NET_MAX_MESSAGE];

	Huff_Decode(data, size, seq, plain);
	memcpy(data, seq, plain);
	*length = plain;
}
