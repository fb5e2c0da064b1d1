// sv_precache.cpp — the precache tables of a map. A lookup goes through the table's hash index,
// so a full table costs no more than an empty one; the tables themselves keep the names the
// clients are sent.
#include "sv_precache.h"
#include "sv_game.h"
#include "crclib.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "net_buffer.h"

// Gives each name an index that holds for the rest of the map, with one row here per kind in the
// order of sv_precache_kind_t. The adding calls share one path: clean the name, probe for its
// bucket, and append an entry only when that bucket is empty. No entry gets index 0, so 0 can mean
// both an empty bucket and no answer. The consistency list at the end stands apart: a plain array,
// filled front to back while the map loads.
static const struct
{
	char (*names)[MAX_QPATH];
	int size;
	int svc;      // the late-precache notice, svc_bad for none
	int bits;     // of its index
	const char *full;
} sv_precache[PC_TABLES] = {
	{ sv.model_precache, MAX_MODELS, svc_modelindex, 11, "SV_ModelIndex: MAX_MODELS limit exceeded\n" },
	{ sv.sound_precache, MAX_SOUNDS, svc_soundindex, 11, "SV_SoundIndex: MAX_SOUNDS limit exceeded\n" },
	{ sv.event_precache, MAX_EVENTS, svc_eventindex, 10, "SV_EventIndex: MAX_EVENTS limit exceeded\n" },
	{ sv.files_precache, MAX_RESOURCES, svc_bad, 0, "SV_GenericIndex: MAX_RESOURCES limit exceeded\n" },
};

// At most 2047 sounds share 4096 buckets; without a free bucket, the probe for an unknown name
// would never end.
static_assert(SV_PRECACHE_BUCKETS >= 2 * MAX_SOUNDS && SV_PRECACHE_BUCKETS >= 2 * MAX_MODELS,
	"a probe must always meet an empty bucket");

// The bucket that holds name, or the empty one where it would go.
static uint16_t *SV_PrecacheBucket(int kind, const char *name)
{
	sv_precache_index_t *index = &sv.precache_index[kind];
	uint b = Com_HashKey(name, SV_PRECACHE_BUCKETS);
	// A bucket held by another name sends the probe one further, 4095 wrapping to 0. Entries are
	// never removed, so the first empty bucket proves the name absent.
	while (index->bucket[b] && Q_stricmp(sv_precache[kind].names[index->bucket[b]], name))
		b = (b + 1) % SV_PRECACHE_BUCKETS;
	return &index->bucket[b];
}

static int SV_PrecacheIndex(int kind, const char *rawname)
{
	char name[MAX_QPATH];
	if (!rawname || !*rawname)
		return 0;
	// Cut before the lookup: an overlong name must match its own stored copy, or each call would
	// add it again.
	Q_strncpy(name, rawname, sizeof(name));
	COM_FixSlashes(name);

	uint16_t *bucket = SV_PrecacheBucket(kind, name);
	if (*bucket)
		return *bucket;
	sv_precache_index_t *index = &sv.precache_index[kind];
	// The next index must stay below the size: with 1023 events stored, 1024 is refused, and 1023
	// is the largest value 10 bits carry.
	if (index->count + 1 >= sv_precache[kind].size) {
		if (sv.client_input) {
			MsgDev(D_ERROR, "%s", sv_precache[kind].full);
			return 0;
		}
		Host_Error("%s", sv_precache[kind].full);
		return 0; // during a shutdown
	}
	// Tested after the lookup, so a generic file already listed still gets its index while the map
	// runs.
	if (kind == PC_GENERIC && sv.state == ss_active) {
		Host_Error("SV_PrecacheGeneric: ( %s ). Precache can only be done in spawn functions.", name);
		return 0;
	}

	const int i = ++index->count;
	Q_strncpy(sv_precache[kind].names[i], name, MAX_QPATH);
	*bucket = (uint16_t)i;
	if (sv.state == ss_active && sv_precache[kind].svc != svc_bad) {
		BF_WriteByte(&sv.reliable_datagram, sv_precache[kind].svc);
		BF_WriteUBitLong(&sv.reliable_datagram, i, sv_precache[kind].bits);
		BF_WriteString(&sv.reliable_datagram, name);
	}
	return i;
}

int SV_ModelIndex(const char *name)
{
	if (name && *name == '!')
		name++;
	return SV_PrecacheIndex(PC_MODEL, name);
}

int SV_SoundIndex(const char *name)
{
	if (name && *name == '!')
		return 0; // a sentence is played by name
	return SV_PrecacheIndex(PC_SOUND, name);
}

int SV_EventIndex(const char *name)
{
	return SV_PrecacheIndex(PC_EVENT, name);
}

int SV_GenericIndex(const char *name)
{
	return SV_PrecacheIndex(PC_GENERIC, name);
}

int pfnPrecacheModel(const char *name)
{
	const int i = SV_ModelIndex(name);
	// Registers under the stored, cleaned name, and does so again on a repeated call.
	if (i)
		Mod_RegisterModel(sv.model_precache[i], i);
	return i;
}

unsigned short pfnPrecacheEvent(int type, const char *name)
{
	return (unsigned short)SV_EventIndex(name);
}

int pfnModelIndex(const char *rawname)
{
	char name[MAX_QPATH];
	if (!rawname || !*rawname)
		return 0;
	Q_strncpy(name, rawname, sizeof(name));
	COM_FixSlashes(name);
	// Reads the bucket without filling it, so an unknown name stays unknown.
	const int i = *SV_PrecacheBucket(PC_MODEL, name);
	if (!i)
		MsgDev(D_ERROR, "SV_ModelIndex: %s not precached\n", name);
	return i;
}

void pfnForceUnmodified(FORCE_TYPE type, const float *mins, const float *maxs, const char *name)
{
	if (!name || !*name) {
		Host_Error("SV_ForceUnmodified: bad filename string.\n");
		return;
	}
	sv_consistency_t *slot = NULL;
	// Entries have no gaps, so the first free one ends the search for a duplicate.
	for (sv_consistency_t &c : sv.consistency_files) {
		if (!c.filename) {
			slot = &c;
			break;
		}
		if (!Q_strcmp(c.filename, name))
			return;
	}
	// A name already listed has returned by now, so repeating it after loading is no error.
	if (sv.state != ss_loading) {
		Host_Error("SV_ForceUnmodified: can only be done during precache\n");
		return;
	}
	if (!slot) {
		Host_Error("SV_ForceUnmodified: MAX_MODELS limit exceeded\n");
		return;
	}
	// the game may hand over a buffer of its stack
	slot->filename = SV_GetString(SV_AllocString(name));
	slot->check_type = type;
	if (mins)
		VectorCopy(mins, slot->mins);
	if (maxs)
		VectorCopy(maxs, slot->maxs);
}
