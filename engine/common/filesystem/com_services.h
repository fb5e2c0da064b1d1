// com_services.h — small engine services that the game library reaches through the engine
// function table and player movement through playermove_t: game files in plain heap memory, file
// sizes and times, lines of a file held in memory, developer-gated printing, model type and
// bounds, the game directory, cvar and sequence lookups, and the fixed answers of the tutor and
// career services a dedicated server does not have. Each has the exact type of its table slot.
#pragma once
#include "common.h"
#include "com_model.h"
#include "cvardef.h"

struct sequenceEntry_s;
struct sentenceEntry_s;

// A whole game file in a malloc block with a zero after it, its length in *pLength (0 when
// missing; pLength may be NULL); NULL for a missing or empty file or an empty name. The caller
// frees it with COM_FreeFile.
byte *COM_LoadFileForMe(const char *filename, int *pLength);
// COM_LoadFileForMe; usehunk must be 5, any other value stops the program.
byte *COM_LoadFile(const char *filename, int usehunk, int *pLength);
// Frees a block of COM_LoadFileForMe; NULL is allowed.
void COM_FreeFile(void *buffer);
// The size in bytes, 0 when the file is not found.
int COM_FileSize(const char *filename);
// *iCompare gets -1, 0 or 1 as the first file is older, as old or newer than the second; false
// (and 0) when either name is NULL or either file is missing.
int COM_CompareFileTime(const char *filename1, const char *filename2, int *iCompare);
// The next line of a file held in memory, its line feed kept, into pBuffer, and *filePos moved
// past it; a line longer than bufferSize - 1 bytes comes in pieces. NULL at the end, for a NULL
// argument, a negative position or a buffer of 1 byte or less.
char *COM_MemFgets(byte *pMemFile, int fileSize, int *filePos, char *pBuffer, int bufferSize);
// c's data while it is still a live block of mempool, else NULL.
void *Cache_Check(poolhandle_t mempool, cache_user_t *c);

// The model's type; -1 for NULL.
int pfnGetModelType(model_t *mod);
// Copies the model's bounds into the vectors that are not NULL; a NULL model is reported and
// zeroes them.
void pfnGetModelBounds(model_t *mod, float *mins, float *maxs);
// Print only while the developer level is above 0.
void Con_Printf(const char *fmt, ...) TALV_PRINTF(1, 2);
void Con_DPrintf(const char *fmt, ...) TALV_PRINTF(1, 2);
// The running game's folder name into a buffer of 64 bytes; nothing without a game or a buffer.
void pfnGetGameDir(char *szGetGameDir);
// The cvar of that name, NULL when there is none.
cvar_t *pfnCVarGetPointer(const char *szVarName);
// Sequence and sentence lookups, each printed as it is asked for.
struct sequenceEntry_s *pfnSequenceGet(const char *fileName, const char *entryName);
struct sentenceEntry_s *pfnSequencePickSentence(const char *groupName, int pickMethod, int *picked);

// Tutor and career services: never a career match, nothing recorded, nothing written.
int pfnIsCareerMatch(void);
void pfnRegisterTutorMessageShown(int mid);
int pfnGetTimesTutorMessageShown(int mid);
void pfnProcessTutorMessageDecayBuffer(int *buffer, int bufferLength);
void pfnConstructTutorMessageDecayBuffer(int *buffer, int bufferLength);
void pfnResetTutorMessageDecayData(void);
