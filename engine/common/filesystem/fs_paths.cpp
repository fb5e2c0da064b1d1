// Search paths and file lookup: the ordered list of directories, PAKs and WADs built from the
// game description, the write directory, and the game-relative open, load and write operations.
#include <stdio.h>
#include <string.h>
#include "fs_local.h"
#include "platform_fs.h"

// Keeps one linked list of places to look, in which the node nearest the head wins. Directories
// are added from the lowest priority to the highest, since each new one goes in front, and the
// last writable one becomes the target of all writes. Reads walk the list to the first match and
// then open a disk file, a pack entry or a lump according to the kind of node. Writes, renames and
// deletes skip the list and resolve names under fs_gamedir. A rescan frees all nodes and builds
// the list again, so node pointers do not outlive it.
searchpath_t *fs_searchpaths;
char fs_gamedir[FS_MAX_PATH];
qboolean fs_ext_path;
// One shared node, whose filename is rewritten by each such hit. It is never linked into the list,
// so FS_ClearSearchPath does not free it.
static searchpath_t fs_directpath; // a hit outside the list while direct paths are allowed

// WAD nodes are linked with no flags, so FS_GAMEDIRONLY leaves them out, while packs carry the
// flags of the directory they were found in.
qboolean FS_NodeInScope(const searchpath_t *sp, int gamedironly)
{
	if ((gamedironly & FS_TRUSTED) && (sp->flags & FS_PATH_UNTRUSTED))
		return false;
	if ((gamedironly & FS_GAMEDIRONLY) && !(sp->flags & (FS_PATH_GAMEDIR | FS_PATH_CUSTOM | FS_PATH_RODIR)))
		return false;
	return true;
}

// The caller fills in pack, wad or filename on the returned node, and that decides its kind.
// Lookups test both pointers, so the node depends on Mem_Alloc handing out zeroed memory.
searchpath_t *FS_LinkSearchPath(int flags, qboolean keep_plain_dirs)
{
	searchpath_t *sp = (searchpath_t *)Mem_Alloc(fs_mempool, sizeof(searchpath_t));
	sp->flags = flags;
	// Walking the links instead of the nodes makes the head no special case. With the list dirA,
	// dirB, pack1 and keep_plain_dirs set, the new node lands between dirB and pack1; without a
	// pack in the list it goes to the end.
	searchpath_t **link = &fs_searchpaths;
	if (keep_plain_dirs)
		while (*link && !(*link)->pack)
			link = &(*link)->next;
	sp->next = *link;
	*link = sp;
	return sp;
}

static qboolean FS_WadLoaded(const char *path)
{
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next)
		if (sp->wad && !Q_stricmp(sp->wad->filename, path))
			return true;
	return false;
}

static void FS_AddWad(const char *path)
{
	if (FS_WadLoaded(path))
		return;
	wfile_t *wad = W_Open(path, "rb");
	if (!wad) {
		MsgDev(D_ERROR, "FS_AddWad_Fullpath: unable to load wad \"%s\"\n", path);
		return;
	}
	FS_LinkSearchPath(0, false)->wad = wad;
	MsgDev(D_NOTE, "Adding wadfile %s (%i files)\n", path, wad->numlumps);
}

// The PAKs, then the WADs, of a directory in name order, each put at the head of the list.
static void FS_AddArchives(const char *dir, unsigned int flags)
{
	stringlist_t list = {};
	char path[FS_MAX_PATH];
	listdirectory(&list, dir, false);
	// Name order decides priority, because later archives go in front. From pak0.pak, pak1.pak and
	// a.wad the list becomes a.wad, pak1.pak, pak0.pak, whatever order the directory listing had.
	stringlistsort(&list);
	for (int i = 0; i < list.numstrings; i++)
		if (!Q_stricmp(FS_FileExtension(list.strings[i]), "pak") && FS_JoinPath(path, sizeof(path), dir, list.strings[i]))
			FS_AddPack_Fullpath(path, NULL, false, flags);
	for (int i = 0; i < list.numstrings; i++)
		if (!Q_stricmp(FS_FileExtension(list.strings[i]), "wad") && FS_JoinPath(path, sizeof(path), dir, list.strings[i]))
			FS_AddWad(path);
	stringlistfreecontents(&list);
}

void FS_AddGameDirectory(const char *dir, unsigned int flags)
{
	char path[FS_MAX_PATH];
	if (!FS_NormalizeName(dir, path, sizeof(path)))
		return;
	MsgDev(D_NOTE, "FS_AddGameDirectory( %s, %i )\n", path, flags);
	// Each writable directory replaces the one before, so the directory meant for writing has to
	// be added last.
	if (!(flags & FS_PATH_NOWRITE))
		Q_strncpy(fs_gamedir, path, sizeof(fs_gamedir));
	// what clients and downloads wrote never brings archives (or libraries) with it
	if (!(flags & FS_PATH_UNTRUSTED))
		FS_AddArchives(path, flags);
	// Linked after its archives, the directory stands before them, and a loose file overrides a
	// packed one of the same name.
	Q_strncpy(FS_LinkSearchPath(flags, false)->filename, path, FS_MAX_PATH);
}

// *index is written only on a match; a caller must not read it after NULL.
static gameinfo_t *FS_FindGameInfo(const char *gamefolder, int *index)
{
	for (int i = 0; i < SI.numgames; i++) {
		if (SI.games[i] && !Q_strnicmp(SI.games[i]->gamefolder, gamefolder, GI_TEXT)) {
			*index = i;
			return SI.games[i];
		}
	}
	return NULL;
}

void FS_AddGameHierarchy(const char *dir, unsigned int flags)
{
	char path[FS_MAX_PATH];
	// Marking the running game first keeps the recursion below from adding its base directory;
	// FS_Rescan adds that one itself.
	if (SI.GameInfo)
		SI.GameInfo->added = true;
	if (!dir || !*dir)
		return;
	int index;
	gameinfo_t *gi = FS_FindGameInfo(dir, &index);
	if (gi) {
		MsgDev(D_NOTE, "FS_AddGameHierarchy: %d %s %s\n", index, gi->gamefolder, gi->basedir);
		// The added mark is set before the recursion, so two games that name each other as base do
		// not recurse forever.
		if (!gi->added && Q_stricmp(gi->basedir, gi->gamefolder)) {
			gi->added = true;
			// The base goes in first and ends up behind this game. Without FS_PATH_GAMEDIR it
			// brings no downloaded or custom directory and fails a game-directory-only lookup.
			FS_AddGameHierarchy(gi->basedir, flags & ~FS_PATH_GAMEDIR);
		}
	}
	if (host.rodir[0]) {
		// The read-only copy keeps the other flags, has FS_PATH_NOWRITE forced on so that it
		// cannot become fs_gamedir, and trades FS_PATH_GAMEDIR for FS_PATH_RODIR.
		const unsigned int roflags = (flags & ~(FS_PATH_NOWRITE | FS_PATH_GAMEDIR)) | FS_PATH_NOWRITE |
			((flags & FS_PATH_GAMEDIR) ? FS_PATH_RODIR : 0);
		Q_snprintf(path, sizeof(path), "%s/%s/", host.rodir, dir);
		FS_AddGameDirectory(path, roflags);
	}
	if (flags & FS_PATH_GAMEDIR) {
		// The order sets the priority: lookups try custom first, then the game directory, then
		// downloaded, then the read-only copy added above. Only the game directory can become the
		// write directory, as its two neighbours carry FS_PATH_NOWRITE.
		Q_snprintf(path, sizeof(path), "%s/downloaded/", dir);
		FS_AddGameDirectory(path, FS_PATH_NOWRITE | FS_PATH_CUSTOM | FS_PATH_UNTRUSTED);
		Q_snprintf(path, sizeof(path), "%s/", dir);
		FS_AddGameDirectory(path, flags);
		Q_snprintf(path, sizeof(path), "%s/custom/", dir);
		FS_AddGameDirectory(path, FS_PATH_NOWRITE | FS_PATH_CUSTOM);
	} else {
		Q_snprintf(path, sizeof(path), "%s/", dir);
		FS_AddGameDirectory(path, flags);
	}
}

void FS_Rescan(void)
{
	const gameinfo_t *gi = SI.GameInfo;
	if (!gi)
		return;
	MsgDev(D_NOTE, "FS_Rescan( %s )\n", gi->title);
	FS_ClearSearchPath();
	Platform_FSFlushCache();
	// Marks left from the previous build would make FS_AddGameHierarchy skip base directories that
	// the cleared list no longer holds.
	for (int i = 0; i < SI.numgames; i++)
		if (SI.games[i])
			SI.games[i]->added = false;
	if (Q_stricmp(gi->basedir, gi->gamefolder))
		FS_AddGameHierarchy(gi->basedir, 0);
	// Added between base and game, the fallback directory is searched after the game and before
	// the base. It is skipped when it equals either, which would list it twice.
	if (Q_stricmp(gi->falldir, gi->basedir) && Q_stricmp(gi->falldir, gi->gamefolder))
		FS_AddGameHierarchy(gi->falldir, 0);
	// The game goes last so that its files win and fs_gamedir ends up pointing at it.
	FS_AddGameHierarchy(gi->gamefolder, FS_PATH_GAMEDIR);
}

// Closes the packs and WADs along with their nodes, so pointers from FS_FindFile or
// FS_GetSearchPaths are dead afterwards.
void FS_ClearSearchPath(void)
{
	while (fs_searchpaths) {
		searchpath_t *sp = fs_searchpaths;
		fs_searchpaths = sp->next;
		if (sp->pack)
			FS_FreePack(sp->pack);
		if (sp->wad)
			W_Close(sp->wad);
		Mem_Free(sp);
	}
}

void FS_AllowDirectPaths(qboolean enable)
{
	fs_ext_path = enable;
}

searchpath_t *FS_GetSearchPaths(void)
{
	return fs_searchpaths;
}

// Which lump of the node's WAD the name means, or -1.
static int FS_FindInWad(const wfile_t *wad, const char *name)
{
	char base[FS_MAX_PATH];
	const int type = W_TypeFromExt(name);
	// The extension picks the lump type and the directory part has to fit this WAD; a name without
	// a known type is never looked up in one.
	if (type == TYP_NONE || !W_MatchesDirectory(wad, name))
		return -1;
	base[0] = 0;
	FS_FileBase(name, base);
	return W_FindLump(wad, base, type);
}

// A trusted lookup never reaches what clients and downloads wrote, not even by naming the
// untrusted directory through the game directory that holds it.
qboolean FS_InsideUntrusted(const char *full)
{
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (!(sp->flags & FS_PATH_UNTRUSTED))
			continue;
		// Trailing slashes are dropped so that the directory itself, named without one, also
		// matches.
		int len = Q_strlen(sp->filename);
		while (len && sp->filename[len - 1] == '/')
			len--;
		// The character after the prefix must end a path component: with "valve/downloaded",
		// "valve/downloaded/a.txt" is inside and "valve/downloaded2/a.txt" is not.
		if (!Q_strnicmp(full, sp->filename, len) && (full[len] == '/' || !full[len]))
			return true;
	}
	return false;
}

static qboolean FS_TrustedName(const char *path)
{
	// FS_InsideUntrusted compares plain text, so a "./" component would spell the same directory
	// in a way it does not match. Such names are refused for trusted lookups.
	return !FS_CheckNastyPath(path, false) && Q_strncmp(path, "./", 2) && !Q_strstr(path, "/./");
}

// Returns the first matching node. *index is the entry or lump number for an archive and -1 for a
// file on disk or a miss, so callers check the kind of node before using it.
searchpath_t *FS_FindFile(const char *name, int *index, int gamedironly)
{
	char path[FS_MAX_PATH], full[FS_MAX_PATH];
	if (index)
		*index = -1;
	if (!FS_NormalizeName(name, path, sizeof(path)))
		return NULL;
	const qboolean trusted = (gamedironly & FS_TRUSTED) != 0;
	if (trusted && !FS_TrustedName(path))
		return NULL;
	for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (!FS_NodeInScope(sp, gamedironly))
			continue;
		int found = -1;
		if (sp->pack)
			found = FS_FindPackEntry(sp->pack, path);
		else if (sp->wad)
			found = FS_FindInWad(sp->wad, path);
		else if (FS_JoinPath(full, sizeof(full), sp->filename, path) && Platform_FSIsFile(full)
			&& !(trusted && FS_InsideUntrusted(full)))
			return sp;
		if (found >= 0) {
			if (index)
				*index = found;
			return sp;
		}
	}
	// direct paths reach the root directory itself (the system's search path is never used)
	if (fs_ext_path && FS_JoinPath(full, sizeof(full), host.rootdir, path) && Platform_FSIsFile(full)) {
		// Callers join the name to the node's filename themselves, so the node carries the root
		// directory and not the full path of the file.
		FS_JoinPath(fs_directpath.filename, sizeof(fs_directpath.filename), host.rootdir, "");
		return &fs_directpath;
	}
	return NULL;
}

// A game-relative name as the open and write operations take it: slashes fixed, up to two
// leading separators dropped, and refused when it is unsafe. Returns the name inside buf.
static const char *FS_GameRelative(const char *in, char *buf, size_t size)
{
	if (!FS_NormalizeName(in, buf, size))
		return NULL;
	// The result points into buf, past any dropped separators, and is valid only as long as buf
	// is. "//cfg/a.cfg" becomes "cfg/a.cfg"; the check below sees the name after this step.
	const char *path = buf;
	if (host.type != HOST_UNKNOWN)
		for (int i = 0; i < 2 && *path == '/'; i++)
			path++;
	return FS_CheckNastyPath(path, false) ? NULL : path;
}

file_t *FS_Open(const char *filepath, const char *mode, int gamedironly)
{
	char name[FS_MAX_PATH], real[FS_MAX_PATH];
	const char *path = mode ? FS_GameRelative(filepath, name, sizeof(name)) : NULL;
	if (!path)
		return NULL;
	// A '+' counts as writing wherever it stands after the first letter, so "r+b" opens in the
	// write directory too. Testing mode[0] first keeps mode + 1 inside the string when the mode is
	// empty.
	if (mode[0] == 'w' || mode[0] == 'a' || (mode[0] && Q_strchr(mode + 1, '+'))) {
		// writing always goes to the write directory, whatever the search paths hold
		if (!FS_JoinPath(real, sizeof(real), fs_gamedir, path))
			return NULL;
		// The directories have to exist before the open, which creates only the file.
		FS_CreatePath(real);
		return FS_SysOpen(real, mode);
	}
	return FS_OpenReadFile(path, mode, gamedironly);
}

file_t *FS_OpenReadFile(const char *filename, const char *mode, int gamedironly)
{
	char full[FS_MAX_PATH];
	int index;
	searchpath_t *sp = FS_FindFile(filename, &index, gamedironly);
	if (!sp || sp->wad)
		return NULL; // lumps are not files
	if (sp->pack)
		return FS_OpenPackedFile(sp->pack, index);
	// FS_FindFile normalizes into a buffer of its own, so the name is fixed again here before it
	// is joined to the directory found.
	char name[FS_MAX_PATH];
	if (!FS_NormalizeName(filename, name, sizeof(name)) || !FS_JoinPath(full, sizeof(full), sp->filename, name))
		return NULL;
	return FS_SysOpen(full, mode);
}

file_t *FS_OpenFile(const char *path, fs_offset_t *filesizeptr, int gamedironly)
{
	file_t *file = FS_Open(path, "rb", gamedironly);
	if (filesizeptr)
		*filesizeptr = file ? file->real_length : 0;
	return file;
}

// The caller frees the block. An empty file gives NULL and size 0, just like a missing one, so
// this cannot be used to tell whether a file exists.
byte *FS_LoadFile(const char *path, fs_offset_t *filesizeptr, int gamedironly)
{
	if (filesizeptr)
		*filesizeptr = 0;
	file_t *file = FS_Open(path, "rb", gamedironly);
	if (!file) {
		int index;
		searchpath_t *sp = FS_FindFile(path, &index, gamedironly);
		// FS_Open gives NULL for a lump, so a failed open is looked up once more to see whether a
		// WAD holds the name.
		return (sp && sp->wad) ? W_ReadLump(sp->wad, &sp->wad->lumps[index], filesizeptr) : NULL;
	}
	const fs_offset_t length = file->real_length;
	byte *buf = NULL;
	fs_offset_t got = 0;
	if (length > 0) {
		// The extra byte is not part of the size reported to the caller.
		buf = (byte *)Mem_Alloc(fs_mempool, (size_t)length + 1);
		got = FS_Read(file, buf, length);
		if (got <= 0) {
			Mem_Free(buf);
			buf = NULL;
			got = 0;
		}
	}
	FS_Close(file);
	// A short read keeps its data and reports the bytes really read, not the length of the file.
	if (filesizeptr)
		*filesizeptr = got;
	return buf;
}

// The real path of a name under the write directory; false for unsafe or over-long names.
static qboolean FS_WritePath(const char *name, char *out, size_t size)
{
	char fixed[FS_MAX_PATH];
	const char *path = FS_GameRelative(name, fixed, sizeof(fixed));
	return path && FS_JoinPath(out, size, fs_gamedir, path);
}

qboolean FS_WriteFile(const char *filename, const void *data, fs_offset_t len)
{
	char tmpname[FS_MAX_PATH];
	// A length that reaches the buffer size means the name was cut; the cast turns a negative
	// result into a huge one, so both are refused.
	if (!filename || len < 0 || (size_t)Q_snprintf(tmpname, sizeof(tmpname), "%s.tmp", filename) >= sizeof(tmpname)) {
		MsgDev(D_ERROR, "FS_WriteFile: failed on %s\n", filename ? filename : "(null)");
		return false;
	}
	// the old file stays whole until the new one is complete
	file_t *file = FS_Open(tmpname, "wb", false);
	if (!file) {
		MsgDev(D_ERROR, "FS_WriteFile: failed on %s\n", filename);
		return false;
	}
	// With nothing to write the call is skipped, and an empty file counts as written. A partial
	// write counts as failed.
	const qboolean written = !len || FS_Write(file, data, len) == len;
	// The close comes before the rename and its result counts, since buffered data may fail to
	// reach the disk only then.
	const qboolean closed = FS_Close(file) == 0;
	// The rename runs only after a full write and a good close. On any failure the temporary file
	// is removed and the old file keeps its contents.
	if (!written || !closed || !FS_Rename(tmpname, filename)) {
		FS_Delete(tmpname);
		MsgDev(D_ERROR, "FS_WriteFile: failed on %s\n", filename);
		return false;
	}
	return true;
}

// Zero stands for a missing file, an empty one and a lump alike, as FS_Open does not open lumps.
fs_offset_t FS_FileSize(const char *filename, int gamedironly)
{
	file_t *file = FS_Open(filename, "rb", gamedironly);
	if (!file)
		return 0;
	const fs_offset_t length = file->real_length;
	FS_Close(file);
	return length;
}

// Anything inside an archive has the time of the archive itself; -1 means not found.
int64_t FS_FileTime(const char *filename, int gamedironly)
{
	char name[FS_MAX_PATH], full[FS_MAX_PATH];
	searchpath_t *sp = FS_FindFile(filename, NULL, gamedironly);
	if (!sp)
		return -1;
	if (sp->pack)
		return sp->pack->filetime;
	if (sp->wad)
		return sp->wad->filetime;
	if (!FS_NormalizeName(filename, name, sizeof(name)) || !FS_JoinPath(full, sizeof(full), sp->filename, name))
		return -1;
	return Platform_FSFileTime(full);
}

qboolean FS_FileExists(const char *filename, int gamedironly)
{
	return FS_FindFile(filename, NULL, gamedironly) != NULL;
}

// Only a file lying on disk has such a path; names found in packs and WADs give NULL. The text
// sits in one of va's rotating buffers, so a caller that keeps it has to copy it.
const char *FS_GetDiskPath(const char *name, int gamedironly)
{
	char fixed[FS_MAX_PATH], full[FS_MAX_PATH], disk[FS_MAX_PATH];
	searchpath_t *sp = FS_FindFile(name, NULL, gamedironly);
	if (!sp || sp->pack || sp->wad || !FS_NormalizeName(name, fixed, sizeof(fixed)) ||
		!FS_JoinPath(full, sizeof(full), sp->filename, fixed) || !Platform_FSResolve(full, disk, sizeof(disk)))
		return NULL;
	// the rotating buffers hold 1023 characters: a longer path is not handed out cut
	return Q_strlen(disk) < MAX_VA_STRING ? va("%s", disk) : NULL;
}

// Both names are taken relative to the write directory, so a file found elsewhere in the search
// paths cannot be renamed.
qboolean FS_Rename(const char *oldname, const char *newname)
{
	char from[FS_MAX_PATH], to[FS_MAX_PATH];
	if (!FS_WritePath(oldname, from, sizeof(from)) || !FS_WritePath(newname, to, sizeof(to)))
		return false;
	return Platform_FSRename(from, to);
}

qboolean FS_Delete(const char *path)
{
	char real[FS_MAX_PATH];
	return FS_WritePath(path, real, sizeof(real)) && Platform_FSRemove(real);
}
