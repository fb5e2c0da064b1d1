// infostring.cpp — info strings read and edited in place, and the builders over flagged cvars.
#include "infostring.h"
#include <string.h>
#include "common.h"
#include "cvar.h"

#define INFO_MAX_KEY 64        // keys and values are shorter than this
#define INFO_MAX_RECEIVED 255  // characters of a string from a peer
#define INFO_VALUE_BUFFER 256  // a looked-up value is cut to fit this
#define INFO_BUILD_SIZE 256    // the strings built from cvars
#define INFO_PAIR_BUFFER 1024

// One pair, as offsets into its string.
typedef struct
{
	int start; // the backslash in front of the key, or the key when it has none
	int key, keylen;
	int value, valuelen;
	int next;  // the backslash or terminator that ends the value
} infopair_t;

static char values[2][INFO_VALUE_BUFFER];
static int valueindex;
static char infostring[1024];

static const struct
{
	const char *key;
	int importance;
} info_importance[] = {
	{ "model", 2 },
	{ "name", 2 },
	{ "rate", 1 },
	{ "cl_lw", 1 },
	{ "cl_lc", 1 },
	{ "cl_updaterate", 1 },
	{ "tvproxy", 1 },
};

static qboolean Info_EndsPiece(char c, qboolean stopnewline)
{
	return !c || c == '\\' || (stopnewline && c == '\n');
}

// Reads the pair that begins at pos; false when its key runs into the end (the key span is still
// filled in). Only the string's first pair may open with a backslash; every later one begins
// right after the backslash that ends the value before it, so a doubled backslash further on is
// an empty key or value. Every walk (validator, readers, setter) uses this one rule, and cutting
// a pair out never re-pairs the rest. With stopnewline a line feed ends the string as well.
static qboolean Info_NextPair(const char *s, int pos, qboolean stopnewline, infopair_t *pair)
{
	int p = pos;
	if (p == 0 && s[0] == '\\')
		p++;
	pair->key = p;
	// a removal takes the separator in front of the key with it
	pair->start = pos > 0 ? pos - 1 : 0;
	while (!Info_EndsPiece(s[p], stopnewline))
		p++;
	pair->keylen = p - pair->key;
	if (s[p] != '\\')
		return false;
	pair->value = ++p;
	while (!Info_EndsPiece(s[p], stopnewline))
		p++;
	pair->valuelen = p - pair->value;
	pair->next = p;
	return true;
}

// The next pair begins after the backslash that ends this value.
static int Info_After(const char *s, const infopair_t *pair)
{
	return s[pair->next] == '\\' ? pair->next + 1 : pair->next;
}

static qboolean Info_KeyIs(const char *s, const infopair_t *pair, const char *key, int keylen)
{
	return pair->keylen == keylen && !memcmp(s + pair->key, key, keylen);
}

static void Info_CutPair(char *s, const infopair_t *pair)
{
	memmove(s + pair->start, s + pair->next, Q_strlen(s + pair->next) + 1);
}

static int Info_SpanImportance(const char *key, int keylen)
{
	if (keylen > 0 && key[0] == '*')
		return 1;
	for (const auto &entry : info_importance)
		if (Q_strlen(entry.key) == keylen && !memcmp(entry.key, key, keylen))
			return entry.importance;
	return 0;
}

int Info_KeyImportance(const char *key)
{
	return Info_SpanImportance(key, Q_strlen(key));
}

const char *Info_ValueForKey(const char *s, const char *key)
{
	valueindex ^= 1;
	const int keylen = Q_strlen(key);
	infopair_t pair;
	for (int pos = 0; Info_NextPair(s, pos, true, &pair); pos = Info_After(s, &pair)) {
		if (!Info_KeyIs(s, &pair, key, keylen))
			continue;
		const int len = pair.valuelen < INFO_VALUE_BUFFER - 1 ? pair.valuelen : INFO_VALUE_BUFFER - 1;
		memcpy(values[valueindex], s + pair.value, len);
		values[valueindex][len] = '\0';
		return values[valueindex];
	}
	return "";
}

qboolean Info_RemoveKey(char *s, const char *key)
{
	if (Q_strchr(key, '\\'))
		return false;
	const int keylen = Q_strlen(key);
	infopair_t pair;
	for (int pos = 0; Info_NextPair(s, pos, false, &pair); pos = Info_After(s, &pair)) {
		if (Info_KeyIs(s, &pair, key, keylen)) {
			Info_CutPair(s, &pair);
			return true;
		}
	}
	return false;
}

void Info_RemovePrefixedKeys(char *start, char prefix)
{
	infopair_t pair;
	int pos = 0;
	while (Info_NextPair(start, pos, false, &pair)) {
		if (pair.keylen && start[pair.key] == prefix) {
			Info_CutPair(start, &pair);
			pos = 0;
		} else {
			pos = Info_After(start, &pair);
		}
	}
}

// Whether a pair that begins before pos has this key.
static qboolean Info_KeyBefore(const char *s, int pos, const char *key, int keylen)
{
	infopair_t pair;
	for (int p = 0; p < pos && Info_NextPair(s, p, false, &pair); p = Info_After(s, &pair))
		if (Info_KeyIs(s, &pair, key, keylen))
			return true;
	return false;
}

// Control bytes are refused too, so that nothing a peer sends can break a console or log line.
// So are a repeated and an empty key: the readers take the first of two pairs, and whoever reads
// the string next (another client, the game library) may not.
qboolean Info_IsValid(const char *s)
{
	int length = 0;
	for (const char *c = s; *c; c++, length++)
		if ((byte)*c < 32 || *c == '"' || *c == ';')
			return false;
	if (length > INFO_MAX_RECEIVED)
		return false;

	infopair_t pair;
	for (int pos = 0;; pos = pair.next + 1) {
		if (!Info_NextPair(s, pos, false, &pair) || !pair.keylen || pair.keylen >= INFO_MAX_KEY || pair.valuelen >= INFO_MAX_KEY)
			return false; // this also refuses "" and a string that ends with a backslash
		if (Info_KeyBefore(s, pos, s + pair.key, pair.keylen))
			return false;
		if (!s[pair.next])
			return pair.valuelen > 0; // the last value may not be empty
	}
}

qboolean Info_SetValueForKey(char *s, const char *key, const char *value, int maxsize)
{
	if (key[0] == '*') {
		MsgDev(D_ERROR, "Can't set *keys\n");
		return false;
	}
	return Info_SetValueForStarKey(s, key, value, maxsize);
}

// Whether the pair fits once the key's old pair and, at most, every pair of a less important
// key are gone. Deciding this first lets a refusal leave the string untouched; the answer is
// exact, and the eviction below always reaches it, because a cut never re-pairs the rest.
static qboolean Info_CanMakeRoom(const char *s, const char *key, int importance, int need, int maxsize)
{
	const int keylen = Q_strlen(key);
	qboolean oldfound = false;
	int kept = Q_strlen(s);
	infopair_t pair;
	for (int pos = 0; Info_NextPair(s, pos, false, &pair); pos = Info_After(s, &pair)) {
		if (!oldfound && Info_KeyIs(s, &pair, key, keylen))
			oldfound = true;
		else if (Info_SpanImportance(s + pair.key, pair.keylen) >= importance)
			continue;
		kept -= pair.next - pair.start;
	}
	return kept + need <= maxsize;
}

// Removes the pair with the longest key plus value among the keys less important than
// importance; the first of equals goes.
static qboolean Info_EvictLargest(char *s, int importance)
{
	infopair_t pair, largest;
	int largestsize = -1;
	for (int pos = 0; Info_NextPair(s, pos, false, &pair); pos = Info_After(s, &pair)) {
		if (Info_SpanImportance(s + pair.key, pair.keylen) < importance && pair.keylen + pair.valuelen > largestsize) {
			largest = pair;
			largestsize = pair.keylen + pair.valuelen;
		}
	}
	if (largestsize < 0)
		return false;
	Info_CutPair(s, &largest);
	return true;
}

static void Info_AppendPrintable(char *s, const char *pair)
{
	char *out = s + Q_strlen(s);
	for (; *pair; pair++)
		if ((byte)*pair >= 32)
			*out++ = *pair;
	*out = '\0';
}

static qboolean Info_Refuses(const char *key, const char *value)
{
	static const struct
	{
		char c;
		const char *message;
	} forbidden[] = {
		{ '\\', "SetValueForKey: can't use keys or values with a \\\n" },
		{ ';', "SetValueForKey: can't use keys or values with a semicolon\n" },
		{ '"', "SetValueForKey: can't use keys or values with a \"\n" },
	};
	for (const auto &f : forbidden) {
		if (Q_strchr(key, f.c) || Q_strchr(value, f.c)) {
			MsgDev(D_ERROR, "%s", f.message);
			return true;
		}
	}
	if (Q_strlen(key) >= INFO_MAX_KEY || Q_strlen(value) >= INFO_MAX_KEY) {
		MsgDev(D_ERROR, "SetValueForKey: keys and values must be < %i characters.\n", INFO_MAX_KEY);
		return true;
	}
	return false;
}

qboolean Info_SetValueForStarKey(char *s, const char *key, const char *value, int maxsize)
{
	if (Info_Refuses(key, value))
		return false;
	if (!value || !*value) {
		Info_RemoveKey(s, key);
		return true;
	}
	char pair[INFO_PAIR_BUFFER];
	const int pairlen = Q_snprintf(pair, sizeof(pair), "\\%s\\%s", key, value);
	const int importance = Info_KeyImportance(key);
	if (!Info_CanMakeRoom(s, key, importance, pairlen + 1, maxsize)) {
		MsgDev(D_ERROR, "SetValueForKey: info string length exceeded\n");
		return false;
	}
	Info_RemoveKey(s, key);
	while (Q_strlen(s) + pairlen + 1 > maxsize && Info_EvictLargest(s, importance))
		;
	Info_AppendPrintable(s, pair);
	return true;
}

void Info_Print(const char *s)
{
	infopair_t pair;
	for (int pos = 0; s[pos]; pos = Info_After(s, &pair)) {
		const qboolean complete = Info_NextPair(s, pos, false, &pair);
		Msg("%-20.*s", pair.keylen, s + pair.key);
		if (!complete) {
			Msg("(null)\n");
			return;
		}
		Msg("%.*s\n", pair.valuelen, s + pair.value);
	}
}

// The string being built comes in as the description argument of the cvar walk.
void Cvar_LookupBitInfo(const char *name, const void *value, const char *info, void *unused)
{
	Info_SetValueForKey((char *)info, name, (const char *)value, INFO_BUILD_SIZE);
}

static char *Cvar_BuildInfo(int flag)
{
	infostring[0] = '\0';
	Cvar_LookupVars(flag, infostring, NULL, Cvar_LookupBitInfo);
	return infostring;
}

char *Cvar_Serverinfo(void)
{
	return Cvar_BuildInfo(CVAR_SERVERINFO);
}

char *Cvar_Userinfo(void)
{
	return Cvar_BuildInfo(CVAR_USERINFO);
}

char *Cvar_Physicinfo(void)
{
	return Cvar_BuildInfo(CVAR_PHYSICINFO);
}
