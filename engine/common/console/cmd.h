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
void Cbuf_Init(void);
void Cbuf_Clear(void);
void Cbuf_AddText(const char *text);
// Runs next; callers end the text with "\n".
void Cbuf_InsertText(const char *text);
// Text from the game library or a client: restricted commands and local-only cvars never run
// from it, whenever and however it is executed.
void Cbuf_AddFilterText(const char *text);
void Cbuf_Execute(void);

// One command line.
void Cmd_ExecuteString(const char *text, cmd_source_t source);
void Cmd_TokenizeString(const char *text);
int Cmd_Argc(void);
const char *Cmd_Argv(int arg);
const char *Cmd_Args(void);

// The registry.
void Cmd_Init(void);
void Cmd_Shutdown(void);
void Cmd_AddCommand(const char *name, xcommand_t function, const char *desc);
void Cmd_AddRestrictedCommand(const char *name, xcommand_t function, const char *desc);
void Cmd_AddGameCommand(const char *name, xcommand_t function);
void Cmd_AddClientCommand(const char *name, xcommand_t function);
void Cmd_RemoveCommand(const char *name);
void Cmd_Unlink(int group);
qboolean Cmd_Exists(const char *name);
void Cmd_LookupCmds(const char *buffer, void *ptr, setpair_t callback);
cmdalias_t *Cmd_AliasGetList(void);
cmd_t *Cmd_GetFirstFunctionHandle(void);
cmd_t *Cmd_GetNextFunctionHandle(cmd_t *cmd);
const char *Cmd_GetName(cmd_t *cmd);

// Handlers shared with other modules.
void Cmd_StuffCmds_f(void);
void Cmd_Null_f(void);
void Cmd_ForwardToServer(void);
