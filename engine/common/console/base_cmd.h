// base_cmd.h — the name index shared by commands, aliases and console variables: 256 buckets,
// names compared without regard to case.
#pragma once
#include "talvex_types.h"

typedef enum
{
	HM_DONTCARE = 0,
	HM_CVAR,
	HM_CMD,
	HM_CMDALIAS,
} base_command_type_e;

typedef void base_command_t;

typedef struct base_command_hashmap_s
{
	base_command_t *basecmd;  // the command, alias or cvar record
	const char *name;         // the name stored in that record, not a copy
	base_command_type_e type;
	struct base_command_hashmap_s *next;
} base_command_hashmap_t;

#define HASH_SIZE 256

// Empties the index; the entries of a previous run went with its pool.
void BaseCmd_Init(void);
// Adds an entry at the end of its bucket; name must live as long as the entry.
void BaseCmd_Insert(base_command_type_e type, base_command_t *basecmd, const char *name);
// The first-inserted record of that type (HM_DONTCARE: any) and name, or NULL.
base_command_t *BaseCmd_Find(base_command_type_e type, const char *name);
// BaseCmd_Find within a bucket from BaseCmd_GetBucket.
base_command_t *BaseCmd_FindInBucket(base_command_hashmap_t *bucket, base_command_type_e type, const char *name);
// The first entry of the bucket that name hashes to, or NULL.
base_command_hashmap_t *BaseCmd_GetBucket(const char *name);
// Any of the three kinds under one name; the first-inserted entry of a kind wins.
void BaseCmd_FindAll(const char *name, base_command_t **cmd, base_command_t **alias, base_command_t **cvar);
// Points the first matching entry at a new record and name; false, with an error, when none.
qboolean BaseCmd_Replace(base_command_type_e type, base_command_t *basecmd, const char *name);
// Unlinks the first entry of that type whose name matches exactly; a miss prints an error.
// `name` must be the very name stored in the record being removed.
void BaseCmd_Remove(base_command_type_e type, const char *name);
