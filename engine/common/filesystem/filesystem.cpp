// File handles of the virtual filesystem: buffered reads over real files and pack entries,
// writes, seeks and formatted output, and whole-file loads of real paths.
#include <stdio.h>
#include <string.h>
#include "fs_local.h"
#include "platform.h"
#include "platform_fs.h"

// Serves reads and writes through file_t handles, each a descriptor with a window of real_length
// bytes that begins at offset. position counts from offset and tells how far the disk has been
// read; buff holds the buff_len bytes just before it, of which buff_ind are used up. FS_Read takes
// a pushed-back byte first, then the buffer, then the disk. FS_Write and seeks outside the buffer
// drop the read-ahead, because it would no longer match the position.
poolhandle_t fs_mempool;

static file_t *FS_NewHandle(int handle, fs_offset_t length, fs_offset_t offset, int64_t filetime)
{
	file_t *file = (file_t *)Mem_Alloc(fs_mempool, sizeof(file_t));
	file->handle = handle;
	file->real_length = length;
	file->offset = offset;
	file->ungetc = -1;
	file->filetime = filetime;
	return file;
}

// The mode letters of fopen: 'r', 'w' or 'a', then '+' and 'b'.
static qboolean FS_ModeFlags(const char *filepath, const char *mode, int *flags)
{
	switch (mode[0]) {
	case 'r': *flags = PFS_READ; break;
	case 'w': *flags = PFS_WRITE | PFS_CREATE | PFS_TRUNC; break;
	case 'a': *flags = PFS_WRITE | PFS_CREATE | PFS_APPEND; break;
	default:
		MsgDev(D_ERROR, "FS_SysOpen(%s, %s): invalid mode\n", filepath, mode);
		return false;
	}
	for (const char *c = mode + 1; *c; c++) {
		// "r+" thus opens for both directions without creating or emptying the file, while "w+"
		// still does both. An unknown letter is reported but does not stop the open.
		if (*c == '+')
			*flags |= PFS_READ | PFS_WRITE;
		else if (*c != 'b')
			MsgDev(D_ERROR, "FS_SysOpen: %s: unknown char in mode %s (%c)\n", filepath, mode, *c);
	}
	return true;
}

file_t *FS_SysOpen(const char *filepath, const char *mode)
{
	int flags;
	if (!filepath || !mode || !FS_ModeFlags(filepath, mode, &flags))
		return NULL;
	// Read before the open, since mode 'w' empties the file: the handle keeps the time of the file
	// as it was.
	const int64_t filetime = Platform_FSFileTime(filepath);
	const int handle = Platform_FSOpen(filepath, flags);
	if (handle < 0)
		return NULL;
	// Offsets are signed 32-bit everywhere in the archive formats and the handle.
	const int64_t length = Platform_FSSeek(handle, 0, SEEK_END);
	if (length < 0 || length > INT32_MAX) {
		MsgDev(D_ERROR, "FS_SysOpen: Cannot lseek file: %s\n", length < 0 ? Platform_ErrorText() : "File too large");
		Platform_FSClose(handle);
		return NULL;
	}
	Platform_FSSeek(handle, 0, SEEK_SET);
	return FS_NewHandle(handle, (fs_offset_t)length, 0, filetime);
}

file_t *FS_OpenPackedFile(pack_t *pack, int index)
{
	if (!pack || index < 0 || index >= pack->numfiles)
		return NULL;
	// A handle of its own keeps the entry readable after the pack is unloaded.
	const int handle = Platform_FSDup(pack->handle);
	if (handle < 0)
		return NULL;
	const packfile_t *pfile = &pack->files[index];
	// The offset makes the entry look like a file of its own: for an entry at 5000, position 100
	// reads byte 5100 of the pack.
	return FS_NewHandle(handle, pfile->realsize, pfile->offset, 0);
}

byte *FS_LoadDirectFile(const char *path, fs_offset_t *filesizeptr)
{
	if (filesizeptr)
		*filesizeptr = 0;
	file_t *file = FS_SysOpen(path, "rb");
	if (!file)
		return NULL;
	byte *buf = (byte *)Mem_Alloc(fs_mempool, (size_t)file->real_length + 1);
	// FS_Read answers 1 to a request for 0 bytes, so an empty file must not reach it or its length
	// would come out as 1.
	const fs_offset_t length = file->real_length ? FS_Read(file, buf, file->real_length) : 0;
	FS_Close(file);
	if (filesizeptr)
		*filesizeptr = length;
	return buf;
}

qboolean FS_SysFileExists(const char *path, qboolean caseinsensitive)
{
	return path && Platform_FSIsFile(path);
}

int FS_Close(file_t *file)
{
	if (!file)
		return 0;
	if (Platform_FSClose(file->handle) != 0)
		return -1;
	Mem_Free(file);
	return 0;
}

void FS_Purge(file_t *file)
{
	// position is left alone, so the logical position jumps to it: with 2048 bytes buffered from
	// the start and 100 used, FS_Tell goes from 100 to 2048.
	file->buff_len = file->buff_ind = 0;
	file->ungetc = -1;
}

fs_offset_t FS_FileLength(file_t *f)
{
	return f ? f->real_length : 0;
}

fs_offset_t FS_Tell(file_t *file)
{
	// The unread part of the buffer is taken off again: position 2048, buff_len 2048 and buff_ind
	// 10 give 10.
	return file ? file->position - file->buff_len + file->buff_ind : 0;
}

qboolean FS_Eof(file_t *file)
{
	return !file || FS_Tell(file) == file->real_length;
}

// Reads from position on: small requests fill the read-ahead, large ones go straight into the
// caller's memory.
static fs_offset_t FS_ReadFromDisk(file_t *file, byte *out, fs_offset_t request)
{
	// Limits the read to this handle's window, so a pack entry never runs on into the data that
	// follows it.
	const fs_offset_t left = file->real_length - file->position;
	const int64_t where = (int64_t)file->offset + file->position;
	if (left <= 0)
		return 0;
	// A request of 10 at the start of a 5000-byte file reads 2048 bytes, moves position to 2048
	// and leaves buff_ind at 10; the next small reads come from memory.
	if (request <= FILE_BUFF_SIZE / 2) {
		const int count = Platform_FSRead(file->handle, file->buff, left < FILE_BUFF_SIZE ? left : FILE_BUFF_SIZE, where);
		if (count <= 0)
			return 0;
		file->position += count;
		file->buff_len = count;
		const fs_offset_t delivered = count < request ? count : request;
		memcpy(out, file->buff, delivered);
		file->buff_ind = delivered;
		return delivered;
	}
	const int count = Platform_FSRead(file->handle, out, left < request ? left : request, where);
	if (count <= 0)
		return 0;
	file->position += count;
	// The buffer no longer ends at position after a direct read, so it is emptied to keep FS_Tell
	// right.
	FS_Purge(file);
	return count;
}

fs_offset_t FS_Read(file_t *file, void *buffer, size_t buffersize)
{
	if (buffersize == 0)
		return 1;
	if (!file || !buffer)
		return 0;
	byte *out = (byte *)buffer;
	fs_offset_t request = buffersize > INT32_MAX ? INT32_MAX : (fs_offset_t)buffersize;
	fs_offset_t done = 0;
	if (file->ungetc != -1) {
		out[done++] = (byte)file->ungetc;
		file->ungetc = -1;
		if (--request == 0)
			return done;
	}
	const fs_offset_t unread = file->buff_len - file->buff_ind;
	if (unread > 0) {
		const fs_offset_t count = unread < request ? unread : request;
		memcpy(out + done, file->buff + file->buff_ind, count);
		file->buff_ind += count;
		done += count;
		request -= count;
		if (request == 0)
			return done;
	}
	// With 3 bytes unread and 10 asked for, 3 come from the buffer and 7 from here. When the disk
	// gives nothing, the 3 are still returned.
	return done + FS_ReadFromDisk(file, out + done, request);
}

int FS_Getc(file_t *file)
{
	byte c;
	if (FS_Read(file, &c, 1) != 1)
		return -1;
	return (signed char)c;
}

int FS_UnGetc(file_t *file, int c)
{
	if (!file || file->ungetc != -1)
		return -1;
	file->ungetc = (byte)c;
	return c;
}

// Reads are positional, so the descriptor is placed at the logical position before every write.
fs_offset_t FS_Write(file_t *file, const void *data, size_t datasize)
{
	if (!file)
		return 0;
	if (!datasize)
		return 0;
	const int size = datasize > INT32_MAX ? INT32_MAX : (int)datasize;
	// Must come before the purge, because FS_Tell needs the buffer counts. After it, a write
	// following a 10-byte read would land behind the whole read-ahead.
	Platform_FSSeek(file->handle, (int64_t)file->offset + FS_Tell(file), SEEK_SET);
	FS_Purge(file);
	const int written = Platform_FSWrite(file->handle, data, size);
	// The descriptor is asked where it ended up instead of adding written, since append mode
	// writes at the end of the file wherever the seek went.
	const int64_t at = Platform_FSSeek(file->handle, 0, SEEK_CUR) - file->offset;
	if (at >= 0 && at <= INT32_MAX)
		file->position = (fs_offset_t)at;
	if (file->position > file->real_length)
		file->real_length = file->position;
	return written;
}

int FS_Print(file_t *file, const char *msg)
{
	return msg ? FS_Write(file, msg, Q_strlen(msg)) : 0;
}

int FS_Printf(file_t *file, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const int result = FS_VPrintf(file, format, args);
	va_end(args);
	return result;
}

int FS_VPrintf(file_t *file, const char *format, va_list ap)
{
	if (!file)
		return 0;
	size_t size = 4096;
	char *text = (char *)Mem_Alloc(fs_mempool, size);
	// Formatting uses up a va_list, so each pass works on a copy and ap stays fit for the second.
	va_list copy;
	va_copy(copy, ap);
	const int len = Q_vsnprintf(text, (int)size, format, copy);
	va_end(copy);
	if (len < 0) {
		Mem_Free(text);
		return 0;
	}
	// Equal counts as too small, as the terminator needs a byte as well: 4096 characters move to a
	// block of 8192.
	if ((size_t)len >= size) {
		while ((size_t)len >= size)
			size *= 2;
		Mem_Free(text);
		text = (char *)Mem_Alloc(fs_mempool, size);
		va_copy(copy, ap);
		Q_vsnprintf(text, (int)size, format, copy);
		va_end(copy);
	}
	const int written = len ? FS_Write(file, text, len) : 0;
	Mem_Free(text);
	return written == len ? written : -1;
}

void FS_FileCopy(file_t *pOutput, file_t *pInput, int fileSize)
{
	byte buf[4096];
	while (fileSize > 0) {
		const int chunk = fileSize < (int)sizeof(buf) ? fileSize : (int)sizeof(buf);
		const fs_offset_t got = FS_Read(pInput, buf, chunk);
		if (got <= 0)
			break; // the input ended early: nothing more to copy
		if (pOutput)
			FS_Write(pOutput, buf, got);
		fileSize -= got;
	}
}

int FS_Seek(file_t *file, fs_offset_t offset, int whence)
{
	if (!file)
		return -1;
	int64_t target;
	switch (whence) {
	case SEEK_SET: target = offset; break;
	case SEEK_CUR: target = (int64_t)FS_Tell(file) + offset; break;
	case SEEK_END: target = (int64_t)file->real_length + offset; break;
	default: return -1;
	}
	if (target < 0 || target > file->real_length)
		return -1;
	// The buffer covers buff_start to position. With both counts at 2048, a seek to 100 only sets
	// buff_ind to 100 and needs no disk access; a target equal to position leaves the buffer used
	// up.
	const int64_t buff_start = (int64_t)file->position - file->buff_len;
	if (target >= buff_start && target <= file->position) {
		file->buff_ind = (fs_offset_t)(target - buff_start);
		file->ungetc = -1; // a byte pushed back before the seek does not belong at the target
		return 0;
	}
	FS_Purge(file);
	// The descriptor itself is not moved: reads pass their own offset and FS_Write seeks first.
	file->position = (fs_offset_t)target;
	return 0;
}
