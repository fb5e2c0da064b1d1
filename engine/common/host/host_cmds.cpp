// Host console commands: exec, userconfigd, memlist, clear, game and the test commands.
#include "host.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"
#include "host_error.h"

// The header that older versions wrote into generated listen-server configurations.
static const char *const old_listen_header[] = {
	"//=======================================================================",
	"//\t\t\tCopyright Talvex team",
	"//\t\t\tserver.cfg - server temp",
};

static qboolean Host_HasLineStart(const char *text, const char *start)
{
	const int len = Q_strlen(start);
	for (const char *line = text; line;) {
		if (!Q_strncmp(line, start, len))
			return true;
		line = Q_strchr(line, '\n');
		if (line)
			line++;
	}
	return false;
}

static qboolean Host_IsOldListenConfig(const char *text)
{
	for (const char *line : old_listen_header)
		if (!Host_HasLineStart(text, line))
			return false;
	return true;
}

// Everything that configures the server comes from trusted paths: never from downloaded/.
void Host_Exec_f(void)
{
	string cfgpath;
	if (Cmd_Argc() != 2) {
		Msg("Usage: exec <filename>\n");
		return;
	}
	const char *arg = Cmd_Argv(1);
	if (!Q_stricmp(arg, Cvar_VariableString("lservercfgfile")) && Cvar_VariableInteger("maxplayers") == 1)
		return;
	Q_strncpy(cfgpath, arg, sizeof(cfgpath) - 4); // room for ".cfg"
	FS_DefaultExtension(cfgpath, ".cfg");
	fs_offset_t len = 0;
	char *f = (char *)FS_LoadFile(cfgpath, &len, FS_TRUSTED);
	if (!f) {
		MsgDev(D_NOTE, "couldn't exec %s\n", arg);
		return;
	}
	if (!Q_stricmp(arg, Cvar_VariableString("lservercfgfile")) && Host_IsOldListenConfig(f)) {
		Msg("^1Found old generated talvex listenserver config, skipping!\n");
		Msg("^1Remove Talvex header to use it\n");
		Mem_Free(f);
		return;
	}
	MsgDev(D_INFO, "execing %s\n", arg);
	// the file runs before whatever was queued, and its last line is terminated
	Cbuf_InsertText("\n");
	Cbuf_InsertText(f);
	Mem_Free(f);
}

void Host_Userconfigd_f(void)
{
	search_t *t = FS_Search("userconfig.d/*.cfg", true, FS_TRUSTED);
	if (!t)
		return;
	for (int i = 0; i < t->numfilenames; i++) {
		// quoted, so that a file name cannot add a command of its own
		if (Q_strchr(t->filenames[i], '"') || Q_strchr(t->filenames[i], '\n'))
			continue;
		Cbuf_AddText(va("exec \"%s\"\n", t->filenames[i]));
	}
	Mem_Free(t);
}

void Host_MemStats_f(void)
{
	switch (Cmd_Argc()) {
	case 1:
		Mem_PrintList(1 << 30);
		Mem_PrintStats();
		break;
	case 2:
		Mem_PrintList((size_t)Q_atoi(Cmd_Argv(1)) * 1024);
		Mem_PrintStats();
		break;
	default:
		Msg("Usage: memlist <all>\n");
		break;
	}
}

// Output is a stream here: there is no pane to empty.
void Host_Clear_f(void)
{
}

void Host_ChangeGame_f(void)
{
	if (Cmd_Argc() != 2) {
		Msg("Usage: game <directory>\n");
		return;
	}
	const char *dir = Cmd_Argv(1);
	const gameinfo_t *found = NULL;
	for (int i = 0; i < SI.numgames && !found; i++)
		if (!Q_stricmp(SI.games[i]->gamefolder, dir))
			found = SI.games[i];
	if (!found) {
		Msg("%s not exist\n", dir);
		return;
	}
	if (!Q_stricmp(SI.GameInfo->gamefolder, dir)) {
		Msg("%s already active\n", dir);
		return;
	}
	Host_NewInstance(va("#%s", found->gamefolder), va("change game to '%s'", found->title));
}

void Sys_Error_f(void)
{
	const char *error = Cmd_Argv(1);
	if (!*error)
		error = "Invoked sys error";
	Sys_Error("%s\n", error);
}

void Host_Error_f(void)
{
	const char *error = Cmd_Argv(1);
	if (!*error)
		error = "Invoked host error";
	Host_Error("%s\n", error);
}

void Host_Crash_f(void)
{
	*(volatile int *)0 = 0xffffffff;
}
