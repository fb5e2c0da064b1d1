// File-name helpers, the path check, the wildcard matcher, string lists and directory listing.
// Outputs of the name helpers are never longer than their input.
#include <string.h>
#include <algorithm>
#include "fs_local.h"
#include "platform_fs.h"

static qboolean FS_IsSeparator(char c)
{
	return c == '/' || c == '\\';
}

// The last '/', '\' (and, with colon, ':') of in, or NULL.
static const char *FS_LastSeparator(const char *in, qboolean colon)
{
	const char *last = NULL;
	for (const char *p = in; *p; p++)
		if (FS_IsSeparator(*p) || (colon && *p == ':'))
			last = p;
	return last;
}

qboolean FS_NormalizeName(const char *in, char *out, size_t size)
{
	if (!in || Q_strncpy(out, in, size) >= size)
		return false;
	COM_FixSlashes(out);
	return true;
}

qboolean FS_JoinPath(char *out, size_t size, const char *dir, const char *name)
{
	const int len = Q_strlen(dir);
	const char *sep = (len && dir[len - 1] != '/') ? "/" : "";
	const int n = Q_snprintf(out, (int)size, "%s%s%s", dir, sep, name);
	return n >= 0 && (size_t)n < size;
}

const char *FS_FileExtension(const char *in)
{
	const char *sep = FS_LastSeparator(in, true);
	const char *dot = Q_strrchr(in, '.');
	if (!dot || (sep && dot < sep))
		return "";
	return dot + 1;
}

const char *FS_FileWithoutPath(const char *in)
{
	const char *sep = FS_LastSeparator(in, true);
	return sep ? sep + 1 : in;
}

void FS_ExtractFilePath(const char *path, char *dest)
{
	int i = Q_strlen(path) - 2; // the final character is never taken as the separator
	while (i >= 0 && !FS_IsSeparator(path[i]))
		i--;
	if (i < 0) {
		dest[0] = 0;
		return;
	}
	memmove(dest, path, i);
	dest[i] = 0;
}

// Copies [start, end) of a text into out, which may overlap it.
static void FS_CopyRange(const char *start, const char *end, char *out)
{
	const size_t len = end - start;
	memmove(out, start, len);
	out[len] = 0;
}

// The end of a name without its extension: the last '.' after the last separator.
static const char *FS_ExtensionStart(const char *name)
{
	const char *sep = FS_LastSeparator(name, false);
	const char *dot = Q_strrchr(sep ? sep : name, '.');
	return dot ? dot : name + Q_strlen(name);
}

void FS_FileBase(const char *in, char *out)
{
	if (!in || !*in)
		return;
	const char *sep = FS_LastSeparator(in, false);
	FS_CopyRange(sep ? sep + 1 : in, FS_ExtensionStart(in), out);
}

void FS_MapFileBase(const char *in, char *out)
{
	if (!in || !*in)
		return;
	const char *maps = Q_strstr(in, "maps/");
	const char *start = maps ? maps + 5 : in;
	const char *end = FS_ExtensionStart(in);
	FS_CopyRange(start, end > start ? end : start, out);
}

void FS_StripExtension(char *path)
{
	for (int i = Q_strlen(path) - 1; i > 0; i--) {
		if (FS_IsSeparator(path[i]) || path[i] == ':')
			return;
		if (path[i] == '.') {
			path[i] = 0;
			return;
		}
	}
}

void FS_DefaultExtension(char *path, const char *extension)
{
	for (int i = Q_strlen(path) - 1; i > 0 && path[i] != '/'; i--)
		if (path[i] == '.')
			return;
	Q_strcat(path, extension);
}

const char *FS_FixFileCase(const char *path)
{
	return path;
}

int FS_CheckNastyPath(const char *path, qboolean isgamedir)
{
	if (!path || !*path)
		return 2;
	if (fs_ext_path)
		return 0;
	if (Q_strchr(path, ':') || Q_strstr(path, "//"))
		return 1;
	if (Q_strstr(path, ".."))
		return 2;
	if (path[0] == '/')
		return 2;
	if (isgamedir && path[Q_strlen(path) - 1] == '/')
		return 2;
	if (Q_strstr(path, "/."))
		return 2;
	return 0;
}

static qboolean FS_IsPatternSeparator(char c, const char *separators)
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
			if (!wildcard_least_one || (*in && !FS_IsPatternSeparator(*in, separators))) {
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
			if (*in && !FS_IsPatternSeparator(*in, separators)) {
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
		if (!retry || !*taken || FS_IsPatternSeparator(*taken, separators))
			return 0;
		in = ++taken;
		pattern = retry;
	}
}

int matchpattern(const char *in, const char *pattern, qboolean caseinsensitive)
{
	return matchpattern_with_separator(in, pattern, caseinsensitive, "/\\:", false);
}

void stringlistappend(stringlist_t *list, const char *text)
{
	if (list->numstrings >= list->maxstrings) {
		const int grown = list->maxstrings + 4096;
		char **strings = (char **)Mem_Alloc(fs_mempool, sizeof(char *) * grown);
		if (list->numstrings)
			memcpy(strings, list->strings, sizeof(char *) * list->numstrings);
		if (list->strings)
			Mem_Free(list->strings);
		list->strings = strings;
		list->maxstrings = grown;
	}
	list->strings[list->numstrings++] = _copystring(fs_mempool, text, __FILE__, __LINE__);
}

void FS_SortStrings(char **strings, int count)
{
	std::stable_sort(strings, strings + count, [](const char *a, const char *b) { return Q_strcmp(a, b) < 0; });
}

void stringlistsort(stringlist_t *list)
{
	FS_SortStrings(list->strings, list->numstrings);
}

void stringlistfreecontents(stringlist_t *list)
{
	for (int i = 0; i < list->numstrings; i++)
		if (list->strings[i])
			Mem_Free(list->strings[i]);
	if (list->strings)
		Mem_Free(list->strings);
	list->strings = NULL;
	list->numstrings = list->maxstrings = 0;
}

static void FS_ListEntry(void *context, const char *name)
{
	stringlistappend((stringlist_t *)context, name);
}

void listdirectory(stringlist_t *list, const char *path, qboolean lowercase)
{
	if (!Platform_FSListDir(path, FS_ListEntry, list) || !lowercase)
		return;
	for (int i = 0; i < list->numstrings; i++)
		for (char *c = list->strings[i]; *c; c++)
			*c = Q_tolower(*c);
}

void FS_CreatePath(char *path)
{
	for (char *p = path + (path[0] ? 1 : 0); *p; p++) {
		if (!FS_IsSeparator(*p))
			continue;
		const char save = *p;
		*p = 0;
		Platform_FSMakeDir(path);
		*p = save;
	}
}
