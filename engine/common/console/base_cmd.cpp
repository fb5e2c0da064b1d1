// The name index over commands, aliases and cvars. Each bucket keeps its entries in the order
// they were inserted, so the first entry that matches is also the first one registered.
#include "common.h"
#include "base_cmd.h"
#include "crclib.h"

static base_command_hashmap_t *hashed_cmds[HASH_SIZE];

void BaseCmd_Init(void)
{
	// entries of a previous run went with its engine pool
	Q_memset(hashed_cmds, 0, sizeof(hashed_cmds));
}

static base_command_hashmap_t **BaseCmd_Head(const char *name)
{
	// Returns the address of the bucket's head, not its first entry, so that insertion and removal
	// can change the head without a special case for an empty bucket.
	return &hashed_cmds[Com_HashKey(name, HASH_SIZE)];
}

base_command_hashmap_t *BaseCmd_GetBucket(const char *name)
{
	return *BaseCmd_Head(name);
}

static qboolean BaseCmd_TypeMatches(base_command_type_e want, base_command_type_e have)
{
	return want == HM_DONTCARE || want == have;
}

void BaseCmd_Insert(base_command_type_e type, base_command_t *basecmd, const char *name)
{
	// next is not set below, so the end of the list depends on Mem_Alloc returning zeroed memory.
	base_command_hashmap_t *elem = (base_command_hashmap_t *)Mem_Alloc(host.mempool, sizeof(*elem));
	elem->basecmd = basecmd;
	elem->name = name;
	elem->type = type;
	base_command_hashmap_t **link = BaseCmd_Head(name);
	// Nothing here rejects a duplicate: a second entry of the same type and name lands behind the
	// first and stays hidden until that one is removed.
	while (*link)
		link = &(*link)->next;
	*link = elem;
}

static base_command_hashmap_t *BaseCmd_FindEntry(base_command_hashmap_t *bucket, base_command_type_e type, const char *name)
{
	// Ignoring case works only if names that differ in case alone hash to the same bucket.
	for (base_command_hashmap_t *i = bucket; i; i = i->next)
		if (BaseCmd_TypeMatches(type, i->type) && !Q_stricmp(name, i->name))
			return i;
	return NULL;
}

base_command_t *BaseCmd_FindInBucket(base_command_hashmap_t *bucket, base_command_type_e type, const char *name)
{
	base_command_hashmap_t *entry = BaseCmd_FindEntry(bucket, type, name);
	return entry ? entry->basecmd : NULL;
}

base_command_t *BaseCmd_Find(base_command_type_e type, const char *name)
{
	return BaseCmd_FindInBucket(BaseCmd_GetBucket(name), type, name);
}

void BaseCmd_FindAll(const char *name, base_command_t **cmd, base_command_t **alias, base_command_t **cvar)
{
	Assert(cmd && alias && cvar);
	*cmd = *alias = *cvar = NULL;
	for (base_command_hashmap_t *i = BaseCmd_GetBucket(name); i; i = i->next) {
		// A slot that is already filled is left alone, which lets the earliest entry of a kind
		// win; the walk goes on because the other kinds may come later.
		base_command_t **slot = i->type == HM_CMD ? cmd : i->type == HM_CMDALIAS ? alias : i->type == HM_CVAR ? cvar : NULL;
		if (slot && !*slot && !Q_stricmp(name, i->name))
			*slot = i->basecmd;
	}
}

qboolean BaseCmd_Replace(base_command_type_e type, base_command_t *basecmd, const char *name)
{
	base_command_hashmap_t *entry = BaseCmd_FindEntry(BaseCmd_GetBucket(name), type, name);
	if (!entry) {
		MsgDev(D_ERROR, "BaseCmd_Replace: couldn't find %s\n", name);
		return false;
	}
	entry->basecmd = basecmd;
	// The name has to move along with the record, because the old pointer may lead into a record
	// its owner is about to free. The entry keeps its place in the bucket.
	entry->name = name;
	return true;
}

void BaseCmd_Remove(base_command_type_e type, const char *name)
{
	for (base_command_hashmap_t **link = BaseCmd_Head(name); *link; link = &(*link)->next) {
		base_command_hashmap_t *i = *link;
		if (BaseCmd_TypeMatches(type, i->type) && !Q_strcmp(name, i->name)) {
			*link = i->next;
			// Only the index entry is freed. The record belongs to the caller, who must free it
			// after this call, since the comparison above still reads the name inside it.
			Mem_Free(i);
			return;
		}
	}
	MsgDev(D_ERROR, "Couldn't find %s in buckets\n", name);
}
