// The console language: the command buffer, the line cutter, the tokenizer, the executor with
// its "$cvar" and ":" scripting, the command and alias registry and their console commands.
#include "common.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"

// Lines that the filter queued start with this byte. The executor checks them again when they
// run, since an alias or a cvar may have changed meaning since they were queued.
#define CMD_FILTERED_MARK '\x01'
// Line length the filter accepts, leaving room for the mark and the line end.
#define MAX_FILTERED_LINE (MAX_CMD_LINE - 3)
// Alias expansions allowed in one run of the buffer: an alias that runs itself would otherwise
// keep the buffer full forever.
#define MAX_ALIAS_EXPANSIONS 1024

typedef struct
{
	char *data;
	int cursize;
	int maxsize;
} cmdbuf_t;

struct cmd_s
{
	char *name;
	struct cmd_s *next;
	xcommand_t function;
	char *desc;
	int flags;
};

static char cmd_text_buf[MAX_CMD_BUFFER];
static cmdbuf_t cmd_text;
static qboolean cmd_wait;

static int cmd_argc;
static char *cmd_argv[MAX_CMD_TOKENS];
static const char *cmd_args;
cmd_source_t cmd_source;
// The words of the current line, one after another from cmd_tokenbase; the words of a handler
// that the filter set aside lie below it. A text of MAX_CMD_BUFFER characters fits with the
// terminator of every word.
static char cmd_tokenbuf[MAX_CMD_BUFFER + MAX_CMD_TOKENS];
static int cmd_tokenbase, cmd_tokenend;

// Registered by the host once the console runs. Its record then lasts as long as the run; one
// that a set made or a library owns may be freed, so that one is still read by name.
static convar_t *cmd_scripting;

static uint64_t cmd_cond;
static int cmd_condlevel;
static int aliasDepth;

static int cbuf_depth;
static int cbuf_expansions;
static qboolean cbuf_expansions_warned;

static cmd_t *cmd_functions;
static cmdalias_t *cmd_alias;
static int maxcmdnamelen;

/*
==============================================================================
The command buffer
==============================================================================
*/

void Cbuf_Init(void)
{
	cmd_text.data = cmd_text_buf;
	cmd_text.maxsize = MAX_CMD_BUFFER;
	Cbuf_Clear();
}

void Cbuf_Clear(void)
{
	Q_memset(cmd_text_buf, 0, sizeof(cmd_text_buf));
	cmd_text.cursize = 0;
	// a recoverable error may have unwound a run of the buffer, or of the filter
	cbuf_depth = 0;
	cmd_tokenbase = 0;
}

static qboolean Cbuf_Append(const char *text, int len, const char *overflow)
{
	if (cmd_text.cursize + len >= cmd_text.maxsize) {
		MsgDev(D_WARN, "%s", overflow);
		return false;
	}
	Q_memcpy(cmd_text.data + cmd_text.cursize, text, len);
	cmd_text.cursize += len;
	return true;
}

void Cbuf_AddText(const char *text)
{
	Cbuf_Append(text, Q_strlen(text), "Cbuf_AddText: overflow\n");
}

void Cbuf_InsertText(const char *text)
{
	const int len = Q_strlen(text);
	if (cmd_text.cursize + len >= cmd_text.maxsize) {
		MsgDev(D_WARN, "Cbuf_InsertText: overflow\n");
		return;
	}
	Q_memmove(cmd_text.data + len, cmd_text.data, cmd_text.cursize);
	Q_memcpy(cmd_text.data, text, len);
	cmd_text.cursize += len;
}

// Finds the end of the command line at the front of data: returns the position of its terminator
// (len when the data ends first); *cut is where the command text ends (a comment's start or the
// terminator). The executor and the filter both cut with this, so they agree on every line.
static int Cmd_ScanLine(const char *data, int len, int *cut)
{
	qboolean quotes = false;
	int comment = -1, i;
	for (i = 0; i < len; i++) {
		const char c = data[i];
		if (comment >= 0) {
			if (c == '\r' || c == '\n')
				break;
			continue;
		}
		if (c == '"') {
			quotes = !quotes;
			continue;
		}
		if (quotes) {
			if (c == '\\' && i + 1 < len && (data[i + 1] == '"' || data[i + 1] == '\\'))
				i++;
			else if (c == '\r' || c == '\n')
				break;
			continue;
		}
		// "//" after a non-blank is part of a word, as in "http://"
		if (c == '/' && i + 1 < len && data[i + 1] == '/' && (i == 0 || (byte)data[i - 1] <= ' ')) {
			comment = i++;
			continue;
		}
		if (c == ';' || c == '\r' || c == '\n')
			break;
	}
	*cut = comment >= 0 ? comment : i;
	return i;
}

// The next line of a terminated text, cut as the executor cuts the buffer: copied into line
// (MAX_CMD_LINE bytes) when it fits; *scanned is its length with any comment. False at the end.
static qboolean Cmd_TakeLine(const char **text, char *line, int *scanned)
{
	const char *p = *text;
	if (!*p)
		return false;
	const int len = Q_strlen(p);
	int cut;
	const int end = Cmd_ScanLine(p, len, &cut);
	*scanned = end;
	line[0] = '\0';
	if (end < MAX_CMD_LINE) {
		Q_memcpy(line, p, cut);
		line[cut] = '\0';
	}
	*text = p + (end < len ? end + 1 : end);
	return true;
}

static void Cmd_ExecuteLine(const char *text, cmd_source_t source, qboolean filtered);

void Cbuf_Execute(void)
{
	static char line[MAX_CMD_LINE];
	if (!cbuf_depth++) {
		cbuf_expansions = 0;
		cbuf_expansions_warned = false;
	}
	while (cmd_text.cursize > 0) {
		int cut;
		const int end = Cmd_ScanLine(cmd_text.data, cmd_text.cursize, &cut);
		if (end >= MAX_CMD_LINE) {
			MsgDev(D_WARN, "Console input buffer had an overlong line. Ignored.\n");
			line[0] = '\0';
		} else {
			Q_memcpy(line, cmd_text.data, cut);
			line[cut] = '\0';
		}
		const int removed = end < cmd_text.cursize ? end + 1 : end;
		cmd_text.cursize -= removed;
		Q_memmove(cmd_text.data, cmd_text.data + removed, cmd_text.cursize);

		if (line[0] == CMD_FILTERED_MARK)
			Cmd_ExecuteLine(line + 1, src_command, true);
		else
			Cmd_ExecuteLine(line, src_command, false);
		if (cmd_wait) {
			cmd_wait = false;
			break;
		}
	}
	if (cbuf_depth > 0)
		cbuf_depth--;
}

/*
==============================================================================
Tokens
==============================================================================
*/

int Cmd_Argc(void)
{
	return cmd_argc;
}

const char *Cmd_Argv(int arg)
{
	if (arg < 0 || arg >= cmd_argc)
		return "";
	return cmd_argv[arg];
}

const char *Cmd_Args(void)
{
	return cmd_args;
}

static void Cmd_ClearTokens(void)
{
	cmd_argc = 0;
	cmd_args = NULL;
	cmd_tokenend = cmd_tokenbase;
}

void Cmd_TokenizeString(const char *text)
{
	Cmd_ClearTokens();
	if (!text)
		return;
	char *data = (char *)text; // COM_ParseFile only reads it
	// words past the last one kept would change nothing
	while (cmd_argc < MAX_CMD_TOKENS) {
		while (*data && (byte)*data <= ' ' && *data != '\r' && *data != '\n')
			data++;
		if (!*data || *data == '\r' || *data == '\n')
			return;
		if (cmd_argc == 1)
			cmd_args = data;
		char *token = cmd_tokenbuf + cmd_tokenend;
		const int room = (int)sizeof(cmd_tokenbuf) - cmd_tokenend;
		data = COM_ParseFile(data, token, room < MAX_CMD_BUFFER ? room : MAX_CMD_BUFFER);
		if (!data)
			return;
		cmd_argv[cmd_argc++] = token;
		cmd_tokenend += Q_strlen(token) + 1;
	}
}

/*
==============================================================================
Execution
==============================================================================
*/

static qboolean Cmd_CondBit(int level)
{
	return level >= 0 && level < 64 && ((cmd_cond >> level) & 1);
}

static void Cmd_SetCondBit(int level, qboolean set)
{
	if (level < 0 || level >= 64)
		return;
	if (set)
		cmd_cond |= (uint64_t)1 << level;
	else
		cmd_cond &= ~((uint64_t)1 << level);
}

static qboolean Cmd_IsNameChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "$name" becomes the value of the cvar name; "$$" and "\$" give a dollar sign. Text that clients
// or the game queued never sees a protected value (echo $rcon_password would print it).
static void Cmd_ExpandVars(const char *in, char *out, size_t size, qboolean filtered)
{
	size_t o = 0;
	char name[MAX_STRING];
	const auto put = [&](const char *s) {
		while (*s && o + 1 < size)
			out[o++] = *s++;
	};
	while (*in && o + 1 < size) {
		if ((in[0] == '$' && in[1] == '$') || (in[0] == '\\' && in[1] == '$')) {
			out[o++] = '$';
			in += 2;
			continue;
		}
		if (in[0] != '$' || !Cmd_IsNameChar(in[1])) {
			out[o++] = *in++;
			continue;
		}
		size_t n = 0;
		for (in++; Cmd_IsNameChar(*in); in++)
			if (n + 1 < sizeof(name))
				name[n++] = *in;
		name[n] = '\0';
		// no cvar has a name that long
		const convar_t *var = n + 1 < sizeof(name) ? Cvar_FindVar(name) : NULL;
		if (var && !(filtered && (var->flags & CVAR_PROTECTED)))
			put(var->string);
		if (*in && o + 1 < size)
			out[o++] = *in++;
	}
	out[o] = '\0';
}

typedef enum
{
	FILTER_FORWARD = 0,
	FILTER_CMD_ALLOWED,
	FILTER_CVAR_ALLOWED,
	FILTER_ALIAS,
	FILTER_CMD_RESTRICTED,
	FILTER_CVAR_RESTRICTED,
} filter_verdict_t;

static const struct
{
	const char *note;
	qboolean queued;
} filter_verdicts[] = {
	{ "forwards, allowed", true },
	{ "cmd, allowed", true },
	{ "cvar, allowed", true },
	{ NULL, false },
	{ "cmd, restricted", false },
	{ "cvar, restricted", false },
};

// What the filter makes of the current tokens: the name is the first token, or the second
// after "set".
static filter_verdict_t Cmd_FilterVerdict(cmdalias_t **alias)
{
	const char *name = Cmd_Argv(0);
	if (!Q_stricmp(name, "set"))
		name = Cmd_Argv(1);
	base_command_t *cmd, *a, *cvar;
	BaseCmd_FindAll(name, &cmd, &a, &cvar);
	*alias = (cmdalias_t *)a;
	if (a)
		return FILTER_ALIAS;
	if (cmd)
		return (((cmd_t *)cmd)->flags & CMD_RESTRICTED) ? FILTER_CMD_RESTRICTED : FILTER_CMD_ALLOWED;
	if (cvar)
		return (((cvar_t *)cvar)->flags & CVAR_LOCALONLY) ? FILTER_CVAR_RESTRICTED : FILTER_CVAR_ALLOWED;
	return FILTER_FORWARD;
}

// Puts text in front of the buffer with every line marked as filtered.
static void Cbuf_InsertFiltered(const char *text)
{
	char marked[MAX_CMD_LINE * 3], line[MAX_CMD_LINE];
	int used = 0, scanned;
	while (Cmd_TakeLine(&text, line, &scanned)) {
		const int len = Q_strlen(line);
		if (!len)
			continue;
		if (scanned > MAX_FILTERED_LINE || used + len + 3 > (int)sizeof(marked)) {
			MsgDev(D_ERROR, "Cbuf_AddFilterText: overflow!\n");
			return;
		}
		marked[used++] = CMD_FILTERED_MARK;
		Q_memcpy(marked + used, line, len);
		used += len;
		marked[used++] = '\n';
	}
	marked[used] = '\0';
	Cbuf_InsertText(marked);
}

static void Cmd_RunAlias(cmdalias_t *alias, qboolean filtered)
{
	if (++cbuf_expansions > MAX_ALIAS_EXPANSIONS) {
		if (!cbuf_expansions_warned)
			MsgDev(D_WARN, "Cbuf_Execute: more than %i alias expansions in one run, alias %s ignored.\n",
				MAX_ALIAS_EXPANSIONS, alias->name);
		cbuf_expansions_warned = true;
		return;
	}
	if (filtered)
		Cbuf_InsertFiltered(alias->value);
	else
		Cbuf_InsertText(alias->value);
}

static qboolean Cmd_ScriptingOn(void)
{
	if (!cmd_scripting) {
		convar_t *var = Cvar_FindVar("cmd_scripting");
		if (!var || (var->flags & (CVAR_USER_CREATED | CVAR_EXTDLL | CVAR_CLIENTDLL)))
			return Cvar_VariableInteger("cmd_scripting") != 0;
		cmd_scripting = var;
	}
	return cmd_scripting->integer != 0;
}

static void Cmd_ExecuteLine(const char *text, cmd_source_t source, qboolean filtered)
{
	if (!text)
		return;
	cmd_condlevel = 0;
	cmd_source = source;
	if (Cmd_ScriptingOn()) {
		// static, so that Cmd_Args stays valid after the call as it does without scripting
		static char expanded[MAX_CMD_LINE];
		char work[MAX_CMD_LINE];
		Cmd_ExpandVars(text, work, sizeof(work), filtered);
		const char *p = work;
		for (; *p == ':'; p++) {
			if (!Cmd_CondBit(cmd_condlevel))
				return;
			cmd_condlevel++;
		}
		Q_strncpy(expanded, p, sizeof(expanded));
		text = expanded;
	}
	Cmd_TokenizeString(text);
	if (!cmd_argc)
		return;

	if (filtered) {
		cmdalias_t *alias;
		const filter_verdict_t verdict = Cmd_FilterVerdict(&alias);
		if (verdict == FILTER_ALIAS) {
			Cmd_RunAlias(alias, true);
			return;
		}
		if (!filter_verdicts[verdict].queued) {
			MsgDev(D_NOTE, "AddFilterText(%s): %s\n", filter_verdicts[verdict].note, text);
			return;
		}
	}

	base_command_t *cmd, *alias, *cvar;
	BaseCmd_FindAll(cmd_argv[0], &cmd, &alias, &cvar);
	if (alias)
		Cmd_RunAlias((cmdalias_t *)alias, filtered);
	else if (cmd && ((cmd_t *)cmd)->function)
		((cmd_t *)cmd)->function();
	else
		Cvar_Command((convar_t *)cvar);
}

void Cmd_ExecuteString(const char *text, cmd_source_t source)
{
	Cmd_ExecuteLine(text, source, false);
}

// Keeps the tokens of a running handler while the filter tokenizes its own lines above them.
typedef struct
{
	int argc;
	char *argv[MAX_CMD_TOKENS];
	const char *args;
	int base, end;
} cmd_tokens_t;

static void Cmd_SaveTokens(cmd_tokens_t *saved)
{
	saved->argc = cmd_argc;
	Q_memcpy(saved->argv, cmd_argv, sizeof(cmd_argv));
	saved->args = cmd_args;
	saved->base = cmd_tokenbase;
	saved->end = cmd_tokenend;
	cmd_tokenbase = cmd_tokenend;
	Cmd_ClearTokens();
}

static void Cmd_RestoreTokens(const cmd_tokens_t *saved)
{
	cmd_argc = saved->argc;
	Q_memcpy(cmd_argv, saved->argv, sizeof(cmd_argv));
	cmd_args = saved->args;
	cmd_tokenbase = saved->base;
	cmd_tokenend = saved->end;
}

static void Cbuf_AddFilterLines(const char *text)
{
	char line[MAX_CMD_LINE + 1];
	int scanned;
	while (Cmd_TakeLine(&text, line + 1, &scanned)) {
		if (scanned > MAX_FILTERED_LINE) {
			MsgDev(D_ERROR, "Cbuf_AddFilterText: overflow!\n");
			return;
		}
		char *cmdline = line + 1;
		if (!cmdline[0])
			continue;
		Q_strncat(cmdline, "\n", MAX_CMD_LINE);
		Cmd_TokenizeString(cmdline);
		if (!cmd_argc)
			continue;
		cmdalias_t *alias;
		const filter_verdict_t verdict = Cmd_FilterVerdict(&alias);
		if (verdict == FILTER_ALIAS) {
			MsgDev(D_NOTE, "AddFilterText(alias): %s => %s", alias->name, alias->value);
			aliasDepth++;
			Cbuf_AddFilterText(alias->value);
			aliasDepth--;
			continue;
		}
		MsgDev(D_NOTE, "AddFilterText(%s): %s", filter_verdicts[verdict].note, cmdline);
		if (filter_verdicts[verdict].queued) {
			line[0] = CMD_FILTERED_MARK;
			Cbuf_AddText(line);
		}
	}
}

void Cbuf_AddFilterText(const char *text)
{
	Assert(text);
	if (aliasDepth > 2) {
		MsgDev(D_NOTE, "AddFilterText(alias, recursion)\n");
		return;
	}
	// text left unterminated at the end of the buffer would run together with the first line
	if (cmd_text.cursize > 0) {
		const char last = cmd_text.data[cmd_text.cursize - 1];
		if (last != '\n' && last != '\r')
			Cbuf_AddText("\n");
	}
	cmd_tokens_t saved;
	Cmd_SaveTokens(&saved);
	Cbuf_AddFilterLines(text);
	Cmd_RestoreTokens(&saved);
}

/*
==============================================================================
Script commands
==============================================================================
*/

static void Cmd_Wait_f(void)
{
	cmd_wait = true;
}

static void Cmd_Echo_f(void)
{
	for (int i = 1; i < Cmd_Argc(); i++)
		Msg("%s ", Cmd_Argv(i));
	Msg("\n");
}

static void Cmd_If_f(void)
{
	Cmd_SetCondBit(cmd_condlevel, false);
	if (Cmd_Argc() == 1) {
		static const char *const usage[] = {
			"Usage: if <op1> [ <operator> <op2> ]\n", ":<action1>\n", ":<action2>\n", "else\n", ":<action3>\n",
			"operands are string or float values\n", "and substituted cvars like '$cl_lw'\n",
			"operator is '='', '==', '>', '<', '>=', '<=' or '!='\n",
		};
		for (const char *line : usage)
			Msg("%s", line);
		return;
	}
	if (Cmd_Argc() == 2) {
		Cmd_SetCondBit(cmd_condlevel, Q_atof(Cmd_Argv(1)) != 0.0f);
		return;
	}
	if (Cmd_Argc() != 4)
		return;
	const char *op1 = Cmd_Argv(1), *op = Cmd_Argv(2), *op2 = Cmd_Argv(3);
	const float x = Q_atof(op1), y = Q_atof(op2);
	if (!op[0])
		return;
	qboolean b = false;
	if (op[0] == '=' || op[1] == '=')
		b = !Q_strcmp(op1, op2) || (x == y && !(x == 0.0f && y == 0.0f));
	if (op[0] == '!')
		b = !b;
	else if (op[0] == '>')
		b = b || x > y;
	else if (op[0] == '<')
		b = b || x < y;
	Cmd_SetCondBit(cmd_condlevel, b);
}

static void Cmd_Else_f(void)
{
	Cmd_SetCondBit(cmd_condlevel, !Cmd_CondBit(cmd_condlevel));
}

void Cmd_Null_f(void)
{
}

void Cmd_ForwardToServer(void)
{
	// a dedicated server has no server to forward to
}

// "+word" starts a command unless a digit follows; "+word" and "-word" end the arguments of one.
static qboolean Cmd_IsCommandWord(const char *w)
{
	return w[0] == '+' && !(w[1] >= '0' && w[1] <= '9');
}

static qboolean Cmd_IsOptionWord(const char *w)
{
	return (w[0] == '+' || w[0] == '-') && !(w[1] >= '0' && w[1] <= '9');
}

void Cmd_StuffCmds_f(void)
{
	if (Cmd_Argc() != 1) {
		Msg("Usage: stuffcmds : execute command line parameters\n");
		return;
	}
	if (host.stuffcmdsrun)
		return;
	host.stuffcmdsrun = true;

	char build[MAX_CMD_LINE] = "";
	const int limit = MAX_CMD_LINE - 1;
	for (int i = 1; i < host.argc; i++) {
		if (!host.argv[i] || !Cmd_IsCommandWord(host.argv[i]))
			continue;
		const char *command = host.argv[i] + 1;
		qboolean taken = Q_strlen(build) + Q_strlen(command) + 1 <= limit;
		if (taken)
			Q_strncat(build, command, sizeof(build));
		for (; i + 1 < host.argc && host.argv[i + 1] && !Cmd_IsOptionWord(host.argv[i + 1]); i++) {
			const char *arg = host.argv[i + 1];
			// blank, two quotes and the line end
			if (taken && Q_strlen(build) + Q_strlen(arg) + 4 > limit)
				taken = false;
			if (!taken)
				continue;
			Q_strncat(build, Q_strchr(arg, ' ') ? va(" \"%s\"", arg) : va(" %s", arg), sizeof(build));
		}
		if (Q_strlen(build) && build[Q_strlen(build) - 1] != '\n')
			Q_strncat(build, "\n", sizeof(build));
	}
	Cbuf_InsertText(build);
}

/*
==============================================================================
The registry
==============================================================================
*/

static void Cmd_AddCommandEx(const char *caller, const char *name, xcommand_t function, const char *desc, int flags)
{
	if (BaseCmd_Find(HM_CMD, name)) {
		MsgDev(D_INFO, "%s: %s already defined\n", caller, name);
		return;
	}
	const int len = Q_strlen(name);
	if (len > maxcmdnamelen)
		maxcmdnamelen = len;
	cmd_t *cmd = (cmd_t *)Mem_Alloc(host.mempool, sizeof(*cmd));
	cmd->name = copystring(name);
	cmd->desc = copystring(desc);
	cmd->function = function;
	cmd->flags = flags;
	cmd_t **link = &cmd_functions;
	while (*link && Q_strcmp((*link)->name, name) < 0)
		link = &(*link)->next;
	cmd->next = *link;
	*link = cmd;
	BaseCmd_Insert(HM_CMD, cmd, cmd->name);
}

static void Cmd_AddCommandChecked(const char *caller, const char *name, xcommand_t function, const char *desc, int flags)
{
	if (Cvar_FindVar(name)) {
		MsgDev(D_INFO, "%s: %s already defined as a var\n", caller, name);
		return;
	}
	Cmd_AddCommandEx(caller, name, function, desc, flags);
}

void Cmd_AddCommand(const char *name, xcommand_t function, const char *desc)
{
	Cmd_AddCommandChecked("Cmd_AddCommand", name, function, desc, 0);
}

void Cmd_AddRestrictedCommand(const char *name, xcommand_t function, const char *desc)
{
	Cmd_AddCommandChecked("Cmd_AddRestrictedCommand", name, function, desc, CMD_RESTRICTED);
}

void Cmd_AddGameCommand(const char *name, xcommand_t function)
{
	Cmd_AddCommandChecked("Cmd_AddGameCommand", name, function, "game command", CMD_GAME);
}

void Cmd_AddClientCommand(const char *name, xcommand_t function)
{
	Cmd_AddCommandChecked("Cmd_AddClientCommand", name, function, "client command", CMD_CLIENT);
}

static void Cmd_FreeCommand(cmd_t **link)
{
	cmd_t *cmd = *link;
	*link = cmd->next;
	BaseCmd_Remove(HM_CMD, cmd->name);
	Mem_Free(cmd->name);
	if (cmd->desc)
		Mem_Free(cmd->desc);
	Mem_Free(cmd);
}

void Cmd_RemoveCommand(const char *name)
{
	for (cmd_t **link = &cmd_functions; *link; link = &(*link)->next) {
		if (!Q_strcmp((*link)->name, name)) {
			Cmd_FreeCommand(link);
			return;
		}
	}
}

void Cmd_Unlink(int group)
{
	if ((group & CMD_GAME) && Cvar_VariableInteger("host_gameloaded")) {
		Msg("Can't unlink commands while game is loaded\n");
		return;
	}
	if ((group & CMD_CLIENT) && Cvar_VariableInteger("host_clientloaded")) {
		Msg("Can't unlink commands while client is loaded\n");
		return;
	}
	for (cmd_t **link = &cmd_functions; *link;) {
		if (!group || ((*link)->flags & group))
			Cmd_FreeCommand(link);
		else
			link = &(*link)->next;
	}
}

qboolean Cmd_Exists(const char *name)
{
	return BaseCmd_Find(HM_CMD, name) != NULL;
}

void Cmd_LookupCmds(const char *buffer, void *ptr, setpair_t callback)
{
	if (!callback)
		return;
	for (cmd_t *cmd = cmd_functions; cmd; cmd = cmd->next)
		callback(cmd->name, reinterpret_cast<const void *>(cmd->function), buffer ? buffer : cmd->desc, ptr);
	for (cmdalias_t *alias = cmd_alias; alias; alias = alias->next)
		callback(alias->name, alias->value, buffer, ptr);
}

cmdalias_t *Cmd_AliasGetList(void)
{
	return cmd_alias;
}

cmd_t *Cmd_GetFirstFunctionHandle(void)
{
	return cmd_functions;
}

cmd_t *Cmd_GetNextFunctionHandle(cmd_t *cmd)
{
	return cmd ? cmd->next : NULL;
}

const char *Cmd_GetName(cmd_t *cmd)
{
	return cmd ? cmd->name : NULL;
}

/*
==============================================================================
Aliases and listings
==============================================================================
*/

static void Cmd_Alias_f(void)
{
	if (Cmd_Argc() == 1) {
		Msg("Current alias commands:\n");
		for (cmdalias_t *a = cmd_alias; a; a = a->next)
			Msg("^2%s^7 : ^3%s^7\n", a->name, a->value);
		return;
	}
	const char *name = Cmd_Argv(1);
	if (Q_strlen(name) >= MAX_ALIAS_NAME) {
		Msg("Alias name is too long\n");
		return;
	}

	char text[MAX_CMD_LINE] = "";
	for (int i = 2; i < Cmd_Argc(); i++) {
		if (i > 2)
			Q_strncat(text, " ", sizeof(text));
		Q_strncat(text, Cmd_Argv(i), sizeof(text));
	}
	Q_strncat(text, "\n", sizeof(text));
	if (Q_strlen(text) == sizeof(text) - 1)
		text[sizeof(text) - 2] = '\n';

	// the same name in other case is the same alias, as it is when typed
	cmdalias_t *a = (cmdalias_t *)BaseCmd_Find(HM_CMDALIAS, name);
	if (a) {
		Mem_Free(a->value);
		a->value = copystring(text);
		return;
	}
	a = (cmdalias_t *)Mem_Alloc(host.mempool, sizeof(*a));
	Q_strncpy(a->name, name, sizeof(a->name));
	a->value = copystring(text);
	cmdalias_t **link = &cmd_alias;
	while (*link && Q_strcmp((*link)->name, name) < 0)
		link = &(*link)->next;
	a->next = *link;
	*link = a;
	BaseCmd_Insert(HM_CMDALIAS, a, a->name);
}

static void Cmd_UnAlias_f(void)
{
	if (Cmd_Argc() == 1) {
		Msg("Usage: unalias alias1 [alias2 ...]\n");
		return;
	}
	for (int i = 1; i < Cmd_Argc(); i++) {
		const char *name = Cmd_Argv(i);
		cmdalias_t **link = &cmd_alias;
		while (*link && Q_strcmp((*link)->name, name))
			link = &(*link)->next;
		if (!*link) {
			Msg("unalias: %s alias not found\n", name);
			continue;
		}
		cmdalias_t *a = *link;
		*link = a->next;
		BaseCmd_Remove(HM_CMDALIAS, a->name);
		Mem_Free(a->value);
		Mem_Free(a);
	}
}

static qboolean Cmd_IsPattern(const char *filter)
{
	return Q_strchr(filter, '*') || Q_strchr(filter, '?');
}

static void Cmd_List_f(void)
{
	const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : NULL;
	const qboolean pattern = filter && Cmd_IsPattern(filter);
	int shown = 0, total = 0;
	for (cmd_t *cmd = cmd_functions; cmd; cmd = cmd->next, total++) {
		if (cmd->name[0] == '@')
			continue;
		if (pattern && !matchpattern_with_separator(cmd->name, filter, false, "", false))
			continue;
		if (filter && !pattern && Q_strncmp(cmd->name, filter, Q_strlen(filter)))
			continue;
		Msg("%-*s %s\n", maxcmdnamelen, cmd->name, cmd->desc ? cmd->desc : "");
		shown++;
	}
	const char *s = shown > 1 ? "s" : "";
	if (!filter)
		Msg("\n%i command%s\n", shown, s);
	else if (pattern)
		Msg("\n%i command%s matching \"%s\"\n", shown, s, filter);
	else
		Msg("\n%i command%s beginning with \"%s\"\n", shown, s, filter);
	Msg("%i total commands\n", total);
}

static qboolean Cmd_AproposMatch(const char *text, const char *pattern, const char *separators)
{
	return text && matchpattern_with_separator(text, pattern, true, separators, false);
}

static void Cmd_Apropos_f(void)
{
	if (Cmd_Argc() < 2) {
		Msg("usage: apropos <string>\n");
		return;
	}
	char pattern[MAX_CMD_LINE];
	const char *args = Cmd_Args() ? Cmd_Args() : "";
	Q_snprintf(pattern, sizeof(pattern), Cmd_IsPattern(args) ? "%s" : "*%s*", args);

	int count = 0;
	for (convar_t *var = cvar_vars; var; var = var->next) {
		if (var->name[0] == '@')
			continue;
		const qboolean game = (var->flags & CVAR_EXTDLL) != 0;
		const char *desc = game ? "game cvar" : var->description ? var->description : "user cvar";
		if (!Cmd_AproposMatch(var->name, pattern, "") && !Cmd_AproposMatch(desc, pattern, ""))
			continue;
		Msg("cvar ^3%s^7 is \"%s\" [\"%s\"] %s\n", var->name, var->string, game ? "" : var->reset_string, desc);
		count++;
	}
	for (cmd_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
		if (cmd->name[0] == '@')
			continue;
		if (!Cmd_AproposMatch(cmd->name, pattern, "") && !Cmd_AproposMatch(cmd->desc, pattern, ""))
			continue;
		Msg("command ^2%s^7: %s\n", cmd->name, cmd->desc ? cmd->desc : "");
		count++;
	}
	for (cmdalias_t *a = cmd_alias; a; a = a->next) {
		if (!Cmd_AproposMatch(a->name, pattern, "") && !Cmd_AproposMatch(a->value, pattern, "\n"))
			continue;
		Msg("alias ^5%s^7: %s", a->name, a->value);
		count++;
	}
	Msg("\n%i result%s\n\n", count, count > 1 ? "s" : "");
}

/*
==============================================================================
Start-up and shutdown
==============================================================================
*/

static const struct
{
	const char *name;
	xcommand_t function;
	const char *desc; // NULL: the stuffcmds text, which names the module
	qboolean restricted;
} cmd_commands[] = {
	{ "echo", Cmd_Echo_f, "print a message to the console (useful in scripts)", false },
	{ "wait", Cmd_Wait_f, "make script execution wait until next rendered frame", false },
	{ "cmdlist", Cmd_List_f, "display all console commands beginning with the specified prefix or matching the specified wildcard pattern", false },
	{ "apropos", Cmd_Apropos_f, "lists all console variables/commands/aliases containing the specified string in the name or description", false },
	{ "stuffcmds", Cmd_StuffCmds_f, NULL, true },
	{ "cmd", Cmd_ForwardToServer, "send a console commandline to the server", false },
	{ "alias", Cmd_Alias_f, "create a script function, without arguments show the list of all aliases", false },
	{ "unalias", Cmd_UnAlias_f, "remove a script function", false },
	{ "if", Cmd_If_f, "compare and set condition bits", false },
	{ "else", Cmd_Else_f, "invert condition bit", false },
};

void Cmd_Init(void)
{
	// a restarted run starts over: the records of the last one went with its pool
	cmd_functions = NULL;
	cmd_alias = NULL;
	maxcmdnamelen = 0;
	cmd_cond = 0;
	cmd_condlevel = 0;
	cmd_tokenbase = 0;
	Cmd_ClearTokens();
	cmd_scripting = NULL;
	cmd_wait = false;
	aliasDepth = 0;
	cvar_vars = NULL;
	Cbuf_Init();

	for (const auto &c : cmd_commands) {
		const char *desc = c.desc ? c.desc : va("execute commandline parameters (must be present in %s.rc script)", SI.ModuleName);
		if (c.restricted)
			Cmd_AddRestrictedCommand(c.name, c.function, desc);
		else
			Cmd_AddCommand(c.name, c.function, desc);
	}
}

void Cmd_Shutdown(void)
{
	Cmd_ClearTokens();
}
