// identification.h — client identifiers: whether a client id looks genuine (32 hex digits that
// are no run and use enough different digits), and the 64-bit bloom filter of texts that the
// ids are derived from, with the console commands that show both.
#pragma once
#include "talvex_types.h"

typedef uint64_t bloomfilter_t;

// 0 for an empty block, one above 512 bytes, or a CRC of 0; at most 6 bits are set.
bloomfilter_t BloomFilter_Process(const char *buffer, int size);
// The same for a text, without its terminator.
bloomfilter_t BloomFilter_ProcessStr(const char *buffer);
// The number of bits set.
uint BloomFilter_Weight(bloomfilter_t value);
// True when every bit of the text's filter is set in filter (always for an empty text).
qboolean BloomFilter_ContainsString(bloomfilter_t filter, const char *str);

// True for 32 hex digits of at least 3 different values that are no run.
qboolean ID_Verify(const char *hex);
// True for a non-empty text of hex digits of at least 3 different values, of any length.
qboolean ID_VerifyHEX(const char *hex);

// Registers `bloomfilter` and `verifyhex`.
void ID_Init(void);
// bloomfilter <texts>: prints the weight and value of their filters together.
void ID_BloomFilter_f(void);
// verifyhex <hex>: prints Good or Bad.
void ID_VerifyHEX_f(void);
