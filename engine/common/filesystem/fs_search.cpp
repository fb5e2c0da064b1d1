// Wildcard search over the search paths: the game files (and pack directories) whose names match
// a pattern, sorted and unique, in one block that the caller frees.
#include <string.h>
#include "fs_local.h"

#define SEARCH_SEPARATORS "/\\:"

static void FS_SearchAdd(stringlist_t *results, const char *candidate, const char *pattern, qboolean caseinsensitive)
{
	if (matchpattern_with_separator(candidate, pattern, caseinsensitive, SEARCH_SEPARATORS, false))
		stringlistappend(results, candidate);
}

// Every entry name and every directory above it.
static void FS_SearchPack(stringlist_t *results, const pack_t *pack, const char *pattern)
{
	char candidate[MAX_STRING];
	for (int i = 0; i < pack->numfiles; i++) {
		Q_strncpy(candidate, pack->files[i].name, sizeof(candidate));
		for (;;) {
			FS_SearchAdd(results, candidate, pattern, true);
			char *sep = NULL;
			for (char *p = candidate; *p; p++)
				if (Q_strchr(SEARCH_SEPARATORS, *p))
					sep = p;
			if (!sep)
				break;
			*sep = 0;
		}
	}
}

// Lumps show up as "<wad folder>/<lump>.<type extension>".
static void FS_SearchWad(stringlist_t *results, const wfile_t *wad, const char *pattern)
{
	char dir[FS_MAX_PATH], folder[FS_MAX_PATH], lumppattern[FS_MAX_PATH], candidate[FS_MAX_PATH];
	const int type = W_TypeFromExt(pattern);
	if (type == TYP_NONE || !W_MatchesDirectory(wad, pattern))
		return;
	FS_ExtractFilePath(pattern, dir);
	folder[0] = lumppattern[0] = 0;
	FS_FileBase(dir, folder);
	FS_FileBase(pattern, lumppattern);
	for (int i = 0; i < wad->numlumps; i++) {
		const dlumpinfo_t *lump = &wad->lumps[i];
		if (type != TYP_ANY && lump->type != type)
			continue;
		if (!matchpattern_with_separator(lump->name, lumppattern, true, SEARCH_SEPARATORS, false))
			continue;
		const char *ext = W_ExtFromType(lump->type);
		char dotext[8];
		Q_snprintf(dotext, sizeof(dotext), ".%s", ext ? ext : "");
		Q_snprintf(candidate, sizeof(candidate), "%s/%s", folder, lump->name);
		FS_DefaultExtension(candidate, dotext);
		stringlistappend(results, candidate);
	}
}

// A case-insensitive search lists the names lowered; they still open, lookups ignore case.
static void FS_SearchDirectory(stringlist_t *results, const searchpath_t *sp, const char *basepath,
	const char *pattern, qboolean caseinsensitive, int gamedironly)
{
	char dir[FS_MAX_PATH], candidate[FS_MAX_PATH];
	stringlist_t names = {};
	if (!FS_JoinPath(dir, sizeof(dir), sp->filename, basepath))
		return;
	// a trusted search does not list downloaded/ through the game directory either
	if ((gamedironly & FS_TRUSTED) && FS_InsideUntrusted(dir))
		return;
	listdirectory(&names, dir, caseinsensitive);
	for (int i = 0; i < names.numstrings; i++)
		if ((size_t)Q_snprintf(candidate, sizeof(candidate), "%s%s", basepath, names.strings[i]) < sizeof(candidate))
			FS_SearchAdd(results, candidate, pattern, caseinsensitive);
	stringlistfreecontents(&names);
}

// The pattern up to and including its last separator; false when that part is unsafe.
static qboolean FS_SearchBasePath(const char *pattern, char *basepath)
{
	int len = 0;
	for (int i = 0; pattern[i]; i++)
		if (Q_strchr(SEARCH_SEPARATORS, pattern[i]))
			len = i + 1;
	memcpy(basepath, pattern, len);
	basepath[len] = 0;
	return !len || !FS_CheckNastyPath(basepath, false);
}

static qboolean FS_IsRepeat(const stringlist_t *list, int i)
{
	return i && !Q_strcmp(list->strings[i - 1], list->strings[i]);
}

// Sorted and unique: one block of the header, the pointer array and the names.
static search_t *FS_PackResults(stringlist_t *results)
{
	stringlistsort(results);
	int count = 0;
	size_t textsize = 0;
	for (int i = 0; i < results->numstrings; i++) {
		if (!FS_IsRepeat(results, i)) {
			count++;
			textsize += Q_strlen(results->strings[i]) + 1;
		}
	}
	search_t *search = (search_t *)Mem_Alloc(fs_mempool, sizeof(search_t) + sizeof(char *) * count + textsize);
	search->numfilenames = count;
	search->filenames = (char **)(search + 1);
	search->filenamesbuffer = (char *)(search->filenames + count);
	char *text = search->filenamesbuffer;
	for (int i = 0, n = 0; i < results->numstrings; i++) {
		if (FS_IsRepeat(results, i))
			continue;
		const size_t len = Q_strlen(results->strings[i]) + 1;
		memcpy(text, results->strings[i], len);
		search->filenames[n++] = text;
		text += len;
	}
	return search;
}

search_t *FS_Search(const char *pattern, int caseinsensitive, int gamedironly)
{
	char fixed[FS_MAX_PATH], basepath[FS_MAX_PATH];
	if (!pattern || !FS_NormalizeName(pattern, fixed, sizeof(fixed)))
		return NULL;
	if (fixed[0] == '.' || fixed[0] == '/' || fixed[0] == ':') {
		MsgDev(D_INFO, "FS_Search: don't use punctuation at the beginning of a search pattern!\n");
		return NULL;
	}
	if (!FS_SearchBasePath(fixed, basepath))
		return NULL;
	stringlist_t results = {};
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (!FS_NodeInScope(sp, gamedironly))
			continue;
		if (sp->pack)
			FS_SearchPack(&results, sp->pack, fixed);
		else if (sp->wad)
			FS_SearchWad(&results, sp->wad, fixed);
		else
			FS_SearchDirectory(&results, sp, basepath, fixed, caseinsensitive, gamedironly);
	}
	search_t *search = results.numstrings ? FS_PackResults(&results) : NULL;
	stringlistfreecontents(&results);
	return search;
}
