// cmd.h — the console language: registered commands and aliases, the command buffer that all
// console text goes through, the tokenizer and the executor.
#pragma once
#include "talvex_types.h"

#define MAX_CMD_BUFFER 32768
#define MAX_CMD_LINE 1024
#define MAX_CMD_TOKENS 80
#define MAX_ALIAS_NAME 32

enum
{
	CMD_GAME = 0x1,       // registered by the game library
	CMD_CLIENT = 0x2,     // registered for the client library
	CMD_RESTRICTED = 0x4, // never runs from filtered text
};

typedef enum
{
	src_client = 0,
	src_command,
	src_server,
} cmd_source_t;

typedef void (*xcommand_t)(void);
// name, value (a handler address or a text), description, caller's pointer
typedef void (*setpair_t)(const char *name, const void *value, const char *desc, void *ptr);

typedef struct cmd_s cmd_t;

typedef struct cmdalias_s
{
	struct cmdalias_s *next;
	char name[MAX_ALIAS_NAME];
	char *value; // always ends with "\n"
} cmdalias_t;

extern cmd_source_t cmd_source;

// The command buffer.
// Binds the command buffer (MAX_CMD_BUFFER bytes) and empties it.
void Cbuf_Init(void);
// Drops all queued text.
void Cbuf_Clear(void);
// Appends text; text that does not fit is dropped with a warning.
void Cbuf_AddText(const char *text);
// Runs next; callers end the text with "\n".
void Cbuf_InsertText(const char *text);
// Text from the game library or a client: restricted commands and local-only cvars never run
// from it, whenever and however it is executed.
void Cbuf_AddFilterText(const char *text);
// Runs the queued lines in order until the buffer is empty or "wait" runs; an overlong line is
// skipped with a warning.
void Cbuf_Execute(void);

// One command line.
// Runs one line: an alias, else a command, else the query or set of a cvar.
void Cmd_ExecuteString(const char *text, cmd_source_t source);
// Splits a line, up to its end, into at most 80 tokens for Cmd_Argc, Cmd_Argv and Cmd_Args.
void Cmd_TokenizeString(const char *text);
// Tokens of the last tokenized line.
int Cmd_Argc(void);
// Token arg, "" when out of range.
const char *Cmd_Argv(int arg);
// The line from the second token on; NULL with fewer than two tokens.
const char *Cmd_Args(void);

// The registry.
// Starts an empty registry, alias list, cvar list and buffer, then registers the script commands.
void Cmd_Init(void);
// Frees the current tokens.
void Cmd_Shutdown(void);
// Registers a command; a name that a command or a cvar holds already is refused with a note.
void Cmd_AddCommand(const char *name, xcommand_t function, const char *desc);
// The same, never run from filtered text.
void Cmd_AddRestrictedCommand(const char *name, xcommand_t function, const char *desc);
// The same for the game and client libraries (CMD_GAME, CMD_CLIENT).
void Cmd_AddGameCommand(const char *name, xcommand_t function);
void Cmd_AddClientCommand(const char *name, xcommand_t function);
// Removes the command of exactly that name, if any.
void Cmd_RemoveCommand(const char *name);
// Removes the commands with a flag of group (all for 0); refused while the game or client
// library that group names is loaded.
void Cmd_Unlink(int group);
// Whether a command (not an alias or a cvar) has that name, case-blind.
qboolean Cmd_Exists(const char *name);
// Calls callback for every command (its handler, then buffer or its description) and every alias
// (its text, then buffer).
void Cmd_LookupCmds(const char *buffer, void *ptr, setpair_t callback);
// The aliases in name order.
cmdalias_t *Cmd_AliasGetList(void);
// The commands in name order: the first, then the next of each; NULL at the end.
cmd_t *Cmd_GetFirstFunctionHandle(void);
cmd_t *Cmd_GetNextFunctionHandle(cmd_t *cmd);
// A command's name; NULL for NULL.
const char *Cmd_GetName(cmd_t *cmd);

// Handlers shared with other modules.
// stuffcmds: queues the command line's "+command args" in front of the buffer, once per run.
void Cmd_StuffCmds_f(void);
// Does nothing.
void Cmd_Null_f(void);
// cmd: a dedicated server has no server to forward to, so it does nothing.
void Cmd_ForwardToServer(void);
