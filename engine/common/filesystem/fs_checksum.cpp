// fs_checksum.cpp — checksums of game files: CRC-32 of a whole file, the map checksum, MD5.
#include <stdio.h>
#include "crclib.h"
#include "fs_local.h"

#define FILE_CHUNK 1024

qboolean CRC32_File(dword *crcvalue, const char *filename)
{
	Assert(crcvalue != NULL);
	file_t *f = FS_Open(filename, "rb", false);
	if (!f)
		return false;
	byte chunk[FILE_CHUNK];
	dword crc;
	CRC32_Init(&crc);
	fs_offset_t got;
	while (!FS_Eof(f) && (got = FS_Read(f, chunk, sizeof(chunk))) > 0)
		CRC32_ProcessBuffer(&crc, chunk, got);
	FS_Close(f);
	*crcvalue = crc;
	return true;
}

// Adds one lump. A lump that lies outside the file, or a read that comes up short, fails the
// whole checksum: a damaged map must not pass for one with a smaller checksum.
static qboolean CRC32_AddLump(dword *crc, file_t *f, int32_t offset, int32_t length)
{
	if (offset < 0 || length < 0 || (int64_t)offset + length > FS_FileLength(f))
		return false;
	if (!length)
		return true;
	if (FS_Seek(f, offset, SEEK_SET) < 0)
		return false;
	byte chunk[FILE_CHUNK];
	while (length > 0) {
		const int want = length < FILE_CHUNK ? length : FILE_CHUNK;
		if (FS_Read(f, chunk, want) != want)
			return false;
		CRC32_ProcessBuffer(crc, chunk, want);
		length -= want;
	}
	return true;
}

#define BSP_HEADER_LUMPS 15
#define BSP_PLANE_SIZE 20
#define BSP_PLANES_FIRST_MAXOFS 1024

// The checksum is the same for single- and multiplayer; the flag is kept for the callers.
qboolean CRC32_MapFile(dword *crcvalue, const char *filename, qboolean multiplayer)
{
	if (!crcvalue)
		return false;
	file_t *f = FS_Open(filename, "rb", false);
	if (!f)
		return false;
	byte header[4 + BSP_HEADER_LUMPS * 8];
	int32_t fields[1 + BSP_HEADER_LUMPS * 2];
	if (FS_Read(f, header, sizeof(header)) != (fs_offset_t)sizeof(header)) {
		FS_Close(f);
		return false;
	}
	for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++)
		fields[i] = (int32_t)(header[i * 4] | header[i * 4 + 1] << 8 | header[i * 4 + 2] << 16 | (dword)header[i * 4 + 3] << 24);
	const int32_t version = fields[0];
	const int32_t *lumps = fields + 1; // (offset, length) pairs
	if (version != 29 && version != 30) {
		FS_Close(f);
		return false;
	}
	// Some maps store the planes first and the entities second; the entities never count.
	const qboolean planesfirst = lumps[0] <= BSP_PLANES_FIRST_MAXOFS && lumps[1] % BSP_PLANE_SIZE == 0;
	dword crc;
	CRC32_Init(&crc);
	qboolean ok = true;
	for (int i = 1; i < BSP_HEADER_LUMPS && ok; i++) {
		if (i == 1 && planesfirst)
			continue;
		ok = CRC32_AddLump(&crc, f, lumps[i * 2], lumps[i * 2 + 1]);
	}
	FS_Close(f);
	if (ok)
		*crcvalue = crc;
	return ok;
}

qboolean MD5_HashFile(byte digest[16], const char *pszFileName, const uint32_t seed[4])
{
	file_t *f = FS_Open(pszFileName, "rb", false);
	if (!f)
		return false;
	MD5Context_t ctx;
	MD5Init(&ctx);
	if (seed) {
		byte seedbytes[16];
		for (int i = 0; i < 16; i++) // little-endian words, as MD5 reads its input
			seedbytes[i] = (byte)(seed[i / 4] >> (i % 4 * 8));
		MD5Update(&ctx, seedbytes, sizeof(seedbytes));
	}
	byte chunk[FILE_CHUNK];
	fs_offset_t got;
	while (!FS_Eof(f) && (got = FS_Read(f, chunk, sizeof(chunk))) > 0)
		MD5Update(&ctx, chunk, (uint)got);
	FS_Close(f);
	MD5Final(digest, &ctx);
	return true;
}
