// crtlib.cpp — the out-of-line half of the string and number library.
#include <float.h>
#include <math.h>
#include <string.h>
#include <time.h>
#include "common.h"

// The one copy of stb_sprintf. Aligned stores only: the unaligned fast path trips the
// alignment sanitizer and buys little here.
#define STB_SPRINTF_IMPLEMENTATION
#define STB_SPRINTF_NOUNALIGNED
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_sprintf.h>
#pragma GCC diagnostic pop

void Q_strnupr(const char *in, char *out, size_t size_out)
{
	if (!size_out)
		return;
	size_t i = 0;
	for (; in[i] && i + 1 < size_out; i++)
		out[i] = Q_toupper(in[i]);
	out[i] = '\0';
}

void Q_strnlwr(const char *in, char *out, size_t size_out)
{
	if (!size_out)
		return;
	size_t i = 0;
	for (; in[i] && i + 1 < size_out; i++)
		out[i] = Q_tolower(in[i]);
	out[i] = '\0';
}

static qboolean Q_isdecimal(char c)
{
	return c >= '0' && c <= '9';
}

qboolean Q_isdigit(const char *str)
{
	if (!str || !*str)
		return false;
	for (; *str; str++)
		if (!Q_isdecimal(*str))
			return false;
	return true;
}

char Q_toupper(const char in)
{
	return (char)Q_asciiupper((byte)in);
}

char Q_tolower(const char in)
{
	return (in >= 'A' && in <= 'Z') ? (char)(in - 'A' + 'a') : in;
}

char *_copystring(poolhandle_t mempool, const char *s, const char *filename, int fileline)
{
	if (!s)
		return NULL;
	const size_t size = Q_strlen(s) + 1;
	char *b = (char *)_Mem_Alloc(mempool ? mempool : host.mempool, size, filename, fileline);
	memcpy(b, s, size);
	return b;
}

// The prefix that Q_atoi and Q_atof share: leading spaces (0x20 only) and one '-'.
static const char *Q_numsign(const char *str, int *sign)
{
	while (*str == ' ')
		str++;
	*sign = 1;
	if (*str == '-') {
		*sign = -1;
		str++;
	}
	return str;
}

static qboolean Q_ishexprefix(const char *str)
{
	return str[0] == '0' && (str[1] == 'x' || str[1] == 'X');
}

static int Q_hexdigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Values wrap at 32 bits, so the sums run unsigned.
int Q_atoi(const char *str)
{
	if (!str)
		return 0;
	int sign;
	str = Q_numsign(str, &sign);
	uint32_t val = 0;
	if (Q_ishexprefix(str)) {
		for (str += 2; Q_hexdigit(*str) >= 0; str++)
			val = val * 16 + (uint32_t)Q_hexdigit(*str);
	} else if (*str == '\'') {
		val = (uint32_t)(int32_t)(signed char)str[1];
	} else {
		for (; Q_isdecimal(*str); str++)
			val = val * 10 + (uint32_t)(*str - '0');
	}
	return (int)(sign < 0 ? 0u - val : val);
}

// Rounds to float as the hardware would, but sends what lies beyond the float range to
// infinity explicitly (that conversion is undefined).
static float Q_tofloat(long double v)
{
	static const long double overflow = 0x1.ffffffp+127L; // FLT_MAX plus half a unit
	if (fabsl(v) >= overflow)
		return v < 0 ? -HUGE_VALF : HUGE_VALF;
	return (float)v;
}

float Q_atof(const char *str)
{
	if (!str)
		return 0.0f;
	int sign;
	str = Q_numsign(str, &sign);
	long double val = 0;
	if (Q_ishexprefix(str)) {
		for (str += 2; Q_hexdigit(*str) >= 0; str++)
			val = val * 16 + Q_hexdigit(*str);
	} else if (*str == '\'') {
		val = (signed char)str[1];
	} else {
		size_t digits = 0, point = 0;
		qboolean seen_point = false;
		for (;; str++) {
			if (Q_isdecimal(*str)) {
				val = val * 10 + (*str - '0');
				digits++;
			} else if (*str == '.') {
				point = digits;
				seen_point = true;
			} else {
				break;
			}
		}
		if (seen_point)
			for (size_t i = point; i < digits; i++)
				val /= 10;
	}
	return Q_tofloat(val * sign);
}

void Q_atov(float *vec, const char *str, size_t siz)
{
	char buffer[MAX_STRING] = "";
	Q_strncpy(buffer, str, sizeof(buffer));
	for (size_t j = 0; j < siz; j++)
		vec[j] = 0.0f;
	const char *p = buffer;
	for (size_t j = 0; j < siz; j++) {
		vec[j] = Q_atof(p);
		while (*p && *p != ' ')
			p++;
		if (!*p)
			break;
		p++;
	}
}

static qboolean Q_samecase(char a, char b)
{
	return Q_asciiupper((byte)a) == Q_asciiupper((byte)b);
}

// Wildcard match: '*' any run, '?' one byte, '\' escapes the next byte, case-blind; the text
// may go on after the pattern ends. A star that fails at every later text position makes the
// whole match fail (a later position can only shrink what the rest may match), so only the
// last star is ever retried: at most pattern x text steps instead of the exponential recursion.
// An escaped terminator (a trailing backslash) matches the end of the text, and nothing after
// a star.
qboolean Q_stricmpext(const char *pattern, const char *text)
{
	const char *p = pattern, *t = text;
	const char *star_p = NULL, *star_t = NULL; // pattern from the anchor on, and its text position
	for (;;) {
		if (!*p)
			return true;
		if (*p == '*') {
			for (p++; *p == '*' || *p == '?'; p++)
				if (*p == '?' && !*t++)
					return false;
			if (!*p)
				return true;
			star_p = p;
			star_t = t;
		} else {
			const qboolean escaped = (*p == '\\');
			const char c = escaped ? p[1] : *p;
			if ((!escaped && c == '?') ? *t != '\0' : Q_samecase(c, *t)) {
				if (!c)
					return true; // the escaped terminator met the end of the text
				p += escaped ? 2 : 1;
				t++;
				continue;
			}
			if (!star_p)
				return false;
			star_t++;
		}
		// Scan from star_t for the next text byte equal to the anchor and retry there.
		const char anchor = (*star_p == '\\') ? star_p[1] : *star_p;
		while (*star_t && !Q_samecase(*star_t, anchor))
			star_t++;
		if (!*star_t)
			return false;
		p = star_p;
		t = star_t;
	}
}

const char *Q_timestamp(int format)
{
	static const char *const formats[] = {
		"%b%d %Y [%H:%M.%S]", // TIME_FULL
		"%b%d %Y",            // TIME_DATE_ONLY
		"%H:%M.%S",           // TIME_TIME_ONLY
		"%H:%M",              // TIME_NO_SECONDS
		"%Y",                 // TIME_YEAR_ONLY
		"%b%Y-%d_%H.%M.%S",   // TIME_FILENAME
	};
	static char timestamp[256];
	if (format < 0 || format >= (int)(sizeof(formats) / sizeof(formats[0])))
		return NULL;
	const time_t now = time(NULL);
	const struct tm *local = localtime(&now);
	// a format from the table above: strftime takes no arguments a format could misread
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	if (!local || !strftime(timestamp, sizeof(timestamp), formats[format], local))
		timestamp[0] = '\0';
#pragma GCC diagnostic pop
	return timestamp;
}

char *Q_strstr(const char *haystack, const char *needle)
{
	if (!haystack || !needle || !*needle)
		return NULL;
	return (char *)strstr(haystack, needle);
}

char *Q_stristr(const char *haystack, const char *needle)
{
	if (!haystack || !needle || !*needle)
		return NULL;
	for (; *haystack; haystack++) {
		size_t i = 0;
		while (needle[i] && Q_samecase(haystack[i], needle[i]))
			i++;
		if (!needle[i])
			return (char *)haystack;
	}
	return NULL;
}

char *Q_pretifymem(float value, int digitsafterdecimal)
{
	static char output[8][32];
	static int current;
	char text[64];
	const char *suffix = " bytes";

	char *out = output[current];
	current = (current + 1) & 7;

	if (value > 1048576.0f) {
		value /= 1048576.0f;
		suffix = " Mb";
	} else if (value > 1024.0f) {
		value /= 1024.0f;
		suffix = " Kb";
	}
	// Whole values print as integers; the int cast is only taken inside the int range.
	if (fabsf(value - truncf(value)) < 0.00001f) {
		if (fabsf(value) < 2147483648.0f)
			Q_snprintf(text, sizeof(text), "%i%s", (int)value, suffix);
		else
			Q_snprintf(text, sizeof(text), "%.0f%s", truncf(value), suffix);
	} else {
		Q_snprintf(text, sizeof(text), "%.*f%s", digitsafterdecimal < 0 ? 0 : digitsafterdecimal, value, suffix);
	}

	// Thousands separators before the point, or before the suffix for whole values.
	const char *mark = Q_strchr(text, '.');
	if (!mark)
		mark = Q_strchr(text, ' ');
	int pos = (int)((mark ? mark : text + Q_strlen(text)) - text) - 3;
	size_t n = 0;
	for (const char *s = text; *s && n + 1 < sizeof(output[0]); s++, pos--) {
		if (pos >= 0 && pos % 3 == 0 && n > 0) {
			out[n++] = ',';
			if (n + 1 >= sizeof(output[0]))
				break;
		}
		out[n++] = *s;
	}
	out[n] = '\0';
	return out;
}

char *va(const char *format, ...)
{
	static char strings[256][MAX_VA_STRING];
	static int stringindex;
	char *s = strings[stringindex];
	stringindex = (stringindex + 1) & 255;

	va_list argptr;
	va_start(argptr, format);
	Q_vsnprintf(s, MAX_VA_STRING, format, argptr);
	va_end(argptr);
	return s;
}

void _Q_memcpy(void *dest, const void *src, size_t count, const char *filename, int fileline)
{
	if (!src || !count)
		return;
	if (!dest) {
		Sys_Error("memcpy: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memcpy(dest, src, count);
}

void _Q_memmove(void *dest, const void *src, size_t count, const char *filename, int fileline)
{
	if (!src || !count)
		return;
	if (!dest) {
		Sys_Error("memmove: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memmove(dest, src, count);
}

void _Q_memset(void *dest, int set, size_t count, const char *filename, int fileline)
{
	if (!dest) {
		Sys_Error("memset: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memset(dest, set, count);
}

// After a fatal error (which returns only while another one is handled) a NULL operand
// compares unequal, sorting first as in Q_strcmp.
int _Q_memcmp(const void *src0, const void *src1, size_t count, const char *filename, int fileline)
{
	if (!src0) {
		Sys_Error("memcmp: src1 == NULL (called at %s:%i)\n", filename, fileline);
		return -1;
	}
	if (!src1) {
		Sys_Error("memcmp: src2 == NULL (called at %s:%i)\n", filename, fileline);
		return 1;
	}
	return memcmp(src0, src1, count);
}

static qboolean TrimSpace_IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void TrimSpace(const char *source, char *dest)
{
	while (*source && TrimSpace_IsBlank(*source))
		source++;
	size_t len = Q_strlen(source);
	while (len > 0 && TrimSpace_IsBlank(source[len - 1]))
		len--;
	Q_strncpy(dest, source, len + 1);
}

static qboolean Q_IsPatternSeparator(char c, const char *separators)
{
	return c && Q_strchr(separators, c);
}

// Only the last wildcard is ever given a longer match again: an earlier one could take nothing
// that the last one cannot, since no wildcard crosses a separator and the pattern between two of
// them holds no separator or is pinned by the first one it holds. So the time stays within the
// product of the two lengths however many wildcards the pattern has (console patterns come from
// filtered text too).
int matchpattern_with_separator(const char *in, const char *pattern, qboolean caseinsensitive,
	const char *separators, qboolean wildcard_least_one)
{
	Assert(in != NULL);
	const char *retry = NULL, *taken = NULL; // the pattern after the last wildcard; where its match ends
	for (;;) {
		if (*pattern == '*') {
			pattern++;
			if (!wildcard_least_one || (*in && !Q_IsPatternSeparator(*in, separators))) {
				if (wildcard_least_one)
					in++;
				retry = pattern;
				taken = in;
				continue;
			}
		} else if (!*pattern) {
			if (!*in)
				return 1;
		} else if (*pattern == '?') {
			if (*in && !Q_IsPatternSeparator(*in, separators)) {
				pattern++;
				in++;
				continue;
			}
		} else {
			const char a = caseinsensitive ? Q_tolower(*in) : *in;
			const char b = caseinsensitive ? Q_tolower(*pattern) : *pattern;
			if (*in && a == b) {
				pattern++;
				in++;
				continue;
			}
		}
		// a mismatch: the last wildcard takes one more character, when it can
		if (!retry || !*taken || Q_IsPatternSeparator(*taken, separators))
			return 0;
		in = ++taken;
		pattern = retry;
	}
}

int matchpattern(const char *in, const char *pattern, qboolean caseinsensitive)
{
	return matchpattern_with_separator(in, pattern, caseinsensitive, "/\\:", false);
}
