// net_huff.cpp — adaptive Huffman coding of packets. The peer runs an independent coder, so the
// tree must grow exactly as its does: every tie-break below is part of the wire format.
#include "net_huff.h"
#include <string.h>
#include "common.h"
#include "net_ws.h"

enum
{
	HUFF_MAX_NODES = 768,
	HUFF_NONE = HUFF_MAX_NODES, // a sentinel node that every missing link points to
	HUFF_NYT = 256,             // the node standing for every byte not yet seen in this packet
	HUFF_INTERNAL = 257,
	HUFF_MAX_LENGTH = 65535,    // the length field has 16 bits
	HUFF_HEADER_BYTES = 2,
};

typedef struct
{
	int16_t child[2];    // tree links: left (0) and right (1)
	int16_t parent;
	int16_t next, prev;  // rank list: next is the heavier neighbour
	int16_t slot;        // leader slot shared by the node's block
	int32_t weight;
} hnode_t; // 16 bytes: the symbols, which only the decoder's walk needs, live apart

// The NYT node is node 0 and always the lowest node of the rank list. The sentinel weighs -1,
// so it never shares a block, and reads as byte 0, which is what a walk into a missing child
// yields.
typedef struct
{
	hnode_t node[HUFF_MAX_NODES + 1];
	int16_t symbol[HUFF_MAX_NODES + 1]; // a byte, HUFF_NYT or HUFF_INTERNAL
	int16_t loc[HUFF_NYT + 1];       // leaf of each byte value and of the NYT node
	int16_t leader[HUFF_MAX_NODES];  // slot -> the highest-ranked node of its block
	int16_t freeslot[HUFF_MAX_NODES];
	int root, nextnode, nextslot, numfree;
} huff_t;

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

typedef struct
{
	const byte *data;
	int bloc;  // bits read, the length field included
	int limit; // bits available
} huffin_t;

void Huff_Init(void)
{
	// The coders start every packet from an empty tree; there is no shared table to build.
}

static void Huff_ResetTree(huff_t *h)
{
	// The slots of NYT and the sentinel are never consulted: neither is ever incremented.
	static const hnode_t nyt = { { HUFF_NONE, HUFF_NONE }, HUFF_NONE, HUFF_NONE, HUFF_NONE, 0, 0 };
	static const hnode_t none = { { HUFF_NONE, HUFF_NONE }, HUFF_NONE, HUFF_NONE, HUFF_NONE, 0, -1 };

	for (int16_t &leaf : h->loc)
		leaf = HUFF_NONE;
	h->node[0] = nyt;
	h->node[HUFF_NONE] = none;
	h->symbol[0] = HUFF_NYT;
	h->symbol[HUFF_NONE] = 0;
	h->loc[HUFF_NYT] = 0;
	h->root = 0;
	h->nextnode = 1;
	h->nextslot = 0;
	h->numfree = 0;
}

// A slot is shared only by the adjacent nodes of one block, so at most one slot per node is
// ever in use and the pool cannot run out.
static int Huff_NewSlot(huff_t *h, int leader)
{
	const int slot = h->numfree ? h->freeslot[--h->numfree] : h->nextslot++;
	h->leader[slot] = (int16_t)leader;
	return slot;
}

static void Huff_FreeSlot(huff_t *h, int slot)
{
	h->leader[slot] = HUFF_NONE;
	h->freeslot[h->numfree++] = (int16_t)slot;
}

// The parent's link that points to child now points to other (the root when there is none).
static inline void Huff_Relink(huff_t *h, int parent, int child, int other)
{
	if (parent == HUFF_NONE)
		h->root = other;
	else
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

// Exchanges the rank-list places of a and b, adjacent or not. Writes into the sentinel's
// links are harmless.
static inline void Huff_SwapList(huff_t *h, int a, int b)
{
	hnode_t *na = &h->node[a], *nb = &h->node[b];
	int16_t t;

	t = na->next, na->next = nb->next, nb->next = t;
	t = na->prev, na->prev = nb->prev, nb->prev = t;
	if (na->next == a)
		na->next = (int16_t)b;
	if (nb->next == b)
		nb->next = (int16_t)a;
	h->node[na->next].prev = (int16_t)a;
	h->node[nb->next].prev = (int16_t)b;
	h->node[na->prev].next = (int16_t)a;
	h->node[nb->prev].next = (int16_t)b;
}

// Increments x and its ancestors. The recursion of the rule ("increment the parent, then
// settle x against it") runs as a climb that records the chain and a descent that settles it.
static void Huff_IncrementFreq(huff_t *h, int x)
{
	int16_t chain[HUFF_MAX_NODES];
	int depth = 0;

	for (; x != HUFF_NONE && depth < HUFF_MAX_NODES; x = h->node[x].parent) {
		hnode_t *nx = &h->node[x];
		if (h->node[nx->next].weight == nx->weight) {
			const int l = h->leader[nx->slot];
			if (l != nx->parent)
				Huff_SwapTree(h, l, x);
			Huff_SwapList(h, l, x);
		}
		if (h->node[nx->prev].weight == nx->weight)
			h->leader[nx->slot] = nx->prev;
		else
			Huff_FreeSlot(h, nx->slot);

		nx->weight++;
		if (h->node[nx->next].weight == nx->weight)
			nx->slot = h->node[nx->next].slot;
		else
			nx->slot = (int16_t)Huff_NewSlot(h, x);
		chain[depth++] = (int16_t)x;
	}
	for (int i = depth - 2; i >= 0; i--) {
		const int node = chain[i], parent = chain[i + 1];
		if (h->node[node].prev == parent) {
			Huff_SwapList(h, node, parent);
			if (h->leader[h->node[node].slot] == node)
				h->leader[h->node[node].slot] = (int16_t)parent;
		}
	}
}

// Puts node n into the rank list right after the NYT node.
static void Huff_LinkAfterHead(huff_t *h, int n)
{
	hnode_t *head = &h->node[0];

	h->node[n].prev = 0;
	h->node[n].next = head->next;
	h->node[head->next].prev = (int16_t)n;
	head->next = (int16_t)n;
}

static void Huff_AddReference(huff_t *h, int c)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_IncrementFreq(h, h->loc[c]);
		return;
	}

	// A new byte splits the NYT node into an internal node n over NYT and the new leaf t.
	const int t = h->nextnode++, n = h->nextnode++;
	hnode_t *nt = &h->node[t], *nn = &h->node[n], *nyt = &h->node[0];
	const int follower = nyt->next;

	h->symbol[n] = HUFF_INTERNAL;
	nn->weight = 1;
	Huff_LinkAfterHead(h, n);
	if (h->node[follower].weight == 1)
		nn->slot = h->node[follower].slot;
	else
		nn->slot = (int16_t)Huff_NewSlot(h, n);

	h->symbol[t] = (int16_t)c;
	nt->weight = 1;
	nt->child[0] = nt->child[1] = HUFF_NONE;
	Huff_LinkAfterHead(h, t);
	nt->slot = nn->slot;

	const int parent = nyt->parent;
	Huff_Relink(h, parent, 0, n);
	nn->child[0] = 0;
	nn->child[1] = (int16_t)t;
	nn->parent = (int16_t)parent;
	nyt->parent = nt->parent = (int16_t)n;
	h->loc[c] = (int16_t)t;

	if (parent != HUFF_NONE)
		Huff_IncrementFreq(h, parent);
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
	uint32_t reversed = 0;
	for (int i = 0; i < 8; i++)
		reversed |= (uint32_t)((c >> i) & 1) << (7 - i);
	Huff_PutBits(out, reversed, 8);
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

static inline int Huff_GetBit(huffin_t *in)
{
	if (in->bloc >= in->limit)
		return -1;
	const int bit = (in->data[in->bloc >> 3] >> (in->bloc & 7)) & 1;
	in->bloc++;
	return bit;
}

// One byte value, or -1 when the stream ends first.
static int Huff_ReadSymbol(const huff_t *h, huffin_t *in)
{
	int node = h->root;

	while (h->symbol[node] == HUFF_INTERNAL) {
		const int bit = Huff_GetBit(in);
		if (bit < 0)
			return -1;
		node = h->node[node].child[bit];
	}
	if (h->symbol[node] != HUFF_NYT)
		return h->symbol[node];

	int value = 0;
	for (int i = 0; i < 8; i++) {
		const int bit = Huff_GetBit(in);
		if (bit < 0)
			return -1;
		value = value << 1 | bit;
	}
	return value;
}

// Decodes length plain bytes from a coded block of size bytes (its length field included);
// a block that ends early leaves zeros from there on.
static void Huff_Decode(const byte *in, int size, byte *out, int length)
{
	huff_t tree;
	huffin_t bits = { in, HUFF_HEADER_BYTES * 8, size * 8 };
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
