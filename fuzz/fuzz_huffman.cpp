// Huffman coder under arbitrary input: decoding any bytes stays inside the coded length and the
// buffer, and whatever is coded decodes back to itself.
#include <stdlib.h>
#include <string.h>
#include "fuzz_env.h"
#include "net_huff.h"
#include "net_ws.h"

// The bytes behind the input are filled with `behind`; a decoder that read past the coded
// length would give different results for different fillers.
static int Fuzz_Decode(const uint8_t *in, size_t size, byte *out, byte behind)
{
	memset(out, behind, NET_MAX_MESSAGE);
	memcpy(out, in, size);
	int length = (int)size;
	Huff_DecompressData(out, &length);
	if (length < 0 || length > 65535)
		abort();
	return length;
}

void FuzzHuffman_Init(void)
{
}

int FuzzHuffman_Run(const uint8_t *data, size_t size)
{
	static byte a[NET_MAX_MESSAGE], b[NET_MAX_MESSAGE];
	if (size > NET_MAX_MESSAGE)
		return 0;

	const int la = Fuzz_Decode(data, size, a, 0x00);
	const int lb = Fuzz_Decode(data, size, b, 0xFF);
	if (la != lb || memcmp(a, b, la))
		abort();

	// The packet form, behind a header whose length the first byte picks.
	if (size) {
		const int offset = data[0] % 16;
		memset(a, 0, sizeof a);
		memcpy(a, data, size);
		sizebuf_t msg;
		BF_InitExt(&msg, "fuzz", a, sizeof a, (int)size * 8);
		Huff_DecompressPacket(&msg, offset);
		if (msg.nDataBits < 0 || msg.nDataBits > NET_MAX_MESSAGE * 8)
			abort();
	}

	// Round trip of the input itself.
	if (size && size <= 65535) {
		memcpy(a, data, size);
		int length = (int)size;
		Huff_CompressData(a, &length);
		if (length <= 0 || length > NET_MAX_MESSAGE)
			abort();
		Huff_DecompressData(a, &length);
		if (length != (int)size || memcmp(a, data, size))
			abort();
	}
	return 0;
}

FUZZ_ENTRY(Huffman)
