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

void BaseCmd_Init(void);
void BaseCmd_Insert(base_command_type_e type, base_command_t *basecmd, const char *name);
base_command_t *BaseCmd_Find(base_command_type_e type, const char *name);
base_command_t *BaseCmd_FindInBucket(base_command_hashmap_t *bucket, base_command_type_e type, const char *name);
base_command_hashmap_t *BaseCmd_GetBucket(const char *name);
// Any of the three kinds under one name; the first-inserted entry of a kind wins.
void BaseCmd_FindAll(const char *name, base_command_t **cmd, base_command_t **alias, base_command_t **cvar);
qboolean BaseCmd_Replace(base_command_type_e type, base_command_t *basecmd, const char *name);
// `name` must be the very name stored in the record being removed.
void BaseCmd_Remove(base_command_type_e type, const char *name);
