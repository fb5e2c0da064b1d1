// sv_spawn.cpp — spawning a map's entities from its entity text, checking a map for its spawn
// points and landmarks, and writing the text out as a patch file. The text comes from a map or a
// patch on disk: every read is bounded, and no block of it can stop the process.
#include <stdio.h>
#include "sv_spawn.h"
#include "sv_game.h"
#include "bspfile.h"
#include "filesystem.h"
#include "host_error.h"
#include "mod_local.h"

#define SV_MAX_PAIRS 256
#define SV_MAX_KEY 256    // keys are cut at 255 characters
#define SV_MAX_VALUE 2048
#define SV_MIN_LUMP 10    // an entity lump of 9 bytes or less holds nothing

// Reset before the world's keys set them again through the game.
static const char *const sv_sky_cvars[] = {
	"sv_zmax", "sv_wateramp", "sv_wateralpha", "sv_skycolor_r", "sv_skycolor_g", "sv_skycolor_b",
	"sv_skyvec_x", "sv_skyvec_y", "sv_skyvec_z", "sv_skyname", "sv_skydir_x", "sv_skydir_y",
	"sv_skydir_z", "sv_skyangle", "sv_skyspeed",
};

// The pairs of the block being parsed; static, so that a Host_Error in the middle leaks nothing.
static struct
{
	char *key[SV_MAX_PAIRS], *value[SV_MAX_PAIRS];
	int count;
	size_t used;
	char text[SV_MAX_PAIRS * (SV_MAX_KEY + SV_MAX_VALUE)];
} sv_pairs;

static char *SV_StorePairText(const char *s)
{
	const size_t len = Q_strlen(s) + 1;
	char *copy = sv_pairs.text + sv_pairs.used;
	Q_memcpy(copy, s, len);
	sv_pairs.used += len;
	return copy;
}

// "angle" becomes "angles" on the entity's current pitch and roll; -1 and -2 look straight up and
// down.
static void SV_AngleToAngles(const edict_t *ent, const char *value, char *out, size_t size)
{
	const float a = Q_atof(value);
	if (a >= 0.0f)
		Q_snprintf(out, size, "%g %g %g", (double)ent->v.angles[0], (double)a, (double)ent->v.angles[2]);
	else if (a == -1.0f)
		Q_strncpy(out, "-90 0 0", size);
	else if (a == -2.0f)
		Q_strncpy(out, "90 0 0", size);
	else
		Q_strncpy(out, "0 0 0", size);
}

static qboolean SV_KeepPair(const char *key, const char *value)
{
	if (!*key || !*value || !Q_strcmp(key, "wad"))
		return false;
	return !(world.version == Q1BSP_VERSION && key[0] == '_');
}

// During a shutdown a Host_Error returns: the block is given up all the same.
static qboolean SV_TextError(const char *message)
{
	Host_Error("%s", message);
	return false;
}

// One block after its "{": true when it created an entity in ent. A block without a class name
// gives its slot back, unless that is the world's.
static qboolean SV_ParseEdict(char **pdata, edict_t *ent)
{
	static char keyname[SV_MAX_KEY], value[SV_MAX_VALUE];
	const char *classname = NULL;
	sv_pairs.count = 0;
	sv_pairs.used = 0;

	while (sv_pairs.count < SV_MAX_PAIRS) {
		*pdata = COM_ParseFile(*pdata, keyname, sizeof(keyname));
		if (!*pdata)
			return SV_TextError("ED_ParseEdict: EOF without closing brace\n");
		if (!Q_strcmp(keyname, "}"))
			break;
		*pdata = COM_ParseFile(*pdata, value, sizeof(value));
		if (!*pdata)
			return SV_TextError("ED_ParseEdict: EOF without closing brace\n");
		if (!Q_strcmp(value, "}"))
			return SV_TextError("ED_ParseEdict: closing brace without data\n");
		if (!SV_KeepPair(keyname, value))
			continue;
		sv_pairs.key[sv_pairs.count] = SV_StorePairText(keyname);
		sv_pairs.value[sv_pairs.count] = SV_StorePairText(value);
		if (!classname && !Q_strcmp(keyname, "classname"))
			classname = sv_pairs.value[sv_pairs.count];
		sv_pairs.count++;
	}

	if (!classname) {
		if (ent != svgame.edicts && !ent->free)
			SV_FreeEdict(ent);
		return false;
	}
	if (!SV_AllocPrivateData(ent, SV_AllocString(classname)) || ent->free || (ent->v.flags & FL_KILLME))
		return false;

	for (int i = 0; i < sv_pairs.count; i++) {
		char angles[64];
		KeyValueData kvd = { (char *)classname, sv_pairs.key[i], sv_pairs.value[i], 0 };
		if (!Q_strcmp(kvd.szKeyName, "angle")) {
			SV_AngleToAngles(ent, kvd.szValue, angles, sizeof(angles));
			kvd.szKeyName = (char *)"angles";
			kvd.szValue = angles;
		} else if (!Q_strcmp(kvd.szKeyName, "light")) {
			kvd.szKeyName = (char *)"light_level";
		}
		svgame.dllFuncs.pfnKeyValue(ent, &kvd);
	}
	return true;
}

void SV_LoadFromFile(const char *mapname, char *entities)
{
	char token[SV_MAX_VALUE];
	int inhibited = 0;
	Assert(entities != NULL);

	for (qboolean first = true; (entities = COM_ParseFile(entities, token, sizeof(token))); first = false) {
		if (Q_strcmp(token, "{")) {
			Host_Error("ED_LoadFromFile: found %s when expecting {\n", token);
			return;
		}
		if (!first && !SV_HasFreeEdict()) {
			Host_Error("ED_LoadFromFile: map %s has more entities than the %i slots\n", mapname,
				svgame.globals->maxEntities);
			return;
		}
		edict_t *ent = first ? svgame.edicts : SV_AllocEdict();
		if (!SV_ParseEdict(&entities, ent)) {
			if (!entities)
				return; // the text broke off
			continue;
		}
		// the game may have removed it already
		if (svgame.dllFuncs.pfnSpawn(ent) == -1 && !ent->free && !(ent->v.flags & FL_KILLME)) {
			SV_FreeEdict(ent);
			inhibited++;
		}
	}
	MsgDev(D_INFO, "SV_LoadFromFile: %i entities inhibited\n", inhibited);
}

void SV_SpawnEntities(const char *mapname, char *entities)
{
	MsgDev(D_NOTE, "SV_SpawnEntities( %s )\n", mapname);
	for (const char *name : sv_sky_cvars)
		Cvar_Reset(name);

	edict_t *ent = svgame.edicts;
	if (ent->free)
		SV_InitEdict(ent);
	// a string_t cannot point outside the arena on every word size: the names are copied
	ent->v.model = SV_AllocString(sv.model_precache[1]);
	ent->v.modelindex = 1;
	ent->v.solid = SOLID_BSP;
	ent->v.movetype = MOVETYPE_PUSH;

	globalvars_t *globals = svgame.globals;
	globals->maxEntities = SI.GameInfo->max_edicts;
	globals->maxClients = svs.maxclients;
	globals->mapname = SV_AllocString(sv.name);
	globals->startspot = SV_AllocString(sv.startspot);
	globals->time = (float)sv.time;

	if (!entities)
		return; // a world without entity text
	SV_LoadFromFile(mapname, entities);
	if (!sv.worldmodel || entities != sv.worldmodel->entities)
		Mem_Free(entities);
	MsgDev(D_NOTE, "Total %i entities spawned\n", svgame.numEntities);
}

char *SV_EntityScript(void)
{
	char patch[MAX_QPATH];
	if (!sv.worldmodel)
		return NULL;
	Q_strncpy(patch, sv.worldmodel->name, sizeof(patch));
	FS_StripExtension(patch);
	FS_DefaultExtension(patch, ".ent");

	const int64_t patchtime = FS_FileTime(patch, true);
	if (patchtime != -1) {
		if (FS_FileTime(sv.worldmodel->name, false) > patchtime) {
			MsgDev(D_INFO, "^1Entity patch %s is older than BSP. Ignored.\n", patch);
		} else {
			char *text = (char *)FS_LoadFile(patch, NULL, true);
			if (text) {
				MsgDev(D_INFO, "^2Read entity patch:^7 %s\n", patch);
				return text;
			}
		}
	}
	return sv.worldmodel->entities;
}

// Where the entity lump of an open map lies, checked against the file; false for a file that is
// no map of version 29 or 30. The lump is 1 when lump 0 has the shape of a plane lump.
static qboolean SV_FindEntityLump(file_t *f, fs_offset_t *ofs, fs_offset_t *len, qboolean *badversion)
{
	dheader_t header;
	*badversion = true;
	if (FS_Read(f, &header, sizeof(header)) != (fs_offset_t)sizeof(header))
		return false;
	if (header.version != Q1BSP_VERSION && header.version != HLBSP_VERSION)
		return false;
	*badversion = false;
	const dlump_t *lump = &header.lumps[LUMP_ENTITIES];
	if (lump->fileofs <= 1024 && lump->filelen % (int32_t)sizeof(dplane_t) == 0)
		lump = &header.lumps[LUMP_PLANES];
	*ofs = lump->fileofs;
	*len = lump->filelen;
	const int64_t end = (int64_t)lump->fileofs + lump->filelen;
	return lump->fileofs >= 0 && lump->filelen >= SV_MIN_LUMP && end <= (int64_t)FS_FileLength(f);
}

// The lump, read whole and terminated, from the engine pool; NULL when it cannot be read.
static char *SV_ReadEntityLump(file_t *f, fs_offset_t ofs, fs_offset_t len)
{
	if (FS_Seek(f, ofs, SEEK_SET))
		return NULL;
	char *text = (char *)Mem_Alloc(host.mempool, (size_t)len + 1);
	if (FS_Read(f, text, (size_t)len) != len) {
		Mem_Free(text);
		return NULL;
	}
	text[len] = '\0';
	return text;
}

char *SV_ReadEntityScript(const char *name, int *flags)
{
	char bspname[MAX_QPATH], patch[MAX_QPATH];
	fs_offset_t ofs, len;
	qboolean badversion;
	*flags = 0;
	if (!name || !*name)
		return NULL;
	Q_snprintf(bspname, sizeof(bspname), "maps/%s.bsp", name);
	file_t *f = FS_Open(bspname, "rb", false);
	if (!f)
		return NULL;
	*flags |= MAPCHECK_FOUND;

	char *text = NULL;
	const qboolean haslump = SV_FindEntityLump(f, &ofs, &len, &badversion);
	if (badversion) {
		*flags |= MAPCHECK_BADVERSION;
	} else {
		Q_snprintf(patch, sizeof(patch), "maps/%s.ent", name);
		const int64_t patchtime = FS_FileTime(patch, true);
		if (patchtime != -1 && patchtime > FS_FileTime(bspname, false))
			text = (char *)FS_LoadFile(patch, NULL, true);
		else if (haslump)
			text = SV_ReadEntityLump(f, ofs, len);
	}
	FS_Close(f);
	return text;
}

int SV_MapIsValid(const char *name, const char *spawnclass, const char *landmark)
{
	static char token[SV_MAX_VALUE];
	int flags;
	char *text = SV_ReadEntityScript(name, &flags);
	if (!text)
		return flags;

	const qboolean wantlandmark = landmark && *landmark;
	for (char *p = text; (p = COM_ParseFile(p, token, sizeof(token)));) {
		if (!Q_strcmp(token, "classname")) {
			p = COM_ParseFile(p, token, sizeof(token));
			if (spawnclass && !Q_strcmp(token, spawnclass)) {
				flags |= MAPCHECK_SPAWNPOINT;
				if (!wantlandmark || (flags & MAPCHECK_LANDMARK))
					break;
			}
		} else if (wantlandmark && !Q_strcmp(token, "targetname")) {
			p = COM_ParseFile(p, token, sizeof(token));
			if (!Q_strcmp(token, landmark)) {
				flags |= MAPCHECK_LANDMARK;
				if (flags & MAPCHECK_SPAWNPOINT)
					break;
			}
		}
	}
	Mem_Free(text);
	return flags;
}

int pfnIsMapValid(const char *name)
{
	const gameinfo_t *gi = SI.GameInfo;
	const char *spawn = Cvar_VariableInteger("maxplayers") == 1 ? gi->sp_entity : gi->mp_entity;
	const int flags = SV_MapIsValid(name, spawn, NULL);
	return (flags & (MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT)) == (MAPCHECK_FOUND | MAPCHECK_SPAWNPOINT);
}

void SV_WriteEntityPatch(const char *name)
{
	char bspname[MAX_QPATH], patch[MAX_QPATH];
	fs_offset_t ofs, len;
	qboolean badversion;
	Q_snprintf(bspname, sizeof(bspname), "maps/%s.bsp", name);
	file_t *f = FS_Open(bspname, "rb", false);
	if (!f)
		return;
	char *text = SV_FindEntityLump(f, &ofs, &len, &badversion) ? SV_ReadEntityLump(f, ofs, len) : NULL;
	FS_Close(f);
	if (!text)
		return;
	Q_snprintf(patch, sizeof(patch), "maps/%s.ent", name);
	if (FS_WriteFile(patch, text, len))
		Msg("Write '%s'\n", patch);
	Mem_Free(text);
}
