// A program that uses only the packet coder: it links the core, console, filesystem and network
// layers whole and nothing of the server or the host, and checks one round trip.
#include <string.h>
#include "net_huff.h"
#include "net_ws.h"

int main(void)
{
	byte data[NET_MAX_MESSAGE];
	static const char text[] = "the quick brown fox jumps over the lazy dog, again and again and again";
	int length = (int)sizeof(text);
	memcpy(data, text, sizeof(text));
	Huff_CompressData(data, &length);
	Huff_DecompressData(data, &length);
	return length == (int)sizeof(text) && !memcmp(data, text, sizeof(text)) ? 0 : 1;
}
