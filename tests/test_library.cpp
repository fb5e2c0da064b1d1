// The library loader: the export-name table of crafted ELF files of both classes and of a real
// library, loading from a PAK, the refusals and the library-error buffer.
#include <algorithm>
#include <map>
#include "fs_test_env.h"
#include "library.h"

// Builds small ELF images, puts them or a real test library into a game directory, and checks what
// the loader makes of them. MakeElf produces an image whose recorded offsets let a test damage one
// field at a time, and Table feeds it straight to LibraryLoadSymbols. The other tests go through
// Load, Call and Free, which wrap the loader's calls and capture what they print. The
// library-error buffer is shared by the whole process and collects texts, so the fixture empties
// it around each test, and tests that compare it whole empty it again between steps.
typedef int (*testfunc_t)(void);

// A small ELF shared object of either class: header, string table, dynamic symbol table and three
// section headers (none, .dynsym, .dynstr). The offsets of the fields the tests change are kept.
struct ElfSym
{
	const char *name;
	// Both go into the one info byte of the symbol, as values of the STT_ and STB_ enums below.
	int type, bind;
	// Index of the section that defines the symbol: 0 is undefined, and 0xFFF1 is the reserved
	// index for absolute values.
	uint16_t shndx;
	// 32 bits are enough for the test addresses and let the same list serve both classes.
	uint32_t value;
};

// The members that start with e_ say where a field of the ELF header lies; the others hold the
// place or entry size of a table. So e_shoff is the position of the header field, and shoff is the
// value stored in it.
struct ElfImage
{
	std::string bytes;
	bool wide;
	size_t e_shoff, e_shentsize, e_shnum, shoff, shsize, symoff, symsize;
	// Position of a field in section header number index. The two classes lay the header out
	// differently, so the caller passes both offsets: Section(1, 16, 24) is shoff + 40 + 16 in a
	// 32-bit image and shoff + 64 + 24 in a 64-bit one.
	size_t Section(int index, size_t field32, size_t field64) const { return shoff + index * shsize + (wide ? field64 : field32); }
	// The name offset is the first field of a symbol in both classes. Index 0 is the null symbol,
	// so index 2 is the second symbol of the caller's list.
	size_t SymName(int index) const { return symoff + index * symsize; }
};

// Writes the low width bytes of value in little-endian order, whatever the host's own order. It
// overwrites and never grows the string, so the range must exist already: Put(b, 16, 3, 2) stores
// 03 00 at bytes 16 and 17.
static void Put(std::string &out, size_t at, uint64_t value, int width)
{
	for (int i = 0; i < width; i++)
		out[at + i] = (char)(value >> 8 * i);
}

// Appends header, strings, symbols and section headers in that order and notes each offset as the
// buffer reaches it. The header fields that point to the section headers are therefore filled in
// last. Symbol sizes and section names stay zero.
static ElfImage MakeElf(bool wide, const std::vector<ElfSym> &syms)
{
	ElfImage e;
	e.wide = wide;
	const int wordsize = wide ? 8 : 4;
	e.shsize = wide ? 64 : 40;
	e.symsize = wide ? 24 : 16;
	e.e_shoff = wide ? 40 : 32;
	e.e_shentsize = wide ? 58 : 46;
	e.e_shnum = wide ? 60 : 48;
	std::string &b = e.bytes;
	b.assign(wide ? 64 : 52, '\0');
	memcpy(&b[0], "\x7f" "ELF", 4);
	b[4] = wide ? 2 : 1; // class
	b[5] = 1;            // little-endian
	b[6] = 1;            // version
	Put(b, 16, 3, 2);    // ET_DYN
	Put(b, 20, 1, 4);
	// The header size field. It has to be written now, while the buffer holds nothing but the
	// header and b.size() is still 64 or 52.
	Put(b, wide ? 52 : 40, b.size(), 2);

	// Offset 0 of a string table is the empty name by convention, hence the leading zero byte. For
	// the names "one" and "two" the offsets are 1 and 5, and the table is 9 bytes long.
	std::string strings(1, '\0');
	std::vector<size_t> nameofs;
	for (const auto &s : syms) {
		nameofs.push_back(strings.size());
		strings += s.name;
		strings += '\0';
	}
	const size_t stroff = b.size();
	b += strings;
	// Rounds up to a multiple of 8 so that the symbols are aligned. With the 9 bytes of "one" and
	// "two" a 64-bit image grows from 73 to 80 bytes, a 32-bit one from 61 to 64.
	b.resize((b.size() + 7) & ~(size_t)7, '\0');
	e.symoff = b.size();
	b.append(e.symsize * (syms.size() + 1), '\0'); // entry 0 stays the null symbol
	for (size_t i = 0; i < syms.size(); i++) {
		const size_t at = e.symoff + (i + 1) * e.symsize;
		// Binding in the high four bits, type in the low four: a global function gives 0x12.
		const char info = (char)(syms[i].bind << 4 | syms[i].type);
		Put(b, at, nameofs[i], 4);
		// The classes order the symbol fields differently. Value comes before info and section
		// index in the 32-bit form and after them in the 64-bit form, so each offset is chosen by
		// class.
		Put(b, at + (wide ? 8 : 4), syms[i].value, wordsize);
		b[at + (wide ? 4 : 12)] = info;
		Put(b, at + (wide ? 6 : 14), syms[i].shndx, 2);
	}
	e.shoff = b.size();
	b.append(3 * e.shsize, '\0');
	Put(b, e.Section(1, 4, 4), 11, 4); // SHT_DYNSYM
	Put(b, e.Section(1, 16, 24), e.symoff, wordsize);
	// The size counts the null symbol too, so two given symbols make three entries.
	Put(b, e.Section(1, 20, 32), e.symsize * (syms.size() + 1), wordsize);
	// The link field: names of this symbol table are looked up in section 2, the string table.
	Put(b, e.Section(1, 24, 40), 2, 4);
	Put(b, e.Section(1, 36, 56), e.symsize, wordsize);
	Put(b, e.Section(2, 4, 4), 3, 4); // SHT_STRTAB
	Put(b, e.Section(2, 16, 24), stroff, wordsize);
	Put(b, e.Section(2, 20, 32), strings.size(), wordsize);
	Put(b, e.e_shoff, e.shoff, wordsize);
	Put(b, e.e_shentsize, e.shsize, 2);
	Put(b, e.e_shnum, 3, 2);
	return e;
}

// The values are those of the ELF format, because MakeElf packs them into the info byte as they
// are. The order of the names therefore matters.
enum { STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_GNU_IFUNC = 10 };
enum { STB_LOCAL, STB_GLOBAL, STB_WEAK };

// Gives each test a fresh game directory and its own copy of the test library's bytes, which a
// test may write under any name, pack or damage.
class Library : public FsRoot
{
protected:
	std::string testlib;

	void SetUp() override
	{
		FsRoot::SetUp();
		Write("zirov/gameinfo.txt", "title \"Zirov\"\n");
		// The copy in memory is patched below, not the file it came from. Two bytes replace two,
		// so the offsets inside the ELF file stay right, and the search ends because a patched
		// name no longer matches.
		testlib = Blackbox_ReadFile(TESTLIB_EXPORTS_PATH);
		ASSERT_FALSE(testlib.empty());
		// a decorated name the assembler would have read as a symbol version
		for (size_t at; (at = testlib.find("?Plain__YAXXZ")) != std::string::npos;)
			testlib.replace(at + 6, 2, "@@");
		Com_ResetLibraryError();
	}

	void TearDown() override
	{
		Com_ResetLibraryError();
		FsRoot::TearDown();
	}

	// The export-name table of a file by itself, through a record that stands for a loaded library
	// at address 0; false with the printed text in *out when it is refused.
	bool Table(const std::string &bytes, dll_user_t *rec, std::string *out = nullptr)
	{
		Write("zirov/dlls/crafted.so", bytes);
		// A zeroed record has funcBase 0, so the addresses that the lookups return are the bare
		// symbol values.
		memset(rec, 0, sizeof(*rec));
		Q_strncpy(rec->shortPath, "dlls/crafted.so", sizeof(rec->shortPath));
		bool ok = false;
		const std::string text = Blackbox_CaptureStdout([&] { ok = LibraryLoadSymbols(rec); });
		if (out)
			*out = text;
		// The lookups need a handle that is not null, and the record's own address serves. It is
		// no handle of the dynamic loader, so such a record is released with FreeNameFuncGlobals
		// and not through Free.
		rec->hInstance = ok ? rec : nullptr;
		return ok;
	}

	// With table false the library is opened without building the export-name table, so lookups by
	// name find nothing in it. The result is null on failure, with the reason in the library-error
	// buffer.
	dll_user_t *Load(const char *name, bool table, std::string *out = nullptr)
	{
		dll_user_t *lib = nullptr;
		const std::string text = Blackbox_CaptureStdout([&] { lib = Com_LoadLibrary(name, table); });
		if (out)
			*out = text;
		return lib;
	}

	static void Free(dll_user_t *lib, std::string *out = nullptr)
	{
		const std::string text = Blackbox_CaptureStdout([&] { Com_FreeLibrary(lib); });
		if (out)
			*out = text;
	}

	// A name the table does not have gives -1, so the expectation fails instead of the test
	// calling through a null pointer.
	static int Call(dll_user_t *lib, const char *name)
	{
		testfunc_t f = (testfunc_t)Com_FunctionFromName(lib, name);
		return f ? f() : -1;
	}

	// The answers of the lookups are those of a scan of the table in order.
	static void ExpectFirstMatches(dll_user_t *lib)
	{
		// emplace keeps an entry that is already there, so both maps hold the first match in table
		// order. With func_global at 0x1000 and again at 0x1070, the name maps to 0x1000.
		std::map<std::string, uintptr_t> first_func;
		std::map<uintptr_t, std::string> first_name;
		for (int i = 0; i < lib->num_ordinals; i++) {
			first_func.emplace(lib->names[i], lib->funcs[i]);
			first_name.emplace(lib->funcs[i], lib->names[i]);
		}
		for (int i = 0; i < lib->num_ordinals; i++) {
			// The table stores offsets; the lookup adds funcBase, and the reverse lookup is given
			// the full address.
			EXPECT_EQ((uintptr_t)Com_FunctionFromName(lib, lib->names[i]), lib->funcBase + first_func[lib->names[i]]) << lib->names[i];
			EXPECT_EQ(Com_NameForFunction(lib, (void *)(lib->funcBase + lib->funcs[i])), first_name[lib->funcs[i]]) << lib->names[i];
		}
	}
};

TEST_F(Library, CraftedTablesOfBothClasses)
{
	// Of these twelve, six belong in the table: global and weak functions defined in a section and
	// having a name. The local one, the object, the undefined and the absolute one, the indirect
	// function and the nameless one each miss a single condition.
	const std::vector<ElfSym> syms = {
		{ "func_global", STT_FUNC, STB_GLOBAL, 1, 0x1000 },
		{ "func_weak", STT_FUNC, STB_WEAK, 1, 0x1010 },
		{ "func_local", STT_FUNC, STB_LOCAL, 1, 0x1020 },
		{ "object", STT_OBJECT, STB_GLOBAL, 2, 0x2000 },
		{ "undefined", STT_FUNC, STB_GLOBAL, 0, 0 },
		{ "absolute", STT_FUNC, STB_GLOBAL, 0xFFF1, 0x5000 },
		{ "indirect", STT_GNU_IFUNC, STB_GLOBAL, 1, 0x1030 },
		{ "", STT_FUNC, STB_GLOBAL, 1, 0x1040 },
		{ "?Dec@@YAXXZ", STT_FUNC, STB_GLOBAL, 1, 0x1050 },
		{ "?Undecorated", STT_FUNC, STB_GLOBAL, 1, 0x1060 },
		{ "func_global", STT_FUNC, STB_GLOBAL, 1, 0x1070 },
		{ "func_same", STT_FUNC, STB_GLOBAL, 1, 0x1000 },
	};
	// Symbol order is kept and duplicates stay. A name with a leading question mark is cut at
	// "@@", so "?Dec@@YAXXZ" becomes "Dec"; without "@@" it stays whole.
	const std::vector<std::string> listed = { "func_global", "func_weak", "Dec", "?Undecorated", "func_global", "func_same" };
	Start();
	for (bool wide : { false, true }) {
		dll_user_t rec;
		ASSERT_TRUE(Table(MakeElf(wide, syms).bytes, &rec)) << wide;
		std::vector<std::string> names(rec.names, rec.names + rec.num_ordinals);
		EXPECT_EQ(names, listed) << wide;
		EXPECT_EQ(rec.funcBase, 0u);
		EXPECT_EQ((uintptr_t)Com_FunctionFromName(&rec, "func_global"), 0x1000u);
		EXPECT_EQ((uintptr_t)Com_FunctionFromName(&rec, "Dec"), 0x1050u);
		// func_global and func_same share this address, and the first listed one answers.
		EXPECT_STREQ(Com_NameForFunction(&rec, (void *)0x1000), "func_global");
		// The second func_global is hidden from lookup by name but still answers for its own
		// address.
		EXPECT_STREQ(Com_NameForFunction(&rec, (void *)0x1070), "func_global");
		for (const char *absent : { "func_local", "object", "undefined", "absolute", "indirect", "?Dec@@YAXXZ", "FUNC_GLOBAL", "" })
			EXPECT_EQ(Com_FunctionFromName(&rec, absent), nullptr) << absent;
		EXPECT_EQ(Com_NameForFunction(&rec, (void *)0x2000), nullptr);
		ExpectFirstMatches(&rec);
		rec.hInstance = nullptr; // a record without handle answers nothing
		EXPECT_EQ(Com_FunctionFromName(&rec, "func_global"), nullptr);
		EXPECT_EQ(Com_NameForFunction(&rec, (void *)0x1000), nullptr);
		// The names and addresses are released even though the handle has just been cleared.
		FreeNameFuncGlobals(&rec);
		EXPECT_EQ(rec.num_ordinals, 0);
	}

	// a table without one exported function is a table all the same
	dll_user_t rec;
	ASSERT_TRUE(Table(MakeElf(true, { { "object", STT_OBJECT, STB_GLOBAL, 2, 0x2000 } }).bytes, &rec));
	EXPECT_EQ(rec.num_ordinals, 0);
	EXPECT_EQ(Com_FunctionFromName(&rec, "object"), nullptr);
	EXPECT_EQ(Com_NameForFunction(&rec, (void *)0x2000), nullptr);
	FreeNameFuncGlobals(&rec);
}

TEST_F(Library, CraftedTableRefusals)
{
	// Two symbols, so with the null symbol the table has three entries; the cases below rely on
	// that count.
	const std::vector<ElfSym> syms = { { "one", STT_FUNC, STB_GLOBAL, 1, 0x1000 }, { "two", STT_FUNC, STB_GLOBAL, 1, 0x1010 } };
	Start();
	typedef void (*mutate_t)(ElfImage &e);
	// Each case damages one thing and names the message it must lead to, roughly from the outer
	// header inwards. Some sit right at a limit: 15 bytes are one short of the 16-byte ident, a
	// link of 3 is one past the last section, and a size of three entries plus 1 byte is no whole
	// number of entries. The huge symbol table claims 2^26 entries, which still fits a 32-bit size
	// field. The section count case also hides .dynsym, so that the search cannot end at a valid
	// one.
	const struct { const char *what; mutate_t mutate; const char *text; } cases[] = {
		{ "empty", [](ElfImage &e) { e.bytes.clear(); }, "has corrupted EXE header" },
		{ "short ident", [](ElfImage &e) { e.bytes.resize(15); }, "has corrupted EXE header" },
		{ "PE file", [](ElfImage &e) { memcpy(&e.bytes[0], "MZ\x90\0", 4); }, "does not have a valid dll signature" },
		{ "class", [](ElfImage &e) { e.bytes[4] = 3; }, "does not have a valid NT signature" },
		{ "big-endian", [](ElfImage &e) { e.bytes[5] = 2; }, "does not have a valid NT signature" },
		{ "version", [](ElfImage &e) { e.bytes[6] = 0; }, "does not have a valid NT signature" },
		{ "short header", [](ElfImage &e) { e.bytes.resize(40); }, "does not have a valid PE header" },
		{ "executable", [](ElfImage &e) { Put(e.bytes, 16, 2, 2); }, "does not have a valid PE header" },
		{ "no sections", [](ElfImage &e) { Put(e.bytes, e.e_shnum, 0, 2); }, "does not have an optional header" },
		{ "no table offset", [](ElfImage &e) { Put(e.bytes, e.e_shoff, 0, e.wide ? 8 : 4); }, "does not have an optional header" },
		{ "header size", [](ElfImage &e) { Put(e.bytes, e.e_shentsize, 10, 2); }, "optional header probably corrupted" },
		{ "table offset", [](ElfImage &e) { Put(e.bytes, e.e_shoff, 0xFFFFFFF0u, e.wide ? 8 : 4); }, "error seeking for new exe header" },
		{ "table cut", [](ElfImage &e) { e.bytes.resize(e.bytes.size() - 8); }, "error during reading section header" },
		{ "section count", [](ElfImage &e) { Put(e.bytes, e.e_shnum, 0xFFFF, 2); Put(e.bytes, e.Section(1, 4, 4), 1, 4); },
			"error during reading section header" },
		{ "no dynsym", [](ElfImage &e) { Put(e.bytes, e.Section(1, 4, 4), 2, 4); }, "does not have a valid exports section" },
		{ "entry size", [](ElfImage &e) { Put(e.bytes, e.Section(1, 36, 56), 8, e.wide ? 8 : 4); }, "does not have a valid optional header" },
		{ "table size", [](ElfImage &e) { Put(e.bytes, e.Section(1, 20, 32), 3 * e.symsize + 1, e.wide ? 8 : 4); },
			"does not have a valid optional header" },
		{ "link", [](ElfImage &e) { Put(e.bytes, e.Section(1, 24, 40), 3, 4); }, "file does not have a valid names section" },
		{ "link to null", [](ElfImage &e) { Put(e.bytes, e.Section(1, 24, 40), 0, 4); }, "file does not have a valid names section" },
		{ "link type", [](ElfImage &e) { Put(e.bytes, e.Section(2, 4, 4), 1, 4); }, "file does not have a valid names section" },
		{ "symbols outside", [](ElfImage &e) { Put(e.bytes, e.Section(1, 16, 24), e.bytes.size() - 8, e.wide ? 8 : 4); },
			"does not have a valid export address section" },
		{ "huge symbols", [](ElfImage &e) { Put(e.bytes, e.Section(1, 20, 32), (uint64_t)e.symsize << 26, e.wide ? 8 : 4); },
			"does not have a valid export address section" },
		{ "strings outside", [](ElfImage &e) { Put(e.bytes, e.Section(2, 20, 32), e.bytes.size(), e.wide ? 8 : 4); },
			"file does not have a valid names section" },
		{ "name outside", [](ElfImage &e) { Put(e.bytes, e.SymName(2), 0x7FFF, 4); }, "error during loading names section" },
	};
	for (bool wide : { false, true }) {
		for (const auto &c : cases) {
			// A new image for each case, so that damage from one does not carry over to the next.
			ElfImage e = MakeElf(wide, syms);
			c.mutate(e);
			dll_user_t rec;
			std::string out;
			Com_ResetLibraryError();
			EXPECT_FALSE(Table(e.bytes, &rec, &out)) << c.what << " " << wide;
			const std::string line = std::string("dlls/crafted.so ") + c.text;
			// The whole buffer is compared, so a refusal must leave exactly one line in it, the
			// same one that is printed after "LoadLibrary: ".
			EXPECT_EQ(Com_GetLibraryError(), line + "\n") << c.what << " " << wide;
			EXPECT_TRUE(Contains(out, "LoadLibrary: " + line)) << c.what << " " << wide << out;
			// A refused record owns no table, so there is nothing to free afterwards.
			EXPECT_EQ(rec.num_ordinals, 0);
			EXPECT_EQ(rec.funcs, nullptr);
		}
	}
	Com_ResetLibraryError();
	dll_user_t rec = {};
	// Table would write the file first, so the record for a missing one is filled in by hand.
	Q_strncpy(rec.shortPath, "dlls/none.so", sizeof(rec.shortPath));
	Blackbox_CaptureStdout([&] { EXPECT_FALSE(LibraryLoadSymbols(&rec)); });
	EXPECT_STREQ(Com_GetLibraryError(), "couldn't load dlls/none.so\n");
}

TEST_F(Library, RealLibraryTable)
{
	Write("zirov/dlls/testlib.so", testlib);
	Start();
	std::string out;
	dll_user_t *lib = Load("dlls/testlib", true, &out);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	EXPECT_TRUE(Contains(out, "Sys_LoadLibrary: Loading dlls/testlib - ok")) << out;
	EXPECT_STREQ(Com_GetLibraryError(), "");
	// Loaded from a plain file, so by the system's dynamic loader; compare the load from a PAK
	// further down.
	EXPECT_FALSE(lib->custom_loader);

	EXPECT_EQ(Call(lib, "testlib_one"), 1);
	EXPECT_EQ(Call(lib, "testlib_two"), 2);
	EXPECT_EQ(Call(lib, "testlib_weak"), 3);
	EXPECT_EQ(Call(lib, "?Lonely"), 8);
	// Two names for one function both get an entry and lead to the same address.
	EXPECT_EQ(Com_FunctionFromName(lib, "testlib_alias"), Com_FunctionFromName(lib, "testlib_one"));
	for (const char *name : { "testlib_one", "testlib_two", "testlib_weak", "testlib_pid" })
		EXPECT_EQ(Com_FunctionFromName(lib, name), Com_GetProcAddress(lib, name)) << name;
	EXPECT_EQ(Com_FunctionFromName_SR(lib, "testlib_two"), Com_FunctionFromName(lib, "testlib_two"));

	// the decorated export and the plain function share a name; the first listed answers
	const int plain = Call(lib, "Plain");
	// Which of the two comes first depends on the symbol order inside the test library, so either
	// result is accepted.
	EXPECT_TRUE(plain == 6 || plain == 7) << plain;
	EXPECT_EQ(Com_FunctionFromName(lib, "?Plain@@YAXXZ"), nullptr);

	// names are kept whole
	const std::string long_name = std::string("testlib_long_") + std::string(110, 'a') + std::string(110, 'b') + std::string(75, 'c');
	// The name has 13 + 110 + 110 + 75 = 308 characters. Its first 255 must not match below, which
	// would happen if the table or the lookup cut names at that length.
	EXPECT_EQ(Call(lib, long_name.c_str()), 5);
	EXPECT_EQ(Com_NameForFunction(lib, Com_FunctionFromName(lib, long_name.c_str())), long_name);
	EXPECT_EQ(Com_FunctionFromName(lib, long_name.substr(0, 255).c_str()), nullptr);

	// well past 4096 exports
	EXPECT_GT(lib->num_ordinals, 5000);
	// Each of these functions returns the number in its name, so a table whose names and addresses
	// slipped against each other would show up as a wrong number.
	EXPECT_EQ(Call(lib, "testlib_many_1000"), 1000);
	EXPECT_EQ(Call(lib, "testlib_many_4321"), 4321);
	EXPECT_EQ(Call(lib, "testlib_many_5999"), 5999);

	// only the library's own functions: what the dynamic loader finds in libc is not listed
	for (const char *name : { "getpid", "exit", "system", "abort", "testlib_data", "TESTLIB_ONE" })
		EXPECT_EQ(Com_FunctionFromName(lib, name), nullptr) << name;
	// The dynamic loader does find these two, so their absence from the table comes from the
	// table's own selection and not from a missing symbol.
	EXPECT_NE(Com_GetProcAddress(lib, "getpid"), nullptr);
	EXPECT_NE(Com_GetProcAddress(lib, "testlib_data"), nullptr);
	EXPECT_EQ(Com_NameForFunction(lib, Com_GetProcAddress(lib, "testlib_data")), nullptr);
	EXPECT_EQ(Com_NameForFunction(lib, Com_GetProcAddress(lib, "getpid")), nullptr);
	ExpectFirstMatches(lib);

	Free(lib, &out);
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading dlls/testlib")) << out;
	// Freeing a null library has to be harmless.
	Com_FreeLibrary(nullptr);
}

TEST_F(Library, HeldWhileCrashed)
{
	Write("zirov/dlls/testlib.so", testlib);
	Start();
	dll_user_t *lib = Load("dlls/testlib", false);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	EXPECT_EQ(lib->num_ordinals, 0);
	EXPECT_EQ(Com_FunctionFromName(lib, "testlib_one"), nullptr); // no table was asked for
	// host is global, so the state is put back before the next assertion; an early exit would
	// otherwise leave later tests in the crashed state.
	const host_state state = host.state;
	host.state = HOST_CRASHED;
	std::string out;
	Free(lib, &out);
	host.state = state;
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: hold dlls/testlib for debugging")) << out;
	ASSERT_NE(lib->hInstance, nullptr);
	// Calling into the library shows that its code is still mapped and not just that the handle
	// was kept.
	EXPECT_EQ(((testfunc_t)Com_GetProcAddress(lib, "testlib_two"))(), 2);
	// With the normal state back, the same record can be freed for real.
	Free(lib, &out);
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading dlls/testlib")) << out;
}

TEST_F(Library, LoadFailures)
{
	std::string noshdr = testlib; // the dynamic loader needs no section headers, the table does
	// Clears the section header offset in the ELF header, at byte 40 with 8-byte pointers and byte
	// 32 with 4-byte ones. The test library has the class of the test program, so the pointer size
	// gives the field's width as well.
	memset(&noshdr[sizeof(void *) == 8 ? 40 : 32], 0, sizeof(void *));
	Write("zirov/dlls/noshdr.so", noshdr);
	Write("zirov/dlls/bad.so", "\x7f" "ELF but not a library");
	Write("zirov/dlls/crypt.dll", std::string(64, 'M') + std::string("\x78\x56\x34\x12", 4));
	Start();

	EXPECT_EQ(Load("dlls/none", true), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(), "LoadLibraryExt: could not find dlls/none!\n");

	// the loader's own text follows on a line of its own
	Com_ResetLibraryError();
	EXPECT_EQ(Load("dlls/bad", true), nullptr);
	const std::string error = Com_GetLibraryError();
	// rfind with position 0 can match only at the start, so this tests for a prefix.
	EXPECT_EQ(error.rfind("LoadLibrary failed for dlls/bad\n", 0), 0u) << error;
	EXPECT_TRUE(Contains(error, "zirov/dlls/bad.so")) << error;
	// Two newlines: one line from the engine and one from the dynamic loader, whose wording is
	// left open apart from the path.
	EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;

	Com_ResetLibraryError();
	std::string out;
	// The library itself opens and only its table fails, so it has to be unloaded again. The
	// buffer holds the precise reason first and the general one after it.
	EXPECT_EQ(Load("dlls/noshdr", true, &out), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(), "dlls/noshdr.so does not have an optional header\nFailed to build ordinals table for dlls/noshdr\n");
	EXPECT_TRUE(Contains(out, "Sys_FreeLibrary: Unloading dlls/noshdr")) << out;
	Com_ResetLibraryError();
	// The same file loads when no table is wanted, which shows that the failure above came from
	// the table alone.
	dll_user_t *lib = Load("dlls/noshdr", false);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	Free(lib);

	Com_ResetLibraryError();
	EXPECT_EQ(Load("dlls/crypt.dll", true, &out), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(), "couldn't load encrypted library dlls/crypt.dll\n");
	EXPECT_TRUE(Contains(out, "Sys_LoadLibrary: couldn't load encrypted library dlls/crypt.dll")) << out;
}

TEST_F(Library, FromInsideAPak)
{
	// The cut entry keeps the full ELF header but loses what lies beyond byte 200, so it is found
	// and recognised and fails only while being loaded.
	Write("zirov/pak0.pak", FsTest_MakePak({ { "readme.txt", "x" }, { "dlls/packed.so", testlib }, { "dlls/cut.so", testlib.substr(0, 200) } }));
	Start();
	std::string out;
	dll_user_t *lib = Load("dlls/packed", true, &out);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	// A file inside a PAK has no path of its own for the dynamic loader, so it is loaded from
	// memory, and the flag records that.
	EXPECT_TRUE(lib->custom_loader);
	EXPECT_TRUE(Contains(out, "Sys_LoadLibrary: Loading dlls/packed - ok")) << out;
	EXPECT_EQ(Call(lib, "testlib_two"), 2);
	EXPECT_EQ(Call(lib, "testlib_many_2500"), 2500);
	EXPECT_EQ(Com_FunctionFromName(lib, "testlib_one"), Com_GetProcAddress(lib, "testlib_one"));
	ExpectFirstMatches(lib);
	Free(lib);

	// the in-memory load's own text comes first
	Com_ResetLibraryError();
	EXPECT_EQ(Load("dlls/cut", false, &out), nullptr);
	const std::string error = Com_GetLibraryError();
	const std::string last = "\nLoadLibrary failed for dlls/cut\n";
	// Guards the subtraction below, which would wrap around if the text were shorter than the
	// expected ending. It also requires some text ahead of that ending.
	ASSERT_GT(error.size(), last.size() + 1) << error;
	EXPECT_EQ(error.substr(error.size() - last.size()), last) << error;
	EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 2) << error;
	EXPECT_TRUE(Contains(out, "LoadLibrary: " + error.substr(0, error.find('\n')))) << out;
}

TEST_F(Library, NeverFromDownloaded)
{
	// The same working library is used as in the other tests, so a refusal can only come from
	// where the file lies.
	Write("zirov/downloaded/dlls/evil.so", testlib);
	Write("zirov/downloaded/evil.pak", FsTest_MakePak({ { "dlls/packed.so", testlib } }));
	Start();
	// A loose file by its plain name, the same file with the folder spelled out, and one inside a
	// downloaded PAK. All three are reported like a file that does not exist.
	for (const char *name : { "dlls/evil", "downloaded/dlls/evil.so", "dlls/packed" }) {
		Com_ResetLibraryError();
		EXPECT_EQ(Load(name, true), nullptr) << name;
		EXPECT_EQ(Com_GetLibraryError(), std::string("LoadLibraryExt: could not find ") + name + "!\n");
	}
}

TEST_F(Library, ErrorBuffer)
{
	Com_PushLibraryError("first");
	// A null text adds nothing, not even an empty line.
	Com_PushLibraryError(NULL);
	Com_PushLibraryError("second");
	EXPECT_STREQ(Com_GetLibraryError(), "first\nsecond\n");
	Com_ResetLibraryError();
	EXPECT_STREQ(Com_GetLibraryError(), "");

	// cut at 1023 characters, the newline with it; later texts find no room
	Com_PushLibraryError(std::string(1020, 'a').c_str());
	// The first text takes 1020 characters and its newline makes 1021, so two more fit: "bc" goes
	// in, and "def" with its newline is dropped.
	Com_PushLibraryError("bcdef");
	Com_PushLibraryError("more");
	EXPECT_EQ(Com_GetLibraryError(), std::string(1020, 'a') + "\nbc");
}
