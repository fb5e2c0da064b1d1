// The export-name table under arbitrary files of either ELF class: reading stays inside the file
// and its tables, a refusal leaves no table and one line of text, and an accepted table answers
// every lookup as a scan of it in order would.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <unordered_map>
#include "filesystem.h"
#include "fuzz_env.h"
#include "library.h"

void FuzzElfExports_Init(void)
{
	// relative paths from inside the root (entered for each input): a path that misses is matched
	// without case from its first component on, and a crowded /tmp would make every write slow
	Fuzz_TempRoot("elf_exports");
	Fuzz_EnterRoot();
	if (mkdir("zirov", 0755))
		abort();
	Fuzz_Quiet(); // every refused file would print its reason
	Fuzz_StartEngine("zirov/");
	Fuzz_LeaveRoot();
}


static int Fuzz_ElfExports(const uint8_t *data, size_t size)
{
	static dll_user_t record;
	if (size > INT32_MAX || !FS_WriteFile("lib.so", data, (fs_offset_t)size))
		abort();
	memset(&record, 0, sizeof(record));
	Q_strncpy(record.shortPath, "lib.so", sizeof(record.shortPath));
	Com_ResetLibraryError();
	if (!LibraryLoadSymbols(&record)) {
		const char *error = Com_GetLibraryError();
		const char *end = strchr(error, '\n');
		if (record.funcs || record.num_ordinals || !end || end[1])
			abort();
		return 0;
	}

	record.hInstance = &record; // stands for the loaded library at address 0
	std::unordered_map<std::string, uintptr_t> first_func;
	std::unordered_map<uintptr_t, const char *> first_name;
	for (int i = 0; i < record.num_ordinals; i++) {
		if (!record.names[i][0])
			abort();
		first_func.emplace(record.names[i], record.funcs[i]);
		first_name.emplace(record.funcs[i], record.names[i]);
	}
	for (int i = 0; i < record.num_ordinals; i++) {
		if (Com_FunctionFromName(&record, record.names[i]) != (void *)first_func[record.names[i]])
			abort();
		if (Com_NameForFunction(&record, (void *)record.funcs[i]) != first_name[record.funcs[i]])
			abort();
	}
	record.hInstance = NULL;
	FreeNameFuncGlobals(&record);
	return 0;
}

int FuzzElfExports_Run(const uint8_t *data, size_t size)
{
	Fuzz_EnterRoot();
	const int result = Fuzz_ElfExports(data, size);
	Fuzz_LeaveRoot();
	return result;
}

FUZZ_ENTRY(ElfExports)
