// mod_bmodel.cpp — the brush loader: a BSP file of version 29 or 30 becomes the lumps of one
// cache slot, its clipping hulls and, for the world, the "*N" slots of its submodels. Every index
// that a trace, a light sample or a tree walk follows is checked here once, so those paths carry
// no checks of their own; a map that fails a check is refused with a Host_Error naming it.
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>
#include <algorithm>
#include "com_services.h"
#include "filesystem.h"
#include "host_error.h"
#include "mathlib.h"
#include "mod_local.h"
#include "physint.h"

#define MAX_TREE_DEPTH 1024 // deeper trees are refused: every walk and recursion stays short
#define ENT_TOKEN 2048      // an entity value (the message keeps 2047 characters)
#define ENT_KEY 256
// The records grow up to about eight times in memory; below this the sizes stay inside a 32-bit size_t.
#define MAX_BRUSH_FILE (256u << 20)

// The file being loaded.
static struct
{
	// Borrowed from the caller of Mod_LoadBrushModel and reset to NULL when that load ends.
	// Whatever the model keeps must therefore be copied out of it into the pool.
	const byte *base;
	dlump_t lumps[HEADER_LUMPS]; // in lump order, after the planes-first swap
	// A version 29 lump of 900 bytes gives 900 samples, one per byte, while the same length in
	// version 30 gives 300. Mod_SurfaceSamples compares a face's whole run against this count.
	int numsamples;              // RGB light samples in lightdata
	int numdeluxe;               // light directions in world.deluxedata
	size_t visdatasize;          // of this model's visdata (only the world keeps one)
	// Filled by Mod_LoadTexInfo and read and freed by Mod_LoadSurfaces, so the names are matched
	// once per texinfo and not once per face.
	int *texflags;               // the surface flags of each texinfo's texture name
	// The origin of the first entity naming each "*N", from the world's single entity pass.
	vec3_t origins[MAX_MAP_MODELS];
	// An entry of origins means something only while its flag here is set. The flags are cleared
	// before each world entity pass, but the origins are not.
	byte named[MAX_MAP_MODELS];
} bmod;

// Indexed by lump number, so the order must follow the LUMP_ constants. Used for the message about
// a lump that lies outside the file.
static const char *const mod_lumpnames[HEADER_LUMPS] = {
	"entities", "planes", "textures", "vertexes", "visibility", "nodes", "texinfo", "faces", "lighting",
	"clipnodes", "leafs", "marksurfaces", "edges", "surfedges", "models",
};

// Host_Error with the text; false for the caller to pass on (a Host_Error during a shutdown returns).
static qboolean Mod_Refuse(const char *format, ...) TALV_PRINTF(1, 2);
static qboolean Mod_Refuse(const char *format, ...)
{
	char text[1024];
	va_list args;
	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	// The finished text goes through "%s", so a percent sign in a map name or an entity token is
	// not read as a format a second time.
	Host_Error("%s", text);
	return false;
}

static inline const char *Mod_Name(void)
{
	// Reads the global loadmodel, which Mod_LoadBrushModel must have set before a helper runs.
	return loadmodel->name;
}

// A lump of whole records: their count, else a Host_Error with the lump's own message.
typedef enum { FUNNY_PLAIN, FUNNY_IN, FUNNY_QUOTED } funny_t;
static qboolean Mod_Records(int lump, size_t recsize, const char *func, funny_t form, int *count)
{
	// Mod_LoadBrush has already refused negative lengths, so the cast keeps the value. With 4-byte
	// surfedges a lump of 12 bytes gives 3 records and one of 10 is refused. An empty lump passes
	// with a count of 0, and callers that need at least one record test for that themselves.
	const size_t len = (size_t)bmod.lumps[lump].filelen;
	if (len % recsize) {
		if (form == FUNNY_PLAIN)
			return Mod_Refuse("%s: funny lump size\n", func);
		if (form == FUNNY_IN)
			return Mod_Refuse("%s: funny lump size in %s\n", func, Mod_Name());
		return Mod_Refuse("%s: funny lump size in '%s'\n", func, Mod_Name());
	}
	*count = (int)(len / recsize);
	return true;
}

static inline const byte *Mod_Lump(int lump)
{
	// Points into the raw file, where a record may start at an address unsuited to its type. That
	// is why the loaders memcpy records out instead of casting this pointer.
	return bmod.base + bmod.lumps[lump].fileofs;
}

// Never NULL, so that an empty lump still copies into a block.
static void *Mod_Alloc(size_t size)
{
	// Callers count on the block being zeroed: Mod_CheckTrees increments its parent counters
	// without setting them first, and a bad marksurface is left as a NULL entry. An allocator
	// without that property would break both.
	return Mem_Alloc(loadmodel->mempool, size ? size : 1);
}

// A range [first, first + count) of a table of total entries, in 64 bits.
static inline bool Mod_InRange(int64_t first, int64_t count, int64_t total)
{
	// The parameters are 64-bit, so a first of 2147483647 with a count of 1 does not wrap around
	// to a negative sum. An empty range that starts exactly at total is accepted.
	return first >= 0 && count >= 0 && first + count <= total;
}

// ---- entities

// "*N" as Mod_FindModelOrigin names submodel N, else -1.
static int Mod_SubmodelNumber(const char *value)
{
	// A leading zero is refused, since slot names are printed with "%i" and "*01" would match none
	// of them. "*0" fails the same test, because submodel 0 is the loaded file itself and has no
	// "*" slot.
	if (value[0] != '*' || value[1] < '1' || value[1] > '9')
		return -1;
	int n = 0;
	for (const char *p = value + 1; *p; p++) {
		// The limit is tested before the multiplication, so n stays below ten times MAX_MAP_MODELS
		// plus a digit and a long run of digits cannot overflow it. "*12" goes 0, 1, 12.
		if (*p < '0' || *p > '9' || n >= MAX_MAP_MODELS)
			return -1;
		n = n * 10 + (*p - '0');
	}
	return n < MAX_MAP_MODELS ? n : -1;
}

static void Mod_AddWads(const char *value)
{
	// The list is appended to, so several "wad" keys add up; Mod_LoadEntities empties it
	// beforehand. Once MAX_WADLIST names are in, the rest of the value is dropped without a
	// message.
	wadlist_t *list = Mod_WadList();
	char part[ENT_TOKEN];
	for (const char *p = value; *p && list->count < MAX_WADLIST;) {
		const char *end = strchr(p, ';');
		const size_t len = end ? (size_t)(end - p) : strlen(p);
		// Empty pieces, as in "a.wad;;b.wad" or after a trailing semicolon, add no entry.
		if (len) {
			// The piece fits because value comes from a buffer of ENT_TOKEN bytes, the same size
			// as part, terminator included.
			memcpy(part, p, len);
			part[len] = '\0';
			char base[ENT_TOKEN];
			FS_FileBase(part, base);
			Q_strncpy(list->wadnames[list->count++], base, sizeof(list->wadnames[0]));
		}
		// Steps over the separator only if there was one. After the last piece p then rests on the
		// terminator and the loop ends, instead of reading past it.
		p += len + (end ? 1 : 0);
	}
}

// The world's entity text is read once: the worldspawn keys and the origins of the brush
// entities, which the submodel setup takes instead of searching the text for each one.
static qboolean Mod_ParseWorldEntities(char *text)
{
	char key[ENT_KEY], value[ENT_TOKEN], token[ENT_TOKEN];
	memset(bmod.named, 0, sizeof(bmod.named));
	// A NULL from the tokenizer is the normal end here, between entities. Inside the braces the
	// same NULL means that the text was cut off and is refused.
	for (char *p = text; (p = COM_ParseFile(p, token, sizeof(token))) != NULL;) {
		if (token[0] != '{')
			return Mod_Refuse("Mod_LoadEntities: found %s when expecting {\n", token);
		int submodels[8], named = 0; // the "*N" that the entity's "model" keys name
		// Declared inside the loop so that an entity without an "origin" key records 0 0 0 and not
		// the origin of the entity before it.
		vec3_t origin = { 0, 0, 0 };
		for (;;) {
			if (!(p = COM_ParseFile(p, key, sizeof(key))))
				return Mod_Refuse("Mod_LoadEntities: EOF without closing brace\n");
			if (key[0] == '}')
				break;
			if (!(p = COM_ParseFile(p, value, sizeof(value))))
				return Mod_Refuse("Mod_LoadEntities: EOF without closing brace\n");
			if (value[0] == '}')
				return Mod_Refuse("Mod_LoadEntities: closing brace without data\n");
			// In the "model" branch the number is written to submodels[named] before it is tested,
			// and it is kept only when named advances. A value such as a file path yields -1, and
			// the slot is reused by the next "model" key. The test of named comes first, so a
			// ninth name is not written past the array.
			if (!Q_stricmp(key, "wad"))
				Mod_AddWads(value);
			else if (!Q_stricmp(key, "mapversion"))
				world.mapversion = Q_atoi(value);
			else if (!Q_stricmp(key, "message"))
				Q_strncpy(world.message, value, sizeof(world.message));
			else if (!Q_stricmp(key, "model") && named < 8 && (submodels[named] = Mod_SubmodelNumber(value)) > 0)
				named++;
			else if (!Q_stricmp(key, "origin"))
				Q_atov(origin, value, 3);
		}
		// Done after the closing brace because "origin" may stand before or after "model" in the
		// entity.
		for (int i = 0; i < named; i++)
			if (!bmod.named[submodels[i]]) {
				// The first entity naming a submodel wins. If two entities name "*3", with origins
				// 8 0 0 and 64 0 0 in that order, 8 0 0 is kept.
				bmod.named[submodels[i]] = true;
				VectorCopy(origin, bmod.origins[submodels[i]]);
			}
	}
	return true;
}

static qboolean Mod_LoadEntities(const dlump_t *l)
{
	// The lump has no guaranteed terminator, so one byte more is taken and set to zero for the
	// tokenizer.
	loadmodel->entities = (char *)Mod_Alloc((size_t)l->filelen + 1);
	memcpy(loadmodel->entities, bmod.base + l->fileofs, (size_t)l->filelen);
	loadmodel->entities[l->filelen] = '\0';
	// Other brush files keep their text but do not touch the world's message, map version, WAD
	// list or recorded origins.
	if (!world.loading)
		return true;
	// Cleared before parsing, since the keys are optional: a map without "message" would otherwise
	// show the text of the previous map.
	world.message[0] = '\0';
	world.entdatasize = (size_t)l->filelen;
	Mod_WadList()->count = 0;
	return Mod_ParseWorldEntities(loadmodel->entities);
}

void Mod_FindModelOrigin(const char *entities, const char *name, vec3_t origin)
{
	// With a missing text or name the caller's origin is left as it was. From here on it is
	// cleared, so a name that is not found gives 0 0 0.
	if (!entities || !name || !*name)
		return;
	VectorClear(origin);
	char key[ENT_KEY], token[ENT_TOKEN];
	char *p = (char *)entities; // the tokenizer only reads
	while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL) {
		if (token[0] != '{') {
			Host_Error("Mod_FindModelOrigin: found %s when expecting {\n", token);
			return;
		}
		bool found = false;
		vec3_t at = { 0, 0, 0 };
		for (;;) {
			if (!(p = COM_ParseFile(p, key, sizeof(key)))) {
				Host_Error("Mod_FindModelOrigin: EOF without closing brace\n");
				return;
			}
			if (key[0] == '}')
				break;
			if (!(p = COM_ParseFile(p, token, sizeof(token)))) {
				Host_Error("Mod_FindModelOrigin: EOF without closing brace\n");
				return;
			}
			if (token[0] == '}') {
				Host_Error("Mod_FindModelOrigin: closing brace without data\n");
				return;
			}
			// From here token holds the value of key. A "model" key with some other name falls
			// through to the "origin" test and fails there too.
			if (!Q_stricmp(key, "model") && !Q_stricmp(token, name))
				found = true;
			else if (!Q_stricmp(key, "origin"))
				Q_atov(at, token, 3);
		}
		// The answer waits for the closing brace, as the origin may follow the model name. The
		// first entity with the name ends the search, even if it has no origin key.
		if (found) {
			VectorCopy(at, origin);
			return;
		}
	}
}

// ---- planes, vertexes, edges

static qboolean Mod_LoadPlanes(const dlump_t *l)
{
	const size_t len = (size_t)l->filelen;
	if (len % sizeof(dplane_t))
		return Mod_Refuse("Mod_LoadPlanes: funny lump size\n");
	const int count = (int)(len / sizeof(dplane_t));
	// Nodes, clip nodes and faces all refer to planes by index, so a map without planes is refused
	// here instead of failing later on a bad index.
	if (count < 1)
		return Mod_Refuse("Map %s has no planes\n", Mod_Name());
	mplane_t *out = (mplane_t *)Mod_Alloc(count * sizeof(mplane_t));
	const byte *in = bmod.base + l->fileofs;
	for (int i = 0; i < count; i++, in += sizeof(dplane_t)) {
		dplane_t p;
		memcpy(&p, in, sizeof(p));
		out[i].signbits = 0;
		for (int j = 0; j < 3; j++) {
			out[i].normal[j] = p.normal[j];
			// Bit j is set when component j is negative: a normal of (-0.6, 0, -0.8) gives 1 + 4 =
			// 5. A component of -0.0 does not compare below zero and sets no bit.
			if (p.normal[j] < 0.0f)
				out[i].signbits |= (byte)(1 << j);
		}
		out[i].dist = p.dist;
		out[i].type = (byte)p.type;
	}
	loadmodel->planes = out;
	loadmodel->numplanes = count;
	return true;
}

static qboolean Mod_LoadVertexes(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_VERTEXES, sizeof(dvertex_t), "Mod_LoadVertexes", FUNNY_IN, &count))
		return false;
	mvertex_t *out = (mvertex_t *)Mod_Alloc(count * sizeof(mvertex_t));
	// A straight copy, which holds only while mvertex_t and dvertex_t have the same layout.
	// Records that gain a field in memory need a loop, as the edges have.
	memcpy(out, Mod_Lump(LUMP_VERTEXES), count * sizeof(mvertex_t));
	if (world.loading) {
		ClearBounds(world.mins, world.maxs);
		for (int i = 0; i < count; i++)
			AddPointToBounds(out[i].position, world.mins, world.maxs);
		// The size is taken before the box is widened. Vertexes from 0 to 64 on an axis give a
		// size of 64, with mins at -1 and maxs at 65.
		VectorSubtract(world.maxs, world.mins, world.size);
		for (int j = 0; j < 3; j++) {
			world.mins[j] -= 1.0f;
			world.maxs[j] += 1.0f;
		}
	}
	loadmodel->vertexes = out;
	loadmodel->numvertexes = count;
	return true;
}

static qboolean Mod_LoadEdges(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_EDGES, sizeof(dedge_t), "Mod_LoadEdges", FUNNY_IN, &count))
		return false;
	medge_t *out = (medge_t *)Mod_Alloc(count * sizeof(medge_t));
	const byte *in = Mod_Lump(LUMP_EDGES);
	for (int i = 0; i < count; i++, in += sizeof(dedge_t)) {
		dedge_t e;
		memcpy(&e, in, sizeof(e));
		// Mod_SurfEdgeVertex indexes the vertexes through these numbers without a test of its own,
		// so the vertexes must be loaded first and the numbers checked here.
		if (e.v[0] >= loadmodel->numvertexes || e.v[1] >= loadmodel->numvertexes)
			return Mod_Refuse("Mod_LoadEdges: bad vertex number in %s\n", Mod_Name());
		out[i].v[0] = e.v[0];
		out[i].v[1] = e.v[1];
	}
	loadmodel->edges = out;
	loadmodel->numedges = count;
	return true;
}

// A surfedge out of range is the faces' lenient "bad edge"; INT_MIN has no opposite and is refused.
static qboolean Mod_LoadSurfEdges(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_SURFEDGES, sizeof(int32_t), "Mod_LoadSurfEdges", FUNNY_IN, &count))
		return false;
	int *out = (int *)Mod_Alloc(count * sizeof(int));
	memcpy(out, Mod_Lump(LUMP_SURFEDGES), count * sizeof(int));
	for (int i = 0; i < count; i++)
		if (out[i] == INT_MIN)
			return Mod_Refuse("Mod_LoadSurfEdges: bad surfedge %i in %s\n", i, Mod_Name());
	loadmodel->surfedges = out;
	loadmodel->numsurfedges = count;
	return true;
}

// ---- textures

// The mip header at ofs, with every embedded mip level inside the lump.
static qboolean Mod_ReadMip(int index, int32_t ofs, size_t len, mip_t *mip)
{
	// Offsets in the table count from the start of the texture lump, not of the file. The header
	// must fit completely before it is copied.
	if (ofs < 0 || (size_t)ofs + sizeof(mip_t) > len)
		return Mod_Refuse("Mod_LoadTextures: bad offset of texture %i in %s\n", index, Mod_Name());
	memcpy(mip, Mod_Lump(LUMP_TEXTURES) + ofs, sizeof(*mip));
	for (int l = 0; l < MIPLEVELS; l++) {
		if (!mip->offsets[l]) // the pixels are in a WAD
			continue;
		// A level halves both sides, so a 64 by 64 texture needs 4096, 1024, 256 and 64 pixels.
		// The product is formed in 64 bits because large dimensions would wrap in 32. The level
		// offsets count from the mip header, hence the added ofs.
		const uint64_t pixels = (uint64_t)(mip->width >> l) * (mip->height >> l);
		if ((uint64_t)ofs + mip->offsets[l] + pixels > len)
			return Mod_Refuse("Mod_LoadTextures: texture %i is outside the lump in %s\n", index, Mod_Name());
	}
	return true;
}

static const char *Mod_AnimSuffix(const texture_t *tx)
{
	// "+0button" gives "button". A name of one character has nothing after its second position,
	// and name + 2 would point past the terminator.
	return tx->name[1] ? tx->name + 2 : "";
}

// Links the n frames of a sequence (n = the highest frame + 1); a hole leaves it unlinked.
static bool Mod_LinkFrames(texture_t **frames, int n, const char *first)
{
	// Nothing is written here: this looks for holes, and Mod_ChainTextures does the linking once
	// both sequences pass. Frames 0 and 2 give n = 3 and fail at j = 1, while n = 0, a sequence
	// that does not exist, passes.
	for (int j = 0; j < n; j++)
		if (!frames[j]) {
			Host_MapDesignError("Mod_LoadTextures: missing frame %i of %s\n", j, first);
			return false;
		}
	return true;
}

// Chains the textures whose names begin with lead ('+' animations with '0'..'9' and 'a'..'j',
// '-' random tilings with '0'..'9'). Names that agree from the third character on are one group,
// found by sorting instead of comparing every pair; within a group the later texture takes a frame.
static void Mod_ChainTextures(char lead)
{
	model_t *mod = loadmodel;
	int *order = (int *)Mod_Alloc((size_t)mod->numtextures * sizeof(int));
	int n = 0;
	for (int i = 0; i < mod->numtextures; i++)
		if (mod->textures[i]->name[0] == lead)
			order[n++] = i;
	// Equal suffixes are ordered by texture index, because std::sort does not keep the order of
	// equal elements. Without that tie-break the texture that ends up in a doubly used frame would
	// be arbitrary.
	std::sort(order, order + n, [mod](int a, int b) {
		const int c = strcmp(Mod_AnimSuffix(mod->textures[a]), Mod_AnimSuffix(mod->textures[b]));
		return c ? c < 0 : a < b;
	});
	for (int g = 0; g < n;) {
		const char *suffix = Mod_AnimSuffix(mod->textures[order[g]]);
		texture_t *first = mod->textures[order[g]];
		texture_t *anims[10] = {}, *alts[10] = {};
		int max = 0, altmax = 0;
		// The inner loop moves g to the start of the next group, which is why the continue below
		// can skip a broken group without looping forever.
		for (; g < n && !strcmp(Mod_AnimSuffix(mod->textures[order[g]]), suffix); g++) {
			texture_t *tx = mod->textures[order[g]];
			const char c = tx->name[1];
			// For "+0lamp", "+1lamp" and "+alamp" this ends with max = 2 and altmax = 1. A name
			// with a bad second character is reported and left out, and the rest of its group is
			// still linked.
			if (c >= '0' && c <= '9') {
				anims[c - '0'] = tx;
				max = std::max(max, c - '0' + 1);
			} else if (lead == '+' && c >= 'a' && c <= 'j') {
				alts[c - 'a'] = tx;
				altmax = std::max(altmax, c - 'a' + 1);
			} else if (lead == '+') {
				Host_MapDesignError("Mod_LoadTextures: bad animating texture %s\n", tx->name);
			} else {
				Host_MapDesignError("Mod_LoadTextures: bad detail texture %s\n", tx->name);
			}
		}
		// A hole in either sequence leaves both unlinked, since the frames of one point to the
		// first frame of the other.
		if (!Mod_LinkFrames(anims, max, first->name) || !Mod_LinkFrames(alts, altmax, first->name))
			continue;
		// Random tilings are marked by a negative anim_total: three '-' textures get -6, three '+'
		// frames get 6.
		const int sign = lead == '+' ? 1 : -1;
		// A frame lasts two units of the cycle. With max = 3, frame 1 covers 2 up to 4, and the
		// modulo makes frame 2 point back to frame 0.
		for (int j = 0; j < max; j++) {
			anims[j]->anim_total = sign * max * 2;
			anims[j]->anim_min = j * 2;
			anims[j]->anim_max = j * 2 + 2;
			anims[j]->anim_next = anims[(j + 1) % max];
			anims[j]->alternate_anims = altmax ? alts[0] : NULL;
		}
		// For tilings altmax stays 0, so this loop runs only for '+' groups with lettered frames.
		// Their alternate is the first digit frame, which lets the two sequences lead to each
		// other.
		for (int j = 0; j < altmax; j++) {
			alts[j]->anim_total = altmax * 2;
			alts[j]->anim_min = j * 2;
			alts[j]->anim_max = j * 2 + 2;
			alts[j]->anim_next = alts[(j + 1) % altmax];
			alts[j]->alternate_anims = max ? anims[0] : NULL;
		}
	}
	Mem_Free(order);
}

static qboolean Mod_LoadTextures(void)
{
	const size_t len = (size_t)bmod.lumps[LUMP_TEXTURES].filelen;
	if (world.loading) {
		world.texdatasize = len;
		world.has_mirrors = false;
		world.sky_sphere = false;
	}
	// A map without a texture lump loads as far as this goes, but a texinfo record will then find
	// no texture to name and be refused in Mod_LoadTexInfo.
	if (!len)
		return true;
	int32_t count;
	if (len < sizeof(count))
		return Mod_Refuse("Mod_LoadTextures: funny lump size in %s\n", Mod_Name());
	memcpy(&count, Mod_Lump(LUMP_TEXTURES), sizeof(count));
	// The table is a count followed by that many 32-bit offsets, so 10 textures need 44 bytes. The
	// product is taken in 64 bits to keep a huge count from wrapping to a small size.
	if (count < 0 || sizeof(count) + (uint64_t)count * sizeof(int32_t) > len)
		return Mod_Refuse("Mod_LoadTextures: bad texture count %i in %s\n", count, Mod_Name());
	texture_t **list = (texture_t **)Mod_Alloc((size_t)count * sizeof(texture_t *));
	// The structures share one block and list points into it, so a single texture cannot be freed
	// or moved separately.
	texture_t *tx = (texture_t *)Mod_Alloc((size_t)count * sizeof(texture_t));
	for (int i = 0; i < count; i++, tx++) {
		int32_t ofs;
		memcpy(&ofs, Mod_Lump(LUMP_TEXTURES) + sizeof(count) + i * sizeof(ofs), sizeof(ofs));
		list[i] = tx;
		// An offset of -1 marks an entry with no texture data. It still gets a named slot, so that
		// texinfo indexes keep their meaning, and Mod_TextureFlags exempts this name from the '*'
		// liquids.
		if (ofs == -1) {
			Q_strncpy(tx->name, "*default", sizeof(tx->name));
			continue;
		}
		mip_t mip;
		if (!Mod_ReadMip(i, ofs, len, &mip))
			return false;
		// The name in the file may fill its array without a terminator, so it is copied to a
		// buffer one byte longer and ended there.
		char name[sizeof(mip.name) + 1];
		memcpy(name, mip.name, sizeof(mip.name));
		name[sizeof(mip.name)] = '\0';
		if (!name[0]) {
			MsgDev(D_WARN, "unnamed texture in %s\n", Mod_Name());
			Q_snprintf(name, sizeof(name), "miptex_%i", i);
		}
		// Lower-casing must come before the chaining and the texinfo step: both compare names with
		// plain strcmp or strncmp against lower-case letters.
		Q_strnlwr(name, tx->name, sizeof(tx->name));
		tx->width = mip.width;
		tx->height = mip.height;
	}
	loadmodel->textures = list;
	loadmodel->numtextures = count;
	Mod_ChainTextures('+');
	Mod_ChainTextures('-');
	return true;
}

// ---- lighting and light directions

// "maps/<name>.dlit": "QLIT", version 1, then one direction per light sample of the world.
static void Mod_LoadDeluxemap(void)
{
	// Cleared first, so every early return below leaves the world without directions and
	// Mod_SurfaceSamples skips them.
	world.deluxedata = NULL;
	world.vecdatasize = 0;
	bmod.numdeluxe = 0;
	if (!(host.features & FEATURE_DELUXEMAP))
		return;
	char path[sizeof(modelname) + 16];
	Q_snprintf(path, sizeof(path), "maps/%s.dlit", modelname);
	int older;
	if (!COM_CompareFileTime(path, loadmodel->name, &older))
		return;
	if (older < 0)
		MsgDev(D_WARN, "Mod_LoadDeluxemap: %s is probably out of date\n", path);
	fs_offset_t size;
	byte *file = FS_LoadFile(path, &size, false);
	if (!file)
		return;
	int32_t version = 0;
	// The version is read only when the file holds the full 8-byte header; a shorter one keeps
	// version 0 and is rejected by the next test.
	if (size >= 8)
		memcpy(&version, file + 4, sizeof(version));
	if (size < 8 || memcmp(file, "QLIT", 4) || version != 1) {
		MsgDev(D_ERROR, "Mod_LoadDeluxemap: %s is not a deluxemap file\n", path);
	} else if ((size_t)(size - 8) != world.litdatasize) {
		// The part after the header must be exactly as long as the lighting lump. For a version 30
		// map with 300 bytes of light that means a file of 308 bytes, holding 100 directions.
		MsgDev(D_ERROR, "Mod_LoadDeluxemap: %s has mismatched size (%i should be %i)\n", path, (int)(size - 8),
			(int)world.litdatasize);
	} else {
		MsgDev(D_INFO, "Mod_LoadDeluxemap: %s loaded\n", path);
		world.vecdatasize = (size_t)(size - 8);
		world.deluxedata = (color24 *)Mod_Alloc(world.vecdatasize);
		memcpy(world.deluxedata, file + 8, world.vecdatasize);
		bmod.numdeluxe = (int)(world.vecdatasize / sizeof(color24));
	}
	Mem_Free(file);
}

static qboolean Mod_LoadLighting(void)
{
	const size_t len = (size_t)bmod.lumps[LUMP_LIGHTING].filelen;
	// bmod outlives a load, so the count of the previous model must not remain when this one has
	// no lighting.
	bmod.numsamples = 0;
	if (!len) {
		if (world.loading) {
			MsgDev(D_WARN, "map ^2%s^7 has no lighting\n", Mod_Name());
			world.deluxedata = NULL;
			world.vecdatasize = 0;
			world.litdatasize = 0;
			bmod.numdeluxe = 0;
		}
		return true;
	}
	if (world.loading)
		world.litdatasize = len;
	const byte *in = Mod_Lump(LUMP_LIGHTING);
	// Version 29 stores one grey byte per sample and each is widened to three equal channels. A
	// face's light offset is then already a sample index, while in version 30 it is a byte offset
	// to be divided by 3.
	if (bmodel_version == Q1BSP_VERSION) {
		color24 *out = (color24 *)Mod_Alloc(len * sizeof(color24));
		for (size_t i = 0; i < len; i++)
			out[i].r = out[i].g = out[i].b = in[i];
		loadmodel->lightdata = out;
		bmod.numsamples = (int)len;
	} else {
		loadmodel->lightdata = (color24 *)Mod_Alloc(len);
		memcpy(loadmodel->lightdata, in, len);
		bmod.numsamples = (int)(len / sizeof(color24));
	}
	// Comes after litdatasize is set, because the deluxemap's length is compared with it.
	if (world.loading)
		Mod_LoadDeluxemap();
	return true;
}

static void Mod_LoadVisibility(void)
{
	const size_t len = (size_t)bmod.lumps[LUMP_VISIBILITY].filelen;
	// Reset even for models that keep no visibility, so that a size from an earlier world cannot
	// pass for this model's.
	bmod.visdatasize = 0;
	if (!world.loading)
		return;
	world.visdatasize = 0;
	if (!len) {
		MsgDev(D_WARN, "map ^2%s^7 has no visibility\n", Mod_Name());
		return;
	}
	loadmodel->visdata = (byte *)Mod_Alloc(len);
	memcpy(loadmodel->visdata, Mod_Lump(LUMP_VISIBILITY), len);
	world.visdatasize = bmod.visdatasize = len;
}

// ---- texinfo and faces

// Surface flags by texture name; the names are lower case by now.
static const struct { const char *prefix; int flags; } mod_surfflags[] = {
	{ "sky", SURF_SKY | SURF_UNLIT },
	{ "water", SURF_WATERLIKE | SURF_WARP | SURF_UNLIT },
	{ "laser", SURF_WATERLIKE | SURF_WARP | SURF_UNLIT },
	{ "scroll", SURF_SCROLL },
	{ "{scroll", SURF_SCROLL },
	{ "{", SURF_TRANSPARENT },
	{ "reflect", SURF_MIRROR },
	{ "!reflect", SURF_MIRROR },
};

static int Mod_TextureFlags(const char *name)
{
	// Matching prefixes add up instead of the first one winning. "{scroll1" is both scrolling and
	// transparent, and "!reflect" becomes a mirror from the table and then warped and unlit from
	// its first character.
	int flags = 0;
	for (const auto &f : mod_surfflags)
		if (!strncmp(name, f.prefix, strlen(f.prefix)))
			flags |= f.flags;
	if ((name[0] == '*' && strcmp(name, "*default")) || name[0] == '!') {
		flags |= SURF_WARP | SURF_UNLIT;
		// With this feature on, names starting with '*' or '!' warp without counting as
		// water-like. Names matching "water" or "laser" keep the flag from the table either way.
		if (!(host.features & FEATURE_SURFMESHES))
			flags |= SURF_WATERLIKE;
	}
	return flags;
}

static qboolean Mod_LoadTexInfo(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_TEXINFO, sizeof(dtexinfo_t), "Mod_LoadTexInfo", FUNNY_IN, &count))
		return false;
	mtexinfo_t *out = (mtexinfo_t *)Mod_Alloc(count * sizeof(mtexinfo_t));
	bmod.texflags = (int *)Mod_Alloc(count * sizeof(int));
	const byte *in = Mod_Lump(LUMP_TEXINFO);
	for (int i = 0; i < count; i++, in += sizeof(dtexinfo_t)) {
		dtexinfo_t ti;
		memcpy(&ti, in, sizeof(ti));
		memcpy(out[i].vecs, ti.vecs, sizeof(out[i].vecs));
		// The mean length of the two axes is the number of texels per world unit. A length of 1
		// gives mipadjust 1, 0.5 gives 2, 0.4 gives 3 and 0.25 gives 4, so stretched textures get
		// the larger values.
		const float len = (VectorLength(out[i].vecs[0]) + VectorLength(out[i].vecs[1])) * 0.5f;
		out[i].mipadjust = len < 0.32f ? 4 : len < 0.49f ? 3 : len < 0.99f ? 2 : 1;
		if (ti.miptex < 0 || ti.miptex >= loadmodel->numtextures)
			return Mod_Refuse("Mod_LoadTexInfo: bad miptex number in '%s'\n", Mod_Name());
		out[i].texture = loadmodel->textures[ti.miptex];
		out[i].flags = ti.flags;
		bmod.texflags[i] = Mod_TextureFlags(out[i].texture->name) | (ti.flags & TEX_SPECIAL ? SURF_UNLIT : 0);
	}
	loadmodel->texinfo = out;
	loadmodel->numtexinfo = count;
	return true;
}

// The vertex a surfedge starts at, or NULL for a bad edge (reported as a map design error).
static const mvertex_t *Mod_SurfEdgeVertex(const model_t *mod, int surfedge)
{
	// The sign gives the direction: 3 starts at v[0] of edge 3, and -3 walks the same edge
	// backwards from v[1]. With 10 edges the values -9 to 9 are accepted. The surfedge index
	// itself must already be in range, which Mod_LoadSurfaces checks for the whole face.
	const int e = mod->surfedges[surfedge];
	if (e >= mod->numedges || e <= -mod->numedges) {
		Host_MapDesignError("Mod_CalcSurfaceBounds: bad edge\n");
		return NULL;
	}
	return &mod->vertexes[e >= 0 ? mod->edges[e].v[0] : mod->edges[-e].v[1]];
}

static void Mod_CalcSurfaceBounds(const msurface_t *surf, mextrasurf_t *info)
{
	// If no edge yields a vertex the box stays empty, from 999999 to -999999, and the midpoint
	// below comes out as 0.
	ClearBounds(info->mins, info->maxs);
	for (int i = 0; i < surf->numedges; i++) {
		const mvertex_t *v = Mod_SurfEdgeVertex(loadmodel, surf->firstedge + i);
		if (v)
			AddPointToBounds(v->position, info->mins, info->maxs);
	}
	for (int j = 0; j < 3; j++)
		info->origin[j] = (info->mins[j] + info->maxs[j]) * 0.5f;
}

// floor or ceil of a texture coordinate over 16, kept where the light-map arithmetic cannot overflow.
static int Mod_LightmapCell(float v)
{
	// Values outside plus or minus 2^20 become 0, and so does NaN, as it fails both comparisons.
	// Converting such a float to int is undefined. Inside the range, the difference of two cells
	// times 16 stays below 2^26.
	return v > -1048576.0f && v < 1048576.0f ? (int)v : 0;
}

static void Mod_CalcSurfaceExtents(msurface_t *surf)
{
	float mins[2] = { 999999.0f, 999999.0f }, maxs[2] = { -999999.0f, -999999.0f };
	const mtexinfo_t *tex = surf->texinfo;
	for (int i = 0; i < surf->numedges; i++) {
		const mvertex_t *v = Mod_SurfEdgeVertex(loadmodel, surf->firstedge + i);
		if (!v)
			continue;
		for (int j = 0; j < 2; j++) {
			// The texture coordinate of the vertex: its projection on the axis plus the axis's
			// offset in the fourth component.
			const float val = DotProduct(v->position, tex->vecs[j]) + tex->vecs[j][3];
			mins[j] = std::min(mins[j], val);
			maxs[j] = std::max(maxs[j], val);
		}
	}
	const int L = LM_SAMPLE_SIZE;
	for (int j = 0; j < 2; j++) {
		// Rounding outwards makes the light-map grid cover the whole face. Coordinates from 10 to
		// 70 give cells 0 to 5, so texturemins is 0 and the extent 80.
		const int bmin = Mod_LightmapCell(floorf(mins[j] / L));
		const int bmax = Mod_LightmapCell(ceilf(maxs[j] / L));
		surf->texturemins[j] = (short)(bmin * L);
		surf->extents[j] = (short)((bmax - bmin) * L);
		if (!(tex->flags & TEX_SPECIAL) && surf->extents[j] > 4096)
			MsgDev(D_ERROR, "Bad surface extents %i\n", surf->extents[j]);
	}
}

// The face's samples: (extents / 16 + 1)^2 per style, all of them inside the light data, or none.
static void Mod_SurfaceSamples(msurface_t *surf, mextrasurf_t *info, int32_t lightofs)
{
	// The extents and styles of the face must be set before this call. A return here leaves
	// samples as allocated, which is how a face without light is represented.
	if (lightofs == -1 || !loadmodel->lightdata || lightofs < 0 || surf->extents[0] < 0 || surf->extents[1] < 0)
		return;
	int styles = 0;
	// Styles are used from the front and 255 ends the list, so one found after a 255 is not
	// counted.
	while (styles < MAXLIGHTMAPS && surf->styles[styles] != 255)
		styles++;
	// Extents of 80 and 48 give 6 by 4 = 24 samples per style, or 48 for two styles. Styles follow
	// one another in the light data, so the run must be checked as a whole and not only its start.
	const int64_t count = (int64_t)((surf->extents[0] >> 4) + 1) * ((surf->extents[1] >> 4) + 1) * styles;
	const int64_t first = bmodel_version == Q1BSP_VERSION ? lightofs : lightofs / 3;
	if (first + count > bmod.numsamples)
		return;
	surf->samples = loadmodel->lightdata + first;
	if (world.loading && world.deluxedata && lightofs / 3 + count <= bmod.numdeluxe)
		info->deluxemap = world.deluxedata + lightofs / 3;
}

static qboolean Mod_LoadSurfaces(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_FACES, sizeof(dface_t), "Mod_LoadSurfaces", FUNNY_QUOTED, &count))
		return false;
	model_t *mod = loadmodel;
	msurface_t *out = (msurface_t *)Mod_Alloc(count * sizeof(msurface_t));
	mextrasurf_t *info = (mextrasurf_t *)Mod_Alloc(count * sizeof(mextrasurf_t));
	mod->surfaces = out;
	mod->numsurfaces = count;
	// Runs parallel to the surfaces: info[i] belongs to surfaces[i]. Mod_SubmodelFlags later reads
	// the bounds through the same index.
	mod->cache.data = info;
	const byte *in = Mod_Lump(LUMP_FACES);
	for (int i = 0; i < count; i++, in += sizeof(dface_t)) {
		dface_t f;
		memcpy(&f, in, sizeof(f));
		if (f.firstedge < 0 || f.numedges < 0)
			return Mod_Refuse("Mod_LoadSurfaces: bad edge range of face %i in '%s'\n", i, Mod_Name());
		// A run past the end of the surfedges is reported and skipped, unlike a negative range,
		// which refuses the map. The skipped face stays as allocated, so its slot still counts and
		// later face indexes do not shift.
		if ((int64_t)f.firstedge + f.numedges > mod->numsurfedges) {
			MsgDev(D_ERROR, "Bad surface %i from %i\n", i, count);
			continue;
		}
		if (f.planenum >= mod->numplanes)
			return Mod_Refuse("Mod_LoadSurfaces: bad plane number in '%s'\n", Mod_Name());
		if (f.texinfo < 0 || f.texinfo >= mod->numtexinfo)
			return Mod_Refuse("Mod_LoadSurfaces: bad texinfo number in '%s'\n", Mod_Name());
		msurface_t *surf = &out[i];
		surf->firstedge = f.firstedge;
		surf->numedges = f.numedges;
		surf->plane = &mod->planes[f.planenum];
		surf->texinfo = &mod->texinfo[f.texinfo];
		surf->flags = bmod.texflags[f.texinfo] | (f.side ? SURF_BACKSIDE : 0);
		if ((surf->flags & SURF_MIRROR) && world.loading)
			world.has_mirrors = true;
		Mod_CalcSurfaceBounds(surf, &info[i]);
		Mod_CalcSurfaceExtents(surf);
		// Must stand before Mod_SurfaceSamples, which counts the styles to size the run.
		memcpy(surf->styles, f.styles, sizeof(surf->styles));
		Mod_SurfaceSamples(surf, &info[i], f.lightofs);
	}
	Mem_Free(bmod.texflags);
	bmod.texflags = NULL;
	return true;
}

// ---- marksurfaces, leafs, nodes, clip nodes

static qboolean Mod_LoadMarkSurfaces(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_MARKSURFACES, sizeof(dmarkface_t), "Mod_LoadMarkFaces", FUNNY_IN, &count))
		return false;
	msurface_t **out = (msurface_t **)Mod_Alloc(count * sizeof(msurface_t *));
	const byte *in = Mod_Lump(LUMP_MARKSURFACES);
	for (int i = 0; i < count; i++) {
		dmarkface_t face;
		memcpy(&face, in + i * sizeof(face), sizeof(face));
		// The entry is left unset and the table keeps its length, so the leafs' ranges still line
		// up. Code walking a leaf's marksurfaces has to expect NULL, as Mod_LoadLeafs does.
		if (face >= loadmodel->numsurfaces) {
			Host_MapDesignError("Mod_LoadMarkFaces: bad surface number in '%s'\n", Mod_Name());
			continue;
		}
		out[i] = &loadmodel->surfaces[face];
	}
	loadmodel->marksurfaces = out;
	loadmodel->nummarksurfaces = count;
	return true;
}

static qboolean Mod_LoadLeafs(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_LEAFS, sizeof(dleaf_t), "Mod_LoadLeafs", FUNNY_PLAIN, &count))
		return false;
	if (count < 1)
		return Mod_Refuse("Map %s has no leafs\n", Mod_Name());
	model_t *mod = loadmodel;
	mleaf_t *out = (mleaf_t *)Mod_Alloc(count * sizeof(mleaf_t));
	const byte *in = Mod_Lump(LUMP_LEAFS);
	int badvis = 0;
	for (int i = 0; i < count; i++, in += sizeof(dleaf_t)) {
		dleaf_t l;
		memcpy(&l, in, sizeof(l));
		// hull 0 keeps a leaf's contents in a 16-bit child, where >= 0 would name a node
		if (l.contents >= 0 || l.contents < INT16_MIN)
			return Mod_Refuse("Mod_LoadLeafs: leaf %i has contents %i in %s\n", i, l.contents, Mod_Name());
		// The check is against the loaded marksurface table, so that table must come first. The
		// pointer set below can then be walked for nummarksurfaces entries without a test.
		if (!Mod_InRange(l.firstmarksurface, l.nummarksurfaces, mod->nummarksurfaces))
			return Mod_Refuse("Mod_LoadLeafs: bad marksurfaces of leaf %i in %s\n", i, Mod_Name());
		mleaf_t *leaf = &out[i];
		for (int j = 0; j < 3; j++) {
			leaf->minmaxs[j] = l.mins[j];
			leaf->minmaxs[j + 3] = l.maxs[j];
		}
		leaf->contents = l.contents;
		memcpy(leaf->ambient_sound_level, l.ambient_level, sizeof(leaf->ambient_sound_level));
		// a row outside the lump is no row: the leaf sees everything
		if (l.visofs != -1 && mod->visdata) {
			// Only the start of the row is checked against the lump's size here.
			if (l.visofs >= 0 && (size_t)l.visofs < bmod.visdatasize)
				leaf->compressed_vis = mod->visdata + l.visofs;
			else
				badvis++;
		}
		leaf->firstmarksurface = mod->marksurfaces + l.firstmarksurface;
		leaf->nummarksurfaces = l.nummarksurfaces;
		// Faces seen from a leaf of any other contents are marked as in liquid and lose their
		// mirror flag. The flags sit on the shared surface, so a face listed by both an empty and
		// a water leaf is changed as well.
		if (l.contents == CONTENTS_EMPTY)
			continue;
		for (int j = 0; j < l.nummarksurfaces; j++) {
			msurface_t *surf = leaf->firstmarksurface[j];
			if (surf) {
				surf->flags |= SURF_IN_LIQUID;
				surf->flags &= ~SURF_MIRROR;
			}
		}
	}
	mod->leafs = out;
	mod->numleafs = count;
	if (badvis)
		MsgDev(D_WARN, "Mod_LoadLeafs: %i leafs of %s have a visibility row outside the lump\n", badvis, Mod_Name());
	// Reported, but the load goes on.
	if (out[0].contents != CONTENTS_SOLID)
		Host_MapDesignError("Mod_LoadLeafs: Map %s has leaf 0 is not CONTENTS_SOLID\n", Mod_Name());
	return true;
}

// children[2 * i + s] is the node below node i on side s, or -1 for a leaf or a contents value.
// Every node has at most one parent and no path is longer than MAX_TREE_DEPTH, so the nodes form
// trees; a node on a loop is never reached from a root and is found unvisited.
static qboolean Mod_CheckTrees(const int *children, int count, const char *what)
{
	int *parents = (int *)Mod_Alloc((size_t)count * 3 * sizeof(int));
	// The stack has room for one pair per node. That is enough because the loop below has refused
	// second parents, so a node is pushed at most once.
	int *stack = parents + count; // pairs of node and depth
	for (int i = 0; i < 2 * count; i++)
		if (children[i] >= 0 && ++parents[children[i]] > 1) {
			Mem_Free(parents);
			return Mod_Refuse("Mod_LoadBrushModel: %s %i has two parents in %s\n", what, children[i], Mod_Name());
		}
	int visited = 0;
	for (int root = 0; root < count; root++) {
		// Starts from a node without a parent. There can be several, as the submodels' trees share
		// one array.
		if (parents[root])
			continue;
		int top = 0;
		stack[top++] = root;
		stack[top++] = 1;
		while (top) {
			// The depth is popped first because it was pushed last. Swapping the two declarations
			// would exchange node and depth.
			const int depth = stack[--top], node = stack[--top];
			visited++;
			if (depth > MAX_TREE_DEPTH) {
				Mem_Free(parents);
				return Mod_Refuse("Mod_LoadBrushModel: %s tree deeper than %i in %s\n", what, MAX_TREE_DEPTH,
					Mod_Name());
			}
			for (int s = 0; s < 2; s++)
				if (children[node * 2 + s] >= 0) {
					stack[top++] = children[node * 2 + s];
					stack[top++] = depth + 1;
				}
		}
	}
	Mem_Free(parents);
	// Nodes 3 and 5 pointing at each other have one parent each, so neither is a root and the walk
	// passes them by. The visited count then falls short of count.
	if (visited != count)
		return Mod_Refuse("Mod_LoadBrushModel: %s loop in %s\n", what, Mod_Name());
	return true;
}

static qboolean Mod_LoadNodes(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_NODES, sizeof(dnode_t), "Mod_LoadNodes", FUNNY_PLAIN, &count))
		return false;
	if (count < 1)
		return Mod_Refuse("Map %s has no nodes\n", Mod_Name());
	model_t *mod = loadmodel;
	mnode_t *out = (mnode_t *)Mod_Alloc(count * sizeof(mnode_t));
	int *children = (int *)Mod_Alloc((size_t)count * 2 * sizeof(int));
	const byte *in = Mod_Lump(LUMP_NODES);
	for (int i = 0; i < count; i++, in += sizeof(dnode_t)) {
		dnode_t n;
		memcpy(&n, in, sizeof(n));
		if (n.planenum < 0 || n.planenum >= mod->numplanes)
			return Mod_Refuse("Mod_LoadNodes: bad plane number of node %i in %s\n", i, Mod_Name());
		if (!Mod_InRange(n.firstface, n.numfaces, mod->numsurfaces))
			return Mod_Refuse("Mod_LoadNodes: bad faces of node %i in %s\n", i, Mod_Name());
		mnode_t *node = &out[i];
		for (int j = 0; j < 3; j++) {
			node->minmaxs[j] = n.mins[j];
			node->minmaxs[j + 3] = n.maxs[j];
		}
		node->plane = &mod->planes[n.planenum];
		node->firstsurface = n.firstface;
		node->numsurfaces = n.numfaces;
		for (int s = 0; s < 2; s++) {
			// A value of 0 or more is a node index and a negative one is a leaf, counted from -1:
			// -1 is leaf 0 and -5 is leaf 4. Both are checked against their own table before the
			// pointer is formed.
			const int c = n.children[s];
			children[i * 2 + s] = c >= 0 ? c : -1;
			if (c >= 0 ? c >= count : -1 - c >= mod->numleafs)
				return Mod_Refuse("Mod_LoadNodes: bad child of node %i in %s\n", i, Mod_Name());
			// Leafs and nodes are reached through the same pointer type and told apart by
			// contents, negative for a leaf. This works because they share their leading fields
			// and Mod_LoadLeafs refuses contents of 0 or more.
			node->children[s] = c >= 0 ? &out[c] : (mnode_t *)&mod->leafs[-1 - c];
		}
	}
	mod->nodes = out;
	mod->numnodes = count;
	const qboolean tree = Mod_CheckTrees(children, count, "node");
	Mem_Free(children);
	if (!tree)
		return false;
	// Has to follow Mod_CheckTrees: the recursion has no depth limit or loop test and would
	// exhaust the stack on a node that leads back to itself.
	Mod_SetParent(mod->nodes, NULL);
	return true;
}

void Mod_SetParent(mnode_t *node, mnode_t *parent)
{
	node->parent = parent;
	// The parent is set before this test, so leafs get one too. A leaf named by several nodes,
	// which the tree check permits, ends up with the last one visited.
	if (node->contents < 0)
		return;
	Mod_SetParent(node->children[0], node);
	Mod_SetParent(node->children[1], node);
}

static qboolean Mod_LoadClipnodes(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_CLIPNODES, sizeof(dclipnode_t), "Mod_LoadClipnodes", FUNNY_PLAIN, &count))
		return false;
	model_t *mod = loadmodel;
	dclipnode_t *out = (dclipnode_t *)Mod_Alloc(count * sizeof(dclipnode_t));
	memcpy(out, Mod_Lump(LUMP_CLIPNODES), count * sizeof(dclipnode_t));
	int *children = (int *)Mod_Alloc((size_t)count * 2 * sizeof(int));
	for (int i = 0; i < count; i++) {
		if (out[i].planenum < 0 || out[i].planenum >= mod->numplanes)
			return Mod_Refuse("Mod_LoadClipnodes: bad plane number of clip node %i in %s\n", i, Mod_Name());
		for (int s = 0; s < 2; s++) {
			// Only the upper end is checked. A negative child is a contents value that ends the
			// walk and not an index, so it goes into the tree check as -1.
			const int c = out[i].children[s];
			if (c >= count)
				return Mod_Refuse("Mod_LoadClipnodes: bad child of clip node %i in %s\n", i, Mod_Name());
			children[i * 2 + s] = c >= 0 ? c : -1;
		}
	}
	mod->clipnodes = out;
	mod->numclipnodes = count;
	const qboolean tree = Mod_CheckTrees(children, count, "clip node");
	Mem_Free(children);
	if (!tree)
		return false;
	const gameinfo_t *gi = SI.GameInfo;
	// The hulls from 1 up share one node array and differ in their clip sizes and starting node.
	// The 0 set here is provisional, as Mod_SetupSubmodels puts in each model's own head node.
	for (int h = 1; h < MAX_MAP_HULLS; h++) {
		hull_t *hull = &mod->hulls[h];
		hull->clipnodes = out;
		hull->planes = mod->planes;
		hull->firstclipnode = 0;
		hull->lastclipnode = count - 1;
		if (gi) {
			VectorCopy(gi->client_mins[h], hull->clip_mins);
			VectorCopy(gi->client_maxs[h], hull->clip_maxs);
		}
		VectorSubtract(hull->clip_maxs, hull->clip_mins, world.hull_sizes[h]);
	}
	return true;
}

// ---- submodels and hull 0

// The first leaf below node numbered past visleafs, 0 when there is none. The node trees are
// checked to be shallow, so the recursion is bounded.
static int Mod_LeafPastVisible(const mnode_t *node, const mleaf_t *leafs, int visleafs)
{
	// The recursion covers child 0 and the loop continues with child 1, so the call depth stays
	// within the checked tree depth.
	while (node->contents >= 0) {
		const int leaf = Mod_LeafPastVisible(node->children[0], leafs, visleafs);
		if (leaf)
			return leaf;
		node = node->children[1];
	}
	// The leafs are one contiguous array, so the pointer difference is the leaf number. Returning
	// 0 for none is unambiguous, since visleafs is not negative and leaf 0 cannot exceed it.
	const int leaf = (int)((const mleaf_t *)node - leafs);
	return leaf > visleafs ? leaf : 0;
}

static qboolean Mod_LoadSubmodels(void)
{
	int count = 0;
	if (!Mod_Records(LUMP_MODELS, sizeof(dmodel_t), "Mod_LoadBModel", FUNNY_PLAIN, &count))
		return false;
	model_t *mod = loadmodel;
	if (count < 1)
		Host_MapDesignError("Map %s without models\n", Mod_Name());
	// Extra models are cut off and the rest load. The limit also keeps submodel numbers inside the
	// arrays of bmod.
	if (count > MAX_MAP_MODELS) {
		Host_MapDesignError("Map %s has too many models\n", Mod_Name());
		count = MAX_MAP_MODELS;
	}
	if (world.loading)
		world.max_surfaces = 0;
	dmodel_t *out = (dmodel_t *)Mod_Alloc(count * sizeof(dmodel_t));
	memcpy(out, Mod_Lump(LUMP_MODELS), count * sizeof(dmodel_t));
	for (int i = 0; i < count; i++) {
		dmodel_t *bm = &out[i];
		// Hull 0 starts in the node array and the other hulls in the clip nodes, so the head nodes
		// are checked against two different counts.
		if (bm->headnode[0] < 0 || bm->headnode[0] >= mod->numnodes)
			return Mod_Refuse("Mod_LoadBModel: bad head node of model %i in %s\n", i, Mod_Name());
		for (int h = 1; h < MAX_MAP_HULLS; h++)
			if (bm->headnode[h] < 0 || bm->headnode[h] >= mod->numclipnodes)
				return Mod_Refuse("Mod_LoadBModel: bad clip node of model %i in %s\n", i, Mod_Name());
		// Equality is refused because visleafs leaves out leaf 0: a model with 10 leafs can have
		// at most 9 visible ones.
		if (bm->visleafs < 0 || bm->visleafs >= mod->numleafs)
			return Mod_Refuse("Mod_LoadBModel: bad visleafs of model %i in %s\n", i, Mod_Name());
		if (!Mod_InRange(bm->firstface, bm->numfaces, mod->numsurfaces))
			return Mod_Refuse("Mod_LoadBModel: bad faces of model %i in %s\n", i, Mod_Name());
		// Widened in the copy alone. The lump keeps the original values, which Mod_SubmodelFlags
		// reads again.
		for (int j = 0; j < 3; j++) {
			bm->mins[j] -= 1.0f;
			bm->maxs[j] += 1.0f;
		}
		if (world.loading && i) {
			// A submodel without an origin of its own gets the centre of its box. The widening
			// does not move it: 16 to 48 becomes 15 to 49, and the centre is 32 both ways.
			if (VectorCompare(bm->origin, vec3_origin))
				for (int j = 0; j < 3; j++)
					bm->origin[j] = (bm->mins[j] + bm->maxs[j]) * 0.5f;
			world.max_surfaces = std::max(world.max_surfaces, bm->numfaces);
		}
	}
	// Sized for the largest submodel. The world's own faces are not counted, since the maximum is
	// taken from model 1 on.
	if (world.loading)
		world.draw_surfaces = (msurface_t **)Mod_Alloc((size_t)world.max_surfaces * sizeof(msurface_t *));
	mod->submodels = out;
	mod->numsubmodels = count;
	// Visibility rows have a bit for leafs 1..visleafs only: a world leaf past them would be
	// looked up outside every row.
	const int leaf = count && mod->numnodes ? Mod_LeafPastVisible(mod->nodes, mod->leafs, out[0].visleafs) : 0;
	if (leaf)
		return Mod_Refuse("Mod_LoadBModel: world leaf %i lies past the %i visible leafs in %s\n", leaf,
			out[0].visleafs, Mod_Name());
	return true;
}

// Rewrites the node tree as clip nodes with the same numbering, so a head node of hull 0 is valid
// in both. It must run after Mod_LoadNodes and before Mod_SetupSubmodels, which copies the hulls
// into the submodel slots.
static void Mod_MakeHull0(void)
{
	model_t *mod = loadmodel;
	dclipnode_t *out = (dclipnode_t *)Mod_Alloc(mod->numnodes * sizeof(dclipnode_t));
	for (int i = 0; i < mod->numnodes; i++) {
		const mnode_t *node = &mod->nodes[i];
		out[i].planenum = (int32_t)(node->plane - mod->planes);
		for (int s = 0; s < 2; s++) {
			const mnode_t *child = node->children[s];
			// A leaf is replaced by its contents and disappears from the hull, while a node
			// becomes its index. The sign separates the two for whoever walks the hull.
			out[i].children[s] = (int16_t)(child->contents < 0 ? child->contents : child - mod->nodes);
		}
	}
	hull_t *hull = &mod->hulls[0];
	hull->clipnodes = out;
	hull->planes = mod->planes;
	hull->firstclipnode = 0;
	hull->lastclipnode = mod->numnodes - 1;
	// Hull 0 traces a point, so its clip box has no size.
	VectorClear(hull->clip_mins);
	VectorClear(hull->clip_maxs);
	mod->numframes = 2;
}

// Flags of submodel i from its origin and its faces.
static void Mod_SubmodelFlags(model_t *mod, int i, const dmodel_t *bm)
{
	if (bm->origin[0] == 0.0f && bm->origin[1] == 0.0f)
		mod->flags |= MODEL_HAS_ORIGIN;
	// The second source is the entity text: an entity naming this submodel with an origin other
	// than 0 0 0 sets the flag too.
	if (bmod.named[i] && !VectorCompare(bmod.origins[i], vec3_origin))
		mod->flags |= MODEL_HAS_ORIGIN;
	dmodel_t file; // the bounds as the file has them, before widening
	memcpy(&file, Mod_Lump(LUMP_MODELS) + i * sizeof(dmodel_t), sizeof(file));
	const mextrasurf_t *info = (const mextrasurf_t *)mod->cache.data;
	for (int f = bm->firstface; f < bm->firstface + bm->numfaces; f++) {
		msurface_t *surf = &mod->surfaces[f];
		if (surf->flags & SURF_SCROLL)
			mod->flags |= MODEL_CONVEYOR;
		if (!(surf->flags & SURF_WARP))
			continue;
		mod->flags |= MODEL_LIQUID;
		// Marks liquid faces that are not horizontal, and horizontal ones at the very bottom. For
		// a pool from -64 to 0 the bottom face has mins[2] equal to the file's -64 and is marked,
		// but the top face is not. The widened value, -65, would match neither.
		if (surf->plane->type != PLANE_Z || info[f].mins[2] == file.mins[2])
			surf->flags |= SURF_LIQUID_LOWER;
	}
}

// Submodel i goes to the slot "*i", a copy of its parent that shares the parent's pool. Only the
// world's submodels take those names: another brush file keeps its own model 0 alone, so that it
// never overwrites a submodel of the world.
static qboolean Mod_SetupSubmodels(void)
{
	model_t *mod = loadmodel;
	// A world with 3 models fills its own slot, then "*1" and "*2". Another file stops after its
	// own slot, whatever its count.
	const int count = world.loading ? mod->numsubmodels : std::min(mod->numsubmodels, 1);
	if (!count) // no submodel 0 names the visible leafs: there are none
		mod->numleafs = 0;
	for (int i = 0; i < count; i++) {
		const dmodel_t *bm = &mod->submodels[i];
		for (int h = 0; h < MAX_MAP_HULLS; h++)
			mod->hulls[h].firstclipnode = bm->headnode[h];
		mod->firstmodelsurface = bm->firstface;
		mod->nummodelsurfaces = bm->numfaces;
		VectorCopy(bm->mins, mod->mins);
		VectorCopy(bm->maxs, mod->maxs);
		mod->radius = RadiusFromBounds(mod->mins, mod->maxs);
		// The slot was copied from the model before it, so flags found there must be dropped
		// before this submodel's own are added.
		mod->flags = 0;
		// From here numleafs is the number of visible leafs, without leaf 0. Checks that need the
		// full count have to run earlier.
		mod->numleafs = bm->visleafs;
		if (i)
			Mod_SubmodelFlags(mod, i, bm);
		if (i + 1 < count) {
			char name[16];
			Q_snprintf(name, sizeof(name), "*%i", i + 1);
			model_t *next = Mod_FindName(name, true);
			if (!next)
				return false;
			*next = *mod;
			// The assignment above copied the parent's name as well, so the slot's own name is put
			// back.
			Q_strncpy(next->name, name, sizeof(next->name));
			// The pool has one owner, the file's own slot. A submodel holding the pointer too
			// could lead to the pool being freed twice.
			next->mempool = NULL;
			next->needload = world.load_sequence;
			// The next round fills in the copy. When the loop ends, loadmodel names the last
			// submodel and not the file that was loaded.
			loadmodel = mod = next;
		}
	}
	return true;
}

// ---- the whole file

static qboolean Mod_LoadBrush(model_t *mod, const byte *buffer, size_t size)
{
	dheader_t header;
	if (size < sizeof(header))
		return Mod_Refuse("Mod_LoadBrushModel: %s is too short\n", mod->name);
	if (size > MAX_BRUSH_FILE)
		return Mod_Refuse("Mod_LoadBrushModel: %s is larger than %u MB\n", mod->name, MAX_BRUSH_FILE >> 20);
	memcpy(&header, buffer, sizeof(header));
	// the cache dispatched on this version and set bmodel_version (and the world's) from it
	if (header.version != Q1BSP_VERSION && header.version != HLBSP_VERSION) {
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, header.version, world.version);
		return false;
	}
	mod->type = mod_brush;
	// A slot that already has a pool keeps using it. The tables built below come from this pool,
	// so freeing it releases them together.
	if (!mod->mempool)
		mod->mempool = Mem_AllocPool(va("^2%s^7", mod->name));

	bmod.base = buffer;
	for (int i = 0; i < HEADER_LUMPS; i++) {
		const dlump_t *l = &header.lumps[i];
		// The sum is formed in 64 bits, since two large 32-bit values could wrap to a small one.
		// Later steps rely on this check whenever they read a lump by its length.
		if (l->fileofs < 0 || l->filelen < 0 || (uint64_t)l->fileofs + (uint64_t)l->filelen > size)
			return Mod_Refuse("Mod_LoadBrushModel: the %s lump is outside the file in %s\n", mod_lumpnames[i],
				mod->name);
		bmod.lumps[i] = *l;
	}
	// Some files store the planes where the entities are expected. They are recognised by a first
	// lump that starts near the header and divides evenly into plane records; after the swap the
	// LUMP_ constants name the right data again.
	if (bmod.lumps[LUMP_ENTITIES].fileofs <= 1024 && bmod.lumps[LUMP_ENTITIES].filelen % sizeof(dplane_t) == 0)
		std::swap(bmod.lumps[LUMP_ENTITIES], bmod.lumps[LUMP_PLANES]);
	if (!Mod_LoadEntities(&bmod.lumps[LUMP_ENTITIES]) || !Mod_LoadPlanes(&bmod.lumps[LUMP_PLANES]))
		return false;
	// Such a world carries the version 29 number but has RGB lighting, so it is treated as version
	// 30 from here on. This needs the "mapversion" key from the entities and must precede
	// Mod_LoadLighting, which would otherwise widen each byte into a grey sample.
	if (world.loading && world.version <= Q1BSP_VERSION && world.mapversion == 220 &&
		bmod.lumps[LUMP_LIGHTING].filelen % 3 == 0)
		world.version = bmodel_version = HLBSP_VERSION;
	// The order follows the indexes: edges need the vertexes, texinfo the textures, faces the
	// planes, surfedges, texinfo and light, leafs the marksurfaces and visibility, and nodes the
	// leafs. Moving a step up would check its indexes against counts not yet set.
	if (!Mod_LoadVertexes() || !Mod_LoadEdges() || !Mod_LoadSurfEdges() || !Mod_LoadTextures() ||
		!Mod_LoadLighting())
		return false;
	Mod_LoadVisibility();
	if (!Mod_LoadTexInfo() || !Mod_LoadSurfaces() || !Mod_LoadMarkSurfaces() || !Mod_LoadLeafs() ||
		!Mod_LoadNodes() || !Mod_LoadClipnodes() || !Mod_LoadSubmodels())
		return false;
	Mod_MakeHull0();
	return Mod_SetupSubmodels();
}

void Mod_LoadBrushModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded)
{
	// Cleared before the work starts, so a load that is refused or abandoned on the way leaves it
	// false. The pointer may be NULL.
	if (loaded)
		*loaded = false;
	loadmodel = mod;
	const qboolean ok = Mod_LoadBrush(mod, (const byte *)buffer, size);
	// The buffer belongs to the caller and the model holds copies, so the pointer is dropped
	// whether or not the load succeeded.
	bmod.base = NULL;
	if (ok && loaded)
		*loaded = true;
}

void Mod_UnloadBrushModel(model_t *mod)
{
	assert(mod != NULL);
	if (mod->type != mod_brush)
		return;
	// A submodel's tables live in its parent's pool, so unloading a "*N" slot just clears the
	// slot. Unloading the parent frees those tables, and the submodels must not be used
	// afterwards.
	if (mod->name[0] != '*')
		Mem_FreePool(&mod->mempool);
	memset(mod, 0, sizeof(*mod));
}
