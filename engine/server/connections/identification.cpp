// identification.cpp — the server's judgement of client ids. The ids are 32 hex digits of an MD5
// over a bloom filter of hardware serials; the server only weeds out texts no real client sends.
#include "identification.h"
#include "cmd.h"
#include "crclib.h"
#include "system.h"

#define MAX_BLOOM_INPUT 512
#define ID_LENGTH 32

bloomfilter_t BloomFilter_Process(const char *buffer, int size)
{
	if (!buffer || size <= 0 || size > MAX_BLOOM_INPUT)
		return 0;

	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, buffer, size);
	if (!crc)
		return 0;

	// Every 6-bit group of the register picks one of the 64 filter bits.
	bloomfilter_t value = 0;
	for (;;) {
		value |= (bloomfilter_t)1 << (crc & 63);
		if (crc < 64)
			break;
		crc >>= 6;
	}
	return value;
}

bloomfilter_t BloomFilter_ProcessStr(const char *buffer)
{
	return BloomFilter_Process(buffer, Q_strlen(buffer));
}

uint BloomFilter_Weight(bloomfilter_t value)
{
	return (uint)__builtin_popcountll(value);
}

qboolean BloomFilter_ContainsString(bloomfilter_t filter, const char *str)
{
	const bloomfilter_t value = BloomFilter_ProcessStr(str);
	return (filter & value) == value;
}

static int ID_HexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = Q_tolower(c);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

// Hex digits only and at least 3 different digit values; false for anything else.
static qboolean ID_HexVariety(const char *hex)
{
	uint seen = 0;
	for (const char *p = hex; *p; p++) {
		const int v = ID_HexValue(*p);
		if (v < 0)
			return false;
		seen |= 1u << v;
	}
	return __builtin_popcount(seen) >= 3;
}

qboolean ID_VerifyHEX(const char *hex)
{
	return hex && *hex && ID_HexVariety(hex);
}

// A steady count or a repeated digit ("0123...", "aaaa...") is typed, not computed.
static qboolean ID_IsRun(const char *hex)
{
	for (int i = 1; hex[i]; i++) {
		const int step = Q_tolower(hex[i]) - Q_tolower(hex[i - 1]);
		if (step < -1 || step > 1)
			return false;
	}
	return true;
}

qboolean ID_Verify(const char *hex)
{
	if (!hex || !*hex || !ID_HexVariety(hex))
		return false;
	if (Q_strlen(hex) != ID_LENGTH)
		return false;
	return !ID_IsRun(hex);
}

void ID_BloomFilter_f(void)
{
	bloomfilter_t value = 0;
	for (int i = 1; i < Cmd_Argc(); i++)
		value |= BloomFilter_ProcessStr(Cmd_Argv(i));
	Msg("%d %016llX\n", (int)BloomFilter_Weight(value), (unsigned long long)value);
}

void ID_VerifyHEX_f(void)
{
	Msg(ID_VerifyHEX(Cmd_Argv(1)) ? "Good\n" : "Bad\n");
}

void ID_Init(void)
{
	Cmd_AddCommand("bloomfilter", ID_BloomFilter_f, "print bloomfilter raw value of arguments set");
	Cmd_AddCommand("verifyhex", ID_VerifyHEX_f, "check if id source seems to be fake");
}
