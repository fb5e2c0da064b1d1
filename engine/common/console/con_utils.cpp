// con_utils.cpp — console text helpers.
#include "con_utils.h"
#include "cvar.h"

// Copies text character by character, and an escape pair goes in whole or the copy ends there.
void Com_EscapeCommand(char *newCommand, const char *oldCommand, int len)
{
	if (!newCommand || len <= 0)
		return;
	const qboolean scripting = Cvar_VariableInteger("cmd_scripting") != 0;
	int out = 0;
	for (const char *c = oldCommand ? oldCommand : ""; *c; c++) {
		const qboolean escaped = *c == '"' || (scripting && *c == '$');
		// With len 4, ab" ends as ab, since 2 + 2 + 1 exceeds 4.
		if (out + (escaped ? 2 : 1) + 1 > len)
			break;
		if (escaped)
			newCommand[out++] = *c == '"' ? '\\' : '$';
		newCommand[out++] = *c;
	}
	newCommand[out] = '\0';
}
