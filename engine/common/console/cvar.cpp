// Console variables: find or create, the flag rules of every kind of set, the game library's
// records, latching, the info markers and the console commands over them.
#include <math.h>
#include "common.h"
#include "base_cmd.h"
#include "cvar.h"

// Keeps the console variables in one list sorted by name, mirrored by the BaseCmd index that
// lookups use, so linking and unlinking must touch both. Cvar_Get creates or adopts a variable,
// and most sets go through Cvar_Set2, which applies the flag rules before a value is stored. Full
// engine records and shorter game library records share the list, told apart by CVAR_EXTDLL. A
// value that may not apply yet waits in latched_string until a latch step moves it in. Cvar_Init
// must run first, because it empties the list and creates the info markers.
convar_t *cvar_vars;

// Set whenever a cvar of their kind changes; the server reads and clears them.
convar_t *userinfo, *physinfo, *serverinfo, *renderinfo;

// Engine records whose name the game library registered too. The game's record takes their
// place in the list and the index, but engine code keeps pointers to them, so they stay alive
// and follow every value the game's record gets; they come back when the game unlinks its cvars.
static convar_t *cvar_shadows;

// A game record has only the fields of cvar_t. Code that wants integer, modified, reset_string,
// latched_string or description has to test this first, or it would reach past the library's
// memory.
static qboolean Cvar_IsGame(const convar_t *var)
{
	return (var->flags & CVAR_EXTDLL) != 0;
}

// The copy is made before the old text is freed, because text may point into the very string being
// replaced.
static void Cvar_ReplaceText(char **field, const char *text)
{
	char *old = *field;
	*field = copystring(text);
	if (old)
		Mem_Free(old);
}

// The field is cleared as well as freed, since a non-NULL latched_string is later read as a
// waiting value.
static void Cvar_FreeText(char **field)
{
	if (*field)
		Mem_Free(*field);
	*field = NULL;
}

static void Cvar_Link(convar_t *var)
{
	// link addresses the pointer to be changed, so inserting at the head of the list needs no
	// separate case.
	convar_t **link = &cvar_vars;
	while (*link && Q_strcmp((*link)->name, var->name) < 0)
		link = &(*link)->next;
	var->next = *link;
	*link = var;
	BaseCmd_Insert(HM_CVAR, var, var->name);
}

// link must be the pointer that leads to the record. Afterwards it leads to the successor, so a
// loop that removes records must not advance it. The index entry is removed by name, so the name
// must still be valid here.
static void Cvar_Detach(convar_t **link)
{
	convar_t *var = *link;
	*link = var->next;
	var->next = NULL;
	BaseCmd_Remove(HM_CVAR, var->name);
}

// For engine records only: a game record's memory and name belong to the game library. The record
// must be out of the list and the index before this call.
static void Cvar_FreeRecord(convar_t *var)
{
	Cvar_FreeText(&var->name);
	Cvar_FreeText(&var->string);
	Cvar_FreeText(&var->reset_string);
	Cvar_FreeText(&var->latched_string);
	Cvar_FreeText(&var->description);
	Mem_Free(var);
}

// Returns the pointer that leads to the matching shadow, so a caller can read it or unlink it.
// With no match that pointer holds NULL. Names are compared without regard to case.
static convar_t **Cvar_FindShadowLink(const char *name)
{
	convar_t **link = &cvar_shadows;
	while (*link && Q_stricmp((*link)->name, name))
		link = &(*link)->next;
	return link;
}

static void Cvar_MarkInfo(int flags)
{
	static const struct { int flag; convar_t **marker; } markers[] = {
		{ CVAR_USERINFO, &userinfo }, { CVAR_PHYSICINFO, &physinfo },
		{ CVAR_SERVERINFO, &serverinfo }, { CVAR_RENDERINFO, &renderinfo },
	};
	// A marker is NULL until Cvar_Init has created its cvar, hence the second test.
	for (const auto &m : markers)
		if ((flags & m.flag) && *m.marker)
			(*m.marker)->modified = true;
}

// Every change of a value ends here, so the text, both numbers and the modified flag always
// agree, and a shadowed engine record follows its game record.
static void Cvar_StoreValue(convar_t *var, const char *value, qboolean mark)
{
	if (mark)
		Cvar_MarkInfo(var->flags);
	Cvar_ReplaceText(&var->string, value);
	var->value = Q_atof(var->string);
	// integer and modified lie outside a game record, so only engine records get them here. For a
	// game record they are written to its shadow instead, if it has one.
	if (!Cvar_IsGame(var)) {
		var->integer = Q_atoi(var->string);
		var->modified = true;
		return;
	}
	convar_t *shadow = *Cvar_FindShadowLink(var->name);
	if (shadow) {
		Cvar_ReplaceText(&shadow->string, var->string);
		shadow->value = var->value;
		shadow->integer = Q_atoi(var->string);
		shadow->modified = true;
	}
}

// Drops control characters; a text of nothing else becomes "default". The result is a pool copy.
static char *Cvar_Printable(const char *value)
{
	char *text = copystring(value);
	char *out = text;
	// The cast to byte keeps characters above 127, which would be negative in a signed char and
	// fail the test. A tab between a and b is dropped and leaves "ab".
	for (const char *in = value; *in; in++)
		if ((byte)*in >= 32)
			*out++ = *in;
	*out = '\0';
	if (!text[0])
		Cvar_ReplaceText(&text, "default");
	return text;
}

// Stores value unless it is the current text; printable-only cvars are filtered first.
static void Cvar_StoreFiltered(convar_t *var, const char *value)
{
	char *filtered = (var->flags & CVAR_PRINTABLEONLY) ? Cvar_Printable(value) : NULL;
	if (filtered)
		value = filtered;
	// The comparison uses the filtered text, so input that differs from the current value only by
	// control characters leaves the modified flag and the markers alone.
	if (Q_strcmp(value, var->string))
		Cvar_StoreValue(var, value, true);
	if (filtered)
		Mem_Free(filtered);
}

// Double quotes are refused everywhere, backslash and semicolon only in names. NULL is invalid for
// both.
qboolean Cvar_ValidateString(const char *text, qboolean isvalue)
{
	if (!text || Q_strchr(text, '"'))
		return false;
	return isvalue || (!Q_strchr(text, '\\') && !Q_strchr(text, ';'));
}

convar_t *Cvar_FindVar(const char *name)
{
	return name ? (convar_t *)BaseCmd_Find(HM_CVAR, name) : NULL;
}

// The engine's own record for a name that the game library holds: found, or made to follow it.
static convar_t *Cvar_ShadowOf(convar_t *game, const char *value, int flags, const char *description)
{
	convar_t *shadow = *Cvar_FindShadowLink(game->name);
	if (!shadow) {
		shadow = (convar_t *)Mem_Alloc(host.mempool, sizeof(*shadow));
		shadow->name = copystring(game->name);
		shadow->string = copystring(game->string);
		shadow->value = game->value;
		// The number is parsed from the text because the game record has no integer field to copy.
		shadow->integer = Q_atoi(game->string);
		// The default is the one the engine caller asked for, while the current value above comes
		// from the game's record.
		shadow->reset_string = copystring(value);
		shadow->modified = true;
		shadow->next = cvar_shadows;
		cvar_shadows = shadow;
	}
	shadow->flags |= flags;
	if (description)
		Cvar_ReplaceText(&shadow->description, description);
	return shadow;
}

static convar_t *Cvar_Create(const char *name, const char *value, int flags, const char *description)
{
	convar_t *var = (convar_t *)Mem_Alloc(host.mempool, sizeof(*var));
	var->name = copystring(name);
	var->string = copystring(value);
	var->reset_string = copystring(value);
	var->description = copystring(description);
	var->value = Q_atof(var->string);
	var->integer = Q_atoi(var->string);
	var->flags = flags;
	var->modified = true;
	Cvar_Link(var);
	return var;
}

// Returns the record engine code may keep. For a name the game library holds, that is the shadow,
// not the record in the list. NULL means the name was refused, so callers must check when the name
// is not known to be good.
convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description)
{
	Assert(name != NULL);
	if (!value)
		value = "0";
	if (flags & (CVAR_USERINFO | CVAR_SERVERINFO | CVAR_PHYSICINFO)) {
		if (!Cvar_ValidateString(name, false)) {
			MsgDev(D_ERROR, "invalid info cvar name string %s\n", name);
			return NULL;
		}
		if (!Cvar_ValidateString(value, true)) {
			MsgDev(D_WARN, "invalid cvar value string: %s\n", value);
			value = "0";
		}
	}
	// Commands and cvars share one set of names. A console line is tried as a command before it is
	// tried as a cvar, so a cvar of the same name could not be reached by typing it.
	if (Cmd_Exists(name)) {
		MsgDev(D_ERROR, "Cvar_Get: %s is a command\n", name);
		return NULL;
	}
	convar_t *var = Cvar_FindVar(name);
	if (!var)
		return Cvar_Create(name, value, flags, description);

	if (Cvar_IsGame(var)) {
		var->flags |= flags;
		// the game's record is only a cvar_t: engine code gets a full record that follows it
		return Cvar_ShadowOf(var, value, flags, description);
	}
	// A cvar first made by a console set is taken over by code: it keeps its current value but
	// gets the code's default. After "set foo 5", a Cvar_Get of foo with "1" leaves the value at 5
	// and the reset value at 1.
	if ((var->flags & CVAR_USER_CREATED) && !(flags & CVAR_USER_CREATED) && value[0]) {
		var->flags &= ~CVAR_USER_CREATED;
		Cvar_ReplaceText(&var->reset_string, value);
	}
	var->flags |= flags;
	if (!var->reset_string || !var->reset_string[0])
		Cvar_ReplaceText(&var->reset_string, value);
	if (var->latched_string) {
		// The waiting text is taken off the record before the forced set, because that set frees
		// latched_string and would otherwise free the value it is still reading.
		char *latched = var->latched_string;
		var->latched_string = NULL;
		Cvar_Set2(var->name, latched, true);
		Mem_Free(latched);
	}
	if (description)
		Cvar_ReplaceText(&var->description, description);
	return var;
}

// The library keeps ownership of the record, which is linked into the list in place, so it must
// stay in memory until Cvar_Unlink_f takes it out.
void Cvar_RegisterVariable(cvar_t *var)
{
	Assert(var != NULL && var->name != NULL);
	convar_t *game = (convar_t *)var;
	convar_t *old = Cvar_FindVar(var->name);
	if (old && Cvar_IsGame(old)) {
		MsgDev(D_ERROR, "Can't register variable %s, already defined\n", var->name);
		return;
	}
	if (old) {
		// the game's record takes the engine record's place and its current value
		var->string = copystring(old->string);
		var->value = Q_atof(var->string);
		var->flags |= CVAR_EXTDLL;
		// The walk has no end test because the index found old, and a record in the index is in
		// the list too.
		convar_t **link = &cvar_vars;
		while (*link != old)
			link = &(*link)->next;
		game->next = old->next;
		*link = game;
		BaseCmd_Replace(HM_CVAR, game, game->name);
		if (old->flags & CVAR_USER_CREATED) {
			// made by a set: no engine code holds it
			Cvar_FreeRecord(old);
		} else {
			// Its next pointer is reused for the shadow chain, which is why game->next had to be
			// copied from it first.
			old->next = cvar_shadows;
			cvar_shadows = old;
		}
		return;
	}
	if (Cmd_Exists(var->name)) {
		MsgDev(D_ERROR, "Cvar_Register: %s is a command\n", var->name);
		return;
	}
	// The library's own text is replaced by a pool copy, since a later set hands the old string to
	// Mem_Free.
	var->string = copystring(var->string ? var->string : "");
	var->flags |= CVAR_EXTDLL;
	var->value = Q_atof(var->string);
	Cvar_Link(game);
}

static qboolean Cvar_CheatsAllowed(void)
{
	return Cvar_VariableInteger("sv_cheats") != 0;
}

// Step of an unforced set for latched cvars.
static void Cvar_SetLatchedValue(convar_t *var, const char *value)
{
	// Asking again for the value that already waits changes nothing and prints nothing. A
	// different one replaces it, so only the latest request is kept.
	if (var->latched_string) {
		if (!Q_strcmp(var->latched_string, value))
			return;
		Cvar_FreeText(&var->latched_string);
	}
	// CVAR_LATCH waits only while host_serverstate is nonzero, otherwise the value is stored at
	// once. CVAR_LATCH_VIDEO waits regardless of the server.
	if ((var->flags & CVAR_LATCH) && Cvar_VariableInteger("host_serverstate")) {
		MsgDev(D_INFO, "%s will be changed upon restarting.\n", var->name);
	} else if (var->flags & CVAR_LATCH_VIDEO) {
		MsgDev(D_INFO, "%s will be changed upon restarting video.\n", var->name);
	} else {
		Cvar_StoreValue(var, value, false);
		return;
	}
	var->latched_string = copystring(value);
	var->modified = true;
}

// Returns the record even when the set is refused, so a non-NULL result does not mean that the
// value changed. An unknown name is created, and only an unforced set marks it CVAR_USER_CREATED.
convar_t *Cvar_Set2(const char *name, const char *value, qboolean force)
{
	if (!Cvar_ValidateString(name, false)) {
		MsgDev(D_ERROR, "Invalid cvar name string: %s\n", name);
		return NULL;
	}
	convar_t *var = Cvar_FindVar(name);
	if (!var)
		return Cvar_Get(name, value, force ? 0 : CVAR_USER_CREATED, NULL);

	// Game records skip the flag rules below. They also have no reset_string, so a NULL value
	// means "0" for them rather than a return to the default.
	if (Cvar_IsGame(var)) {
		if (!value)
			value = "0";
		if (Q_strcmp(value, var->string))
			Cvar_StoreFiltered(var, value);
		return var;
	}
	if (!value)
		value = var->reset_string ? var->reset_string : "";
	if (!Q_strcmp(value, var->string))
		return var;
	if (force) {
		// A forced set also discards a waiting value, which would otherwise overwrite this one at
		// the next latch.
		Cvar_FreeText(&var->latched_string);
	} else if (var->flags & (CVAR_READ_ONLY | CVAR_GLCONFIG)) {
		MsgDev(D_INFO, "%s is read only.\n", name);
		return var;
	} else if (var->flags & CVAR_INIT) {
		MsgDev(D_INFO, "%s is write protected.\n", name);
		return var;
	} else if (var->flags & (CVAR_LATCH | CVAR_LATCH_VIDEO)) {
		Cvar_SetLatchedValue(var, value);
		return var;
	} else if ((var->flags & CVAR_CHEAT) && !Cvar_CheatsAllowed()) {
		MsgDev(D_INFO, "%s is cheat protected.\n", name);
		return var;
	}
	Cvar_StoreFiltered(var, value);
	return var;
}

convar_t *Cvar_Set(const char *name, const char *value)
{
	return Cvar_Set2(name, value, true);
}

convar_t *Cvar_SetLatched(const char *name, const char *value)
{
	return Cvar_Set2(name, value, false);
}

convar_t *Cvar_Reset(const char *name)
{
	return Cvar_Set2(name, NULL, false);
}

// Whole numbers are written without decimals: 3.0 becomes "3" and 0.5 becomes "0.500000". Infinity
// passes the first test but fails the range test, so it is not cast to int.
void Cvar_SetFloat(const char *name, float value)
{
	// "%i" only where an int holds the value
	if (value == truncf(value) && fabsf(value) < 2147483520.0f)
		Cvar_Set(name, va("%i", (int)value));
	else
		Cvar_Set(name, va("%f", value));
}

// Stores without consulting the flags, then replaces them with the given ones. Callers that only
// want to change the value pass var->flags back in.
void Cvar_FullSet(const char *name, const char *value, int flags)
{
	if (!value)
		value = "0";
	convar_t *var = Cvar_FindVar(name);
	if (!var) {
		Cvar_Get(name, value, flags, "");
		return;
	}
	Cvar_StoreValue(var, value, true);
	// CVAR_EXTDLL must survive, or a game record would from then on be treated as a full convar_t.
	var->flags = flags | (var->flags & CVAR_EXTDLL);
}

void Cvar_DirectSet(cvar_t *cvar, const char *value)
{
	if (!cvar)
		return;
	convar_t *var = (convar_t *)cvar;
	// The caller must pass the registered record itself, not a copy of it or a record that was
	// replaced in the index.
	Assert(Cvar_FindVar(var->name) == var);
	if (!value)
		value = "0";
	if (!Cvar_ValidateString(value, true)) {
		MsgDev(D_WARN, "Invalid cvar value string: %s\n", value);
		value = "0";
	}
	// These kinds are refused without a message, unlike in Cvar_Set2, and nothing is latched for
	// later.
	if (var->flags & (CVAR_GLCONFIG | CVAR_LATCH_VIDEO | CVAR_READ_ONLY | CVAR_LATCH | CVAR_INIT | CVAR_RENDERINFO))
		return;
	if ((var->flags & CVAR_CHEAT) && !Cvar_CheatsAllowed())
		return;
	Cvar_StoreFiltered(var, value);
}

float Cvar_VariableValue(const char *name)
{
	const convar_t *var = Cvar_FindVar(name);
	return var ? var->value : 0.0f;
}

int Cvar_VariableInteger(const char *name)
{
	const convar_t *var = Cvar_FindVar(name);
	if (!var)
		return 0;
	// A game record has no integer field, so its text is parsed on each call.
	return Cvar_IsGame(var) ? Q_atoi(var->string) : var->integer;
}

// The result is the record's own text, not a copy. The next change of the cvar frees it, so a
// caller that needs it longer must copy it.
const char *Cvar_VariableString(const char *name)
{
	const convar_t *var = Cvar_FindVar(name);
	return var ? var->string : "";
}

cvar_t *Cvar_GetList(void)
{
	return (cvar_t *)cvar_vars;
}

const char *Cvar_GetName(cvar_t *cvar)
{
	return cvar ? cvar->name : NULL;
}

static const char *Cvar_Description(const convar_t *var, const char *buffer)
{
	if (buffer)
		return buffer;
	if (Cvar_IsGame(var))
		return "game cvar";
	return var->description ? var->description : "user cvar";
}

// A checkbit of 0 selects all cvars. The next pointer is read after the callback returns, so the
// callback must not remove the cvar it was given.
void Cvar_LookupVars(int checkbit, const char *buffer, void *ptr, setpair_t callback)
{
	if (!callback)
		return;
	for (convar_t *var = cvar_vars; var; var = var->next)
		if (!checkbit || (var->flags & checkbit))
			callback(var->name, var->string, Cvar_Description(var, buffer), ptr);
}

// Passwords never reach the console, the log or an rcon reply; whether one is set does.
static const char *Cvar_ShownValue(const convar_t *var)
{
	return (var->flags & CVAR_PROTECTED) && var->string[0] ? "***PROTECTED***" : var->string;
}

qboolean Cvar_Command(convar_t *var)
{
	if (!var)
		return false;
	// Only the first word after the name is used, so "foo 1 2" sets foo to 1. The cvar counts as
	// handled even if the set is refused.
	if (Cmd_Argc() >= 2)
		Cvar_Set2(var->name, Cmd_Argv(1), false);
	else if ((var->flags & CVAR_INIT) || Cvar_IsGame(var))
		Msg("%s: %s\n", var->name, Cvar_ShownValue(var));
	else
		Msg("%s: %s ( ^3%s^7 )\n", var->name, Cvar_ShownValue(var), var->reset_string);
	return true;
}

// The cheat part of a latch: cheat cvars go to their defaults while cheats are off, keeping
// the value they had, and get it back when cheats come on.
static void Cvar_ApplyCheats(qboolean cheats)
{
	for (convar_t *var = cvar_vars; var; var = var->next) {
		if (Cvar_IsGame(var) || !(var->flags & CVAR_CHEAT) || !var->reset_string || !var->reset_string[0])
			continue;
		if (!cheats) {
			// A value already put aside is kept, so running this twice with cheats off does not
			// lose it. With default 1 and value 3, the first run keeps 3 and sets 1, the second
			// still keeps 3, and cheats coming on bring 3 back.
			if (!var->latched_string)
				var->latched_string = copystring(var->string);
			Cvar_FullSet(var->name, var->reset_string, var->flags);
		} else if (var->latched_string) {
			char *latched = var->latched_string;
			var->latched_string = NULL;
			Cvar_FullSet(var->name, latched, var->flags);
			Mem_Free(latched);
		}
	}
}

// Answers for the state that will hold once latches are applied: a waiting value of sv_cheats
// counts before its current one.
static qboolean Cvar_LatchedCheats(const convar_t *sv_cheats)
{
	if (Cvar_IsGame(sv_cheats))
		return Q_atoi(sv_cheats->string) != 0;
	if (sv_cheats->latched_string)
		return Q_atoi(sv_cheats->latched_string) != 0;
	return sv_cheats->integer != 0;
}

// With force set, values put aside come back whatever sv_cheats says. Without it, a missing
// sv_cheats counts as cheats off.
void Cvar_SetCheatState(qboolean force)
{
	const convar_t *sv_cheats = Cvar_FindVar("sv_cheats");
	Cvar_ApplyCheats(force || (sv_cheats && Cvar_LatchedCheats(sv_cheats)));
}

// Gives every engine cvar with one of flags its waiting value.
static void Cvar_ApplyLatched(int flags)
{
	for (convar_t *var = cvar_vars; var; var = var->next) {
		if (Cvar_IsGame(var) || !(var->flags & flags) || !var->latched_string)
			continue;
		char *latched = var->latched_string;
		var->latched_string = NULL;
		Cvar_FullSet(var->name, latched, var->flags);
		Mem_Free(latched);
	}
}

// Client library cvars are engine-allocated, so unlike the game's they are freed whole. Pointers
// to them are dead after this call.
void Cvar_Unlink(void)
{
	if (Cvar_VariableInteger("host_clientloaded")) {
		MsgDev(D_NOTE, "Can't unlink cvars while client is loaded.\n");
		return;
	}
	for (convar_t **link = &cvar_vars; *link;) {
		convar_t *var = *link;
		if (Cvar_IsGame(var) || !(var->flags & CVAR_CLIENTDLL)) {
			link = &var->next;
			continue;
		}
		// Detaching already moves *link to the next record, so link stays where it is.
		Cvar_Detach(link);
		Cvar_FreeRecord(var);
	}
}

/*
==============================================================================
Console commands
==============================================================================
*/

static void Cvar_Set_f(void)
{
	if (Cmd_Argc() < 3) {
		Msg("Usage: set <variable> <value>\n");
		return;
	}
	// Further words join the value while the count stays within 77; the first word is always
	// taken whole, so a long value is never lost.
	char combined[MAX_CMD_LINE] = "";
	int count = 0;
	for (int i = 2; i < Cmd_Argc(); i++) {
		const int len = Q_strlen(Cmd_Argv(i)) + 1;
		// Each word counts its length plus one. Words of 40, 30 and 10 letters give 41, then 72,
		// and the third would make 83, so the value ends after the second. Later words are dropped
		// too, even short ones.
		if (i > 2 && count + len > 77)
			break;
		if (i > 2)
			Q_strncat(combined, " ", sizeof(combined));
		Q_strncat(combined, Cmd_Argv(i), sizeof(combined));
		count += len;
	}
	Cvar_Set2(Cmd_Argv(1), combined, false);
}

// set, then give the cvar an info flag and mark its marker
static void Cvar_SetInfo(const char *usage, int flag)
{
	if (Cmd_Argc() != 3) {
		Msg("%s", usage);
		return;
	}
	Cvar_Set_f();
	convar_t *var = Cvar_FindVar(Cmd_Argv(1));
	// No record exists when the name was invalid or belongs to a command.
	if (!var)
		return;
	var->flags |= flag;
	// The set above could only mark the flags the cvar had at that time, so a cvar that gains the
	// flag here still needs its marker raised.
	Cvar_MarkInfo(flag);
}

static void Cvar_SetU_f(void)
{
	Cvar_SetInfo("Usage: setu <variable> <value>\n", CVAR_USERINFO);
}

static void Cvar_SetP_f(void)
{
	Cvar_SetInfo("Usage: setp <variable> <value>\n", CVAR_PHYSICINFO);
}

static void Cvar_SetS_f(void)
{
	Cvar_SetInfo("Usage: sets <variable> <value>\n", CVAR_SERVERINFO);
}

static void Cvar_SetA_f(void)
{
	if (Cmd_Argc() < 3) {
		Msg("Usage: seta <variable> <value> [<description>]\n");
		return;
	}
	Cvar_Set_f();
	convar_t *var = Cvar_FindVar(Cmd_Argv(1));
	if (!var)
		return;
	var->flags |= CVAR_ARCHIVE;
	// A game record has no description field to replace.
	if (!Cvar_IsGame(var))
		Cvar_ReplaceText(&var->description, "user archive cvar");
}

static void Cvar_FullSetCmd(const char *usage, int flags)
{
	if (Cmd_Argc() != 3) {
		Msg("%s", usage);
		return;
	}
	// Cvar_FullSet replaces the flags rather than adding to them, so an archived cvar set this way
	// is no longer archived.
	Cvar_FullSet(Cmd_Argv(1), Cmd_Argv(2), flags);
}

static void Cvar_SetR_f(void)
{
	Cvar_FullSetCmd("Usage: setr <variable> <value>\n", CVAR_RENDERINFO);
}

static void Cvar_SetGL_f(void)
{
	Cvar_FullSetCmd("Usage: setgl <variable> <value>\n", CVAR_GLCONFIG);
}

// An unknown name counts as off, so the set creates it with "1". A value of 0.5 turns to 1, and -2
// turns to 0.
static void Cvar_Toggle_f(void)
{
	if (Cmd_Argc() != 2) {
		Msg("Usage: toggle <variable>\n");
		return;
	}
	const convar_t *var = Cvar_FindVar(Cmd_Argv(1));
	// the integer part is 0 exactly when |value| < 1
	const qboolean off = !var || fabsf(var->value) < 1.0f;
	Cvar_Set2(Cmd_Argv(1), off ? "1" : "0", false);
}

static void Cvar_Reset_f(void)
{
	if (Cmd_Argc() != 2) {
		Msg("Usage: reset <variable>\n");
		return;
	}
	// NULL asks Cvar_Set2 for the default, under the same flag rules as a typed set. An unknown
	// name is created with "0".
	Cvar_Set2(Cmd_Argv(1), NULL, false);
}

static void Cvar_Restart_f(void)
{
	// Game records must be in this mask because they have no reset_string. CVAR_READ_ONLY also
	// protects the info markers, whose global pointers would dangle if they were freed.
	const int keep = CVAR_EXTDLL | CVAR_INIT | CVAR_READ_ONLY | CVAR_RENDERINFO | CVAR_GLCONFIG;
	for (convar_t **link = &cvar_vars; *link;) {
		convar_t *var = *link;
		if (var->flags & keep) {
			link = &var->next;
		} else if (var->flags & CVAR_USER_CREATED) {
			Cvar_Detach(link);
			Cvar_FreeRecord(var);
		} else {
			// Forced, so that latched and cheat cvars take their defaults at once and waiting
			// values are discarded.
			Cvar_Set2(var->name, NULL, true);
			link = &var->next;
		}
	}
}

static void Cvar_Latched_f(void)
{
	const convar_t *sv_cheats = Cvar_FindVar("sv_cheats");
	Assert(sv_cheats != NULL);
	// Latches go first and cheats second. In the other order, a cvar with both CVAR_LATCH and
	// CVAR_CHEAT would have its cheat value put aside and then handed straight back with cheats
	// off.
	const qboolean cheats = Cvar_LatchedCheats(sv_cheats);
	Cvar_ApplyLatched(CVAR_LATCH);
	Cvar_ApplyCheats(cheats);
}

static void Cvar_LatchedVideo_f(void)
{
	Cvar_ApplyLatched(CVAR_LATCH_VIDEO);
}

static void Cvar_Unlink_f(void)
{
	if (Cvar_VariableInteger("host_gameloaded")) {
		MsgDev(D_NOTE, "Can't unlink cvars while game is loaded.\n");
		return;
	}
	for (convar_t **link = &cvar_vars; *link;) {
		convar_t *var = *link;
		if (!Cvar_IsGame(var)) {
			link = &var->next;
			continue;
		}
		// The index entry must go before the shadow is linked, since both use the same name.
		Cvar_Detach(link);
		// the record belongs to the game library, only its text is ours
		Cvar_FreeText(&var->string);
		convar_t **shadow_link = Cvar_FindShadowLink(var->name);
		if (*shadow_link) {
			convar_t *shadow = *shadow_link;
			*shadow_link = shadow->next;
			// The engine record returns with the last value the game's record had, because each
			// store was copied to it. It may land right at link, where the loop then steps over it
			// as an engine record.
			Cvar_Link(shadow);
		}
	}
}

static const struct
{
	int flag;
	const char *tag;
} cvar_list_tags[] = {
	{ CVAR_SERVERINFO, "SV    " }, { CVAR_USERINFO, "USER  " }, { CVAR_PHYSICINFO, "PHYS  " },
	{ CVAR_READ_ONLY, "READ  " }, { CVAR_INIT, "INIT  " }, { CVAR_ARCHIVE, "ARCH  " },
	{ CVAR_LATCH, "LATCH " }, { CVAR_LATCH_VIDEO, "VIDEO " }, { CVAR_GLCONFIG, "OPENGL" },
	{ CVAR_CHEAT, "CHEAT " },
};

static void Cvar_List_f(void)
{
	const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : NULL;
	// A filter with * or ? is matched as a pattern, and one without them is a prefix compared with
	// Q_strncmp.
	const qboolean pattern = filter && (Q_strchr(filter, '*') || Q_strchr(filter, '?'));
	int shown = 0, total = 0;
	for (convar_t *var = cvar_vars; var; var = var->next, total++) {
		// Names starting with @ are hidden from the listing but still count in the total, because
		// the loop header counts before the next test.
		if (var->name[0] == '@')
			continue;
		if (pattern && !matchpattern_with_separator(var->name, filter, false, "", false))
			continue;
		if (filter && !pattern && Q_strncmp(var->name, filter, Q_strlen(filter)))
			continue;
		char line[128] = "";
		// Ten tags of six characters come to 60 at most, well within line.
		for (const auto &t : cvar_list_tags)
			Q_strncat(line, (var->flags & t.flag) ? t.tag : " ", sizeof(line));
		const char *desc = Cvar_IsGame(var) ? "game cvar" : var->description ? var->description : "";
		Msg("%s %s \"%s\" %s\n", line, var->name, Cvar_ShownValue(var), desc);
		shown++;
	}
	const char *s = shown > 1 ? "s" : "";
	if (!filter)
		Msg("\n%i cvar%s\n", shown, s);
	else if (pattern)
		Msg("\n%i cvar%s matching \"%s\"\n\n", shown, s, filter);
	else
		Msg("\n%i cvar%s beginning with \"%s\"\n\n", shown, s, filter);
	Msg("%i total cvars\n", total);
}

static const struct
{
	const char *name;
	xcommand_t function;
	const char *desc;
} cvar_commands[] = {
	{ "toggle", Cvar_Toggle_f, "toggles a console variable's value (use for more info)" },
	{ "set", Cvar_Set_f, "create or change the value of a console variable" },
	{ "sets", Cvar_SetS_f, "create or change the value of a serverinfo variable" },
	{ "setu", Cvar_SetU_f, "create or change the value of a userinfo variable" },
	{ "setinfo", Cvar_SetU_f, "create or change the value of a userinfo variable" },
	{ "setp", Cvar_SetP_f, "create or change the value of a physicinfo variable" },
	{ "setr", Cvar_SetR_f, "create or change the value of a renderinfo variable" },
	{ "setgl", Cvar_SetGL_f, "create or change the value of a opengl variable" },
	{ "seta", Cvar_SetA_f, "create or change the value of a console variable that will be saved to config.cfg" },
	{ "reset", Cvar_Reset_f, "reset any type of variable to initial value" },
	{ "latch", Cvar_Latched_f, "apply latched values" },
	{ "vidlatch", Cvar_LatchedVideo_f, "apply latched values for video subsystem" },
	{ "cvarlist", Cvar_List_f, "display all console variables beginning with the specified prefix" },
	{ "unsetall", Cvar_Restart_f, "reset all console variables to their default values" },
	{ "@unlink", Cvar_Unlink_f, "unlink static cvars defined in gamedll" },
};

void Cvar_Init(void)
{
	// The lists are emptied without freeing anything, so no cvar that is still needed may exist
	// when this runs.
	cvar_vars = NULL;
	cvar_shadows = NULL;
	// Cleared before the first Cvar_Get, so that Cvar_MarkInfo finds NULL and not a pointer from
	// an earlier run.
	userinfo = physinfo = serverinfo = renderinfo = NULL;
	userinfo = Cvar_Get("@userinfo", "0", CVAR_READ_ONLY, "");
	physinfo = Cvar_Get("@physinfo", "0", CVAR_READ_ONLY, "");
	serverinfo = Cvar_Get("@serverinfo", "0", CVAR_READ_ONLY, "");
	renderinfo = Cvar_Get("@renderinfo", "0", CVAR_READ_ONLY, "");
	// Registered as restricted, so text from the game library or a client cannot run these
	// commands.
	for (const auto &c : cvar_commands)
		Cmd_AddRestrictedCommand(c.name, c.function, c.desc);
}
