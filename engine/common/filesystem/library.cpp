// The library loader: the dynamic loader opens the library (one inside an archive through an
// in-memory file), and the export-name table comes from the file's own dynamic symbol table,
// read through the filesystem. That file is only as trustworthy as the search paths it came
// from, so every offset and size in it is checked against the file before it is used.
#include <stdio.h>
#include <string.h>
#include "crclib.h"
#include "filesystem.h"
#include "library.h"
#include "platform.h"

#define MAX_LIBRARY_ERROR 1024
#define MAX_TABLE_BYTES 0x7FFFFFFFull // beyond this a damaged file would make the allocation fatal

static char lasterror[MAX_LIBRARY_ERROR];

const char *Com_GetLibraryError(void)
{
	return lasterror;
}

void Com_ResetLibraryError(void)
{
	lasterror[0] = 0;
}

void Com_PushLibraryError(const char *error)
{
	if (!error)
		return;
	Q_strncat(lasterror, error, sizeof(lasterror));
	Q_strncat(lasterror, "\n", sizeof(lasterror));
}

// The ELF fields the table is read from, as byte offsets in each class's records.
typedef struct
{
	int word;                                    // bytes of an address or file offset
	int ehsize, e_shoff, e_shentsize, e_shnum;   // file header
	int shsize, sh_type, sh_offset, sh_size, sh_link, sh_entsize; // section header
	int symsize, st_name, st_info, st_shndx, st_value;             // symbol
} elf_layout_t;

static const elf_layout_t elf_layouts[2] = {
	{ 4, 52, 32, 46, 48, 40, 4, 16, 20, 24, 36, 16, 0, 12, 14, 4 }, // ELFCLASS32
	{ 8, 64, 40, 58, 60, 64, 4, 24, 32, 40, 56, 24, 0, 4, 6, 8 },   // ELFCLASS64
};

#define EI_CLASS 4
#define EI_DATA 5
#define EI_VERSION 6
#define ELFDATA2LSB 1
#define EV_CURRENT 1
#define ET_DYN 3
#define SHT_STRTAB 3
#define SHT_DYNSYM 11
#define STT_FUNC 2
#define STB_GLOBAL 1
#define STB_WEAK 2
#define SHN_UNDEF 0
#define SHN_LORESERVE 0xFF00 // absolute and common symbols lie at no address of the image

static uint64_t Elf_Field(const byte *record, int offset, int width)
{
	uint64_t value = 0;
	for (int i = width - 1; i >= 0; i--)
		value = value << 8 | record[offset + i];
	return value;
}

// The file's two tables, each read whole.
typedef struct
{
	const elf_layout_t *l;
	byte *symbols;
	uint64_t numsymbols;
	char *strings;
	uint64_t stringsize;
	uint64_t count; // the exported functions among the symbols
} elf_tables_t;

static qboolean Elf_Inside(uint64_t length, uint64_t offset, uint64_t size)
{
	return offset <= length && size <= length - offset;
}

static qboolean Elf_ReadAt(file_t *f, uint64_t offset, void *buffer, uint64_t size)
{
	return !FS_Seek(f, (fs_offset_t)offset, SEEK_SET) && FS_Read(f, buffer, (size_t)size) == (fs_offset_t)size;
}

// A region of the file in a new block (NULL for an empty one): NULL, or the text of the failure.
static const char *Elf_ReadRegion(file_t *f, uint64_t offset, uint64_t size, void **out, const char *outside,
	const char *shortread)
{
	*out = NULL;
	if (!Elf_Inside((uint64_t)FS_FileLength(f), offset, size))
		return outside;
	if (!size)
		return NULL;
	*out = Mem_Alloc(host.mempool, (size_t)size);
	return Elf_ReadAt(f, offset, *out, size) ? NULL : shortread;
}

static qboolean Elf_ReadSection(file_t *f, const elf_layout_t *l, uint64_t shoff, uint64_t index, byte *section)
{
	const uint64_t at = shoff + index * (uint64_t)l->shsize;
	return Elf_Inside((uint64_t)FS_FileLength(f), at, l->shsize) && Elf_ReadAt(f, at, section, l->shsize);
}

// Finds and reads the dynamic symbol table and its string table: NULL, or the text of the
// failure (in the words the loader has always used for the steps of a library's headers).
static const char *Elf_ReadTables(file_t *f, elf_tables_t *t)
{
	byte header[64], section[64];
	if (FS_Read(f, header, 16) != 16)
		return "%s has corrupted EXE header";
	if (memcmp(header, "\x7f" "ELF", 4))
		return "%s does not have a valid dll signature";
	if ((header[EI_CLASS] != 1 && header[EI_CLASS] != 2) || header[EI_DATA] != ELFDATA2LSB || header[EI_VERSION] != EV_CURRENT)
		return "%s does not have a valid NT signature";
	const elf_layout_t *l = t->l = &elf_layouts[header[EI_CLASS] - 1];
	if (FS_Read(f, header + 16, l->ehsize - 16) != l->ehsize - 16 || Elf_Field(header, 16, 2) != ET_DYN)
		return "%s does not have a valid PE header";
	const uint64_t shoff = Elf_Field(header, l->e_shoff, l->word);
	const uint64_t shnum = Elf_Field(header, l->e_shnum, 2);
	if (!shoff || !shnum)
		return "%s does not have an optional header";
	if (Elf_Field(header, l->e_shentsize, 2) != (uint64_t)l->shsize)
		return "%s optional header probably corrupted";
	if (shoff > (uint64_t)FS_FileLength(f))
		return "%s error seeking for new exe header";

	uint64_t i = 0;
	for (; i < shnum; i++) {
		if (!Elf_ReadSection(f, l, shoff, i, section))
			return "%s error during reading section header";
		if (Elf_Field(section, l->sh_type, 4) == SHT_DYNSYM)
			break;
	}
	if (i == shnum)
		return "%s does not have a valid exports section";
	const uint64_t symoff = Elf_Field(section, l->sh_offset, l->word);
	const uint64_t symsize = Elf_Field(section, l->sh_size, l->word);
	const uint64_t link = Elf_Field(section, l->sh_link, 4);
	if (Elf_Field(section, l->sh_entsize, l->word) != (uint64_t)l->symsize || symsize % l->symsize)
		return "%s does not have a valid optional header";
	if (link == SHN_UNDEF || link >= shnum)
		return "%s file does not have a valid names section";
	if (!Elf_ReadSection(f, l, shoff, link, section))
		return "%s error during reading section header";
	if (Elf_Field(section, l->sh_type, 4) != SHT_STRTAB)
		return "%s file does not have a valid names section";

	t->numsymbols = symsize / l->symsize;
	t->stringsize = Elf_Field(section, l->sh_size, l->word);
	const char *failure = Elf_ReadRegion(f, symoff, symsize, (void **)&t->symbols,
		"%s does not have a valid export address section", "%s error during reading export address section");
	if (failure)
		return failure;
	return Elf_ReadRegion(f, Elf_Field(section, l->sh_offset, l->word), t->stringsize, (void **)&t->strings,
		"%s file does not have a valid names section", "%s error during reading names table");
}

static qboolean Elf_Exported(const elf_layout_t *l, const byte *symbol)
{
	const int type = symbol[l->st_info] & 0xF, bind = symbol[l->st_info] >> 4;
	const uint64_t shndx = Elf_Field(symbol, l->st_shndx, 2);
	return type == STT_FUNC && (bind == STB_GLOBAL || bind == STB_WEAK) && shndx != SHN_UNDEF && shndx < SHN_LORESERVE;
}

// A decorated name ("?Name@@type") is listed under its plain name; *length is the name's.
static const char *GetMSVCName(const char *name, size_t *length)
{
	if (!*length || name[0] != '?')
		return name;
	for (size_t i = 1; i + 1 < *length; i++) {
		if (name[i] == '@' && name[i + 1] == '@') {
			*length = i - 1;
			return name + 1;
		}
	}
	return name;
}

// The listed name of a symbol, or NULL (with *failed set when its name lies outside the table).
static const char *Elf_SymbolName(const elf_tables_t *t, const byte *symbol, size_t *length, qboolean *failed)
{
	if (!Elf_Exported(t->l, symbol))
		return NULL;
	const uint64_t at = Elf_Field(symbol, t->l->st_name, 4);
	if (at >= t->stringsize) {
		*failed = true;
		return NULL;
	}
	*length = strnlen(t->strings + at, (size_t)(t->stringsize - at)); // the table's end ends a name
	const char *name = GetMSVCName(t->strings + at, length);
	return *length ? name : NULL;
}

static uint Com_FunctionKey(uintptr_t offset, uint hashSize)
{
	const uint64_t mixed = ((uint64_t)offset ^ (uint64_t)offset >> 29) * 0x9E3779B97F4A7C15ull;
	return (uint)(mixed >> 32) & (hashSize - 1);
}

// Lays the table out in one block and fills it, both indexes with it: NULL, or the failure.
static const char *Elf_BuildTable(elf_tables_t *t, dll_user_t *hInst)
{
	const elf_layout_t *l = t->l;
	uint64_t bytes = 0;
	size_t length = 0;
	qboolean failed = false;
	for (uint64_t i = 0; i < t->numsymbols; i++) {
		if (Elf_SymbolName(t, t->symbols + i * l->symsize, &length, &failed))
			t->count++, bytes += length + 1;
		if (failed)
			return "%s error during loading names section";
	}
	uint64_t buckets = 1;
	while (buckets < t->count)
		buckets <<= 1;
	const uint64_t count = t->count;
	const uint64_t total = count * (sizeof(uintptr_t) + sizeof(char *) + 2 * sizeof(int)) + buckets * 2 * sizeof(int) + bytes;
	if (total > MAX_TABLE_BYTES)
		return "%s too many exports %i";
	if (!count)
		return NULL;

	byte *block = (byte *)Mem_Alloc(host.mempool, (size_t)total);
	hInst->funcs = (uintptr_t *)block;
	hInst->names = (char **)(hInst->funcs + count);
	hInst->nameChain = (int *)(hInst->names + count);
	hInst->funcChain = hInst->nameChain + count;
	hInst->nameBucket = hInst->funcChain + count;
	hInst->funcBucket = hInst->nameBucket + buckets;
	char *text = (char *)(hInst->funcBucket + buckets);
	hInst->hashSize = (uint)buckets;
	int n = 0;
	for (uint64_t i = 0; i < t->numsymbols; i++) {
		const byte *symbol = t->symbols + i * l->symsize;
		const char *name = Elf_SymbolName(t, symbol, &length, &failed);
		if (!name)
			continue;
		memcpy(text, name, length);
		text[length] = 0;
		hInst->names[n] = text;
		hInst->funcs[n++] = (uintptr_t)Elf_Field(symbol, l->st_value, l->word);
		text += length + 1;
	}
	hInst->num_ordinals = n;
	memset(hInst->nameBucket, 0xFF, 2 * buckets * sizeof(int));
	for (int i = n - 1; i >= 0; i--) { // pushed last to first, so each chain runs in table order
		const uint name = Com_HashKey(hInst->names[i], hInst->hashSize);
		const uint func = Com_FunctionKey(hInst->funcs[i], hInst->hashSize);
		hInst->nameChain[i] = hInst->nameBucket[name];
		hInst->nameBucket[name] = i;
		hInst->funcChain[i] = hInst->funcBucket[func];
		hInst->funcBucket[func] = i;
	}
	return NULL;
}

void FreeNameFuncGlobals(dll_user_t *hInst)
{
	if (hInst->funcs)
		Mem_Free(hInst->funcs);
	hInst->funcs = NULL;
	hInst->names = NULL;
	hInst->nameBucket = hInst->nameChain = hInst->funcBucket = hInst->funcChain = NULL;
	hInst->num_ordinals = 0;
	hInst->hashSize = 0;
}

qboolean LibraryLoadSymbols(dll_user_t *hInst)
{
	char errorstring[MAX_LIBRARY_ERROR];
	elf_tables_t tables = {};
	FreeNameFuncGlobals(hInst);
	file_t *f = FS_Open(hInst->shortPath, "rb", FS_TRUSTED);
	const char *failure = "couldn't load %s";
	if (f) {
		failure = Elf_ReadTables(f, &tables);
		FS_Close(f);
	}
	if (!failure)
		failure = Elf_BuildTable(&tables, hInst);
	if (tables.symbols)
		Mem_Free(tables.symbols);
	if (tables.strings)
		Mem_Free(tables.strings);
	if (!failure) {
		hInst->funcBase = Platform_LibraryBase(hInst->hInstance);
		return true;
	}
	// every text takes the path; the count serves the one that names it (it fits: a symbol is 16 bytes or more).
	// The texts are this file's own constants.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	Q_snprintf(errorstring, sizeof(errorstring), failure, hInst->shortPath, (int)tables.count);
#pragma GCC diagnostic pop
	FreeNameFuncGlobals(hInst);
	Com_PushLibraryError(errorstring);
	MsgDev(D_ERROR, "LoadLibrary: %s\n", errorstring);
	return false;
}

// The image of a library inside an archive, handed to the platform's in-memory loader.
typedef struct
{
	file_t *f;
	fs_offset_t left;
} library_image_t;

static int Com_ReadLibraryImage(void *context, void *buffer, size_t size)
{
	library_image_t *image = (library_image_t *)context;
	if (image->left <= 0)
		return 0;
	const fs_offset_t n = FS_Read(image->f, buffer, size < (size_t)image->left ? size : (size_t)image->left);
	if (n <= 0)
		return -1; // cut short: the loader must not get part of an image
	image->left -= n;
	return n;
}

// The in-memory load reports its own failure first, as the system load cannot.
static void *Com_MemoryLoadLibrary(const dll_user_t *hInst)
{
	char errorstring[MAX_LIBRARY_ERROR];
	void *handle = NULL;
	library_image_t image;
	image.f = FS_Open(hInst->fullPath, "rb", FS_TRUSTED);
	if (!image.f) {
		Q_snprintf(errorstring, sizeof(errorstring), "couldn't load %s", hInst->fullPath);
	} else {
		image.left = FS_FileLength(image.f);
		handle = Platform_LoadLibraryData(Com_ReadLibraryImage, &image, errorstring, sizeof(errorstring));
		FS_Close(image.f);
	}
	if (!handle) {
		Com_PushLibraryError(errorstring);
		MsgDev(D_ERROR, "LoadLibrary: %s\n", errorstring);
	}
	return handle;
}

dll_user_t *Com_LoadLibraryExt(const char *dllname, int build_ordinals_table, qboolean directpath)
{
	char errorstring[MAX_LIBRARY_ERROR], loader[MAX_LIBRARY_ERROR] = "";
	dll_user_t *hInst = FS_FindLibrary(dllname, directpath);
	if (!hInst) {
		Q_snprintf(errorstring, sizeof(errorstring), "LoadLibraryExt: could not find %s!", dllname);
		Com_PushLibraryError(errorstring);
		return NULL;
	}
	if (hInst->custom_loader) {
		if (hInst->encrypted) {
			Q_snprintf(errorstring, sizeof(errorstring), "couldn't load encrypted library %s", dllname);
			Com_PushLibraryError(errorstring);
			MsgDev(D_ERROR, "Sys_LoadLibrary: couldn't load encrypted library %s\n", dllname);
			Mem_Free(hInst);
			return NULL;
		}
		hInst->hInstance = Com_MemoryLoadLibrary(hInst);
	} else {
		// a name without '/' would send the dynamic loader through the system's search path
		hInst->hInstance = Platform_LoadLibrary(Q_strchr(hInst->fullPath, '/') ? hInst->fullPath : va("./%s", hInst->fullPath),
			loader, sizeof(loader));
	}

	if (!hInst->hInstance) {
		// the dynamic loader's own text follows the line of the system load
		Q_snprintf(errorstring, sizeof(errorstring), "LoadLibrary failed for %s", dllname);
		Com_PushLibraryError(errorstring);
		if (loader[0])
			Com_PushLibraryError(loader);
		Mem_Free(hInst);
		return NULL;
	}
	if (build_ordinals_table && !LibraryLoadSymbols(hInst)) {
		Q_snprintf(errorstring, sizeof(errorstring), "Failed to build ordinals table for %s", dllname);
		Com_PushLibraryError(errorstring);
		Com_FreeLibrary(hInst);
		return NULL;
	}
	MsgDev(D_NOTE, "Sys_LoadLibrary: Loading %s - ok\n", dllname);
	return hInst;
}

dll_user_t *Com_LoadLibrary(const char *dllname, int build_ordinals_table)
{
	return Com_LoadLibraryExt(dllname, build_ordinals_table, false);
}

void *Com_GetProcAddress(dll_user_t *hInst, const char *name)
{
	if (!hInst || !hInst->hInstance)
		return NULL;
	return Platform_GetProcAddress(hInst->hInstance, name);
}

void Com_FreeLibrary(dll_user_t *hInst)
{
	if (!hInst || !hInst->hInstance)
		return;
	if (host.state == HOST_CRASHED) {
		MsgDev(D_NOTE, "Sys_FreeLibrary: hold %s for debugging\n", hInst->dllName);
		return;
	}
	MsgDev(D_NOTE, "Sys_FreeLibrary: Unloading %s\n", hInst->dllName);
	Platform_FreeLibrary(hInst->hInstance);
	hInst->hInstance = NULL;
	FreeNameFuncGlobals(hInst);
	Mem_Free(hInst);
}

void *Com_FunctionFromName(dll_user_t *hInst, const char *pName)
{
	if (!hInst || !hInst->hInstance || !hInst->num_ordinals || !pName)
		return NULL;
	for (int i = hInst->nameBucket[Com_HashKey(pName, hInst->hashSize)]; i >= 0; i = hInst->nameChain[i])
		if (!Q_strcmp(hInst->names[i], pName))
			return (void *)(hInst->funcBase + hInst->funcs[i]);
	return NULL;
}

void *Com_FunctionFromName_SR(dll_user_t *hInst, const char *pName)
{
	return Com_FunctionFromName(hInst, pName);
}

const char *Com_NameForFunction(dll_user_t *hInst, void *function)
{
	if (!hInst || !hInst->hInstance || !hInst->num_ordinals)
		return NULL;
	const uintptr_t offset = (uintptr_t)function - hInst->funcBase;
	for (int i = hInst->funcBucket[Com_FunctionKey(offset, hInst->hashSize)]; i >= 0; i = hInst->funcChain[i])
		if (hInst->funcs[i] == offset)
			return hInst->names[i];
	return NULL;
}
