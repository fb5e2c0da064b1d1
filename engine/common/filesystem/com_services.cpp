// com_services.cpp — engine services of the game library's function table and player movement.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include "com_services.h"
#include "cvar.h"
#include "filesystem.h"

// Passes the game library's requests on to the filesystem, cvar, memory and console code, mostly
// by checking the arguments and forwarding them. A loaded file starts in an engine pool and leaves
// in a malloc block, so it has to come back through COM_FreeFile and not Mem_Free. COM_MemFgets
// then walks such a block line by line, with the position kept by the caller. The static print
// buffers are the only memory that lasts between calls.
#define CON_PRINT_SIZE 16384

// The filesystem refuses files of 2 GiB or more, so a length fits an int and length + 1 a size_t.
static_assert(sizeof(fs_offset_t) == sizeof(int), "file lengths are 32-bit");

byte *COM_LoadFileForMe(const char *filename, int *pLength)
{
	if (pLength)
		*pLength = 0;
	if (!filename || !*filename)
		return NULL;
	// COM_FixSlashes edits its argument in place, so it gets a copy and the caller's const string
	// stays as it was.
	char name[256];
	Q_strncpy(name, filename, sizeof(name));
	COM_FixSlashes(name);
	fs_offset_t length = 0;
	byte *data = FS_LoadFile(name, &length, false);
	if (!data)
		return NULL;
	// the caller frees with the C runtime, so the pool copy is handed over in a block of its own
	byte *file = (byte *)malloc((size_t)length + 1);
	if (file) {
		memcpy(file, data, (size_t)length);
		file[length] = 0;
		if (pLength)
			*pLength = length;
	}
	Mem_Free(data);
	return file;
}

byte *COM_LoadFile(const char *filename, int usehunk, int *pLength)
{
	Assert(usehunk == 5);
	return COM_LoadFileForMe(filename, pLength);
}

void COM_FreeFile(void *buffer)
{
	free(buffer);
}

int COM_FileSize(const char *filename)
{
	return FS_FileSize(filename, false);
}

static int Host_CompareFileTime(int64_t ft1, int64_t ft2)
{
	if (ft1 < ft2)
		return -1;
	return ft1 > ft2 ? 1 : 0;
}

int COM_CompareFileTime(const char *filename1, const char *filename2, int *iCompare)
{
	*iCompare = 0;
	if (!filename1 || !filename2)
		return false;
	const int64_t ft1 = FS_FileTime(filename1, false);
	const int64_t ft2 = FS_FileTime(filename2, false);
	// -1 marks a missing file. Without this test it would compare as older than any real file.
	if (ft1 == -1 || ft2 == -1)
		return false;
	*iCompare = Host_CompareFileTime(ft1, ft2);
	return true;
}

char *COM_MemFgets(byte *pMemFile, int fileSize, int *filePos, char *pBuffer, int bufferSize)
{
	if (!pMemFile || !filePos || !pBuffer || *filePos < 0 || *filePos >= fileSize || bufferSize <= 1)
		return NULL;
	const int start = *filePos;
	// 0 <= start < fileSize and 1 < bufferSize: neither difference nor sum can overflow
	const int end = fileSize - start >= bufferSize ? start + bufferSize - 1 : fileSize;
	int stop = start;
	// The increment comes before the comparison takes effect, so stop ends one past the line feed.
	// For "ab\ncd" from 0 it stops at 3, and the next call starts at 'c'.
	while (stop < end && pMemFile[stop++] != '\n')
		;
	const int size = stop - start;
	memcpy(pBuffer, pMemFile + start, (size_t)size);
	pBuffer[size] = 0;
	*filePos = stop;
	return pBuffer;
}

void *Cache_Check(poolhandle_t mempool, cache_user_t *c)
{
	return c && Mem_IsAllocatedExt(mempool, c->data) ? c->data : NULL;
}

int pfnGetModelType(model_t *mod)
{
	return mod ? (int)mod->type : -1;
}

void pfnGetModelBounds(model_t *mod, float *mins, float *maxs)
{
	static const vec3_t zero = { 0.0f, 0.0f, 0.0f };
	if (!mod)
		MsgDev(D_ERROR, "Mod_GetBounds: NULL model\n");
	if (mins)
		memcpy(mins, mod ? mod->mins : zero, sizeof(vec3_t));
	if (maxs)
		memcpy(maxs, mod ? mod->maxs : zero, sizeof(vec3_t));
}

static void Con_VPrint(char *buffer, const char *fmt, va_list args) TALV_PRINTF(2, 0);
static void Con_VPrint(char *buffer, const char *fmt, va_list args)
{
	Q_vsnprintf(buffer, CON_PRINT_SIZE, fmt, args);
	Sys_Print(buffer);
}

void Con_Printf(const char *fmt, ...)
{
	// Static, so 16 KB stay off the stack. Each call overwrites the text of the one before.
	static char buffer[CON_PRINT_SIZE];
	// Tested before formatting, so a silent console costs no formatting work.
	if (host.developer <= 0)
		return;
	va_list args;
	va_start(args, fmt);
	Con_VPrint(buffer, fmt, args);
	va_end(args);
}

void Con_DPrintf(const char *fmt, ...)
{
	static char buffer[CON_PRINT_SIZE];
	if (host.developer <= 0)
		return;
	va_list args;
	va_start(args, fmt);
	Con_VPrint(buffer, fmt, args);
	va_end(args);
}

void pfnGetGameDir(char *szGetGameDir)
{
	// The bound is the size of the source field, as the caller's buffer size is not known here.
	if (szGetGameDir && SI.GameInfo)
		Q_strncpy(szGetGameDir, SI.GameInfo->gamefolder, sizeof(SI.GameInfo->gamefolder));
}

cvar_t *pfnCVarGetPointer(const char *szVarName)
{
	return (cvar_t *)Cvar_FindVar(szVarName);
}

struct sequenceEntry_s *pfnSequenceGet(const char *fileName, const char *entryName)
{
	Msg("Sequence_Get: file %s, entry %s\n", fileName, entryName);
	return NULL;
}

struct sentenceEntry_s *pfnSequencePickSentence(const char *groupName, int pickMethod, int *picked)
{
	Msg("Sequence_PickSentence: group %s, pickMethod %i\n", groupName, pickMethod);
	return NULL;
}

int pfnIsCareerMatch(void)
{
	return 0;
}

void pfnRegisterTutorMessageShown(int mid)
{
}

int pfnGetTimesTutorMessageShown(int mid)
{
	return 0;
}

void pfnProcessTutorMessageDecayBuffer(int *buffer, int bufferLength)
{
}

void pfnConstructTutorMessageDecayBuffer(int *buffer, int bufferLength)
{
}

void pfnResetTutorMessageDecayData(void)
{
}
