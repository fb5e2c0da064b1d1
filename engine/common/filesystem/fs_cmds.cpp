// The filesystem's console commands: the search-path list and the file checksums.
#include "fs_local.h"
#include "cmd.h"
#include "crclib.h"

// Console commands that rescan, clear or list the search paths and print a file's CRC32 or MD5.
// FS_InitCommands registers every row of fs_commands; the checksum handlers then read their path
// through Cmd_Argv and print nothing when hashing fails. The listing walks the shared
// fs_searchpaths list without changing it.
static void FS_Rescan_f(void)
{
	FS_Rescan();
}

static void FS_ClearPaths_f(void)
{
	FS_ClearSearchPath();
}

static const struct { int flag; const char *tag; } fs_path_tags[] = {
	{ FS_PATH_RODIR, " ^2rodir^7" },
	{ FS_PATH_GAMEDIR, " ^2gamedir^7" },
	{ FS_PATH_CUSTOM, " ^2custom^7" },
};

static void FS_Path_f(void)
{
	char line[FS_MAX_PATH + 64];
	Msg("Current search path:\n");
	for (const searchpath_t *sp = fs_searchpaths; sp; sp = sp->next) {
		if (sp->pack)
			Q_snprintf(line, sizeof(line), "%s (%i files)", sp->pack->filename, sp->pack->numfiles);
		else if (sp->wad)
			Q_snprintf(line, sizeof(line), "%s (%i files)", sp->wad->filename, sp->wad->numlumps);
		else
			Q_strncpy(line, sp->filename, sizeof(line));
		// Flags are tested one by one, so a node with both FS_PATH_GAMEDIR and FS_PATH_CUSTOM gets
		// both tags, in table order.
		for (const auto &t : fs_path_tags)
			if (sp->flags & t.flag)
				Q_strncat(line, t.tag, sizeof(line));
		Msg("%s\n", line);
	}
}

static void FS_CRC32_f(void)
{
	dword crc;
	if (Cmd_Argc() != 2) {
		Msg("Use crc32 <path>\n");
		return;
	}
	if (CRC32_File(&crc, Cmd_Argv(1)))
		Msg("0x%x\n", crc);
}

static void FS_MD5_f(void)
{
	byte digest[16];
	char text[sizeof(digest) * 2 + 1];
	if (Cmd_Argc() != 2) {
		Msg("Use md5 <path>\n");
		return;
	}
	if (!MD5_HashFile(digest, Cmd_Argv(1), NULL))
		return;
	// Each pass writes two digits and a terminator that the next pass overwrites: byte 1 starts at
	// text + 2, and the last terminator lands in text[32].
	for (size_t i = 0; i < sizeof(digest); i++)
		Q_snprintf(text + i * 2, 3, "%02hhx", digest[i]);
	Msg("%s\n", text);
}

static const struct { const char *name; xcommand_t function; const char *desc; } fs_commands[] = {
	{ "fs_rescan", FS_Rescan_f, "rescan filesystem search paths" },
	{ "fs_path", FS_Path_f, "show filesystem search paths" },
	{ "fs_clearpaths", FS_ClearPaths_f, "clear filesystem search paths" },
	{ "crc32", FS_CRC32_f, "print crc32 of for file" },
	{ "md5", FS_MD5_f, "print md5 of for file" },
};

void FS_InitCommands(void)
{
	for (const auto &c : fs_commands)
		Cmd_AddCommand(c.name, c.function, c.desc);
}
