// crtlib.h — the string and number library: bounded copies, three-way compares, wildcard
// match, number parsing, va(), timestamps, byte counts for humans and the tokenizer.
#pragma once
#include <stdarg.h>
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

// Hot helpers (compiled inline into every caller in the finished library).
int Q_strlen(const char *string);
size_t Q_strcpy(char *dst, const char *src);
size_t Q_strncpy(char *dst, const char *src, size_t size);
size_t Q_strcat(char *dst, const char *src);
size_t Q_strncat(char *dst, const char *src, size_t size);
char *Q_strchr(const char *s, char c);
char *Q_strrchr(const char *s, char c);
int Q_strcmp(const char *s1, const char *s2);
int Q_strncmp(const char *s1, const char *s2, int n);
int Q_stricmp(const char *s1, const char *s2);
int Q_strnicmp(const char *s1, const char *s2, int n);

void Q_strnupr(const char *in, char *out, size_t size_out);
void Q_strnlwr(const char *in, char *out, size_t size_out);
qboolean Q_isdigit(const char *str);
char Q_toupper(const char in);
char Q_tolower(const char in);
int Q_atoi(const char *str);
float Q_atof(const char *str);
void Q_atov(float *vec, const char *str, size_t siz);
qboolean Q_stricmpext(const char *pattern, const char *text);
const char *Q_timestamp(int format);
char *Q_strstr(const char *string, const char *string2);
char *Q_stristr(const char *string, const char *string2);
char *Q_pretifymem(float value, int digitsafterdecimal);
char *va(const char *format, ...) TALV_PRINTF(1, 2);

void _Q_memcpy(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memmove(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memset(void *dest, int set, size_t count, const char *filename, int fileline);
int _Q_memcmp(const void *src0, const void *src1, size_t count, const char *filename, int fileline);
#define Q_memcpy(dest, src, count) _Q_memcpy(dest, src, count, __FILE__, __LINE__)
#define Q_memmove(dest, src, count) _Q_memmove(dest, src, count, __FILE__, __LINE__)
#define Q_memset(dest, val, count) _Q_memset(dest, val, count, __FILE__, __LINE__)
#define Q_memcmp(src0, src1, count) _Q_memcmp(src0, src1, count, __FILE__, __LINE__)

typedef byte *poolhandle_t;
char *_copystring(poolhandle_t mempool, const char *s, const char *filename, int fileline);
#define copystring(s) _copystring(NULL, s, __FILE__, __LINE__)

// Reads the next token of data into token (at most size - 1 bytes are kept; the whole token is
// consumed) and returns where reading goes on, or NULL at the end of the data.
char *COM_ParseFile(char *data, char *token, int size);
void COM_FixSlashes(char *pname);
void TrimSpace(const char *source, char *dest);
