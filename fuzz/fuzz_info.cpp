// Info strings. The first byte picks the buffer size and the edits; the rest is three texts cut
// at 0 bytes: a string, a key and a value.
// - The readers get the string as it came, whatever it holds.
// - The editors get it as the server keeps a client's userinfo: only once it passed the check
//   of received strings, in a buffer of the caller's size.
// - The setter also builds a string from nothing, one pair per backslash-separated key and value
//   of the text, as the builders over cvars do.
// Buffers are sized exactly, so that a write past the caller's size is caught; a string left
// longer than its buffer allows is a fault too.
#include <stdlib.h>
#include <string.h>
#include "common.h"
#include "fuzz_env.h"
#include "infostring.h"
#include "protocol.h"

#define FUZZ_INFO_TEXT 4096

static const int buffer_sizes[] = { MAX_INFO_STRING, 4096 }; // a client's user info; the local info

static void Fuzz_CheckFits(const char *s, int maxsize)
{
	if (strnlen(s, maxsize) >= (size_t)maxsize)
		abort();
}

static void Fuzz_ReadAll(const char *s, const char *key)
{
	Info_IsValid(s);
	Info_ValueForKey(s, key);
	Info_ValueForKey(s, "name");
	Info_Print(s);
	Info_KeyImportance(key);
}

// The caller's own set first, straight on the string as it came; then the edits the server makes
// on a client's user info; then a removal.
static void Fuzz_Edit(char *s, int maxsize, uint8_t flags, const char *key, const char *value)
{
	if (flags & 2)
		Info_SetValueForStarKey(s, key, value, maxsize);
	else
		Info_SetValueForKey(s, key, value, maxsize);
	Fuzz_CheckFits(s, maxsize);
	Info_ValueForKey(s, key);
	Info_RemoveKey(s, "password");
	Info_SetValueForKey(s, "name", value, maxsize);
	Info_SetValueForKey(s, "ip", "127.0.0.1", maxsize);
	Fuzz_CheckFits(s, maxsize);
	if (flags & 4)
		Info_RemovePrefixedKeys(s, key[0] ? key[0] : '_');
	else
		Info_RemoveKey(s, key);
	Fuzz_CheckFits(s, maxsize);
}

// One set per pair of the text: the builders set whatever names and values the cvars have.
static void Fuzz_Build(char *s, int maxsize, const char *text)
{
	char pair[FUZZ_INFO_TEXT];
	Q_strncpy(pair, text, sizeof(pair));
	s[0] = '\0';
	char *p = pair[0] == '\\' ? pair + 1 : pair;
	while (*p) {
		char *key = p, *value = strchr(p, '\\');
		if (!value)
			break;
		*value++ = '\0';
		char *next = strchr(value, '\\');
		if (next)
			*next++ = '\0';
		Info_SetValueForStarKey(s, key, value, maxsize);
		Fuzz_CheckFits(s, maxsize);
		if (!next)
			break;
		p = next;
	}
}

void FuzzInfo_Init(void)
{
	Fuzz_Quiet();
}

int FuzzInfo_Run(const uint8_t *data, size_t size)
{
	static char text[FUZZ_INFO_TEXT], key[FUZZ_INFO_TEXT], value[FUZZ_INFO_TEXT];
	if (size < 1)
		return 0;
	const uint8_t flags = *data++;
	size--;
	Fuzz_TakeText(&data, &size, text, sizeof(text));
	Fuzz_TakeText(&data, &size, key, sizeof(key));
	Fuzz_TakeText(&data, &size, value, sizeof(value));
	const int maxsize = buffer_sizes[flags & 1];

	Fuzz_ReadAll(text, key);
	char *s = (char *)malloc(maxsize);
	if (Info_IsValid(text) && strlen(text) < (size_t)maxsize) {
		memcpy(s, text, strlen(text) + 1);
		Fuzz_Edit(s, maxsize, flags, key, value);
		Fuzz_ReadAll(s, key);
	}
	Fuzz_Build(s, maxsize, text);
	Fuzz_Edit(s, maxsize, flags, key, value);
	Fuzz_ReadAll(s, key);
	free(s);
	return 0;
}

FUZZ_ENTRY(Info)
