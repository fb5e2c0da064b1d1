// The disk under the virtual filesystem: POSIX descriptors, stat and directory listings, with
// names matched without regard to case through a small cache of sorted directory listings.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform_fs.h"

#define PFS_MAX_PATH 4096
#define PFS_CACHE_SLOTS 64

// One directory's names, sorted by their ASCII-folded spelling and then byte for byte, so that
// the names that differ only by case sit together with the first in byte order in front.
typedef struct
{
	char *dir; // NULL while the slot is empty
	int count;
	char **names; // one block: the pointer array followed by the names
} pfs_listing_t;

static pfs_listing_t pfs_cache[PFS_CACHE_SLOTS];

static int PFS_Fold(int c)
{
	return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int PFS_FoldCompare(const char *a, const char *b)
{
	for (;; a++, b++) {
		const int ca = PFS_Fold((unsigned char)*a), cb = PFS_Fold((unsigned char)*b);
		if (ca != cb || !ca)
			return ca - cb;
	}
}

static int PFS_ListingOrder(const void *a, const void *b)
{
	const char *sa = *(const char *const *)a, *sb = *(const char *const *)b;
	const int folded = PFS_FoldCompare(sa, sb);
	return folded ? folded : strcmp(sa, sb);
}

// Copies path with '\' turned into '/'; false when it does not fit.
static bool PFS_FixPath(const char *path, char *out)
{
	size_t i = 0;
	for (; path[i]; i++) {
		if (i + 1 >= PFS_MAX_PATH)
			return false;
		out[i] = path[i] == '\\' ? '/' : path[i];
	}
	out[i] = 0;
	return true;
}

void Platform_FSFlushCache(void)
{
	for (pfs_listing_t &slot : pfs_cache) {
		free(slot.dir);
		free(slot.names);
		slot = pfs_listing_t {};
	}
}

static unsigned PFS_HashDir(const char *dir)
{
	unsigned h = 2166136261u;
	for (; *dir; dir++)
		h = (h ^ (unsigned char)*dir) * 16777619u;
	return h % PFS_CACHE_SLOTS;
}

// Reads a directory into one block of names; false when it cannot be listed.
static bool PFS_LoadListing(const char *dir, pfs_listing_t *slot)
{
	DIR *d = opendir(dir);
	if (!d)
		return false;
	char *text = NULL;
	size_t used = 0, cap = 0;
	int count = 0;
	for (const dirent *e; (e = readdir(d)) != NULL;) {
		const size_t len = strlen(e->d_name) + 1;
		if (used + len > cap) {
			cap = (used + len) * 2 + 1024;
			char *grown = (char *)realloc(text, cap);
			if (!grown) {
				free(text);
				closedir(d);
				return false;
			}
			text = grown;
		}
		memcpy(text + used, e->d_name, len);
		used += len;
		count++;
	}
	closedir(d);
	char **names = (char **)malloc(sizeof(char *) * count + used + 1);
	char *dir_copy = strdup(dir);
	if (!names || !dir_copy) {
		free(names);
		free(dir_copy);
		free(text);
		return false;
	}
	char *packed = (char *)(names + count);
	if (used)
		memcpy(packed, text, used);
	free(text);
	for (int i = 0; i < count; i++) {
		names[i] = packed;
		packed += strlen(packed) + 1;
	}
	qsort(names, count, sizeof(char *), PFS_ListingOrder);
	slot->dir = dir_copy;
	slot->count = count;
	slot->names = names;
	return true;
}

static const pfs_listing_t *PFS_GetListing(const char *dir)
{
	pfs_listing_t *slot = &pfs_cache[PFS_HashDir(dir)];
	if (slot->dir && !strcmp(slot->dir, dir))
		return slot;
	free(slot->dir);
	free(slot->names);
	*slot = pfs_listing_t {};
	return PFS_LoadListing(dir, slot) ? slot : NULL;
}

// The on-disk spelling of name inside dir: the exact name when present, else the first of its
// case variants in byte order; NULL when there is none.
static const char *PFS_FindInDir(const char *dir, const char *name)
{
	const pfs_listing_t *list = PFS_GetListing(dir[0] ? dir : ".");
	if (!list)
		return NULL;
	int lo = 0, hi = list->count;
	while (lo < hi) {
		const int mid = (lo + hi) / 2;
		if (PFS_FoldCompare(list->names[mid], name) < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	for (int i = lo; i < list->count && !PFS_FoldCompare(list->names[i], name); i++)
		if (!strcmp(list->names[i], name))
			return list->names[i];
	return lo < list->count && !PFS_FoldCompare(list->names[lo], name) ? list->names[lo] : NULL;
}

static bool PFS_Append(char *built, size_t *len, const char *text, size_t n)
{
	if (*len + n + 1 >= PFS_MAX_PATH)
		return false;
	memcpy(built + *len, text, n);
	*len += n;
	built[*len] = 0;
	return true;
}

// Rebuilds the path component by component; the first component that has no spelling on disk
// and everything after it stay as given. Empty components ("a//b") collapse.
static bool PFS_ResolveComponents(const char *fixed, char *built)
{
	size_t len = 0;
	bool exists = true;
	built[0] = 0;
	const char *p = fixed;
	if (*p == '/') {
		PFS_Append(built, &len, "/", 1);
		while (*p == '/')
			p++;
	}
	while (*p) {
		const char *end = strchr(p, '/');
		const size_t n = end ? (size_t)(end - p) : strlen(p);
		char name[PFS_MAX_PATH];
		memcpy(name, p, n);
		name[n] = 0;
		const bool special = !strcmp(name, ".") || !strcmp(name, "..");
		const char *disk = (exists && !special) ? PFS_FindInDir(built, name) : NULL;
		if (!disk && !special)
			exists = false;
		const char *part = disk ? disk : name;
		if (!PFS_Append(built, &len, part, strlen(part)))
			return false;
		p += n;
		if (*p == '/') {
			while (*p == '/')
				p++;
			if (!PFS_Append(built, &len, "/", 1))
				return false;
		}
	}
	return exists;
}

qboolean Platform_FSResolve(const char *path, char *out, size_t size)
{
	char fixed[PFS_MAX_PATH], built[PFS_MAX_PATH];
	struct stat st;
	if (!size)
		return false;
	out[0] = 0;
	if (!path || !PFS_FixPath(path, fixed))
		return false;
	bool exists;
	if (!fixed[0] || stat(fixed, &st) == 0) {
		exists = fixed[0] != 0;
		memcpy(built, fixed, strlen(fixed) + 1);
	} else {
		exists = PFS_ResolveComponents(fixed, built);
	}
	const size_t len = strlen(built);
	if (len >= size)
		return false;
	memcpy(out, built, len + 1);
	return exists;
}

int Platform_FSOpen(const char *path, int flags)
{
	char disk[PFS_MAX_PATH];
	const bool existed = Platform_FSResolve(path, disk, sizeof(disk));
	if (!disk[0])
		return -1;
	// non-blocking until it is known to be a regular file: opening a FIFO would wait for a writer
	int oflags = O_CLOEXEC | O_NONBLOCK;
	if ((flags & PFS_READ) && (flags & PFS_WRITE))
		oflags |= O_RDWR;
	else if (flags & PFS_WRITE)
		oflags |= O_WRONLY;
	else
		oflags |= O_RDONLY;
	if (flags & PFS_CREATE)
		oflags |= O_CREAT;
	if (flags & PFS_TRUNC)
		oflags |= O_TRUNC;
	if (flags & PFS_APPEND)
		oflags |= O_APPEND;
	const int fd = open(disk, oflags, 0666);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
		close(fd);
		errno = EISDIR;
		return -1;
	}
	if (!existed && (flags & PFS_CREATE))
		Platform_FSFlushCache();
	return fd;
}

int Platform_FSClose(int fd)
{
	return close(fd);
}

int Platform_FSDup(int fd)
{
	return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int Platform_FSRead(int fd, void *buffer, int size, int64_t offset)
{
	int done = 0;
	while (done < size) {
		const ssize_t n = pread(fd, (char *)buffer + done, size - done, (off_t)(offset + done));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return done ? done : (int)n;
		done += (int)n;
	}
	return done;
}

int Platform_FSWrite(int fd, const void *data, int size)
{
	int done = 0;
	while (done < size) {
		const ssize_t n = write(fd, (const char *)data + done, size - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return done;
		done += (int)n;
	}
	return done;
}

int64_t Platform_FSSeek(int fd, int64_t offset, int whence)
{
	return lseek(fd, (off_t)offset, whence);
}

int64_t Platform_FSFileSize(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

static bool PFS_Stat(const char *path, struct stat *st)
{
	char disk[PFS_MAX_PATH];
	return Platform_FSResolve(path, disk, sizeof(disk)) && stat(disk, st) == 0;
}

qboolean Platform_FSIsFile(const char *path)
{
	char disk[PFS_MAX_PATH];
	struct stat st;
	return Platform_FSResolve(path, disk, sizeof(disk)) && stat(disk, &st) == 0 && S_ISREG(st.st_mode) &&
		access(disk, R_OK) == 0;
}

qboolean Platform_FSIsDirectory(const char *path)
{
	struct stat st;
	return PFS_Stat(path, &st) && S_ISDIR(st.st_mode);
}

int64_t Platform_FSFileTime(const char *path)
{
	struct stat st;
	return PFS_Stat(path, &st) ? (int64_t)st.st_mtime : -1;
}

qboolean Platform_FSMakeDir(const char *path)
{
	char disk[PFS_MAX_PATH];
	struct stat st;
	if (Platform_FSResolve(path, disk, sizeof(disk)))
		return stat(disk, &st) == 0 && S_ISDIR(st.st_mode);
	if (!disk[0])
		return false;
	const bool made = mkdir(disk, 0777) == 0;
	Platform_FSFlushCache();
	return made;
}

qboolean Platform_FSRename(const char *oldpath, const char *newpath)
{
	char from[PFS_MAX_PATH], to[PFS_MAX_PATH];
	if (!Platform_FSResolve(oldpath, from, sizeof(from)))
		return false;
	Platform_FSResolve(newpath, to, sizeof(to));
	if (!to[0])
		return false;
	const bool renamed = rename(from, to) == 0;
	Platform_FSFlushCache();
	return renamed;
}

qboolean Platform_FSRemove(const char *path)
{
	char disk[PFS_MAX_PATH];
	if (!Platform_FSResolve(path, disk, sizeof(disk)))
		return false;
	const bool removed = unlink(disk) == 0;
	Platform_FSFlushCache();
	return removed;
}

qboolean Platform_FSListDir(const char *path, pfnListEntry func, void *context)
{
	char disk[PFS_MAX_PATH];
	Platform_FSResolve(path, disk, sizeof(disk));
	DIR *d = opendir(disk[0] ? disk : ".");
	if (!d)
		return false;
	for (const dirent *e; (e = readdir(d)) != NULL;)
		func(context, e->d_name);
	closedir(d);
	return true;
}
