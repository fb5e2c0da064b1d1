// sv_library_stub.cpp — TEMPORARY stand-in for the library loader (library.cpp) so that the game
// interface builds and runs before the loader is merged: delete this file at that merge.
// It loads through the system loader only (no library inside an archive) and answers the
// export-name lookups from the dynamic loader's own tables, limited to functions the library
// itself defines.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include "filesystem.h"
#include "library.h"
#include "platform.h"

static char lasterror[1024];

static void Stub_PushLibraryError(const char *text)
{
	Q_strncat(lasterror, text, sizeof(lasterror));
	Q_strncat(lasterror, "\n", sizeof(lasterror));
}

const char *Com_GetLibraryError(void)
{
	return lasterror;
}

void Com_ResetLibraryError(void)
{
	lasterror[0] = 0;
}

dll_user_t *Com_LoadLibrary(const char *name, qboolean build_ordinals_table)
{
	dll_user_t *hInst = FS_FindLibrary(name, false);
	if (!hInst) {
		Stub_PushLibraryError(va("LoadLibraryExt: could not find %s!", name));
		return NULL;
	}
	if (hInst->custom_loader) {
		Stub_PushLibraryError(va("couldn't load encrypted library %s", name));
		MsgDev(D_ERROR, "Sys_LoadLibrary: couldn't load encrypted library %s\n", name);
		Mem_Free(hInst);
		return NULL;
	}
	char err[512];
	hInst->hInstance = Platform_LoadLibrary(hInst->fullPath, err, sizeof(err));
	if (!hInst->hInstance) {
		Stub_PushLibraryError(va("LoadLibrary failed for %s:%s", name, err));
		Mem_Free(hInst);
		return NULL;
	}
	MsgDev(D_NOTE, "Sys_LoadLibrary: Loading %s - ok\n", name);
	return hInst;
}

void *Com_GetProcAddress(dll_user_t *hInst, const char *name)
{
	return hInst && hInst->hInstance ? Platform_GetProcAddress(hInst->hInstance, name) : NULL;
}

void Com_FreeLibrary(dll_user_t *hInst)
{
	if (!hInst || !hInst->hInstance)
		return;
	MsgDev(D_NOTE, "Sys_FreeLibrary: Unloading %s\n", hInst->dllName);
	Platform_FreeLibrary(hInst->hInstance);
	Mem_Free(hInst);
}

// The symbol at address when it is a function defined in the library of hInst itself.
static const char *Stub_OwnFunction(dll_user_t *hInst, void *address)
{
	struct link_map *map = NULL;
	Dl_info info;
	const ElfW(Sym) *sym = NULL;
	if (!hInst || !hInst->hInstance || !address || dlinfo(hInst->hInstance, RTLD_DI_LINKMAP, &map) || !map)
		return NULL;
	if (!dladdr1(address, &info, (void **)&sym, RTLD_DL_SYMENT) || !sym || !info.dli_sname || info.dli_saddr != address)
		return NULL;
	if (ELF64_ST_TYPE(sym->st_info) != STT_FUNC || !info.dli_fname || !map->l_name || Q_strcmp(info.dli_fname, map->l_name))
		return NULL;
	return info.dli_sname;
}

void *Com_FunctionFromName(dll_user_t *hInst, const char *name)
{
	if (!name)
		return NULL;
	void *address = Com_GetProcAddress(hInst, name);
	const char *own = Stub_OwnFunction(hInst, address);
	return own && !Q_strcmp(own, name) ? address : NULL;
}

const char *Com_NameForFunction(dll_user_t *hInst, void *function)
{
	return Stub_OwnFunction(hInst, function);
}
