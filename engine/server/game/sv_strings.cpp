// sv_strings.cpp — the game-string arena. Games keep the pointers that their string_t values
// stand for, and on x86-64 a 32-bit offset reaches only so far from the base, so every copied
// string lives in one reservation made once for the process: it is committed as it fills and
// never moves. Its first byte is the empty string, offset 0.
#include "sv_game.h"
#include "host_error.h"
#include "platform.h"

#define SV_STRINGS_RESERVE (32u << 20) // the arena's size; a multiple of the commit step
#define SV_STRINGS_COMMIT (64u << 10)  // committed at a time

static struct
{
	char *base;       // reserved once, never released
	size_t used;      // bytes handed out, the empty string included; 0 while empty
	size_t committed; // bytes from base that are read-write
} sv_strings;

static void SV_CommitStrings(size_t size)
{
	while (sv_strings.committed < size) {
		if (!Platform_CommitMemory(sv_strings.base + sv_strings.committed, SV_STRINGS_COMMIT))
			Sys_Error("SV_AllocString: out of memory for game strings\n");
		sv_strings.committed += SV_STRINGS_COMMIT;
	}
}

// The arena, reserved on first use, with the empty string at offset 0.
static char *SV_StringArena(void)
{
	if (!sv_strings.base && !(sv_strings.base = (char *)Platform_ReserveMemory(SV_STRINGS_RESERVE)))
		Sys_Error("SV_AllocStringPool: can't reserve %u bytes for game strings\n", SV_STRINGS_RESERVE);
	if (!sv_strings.used) {
		SV_CommitStrings(1);
		sv_strings.base[0] = 0;
		sv_strings.used = 1;
	}
	return sv_strings.base;
}

const char *SV_AllocStringPool(void)
{
	SV_FreeStringPool();
	return SV_StringArena();
}

void SV_FreeStringPool(void)
{
	if (sv_strings.committed)
		Platform_DecommitMemory(sv_strings.base, sv_strings.committed);
	sv_strings.used = sv_strings.committed = 0;
}

string_t SV_AllocString(const char *szValue)
{
	if (!szValue)
		return 0;
	char *base = SV_StringArena();
	const size_t size = (size_t)Q_strlen(szValue) + 1;
	if (size > SV_STRINGS_RESERVE - sv_strings.used) {
		Host_Error("SV_AllocString: game strings are full (%u bytes)\n", SV_STRINGS_RESERVE);
		return 0; // during a shutdown Host_Error only prints
	}
	SV_CommitStrings(sv_strings.used + size);
	char *out = base + sv_strings.used;
	Q_memcpy(out, szValue, size);
	sv_strings.used += size;
	return (string_t)(out - base);
}

const char *SV_GetString(string_t iString)
{
	// any offset, negative ones too: only base plus offset matters
	return (const char *)((uintptr_t)SV_StringArena() + (uintptr_t)(intptr_t)iString);
}
