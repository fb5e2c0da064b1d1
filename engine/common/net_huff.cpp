// net_huff.cpp — adaptive Huffman coding of packets. The peer runs an independent coder, so the
// tree must grow exactly as its does: every tie-break below is part of the wire format.
#include "net_huff.h"
#include <string.h>
#include "common.h"
#include "net_ws.h"

enum
{
	HUFF_MAX_NODES = 768,
	HUFF_NYT = 256,      // the node standing for every byte not yet seen in this packet
	HUFF_INTERNAL = 257,
	HUFF_NONE = -1,
	HUFF_MAX_LENGTH = 65535, // the length field has 16 bits
	HUFF_HEADER_BITS = 16,
};

typedef struct
{
	int16_t left, right, parent; // tree links
	int16_t next, prev;          // rank list: next is the heavier neighbour
	int16_t slot;                // leader slot shared by the node's block
	int16_t symbol;              // a byte, HUFF_NYT or HUFF_INTERNAL
	int32_t weight;
} hnode_t;

// The NYT node is node 0 and always the lowest node of the rank list.
typedef struct
{
	hnode_t node[HUFF_MAX_NODES];
	int16_t loc[HUFF_NYT + 1];       // leaf of each byte value and of the NYT node
	int16_t leader[HUFF_MAX_NODES];  // slot -> the highest-ranked node of its block
	int16_t freeslot[HUFF_MAX_NODES];
	int root, nextnode, nextslot, numfree;
} huff_t;

typedef struct
{
	byte *data;
	int bloc;  // bits used, the length field included
	int limit; // bits available
} huffbits_t;

void Huff_Init(void)
{
	// The coders start every packet from an empty tree; there is no shared table to build.
}

static void Huff_ResetTree(huff_t *h)
{
	hnode_t *nyt = &h->node[0];

	memset(h->loc, 0xff, sizeof h->loc); // HUFF_NONE
	nyt->left = nyt->right = nyt->parent = nyt->next = nyt->prev = nyt->slot = HUFF_NONE;
	nyt->symbol = HUFF_NYT;
	nyt->weight = 0;
	h->loc[HUFF_NYT] = 0;
	h->root = 0;
	h->nextnode = 1;
	h->nextslot = 0;
	h->numfree = 0;
}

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

// Each node takes the other's place under the other's parent, with its whole subtree. For
// siblings the order of the steps keeps a left l in place and exchanges a right one.
static void Huff_SwapTree(huff_t *h, int l, int x)
{
	hnode_t *nl = &h->node[l], *nx = &h->node[x];
	const int p1 = nl->parent, p2 = nx->parent;

	if (p1 != HUFF_NONE) {
		if (h->node[p1].left == l)
			h->node[p1].left = (int16_t)x;
		else
			h->node[p1].right = (int16_t)x;
	} else {
		h->root = x;
	}
	if (p2 != HUFF_NONE) {
		if (h->node[p2].left == x)
			h->node[p2].left = (int16_t)l;
		else
			h->node[p2].right = (int16_t)l;
	} else {
		h->root = l;
	}
	nl->parent = (int16_t)p2;
	nx->parent = (int16_t)p1;
}

// Exchanges the rank-list places of a and b, adjacent or not.
static void Huff_SwapList(huff_t *h, int a, int b)
{
	hnode_t *na = &h->node[a], *nb = &h->node[b];
	int16_t t;

	t = na->next, na->next = nb->next, nb->next = t;
	t = na->prev, na->prev = nb->prev, nb->prev = t;
	if (na->next == a)
		na->next = (int16_t)b;
	if (nb->next == b)
		nb->next = (int16_t)a;
	if (na->next != HUFF_NONE)
		h->node[na->next].prev = (int16_t)a;
	if (nb->next != HUFF_NONE)
		h->node[nb->next].prev = (int16_t)b;
	if (na->prev != HUFF_NONE)
		h->node[na->prev].next = (int16_t)a;
	if (nb->prev != HUFF_NONE)
		h->node[nb->prev].next = (int16_t)b;
}

static qboolean Huff_SameWeight(const huff_t *h, int other, int weight)
{
	return other != HUFF_NONE && h->node[other].weight == weight;
}

static void Huff_IncrementFreq_r(huff_t *h, int x)
{
	if (x == HUFF_NONE)
		return;
	hnode_t *nx = &h->node[x];

	if (Huff_SameWeight(h, nx->next, nx->weight)) {
		const int l = h->leader[nx->slot];
		if (l != nx->parent)
			Huff_SwapTree(h, l, x);
		Huff_SwapList(h, l, x);
	}
	if (Huff_SameWeight(h, nx->prev, nx->weight))
		h->leader[nx->slot] = nx->prev;
	else
		Huff_FreeSlot(h, nx->slot);

	nx->weight++;
	if (Huff_SameWeight(h, nx->next, nx->weight))
		nx->slot = h->node[nx->next].slot;
	else
		nx->slot = (int16_t)Huff_NewSlot(h, x);

	if (nx->parent != HUFF_NONE) {
		const int parent = nx->parent;
		Huff_IncrementFreq_r(h, parent);
		if (nx->prev == parent) {
			Huff_SwapList(h, x, parent);
			if (h->leader[nx->slot] == x)
				h->leader[nx->slot] = (int16_t)parent;
		}
	}
}

// Puts node n into the rank list right after the NYT node.
static void Huff_LinkAfterHead(huff_t *h, int n)
{
	hnode_t *head = &h->node[0];

	h->node[n].prev = 0;
	h->node[n].next = head->next;
	if (head->next != HUFF_NONE)
		h->node[head->next].prev = (int16_t)n;
	head->next = (int16_t)n;
}

static void Huff_AddReference(huff_t *h, int c)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_IncrementFreq_r(h, h->loc[c]);
		return;
	}

	// A new byte splits the NYT node into an internal node n over NYT and the new leaf t.
	const int t = h->nextnode++, n = h->nextnode++;
	hnode_t *nt = &h->node[t], *nn = &h->node[n], *nyt = &h->node[0];
	const int follower = nyt->next;

	nn->symbol = HUFF_INTERNAL;
	nn->weight = 1;
	Huff_LinkAfterHead(h, n);
	if (Huff_SameWeight(h, follower, 1))
		nn->slot = h->node[follower].slot;
	else
		nn->slot = (int16_t)Huff_NewSlot(h, n);

	nt->symbol = (int16_t)c;
	nt->weight = 1;
	nt->left = nt->right = HUFF_NONE;
	Huff_LinkAfterHead(h, t);
	nt->slot = nn->slot;

	const int parent = nyt->parent;
	if (parent != HUFF_NONE) {
		if (h->node[parent].left == 0)
			h->node[parent].left = (int16_t)n;
		else
			h->node[parent].right = (int16_t)n;
	} else {
		h->root = n;
	}
	nn->left = 0;
	nn->right = (int16_t)t;
	nn->parent = (int16_t)parent;
	nyt->parent = nt->parent = (int16_t)n;
	h->loc[c] = (int16_t)t;

	Huff_IncrementFreq_r(h, parent);
}

// Bits past the limit are only counted; the encoder checks bloc against the limit.
static inline void Huff_PutBit(huffbits_t *out, int bit)
{
	if (out->bloc < out->limit) {
		byte *p = &out->data[out->bloc >> 3];
		if (!(out->bloc & 7))
			*p = 0;
		*p |= (byte)(bit << (out->bloc & 7));
	}
	out->bloc++;
}

// The path from the root down to the node: 1 for a right child, 0 for a left one.
static void Huff_EmitPathToByte(const huff_t *h, int node, huffbits_t *out)
{
	byte path[HUFF_MAX_NODES];
	int depth = 0;

	for (int child = node, parent; (parent = h->node[child].parent) != HUFF_NONE; child = parent)
		path[depth++] = h->node[parent].right == child;
	while (depth)
		Huff_PutBit(out, path[--depth]);
}

static void Huff_EmitByteDynamic(const huff_t *h, int c, huffbits_t *out)
{
	if (h->loc[c] != HUFF_NONE) {
		Huff_EmitPathToByte(h, h->loc[c], out);
		return;
	}
	Huff_EmitPathToByte(h, h->loc[HUFF_NYT], out);
	for (int i = 7; i >= 0; i--)
		Huff_PutBit(out, (c >> i) & 1);
}

// Codes length (1..HUFF_MAX_LENGTH) bytes into out; returns the coded length, or -1 when it
// would need more than outsize bytes.
static int Huff_Encode(const byte *in, int length, byte *out, int outsize)
{
	huff_t tree;
	huffbits_t bits = { out, HUFF_HEADER_BITS, outsize * 8 - 1 };

	if (outsize < 3)
		return -1;
	Huff_ResetTree(&tree);
	out[0] = (byte)(length >> 8);
	out[1] = (byte)length;
	for (int i = 0; i < length && bits.bloc <= bits.limit; i++) {
		Huff_EmitByteDynamic(&tree, in[i], &bits);
		Huff_AddReference(&tree, in[i]);
	}
	if (bits.bloc > bits.limit)
		return -1;
	if (!(bits.bloc & 7))
		out[bits.bloc >> 3] = 0; // the filler byte carries no bits
	return (bits.bloc >> 3) + 1;
}

static inline int Huff_GetBit(huffbits_t *in)
{
	if (in->bloc >= in->limit)
		return -1;
	const int bit = (in->data[in->bloc >> 3] >> (in->bloc & 7)) & 1;
	in->bloc++;
	return bit;
}

// One byte value, or -1 when the stream ends first.
static int Huff_ReadSymbol(const huff_t *h, huffbits_t *in)
{
	int node = h->root;

	while (h->node[node].symbol == HUFF_INTERNAL) {
		const int bit = Huff_GetBit(in);
		if (bit < 0)
			return -1;
		node = bit ? h->node[node].right : h->node[node].left;
		if (node == HUFF_NONE)
			return 0;
	}
	if (h->node[node].symbol != HUFF_NYT)
		return h->node[node].symbol;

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
	huffbits_t bits = { (byte *)in, HUFF_HEADER_BITS, size * 8 };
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
