// model.cpp — the model cache: slots by name, handles by precache index, the world record, the
// studio cache and its services to the game, and the commands modellist and mapstats.
#include <stdint.h>
#include <string.h>
#include "mod_local.h"
#include "cmd.h"
#include "com_services.h"
#include "crclib.h"
#include "cvar.h"
#include "filesystem.h"
#include "host_error.h"
#include "mathlib.h"
#include "physint.h"
#include "studio.h"

// Keeps loaded models in a fixed slot table, found by name through hash chains, and maps the
// game's precache indices to those slots. A request goes from a handle or name to Mod_FindName,
// which finds or claims a slot, then to Mod_LoadModel, which reads the file and picks a loader by
// its first four bytes. Mod_LoadWorld comes before other brush files, since these are accepted
// only after a world set the sample size. The load sequence in the world record ties slots to
// maps: lookups stamp a slot with it, and Mod_FreeUnused unloads slots whose stamp is old. The
// studio cache pool serves the game library and is emptied at each new world.
world_static_t world;
model_t *worldmodel;
model_t *loadmodel;
char modelname[64];
int bmodel_version;
model_t cm_models[MAX_MODELS];
int cm_nummodels;
poolhandle_t com_studiocache;
// The handle table: entries point into cm_models and own nothing, so several handles may share one
// slot.
static model_t *com_models[MAX_MODELS];
static wadlist_t wadlist;

// Slots by name: chains of slot numbers + 1 per bucket. A slot keeps its place in the chain of
// the name it was given until it is given another; a cleared slot's entry matches no name.
#define MOD_HASH_BUCKETS 2048
static short mod_bucket[MOD_HASH_BUCKETS];
static short mod_chain[MAX_MODELS];
static short mod_inbucket[MAX_MODELS]; // bucket + 1, 0 in none
// No free slot lies below it: a new name looks from here.
static int mod_freehint;
// The file of the slot being loaded; a load that a host error abandoned leaves it for the next
// load or the clearing to free.
static byte *mod_filebuf;

static void Mod_FreeFileBuffer(void)
{
	if (mod_filebuf)
		Mem_Free(mod_filebuf);
	mod_filebuf = NULL;
}

// Called after an unload or a failed read. A slot counts as free only when its name is empty, so
// one that kept its name does not lower the hint.
static void Mod_NoteFreeSlot(const model_t *mod)
{
	const int slot = (int)(mod - cm_models);
	if (!mod->name[0] && slot < mod_freehint)
		mod_freehint = slot;
}

// Moves a slot to the chain of its present name. The name must already be in the slot, because the
// bucket is computed from it.
static void Mod_IndexSlot(int slot)
{
	const int bucket = (int)Com_HashKey(cm_models[slot].name, MOD_HASH_BUCKETS);
	if (mod_inbucket[slot] == bucket + 1)
		return;
	if (mod_inbucket[slot]) {
		// Walks by the address of the link rather than by entry, so removing the head of a chain
		// and removing a middle entry are the same assignment.
		short *link = &mod_bucket[mod_inbucket[slot] - 1];
		while (*link && *link != slot + 1)
			link = &mod_chain[*link - 1];
		if (*link)
			*link = mod_chain[slot];
	}
	// Pushes at the head. Entries are slot + 1 so that 0 can end a chain: slot 0 is stored as 1.
	mod_chain[slot] = mod_bucket[bucket];
	mod_bucket[bucket] = (short)(slot + 1);
	mod_inbucket[slot] = (short)(bucket + 1);
}

// By player hull index: standing, ducked, point, large.
vec3_t cm_hullmins[MAX_MAP_HULLS] = { { -16, -16, -36 }, { -16, -16, -18 }, { 0, 0, 0 }, { -32, -32, -32 } };
vec3_t cm_hullmaxs[MAX_MAP_HULLS] = { { 16, 16, 36 }, { 16, 16, 18 }, { 0, 0, 0 }, { 32, 32, 32 } };

wadlist_t *Mod_WadList(void)
{
	return &wadlist;
}

static void Mod_UnloadStudioOrSprite(model_t *mod)
{
	// Without data there is nothing to free, and the slot keeps its name. Otherwise the whole slot
	// is zeroed, name included, which makes it reusable.
	if (!mod->cache.data)
		return;
	Mem_FreePool(&mod->mempool);
	memset(mod, 0, sizeof(*mod));
}

void Mod_UnloadModel(model_t *mod)
{
	Assert(mod != NULL);
	switch (mod->type) {
	case mod_brush: Mod_UnloadBrushModel(mod); break;
	case mod_studio:
	case mod_sprite: Mod_UnloadStudioOrSprite(mod); break;
	// A mod_bad slot has no loader to undo, so it stays as it is and keeps its name.
	default: break;
	}
	Mod_NoteFreeSlot(mod);
}

model_t *Mod_FindName(const char *name, qboolean create)
{
	if (!name || !*name)
		return NULL;
	char modname[64];
	Q_strncpy(modname, name[0] == '!' ? name + 1 : name, sizeof(modname));
	COM_FixSlashes(modname);

	for (int entry = mod_bucket[Com_HashKey(modname, MOD_HASH_BUCKETS)]; entry; entry = mod_chain[entry - 1]) {
		model_t *mod = &cm_models[entry - 1];
		// Mod_ClearAll can reset the slot count without touching the chains, so entries past the
		// count are stale and must be skipped.
		if (entry <= cm_nummodels && !Q_stricmp(mod->name, modname)) {
			// Even a lookup with create false marks the slot as used by the current map, which
			// spares it in Mod_FreeUnused.
			mod->needload = world.load_sequence;
			return mod;
		}
	}
	if (!create)
		return NULL;

	// Takes the first unnamed slot from the hint on, or appends one. With slots 0 to 4 named and 2
	// freed, the hint is 2: the next new name gets slot 2 and the hint becomes 3; the one after
	// scans to 5 and extends the table.
	int slot = mod_freehint;
	while (slot < cm_nummodels && cm_models[slot].name[0])
		slot++;
	if (slot == cm_nummodels) {
		if (cm_nummodels == MAX_MODELS)
			Host_Error("Mod_ForName: MAX_MODELS limit exceeded\n");
		cm_nummodels++;
	}
	Q_strncpy(cm_models[slot].name, modname, sizeof(cm_models[slot].name));
	Mod_IndexSlot(slot);
	mod_freehint = slot + 1;
	return &cm_models[slot];
}

// A model that could not be loaded: a map design error for callers that need it, else a message.
static void Mod_LoadFailure(qboolean crash, const char *message)
{
	if (crash)
		Host_MapDesignError("%s", message);
	else
		MsgDev(D_ERROR, "%s", message);
}

// The brush branch: a brush file joins only a world that is loading or was loaded.
static void Mod_LoadBrushFile(model_t *mod, const byte *buf, size_t size, qboolean *loaded)
{
	// Reads the version as little-endian: bytes 1E 00 00 00 give 30. The top byte is widened to
	// unsigned first, since shifting it into the sign bit of an int would overflow.
	const int version = (int)(buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24);
	if (world.loading) {
		// The sample size doubles as the mark that a world has been read; the branch below tests
		// it for every later brush file.
		world.lm_sample_size = LM_SAMPLE_SIZE;
		world.version = version;
	} else if (world.lm_sample_size != LM_SAMPLE_SIZE) {
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, version, world.version);
		*loaded = false;
		return;
	}
	bmodel_version = version;
	Mod_LoadBrushModel(mod, buf, size, loaded);
}

model_t *Mod_LoadModel(model_t *mod, qboolean crash)
{
	if (!mod) {
		Mod_LoadFailure(crash, "Mod_ForName: NULL model\n");
		return NULL;
	}
	// A pool means the slot is already loaded. A '*' slot is a submodel whose data came with its
	// parent, so there is no file to read.
	if (mod->mempool || mod->name[0] == '*')
		return mod;

	// The name is copied because failure paths may zero the slot, and the messages after that
	// still need it.
	char tempname[64];
	Q_strncpy(tempname, mod->name, sizeof(tempname));
	COM_FixSlashes(tempname);
	fs_offset_t length = 0;
	Mod_FreeFileBuffer();
	byte *buf = mod_filebuf = FS_LoadFile(tempname, &length, false);
	if (!buf) {
		// A missing file gives the slot back: the zeroed name makes it free for the next new
		// model.
		memset(mod, 0, sizeof(*mod));
		Mod_NoteFreeSlot(mod);
		Mod_LoadFailure(crash, va("Mod_ForName: %s couldn't load\n", tempname));
		return NULL;
	}

	FS_FileBase(mod->name, modelname);
	MsgDev(D_NOTE, "Mod_LoadModel: %s\n", mod->name);
	// The type stays mod_bad until a loader sets it, so the cleanup after a failed load frees only
	// what a loader claimed.
	mod->type = mod_bad;
	mod->needload = world.load_sequence;
	loadmodel = mod;

	// A file shorter than four bytes gets magic 0, which matches no format and ends in the default
	// case.
	const uint32_t magic = length < 4 ? 0 : (uint32_t)(buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24);
	qboolean loaded = false;
	switch (magic) {
	case IDSPRITEHEADER:
	case IDSTUDIOHEADER:
		// recognised, but these models are not loaded by this build yet
		MsgDev(D_WARN, "Mod_LoadModel: %s is a %s model, which is not loaded\n", tempname,
			magic == IDSPRITEHEADER ? "sprite" : "studio");
		break;
	case Q1BSP_VERSION:
	case HLBSP_VERSION: Mod_LoadBrushFile(mod, buf, (size_t)length, &loaded); break;
	default:
		Mod_FreeFileBuffer();
		Mod_LoadFailure(crash, va("Mod_ForName: %s unknown format\n", tempname));
		return NULL;
	}

	Mod_FreeFileBuffer();
	// A studio or sprite file also arrives here. Its type is still mod_bad, so the unload leaves
	// its slot and name, and a later request reads the file again.
	if (!loaded) {
		if (mod->name[0])
			Mod_UnloadModel(mod);
		Mod_LoadFailure(crash, va("Mod_ForName: %s couldn't load\n", tempname));
		return NULL;
	}
	return mod;
}

model_t *Mod_ForName(const char *name, qboolean crash)
{
	model_t *mod = Mod_FindName(name, true);
	if (!mod) {
		Mod_LoadFailure(crash, "Mod_ForName: NULL model\n");
		return NULL;
	}
	return Mod_LoadModel(mod, crash);
}

void Mod_LoadWorld(const char *name, dword *checksum, qboolean multiplayer)
{
	// All handles are dropped, as the precache indices belong to the previous map. Handle 1 can be
	// set before the load because slot 0 has a fixed address.
	memset(com_models, 0, sizeof(com_models));
	com_models[1] = &cm_models[0];
	world.block_size = (host.features & FEATURE_LARGE_LIGHTMAPS) ? 1024 : 128;

	// On this path the load sequence does not advance and the studio cache is kept; only the
	// checksum is computed again.
	if (name && cm_models[0].name[0] && !Q_stricmp(cm_models[0].name, name)) {
		// the same map: nothing is reloaded
		CRC32_MapFile(&world.checksum, cm_models[0].name, multiplayer);
		if (checksum)
			*checksum = world.checksum;
		return;
	}

	// Starts at 1 so that submodel slots, which share the world's pool, are dealt with before slot
	// 0 releases it.
	for (int i = 1; i < cm_nummodels; i++) {
		model_t *mod = &cm_models[i];
		if (mod->type == mod_studio)
			mod->submodels = NULL;
		if (mod->name[0] && mod->type == mod_brush)
			Mod_UnloadModel(mod);
	}
	// Once slot 0 has lost its name the free hint falls to 0, so Mod_FindName gives a map without
	// a slot of its own the place handle 1 points at.
	if (cm_models[0].name[0])
		Mod_UnloadModel(&cm_models[0]);
	worldmodel = NULL;

	Mem_EmptyPool(com_studiocache);
	// Must advance before Mod_FindName and the load, so that the new world is stamped with the new
	// number and models left from the last map are told apart.
	world.load_sequence++;
	// Tells Mod_LoadBrushFile that this file is the world, so it records the version instead of
	// demanding an earlier world.
	world.loading = true;

	model_t *mod = Mod_FindName(name, true);
	if (!mod)
		Host_MapDesignError("Mod_ForName: NULL model\n");
	else
		worldmodel = Mod_LoadModel(mod, true);

	if (worldmodel)
		CRC32_MapFile(&world.checksum, worldmodel->name, multiplayer);
	// Works on worldmodel, so it has to follow the assignment above; it returns at once when that
	// is NULL.
	Mod_CalcPHS();
	world.loading = false;
	if (checksum)
		*checksum = world.checksum;
}

qboolean Mod_RegisterModel(const char *name, int index)
{
	if (index < 0 || index >= MAX_MODELS)
		return false;
	if (!name || !*name) {
		MsgDev(D_ERROR, "Mod_ForName: NULL model\n");
		com_models[index] = NULL;
		return false;
	}
	// A failed load stores NULL, so an index never keeps the model it held before.
	com_models[index] = Mod_ForName(name, false);
	return com_models[index] != NULL;
}

model_t *Mod_Handle(int handle)
{
	// The cast folds both range checks into one: -1 becomes a huge unsigned number and is rejected
	// like 2048.
	if ((unsigned)handle >= MAX_MODELS) {
		MsgDev(D_NOTE, "Mod_Handle: bad handle #%i\n", handle);
		return NULL;
	}
	return com_models[handle];
}

modtype_t Mod_GetType(int handle)
{
	const model_t *mod = Mod_Handle(handle);
	return mod ? mod->type : mod_bad;
}

void Mod_GetFrames(int handle, int *numFrames)
{
	if (!numFrames)
		return;
	const model_t *mod = Mod_Handle(handle);
	*numFrames = mod && mod->numframes > 1 ? mod->numframes : 1;
}

void Mod_GetBounds(int handle, vec3_t mins, vec3_t maxs)
{
	// For handles below 1 the outputs are left unwritten. A higher handle without a model writes
	// zero vectors instead.
	if (handle < 1)
		return;
	const model_t *mod = Mod_Handle(handle);
	if (!mod)
		MsgDev(D_ERROR, "Mod_GetBounds: NULL model %i\n", handle);
	if (mins) {
		if (mod)
			VectorCopy(mod->mins, mins);
		else
			VectorClear(mins);
	}
	if (maxs) {
		if (mod)
			VectorCopy(mod->maxs, maxs);
		else
			VectorClear(maxs);
	}
}

void *Mod_Extradata(model_t *mod)
{
	return mod && mod->type == mod_studio ? mod->cache.data : NULL;
}

void Mod_FreeUnused(void)
{
	for (int i = 0; i < cm_nummodels; i++) {
		model_t *mod = &cm_models[i];
		// Slot 0 is tested like the others, so the world survives by the stamp it got when loaded.
		if (mod->name[0] && mod->needload != world.load_sequence)
			Mod_UnloadModel(mod);
	}
}

void Mod_ClearAll(qboolean keep_playermodel)
{
	// The last handle, 2047, is the one whose model can be kept.
	const model_t *plr = com_models[MAX_MODELS - 1];
	for (int i = 0; i < cm_nummodels; i++) {
		model_t *mod = &cm_models[i];
		if (keep_playermodel && mod == plr)
			continue;
		if (mod->name[0])
			Mod_UnloadModel(mod);
		// Zeroes what the unload left behind, such as the name of a mod_bad slot.
		memset(mod, 0, sizeof(*mod));
	}
	// With a kept model the count must stand, because its slot may lie anywhere below it. The hint
	// of 0 holds in either case, as no slot lies lower.
	if (!keep_playermodel)
		cm_nummodels = 0;
	mod_freehint = 0;
	Mod_FreeFileBuffer();
	worldmodel = NULL;
	// a load that a host error abandoned must not leave the world marked as loading
	world.loading = false;
}

void Mod_SetupHulls(float mins[4][3], float maxs[4][3])
{
	memcpy(mins, cm_hullmins, sizeof(cm_hullmins));
	memcpy(maxs, cm_hullmaxs, sizeof(cm_hullmaxs));
}

// Studio cache services to the game library.

// A zero-filled block that starts with its own address, so that it is its own cache_user_t.
static void *Mod_Calloc(int number, size_t size)
{
	// The limit is divided rather than the product tested, since number * size could wrap before
	// the comparison. With 8-byte pointers, 3 items of 100 bytes allocate 308.
	if (number <= 0 || size == 0 || size > (SIZE_MAX - sizeof(void *)) / (size_t)number)
		return NULL;
	void *block = Mem_Alloc(com_studiocache, (size_t)number * size + sizeof(void *));
	((cache_user_t *)block)->data = block;
	return block;
}

static void *Mod_CacheCheck(cache_user_t *c)
{
	return Cache_Check(com_studiocache, c);
}

// Reads a whole file into the studio cache pool. The caller's record is written only after a
// complete read, so on failure it keeps its old value; the block lasts until the pool is emptied
// or freed.
static void Mod_LoadCacheFile(const char *filename, cache_user_t *cu)
{
	Assert(cu != NULL);
	if (!filename || !*filename)
		return;
	char path[256];
	size_t j = 0;
	// Drops every '!', not just a leading one, and lowers the case: "!Models\Foo.mdl" becomes
	// "models/foo.mdl". Names are cut at 255 characters.
	for (size_t i = 0; filename[i] && j < sizeof(path) - 1; i++) {
		if (filename[i] == '!')
			continue;
		path[j++] = filename[i] == '\\' ? '/' : (char)Q_tolower(filename[i]);
	}
	path[j] = 0;

	fs_offset_t size = 0;
	file_t *f = FS_OpenFile(path, &size, false);
	if (f && size > 0) {
		void *data = Mem_Alloc(com_studiocache, (size_t)size);
		if (FS_Read(f, data, (size_t)size) == size) {
			FS_Close(f);
			cu->data = data;
			return;
		}
		Mem_Free(data);
	}
	// Reached by an empty file or a short read, where the handle is still open.
	if (f)
		FS_Close(f);
	Host_MapDesignError("LoadCacheFile: ^1can't load %s^7\n", path);
}

const server_studio_api_t gStudioAPI = { Mod_Calloc, Mod_CacheCheck, Mod_LoadCacheFile, Mod_Extradata };

// Console commands.

static void Mod_Modellist_f(void)
{
	int nummodels = 0;
	Msg("\n-----------------------------------\n");
	for (int i = 0; i < cm_nummodels; i++) {
		const model_t *mod = &cm_models[i];
		// Unnamed slots are free ones and do not count toward the total.
		if (!mod->name[0])
			continue;
		Msg("%s%s\n", mod->name, mod->type == mod_bad ? " (DEFAULTED)" : "");
		nummodels++;
	}
	Msg("-----------------------------------\n%i total models\n\n", nummodels);
}

static const char *Mod_FullnessNote(float percent)
{
	// Tests run from the highest threshold down and are strict, so exactly 80 percent gets no
	// note.
	if (percent > 99.9f)
		return "^1SIZE OVERFLOW!!!^7\n";
	if (percent > 95.0f)
		return "^3SIZE DANGER!^7\n";
	if (percent > 80.0f)
		return "^2VERY FULL!^7\n";
	return "\n";
}

// One counted row; its bytes.
static int Mod_ArrayUsage(const char *name, int count, int limit, int size)
{
	// A limit of 0 would divide by zero, so it shows 0 percent. For 410 of 512 entries of 64 bytes
	// the row reads 26240/32768 at 80.1%, which is marked very full.
	const float percent = limit ? (float)count * 100.0f / (float)limit : 0.0f;
	Msg("%-12s  %7i/%-7i  %7i/%-7i  (%4.1f%%)", name, count, limit, count * size, limit * size, percent);
	Msg("%s", limit ? Mod_FullnessNote(percent) : "\n");
	return count * size;
}

// One row of variable-sized data; its bytes.
static int Mod_GlobUsage(const char *name, int bytes, int limit)
{
	const float percent = limit ? (float)bytes * 100.0f / (float)limit : 0.0f;
	Msg("%-12s     [variable]    %7i/%-7i  (%4.1f%%)", name, bytes, limit, percent);
	Msg("%s", limit ? Mod_FullnessNote(percent) : "\n");
	return bytes;
}

static void Mod_PrintBSPFileSizes_f(void)
{
	const model_t *w = worldmodel;
	if (!w || !w->numsubmodels) {
		Msg("No map loaded\n");
		return;
	}
	// Pointers to members let one loop read every count from the world model; size is the bytes
	// charged per entry.
	static const struct
	{
		const char *name;
		int model_t::*count;
		int limit, size;
	} arrays[] = {
		{ "models", &model_t::numsubmodels, MAX_MAP_MODELS, 64 },
		{ "planes", &model_t::numplanes, MAX_MAP_PLANES, 20 },
		{ "vertexes", &model_t::numvertexes, MAX_MAP_VERTS, 12 },
		{ "nodes", &model_t::numnodes, MAX_MAP_NODES, 24 },
		{ "texinfos", &model_t::numtexinfo, MAX_MAP_TEXINFO, 40 },
		{ "faces", &model_t::numsurfaces, MAX_MAP_FACES, 20 },
		{ "clipnodes", &model_t::numclipnodes, MAX_MAP_CLIPNODES, 8 },
		{ "leaves", &model_t::numleafs, MAX_MAP_LEAFS, 28 },
		{ "marksurfaces", &model_t::nummarksurfaces, MAX_MAP_MARKSURFACES, 2 },
		{ "surfedges", &model_t::numsurfedges, MAX_MAP_SURFEDGES, 4 },
		{ "edges", &model_t::numedges, MAX_MAP_EDGES, 4 },
	};
	// Not static, unlike the table above: the sizes are copied from the world record, and a static
	// table would keep those of the first call.
	const struct
	{
		const char *name;
		size_t bytes;
		int limit;
	} globs[] = {
		{ "texdata", world.texdatasize, MAX_MAP_MIPTEX },
		{ "lightdata", world.litdatasize, MAX_MAP_LIGHTING },
		{ "deluxemap", world.vecdatasize, MAX_MAP_LIGHTING },
		{ "visdata", world.visdatasize, MAX_MAP_VISIBILITY },
		{ "entdata", world.entdatasize, MAX_MAP_ENTSTRING },
	};

	Msg("\nObject names  Objects/Maxobjs  Memory / Maxmem  Fullness\n");
	Msg("------------  ---------------  ---------------  --------\n");
	int totalmemory = 0;
	for (const auto &a : arrays)
		totalmemory += Mod_ArrayUsage(a.name, w->*a.count, a.limit, a.size);
	for (const auto &g : globs)
		totalmemory += Mod_GlobUsage(g.name, (int)g.bytes, g.limit);

	Msg("=== Total BSP file data space used: %s ===\n", Q_pretifymem((float)totalmemory, 2));
	Msg("World size ( %g %g %g ) units\n", (double)world.size[0], (double)world.size[1], (double)world.size[2]);
	Msg("Original name: ^1%s\n", w->name);
	Msg("Internal name: %s\n", world.message[0] ? va("^2%s", world.message) : "none");
}

void Mod_Init(void)
{
	// The pool must exist before the first world load empties it or the game library asks for a
	// block.
	com_studiocache = Mem_AllocPool("Studio Cache");
	Cvar_Get("r_studiocache", "1", CVAR_ARCHIVE, "enables studio cache for speedup tracing hitboxes");
	Cvar_Get("r_wadtextures", "1", CVAR_ARCHIVE, "completely ignore textures in the wad-files if disabled");
	Cmd_AddCommand("mapstats", Mod_PrintBSPFileSizes_f, "show stats for currently loaded map");
	Cmd_AddCommand("modellist", Mod_Modellist_f, "display loaded models list");
}

void Mod_Shutdown(void)
{
	// Passing false clears the player model's slot as well.
	Mod_ClearAll(false);
	Mem_FreePool(&com_studiocache);
}
