// identification.h — client identifiers: whether a client id looks genuine (32 hex digits that
// are no run and use enough different digits), and the 64-bit bloom filter of texts that the
// ids are derived from, with the console commands that show both.
#pragma once
#include "talvex_types.h"

typedef uint64_t bloomfilter_t;

// 0 for an empty block, one above 512 bytes, or a CRC of 0; at most 6 bits are set.
bloomfilter_t BloomFilter_Process(const char *buffer, int size);
bloomfilter_t BloomFilter_ProcessStr(const char *buffer);
uint BloomFilter_Weight(bloomfilter_t value);
qboolean BloomFilter_ContainsString(bloomfilter_t filter, const char *str);

qboolean ID_Verify(const char *hex);
qboolean ID_VerifyHEX(const char *hex);

// Registers `bloomfilter` and `verifyhex`.
void ID_Init(void);
void ID_BloomFilter_f(void);
void ID_VerifyHEX_f(void);
