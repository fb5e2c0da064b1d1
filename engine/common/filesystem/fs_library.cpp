// The game-library lookup: where a shared library lies and how it must be loaded. Libraries only
// come from the trusted search paths: never from downloaded/, never from the system's search
// path. One inside an archive is read through the filesystem by the loader.
#include <stdio.h>
#include <string.h>
#include "fs_local.h"
#include "library.h"
#include "platform_fs.h"

#define CRYPT_MAGIC_OFFSET 64
#define CRYPT_MAGIC 0x12345678

qboolean FS_CheckForCrypt(const char *dllname)
{
	if (!dllname || Q_stricmp(FS_FileExtension(dllname), "dll"))
		return false;
	file_t *f = FS_Open(dllname, "rb", FS_TRUSTED);
	if (!f)
		return false;
	uint32_t key = 0;
	const qboolean read = !FS_Seek(f, CRYPT_MAGIC_OFFSET, SEEK_SET) && FS_Read(f, &key, sizeof(key)) == sizeof(key);
	FS_Close(f);
	return read && key == CRYPT_MAGIC;
}

// The name to look for: the old "..\zirov\" prefix dropped, '/' separators, ".so" when it has
// no extension; the case is kept, the disk is case-sensitive.
static void FS_LibraryName(const char *dllname, char *name, size_t size)
{
	if (!Q_strnicmp(dllname, "..\\zirov\\", 9) || !Q_strnicmp(dllname, "../zirov/", 9))
		dllname += 9;
	Q_strncpy(name, dllname, size - 4);
	COM_FixSlashes(name);
	FS_DefaultExtension(name, ".so");
}

static dll_user_t *FS_LookupLibrary(const char *dllname, qboolean directpath)
{
	char name[MAX_STRING], full[FS_MAX_PATH], disk[FS_MAX_PATH];
	int index;
	FS_LibraryName(dllname, name, sizeof(name));
	searchpath_t *sp = FS_FindFile(name, &index, FS_TRUSTED);
	if (!sp) {
		fs_ext_path = false;
		if (directpath)
			return NULL;
		Q_strncpy(name, dllname, sizeof(name));
		if (!(sp = FS_FindFile(name, &index, FS_TRUSTED)))
			return NULL;
	}
	const qboolean encrypted = FS_CheckForCrypt(name);
	// an encrypted library goes to the loader only to be refused there
	const qboolean custom_loader = index != -1 || encrypted;
	if (!custom_loader && (!FS_JoinPath(full, sizeof(full), sp->filename, name) || !Platform_FSResolve(full, disk, sizeof(disk)) ||
		Q_strlen(disk) >= MAX_STRING)) {
		MsgDev(D_ERROR, "FS_FindLibrary: path of %s is too long\n", name);
		return NULL;
	}
	dll_user_t *hInst = (dll_user_t *)Mem_Alloc(host.mempool, sizeof(dll_user_t));
	Q_strncpy(hInst->dllName, dllname, sizeof(hInst->dllName));
	Q_strncpy(hInst->shortPath, name, sizeof(hInst->shortPath));
	hInst->encrypted = encrypted;
	hInst->custom_loader = custom_loader;
	Q_strncpy(hInst->fullPath, custom_loader ? name : disk, sizeof(hInst->fullPath));
	return hInst;
}

dll_user_t *FS_FindLibrary(const char *dllname, qboolean directpath)
{
	if (!dllname || !*dllname)
		return NULL;
	fs_ext_path = directpath;
	dll_user_t *hInst = FS_LookupLibrary(dllname, directpath);
	fs_ext_path = false;
	return hInst;
}
