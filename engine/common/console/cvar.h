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

// Starts an empty list with the four info markers and registers the cvar commands (restricted).
void Cvar_Init(void);
// Finds or creates an engine cvar; an existing one gains the flags, takes the description, applies
// its latched value; a game-library one is answered with the engine record that follows it.
// NULL when the name is a command's or an invalid info-cvar name.
convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description);
// Links a game-library cvar_t, which takes over an engine cvar of that name and its value; a name
// that the game library or a command holds already is refused.
void Cvar_RegisterVariable(cvar_t *var);
// Sets a value (NULL: the default) and returns the record, NULL for an invalid name. An unknown
// name is created; unforced sets of engine cvars obey the read-only, init, latch and cheat flags.
convar_t *Cvar_Set2(const char *name, const char *value, qboolean force);
// A forced set.
convar_t *Cvar_Set(const char *name, const char *value);
// An unforced set: the flag rules apply.
convar_t *Cvar_SetLatched(const char *name, const char *value);
// Back to the default, under the flag rules.
convar_t *Cvar_Reset(const char *name);
// A forced set to the number as text ("%i" for whole values).
void Cvar_SetFloat(const char *name, float value);
// Sets the value and replaces the flags (CVAR_EXTDLL stays) whatever they were; creates the cvar
// when it is missing.
void Cvar_FullSet(const char *name, const char *value, int flags);
// The game library's set: refused silently for read-only, init, latched and render cvars, and
// for cheat cvars while sv_cheats is off.
void Cvar_DirectSet(cvar_t *var, const char *value);
// The record of a game-library cvar is only a cvar_t: check CVAR_EXTDLL before reading past `next`.
convar_t *Cvar_FindVar(const char *name);
// The value of a cvar as a number or text; 0 or "" when there is none.
float Cvar_VariableValue(const char *name);
int Cvar_VariableInteger(const char *name);
const char *Cvar_VariableString(const char *name);
// The sorted list as the game library sees it.
cvar_t *Cvar_GetList(void);
// A cvar's name; NULL for NULL.
const char *Cvar_GetName(cvar_t *cvar);
// Calls callback(name, value, buffer or description, ptr) for every cvar with a flag of checkbit
// (every cvar for 0).
void Cvar_LookupVars(int checkbit, const char *buffer, void *ptr, setpair_t callback);
// The tokenized console line that names var: with an argument an unforced set, else its value
// printed (passwords hidden). False for a NULL var.
qboolean Cvar_Command(convar_t *var);
// False for NULL or a double quote; a name (isvalue false) may not hold '\' or ';' either.
qboolean Cvar_ValidateString(const char *text, qboolean isvalue);
// While sv_cheats (its waiting value when latched) is off, cheat cvars go to their defaults and
// keep their values for when it comes on; force counts as on.
void Cvar_SetCheatState(qboolean force);
// Removes the client library's cvars; refused while that library is loaded.
void Cvar_Unlink(void);
