// infostring.h — info strings: '\key\value' pairs kept in place in the callers' buffers (user,
// server, physics and local info, query answers). Reading, setting with eviction by key
// importance, removal, validation of received strings, printing, and the builders that collect
// the console variables flagged for the server, user or physics info.
#pragma once
#include "talvex_types.h"

// Keys and values hold at most 63 characters; received strings at most 255. Only the first pair
// may open with a backslash: later, a doubled one is an empty key or value.

// The value of the first pair with that key, "" when absent. The result lives through one
// more call.
const char *Info_ValueForKey(const char *s, const char *key);
// Removes the first pair with that key; false when it is absent or the key holds a backslash.
qboolean Info_RemoveKey(char *s, const char *key);
// Removes every pair whose key begins with prefix.
void Info_RemovePrefixedKeys(char *start, char prefix);
// The check of a string received from a peer.
// True for at most 255 characters without control bytes, '"' or ';', made of key and value pairs
// shorter than 64 characters each, no key empty or repeated, the last value not empty.
qboolean Info_IsValid(const char *s);
// Refuses the engine's own '*' keys.
qboolean Info_SetValueForKey(char *s, const char *key, const char *value, int maxsize);
// Sets, replaces (the pair moves to the end) or, with a NULL or empty value, removes a pair;
// when the string is full, pairs of less important keys make room. A refused pair leaves the
// string exactly as it was.
// True when the pair was set or removed; false when refused.
qboolean Info_SetValueForStarKey(char *s, const char *key, const char *value, int maxsize);
// Prints each pair as a key column and its value; a key without a value shows "(null)".
void Info_Print(const char *s);
// 2 for "name" and "model", 1 for '*' keys and the network settings, 0 for the rest.
int Info_KeyImportance(const char *key);

// The info strings of the flagged console variables, in one shared static buffer.
char *Cvar_Serverinfo(void);
char *Cvar_Userinfo(void);
char *Cvar_Physicinfo(void);
// The builders' step for one variable (a setpair_t callback): info is the string being built.
void Cvar_LookupBitInfo(const char *name, const void *value, const char *info, void *unused);
