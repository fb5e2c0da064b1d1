// crtlib.h — the string and number library: bounded copies, three-way compares, wildcard
// match, number parsing, va(), timestamps, byte counts for humans and the tokenizer.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include "talvex_types.h"

// Formatted printing is stb_sprintf under the engine's names.
#define STB_SPRINTF_DECORATE(name) Q_##name
#include <stb/stb_sprintf.h>

enum
{
	TIME_FULL = 0,
	TIME_DATE_ONLY,
	TIME_TIME_ONLY,
	TIME_NO_SECONDS,
	TIME_YEAR_ONLY,
	TIME_FILENAME,
};

// GCC follows the copy loops into string literals passed with a large size and warns about
// bytes that the terminator keeps them from ever reaching.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

// Hot helpers, compiled inline into every caller. When two pointers share their alignment
// modulo 4 they go a 32-bit word at a time; the _unaligned twins go byte by byte. Both ways
// give the same results.

// A word holds a zero byte when (w - lomagic) & himagic is non-zero. Bytes of 0x81 and up
// raise false alarms too; such a word is simply rechecked byte by byte.
static constexpr dword lomagic = 0x01010101u;
static constexpr dword himagic = 0x80808080u;

#if defined(__SANITIZE_ADDRESS__)
#define Q_WORDREAD_ATTR __attribute__((no_sanitize_address))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q_WORDREAD_ATTR __attribute__((no_sanitize_address))
#endif
#endif
#ifndef Q_WORDREAD_ATTR
#define Q_WORDREAD_ATTR
#endif

typedef dword __attribute__((__may_alias__)) q_aliasword_t;

// An aligned word read may take in the bytes after the terminator, but only those of the
// terminator's own word: it never touches the next word, so it never leaves the page.
Q_WORDREAD_ATTR static inline dword Q_loadword(const char *p)
{
	return *(const q_aliasword_t *)p;
}

// Stores a whole word at p (aligned, as Q_loadword reads).
static inline void Q_storeword(char *p, dword w)
{
	*(q_aliasword_t *)p = w;
}

// True when w may hold a zero byte (see lomagic above).
static inline qboolean Q_wordhaszero(dword w)
{
	return ((w - lomagic) & himagic) != 0;
}

// True when a and b lie at the same offset within a word.
static inline qboolean Q_samealign(const char *a, const char *b)
{
	return (((uintptr_t)a ^ (uintptr_t)b) & 3) == 0;
}

// a-z to A-Z; every other byte stays.
static inline byte Q_asciiupper(byte c)
{
	return (c >= 'a' && c <= 'z') ? (byte)(c - 'a' + 'A') : c;
}

// The length of s; 0 for NULL.
static inline int Q_strlen(const char *s)
{
	if (!s)
		return 0;
	const char *p = s;
	for (; (uintptr_t)p & 3; p++)
		if (!*p)
			return (int)(p - s);
	for (;; p += 4) {
		if (!Q_wordhaszero(Q_loadword(p)))
			continue;
		for (int i = 0; i < 4; i++)
			if (!p[i])
				return (int)(p + i - s);
	}
}

// Copies at most size - 1 bytes (size > 0) and terminates; returns the length of src.
static inline size_t Q_strncpy_unaligned(char *dst, const char *src, size_t size)
{
	size_t i = 0;
	for (; i + 1 < size; i++)
		if (!(dst[i] = src[i]))
			return i;
	dst[i] = '\0';
	return i + Q_strlen(src + i);
}

// Q_strncpy_unaligned without a bound.
static inline size_t Q_strcpy_unaligned(char *dst, const char *src)
{
	return Q_strncpy_unaligned(dst, src, SIZE_MAX);
}

// Q_strncpy_unaligned for pointers that share their alignment.
static inline size_t Q_strncpy_aligned(char *dst, const char *src, size_t size)
{
	size_t i = 0;
	for (; ((uintptr_t)(src + i) & 3) && i + 1 < size; i++)
		if (!(dst[i] = src[i]))
			return i;
	// Whole words only while the terminator still fits after them.
	for (; i + 4 < size; i += 4) {
		const dword w = Q_loadword(src + i);
		if (!Q_wordhaszero(w)) {
			Q_storeword(dst + i, w);
			continue;
		}
		for (size_t k = 0; k < 4; k++)
			if (!(dst[i + k] = src[i + k]))
				return i + k;
	}
	for (; i + 1 < size; i++)
		if (!(dst[i] = src[i]))
			return i;
	dst[i] = '\0';
	return i + Q_strlen(src + i);
}

// Copies src whole (the caller vouches for the room); its length, 0 when either is NULL.
static inline size_t Q_strcpy(char *dst, const char *src)
{
	if (!dst || !src)
		return 0;
	return Q_samealign(dst, src) ? Q_strncpy_aligned(dst, src, SIZE_MAX) : Q_strcpy_unaligned(dst, src);
}

// Returns the length of src: a result >= size means the copy was cut.
static inline size_t Q_strncpy(char *dst, const char *src, size_t size)
{
	if (!dst || !src || !size)
		return 0;
	return Q_samealign(dst, src) ? Q_strncpy_aligned(dst, src, size) : Q_strncpy_unaligned(dst, src, size);
}

// Appends src whole; the new length of dst, 0 when either is NULL.
static inline size_t Q_strcat(char *dst, const char *src)
{
	if (!dst || !src)
		return 0;
	const size_t dlen = Q_strlen(dst);
	return dlen + Q_strcpy(dst + dlen, src);
}

// Returns the length that the whole result would have had.
static inline size_t Q_strncat(char *dst, const char *src, size_t size)
{
	if (!dst || !src || !size)
		return 0;
	size_t dlen = 0;
	while (dlen < size && dst[dlen]) // never look past the buffer
		dlen++;
	if (dlen >= size - 1)
		return dlen + Q_strlen(src);
	return dlen + Q_strncpy(dst + dlen, src, size - dlen);
}

// The first c in s; NULL when there is none, for a NULL s and for c '\0'.
static inline char *Q_strchr(const char *s, char c)
{
	if (!s)
		return NULL;
	for (; *s; s++)
		if (*s == c)
			return (char *)s;
	return NULL;
}

// The last c in s, or NULL.
static inline char *Q_strrchr(const char *s, char c)
{
	if (!s)
		return NULL;
	const char *last = NULL;
	for (; *s; s++)
		if (*s == c)
			last = s;
	return (char *)last;
}

// Compares up to count bytes; true when a difference or the terminator decided the result.
static inline qboolean Q_strcmp_step(const char *s1, const char *s2, size_t count, qboolean fold, int *result)
{
	for (size_t i = 0; i < count; i++) {
		byte c1 = (byte)s1[i], c2 = (byte)s2[i];
		if (fold) {
			c1 = Q_asciiupper(c1);
			c2 = Q_asciiupper(c2);
		}
		if (c1 != c2) {
			*result = c1 < c2 ? -1 : 1;
			return true;
		}
		if (!c1) {
			*result = 0;
			return true;
		}
	}
	return false;
}

// A three-way compare of at most n bytes, one byte at a time (fold: case-blind).
static inline int Q_strcmp_bytes(const char *s1, const char *s2, size_t n, qboolean fold)
{
	int result;
	return Q_strcmp_step(s1, s2, n, fold, &result) ? result : 0;
}

// Q_strcmp_bytes for pointers that share their alignment.
static inline int Q_strcmp_words(const char *s1, const char *s2, size_t n, qboolean fold)
{
	int result;
	size_t head = (0u - (uintptr_t)s1) & 3;
	if (head > n)
		head = n;
	if (Q_strcmp_step(s1, s2, head, fold, &result))
		return result;
	s1 += head;
	s2 += head;
	n -= head;
	// Whole words only while more than one word of the bound is left, so that no word
	// reaches beyond the n bytes the caller vouched for.
	for (; n > 4; s1 += 4, s2 += 4, n -= 4) {
		const dword w1 = Q_loadword(s1), w2 = Q_loadword(s2);
		if (w1 == w2 && !Q_wordhaszero(w1))
			continue;
		if (Q_strcmp_step(s1, s2, 4, fold, &result))
			return result;
	}
	return Q_strcmp_bytes(s1, s2, n, fold);
}

// NULL sorts before every string; the result is always -1, 0 or 1.
static inline int Q_strcmp_dispatch(const char *s1, const char *s2, size_t n, qboolean fold)
{
	if (!n)
		return 0;
	if (!s1)
		return s2 ? -1 : 0;
	if (!s2)
		return 1;
	return Q_samealign(s1, s2) ? Q_strcmp_words(s1, s2, n, fold) : Q_strcmp_bytes(s1, s2, n, fold);
}

// The byte-by-byte forms of Q_strcmp, Q_stricmp, Q_strncmp and Q_strnicmp, without NULL checks.
static inline int Q_strcmp_unaligned(const char *s1, const char *s2)
{
	return Q_strcmp_bytes(s1, s2, SIZE_MAX, false);
}

static inline int Q_stricmp_unaligned(const char *s1, const char *s2)
{
	return Q_strcmp_bytes(s1, s2, SIZE_MAX, true);
}

static inline int Q_strncmp_unaligned(const char *s1, const char *s2, int n)
{
	return n > 0 ? Q_strcmp_bytes(s1, s2, (size_t)n, false) : 0;
}

static inline int Q_strnicmp_unaligned(const char *s1, const char *s2, int n)
{
	return n > 0 ? Q_strcmp_bytes(s1, s2, (size_t)n, true) : 0;
}

// A three-way compare: -1, 0 or 1.
static inline int Q_strcmp(const char *s1, const char *s2)
{
	return Q_strcmp_dispatch(s1, s2, SIZE_MAX, false);
}

// The same over at most n bytes; 0 when n <= 0.
static inline int Q_strncmp(const char *s1, const char *s2, int n)
{
	return n > 0 ? Q_strcmp_dispatch(s1, s2, (size_t)n, false) : 0;
}

// Folds a-z to A-Z, so '_' (0x5F) sorts after the letters.
static inline int Q_stricmp(const char *s1, const char *s2)
{
	return Q_strcmp_dispatch(s1, s2, SIZE_MAX, true);
}

// Q_stricmp over at most n bytes; 0 when n <= 0.
static inline int Q_strnicmp(const char *s1, const char *s2, int n)
{
	return n > 0 ? Q_strcmp_dispatch(s1, s2, (size_t)n, true) : 0;
}

#pragma GCC diagnostic pop

// Copies in upper- or lower-cased into out, cut to size_out - 1 characters.
void Q_strnupr(const char *in, char *out, size_t size_out);
void Q_strnlwr(const char *in, char *out, size_t size_out);
// True for a non-empty string of decimal digits only.
qboolean Q_isdigit(const char *str);
// The ASCII case change of one character.
char Q_toupper(const char in);
char Q_tolower(const char in);
// Leading spaces, one '-', then "0x" hexadecimal, a quoted character or decimal digits;
// Q_atoi wraps at 32 bits, Q_atof has no exponent and reads 1.2.3 as 12.3.
int Q_atoi(const char *str);
float Q_atof(const char *str);
// Up to siz space-separated floats; missing ones are 0.
void Q_atov(float *vec, const char *str, size_t siz);
// Case-blind wildcard match ('*', '?', a backslash escapes); text may go on after the pattern.
qboolean Q_stricmpext(const char *pattern, const char *text);
// One of the TIME_ formats in a static buffer; NULL for an unknown format.
const char *Q_timestamp(int format);
// strstr, but NULL for a NULL argument or an empty needle.
char *Q_strstr(const char *haystack, const char *needle);
// The same, case-blind.
char *Q_stristr(const char *haystack, const char *needle);
// A byte count such as "1,024 Kb"; each result lives through the next 7 calls.
char *Q_pretifymem(float value, int digitsafterdecimal);
// Formats into the next of 256 static buffers (at most 1023 characters).
char *va(const char *format, ...) TALV_PRINTF(1, 2);

// A NULL destination is fatal; the macros name the caller's file and line.
void _Q_memcpy(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memmove(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memset(void *dest, int set, size_t count, const char *filename, int fileline);
int _Q_memcmp(const void *src0, const void *src1, size_t count, const char *filename, int fileline);
#define Q_memcpy(dest, src, count) _Q_memcpy(dest, src, count, __FILE__, __LINE__)
#define Q_memmove(dest, src, count) _Q_memmove(dest, src, count, __FILE__, __LINE__)
#define Q_memset(dest, val, count) _Q_memset(dest, val, count, __FILE__, __LINE__)
#define Q_memcmp(src0, src1, count) _Q_memcmp(src0, src1, count, __FILE__, __LINE__)

// A copy of s from mempool, or from the engine pool when mempool is NULL.
char *_copystring(poolhandle_t mempool, const char *s, const char *filename, int fileline);
#define copystring(s) _copystring(NULL, s, __FILE__, __LINE__)

// Reads the next token of data into token (at most size - 1 bytes are kept; the whole token is
// consumed) and returns where reading goes on, or NULL at the end of the data.
char *COM_ParseFile(char *data, char *token, int size);
// Turns every '\' into '/' in place.
void COM_FixSlashes(char *pname);
// Copies source without its leading and trailing blanks; dest needs room for source.
void TrimSpace(const char *source, char *dest);
// Wildcard match of a whole name ('*' and '?' never cross a separator); 1 on a match, else 0.
// With wildcard_least_one a '*' matches at least one character. matchpattern separates at '/',
// '\\' and ':'.
int matchpattern(const char *in, const char *pattern, qboolean caseinsensitive);
int matchpattern_with_separator(const char *in, const char *pattern, qboolean caseinsensitive,
	const char *separators, qboolean wildcard_least_one);
