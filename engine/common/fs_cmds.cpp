// The filesystem's console commands: the search-path list and the file checksums.
#include "fs_local.h"
#include "cmd.h"

static void FS_Rescan_f(void)
{
	FS_Rescan();
}

static void FS_ClearPaths_f(void)
{
	FS_ClearSearchPath();
}

static void FS_Path_f(void)
{
	Msg("Current search path:\n");
	// Walks the list from its head, so paths print in the order they are linked. An entry with
	// neither a pack nor a wad prints its own filename and no file count.
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (sp->pack)
			Msg("%s (%i files)", sp->pack->filename, sp->pack->numfiles);
		else if (sp->wad)
			Msg("%s (%i files)", sp->wad->filename, sp->wad->numlumps);
		else
			Msg("%s", sp->filename);
		// The flags are tested separately, so one path can carry several tags, as in " rodir
		// gamedir" before the line ends.
		if (sp->flags & FS_PATH_RODIR)
			Msg(" ^2rodir^7");
		if (sp->flags & FS_PATH_GAMEDIR)
			Msg(" ^2gamedir^7");
		if (sp->flags & FS_PATH_CUSTOM)
			Msg(" ^2custom^7");
		Msg("\n");
	}
}

static const struct { const char *name; xcommand_t function; const char *desc; } fs_commands[] = {
	{ "fs_rescan", FS_Rescan_f, "rescan filesystem search paths" },
	{ "fs_path", FS_Path_f, "show filesystem search paths" },
	{ "fs_clearpaths", FS_ClearPaths_f, "clear filesystem search paths" },
};

void FS_InitCommands(void)
{
	for (const auto &c : fs_commands)
		Cmd_AddCommand(c.name, c.function, c.desc);
}
