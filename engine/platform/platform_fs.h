// platform_fs.h — the disk under the virtual filesystem: descriptor I/O, metadata and directory
// listings on real paths. Game data is named without regard to case, the disk is not: every path
// is first tried as given, then each component takes its on-disk spelling (an exact name wins;
// among names differing only by case, the first in byte order). Directory listings are cached;
// every create, rename, delete and mkdir made through this layer drops the cache, and so does
// Platform_FSFlushCache (a rescan). '\' is taken as '/' in every path.
#pragma once
#include <stdint.h>
#include "talvex_types.h"

enum
{
	PFS_READ = 1,
	PFS_WRITE = 2,
	PFS_CREATE = 4,
	PFS_TRUNC = 8,
	PFS_APPEND = 16,
};

// A descriptor of a regular file (directories and devices are refused), or -1.
int Platform_FSOpen(const char *path, int flags);
// Closes a descriptor: 0, or -1 on failure.
int Platform_FSClose(int fd);
// A second close-on-exec descriptor of the same open file, or -1.
int Platform_FSDup(int fd);
// Reads up to size bytes at offset without moving the descriptor; short only at the end of file.
int Platform_FSRead(int fd, void *buffer, int size, int64_t offset);
// Writes all of size bytes at the descriptor's offset; fewer only on an error.
int Platform_FSWrite(int fd, const void *data, int size);
// lseek: the new offset, or -1.
int64_t Platform_FSSeek(int fd, int64_t offset, int whence);
int64_t Platform_FSFileSize(int fd); // -1 on failure; the offset does not move

// The on-disk spelling of path (cut to size); true when the whole path exists.
qboolean Platform_FSResolve(const char *path, char *out, size_t size);
qboolean Platform_FSIsFile(const char *path);      // a readable regular file
// True when path names a directory.
qboolean Platform_FSIsDirectory(const char *path);
int64_t Platform_FSFileTime(const char *path);     // seconds since 1970; -1 when it cannot be read
qboolean Platform_FSMakeDir(const char *path);     // true when it exists afterwards
// Renames an existing file or directory; true on success.
qboolean Platform_FSRename(const char *oldpath, const char *newpath);
// Deletes a file (not a directory); true on success.
qboolean Platform_FSRemove(const char *path);

// Calls func for every entry of the directory, "." and ".." included, in the system's order.
typedef void (*pfnListEntry)(void *context, const char *name);
// False when the directory cannot be opened; an empty path lists the current directory.
qboolean Platform_FSListDir(const char *path, pfnListEntry func, void *context);
// Drops every cached listing, so that changes made outside this layer are seen.
void Platform_FSFlushCache(void);
