// cvardef.h — console variable flags and the game library's cvar record, shared with game code.
#pragma once

enum
{
	CVAR_ARCHIVE = 0x1,            // saved to the configuration
	CVAR_USERINFO = 0x2,           // part of the user info
	CVAR_SERVERNOTIFY = 0x4,
	CVAR_EXTDLL = 0x8,             // the record is a game-library cvar_t
	CVAR_CLIENTDLL = 0x10,         // defined by the client library
	CVAR_PROTECTED = 0x20,
	CVAR_SPONLY = 0x40,
	CVAR_PRINTABLEONLY = 0x80,     // control characters are removed from new values
	CVAR_UNLOGGED = 0x100,
	CVAR_NOEXTRAWHITESPACE = 0x200,
	CVAR_SERVERINFO = 0x400,       // part of the server info
	CVAR_PHYSICINFO = 0x800,       // part of the physics info
	CVAR_RENDERINFO = 0x1000,
	CVAR_CHEAT = 0x2000,           // changes only while sv_cheats is on
	CVAR_INIT = 0x4000,            // set at creation or by a forced set only
	CVAR_LATCH = 0x8000,           // while a server runs, new values wait for a restart
	CVAR_READ_ONLY = 0x10000,
	CVAR_LATCH_VIDEO = 0x20000,
	CVAR_USER_CREATED = 0x40000,   // created by a set of an unknown name
	CVAR_GLCONFIG = 0x80000,
	CVAR_LOCALONLY = 0x100000,     // never set from filtered text
};

// The game library owns this record and its name; the engine links it into its cvar list.
typedef struct cvar_s
{
	const char *name;
	const char *string;
	int flags;
	float value;
	struct cvar_s *next;
} cvar_t;
