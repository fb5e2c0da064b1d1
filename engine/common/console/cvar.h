// cvar.h — console variables: the engine's convar_t and the game library's cvar_t in one sorted
// list and in the name index, their flag rules, and the commands that list, set and latch them.
#pragma once
#include "cvardef.h"
#include "cmd.h"

// The first five fields are laid out as in cvar_t: the game library reads engine cvars through
// its own record type.
typedef struct convar_s
{
	char *name;
	char *string;
	int flags;
	float value;
	struct convar_s *next;
	int integer;
	qboolean modified;
	char *reset_string;
	char *latched_string;
	char *description;
} convar_t;

// Sorted by name; a record with CVAR_EXTDLL is only a cvar_t.
extern convar_t *cvar_vars;
// Hidden markers, modified whenever a cvar of their kind changes; their readers clear them.
extern convar_t *userinfo, *physinfo, *serverinfo, *renderinfo;

void Cvar_Init(void);
convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description);
void Cvar_RegisterVariable(cvar_t *var);
convar_t *Cvar_Set2(const char *name, const char *value, qboolean force);
convar_t *Cvar_Set(const char *name, const char *value);
convar_t *Cvar_SetLatched(const char *name, const char *value);
convar_t *Cvar_Reset(const char *name);
void Cvar_SetFloat(const char *name, float value);
void Cvar_FullSet(const char *name, const char *value, int flags);
void Cvar_DirectSet(cvar_t *var, const char *value);
// The record of a game-library cvar is only a cvar_t: check CVAR_EXTDLL before reading past `next`.
convar_t *Cvar_FindVar(const char *name);
float Cvar_VariableValue(const char *name);
int Cvar_VariableInteger(const char *name);
const char *Cvar_VariableString(const char *name);
cvar_t *Cvar_GetList(void);
const char *Cvar_GetName(cvar_t *cvar);
void Cvar_LookupVars(int checkbit, const char *buffer, void *ptr, setpair_t callback);
qboolean Cvar_Command(convar_t *var);
qboolean Cvar_ValidateString(const char *text, qboolean isvalue);
void Cvar_SetCheatState(qboolean force);
void Cvar_Unlink(void);
