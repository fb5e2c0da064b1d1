// net_huff.cpp — adaptive Huffman coding of packets. The peer runs an independent coder, so the
// tree must grow exactly as its does: every tie-break below is part of the wire format.
#include "net_huff.h"
#include <string.h>
#include "common.h"
#include "net_ws.h"

enum
{
	HUFF_NODES = 1 + 2 * 256,   // the NYT node, then a leaf and an internal node per byte value
	HUFF_NONE = HUFF_NODES,     // a sentinel node that every missing link points to
	HUFF_NYT = 256,             // the node standing for every byte not yet seen in this packet
	HUFF_INTERNAL = 257,
	HUFF_MAX_LENGTH = 65535,    // the length field has 16 bits
	HUFF_HEADER_BYTES = 2,
};

typedef struct
{
	int16_t child[2]; // tree links: left (0) and right (1)
	int16_t parent;
	int16_t rank;     // place in the rank list
	int16_t symbol;   // a byte, HUFF_NYT or HUFF_INTERNAL
	int32_t weight;
} hnode_t; // 16 bytes: one level of an update touches one cache line per node

// The rank list is kept as an array, heaviest first: ord[1] is the heaviest node and the NYT
// node, always the lightest, is the last one. The cells before the first and after the last
// node hold the sentinel, so both neighbours of a node are read without a test. The sentinel
// weighs -1, so it never shares a block, reads as byte 0, which is what a walk into a missing
// child yields, and its left child is the root: the root hangs under it like any other node.
typedef struct
{
	hnode_t node[HUFF_NODES + 1];
	int16_t ord[HUFF_NODES + 2];
	int16_t loc[HUFF_NYT + 1]; // leaf of each byte value and of the NYT node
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
	static const hnode_t nyt = { { HUFF_NONE, HUFF_NONE }, HUFF_NONE, 1, HUFF_NYT, 0 };
	static const hnode_t none = { { 0, HUFF_NONE }, HUFF_NONE, 0, 0, -1 };

	for (int16_t &leaf : h->loc)
		leaf = HUFF_NONE;
	h->node[0] = nyt;
	h->node[HUFF_NONE] = none;
	h->ord[0] = h->ord[2] = HUFF_NONE;
	h->ord[1] = 0;
	h->loc[HUFF_NYT] = 0;
	h->nextnode = 1;
}

// The parent's link that points to child now points to other; the root's parent is the
// sentinel.
static inline void Huff_Relink(huff_t *h, int parent, int child, int other)
{
	h->node[parent].child[h->node[parent].child[0] != child] = (int16_t)other;
}

// Each node takes the other's place under the other's parent, with its whole subtree. For
// siblings the order of the steps keeps a left l in place and exchanges a right one.
static inline void Huff_SwapTree(huff_t *h, int l, int x)
{
	const int p1 = h->node[l].parent, p2 = h->node[x].parent;

	Huff_Relink(h, p1, l, x);
	Huff_Relink(h, p2, x, l);
	h->node[l].parent = (int16_t)p2;
	h->node[x].parent = (int16_t)p1;
}

// Exchanges the rank-list places of a and b.
static inline void Huff_SwapList(huff_t *h, int a, int b)
{
	const int ra = h->node[a].rank, rb = h->node[b].rank;

	h->node[a].rank = (int16_t)rb;
	h->node[b].rank = (int16_t)ra;
	h->ord[ra] = (int16_t)b;
	h->ord[rb] = (int16_t)a;
}

// Increments x and its ancestors. The recursion of the rule ("increment the parent, then
// settle x against it") runs as a climb that records the chain and a descent that settles it.
static void Huff_IncrementFreq(huff_t *h, int x)
{
	hnode_t *const node = h->node;
	int16_t *const ord = h->ord, *const top = huff_top;
	int16_t chain[HUFF_NODES];
	int depth = 0;

	while (x != HUFF_NONE && depth < HUFF_NODES) {
		hnode_t *nx = &node[x];
		const int32_t weight = nx->weight;
		int rank = nx->rank;

		// Below the top of its block, x first trades places with the leader; in the tree
		// only when the leader is not its parent.
		if (node[ord[rank - 1]].weight == weight) {
			const int lead = top[weight], l = ord[lead];
			if (l != nx->parent)
				Huff_SwapTree(h, l, x);
			node[l].rank = (int16_t)rank;
			ord[rank] = (int16_t)l;
			nx->rank = (int16_t)lead;
			ord[lead] = (int16_t)x;
			rank = lead;
		}
		// x leaves the top of its block to the next lighter node (when the block goes on), and
		// joins the block above at its bottom or starts a new one.
		top[weight] = (int16_t)(rank + 1);
		nx->weight = weight + 1;
		// Without a branch: whether the block above has this weight follows no pattern.
		const bool joins = node[ord[rank - 1]].weight == weight + 1;
		top[weight + 1] = joins ? top[weight + 1] : (int16_t)rank;

		chain[depth++] = (int16_t)x;
		x = nx->parent;
	}
	// A node placed right above its parent changes places with it; both then have one weight
	// and the top of their block stays where it is.
	for (int i = depth - 2; i >= 0; i--) {
		const int child = chain[i], parent = chain[i + 1];
		if (ord[node[child].rank + 1] == parent)
			Huff_SwapList(h, child, parent);
	}
}

static void Huff_AddReference(huff_t *h, int c)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_IncrementFreq(h, h->loc[c]);
		return;
	}

	// A new byte splits the NYT node into an internal node n over NYT and the new leaf t,
	// both ranked right above it: n takes the NYT node's place in the list, t and NYT follow.
	const int t = h->nextnode++, n = h->nextnode++;
	hnode_t *nt = &h->node[t], *nn = &h->node[n], *nyt = &h->node[0];
	const int place = nyt->rank;
	const hnode_t *follower = &h->node[h->ord[place - 1]];

	nn->symbol = HUFF_INTERNAL;
	nn->weight = 1;
	if (follower->weight != 1)
		huff_top[1] = (int16_t)place;

	nt->symbol = (int16_t)c;
	nt->weight = 1;
	nt->child[0] = nt->child[1] = HUFF_NONE;

	nn->rank = (int16_t)place;
	nt->rank = (int16_t)(place + 1);
	nyt->rank = (int16_t)(place + 2);
	h->ord[place] = (int16_t)n;
	h->ord[place + 1] = (int16_t)t;
	h->ord[place + 2] = 0;
	h->ord[place + 3] = HUFF_NONE;

	const int parent = nyt->parent;
	Huff_Relink(h, parent, 0, n);
	nn->child[0] = 0;
	nn->child[1] = (int16_t)t;
	nn->parent = (int16_t)parent;
	nyt->parent = nt->parent = (int16_t)n;
	h->loc[c] = (int16_t)t;

	Huff_IncrementFreq(h, parent);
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

	for (int child = node, parent; (parent = h->node[child].parent) != HUFF_NONE; child = parent) {
		if (depth == 32) {
			// Deeper than a word: emit the lower part of the path first.
			Huff_EmitPathToByte(h, child, out);
			break;
		}
		code = code << 1 | (uint32_t)(h->node[parent].child[1] == child);
		depth++;
	}
	Huff_PutBits(out, code, depth);
}

static void Huff_EmitByteDynamic(const huff_t *h, int c, huffout_t *out)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_EmitPathToByte(h, h->loc[c], out);
		return;
	}
	Huff_EmitPathToByte(h, h->loc[HUFF_NYT], out);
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
		Huff_EmitByteDynamic(&tree, in[i], &bits);
		Huff_AddReference(&tree, in[i]);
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

static inline int Huff_GetBit(huffin_t *in)
{
	if (!in->nacc && !Huff_Refill(in))
		return -1;
	const int bit = (int)(in->acc & 1);
	in->acc >>= 1;
	in->nacc--;
	return bit;
}

// One byte value, or -1 when the stream ends first.
static int Huff_ReadSymbol(const huff_t *h, huffin_t *in)
{
	int node = h->node[HUFF_NONE].child[0];

	if (in->nacc < 32)
		Huff_Refill(in);
	while (h->node[node].symbol == HUFF_INTERNAL) {
		const int bit = Huff_GetBit(in);
		if (bit < 0)
			return -1;
		node = h->node[node].child[bit];
	}
	if (h->node[node].symbol != HUFF_NYT)
		return h->node[node].symbol;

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
