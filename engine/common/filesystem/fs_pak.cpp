// PAK archives: the loader with its checks of the directory against the file, the sorted entry
// table and its lookup, and adding a pack to the search paths.
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include "fs_local.h"
#include "platform_fs.h"

// Loads a pack in two stages: the header and directory are checked and read into a temporary
// block, then the usable entries are copied into a sorted table. The result code tells the caller
// why a load was refused. A loaded pack owns its table and its open file handle until FS_FreePack.
// Lookup is a binary search, so it depends on the table keeping the order it was built with.
// Adding a pack first looks for it in the search list and links a new node only after a successful
// load.
enum
{
	PAK_LOAD_OK = 0,
	PAK_LOAD_COULDNT_OPEN,
	PAK_LOAD_BAD_HEADER,
	PAK_LOAD_BAD_FOLDERS,
	PAK_LOAD_TOO_MANY_FILES,
	PAK_LOAD_NO_FILES,
	PAK_LOAD_CORRUPTED,
};

// Checks the header and reads the directory; the result code of FS_LoadPackPAK.
static int FS_ReadPackDirectory(const char *packfile, int handle, dpackfile_t **info, int *numfiles, int64_t *filesize)
{
	dpackheader_t header;
	if (Platform_FSRead(handle, &header, sizeof(header), 0) != (int)sizeof(header)) {
		MsgDev(D_NOTE, "%s: file less then header size\n", packfile);
		return PAK_LOAD_CORRUPTED;
	}
	if (header.ident != IDPACKV1HEADER) {
		MsgDev(D_NOTE, "%s is not a packfile. Ignored.\n", packfile);
		return PAK_LOAD_BAD_HEADER;
	}
	if (header.dirlen % (int)sizeof(dpackfile_t)) {
		MsgDev(D_ERROR, "%s has an invalid directory size. Ignored.\n", packfile);
		return PAK_LOAD_BAD_FOLDERS;
	}
	// The unsigned cast turns a negative dirlen into a value of at least 2^31, so it is left to
	// the upper limit below to refuse it.
	const uint32_t count = (uint32_t)header.dirlen / sizeof(dpackfile_t);
	if (count > MAX_FILES_IN_PACK) {
		MsgDev(D_ERROR, "%s has too many files ( %i ). Ignored.\n", packfile, (int)count);
		return PAK_LOAD_TOO_MANY_FILES;
	}
	if (!count) {
		MsgDev(D_NOTE, "%s has no files. Ignored.\n", packfile);
		return PAK_LOAD_NO_FILES;
	}
	*filesize = Platform_FSFileSize(handle);
	// Subtracting in 64 bits avoids an overflowing dirofs + dirlen. With a file of 1000 bytes and
	// a dirlen of 128, the last accepted dirofs is 872; a dirlen above the file size makes the
	// right side negative, which refuses every offset.
	if (header.dirofs < 0 || header.dirofs > *filesize - header.dirlen) {
		MsgDev(D_NOTE, "%s is an incomplete PAK, not loading\n", packfile);
		return PAK_LOAD_CORRUPTED;
	}
	*info = (dpackfile_t *)Mem_Alloc(fs_mempool, header.dirlen);
	if (Platform_FSRead(handle, *info, header.dirlen, header.dirofs) != header.dirlen) {
		MsgDev(D_NOTE, "%s is an incomplete PAK, not loading\n", packfile);
		Mem_Free(*info);
		*info = NULL;
		return PAK_LOAD_CORRUPTED;
	}
	*numfiles = (int)count;
	return PAK_LOAD_OK;
}

// Keeps the entries whose data lies inside the file, sorted by name with equal names in file order.
static int FS_BuildPackTable(pack_t *pack, const dpackfile_t *info, int count, int64_t filesize)
{
	int kept = 0;
	for (int i = 0; i < count; i++) {
		const dpackfile_t *rec = &info[i];
		char name[PAK_NAMELEN];
		// A name that fills its field without a terminator is cut to PAK_NAMELEN - 1 characters,
		// which leaves room for the zero added below.
		const size_t len = strnlen(rec->name, PAK_NAMELEN - 1);
		memcpy(name, rec->name, len);
		name[len] = 0;
		// An empty entry may sit exactly at the end of the file: with filesize 1000, filepos 1000
		// and filelen 0 pass, while filelen 1 does not.
		if (rec->filepos < 0 || rec->filelen < 0 || rec->filepos > filesize - rec->filelen) {
			MsgDev(D_WARN, "%s: entry %s lies outside the file. Ignored.\n", pack->filename, name);
			continue;
		}
		packfile_t *pfile = &pack->files[kept++];
		memcpy(pfile->name, name, len + 1);
		pfile->offset = rec->filepos;
		pfile->realsize = rec->filelen;
	}
	// FS_FindPackEntry compares with Q_stricmp too; sorting by any other order would make its
	// binary search miss entries.
	std::stable_sort(pack->files, pack->files + kept,
		[](const packfile_t &a, const packfile_t &b) { return Q_stricmp(a.name, b.name) < 0; });
	// Sorting has put equal names side by side, so comparing neighbours finds every repeat.
	// Repeats are only reported and stay in the table.
	for (int i = 1; i < kept; i++)
		if (!Q_stricmp(pack->files[i - 1].name, pack->files[i].name))
			MsgDev(D_NOTE, "Package %s contains the file %s several times\n", pack->filename, pack->files[i].name);
	return kept;
}

// On success the caller owns the pack and releases it with FS_FreePack. The result code is stored
// on success as well as on failure, and error may be NULL.
pack_t *FS_LoadPackPAK(const char *packfile, int *error)
{
	char path[FS_MAX_PATH];
	int code = PAK_LOAD_COULDNT_OPEN, numfiles = 0;
	int64_t filesize = 0;
	dpackfile_t *info = NULL;
	// A name that cannot be normalized takes the same way out as a failed open, since code already
	// holds PAK_LOAD_COULDNT_OPEN.
	const int handle = FS_NormalizeName(packfile, path, sizeof(path)) ? Platform_FSOpen(path, PFS_READ) : -1;
	if (handle < 0)
		MsgDev(D_NOTE, "%s couldn't open\n", packfile);
	else
		code = FS_ReadPackDirectory(path, handle, &info, &numfiles, &filesize);
	if (error)
		*error = code;
	if (code != PAK_LOAD_OK) {
		if (handle >= 0)
			Platform_FSClose(handle);
		return NULL;
	}
	pack_t *pack = (pack_t *)Mem_Alloc(fs_mempool, sizeof(pack_t));
	// The name has to be set before the table is built, because FS_BuildPackTable prints it. It is
	// the normalized path, the form FS_AddPack_Fullpath compares against.
	Q_strncpy(pack->filename, path, sizeof(pack->filename));
	pack->handle = handle;
	pack->filetime = Platform_FSFileTime(path);
	// Sized for the whole directory; numfiles then shrinks to the entries kept, which may be none.
	pack->files = (packfile_t *)Mem_Alloc(fs_mempool, sizeof(packfile_t) * numfiles);
	pack->numfiles = FS_BuildPackTable(pack, info, numfiles, filesize);
	Mem_Free(info);
	MsgDev(D_NOTE, "Adding packfile: %s (%i files)\n", path, pack->numfiles);
	return pack;
}

void FS_FreePack(pack_t *pack)
{
	Platform_FSClose(pack->handle);
	Mem_Free(pack->files);
	Mem_Free(pack);
}

// Returns the index in pack->files, or -1. For "d" among a, b, c, d, e the middle is 2 ("c"), left
// becomes 3, and the next middle is 3, a hit. An empty table starts with right at -1 and skips the
// loop.
int FS_FindPackEntry(const pack_t *pack, const char *name)
{
	int left = 0, right = pack->numfiles - 1;
	while (left <= right) {
		const int middle = (left + right) / 2;
		const int diff = Q_stricmp(pack->files[middle].name, name);
		if (!diff)
			return middle;
		if (diff > 0)
			right = middle - 1;
		else
			left = middle + 1;
	}
	return -1;
}

// True means the pack is in the search list, whether it was there before or was added now;
// already_loaded tells the two apart. It is left untouched when the name itself is refused.
int FS_AddPack_Fullpath(const char *pakfile, int *already_loaded, int keep_plain_dirs, int flags)
{
	char path[FS_MAX_PATH];
	if (!FS_NormalizeName(pakfile, path, sizeof(path)))
		return false;
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (sp->pack && !Q_stricmp(sp->pack->filename, path)) {
			if (already_loaded)
				*already_loaded = true;
			return true;
		}
	}
	if (already_loaded)
		*already_loaded = false;
	int errorcode = PAK_LOAD_COULDNT_OPEN;
	pack_t *pak = NULL;
	if (Q_stricmp(FS_FileExtension(path), "pak"))
		MsgDev(D_ERROR, "\"%s\" does not have a pack extension\n", path);
	else
		pak = FS_LoadPackPAK(path, &errorcode);
	if (pak) {
		FS_LinkSearchPath(flags, keep_plain_dirs)->pack = pak;
		return true;
	}
	// A pack without files is no error here, as the loader has already noted it. A wrong extension
	// leaves errorcode at its starting value and so gets this message too.
	if (errorcode != PAK_LOAD_NO_FILES)
		MsgDev(D_ERROR, "FS_AddPack_Fullpath: unable to load pak \"%s\"\n", path);
	return false;
}
