// fs_decals.cpp — the decal-name table, built from the decal WAD of the game.
#include "fs_local.h"

// Fills host.draw_decals with unique base names from decals.wad: Host_InitDecals clears the table
// and the count together, then registers names until one is refused.
static int num_decals;

qboolean Host_RegisterDecal(const char *name)
{
	string base;
	char shortname[64];
	if (!name || !*name)
		return false;
	FS_FileBase(name, base);
	Q_strncpy(shortname, base, sizeof(shortname));
	// Slot 0 stays empty. Names fill the slots from 1 without gaps, so reaching an empty slot
	// proves the name is new; a duplicate returns true uncounted.
	for (int i = 1; i < MAX_DECALS; i++) {
		if (!host.draw_decals[i][0]) {
			Q_strncpy(host.draw_decals[i], shortname, sizeof(host.draw_decals[i]));
			num_decals++;
			return true;
		}
		if (!Q_stricmp(host.draw_decals[i], shortname))
			return true;
	}
	MsgDev(D_ERROR, "Host_RegisterDecal: MAX_DECALS limit exceeded\n");
	return false;
}

void Host_InitDecals(void)
{
	Q_memset(host.draw_decals, 0, sizeof(host.draw_decals));
	num_decals = 0;
	search_t *t = FS_Search("decals.wad/*.*", true, false);
	for (int i = 0; t && i < t->numfilenames; i++)
		if (!Host_RegisterDecal(t->filenames[i]))
			break;
	if (t)
		Mem_Free(t);
	MsgDev(D_NOTE, "InitDecals: %i decals\n", num_decals);
}
