// The map builder: its files read back as valid BSP files of both versions, every hull's clip
// tree answers as the boxes it was built from, and each corruption breaks what it names.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "bspfile.h"
#include "const.h"
#include "mapbuild.h"

namespace {

// An independent reader: the lumps as arrays, after checking every bound and index.
struct Bsp
{
	int version;
	// Set by Read from the header alone. The entities and planes lumps may sit in each other's
	// header slots, and this records which way round the file had them.
	bool planes_first;
	std::vector<dplane_t> planes;
	std::vector<dmarkface_t> marks;
	std::vector<dnode_t> nodes;
	std::vector<dleaf_t> leafs;
	std::vector<dclipnode_t> clipnodes;
	std::vector<dmodel_t> models;
	std::vector<dface_t> faces;
	std::vector<dtexinfo_t> texinfo;
	std::vector<dedge_t> edges;
	std::vector<dsurfedge_t> surfedges;
	std::vector<dvertex_t> vertexes;
	// Only sizes are kept for visibility, light and textures: they serve as upper limits for
	// offsets found in leafs, faces and texinfo.
	int visbytes, lightbytes, numtextures;
	std::string entities;
};

// Returns NULL on success or the text of the fault, so calls can be chained with || and stop at
// the first failure.
template <typename T> const char *Lump(const std::vector<uint8_t> &f, const dheader_t &h, int l, std::vector<T> *out)
{
	// Offset and length are widened to 64 bits because the sum of two large 32-bit values could
	// overflow and slip under the file size.
	int64_t ofs = h.lumps[l].fileofs, len = h.lumps[l].filelen;
	if (ofs < 0 || len < 0 || ofs + len > (int64_t)f.size())
		return "lump outside the file";
	if (len % sizeof(T))
		return "funny lump size";
	out->resize(len / sizeof(T));
	// An empty vector may have a null data pointer, which memcpy must not be given even for zero
	// bytes.
	if (len)
		memcpy(out->data(), f.data() + ofs, len);
	return NULL;
}

// Each node has one parent and the walk ends: a tree, not a graph with cycles.
bool Tree(const std::vector<int> &children, int n, int head, std::vector<int> *parents)
{
	// The head must already be in range. Children lie in pairs, node i's at 2i and 2i + 1, and a
	// negative child ends its branch.
	std::vector<int> stack { head };
	while (!stack.empty()) {
		int i = stack.back();
		stack.pop_back();
		// The count outlives one call, so a node reached again fails whether the second path comes
		// from a cycle, from a second parent or from another tree walked earlier. With 0 -> 1 ->
		// 0, the second visit to node 0 finds a count of 1. This also bounds the walk, since no
		// node is expanded twice.
		if ((*parents)[i]++)
			return false;
		for (int s = 0; s < 2; s++)
			if (children[i * 2 + s] >= 0)
				stack.push_back(children[i * 2 + s]);
	}
	return true;
}

// Returns NULL for a valid file, otherwise the first fault met. The order matters twice: later
// checks index arrays that earlier ones have bounded, and the corruption test expects the text of
// the check that fires first.
const char *Read(const std::vector<uint8_t> &f, Bsp *b)
{
	dheader_t h;
	if (f.size() < sizeof(h))
		return "short file";
	memcpy(&h, f.data(), sizeof(h));
	b->version = h.version;
	if (h.version != Q1BSP_VERSION && h.version != HLBSP_VERSION)
		return "bad version";
	// The first slot is taken to hold planes when its lump starts within the first 1024 bytes and
	// its length is a whole number of planes. After the swap below, the lump constants mean the
	// same in both layouts.
	b->planes_first = h.lumps[LUMP_ENTITIES].fileofs <= 1024 && h.lumps[LUMP_ENTITIES].filelen % sizeof(dplane_t) == 0;
	if (b->planes_first)
		std::swap(h.lumps[LUMP_ENTITIES], h.lumps[LUMP_PLANES]);
	std::vector<uint8_t> vis, light, tex;
	std::vector<char> ents;
	const char *e;
	if ((e = Lump(f, h, LUMP_ENTITIES, &ents)) || (e = Lump(f, h, LUMP_PLANES, &b->planes)) ||
		(e = Lump(f, h, LUMP_TEXTURES, &tex)) || (e = Lump(f, h, LUMP_VERTEXES, &b->vertexes)) ||
		(e = Lump(f, h, LUMP_VISIBILITY, &vis)) || (e = Lump(f, h, LUMP_NODES, &b->nodes)) ||
		(e = Lump(f, h, LUMP_TEXINFO, &b->texinfo)) || (e = Lump(f, h, LUMP_FACES, &b->faces)) ||
		(e = Lump(f, h, LUMP_LIGHTING, &light)) || (e = Lump(f, h, LUMP_CLIPNODES, &b->clipnodes)) ||
		(e = Lump(f, h, LUMP_LEAFS, &b->leafs)) || (e = Lump(f, h, LUMP_MARKSURFACES, &b->marks)) ||
		(e = Lump(f, h, LUMP_EDGES, &b->edges)) || (e = Lump(f, h, LUMP_SURFEDGES, &b->surfedges)) ||
		(e = Lump(f, h, LUMP_MODELS, &b->models)))
		return e;
	// The assignment below reads up to a zero byte, so the lump has to end in one.
	if (ents.empty() || ents.back())
		return "entities not terminated";
	b->entities = ents.data();
	b->visbytes = (int)vis.size();
	b->lightbytes = (int)light.size();
	// Leaf 0 and model 0 are read unconditionally further down. Clip nodes may be empty here, but
	// then no head node can pass its range check.
	if (b->planes.empty() || b->nodes.empty() || b->leafs.empty() || b->models.empty())
		return "empty lump";
	if (tex.size() < 4)
		return "no texture count";
	memcpy(&b->numtextures, tex.data(), 4);
	// The count is followed by one 4-byte offset per texture, so 10 textures need at least 44
	// bytes.
	if (b->numtextures < 0 || 4 + 4 * (int64_t)b->numtextures > (int64_t)tex.size())
		return "texture count";
	for (int i = 0; i < b->numtextures; i++) {
		int32_t ofs;
		memcpy(&ofs, tex.data() + 4 + 4 * i, 4);
		mip_t mip;
		if (ofs < 0 || (size_t)ofs + sizeof(mip) > tex.size())
			return "texture outside the lump";
		memcpy(&mip, tex.data() + ofs, sizeof(mip));
		// Level l holds (width >> l) * (height >> l) bytes: a 16 by 16 texture has 256, 64, 16 and
		// 4. The 64-bit arithmetic keeps huge sizes from wrapping.
		for (int l = 0; l < MIPLEVELS; l++)
			if ((uint64_t)ofs + mip.offsets[l] + (uint64_t)(mip.width >> l) * (mip.height >> l) > tex.size())
				return "mip data outside the lump";
	}
	const int np = (int)b->planes.size(), nn = (int)b->nodes.size(), nl = (int)b->leafs.size();
	const int nc = (int)b->clipnodes.size();
	for (const auto &p : b->planes)
		if (p.type < 0 || p.type > 5)
			return "plane type";
	if (b->leafs[0].contents != CONTENTS_SOLID)
		return "leaf 0 not solid";
	// An offset of -1 means no visibility row. With an empty visibility lump it is the sole value
	// accepted, since even 0 is not below the size.
	for (const auto &l : b->leafs)
		if (l.contents >= 0 || l.contents < CONTENTS_TRANSLUCENT)
			return "leaf contents";
		else if (l.visofs < -1 || l.visofs >= b->visbytes)
			return "leaf visibility offset";
		else if (l.firstmarksurface + l.nummarksurfaces > (int)b->marks.size())
			return "leaf marksurfaces";
	for (dmarkface_t m : b->marks)
		if (m >= b->faces.size())
			return "marksurface";
	// Both node types are flattened into plain integer pairs so that one Tree function can walk
	// either. The parent counts start at zero and are shared by all models.
	std::vector<int> children(2 * nn), parents(nn);
	for (int i = 0; i < nn; i++) {
		const dnode_t &n = b->nodes[i];
		if (n.planenum < 0 || n.planenum >= np)
			return "node plane";
		for (int s = 0; s < 2; s++) {
			children[i * 2 + s] = n.children[s];
			// A negative child c names leaf -1 - c: -1 is leaf 0 and -3 is leaf 2. With 5 leafs,
			// -5 is the lowest value allowed.
			if (n.children[s] >= nn || -1 - n.children[s] >= nl)
				return "node child";
		}
	}
	std::vector<int> clipchildren(2 * nc), clipparents(nc);
	for (int i = 0; i < nc; i++) {
		const dclipnode_t &n = b->clipnodes[i];
		if (n.planenum < 0 || n.planenum >= np)
			return "clip node plane";
		for (int s = 0; s < 2; s++) {
			clipchildren[i * 2 + s] = n.children[s];
			// Here a negative child is the contents value itself, not a leaf number, so the lower
			// limit is the lowest contents.
			if (n.children[s] >= nc || n.children[s] < CONTENTS_TRANSLUCENT)
				return "clip node child";
		}
	}
	for (const auto &m : b->models) {
		// Tree does no bounds checks of its own: the head is tested first, and every child was
		// tested in the loops above.
		if (m.headnode[0] < 0 || m.headnode[0] >= nn || !Tree(children, nn, m.headnode[0], &parents))
			return "node tree";
		// The clip hulls of all models share one node array and one set of counts, so a clip node
		// used by two hulls is refused too.
		for (int hull = 1; hull < MAX_MAP_HULLS; hull++)
			if (m.headnode[hull] < 0 || m.headnode[hull] >= nc || !Tree(clipchildren, nc, m.headnode[hull], &clipparents))
				return "clip node tree";
		if (m.firstface < 0 || m.numfaces < 0 || (int64_t)m.firstface + m.numfaces > (int64_t)b->faces.size())
			return "model faces";
	}
	// A row has one bit per visible leaf, rounded up to bytes: 9 leafs need 2. The solid leaf 0 is
	// not counted among them, hence visleafs must stay below the leaf total.
	if (b->models[0].visleafs >= nl || (b->visbytes && b->visbytes < (b->models[0].visleafs + 7) / 8))
		return "visibility rows";
	for (const auto &fc : b->faces) {
		if (fc.planenum >= np || fc.texinfo < 0 || fc.texinfo >= (int)b->texinfo.size())
			return "face plane or texinfo";
		if (fc.firstedge < 0 || fc.numedges < 3 || (int64_t)fc.firstedge + fc.numedges > (int64_t)b->surfedges.size())
			return "face edges";
		for (int k = 0; k < fc.numedges; k++) {
			// The sign gives the direction in which the edge is used, so 0 cannot be a valid
			// entry. In 64 bits the lowest 32-bit value can be negated without overflow.
			int64_t se = b->surfedges[fc.firstedge + k];
			if (se == 0 || se >= (int64_t)b->edges.size() || -se >= (int64_t)b->edges.size())
				return "surfedge";
			for (uint16_t v : b->edges[se < 0 ? -se : se].v)
				if (v >= b->vertexes.size())
					return "edge vertex";
		}
		// A negative offset marks a face without light. Otherwise styles are counted up to the 255
		// terminator, and at least one byte for each must fit; the face's real extent is not
		// worked out here.
		if (fc.lightofs >= 0) {
			int styles = 0;
			while (styles < MAXLIGHTMAPS && fc.styles[styles] != 255)
				styles++;
			if ((int64_t)fc.lightofs + styles > b->lightbytes)
				return "light samples";
		}
	}
	for (const auto &ti : b->texinfo)
		if (ti.miptex < 0 || ti.miptex >= b->numtextures)
			return "texinfo miptex";
	return NULL;
}

// The contents at a point by walking a written tree, with the traversal rule d >= 0 taking child 0.
int HullContents(const Bsp &b, int hull, int model, const float *p)
{
	// There are no range or cycle checks in this walk, so the file must have passed Read. It also
	// needs axial planes, because the plane type picks the coordinate to compare.
	int n = b.models[model].headnode[hull];
	for (;;) {
		int child;
		if (hull == 0) {
			const dnode_t &node = b.nodes[n];
			const dplane_t &pl = b.planes[node.planenum];
			child = node.children[p[pl.type] - pl.dist >= 0 ? 0 : 1];
			if (child < 0)
				return b.leafs[-1 - child].contents;
		} else {
			const dclipnode_t &node = b.clipnodes[n];
			const dplane_t &pl = b.planes[node.planenum];
			child = node.children[p[pl.type] - pl.dist >= 0 ? 0 : 1];
			if (child < 0)
				return child;
		}
		n = child;
	}
}

bool Inside(const float *p, const float *mins, const float *maxs)
{
	// Half-open to match the tree walk, where a point on a plane is in front of it: for a box from
	// 0 to 8, 0 is inside and 8 is outside.
	for (int i = 0; i < 3; i++)
		if (p[i] < mins[i] || p[i] >= maxs[i])
			return false;
	return true;
}

// The contents the boxes give: a box grown by the hull box, the world's interior shrunk by it;
// clip hulls hold no liquids.
int BoxContents(const mb_map_t &map, int hull, int model, const float *p)
{
	const float *hmins = map.hull_mins[hull], *hmaxs = map.hull_maxs[hull];
	// Contents values are negative, so 0 can stand for no box found yet.
	int result = 0;
	for (const auto &box : map.models[model].boxes) {
		float mins[3], maxs[3];
		for (int i = 0; i < 3; i++) {
			// The hull box around p reaches from p + hmins to p + hmaxs, so it meets a box from
			// mins - hmaxs up to maxs - hmins. In hull 1 the pillar's x range -40..-24 becomes
			// -56..-8.
			mins[i] = box.mins[i] - hmaxs[i];
			maxs[i] = box.maxs[i] - hmins[i];
		}
		if (!Inside(p, mins, maxs))
			continue;
		// Solid wins whatever the order of the boxes; among overlapping liquids the last one
		// listed counts.
		if (box.contents == CONTENTS_SOLID)
			return CONTENTS_SOLID;
		if (hull == 0)
			result = box.contents;
	}
	if (result)
		return result;
	// A submodel has no enclosing walls, so space outside its boxes is empty, while outside the
	// world's interior it is solid.
	if (model)
		return CONTENTS_EMPTY;
	float mins[3], maxs[3];
	for (int i = 0; i < 3; i++) {
		// For hull 1 the floor at 0 and ceiling at 192 leave z from 36 up to, but not including,
		// 156. The spawn point at z 36 lies exactly on the inclusive end.
		mins[i] = map.world_mins[i] - hmins[i];
		maxs[i] = map.world_maxs[i] - hmaxs[i];
	}
	return Inside(p, mins, maxs) ? CONTENTS_EMPTY : CONTENTS_SOLID;
}

// The tests depend on details here: the set of texture names, the button's style 2, the door's
// origin brush and the water box. Changing one means changing the expected values below.
const char *const test_map = R"(
hull 1 -16 -16 -36 16 16 36
hull 2 -32 -32 -32 32 32 32
hull 3 -16 -16 -18 16 16 18
world -256 -256 0 256 256 192 wall
entity worldspawn message "test"
solid -256 128 0 256 256 64 ledge
solid -64 96 0 64 128 32 step
solid -200 -200 0 -100 -100 8 scrollbelt
water -96 -96 0 0 0 48 *water
current90 100 -200 0 200 -100 24 *water
solid 240 0 40 256 16 56 +0button style 2
solid 240 16 40 256 32 56 +1button
solid 240 32 40 256 48 56 +abutton
solid -40 -40 0 -24 -24 100 pillar
model func_door angle 90
solid 100 -64 0 116 0 96 door
origin 100 -64 0 116 -48 16
end
entity info_player_deathmatch origin "0 0 36"
)";

struct Built
{
	mb_map_t map;
	Bsp bsp;
};

// Returns void because gtest's fatal assertions require it; results go out through the pointers.
// The parsed map is kept beside the file so that tests can compare against its boxes.
void Build(Built *out, std::vector<uint8_t> *file, int version, mb_corrupt_t corrupt = MB_CORRUPT_NONE,
	bool planes_first = false)
{
	std::string error;
	MapBuild_Init(&out->map);
	ASSERT_TRUE(MapBuild_Parse(&out->map, test_map, &error)) << error;
	const mb_write_t how { version, planes_first, corrupt };
	ASSERT_TRUE(MapBuild_Write(&out->map, &how, file, &error)) << error;
}

TEST(MapBuild, FilesAreValidInBothVersions)
{
	// Bit 0 of the layout picks the version and bit 1 the lump order, which covers all four
	// combinations.
	for (int layout = 0; layout < 4; layout++) {
		const int version = layout & 1 ? HLBSP_VERSION : Q1BSP_VERSION;
		const bool planes_first = layout & 2;
		Built b;
		std::vector<uint8_t> file;
		Build(&b, &file, version, MB_CORRUPT_NONE, planes_first);
		const char *e = Read(file, &b.bsp);
		ASSERT_EQ(e, nullptr) << e << " in version " << version;
		EXPECT_EQ(b.bsp.version, version);
		EXPECT_EQ(b.bsp.planes_first, planes_first);
		ASSERT_EQ(b.bsp.models.size(), 2u);
		// A name counts once however many boxes use it: the water and the current share theirs.
		EXPECT_EQ(b.bsp.numtextures, 10); // wall ledge step scrollbelt *water +0button +1button +abutton pillar door
		EXPECT_GT(b.bsp.models[0].visleafs, 0);
		// the door: stored around its origin brush's centre, which the entity names
		EXPECT_NE(b.bsp.entities.find("\"origin\" \"108 -56 8\"\n\"model\" \"*1\""), std::string::npos);
		// The centre of 100..116 is 108. Geometry is stored relative to the centre, so the door's
		// y minimum of -64 becomes -64 + 56 = -8.
		EXPECT_EQ(b.bsp.models[1].origin[0], 108);
		EXPECT_EQ(b.bsp.models[1].mins[1], -8);
		// one grey byte or an RGB triple per sample
		const dface_t *lit = NULL;
		// The button's faces carry the normal style 0 first, their own style 2 second, and then
		// the 255 that ends the list.
		for (const auto &f : b.bsp.faces)
			if (f.styles[1] == 2)
				lit = &f;
		ASSERT_NE(lit, nullptr);
		EXPECT_EQ(lit->styles[0], 0);
		EXPECT_EQ(lit->styles[2], 255);
		// the water leafs list the pool's faces
		int water_marks = 0;
		for (const auto &l : b.bsp.leafs)
			if (l.contents == CONTENTS_WATER)
				water_marks += l.nummarksurfaces;
		EXPECT_GT(water_marks, 0);
	}
}

// Points on a grid of face coordinates (and between them) give the same contents from the written
// trees of every hull and from the boxes.
TEST(MapBuild, HullContentsAgreeWithTheBoxes)
{
	Built b;
	std::vector<uint8_t> file;
	Build(&b, &file, HLBSP_VERSION);
	ASSERT_EQ(Read(file, &b.bsp), nullptr);
	for (int model = 0; model < 2; model++)
		for (int hull = 0; hull < MAX_MAP_HULLS; hull++) {
			std::vector<float> coords[3];
			for (int i = 0; i < 3; i++) {
				// A coarse grid of 17 values per axis, reaching beyond the world box so that the
				// outer solid is sampled too.
				for (float c = -320; c <= 320; c += 40)
					coords[i].push_back(c);
				// The coordinate itself falls in front of a plane there and the one half a unit
				// lower falls behind it, so a face that is shifted or closed on the wrong side
				// shows up.
				auto add = [&](float c) {
					coords[i].push_back(c);
					coords[i].push_back(c - 0.5f);
				};
				for (const auto &box : b.map.models[model].boxes) {
					add(box.mins[i] - b.map.hull_maxs[hull][i]);
					add(box.maxs[i] - b.map.hull_mins[hull][i]);
				}
				add(b.map.world_mins[i] - b.map.hull_mins[hull][i]);
				add(b.map.world_maxs[i] - b.map.hull_maxs[hull][i]);
			}
			int mismatches = 0, waters = 0;
			for (float x : coords[0])
				for (float y : coords[1])
					for (float z : coords[2]) {
						const float p[3] = { x, y, z };
						int want = BoxContents(b.map, hull, model, p);
						// Counting wanted water guards against a sweep that never samples the
						// pool, and confirms that clip hulls and the door expect none.
						waters += want == CONTENTS_WATER;
						// Every mismatch is counted, but only the first five are printed.
						if (HullContents(b.bsp, hull, model, p) != want && mismatches++ < 5)
							ADD_FAILURE() << "hull " << hull << " model " << model << " at " << x << " " << y << " "
										  << z << " wants " << want;
					}
			EXPECT_EQ(mismatches, 0);
			EXPECT_EQ(waters > 0, hull == 0 && model == 0);
		}
}

TEST(MapBuild, CorruptionsBreakWhatTheyName)
{
	// Each text is what Read returns for that file, so reordering its checks can change an
	// expectation here without any change in the builder.
	static const struct { const char *name; const char *error; } cases[] = {
		{ "lump-outside", "lump outside the file" },
		{ "funny-planes", "funny lump size" },
		{ "plane-index", "node plane" },
		{ "leaf-contents", "leaf contents" },
		{ "node-cycle", "node tree" },
		{ "clipnode-child", "clip node child" },
		{ "short-file", "short file" },
		{ "surfedge-min", "surfedge" },
		{ "headnode", "node tree" },
		{ "vis-offset", "leaf visibility offset" },
		{ "miptex", "texinfo miptex" },
	};
	for (const auto &c : cases) {
		mb_corrupt_t corrupt = MapBuild_CorruptByName(c.name);
		ASSERT_NE(corrupt, MB_CORRUPT_COUNT) << c.name;
		Built b;
		std::vector<uint8_t> file;
		Build(&b, &file, HLBSP_VERSION, corrupt);
		const char *e = Read(file, &b.bsp);
		// A file that Read accepts yields the word valid, which matches no expected text and so
		// fails with a readable message.
		EXPECT_STREQ(e ? e : "valid", c.error) << c.name;
	}
	EXPECT_EQ(MapBuild_CorruptByName("no-such"), MB_CORRUPT_COUNT);
}

TEST(MapBuild, DescriptionErrorsNameTheLine)
{
	// Faults found on a line carry its number, counted from 1; an unclosed model or a missing
	// world box is reported without one. The first solid is bad because it has no thickness in x.
	static const struct { const char *text, *error; } cases[] = {
		{ "world 0 0 0 1 1 1 w\nsolid 0 0 0 0 1 1 w\n", "line 2: bad \"solid\"" },
		{ "world 0 0 0 1 1 1 w\nmodel func_door\nsolid 0 0 0 1 1 1 w\n", "model without end" },
		{ "solid 0 0 0 1 1 1 w\n", "no world box" },
		{ "world 0 0 0 1 1 1 w\nend\n", "line 2: bad \"end\"" },
	};
	for (const auto &c : cases) {
		mb_map_t map;
		MapBuild_Init(&map);
		std::string error;
		EXPECT_FALSE(MapBuild_Parse(&map, c.text, &error));
		EXPECT_EQ(error, c.error);
	}
}

TEST(MapBuild, GameInfoHullsSizeTheClipHulls)
{
	mb_map_t map;
	MapBuild_Init(&map);
	// The text mixes in an unrelated key, tabs and a hull number beyond the table, none of which
	// may disturb the other hulls.
	MapBuild_ParseHulls(&map, "title \"x\"\nhull1\t\t( -10 -10 -20 ) ( 10 10 30 )\nhull9 ( 1 1 1 ) ( 2 2 2 )\n");
	EXPECT_EQ(map.hull_mins[1][2], -20);
	EXPECT_EQ(map.hull_maxs[1][2], 30);
	EXPECT_EQ(map.hull_maxs[2][0], 32); // untouched: the default
}

// The game root of this build holds the sample game's deathmatch map in both versions and the
// two-room map.
TEST(MapBuild, GameRootHoldsTheSampleMaps)
{
	for (const char *name : { "arena.bsp", "arena29.bsp", "tworooms.bsp" }) {
		std::string path = std::string(TALVEX_GAMEROOT) + "/zirov/maps/" + name;
		FILE *f = fopen(path.c_str(), "rb");
		ASSERT_NE(f, nullptr) << path;
		std::vector<uint8_t> file;
		uint8_t buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
			file.insert(file.end(), buf, buf + n);
		fclose(f);
		Bsp b;
		const char *e = Read(file, &b);
		ASSERT_EQ(e, nullptr) << e << " in " << path;
		EXPECT_EQ(b.version, strcmp(name, "arena29.bsp") ? HLBSP_VERSION : Q1BSP_VERSION);
		if (strcmp(name, "tworooms.bsp")) { // the arena's door
			EXPECT_NE(b.entities.find("\"model\" \"*1\""), std::string::npos);
		}
		// every spawn point stands free in the standing hull
		int spawns = 0;
		// Stepping one past each match keeps the search from finding the same spawn forever.
		for (size_t at = 0; (at = b.entities.find("\"info_player_deathmatch\"", at)) != std::string::npos; at++) {
			// The search runs forward from the class name, so it relies on the origin key
			// following it within the entity.
			size_t o = b.entities.find("\"origin\" \"", at);
			ASSERT_NE(o, std::string::npos);
			float p[3];
			ASSERT_EQ(sscanf(b.entities.c_str() + o, "\"origin\" \"%f %f %f\"", &p[0], &p[1], &p[2]), 3);
			// The player's box is already built into hull 1, so testing this single point tests
			// the whole box.
			EXPECT_EQ(HullContents(b, 1, 0, p), CONTENTS_EMPTY) << p[0] << " " << p[1] << " " << p[2];
			spawns++;
		}
		// Without a minimum, a map with no spawn points would pass the loop unchecked.
		EXPECT_GE(spawns, 2);
	}
}

} // namespace
