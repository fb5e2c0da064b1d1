// sv_log.cpp — the server log: time-stamped lines into a numbered file per map under "logs/",
// echoed to the console, and copied over UDP to the operator's log address.
#include <time.h>
#include "server.h"
#include "filesystem.h"
#include "netchan.h"

#define MAX_LOG_LINE 4096
#define MAX_LOG_FILES 1000

convar_t *mp_logfile, *mp_logecho, *sv_log_singleplayer, *sv_log_onefile;

static const struct
{
	convar_t **var;
	const char *name, *value, *desc;
} log_cvars[] = {
	{ &mp_logfile, "mp_logfile", "1", "log server information in the log file" },
	{ &mp_logecho, "mp_logecho", "1", "echoes log information to the console" },
	{ &sv_log_singleplayer, "sv_log_singleplayer", "0", "allows logging in singleplayer games" },
	{ &sv_log_onefile, "sv_log_onefile", "0", "logs server information to only one file" },
};

void Log_InitCvars(void)
{
	for (const auto &c : log_cvars)
		*c.var = Cvar_Get(c.name, c.value, CVAR_ARCHIVE, c.desc);
}

// Names and commands of clients end up in log lines: a control byte there could forge a line
// of its own or drive the terminal, so each becomes a blank. The line's own end stays.
static void Log_StripControl(char *text)
{
	int len = Q_strlen(text);
	if (len && text[len - 1] == '\n')
		len--;
	for (int i = 0; i < len; i++)
		if ((byte)text[i] < 32)
			text[i] = ' ';
}

static struct tm Log_LocalTime(void)
{
	const time_t now = time(NULL);
	struct tm t;
	localtime_r(&now, &t);
	return t;
}

void Log_Printf(const char *fmt, ...)
{
	if (!svs.log.active && !svs.log.network_logging)
		return;

	char line[MAX_LOG_LINE];
	const struct tm t = Log_LocalTime();
	const int len = Q_snprintf(line, sizeof(line), "L %02i/%02i/%04i - %02i:%02i:%02i: ", t.tm_mon + 1,
		t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);

	va_list args;
	va_start(args, fmt);
	Q_vsnprintf(line + len, sizeof(line) - len, fmt, args);
	va_end(args);
	Log_StripControl(line + len);

	if (svs.log.network_logging)
		Netchan_OutOfBandPrint(NS_SERVER, svs.log.net_address, "log %s", line);

	if (!svs.log.active)
		return;
	if (sv_maxclients->integer < 2 && !sv_log_singleplayer->integer)
		return;
	// The console print of the game interface: silent at developer level 0.
	if (mp_logecho->integer && host.developer > 0)
		Sys_Print(line);
	if (svs.log.file && mp_logfile->integer)
		FS_Printf(svs.log.file, "%s", line);
}

void Log_PrintServerVars(void)
{
	if (!svs.log.active)
		return;

	Log_Printf("Server cvars start\n");
	for (cvar_t *var = Cvar_GetList(); var; var = var->next) {
		if (!(var->flags & CVAR_SERVERNOTIFY))
			continue;
		// A protected variable holds a secret such as a password: never write its value out.
		const char *value = (var->flags & CVAR_PROTECTED) ? "***PROTECTED***" : var->string;
		Log_Printf("Server cvar \"%s\" = \"%s\"\n", var->name, value);
	}
	Log_Printf("Server cvars end\n");
}

void Log_Close(void)
{
	if (!svs.log.file)
		return;
	Log_Printf("Log file closed\n");
	FS_Close(svs.log.file);
	svs.log.file = NULL;
}

static void Log_BaseName(char *base, size_t size)
{
	const struct tm t = Log_LocalTime();
	const char *logsdir = Cvar_VariableString("logsdir");

	if (*logsdir && !FS_CheckNastyPath(logsdir, false))
		Q_snprintf(base, size, "%s/L%02i%02i", logsdir, t.tm_mon + 1, t.tm_mday);
	else
		Q_snprintf(base, size, "logs/L%02i%02i", t.tm_mon + 1, t.tm_mday);
	COM_FixSlashes(base);
}

void Log_Open(void)
{
	if (!svs.log.active)
		return;

	if (sv_log_onefile->integer && svs.log.file)
		return;
	if (!mp_logfile->integer) {
		Msg("Server logging data to console.\n");
		return;
	}
	Log_Close();

	char base[MAX_SYSPATH], name[MAX_SYSPATH];
	Log_BaseName(base, sizeof(base));

	for (int i = 0; i < MAX_LOG_FILES; i++) {
		Q_snprintf(name, sizeof(name), "%s%03i.log", base, i);

		// Only the server's own directories count: nothing a client uploaded takes a number.
		file_t *existing = FS_Open(name, "r", FS_GAMEDIRONLY | FS_TRUSTED);
		if (existing) {
			FS_Close(existing);
			continue;
		}

		svs.log.file = FS_Open(name, "w", true);
		if (!svs.log.file)
			return;
		Msg("Server logging data to file %s\n", name);
		Log_Printf("Log file started (file \"%s\") (game \"%s\") (version \"%i/%s/%d\")\n", name,
			host.gamefolder, PROTOCOL_VERSION, TALVEX_VERSION_STRING, Q_buildnum());
		return;
	}

	Msg("Unable to open logfiles under %s\nLogging disabled\n", base);
	svs.log.active = false;
}

void SV_ServerLog_f(void)
{
	if (Cmd_Argc() != 2) {
		Msg("usage:  log < on | off >\n");
		Msg(svs.log.active ? "currently logging\n" : "not currently logging\n");
		return;
	}

	const char *arg = Cmd_Argv(1);
	if (!Q_stricmp(arg, "off")) {
		if (!svs.log.active)
			return;
		Log_Close();
		Msg("Server logging disabled.\n");
		svs.log.active = false;
	} else if (!Q_stricmp(arg, "on")) {
		svs.log.active = true;
		Log_Open();
	} else {
		Msg("log:  unknown parameter %s, 'on' and 'off' are valid\n", arg);
	}
}

static const char *Log_AddressText(void)
{
	const char *text = NET_AdrToString(svs.log.net_address);
	return text ? text : "";
}

void SV_SetLogAddress_f(void)
{
	if (Cmd_Argc() != 3) {
		Msg("logaddress:  usage\nlogaddress ip port\n");
		if (svs.log.active)
			Msg("current:  %s\n", Log_AddressText());
		return;
	}

	const char *address = Cmd_Argv(1);
	const int port = Q_atoi(Cmd_Argv(2));
	if (!port) {
		Msg("logaddress:  must specify a valid port\n");
		return;
	}
	if (!*address) {
		Msg("logaddress:  unparseable address\n");
		return;
	}

	const char *full = va("%s:%i", address, port);
	netadr_t adr;
	if (!NET_StringToAdr(full, &adr)) {
		Msg("logaddress:  unable to resolve %s\n", full);
		return;
	}
	svs.log.net_address = adr;
	svs.log.network_logging = true;
	Msg("logaddress:  %s\n", Log_AddressText());
}
