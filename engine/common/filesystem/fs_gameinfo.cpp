// Game directories and game descriptions: the start-up scan of the root for games, the choice of
// the game to run, the gameinfo.txt and liblist.gam parsers, the writer, and the conversion of
// liblist.gam (and of a read-only root's descriptions) into gameinfo.txt.
#include <stddef.h>
#include <string.h>
#include "fs_local.h"
#include "platform_fs.h"

#define GI_TOKEN 1024

static char gs_basedir[FS_MAX_PATH]; // the game directory to run

typedef enum
{
	GI_TEXT_FIELD,  // text, cut to the field
	GI_DIRECTORY,   // a directory name that must pass the path check
	GI_MAPNAME,     // text without its extension
	GI_SLASHED,     // text with '\' turned into '/'
	GI_ICON,        // slashes fixed, ".ico" when it has no extension
	GI_LIBLISTTYPE, // gameinfo.txt: text; liblist.gam: the game mode words
	GI_FLOAT,
	GI_INTEGER,
	GI_LIMITED,     // integer clamped into min..max
	GI_GAMEMODE,
} gikind_t;

#define GI_FIELD(f) offsetof(gameinfo_t, f), sizeof(((gameinfo_t *)0)->f)

// Keys of the two formats; a NULL key does not exist in that format.
static const struct
{
	const char *gameinfo, *liblist;
	gikind_t kind;
	size_t offset, size;
	int min, max;
} gi_keys[] = {
	{ "title", "game", GI_TEXT_FIELD, GI_FIELD(title) },
	{ "fallback_dir", "fallback_dir", GI_DIRECTORY, GI_FIELD(falldir) },
	{ "startmap", "startmap", GI_MAPNAME, GI_FIELD(startmap) },
	{ "trainmap", "trainmap", GI_MAPNAME, GI_FIELD(trainmap) },
	{ NULL, "trainingmap", GI_MAPNAME, GI_FIELD(trainmap) },
	{ "url_info", "url_info", GI_TEXT_FIELD, GI_FIELD(game_url) },
	{ "url_update", "url_dl", GI_TEXT_FIELD, GI_FIELD(update_url) },
	{ "gamedll", "gamedll", GI_SLASHED, GI_FIELD(game_dll) },
	{ "gamedll_linux", "gamedll_linux", GI_TEXT_FIELD, GI_FIELD(game_dll_linux) },
	{ "gamedll_osx", "gamedll_osx", GI_TEXT_FIELD, GI_FIELD(game_dll_osx) },
	{ "icon", "icon", GI_ICON, GI_FIELD(iconpath) },
	{ "type", "type", GI_LIBLISTTYPE, GI_FIELD(type) },
	{ "version", "version", GI_FLOAT, GI_FIELD(version) },
	{ "size", "size", GI_INTEGER, GI_FIELD(size) },
	{ "mp_entity", "mpentity", GI_TEXT_FIELD, GI_FIELD(mp_entity) },
	{ "secure", "secure", GI_INTEGER, GI_FIELD(secure) },
	{ "nomodels", "nomodels", GI_INTEGER, GI_FIELD(nomodels) },
	{ "max_edicts", "edicts", GI_LIMITED, GI_FIELD(max_edicts), 600, 4096 },
	{ "basedir", NULL, GI_DIRECTORY, GI_FIELD(basedir) },
	{ "sp_entity", NULL, GI_TEXT_FIELD, GI_FIELD(sp_entity) },
	{ "clientlib", NULL, GI_TEXT_FIELD, GI_FIELD(client_lib) },
	{ "dllpath", NULL, GI_TEXT_FIELD, GI_FIELD(dll_path) },
	{ "date", NULL, GI_TEXT_FIELD, GI_FIELD(date) },
	{ "max_tempents", NULL, GI_LIMITED, GI_FIELD(max_tents), 300, 2048 },
	{ "max_beams", NULL, GI_LIMITED, GI_FIELD(max_beams), 64, 512 },
	{ "max_particles", NULL, GI_LIMITED, GI_FIELD(max_particles), 1024, 131072 },
	{ "gamemode", NULL, GI_GAMEMODE, GI_FIELD(gamemode) },
	{ "soundclip_dist", NULL, GI_INTEGER, GI_FIELD(soundclip_dist) },
};

static const vec3_t gi_default_mins[4] = { { 0, 0, 0 }, { -16, -16, -36 }, { -32, -32, -32 }, { -16, -16, -18 } };
static const vec3_t gi_default_maxs[4] = { { 0, 0, 0 }, { 16, 16, 36 }, { 32, 32, 32 }, { 16, 16, 18 } };

void FS_InitGameInfo(gameinfo_t *GameInfo, const char *gamedir)
{
	memset(GameInfo, 0, sizeof(*GameInfo));
	Q_strncpy(GameInfo->gamefolder, gamedir, sizeof(GameInfo->gamefolder));
	Q_strncpy(GameInfo->basedir, "zirov", sizeof(GameInfo->basedir));
	Q_strncpy(GameInfo->startmap, "intro", sizeof(GameInfo->startmap));
	Q_strncpy(GameInfo->trainmap, "training", sizeof(GameInfo->trainmap));
	Q_strncpy(GameInfo->title, "New Game", sizeof(GameInfo->title));
	GameInfo->version = 1.0f;
	Q_strncpy(GameInfo->dll_path, "cl_dlls", sizeof(GameInfo->dll_path));
	Q_strncpy(GameInfo->game_dll, "dlls/zirov.dll", sizeof(GameInfo->game_dll));
	Q_strncpy(GameInfo->game_dll_linux, "dlls/zirov.so", sizeof(GameInfo->game_dll_linux));
	Q_strncpy(GameInfo->game_dll_osx, "dlls/zirov.dylib", sizeof(GameInfo->game_dll_osx));
	Q_strncpy(GameInfo->client_lib, "client.dll", sizeof(GameInfo->client_lib));
	Q_strncpy(GameInfo->iconpath, "game.ico", sizeof(GameInfo->iconpath));
	Q_strncpy(GameInfo->sp_entity, "info_player_start", sizeof(GameInfo->sp_entity));
	Q_strncpy(GameInfo->mp_entity, "info_player_deathmatch", sizeof(GameInfo->mp_entity));
	memcpy(GameInfo->client_mins, gi_default_mins, sizeof(gi_default_mins));
	memcpy(GameInfo->client_maxs, gi_default_maxs, sizeof(gi_default_maxs));
	GameInfo->soundclip_dist = 1536;
	GameInfo->max_edicts = 900;
	GameInfo->max_tents = 500;
	GameInfo->max_beams = 128;
	GameInfo->max_particles = 4096;
}

static qboolean FS_IsBaseGame(const gameinfo_t *GameInfo)
{
	return !Q_stricmp(GameInfo->gamefolder, "zirov");
}

static void FS_SetGameMode(gameinfo_t *GameInfo, const char *value, qboolean liblist)
{
	if (!Q_stricmp(value, "singleplayer_only")) {
		GameInfo->gamemode = FS_IsBaseGame(GameInfo) ? 0 : 1;
		if (liblist)
			Q_strncpy(GameInfo->type, "Single", sizeof(GameInfo->type));
	} else if (!Q_stricmp(value, "multiplayer_only")) {
		GameInfo->gamemode = 2;
		if (liblist)
			Q_strncpy(GameInfo->type, "Multiplayer", sizeof(GameInfo->type));
	} else if (liblist) {
		GameInfo->gamemode = 0;
		Q_strncpy(GameInfo->type, value, sizeof(GameInfo->type));
	}
}

// Stores the value of one known key into its field.
static void FS_SetGameInfoValue(gameinfo_t *GameInfo, int row, const char *value, qboolean isGameInfo)
{
	const auto &key = gi_keys[row];
	char *text = (char *)GameInfo + key.offset;
	int *number = (int *)text;
	char icon[GI_TEXT + 8];
	switch (key.kind) {
	case GI_DIRECTORY:
		if (FS_CheckNastyPath(value, true)) {
			MsgDev(D_ERROR, "FS_ParseGameInfo: invalid %s \"%s\". Ignored.\n", key.gameinfo, value);
			break;
		}
		Q_strncpy(text, value, key.size);
		break;
	case GI_TEXT_FIELD: Q_strncpy(text, value, key.size); break;
	case GI_MAPNAME:
		Q_strncpy(text, value, key.size);
		FS_StripExtension(text);
		break;
	case GI_SLASHED:
		Q_strncpy(text, value, key.size);
		COM_FixSlashes(text);
		break;
	case GI_ICON:
		Q_strncpy(icon, value, GI_TEXT);
		COM_FixSlashes(icon);
		FS_DefaultExtension(icon, ".ico");
		Q_strncpy(text, icon, key.size);
		break;
	case GI_LIBLISTTYPE:
		if (isGameInfo)
			Q_strncpy(text, value, key.size);
		else
			FS_SetGameMode(GameInfo, value, true);
		break;
	case GI_FLOAT: *(float *)text = Q_atof(value); break;
	case GI_INTEGER: *number = Q_atoi(value); break;
	case GI_LIMITED: {
		const int v = Q_atoi(value);
		*number = v < key.min ? key.min : (v > key.max ? key.max : v);
		break;
	}
	case GI_GAMEMODE: FS_SetGameMode(GameInfo, value, false); break;
	}
}

static int FS_FindGameInfoKey(const char *token, qboolean isGameInfo)
{
	for (int i = 0; i < (int)(sizeof(gi_keys) / sizeof(gi_keys[0])); i++) {
		const char *key = isGameInfo ? gi_keys[i].gameinfo : gi_keys[i].liblist;
		if (key && !Q_stricmp(token, key))
			return i;
	}
	return -1;
}

// Three numbers, bare or in parentheses; missing numbers read as 0.
static char *FS_ParseVector(char *pfile, float *v)
{
	char token[GI_TOKEN];
	pfile = COM_ParseFile(pfile, token, sizeof(token));
	const qboolean bracket = !Q_strcmp(token, "(");
	for (int i = 0; i < 3; i++) {
		if (bracket || i > 0)
			pfile = COM_ParseFile(pfile, token, sizeof(token));
		v[i] = Q_atof(token);
	}
	if (bracket)
		pfile = COM_ParseFile(pfile, token, sizeof(token));
	return pfile;
}

// The "hull" and "ambient" prefixes of gameinfo.txt; a bad number leaves its values to be read
// as keys.
static char *FS_ParsePrefixedKey(gameinfo_t *GameInfo, const char *token, char *pfile)
{
	char value[GI_TOKEN];
	if (!Q_strnicmp(token, "hull", 4)) {
		const int hull = Q_atoi(token + 4);
		if (hull < 0 || hull > 3) {
			MsgDev(D_ERROR, "FS_ParseGameInfo: Invalid hull number %i. Ignored.\n", hull);
			return pfile;
		}
		pfile = FS_ParseVector(pfile, GameInfo->client_mins[hull]);
		return FS_ParseVector(pfile, GameInfo->client_maxs[hull]);
	}
	if (!Q_strnicmp(token, "ambient", 7)) {
		const int ambient = Q_atoi(token + 7);
		if (ambient < 0 || ambient > 3) {
			MsgDev(D_ERROR, "FS_ParseGameInfo: Invalid ambient number %i. Ignored.\n", ambient);
			return pfile;
		}
		pfile = COM_ParseFile(pfile, value, sizeof(value));
		Q_strncpy(GameInfo->ambientsound[ambient], value, sizeof(GameInfo->ambientsound[ambient]));
	}
	return pfile;
}

// "%s.<ext>" of game_dll without its extension.
static void FS_DeriveLibraryName(const gameinfo_t *GameInfo, char *out, size_t size, const char *ext)
{
	char name[GI_TEXT];
	Q_strncpy(name, GameInfo->game_dll, sizeof(name));
	FS_StripExtension(name);
	Q_snprintf(out, (int)size, "%s%s", name, ext);
}

void FS_ParseGenericGameInfo(gameinfo_t *GameInfo, const char *buf, qboolean isGameInfo)
{
	char token[GI_TOKEN], value[GI_TOKEN];
	qboolean found_linux = false, found_osx = false;
	char *pfile = (char *)buf;
	while ((pfile = COM_ParseFile(pfile, token, sizeof(token))) != NULL) {
		const int row = FS_FindGameInfoKey(token, isGameInfo);
		if (row < 0) {
			if (isGameInfo)
				pfile = FS_ParsePrefixedKey(GameInfo, token, pfile);
			continue; // an unknown key: its value is read as the next key
		}
		pfile = COM_ParseFile(pfile, value, sizeof(value));
		FS_SetGameInfoValue(GameInfo, row, value, isGameInfo);
		found_linux |= gi_keys[row].offset == offsetof(gameinfo_t, game_dll_linux);
		found_osx |= gi_keys[row].offset == offsetof(gameinfo_t, game_dll_osx);
	}
	if (!found_linux)
		FS_DeriveLibraryName(GameInfo, GameInfo->game_dll_linux, sizeof(GameInfo->game_dll_linux), ".so");
	if (!found_osx)
		FS_DeriveLibraryName(GameInfo, GameInfo->game_dll_osx, sizeof(GameInfo->game_dll_osx), ".dylib");
	char falldir[FS_MAX_PATH];
	if (GameInfo->falldir[0] &&
		(!FS_JoinPath(falldir, sizeof(falldir), host.rootdir, GameInfo->falldir) || !Platform_FSIsDirectory(falldir)))
		GameInfo->falldir[0] = 0;
}

// Lines of the writer in their order; a line is written only when its field is set.
typedef enum
{
	GW_TEXT,     // when not empty, or when empty where the reader's default is not
	GW_FLOAT,    // when not 0
	GW_INTEGER,  // when not 0
	GW_POSITIVE, // when above 0
	GW_GAMEMODE,
	GW_HULLS,
} gwkind_t;

// Each line is the key with its tabs, then the value: text always in quotes, numbers where quoted.
static const struct
{
	const char *key;
	gwkind_t kind;
	size_t offset;
	qboolean quoted;
} gi_lines[] = {
	{ "basedir\t\t", GW_TEXT, offsetof(gameinfo_t, basedir) },
	{ "fallback_dir\t", GW_TEXT, offsetof(gameinfo_t, falldir) },
	{ "title\t\t", GW_TEXT, offsetof(gameinfo_t, title) },
	{ "startmap\t\t", GW_TEXT, offsetof(gameinfo_t, startmap) },
	{ "trainmap\t\t", GW_TEXT, offsetof(gameinfo_t, trainmap) },
	{ "version\t\t", GW_FLOAT, offsetof(gameinfo_t, version) },
	{ "size\t\t", GW_INTEGER, offsetof(gameinfo_t, size) },
	{ "url_info\t\t", GW_TEXT, offsetof(gameinfo_t, game_url) },
	{ "url_update\t\t", GW_TEXT, offsetof(gameinfo_t, update_url) },
	{ "type\t\t", GW_TEXT, offsetof(gameinfo_t, type) },
	{ "date\t\t", GW_TEXT, offsetof(gameinfo_t, date) },
	{ "dllpath\t\t", GW_TEXT, offsetof(gameinfo_t, dll_path) },
	{ "gamedll\t\t", GW_TEXT, offsetof(gameinfo_t, game_dll) },
	{ "gamedll_linux\t\t", GW_TEXT, offsetof(gameinfo_t, game_dll_linux) },
	{ "gamedll_osx\t\t", GW_TEXT, offsetof(gameinfo_t, game_dll_osx) },
	{ "icon\t\t", GW_TEXT, offsetof(gameinfo_t, iconpath) },
	{ NULL, GW_GAMEMODE, offsetof(gameinfo_t, gamemode) },
	{ "sp_entity\t\t", GW_TEXT, offsetof(gameinfo_t, sp_entity) },
	{ "mp_entity\t\t", GW_TEXT, offsetof(gameinfo_t, mp_entity) },
	{ "secure\t\t", GW_INTEGER, offsetof(gameinfo_t, secure), true },
	{ "nomodels\t\t", GW_INTEGER, offsetof(gameinfo_t, nomodels), true },
	{ "soundclip_dist\t", GW_POSITIVE, offsetof(gameinfo_t, soundclip_dist), true },
	{ NULL, GW_HULLS, 0 },
	{ "max_edicts\t", GW_POSITIVE, offsetof(gameinfo_t, max_edicts) },
	{ "max_tempents\t", GW_POSITIVE, offsetof(gameinfo_t, max_tents) },
	{ "max_beams\t", GW_POSITIVE, offsetof(gameinfo_t, max_beams) },
	{ "max_particles\t", GW_POSITIVE, offsetof(gameinfo_t, max_particles) },
};

// Formats one line and writes it whole; false on a short write.
static qboolean FS_WriteLine(file_t *f, const char *format, ...) TALV_PRINTF(2, 3);
static qboolean FS_WriteLine(file_t *f, const char *format, ...)
{
	char line[1024];
	va_list args;
	va_start(args, format);
	int len = Q_vsnprintf(line, sizeof(line), format, args);
	va_end(args);
	if (len < 0)
		return false;
	if (len >= (int)sizeof(line))
		len = sizeof(line) - 1;
	return FS_Write(f, line, len) == len;
}

static qboolean FS_WriteHulls(file_t *f, const gameinfo_t *GameInfo)
{
	qboolean ok = true;
	for (int i = 0; i < 4; i++) {
		const float *mins = GameInfo->client_mins[i], *maxs = GameInfo->client_maxs[i];
		const qboolean set = (mins[0] || mins[1] || mins[2]) && (maxs[0] || maxs[1] || maxs[2]);
		if (i == 0 || set)
			ok &= FS_WriteLine(f, "hull%i\t\t( %g %g %g ) ( %g %g %g )\n", i, mins[0], mins[1], mins[2], maxs[0],
				maxs[1], maxs[2]);
	}
	return ok;
}

// A text between double quotes as the tokenizer reads it back: a quote gets a backslash in front.
// A text that ends in a backslash cannot be written, the closing quote would read as escaped: its
// line is left out with a warning and the reader keeps its default.
static qboolean FS_WriteTextLine(file_t *f, const char *key, const char *text, const char *fallback)
{
	if (!*text && !*fallback)
		return true;
	const int len = Q_strlen(text);
	if (len && text[len - 1] == '\\') {
		MsgDev(D_WARN, "FS_WriteGameInfo: %.*s \"%s\" ends with a backslash. Ignored.\n", (int)strcspn(key, "\t"), key, text);
		return true;
	}
	char quoted[GI_TOKEN];
	int out = 0;
	for (const char *c = text; *c && out < (int)sizeof(quoted) - 2; c++) {
		if (*c == '"')
			quoted[out++] = '\\';
		quoted[out++] = *c;
	}
	quoted[out] = '\0';
	return FS_WriteLine(f, "%s\"%s\"\n", key, quoted);
}

static qboolean FS_WriteGameInfoLine(file_t *f, const gameinfo_t *GameInfo, const gameinfo_t *defaults, int row)
{
	const auto &line = gi_lines[row];
	const char *field = (const char *)GameInfo + line.offset;
	const int number = *(const int *)field;
	switch (line.kind) {
	case GW_TEXT: return FS_WriteTextLine(f, line.key, field, (const char *)defaults + line.offset);
	case GW_FLOAT: return *(const float *)field == 0.0f || FS_WriteLine(f, "%s%g\n", line.key, *(const float *)field);
	case GW_INTEGER: return !number || FS_WriteLine(f, line.quoted ? "%s\"%i\"\n" : "%s%i\n", line.key, number);
	case GW_POSITIVE: return number <= 0 || FS_WriteLine(f, line.quoted ? "%s\"%i\"\n" : "%s%i\n", line.key, number);
	case GW_GAMEMODE:
		if (number == 1)
			return FS_WriteLine(f, "gamemode\t\t\"singleplayer_only\"\n");
		return number != 2 || FS_WriteLine(f, "gamemode\t\t\"multiplayer_only\"\n");
	case GW_HULLS: return FS_WriteHulls(f, GameInfo);
	}
	return true;
}

qboolean FS_WriteGameInfo(const char *filepath, const gameinfo_t *GameInfo)
{
	char tmpname[FS_MAX_PATH];
	if ((size_t)Q_snprintf(tmpname, sizeof(tmpname), "%s.tmp", filepath) >= sizeof(tmpname))
		return false;
	// written aside and renamed over, so that a failed write never leaves half a description
	file_t *f = FS_Open(tmpname, "w", false);
	if (!f)
		return false;
	gameinfo_t defaults; // what the reader assumes for a line that is not there
	FS_InitGameInfo(&defaults, GameInfo->gamefolder);
	qboolean ok = FS_WriteLine(f, "// generated by Talvex\n\n\n");
	for (int i = 0; i < (int)(sizeof(gi_lines) / sizeof(gi_lines[0])); i++)
		ok &= FS_WriteGameInfoLine(f, GameInfo, &defaults, i);
	ok &= FS_WriteLine(f, "\n\n\n");
	ok &= FS_Close(f) == 0;
	if (!ok || !FS_Rename(tmpname, filepath)) {
		MsgDev(D_ERROR, "FS_WriteGameInfo: couldn't write %s\n", filepath);
		FS_Delete(tmpname);
		return false;
	}
	return true;
}

qboolean FS_ConvertGameInfo(const char *gamedir, const char *gameinfo_path, const char *liblist_path)
{
	gameinfo_t GameInfo;
	char *text = (char *)FS_LoadDirectFile(liblist_path, NULL);
	if (!text)
		return false;
	FS_InitGameInfo(&GameInfo, gamedir);
	FS_ParseGenericGameInfo(&GameInfo, text, false);
	Mem_Free(text);
	if (!FS_WriteGameInfo(gameinfo_path, &GameInfo))
		return false;
	MsgDev(D_INFO, "Convert %s to %s\n", liblist_path, gameinfo_path);
	return true;
}

qboolean FS_CreateDefaultGameInfo(const char *filename)
{
	gameinfo_t defaults;
	FS_InitGameInfo(&defaults, gs_basedir);
	return FS_WriteGameInfo(filename, &defaults);
}

// A newer description under the read-only root replaces the local one; true when it did.
static qboolean FS_SyncReadOnlyGameInfo(const char *gamedir, const char *gameinfo_path)
{
	char liblist_ro[FS_MAX_PATH], gameinfo_ro[FS_MAX_PATH];
	Q_snprintf(liblist_ro, sizeof(liblist_ro), "%s/%s/liblist.gam", host.rodir, gamedir);
	Q_snprintf(gameinfo_ro, sizeof(gameinfo_ro), "%s/%s/gameinfo.txt", host.rodir, gamedir);
	const int64_t local = Platform_FSFileTime(gameinfo_path);
	if (local < Platform_FSFileTime(liblist_ro))
		return FS_ConvertGameInfo(gamedir, gameinfo_path, liblist_ro);
	if (local >= Platform_FSFileTime(gameinfo_ro))
		return false;
	char *text = (char *)FS_LoadDirectFile(gameinfo_ro, NULL);
	if (!text)
		return false;
	gameinfo_t GameInfo;
	FS_InitGameInfo(&GameInfo, gamedir);
	FS_ParseGenericGameInfo(&GameInfo, text, true);
	Mem_Free(text);
	return FS_WriteGameInfo(gameinfo_path, &GameInfo);
}

qboolean FS_ParseGameInfo(const char *gamedir, gameinfo_t *GameInfo)
{
	char gameinfo_path[FS_MAX_PATH], liblist_path[FS_MAX_PATH];
	Q_snprintf(gameinfo_path, sizeof(gameinfo_path), "%s/gameinfo.txt", gamedir);
	Q_snprintf(liblist_path, sizeof(liblist_path), "%s/liblist.gam", gamedir);
	const qboolean synced = host.rodir[0] && FS_SyncReadOnlyGameInfo(gamedir, gameinfo_path);
	// a liblist.gam without a gameinfo.txt, or edited after it, is converted (again)
	if (!synced && FS_FileTime(gameinfo_path, false) < FS_FileTime(liblist_path, false))
		FS_ConvertGameInfo(gamedir, gameinfo_path, liblist_path);
	if (!Q_stricmp(gamedir, gs_basedir) && !FS_FindFile(gameinfo_path, NULL, false))
		FS_CreateDefaultGameInfo(gameinfo_path);
	char *text = (char *)FS_LoadDirectFile(gameinfo_path, NULL);
	if (!text)
		return false;
	FS_InitGameInfo(GameInfo, gamedir);
	FS_ParseGenericGameInfo(GameInfo, text, true);
	Mem_Free(text);
	return true;
}

static qboolean FS_ListHas(const stringlist_t *list, const char *name)
{
	for (int i = 0; i < list->numstrings; i++)
		if (!Q_stricmp(list->strings[i], name))
			return true;
	return false;
}

static qboolean FS_IsDotEntry(const char *name)
{
	return !Q_strcmp(name, ".") || !Q_strcmp(name, "..");
}

// The root gets an empty directory for every top-level directory of the read-only root.
static void FS_MirrorReadOnlyRoot(void)
{
	stringlist_t dirs = {};
	char path[FS_MAX_PATH];
	Q_snprintf(path, sizeof(path), "%s/", host.rodir);
	listdirectory(&dirs, path, false);
	for (int i = 0; i < dirs.numstrings; i++) {
		if (FS_IsDotEntry(dirs.strings[i]))
			continue;
		Q_snprintf(path, sizeof(path), "%s/%s", host.rodir, dirs.strings[i]);
		if (Platform_FSIsDirectory(path) && !Platform_FSIsDirectory(dirs.strings[i]))
			Platform_FSMakeDir(dirs.strings[i]);
	}
	stringlistfreecontents(&dirs);
}

// Every directory of the root that holds (or converts to) a gameinfo.txt is a game.
static void FS_ScanGames(const stringlist_t *dirs)
{
	for (int i = 0; i < dirs->numstrings; i++) {
		const char *name = dirs->strings[i];
		if (FS_IsDotEntry(name) || !Platform_FSIsDirectory(name))
			continue;
		if (SI.numgames >= MAX_GAMES) {
			MsgDev(D_WARN, "FS_Init: more than %i game directories, %s and the rest are ignored\n", MAX_GAMES, name);
			return;
		}
		if (!SI.games[SI.numgames])
			SI.games[SI.numgames] = (gameinfo_t *)Mem_Alloc(fs_mempool, sizeof(gameinfo_t));
		if (FS_ParseGameInfo(name, SI.games[SI.numgames]))
			SI.numgames++;
	}
}

// "-game" or the module name; an unsafe value falls back to the module name.
static void FS_ChooseGameDirectory(void)
{
	if (!Sys_GetParmFromCmdLine("-game", gs_basedir))
		Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));
	if (FS_CheckNastyPath(gs_basedir, true)) {
		MsgDev(D_ERROR, "FS_Init: invalid game directory \"%s\"\n", gs_basedir);
		Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));
	}
}

// A game directory that does not exist falls back to the module name when that one does.
static void FS_CheckGameDirectory(const stringlist_t *dirs)
{
	if (FS_ListHas(dirs, gs_basedir))
		return;
	MsgDev(D_INFO, "FS_Init: game directory \"%s\" not exist\n", gs_basedir);
	if (FS_ListHas(dirs, SI.ModuleName))
		Q_strncpy(gs_basedir, SI.ModuleName, sizeof(gs_basedir));
}

void FS_Init(void)
{
	fs_mempool = Mem_AllocPool("FileSystem Pool");
	FS_ClearSearchPath();
	Platform_FSFlushCache();
	FS_InitCommands();
	if (host.rodir[0] && !Q_stricmp(host.rodir, host.rootdir)) {
		Sys_Error("RoDir and default rootdir can't point to same directory!");
		return;
	}
	if (host.type == HOST_UNKNOWN) {
		MsgDev(D_NOTE, "FS_Init: done\n");
		return;
	}
	SI.numgames = 0;
	FS_ChooseGameDirectory();
	if (host.rodir[0])
		FS_MirrorReadOnlyRoot();
	stringlist_t dirs = {};
	listdirectory(&dirs, "./", false);
	stringlistsort(&dirs);
	MsgDev(D_NOTE, "%d gamedirs found\n", dirs.numstrings);
	FS_CheckGameDirectory(&dirs);
	FS_AddGameDirectory("./", 0);
	FS_ScanGames(&dirs);
	stringlistfreecontents(&dirs);
	MsgDev(D_NOTE, "FS_Init: done\n");
}

void FS_LoadGameInfo(const char *rootfolder)
{
	fs_ext_path = false;
	if (rootfolder)
		Q_strncpy(gs_basedir, rootfolder, sizeof(gs_basedir));
	MsgDev(D_NOTE, "FS_LoadGameInfo( %s )\n", gs_basedir);
	FS_ClearSearchPath();
	SI.GameInfo = NULL;
	for (int i = 0; i < SI.numgames && !SI.GameInfo; i++)
		if (!Q_stricmp(SI.games[i]->gamefolder, gs_basedir))
			SI.GameInfo = SI.games[i];
	if (!SI.GameInfo) {
		Sys_Error("Couldn't find game directory '%s'\n", gs_basedir);
		return;
	}
	// the Linux build loads the game's Linux library
	if (!Sys_GetParmFromCmdLine("-dll", SI.gamedll))
		Q_strncpy(SI.gamedll, SI.GameInfo->game_dll_linux, sizeof(SI.gamedll));
	if (!Sys_GetParmFromCmdLine("-clientlib", SI.clientlib))
		Q_strncpy(SI.clientlib, SI.GameInfo->client_lib, sizeof(SI.clientlib));
	FS_Rescan();
	Host_InitDecals();
}

void FS_Shutdown(void)
{
	memset(&SI, 0, sizeof(SI)); // the descriptions go with the pool
	FS_ClearSearchPath();
	Platform_FSFlushCache();
	fs_gamedir[0] = 0;
	fs_ext_path = false;
	Mem_FreePool(&fs_mempool);
}
