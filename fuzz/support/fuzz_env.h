// fuzz_env.h — what the fuzz targets share: their entry points, so that the unit tests replay the
// kept inputs through the very code the fuzzers run; a temporary root for the files they read
// and write; and the engine's start-up and shutdown, which the console and server targets go
// through once per input so that no input sees what an earlier one left behind.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "talvex_types.h"

// Init runs once per process, Run once per input (and returns 0, as libFuzzer asks).
typedef struct
{
	const char *name; // the folder name under fuzz/corpus, fuzz/regressions and fuzz/pending
	void (*init)(void);
	int (*run)(const uint8_t *data, size_t size);
} fuzz_target_t;

#define FUZZ_DECLARE(Name) \
	void Fuzz##Name##_Init(void); \
	int Fuzz##Name##_Run(const uint8_t *data, size_t size);
FUZZ_DECLARE(Huffman)
FUZZ_DECLARE(Netchan)
FUZZ_DECLARE(Info)
FUZZ_DECLARE(Parse)
FUZZ_DECLARE(Console)
FUZZ_DECLARE(Pak)
FUZZ_DECLARE(Wad)
FUZZ_DECLARE(Gameinfo)
FUZZ_DECLARE(OobIntake)
FUZZ_DECLARE(ServerIntake)
FUZZ_DECLARE(ElfExports)
FUZZ_DECLARE(Bsp)
FUZZ_DECLARE(DeltaLst)
FUZZ_DECLARE(DeltaRead)
FUZZ_DECLARE(Entities)
#undef FUZZ_DECLARE

// The libFuzzer entry points of one target; the replay test links every target and has none.
#ifdef TALVEX_FUZZ_REPLAY
#define FUZZ_ENTRY(Name)
#else
#define FUZZ_ENTRY(Name) \
	extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) \
	{ \
		Fuzz##Name##_Init(); \
		return 0; \
	} \
	extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) \
	{ \
		return Fuzz##Name##_Run(data, size); \
	}
#endif

// A fresh directory for this process, removed with its contents at exit. Once per process.
const char *Fuzz_TempRoot(const char *tag);
// The working directory becomes the temporary root, as the host makes its root directory, and
// goes back. An input that ends the run in between leaves the root in place, since libFuzzer
// writes the input into the working directory.
void Fuzz_EnterRoot(void);
void Fuzz_LeaveRoot(void);
// Removes everything inside dir and keeps dir itself.
void Fuzz_EmptyDir(const char *dir);
// Replaces the file whole (through the platform layer, whose directory cache stays right).
void Fuzz_WriteFile(const char *path, const void *data, size_t size);
// The engine prints nothing: standard output goes nowhere and the developer level is 0.
void Fuzz_Quiet(void);

// The dedicated server's registrations on a fresh engine pool, as the host's start-up makes
// them, with gamedir as the game and write directory. Output stays quiet.
void Fuzz_StartEngine(const char *gamedir);
// The host's shutdown, after which Fuzz_StartEngine may run again.
// The engine over the sample game of the build's game root (read-only), writing under rootdir,
// the temporary root, with the server registered; the game library loads at the first game
// start. The engine writes relative to the working directory: call it, and run every input,
// inside the root (Fuzz_EnterRoot).
void Fuzz_StartGameEngine(const char *rootdir);
void Fuzz_StopEngine(void);

// A delta.lst with fields of every type in every table: the tables the delta reader target
// decodes with, and its seeds were written with.
extern const char fuzz_delta_tables[];
// Loads fuzz_delta_tables into the delta tables.
void Fuzz_LoadDeltaTables(void);

// Splits off the text up to the next 0 byte (or the end) as a terminated copy in out; moves
// *data and *size past it and its terminator.
void Fuzz_TakeText(const uint8_t **data, size_t *size, char *out, size_t outsize);
