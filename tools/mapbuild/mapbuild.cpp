// The map builder. Every split plane is axial and lies on a box face, so a region that no face
// crosses is covered alike by every box touching it and becomes one leaf.
#include "mapbuild.h"
#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "bspfile.h"
#include "const.h"

// Turns axis-aligned boxes into a BSP file image in memory. A map starts in MapBuild_Init, is
// filled by MapBuild_Parse or MapBuild_Crowd, may take hull sizes from MapBuild_ParseHulls, and
// ends in MapBuild_Write. For each model the writer emits faces, builds a fresh tree per hull and
// turns it into nodes and leafs or into clip nodes; visibility and textures follow once the models
// are done. The steps share one mb_bsp_t whose records name each other by index, so the world has
// to come first and records are appended, not reordered. Limits are checked before any requested
// damage is applied and the lumps are laid out.
#define MB_FAR 32768.0f // the region of a tree's root; leaf and node bounds are clamped to shorts
#define MB_TEXSIZE 16
#define MB_LIGHTSIZE 16

// MapBuild_CorruptByName searches this table; a kind that should be reachable by name needs a row
// here as well as its handling in MB_Corrupt or MapBuild_Write.
static const struct { const char *name; mb_corrupt_t corrupt; } mb_corruptions[] = {
	{ "lump-outside", MB_CORRUPT_LUMP_OUTSIDE },
	{ "funny-planes", MB_CORRUPT_FUNNY_PLANES },
	{ "plane-index", MB_CORRUPT_PLANE_INDEX },
	{ "leaf-contents", MB_CORRUPT_LEAF_CONTENTS },
	{ "node-cycle", MB_CORRUPT_NODE_CYCLE },
	{ "clipnode-child", MB_CORRUPT_CLIPNODE_CHILD },
	{ "short-file", MB_CORRUPT_SHORT_FILE },
	{ "surfedge-min", MB_CORRUPT_SURFEDGE_MIN },
	{ "headnode", MB_CORRUPT_HEADNODE },
	{ "vis-offset", MB_CORRUPT_VIS_OFFSET },
	{ "miptex", MB_CORRUPT_MIPTEX },
	{ "node-parents", MB_CORRUPT_NODE_PARENTS },
	{ "node-child", MB_CORRUPT_NODE_CHILD },
	{ "node-faces", MB_CORRUPT_NODE_FACES },
	{ "deep-nodes", MB_CORRUPT_DEEP_NODES },
	{ "clipnode-cycle", MB_CORRUPT_CLIPNODE_CYCLE },
	{ "clipnode-plane", MB_CORRUPT_CLIPNODE_PLANE },
	{ "clip-headnode", MB_CORRUPT_CLIP_HEADNODE },
	{ "edge-vertex", MB_CORRUPT_EDGE_VERTEX },
	{ "face-plane", MB_CORRUPT_FACE_PLANE },
	{ "face-texinfo", MB_CORRUPT_FACE_TEXINFO },
	{ "face-edges", MB_CORRUPT_FACE_EDGES },
	{ "face-light", MB_CORRUPT_FACE_LIGHT },
	{ "leaf-marks", MB_CORRUPT_LEAF_MARKS },
	{ "visleafs", MB_CORRUPT_VISLEAFS },
	{ "model-faces", MB_CORRUPT_MODEL_FACES },
	{ "extra-model", MB_CORRUPT_EXTRA_MODEL },
	{ "texture-offset", MB_CORRUPT_TEXTURE_OFFSET },
	{ "mip-size", MB_CORRUPT_MIP_SIZE },
	{ "texture-count", MB_CORRUPT_TEXTURE_COUNT },
	{ "world-leaf", MB_CORRUPT_WORLD_LEAF },
};

// The match is exact and case-sensitive. An unknown name yields MB_CORRUPT_COUNT, which the caller
// has to test for, since MB_Corrupt would let it pass through its default case and change nothing.
mb_corrupt_t MapBuild_CorruptByName(const char *name)
{
	for (const auto &c : mb_corruptions)
		if (!strcmp(c.name, name))
			return c.corrupt;
	return MB_CORRUPT_COUNT;
}

// Indexed by hull, then 0 for mins and 1 for maxs. Hull 0 is a point, so growing a box by it
// leaves the box as it was.
static const float mb_default_hulls[4][2][3] = {
	{ { 0, 0, 0 }, { 0, 0, 0 } },
	{ { -16, -16, -36 }, { 16, 16, 36 } },
	{ { -32, -32, -32 }, { 32, 32, 32 } },
	{ { -16, -16, -18 }, { 16, 16, 18 } },
};

void MapBuild_Init(mb_map_t *map)
{
	*map = mb_map_t {};
	// Model 0 is the world and has to exist before parsing, which takes its address at once and
	// adds world boxes to it.
	map->models.resize(1);
	for (int h = 0; h < 4; h++)
		for (int i = 0; i < 3; i++) {
			map->hull_mins[h][i] = mb_default_hulls[h][0][i];
			map->hull_maxs[h][i] = mb_default_hulls[h][1][i];
		}
}

// Expects a freshly initialised map: box n becomes model n + 1, and the "*n" names written below
// agree with that only while the world is the sole model. The boxes fill a square grid row by row
// in 256-unit cells.
void MapBuild_Crowd(mb_map_t *map, int count)
{
	// Rounded up so that the grid holds count boxes. For 5 boxes, side is 3 and half is 384, which
	// makes the world run from -384 to 384 in x and y.
	const int side = (int)ceilf(sqrtf((float)count));
	const float half = side * 128.0f;
	for (int i = 0; i < 3; i++) {
		map->world_mins[i] = i == 2 ? 0 : -half;
		map->world_maxs[i] = i == 2 ? 512 : half;
	}
	map->world_texture = "sky";
	map->entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"crowd\"\n}\n";
	for (int n = 0; n < count; n++) {
		mb_model_t model {};
		// A 192-unit box set 32 units into its 256-unit cell leaves 64 units between neighbours
		// and 32 to the walls. With side 3, box 4 sits in column 1, row 1, and starts at -384 +
		// 256 + 32 = -96.
		mb_box_t box { { -half + (n % side) * 256 + 32, -half + (n / side) * 256 + 32, 32 }, {}, CONTENTS_SOLID,
			n & 1 ? "crate" : "+0crate", -1 };
		for (int i = 0; i < 3; i++)
			box.maxs[i] = box.mins[i] + 192;
		char keys[160];
		if (n % 4 == 0) { // an origin brush at the box's centre: the box is stored around it
			model.has_origin = true;
			for (int i = 0; i < 3; i++) {
				// Half of 192 is 96, so after the subtraction the stored box runs from -96 to 96
				// on each axis and the origin alone carries its place in the world.
				model.origin[i] = box.mins[i] + 96;
				box.mins[i] -= model.origin[i];
				box.maxs[i] -= model.origin[i];
			}
			snprintf(keys, sizeof(keys), "{\n\"classname\" \"func_door\"\n\"origin\" \"%g %g %g\"\n\"model\" \"*%i\"\n}\n",
				model.origin[0], model.origin[1], model.origin[2], n + 1);
		} else {
			snprintf(keys, sizeof(keys), "{\n\"classname\" \"func_wall\"\n\"model\" \"*%i\"\n}\n", n + 1);
		}
		map->entities += keys;
		model.boxes.push_back(box);
		map->models.push_back(model);
	}
}

// ---- the description

// Splits a line into words; a double-quoted word may hold spaces.
static std::vector<std::string> MB_Words(const std::string &line)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < line.size()) {
		if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
			i++;
			continue;
		}
		// A '#' starts a comment only where a word would begin; inside a word, as in a#b, it is
		// kept.
		if (line[i] == '#')
			break;
		std::string w;
		if (line[i] == '"') {
			size_t end = line.find('"', i + 1);
			// An unclosed quote takes the rest of the line. The index then steps past the end,
			// which the outer loop's test copes with.
			if (end == std::string::npos)
				end = line.size();
			w = line.substr(i + 1, end - i - 1);
			i = end + 1;
		} else {
			while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
				w += line[i++];
		}
		words.push_back(w);
	}
	return words;
}

// Reads count words from w[first] on, and fails if there are too few. On failure the earlier
// numbers are already in out, so callers must not use it then.
static bool MB_Numbers(const std::vector<std::string> &w, size_t first, int count, float *out)
{
	if (w.size() < first + count)
		return false;
	for (int i = 0; i < count; i++) {
		char *end;
		out[i] = strtof(w[first + i].c_str(), &end);
		// The whole word has to be a number: the first test rejects a word with no digits, the
		// second one with a tail, such as 12x.
		if (end == w[first + i].c_str() || *end)
			return false;
	}
	return true;
}

static void MB_AppendKeys(std::string *text, const std::vector<std::string> &w, size_t first)
{
	// Words are taken in pairs, key then value. A last word without a partner would be dropped, so
	// the callers check for an even word count first.
	for (size_t i = first; i + 1 < w.size(); i += 2)
		*text += "\"" + w[i] + "\" \"" + w[i + 1] + "\"\n";
}

// The contents of a box statement, 0 for another word.
static int MB_BoxContents(const std::string &cmd)
{
	static const struct { const char *name; int contents; } kinds[] = {
		{ "solid", CONTENTS_SOLID }, { "water", CONTENTS_WATER }, { "current0", CONTENTS_CURRENT_0 },
		{ "current90", CONTENTS_CURRENT_90 }, { "current180", CONTENTS_CURRENT_180 },
		{ "current270", CONTENTS_CURRENT_270 }, { "currentup", CONTENTS_CURRENT_UP },
		{ "currentdown", CONTENTS_CURRENT_DOWN },
	};
	for (const auto &k : kinds)
		if (cmd == k.name)
			return k.contents;
	return 0;
}

// Reads one statement per line and adds to a map that MapBuild_Init has prepared. Box statements
// go to the current model, which is the world except between "model" and "end". At the first bad
// line it stops with that line's number in error, and the map keeps what was read up to there.
bool MapBuild_Parse(mb_map_t *map, const char *text, std::string *error)
{
	std::string src(text);
	std::string pending; // the keys of the brush entity being read
	// Points into map->models, so it goes stale when that vector grows. The sole push_back is
	// under "model", which takes the address anew right after and is refused while another model
	// is open.
	mb_model_t *model = &map->models[0];
	bool have_world = false;
	int lineno = 0;
	size_t pos = 0;
	// The test is <= so that a last line without a newline is still read. After it pos is size + 1
	// and the loop ends; an empty final line yields no words and is skipped.
	while (pos <= src.size()) {
		size_t nl = src.find('\n', pos);
		if (nl == std::string::npos)
			nl = src.size();
		std::vector<std::string> w = MB_Words(src.substr(pos, nl - pos));
		pos = nl + 1;
		lineno++;
		if (w.empty())
			continue;
		const std::string &cmd = w[0];
		bool ok = true;
		if (cmd == "world") {
			// The statement word, six numbers and a texture name make exactly 8 words.
			ok = MB_Numbers(w, 1, 3, map->world_mins) && MB_Numbers(w, 4, 3, map->world_maxs) && w.size() == 8;
			if (ok)
				map->world_texture = w[7];
			have_world = true;
		} else if (MB_BoxContents(cmd)) {
			mb_box_t box {};
			box.contents = MB_BoxContents(cmd);
			// -1 stands for no extra light style; MB_Face adds a second style only for values
			// above 0.
			box.style = -1;
			ok = MB_Numbers(w, 1, 3, box.mins) && MB_Numbers(w, 4, 3, box.maxs) && (w.size() == 8 || w.size() == 10);
			if (ok) {
				box.texture = w[7];
				if (w.size() == 10) {
					float style = -1;
					// 255 is refused because MB_Face fills unused style slots with it. A fraction
					// passes and is cut off below, so 2.5 becomes 2.
					ok = w[8] == "style" && MB_Numbers(w, 9, 1, &style) && style >= 0 && style < 255;
					box.style = (int)style;
				}
				// A box needs some extent on each axis; a flat or inverted one is an error.
				for (int i = 0; i < 3; i++)
					ok = ok && box.mins[i] < box.maxs[i];
			}
			if (ok)
				model->boxes.push_back(box);
		} else if (cmd == "hull") {
			float h;
			// The range test comes before h is used as an index, and && keeps that order. A
			// fractional number is cut, so 1.5 addresses hull 1.
			ok = MB_Numbers(w, 1, 1, &h) && h >= 0 && h <= 3 && MB_Numbers(w, 2, 3, map->hull_mins[(int)h]) &&
				 MB_Numbers(w, 5, 3, map->hull_maxs[(int)h]);
		} else if (cmd == "entity") {
			// The statement word and the class name make two words and the keys come in pairs, so
			// a complete line has an even count.
			ok = w.size() >= 2 && w.size() % 2 == 0;
			if (ok) {
				map->entities += "{\n\"classname\" \"" + w[1] + "\"\n";
				MB_AppendKeys(&map->entities, w, 2);
				map->entities += "}\n";
			}
		} else if (cmd == "model") {
			// Models do not nest: a second "model" before "end" is an error.
			ok = model == &map->models[0] && w.size() >= 2 && w.size() % 2 == 0;
			if (ok) {
				map->models.push_back(mb_model_t {});
				model = &map->models.back();
				pending = "{\n\"classname\" \"" + w[1] + "\"\n";
				MB_AppendKeys(&pending, w, 2);
			}
		} else if (cmd == "origin") {
			float b[6];
			// Allowed once per model and never for the world. The six numbers are the mins and
			// maxs of an origin brush, whose centre becomes the origin: 0 and 64 on an axis give
			// 32.
			ok = model != &map->models[0] && !model->has_origin && MB_Numbers(w, 1, 6, b) && w.size() == 7;
			if (ok) {
				model->has_origin = true;
				for (int i = 0; i < 3; i++)
					model->origin[i] = (b[i] + b[i + 3]) * 0.5f;
			}
		} else if (cmd == "end") {
			// MapBuild_Write starts a brush model's bounds from boxes[0], so an empty model must
			// not get through.
			ok = model != &map->models[0] && !model->boxes.empty();
			if (ok) {
				char keys[128];
				// The open model is the last in the list, so its index is size - 1, and that index
				// is the number in its "*n" name.
				int n = (int)map->models.size() - 1;
				if (model->has_origin) {
					snprintf(keys, sizeof(keys), "\"origin\" \"%g %g %g\"\n", model->origin[0], model->origin[1],
						model->origin[2]);
					pending += keys;
					// Shifted here and not under "origin", because the origin line may stand
					// before, between or after the boxes of its model.
					for (auto &box : model->boxes)
						for (int i = 0; i < 3; i++) {
							box.mins[i] -= model->origin[i];
							box.maxs[i] -= model->origin[i];
						}
				}
				snprintf(keys, sizeof(keys), "\"model\" \"*%i\"\n}\n", n);
				// The entity text is added only now, when the origin and model keys are known. An
				// "entity" line inside the block therefore ends up ahead of it in the lump.
				map->entities += pending + keys;
				model = &map->models[0];
			}
		} else {
			ok = false;
		}
		if (!ok) {
			*error = "line " + std::to_string(lineno) + ": bad \"" + cmd + "\"";
			return false;
		}
	}
	// Text that ends inside a model, or that has no world statement, is refused even if each line
	// was good on its own.
	if (!have_world || model != &map->models[0]) {
		*error = have_world ? "model without end" : "no world box";
		return false;
	}
	return true;
}

// Picks hull sizes out of a larger text and quietly passes over lines of another form. Hulls that
// are not named keep their current size, and a null or empty text changes nothing.
void MapBuild_ParseHulls(mb_map_t *map, const char *gameinfo)
{
	for (const char *p = gameinfo; p && *p;) {
		const char *end = strchr(p, '\n');
		std::string line(p, end ? end - p : strlen(p));
		p = end ? end + 1 : NULL;
		// Brackets and quotes become blanks, so that hull1 "(-16 -16 -36)" "(16 16 36)" splits
		// into the seven words tested below: the name and six numbers.
		for (char &c : line)
			if (c == '(' || c == ')' || c == '"')
				c = ' ';
		std::vector<std::string> w = MB_Words(line);
		if (w.size() != 7 || w[0].size() != 5 || w[0].compare(0, 4, "hull") || w[0][4] < '0' || w[0][4] > '3')
			continue;
		float b[6];
		// Parsed into a local array first, so a line with a bad number leaves the hull untouched
		// instead of half changed.
		if (MB_Numbers(w, 1, 6, b))
			for (int i = 0; i < 3; i++) {
				map->hull_mins[w[0][4] - '0'][i] = b[i];
				map->hull_maxs[w[0][4] - '0'][i] = b[i + 3];
			}
	}
}

// ---- trees

struct mb_volume_t
{
	// Besides the solids and liquids given to MB_BuildTree, this type also carries the leaf boxes
	// and blockers of the visibility pass and the flat rectangles of faces.
	float mins[3];
	float maxs[3];
	int contents;
};

// Covers the region mins..maxs and cuts it at dist. Child 0 is the side above dist, child 1 the
// side below.
struct mb_tnode_t
{
	int axis;
	float dist;
	int children[2]; // >= 0 a tree node, < 0 the leaf -1 - child
	float mins[3];
	float maxs[3];
};

struct mb_tleaf_t
{
	int contents;
	float mins[3];
	float maxs[3];
};

// A node is stored before its children, so node 0 is the root. A region that needs no split leaves
// nodes empty and holds a single leaf.
struct mb_tree_t
{
	std::vector<mb_tnode_t> nodes;
	std::vector<mb_tleaf_t> leafs;
};

// Solid wins over liquids (water and currents), liquids over empty; `outside` holds where no
// volume reaches.
static int MB_Rank(int contents)
{
	// Liquids share a rank, so where two of them overlap neither outranks the other and the one
	// listed first stays.
	return contents == CONTENTS_SOLID ? 3 : contents != CONTENTS_EMPTY ? 2 : 1;
}

// Collects the volume faces strictly inside the region mins..maxs, splits at one of them and
// recurses into both halves. The chosen face lies on the border of both halves and is no longer a
// candidate there, so the recursion ends. Returns a node index, or -1 - leaf index when no face is
// left inside.
static int MB_BuildTree(mb_tree_t *tree, const std::vector<mb_volume_t> &vols, const float *mins, const float *maxs,
	int outside)
{
	std::vector<float> cands[3];
	int contents = 0;
	for (const auto &v : vols) {
		bool touches = true;
		// Strict comparisons: a volume that merely touches the region's border shares no space
		// with it and must not give it contents.
		for (int i = 0; i < 3; i++)
			touches = touches && v.mins[i] < maxs[i] && v.maxs[i] > mins[i];
		if (!touches)
			continue;
		for (int i = 0; i < 3; i++) {
			if (v.mins[i] > mins[i])
				cands[i].push_back(v.mins[i]);
			if (v.maxs[i] < maxs[i])
				cands[i].push_back(v.maxs[i]);
		}
		// 0 means that nothing has been found yet. The strict > keeps the first volume among
		// equals.
		if (!contents || MB_Rank(v.contents) > MB_Rank(contents))
			contents = v.contents;
	}
	int axis = -1;
	// The longest side that has a candidate is split, which keeps regions from becoming needlessly
	// thin; on a tie the lower axis wins.
	for (int i = 0; i < 3; i++)
		if (!cands[i].empty() && (axis < 0 || maxs[i] - mins[i] > maxs[axis] - mins[axis]))
			axis = i;
	if (axis < 0) {
		mb_tleaf_t leaf { contents ? contents : outside, {}, {} };
		memcpy(leaf.mins, mins, sizeof(leaf.mins));
		memcpy(leaf.maxs, maxs, sizeof(leaf.maxs));
		tree->leafs.push_back(leaf);
		// Taken after the push, so it equals -1 - index: the first leaf gives -1, the second -2.
		return -(int)tree->leafs.size();
	}
	std::vector<float> &c = cands[axis];
	std::sort(c.begin(), c.end());
	// The middle candidate roughly balances the halves. For faces at 0 and 64 the index is 2 / 2 =
	// 1, so the cut is at 64, and the back half is cut again at 0.
	mb_tnode_t node { axis, c[c.size() / 2], {}, {}, {} };
	memcpy(node.mins, mins, sizeof(node.mins));
	memcpy(node.maxs, maxs, sizeof(node.maxs));
	int index = (int)tree->nodes.size();
	tree->nodes.push_back(node);
	float front_mins[3], back_maxs[3];
	memcpy(front_mins, mins, sizeof(front_mins));
	memcpy(back_maxs, maxs, sizeof(back_maxs));
	front_mins[axis] = back_maxs[axis] = node.dist;
	int front = MB_BuildTree(tree, vols, front_mins, maxs, outside);
	int back = MB_BuildTree(tree, vols, mins, back_maxs, outside);
	// The recursive calls may have grown the vector, so the node is reached by index; a reference
	// taken before them could dangle.
	tree->nodes[index].children[0] = front;
	tree->nodes[index].children[1] = back;
	return index;
}

// The tree of one model in one hull: boxes grow by the hull box, the world's interior shrinks by
// it. Liquids stay out of the clip hulls, which only stop movement.
static void MB_ModelTree(const mb_map_t *map, int m, int hull, mb_tree_t *tree)
{
	const float *hmins = map->hull_mins[hull], *hmaxs = map->hull_maxs[hull];
	std::vector<mb_volume_t> vols;
	if (m == 0) {
		// The world is modelled as solid everywhere with an empty room inside. Empty has the
		// lowest rank, so any box in the room overrides it.
		mb_volume_t interior { {}, {}, CONTENTS_EMPTY };
		for (int i = 0; i < 3; i++) {
			// Clip hulls are tested with a point, so the room shrinks by the hull's extent. With z
			// from 0 to 512 and a hull from -36 to 36, the point may move between 36 and 476.
			interior.mins[i] = map->world_mins[i] - hmins[i];
			interior.maxs[i] = map->world_maxs[i] - hmaxs[i];
		}
		vols.push_back(interior);
	}
	for (const auto &b : map->models[m].boxes) {
		if (hull && b.contents != CONTENTS_SOLID)
			continue;
		mb_volume_t v { {}, {}, b.contents };
		for (int i = 0; i < 3; i++) {
			// The lower side moves by the hull's maxs and the upper by its mins. A box from 32 to
			// 224 with a hull from -16 to 16 becomes 16 to 240.
			v.mins[i] = b.mins[i] - hmaxs[i];
			v.maxs[i] = b.maxs[i] - hmins[i];
		}
		vols.push_back(v);
	}
	const float far_mins[3] = { -MB_FAR, -MB_FAR, -MB_FAR }, far_maxs[3] = { MB_FAR, MB_FAR, MB_FAR };
	tree->nodes.clear();
	tree->leafs.clear();
	// Beyond its volumes the world is solid, while a brush model is surrounded by empty space.
	MB_BuildTree(tree, vols, far_mins, far_maxs, m == 0 ? CONTENTS_SOLID : CONTENTS_EMPTY);
	// This happens, for example, with a model made only of water in a clip hull, where no volume
	// is left. Both children name leaf 0 of the tree.
	if (tree->nodes.empty()) // a head node must be a node: split the lone leaf in two
		tree->nodes.push_back(mb_tnode_t { 0, 0, { -1, -1 }, { -MB_FAR, -MB_FAR, -MB_FAR }, { MB_FAR, MB_FAR, MB_FAR } });
}

// ---- the file

struct mb_bsp_t
{
	// The vectors down to marksurfaces become lumps; texnames and facerects are working data.
	// Index 0 of leafs and of edges is reserved by MapBuild_Write before anything else is added.
	std::vector<dplane_t> planes;
	std::vector<uint8_t> textures;
	std::vector<dvertex_t> vertexes;
	std::vector<uint8_t> visibility;
	std::vector<dnode_t> nodes;
	std::vector<dtexinfo_t> texinfo;
	std::vector<dface_t> faces;
	std::vector<uint8_t> lighting;
	std::vector<dclipnode_t> clipnodes;
	std::vector<dleaf_t> leafs;
	std::vector<dedge_t> edges;
	std::vector<dsurfedge_t> surfedges;
	std::vector<dmodel_t> models;
	std::vector<dmarkface_t> marksurfaces;
	std::vector<std::string> texnames;
	// Runs parallel to faces: MB_Face adds one entry to both, and MB_MarkSurfaces uses a face
	// index to read it.
	std::vector<mb_volume_t> facerects; // each face as a flat box, for the leafs it bounds
};

// Finds an equal plane or adds one, so nodes, clip nodes and faces at the same place share an
// index. The normal points along +axis in each case; a face looking the other way says so with its
// side field.
static int MB_Plane(mb_bsp_t *bsp, int axis, float dist)
{
	for (size_t i = 0; i < bsp->planes.size(); i++)
		if (bsp->planes[i].type == axis && bsp->planes[i].dist == dist)
			return (int)i;
	dplane_t p {};
	p.normal[axis] = 1;
	p.dist = dist;
	p.type = axis;
	bsp->planes.push_back(p);
	return (int)bsp->planes.size() - 1;
}

// Clamping comes before the cast because the root region reaches 32768, one more than a short can
// hold. Fractions are cut towards zero.
static int16_t MB_Short(float v)
{
	return (int16_t)(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
}

static void MB_Bounds(int16_t *out_mins, int16_t *out_maxs, const float *mins, const float *maxs)
{
	for (int i = 0; i < 3; i++) {
		out_mins[i] = MB_Short(mins[i]);
		out_maxs[i] = MB_Short(maxs[i]);
	}
}

// Hull 0 of a model: solid leafs share leaf 0, every other leaf gets its own record, whose box
// goes to `boxes` when it is given.
static int MB_EmitNodes(mb_bsp_t *bsp, const mb_tree_t &tree, std::vector<mb_volume_t> *boxes)
{
	// Tree indices start at 0 for each model, so they are shifted by the number of nodes already
	// present. This holds because the nodes are appended in tree order with nothing in between.
	int base = (int)bsp->nodes.size();
	for (const auto &t : tree.nodes) {
		dnode_t n {};
		n.planenum = MB_Plane(bsp, t.axis, t.dist);
		MB_Bounds(n.mins, n.maxs, t.mins, t.maxs);
		for (int s = 0; s < 2; s++) {
			int c = t.children[s];
			if (c >= 0) {
				n.children[s] = (int16_t)(base + c);
				continue;
			}
			const mb_tleaf_t &l = tree.leafs[-1 - c];
			if (l.contents == CONTENTS_SOLID) {
				// A child below zero stands for leaf -1 - child, so -1 is the shared solid leaf 0.
				n.children[s] = -1;
				continue;
			}
			dleaf_t leaf {};
			leaf.contents = l.contents;
			leaf.visofs = -1;
			MB_Bounds(leaf.mins, leaf.maxs, l.mins, l.maxs);
			bsp->leafs.push_back(leaf);
			// The boxes keep the unrounded bounds, unlike the shorts in the leaf. For the world,
			// entry i belongs to leaf i + 1, which MB_Visibility relies on.
			if (boxes) {
				mb_volume_t v { {}, {}, l.contents };
				memcpy(v.mins, l.mins, sizeof(v.mins));
				memcpy(v.maxs, l.maxs, sizeof(v.maxs));
				boxes->push_back(v);
			}
			// The new leaf's index is size - 1, and -1 - (size - 1) is -size: the fourth leaf,
			// index 3, is written as -4.
			n.children[s] = (int16_t)(-(int)bsp->leafs.size());
		}
		bsp->nodes.push_back(n);
	}
	return base;
}

// Clip nodes have no leafs: where a hull 0 node would name a leaf, the child is the contents value
// itself. Child nodes are shifted by base as in MB_EmitNodes.
static int MB_EmitClipNodes(mb_bsp_t *bsp, const mb_tree_t &tree)
{
	int base = (int)bsp->clipnodes.size();
	for (const auto &t : tree.nodes) {
		dclipnode_t n {};
		n.planenum = MB_Plane(bsp, t.axis, t.dist);
		for (int s = 0; s < 2; s++) {
			int c = t.children[s];
			n.children[s] = (int16_t)(c >= 0 ? base + c : tree.leafs[-1 - c].contents);
		}
		bsp->clipnodes.push_back(n);
	}
	return base;
}

// The index returned is the texture's place in the lump, since MB_Textures writes texnames in this
// order.
static int MB_Texture(mb_bsp_t *bsp, const std::string &name)
{
	for (size_t i = 0; i < bsp->texnames.size(); i++)
		if (bsp->texnames[i] == name)
			return (int)i;
	bsp->texnames.push_back(name);
	return (int)bsp->texnames.size() - 1;
}

// The texture axes of a face on an axial plane: the two other axes.
static void MB_TexAxes(int axis, int *s, int *t)
{
	*s = axis == 0 ? 1 : 0;
	*t = axis == 2 ? 1 : 2;
}

static bool MB_Special(const std::string &name)
{
	// Surfaces with these names get TEX_SPECIAL and no light data in MB_Face.
	return name[0] == '*' || !name.compare(0, 3, "sky");
}

// One face of a box side: a quad on plane axis at dist, facing +axis unless `back`.
static void MB_Face(mb_bsp_t *bsp, int version, const float *mins, const float *maxs, int axis, bool high, bool back,
	const std::string &texture, int style)
{
	int s, t;
	MB_TexAxes(axis, &s, &t);
	float dist = high ? maxs[axis] : mins[axis];
	// Each face brings its own four vertexes and four edges and shares none with its neighbours,
	// so their counts grow by four per face.
	int first = (int)bsp->vertexes.size();
	const float corner[4][2] = { { mins[s], mins[t] }, { maxs[s], mins[t] }, { maxs[s], maxs[t] }, { mins[s], maxs[t] } };
	for (int k = 0; k < 4; k++) {
		dvertex_t v {};
		// The corners are walked in reverse for a back face, so that the winding follows the
		// direction the face looks in.
		v.point[axis] = dist;
		v.point[s] = corner[back ? 3 - k : k][0];
		v.point[t] = corner[back ? 3 - k : k][1];
		bsp->vertexes.push_back(v);
	}
	dface_t f {};
	f.planenum = (uint16_t)MB_Plane(bsp, axis, dist);
	f.side = back;
	f.firstedge = (int32_t)bsp->surfedges.size();
	f.numedges = 4;
	for (int k = 0; k < 4; k++) {
		// The modulo closes the loop: with first = 8 the edges are 8-9, 9-10, 10-11 and 11-8. They
		// are used in forward direction only, hence the positive surfedges.
		bsp->edges.push_back(dedge_t { { (uint16_t)(first + k), (uint16_t)(first + (k + 1) % 4) } });
		bsp->surfedges.push_back((int32_t)bsp->edges.size() - 1);
	}
	int tex = MB_Texture(bsp, texture);
	bool special = MB_Special(texture);
	dtexinfo_t ti {};
	// Unit axes without an offset make texture coordinates equal to world coordinates, so the
	// light size below can be worked out straight from mins and maxs.
	ti.vecs[0][s] = 1;
	ti.vecs[1][t] = 1;
	ti.miptex = tex;
	ti.flags = special ? TEX_SPECIAL : 0;
	size_t i = 0;
	// A bytewise comparison works because ti was zeroed before its fields were set. Faces with the
	// same axes and texture share one record.
	while (i < bsp->texinfo.size() && memcmp(&bsp->texinfo[i], &ti, sizeof(ti)))
		i++;
	if (i == bsp->texinfo.size())
		bsp->texinfo.push_back(ti);
	f.texinfo = (int16_t)i;
	// 255 marks an unused style slot; special faces keep it in all slots, along with a light
	// offset of -1.
	memset(f.styles, 255, sizeof(f.styles));
	f.lightofs = -1;
	if (!special) {
		f.styles[0] = 0;
		int nstyles = 1;
		// Style 0 already has the first slot, so naming it adds nothing. A higher style needs a
		// second light map of the same size behind the first.
		if (style > 0)
			f.styles[nstyles++] = (byte)style;
		// Samples lie on the 16-unit grid with both ends included. From 10 to 50 the grid runs
		// from 0 to 4, which makes 5 samples; from 0 to 192 it makes 13.
		int w = (int)(ceilf(maxs[s] / MB_LIGHTSIZE) - floorf(mins[s] / MB_LIGHTSIZE)) + 1;
		int h = (int)(ceilf(maxs[t] / MB_LIGHTSIZE) - floorf(mins[t] / MB_LIGHTSIZE)) + 1;
		f.lightofs = (int32_t)bsp->lighting.size();
		// HLBSP_VERSION stores three bytes per sample, the other version one. Each byte is 160, an
		// even grey.
		bsp->lighting.resize(bsp->lighting.size() + (size_t)w * h * nstyles * (version == HLBSP_VERSION ? 3 : 1), 160);
	}
	bsp->faces.push_back(f);
	mb_volume_t rect { {}, {}, 0 };
	memcpy(rect.mins, mins, sizeof(rect.mins));
	memcpy(rect.maxs, maxs, sizeof(rect.maxs));
	// Flattened on the face's axis; MB_MarkSurfaces recognises that axis by its equal mins and
	// maxs.
	rect.mins[axis] = rect.maxs[axis] = dist;
	bsp->facerects.push_back(rect);
}

// The six sides of a box, facing out (solid and liquid boxes) or in (the world's interior).
static void MB_BoxFaces(mb_bsp_t *bsp, int version, const float *mins, const float *maxs, bool inward,
	const std::string &texture, int style)
{
	// A face looks along -axis when inward equals high: the upper sides of a room and the lower
	// sides of a box.
	for (int axis = 0; axis < 3; axis++)
		for (int high = 0; high < 2; high++)
			MB_Face(bsp, version, mins, maxs, axis, high, inward == (bool)high, texture, style);
}

// Lays out the lump as a count, a table of offsets from the lump's start, and then one block of
// equal size per texture. Runs after the last face, when texnames is complete.
static void MB_Textures(mb_bsp_t *bsp, int version)
{
	const uint32_t n = (uint32_t)bsp->texnames.size();
	// Each level has a quarter of the pixels of the one before: 256 + 64 + 16 + 4 = 340, which is
	// 256 * 85 / 64.
	const uint32_t pixels = MB_TEXSIZE * MB_TEXSIZE * 85 / 64; // four mip levels
	const uint32_t palette = version == HLBSP_VERSION ? 2 + 768 + 2 : 0;
	const uint32_t size = (uint32_t)sizeof(mip_t) + pixels + palette;
	bsp->textures.assign(4 + 4 * n + (size_t)size * n, 0);
	memcpy(bsp->textures.data(), &n, 4);
	for (uint32_t i = 0; i < n; i++) {
		uint32_t ofs = 4 + 4 * n + size * i;
		memcpy(bsp->textures.data() + 4 + 4 * i, &ofs, 4);
		mip_t mip {};
		// One byte less than the field is copied into a zeroed struct, so a long name is cut but
		// still ends in a zero.
		strncpy(mip.name, bsp->texnames[i].c_str(), sizeof(mip.name) - 1);
		mip.width = mip.height = MB_TEXSIZE;
		uint32_t level = sizeof(mip_t);
		for (int l = 0; l < MIPLEVELS; l++) {
			// Level offsets count from the start of this texture's mip_t, not from the start of
			// the lump.
			mip.offsets[l] = level;
			level += (MB_TEXSIZE >> l) * (MB_TEXSIZE >> l);
		}
		memcpy(bsp->textures.data() + ofs, &mip, sizeof(mip));
		if (palette)
			bsp->textures[ofs + level] = 1; // 256 colours, all black
		// A byte ramp shifted by the texture's number, so the textures differ in their pixels.
		for (uint32_t p = 0; p < pixels; p++)
			bsp->textures[ofs + sizeof(mip_t) + p] = (uint8_t)(i + p);
	}
}

// A leaf lists the faces of its model that lie on its boundary with some area.
static void MB_MarkSurfaces(mb_bsp_t *bsp, size_t first_leaf, int first_face, int num_faces)
{
	// Starts at the model's own first leaf, so faces and leafs of different models are not linked
	// and the shared solid leaf keeps an empty list.
	for (size_t l = first_leaf; l < bsp->leafs.size(); l++) {
		dleaf_t &leaf = bsp->leafs[l];
		leaf.firstmarksurface = (uint16_t)bsp->marksurfaces.size();
		for (int f = first_face; f < first_face + num_faces; f++) {
			const mb_volume_t &r = bsp->facerects[f];
			bool on = true;
			for (int i = 0; i < 3 && on; i++)
				on = r.mins[i] == r.maxs[i] ? r.mins[i] == leaf.mins[i] || r.mins[i] == leaf.maxs[i]
											: r.mins[i] < leaf.maxs[i] && r.maxs[i] > leaf.mins[i];
			// Entries past the limit are dropped without an error, which is why MapBuild_Write's
			// table of limits has no row for them.
			if (on && bsp->marksurfaces.size() < MAX_MAP_MARKSURFACES)
				bsp->marksurfaces.push_back((dmarkface_t)f);
		}
		leaf.nummarksurfaces = (uint16_t)(bsp->marksurfaces.size() - leaf.firstmarksurface);
	}
}

// ---- visibility

// Whether the segment a-b runs through the open inside of the box (touching a face is no crossing).
static bool MB_SegmentCrosses(const float *a, const float *b, const mb_volume_t &box)
{
	// t0..t1 is the part of the segment inside the slabs checked so far. From x = 0 to 100 with a
	// box from 40 to 60, the x axis narrows it to 0.4..0.6.
	float t0 = 0, t1 = 1;
	for (int i = 0; i < 3; i++) {
		const float d = b[i] - a[i];
		// A segment parallel to this slab cannot be clipped by it, and dividing by d would fail.
		// It is either strictly between the faces or misses the inside altogether.
		if (d == 0) {
			if (a[i] <= box.mins[i] || a[i] >= box.maxs[i])
				return false;
			continue;
		}
		float lo = (box.mins[i] - a[i]) / d, hi = (box.maxs[i] - a[i]) / d;
		if (lo > hi)
			std::swap(lo, hi);
		t0 = std::max(t0, lo);
		t1 = std::min(t1, hi);
		// Equality counts as a miss: a single shared point is a touch at an edge or corner.
		if (t0 >= t1)
			return false;
	}
	return true;
}

// Points of a box to cast from: its centre, then its corners just inside the faces.
#define MB_VIS_POINTS 9
static void MB_SamplePoints(const mb_volume_t &box, float points[MB_VIS_POINTS][3])
{
	for (int i = 0; i < 3; i++) {
		// One unit at most, and a quarter of the side for boxes under 4 units, so the points stay
		// inside even a thin box.
		const float inset = std::min(1.0f, (box.maxs[i] - box.mins[i]) * 0.25f);
		points[0][i] = (box.mins[i] + box.maxs[i]) * 0.5f;
		// Bit i of k picks the upper or lower side on axis i: k = 5 is upper x, lower y, upper z.
		for (int k = 0; k < 8; k++)
			points[k + 1][i] = k >> i & 1 ? box.maxs[i] - inset : box.mins[i] + inset;
	}
}

// Leafs that share a piece of face see each other.
static bool MB_Adjacent(const mb_volume_t &a, const mb_volume_t &b)
{
	// Exactly one axis may touch while the other two overlap. Boxes that meet at an edge or a
	// corner touch on two or three axes and do not count.
	int touching = 0, overlapping = 0;
	for (int i = 0; i < 3; i++) {
		if (a.maxs[i] == b.mins[i] || b.maxs[i] == a.mins[i])
			touching++;
		else if (a.mins[i] < b.maxs[i] && b.mins[i] < a.maxs[i])
			overlapping++;
	}
	return touching == 1 && overlapping == 2;
}

// Whether the rectangle lo..hi on the plane c of axis k lies within the union of the blockers
// that reach across that plane (checked cell by cell of the grid their edges make).
static bool MB_Covered(const float *lo, const float *hi, int k, float c, const std::vector<mb_volume_t> &blockers)
{
	const int axes[2] = { (k + 1) % 3, (k + 2) % 3 };
	std::vector<const mb_volume_t *> across;
	std::vector<float> cuts[2];
	// The grid starts from the rectangle's own edges; blocker edges strictly inside it add further
	// cuts.
	for (int a = 0; a < 2; a++)
		cuts[a] = { lo[axes[a]], hi[axes[a]] };
	for (const auto &o : blockers) {
		// Touching the plane is enough here, because MB_ShaftBlocked places the plane on a
		// blocker's face.
		bool reaches = o.mins[k] <= c && c <= o.maxs[k];
		for (int a : axes)
			reaches = reaches && o.mins[a] < hi[a] && o.maxs[a] > lo[a];
		if (!reaches)
			continue;
		across.push_back(&o);
		for (int a = 0; a < 2; a++) {
			const int ax = axes[a];
			if (o.mins[ax] > lo[ax])
				cuts[a].push_back(o.mins[ax]);
			if (o.maxs[ax] < hi[ax])
				cuts[a].push_back(o.maxs[ax]);
		}
	}
	if (across.empty())
		return false;
	for (auto &v : cuts) {
		std::sort(v.begin(), v.end());
		// Without duplicates each cell has some width, and its middle is not on a cut.
		v.erase(std::unique(v.begin(), v.end()), v.end());
	}
	for (size_t u = 0; u + 1 < cuts[0].size(); u++)
		for (size_t v = 0; v + 1 < cuts[1].size(); v++) {
			// No blocker edge passes through a cell, so its middle point speaks for the whole
			// cell. With a rectangle from 0 to 10 and blockers 0..4 and 6..10, the cell 4..6 is
			// tested at 5 and found open.
			float mid[3];
			mid[axes[0]] = (cuts[0][u] + cuts[0][u + 1]) * 0.5f;
			mid[axes[1]] = (cuts[1][v] + cuts[1][v + 1]) * 0.5f;
			bool inside = false;
			for (size_t i = 0; i < across.size() && !inside; i++)
				inside = across[i]->mins[axes[0]] <= mid[axes[0]] && mid[axes[0]] <= across[i]->maxs[axes[0]] &&
						 across[i]->mins[axes[1]] <= mid[axes[1]] && mid[axes[1]] <= across[i]->maxs[axes[1]];
			if (!inside)
				return false;
		}
	return true;
}

// A proof that every segment between the two boxes runs into solid: on an axis that parts them, a
// plane at a face of a blocker where the rectangle bounding the segments' crossings (within the
// world's interior, which holds both boxes) is covered.
static bool MB_ShaftBlocked(const mb_volume_t &a, const mb_volume_t &b, const std::vector<mb_volume_t> &blockers,
	const mb_volume_t &interior)
{
	for (int k = 0; k < 3; k++) {
		// near is the box on the lower side of the axis. If the two overlap or touch on it, there
		// is no gap to put a plane in and the axis is skipped.
		const mb_volume_t &near = a.maxs[k] <= b.mins[k] ? a : b, &far = &near == &a ? b : a;
		if (near.maxs[k] >= far.mins[k])
			continue;
		for (const auto &o : blockers) {
			if (o.maxs[k] <= near.maxs[k] || o.mins[k] >= far.mins[k])
				continue;
			// The blocker's two faces, pulled into the gap between the boxes where they reach
			// beyond it.
			for (float c : { std::max(o.mins[k], near.maxs[k]), std::min(o.maxs[k], far.mins[k]) }) {
				// a segment from p in near to q in far crosses the plane at t = (c - p) / (q - p)
				const float t0 = (c - near.maxs[k]) / (far.maxs[k] - near.maxs[k]);
				// t falls as p or q grows, so the farthest corners give the smallest t and the
				// nearest ones the largest. With near 0..10, far 50..60 and c = 30, t runs from 20
				// / 50 = 0.4 to 30 / 50 = 0.6.
				const float t1 = (c - near.mins[k]) / (far.mins[k] - near.mins[k]);
				float lo[3], hi[3];
				for (int i = 0; i < 3; i++) {
					// The crossing's lower limit joins the two mins and its upper limit the two
					// maxs. Both are linear in t, so their extremes are at t0 or t1.
					const float dlo = far.mins[i] - near.mins[i], dhi = far.maxs[i] - near.maxs[i];
					// a little wider than exact, so that rounding never hides a gap
					lo[i] = std::max(std::min(near.mins[i] + t0 * dlo, near.mins[i] + t1 * dlo) - 0.01f, interior.mins[i]);
					hi[i] = std::min(std::max(near.maxs[i] + t0 * dhi, near.maxs[i] + t1 * dhi) + 0.01f, interior.maxs[i]);
				}
				// Tested against the whole list, not just o, since several blockers may close the
				// rectangle together.
				if (MB_Covered(lo, hi, k, c, blockers))
					return true;
			}
		}
	}
	return false;
}

// Boxes smaller than this that are neither seen nor proven hidden count as seen.
#define MB_VIS_FINEST 8.0f

// Whether some segment between the two boxes crosses no blocker: a sample segment that is clear
// says yes, a proof of blocking says no, and otherwise the larger box is halved and each half
// tried. Only the blockers reaching into the bounds of both boxes can stop a segment between them.
static bool MB_BoxesSee(const mb_volume_t &a, const mb_volume_t &b, const std::vector<mb_volume_t> &all,
	const mb_volume_t &interior)
{
	std::vector<mb_volume_t> blockers;
	for (const auto &o : all) {
		bool reaches = true;
		// The bounds around both boxes are convex and hold each segment between them, so a blocker
		// that stays outside cannot matter. The shorter list is what the recursion gets, and it
		// shrinks further there.
		for (int i = 0; i < 3; i++)
			reaches = reaches && o.mins[i] < std::max(a.maxs[i], b.maxs[i]) && o.maxs[i] > std::min(a.mins[i], b.mins[i]);
		if (reaches)
			blockers.push_back(o);
	}
	if (blockers.empty())
		return true;
	float pa[MB_VIS_POINTS][3], pb[MB_VIS_POINTS][3];
	MB_SamplePoints(a, pa);
	MB_SamplePoints(b, pb);
	// 9 points in each box give up to 81 segments; the first clear one settles the answer, before
	// the costlier proof is tried.
	for (int i = 0; i < MB_VIS_POINTS; i++)
		for (int j = 0; j < MB_VIS_POINTS; j++) {
			bool clear = true;
			for (size_t k = 0; k < blockers.size() && clear; k++)
				clear = !MB_SegmentCrosses(pa[i], pb[j], blockers[k]);
			if (clear)
				return true;
		}
	if (MB_ShaftBlocked(a, b, blockers, interior))
		return false;
	const mb_volume_t *boxes[2] = { &a, &b };
	int which = 0, axis = 0;
	// Finds the longest side among the six of both boxes; on a tie the earlier one stays.
	for (int w = 0; w < 2; w++)
		for (int i = 0; i < 3; i++)
			if (boxes[w]->maxs[i] - boxes[w]->mins[i] > boxes[which]->maxs[axis] - boxes[which]->mins[axis]) {
				which = w;
				axis = i;
			}
	const mb_volume_t &split = *boxes[which];
	// The longest side is already this small, so the search stops. The answer leans towards
	// visible, because a leaf wrongly left out would vanish from view.
	if (split.maxs[axis] - split.mins[axis] <= MB_VIS_FINEST)
		return true;
	mb_volume_t halves[2] = { split, split };
	halves[0].maxs[axis] = halves[1].mins[axis] = (split.mins[axis] + split.maxs[axis]) * 0.5f;
	// One half that can be seen is enough; the pair is hidden only if both halves are. The
	// untouched box is passed on as it is.
	for (const auto &h : halves)
		if (which ? MB_BoxesSee(a, h, blockers, interior) : MB_BoxesSee(h, b, blockers, interior))
			return true;
	return false;
}

// Codes a row: a zero byte and a count (1..255) stand for a run of zero bytes.
static void MB_CompressRow(const uint8_t *row, size_t bytes, std::vector<uint8_t> *out)
{
	// The bytes 5 0 0 0 7 become 5 0 3 7. A run of 300 zeros needs two pairs, 0 255 and 0 45, as a
	// count has to fit in one byte.
	for (size_t j = 0; j < bytes; j++) {
		out->push_back(row[j]);
		if (row[j])
			continue;
		uint8_t rep = 1;
		while (j + 1 < bytes && !row[j + 1] && rep < 255) {
			rep++;
			j++;
		}
		out->push_back(rep);
	}
}

// The world leafs' visibility rows (bit b of a row for leaf b+1): every leaf sees itself, the
// leafs it shares a face with and those some unobstructed segment joins it to; leafs with the
// same row share it in the lump. The leafs lie in the world's interior, a box, so a segment
// between two of them never leaves it: only the solid boxes of the world block.
static void MB_Visibility(mb_bsp_t *bsp, const mb_map_t *map, const std::vector<mb_volume_t> &leafs)
{
	// One bit per leaf, rounded up to whole bytes: 9 leafs take 2 bytes per row.
	const size_t n = leafs.size(), bytes = (n + 7) >> 3;
	std::vector<uint8_t> rows(n * bytes, 0);
	auto set = [&](size_t i, size_t j) { rows[i * bytes + (j >> 3)] |= (uint8_t)(1 << (j & 7)); };
	std::vector<mb_volume_t> solids;
	for (const auto &b : map->models[0].boxes)
		if (b.contents == CONTENTS_SOLID)
			solids.push_back(mb_volume_t { { b.mins[0], b.mins[1], b.mins[2] }, { b.maxs[0], b.maxs[1], b.maxs[2] },
				CONTENTS_SOLID });
	const mb_volume_t interior { { map->world_mins[0], map->world_mins[1], map->world_mins[2] },
		{ map->world_maxs[0], map->world_maxs[1], map->world_maxs[2] }, CONTENTS_EMPTY };
	for (size_t i = 0; i < n; i++) {
		set(i, i);
		// Sight is mutual, so each pair is tested once and sets both bits. With map->visibility
		// off, the pair counts as seen before any geometry is looked at.
		for (size_t j = i + 1; j < n; j++)
			if (!map->visibility || MB_Adjacent(leafs[i], leafs[j]) || MB_BoxesSee(leafs[i], leafs[j], solids, interior)) {
				set(i, j);
				set(j, i);
			}
	}
	bsp->visibility.clear();
	std::vector<std::pair<std::vector<uint8_t>, int32_t>> coded; // each distinct coded row and its offset
	for (size_t i = 0; i < n; i++) {
		std::vector<uint8_t> row;
		MB_CompressRow(&rows[i * bytes], bytes, &row);
		size_t k = 0;
		// Coded rows are compared, which is enough because equal rows have equal codes.
		while (k < coded.size() && coded[k].first != row)
			k++;
		if (k == coded.size()) {
			// The offset is the lump's size before the row is added, so it points at the row's
			// first byte.
			coded.push_back({ row, (int32_t)bsp->visibility.size() });
			bsp->visibility.insert(bsp->visibility.end(), row.begin(), row.end());
		}
		// Row i belongs to leaf i + 1, as leaf 0 is the shared solid one. Leafs of brush models
		// are not visited and keep -1.
		bsp->leafs[i + 1].visofs = coded[k].second;
	}
}

// Damages one chosen thing in an otherwise finished map, to produce a malformed file on purpose.
// The kinds that concern the file layout fall through to the default here and are handled in
// MapBuild_Write.
static void MB_Corrupt(mb_bsp_t *bsp, mb_corrupt_t corrupt)
{
	switch (corrupt) {
	case MB_CORRUPT_PLANE_INDEX:
		// A count used as an index is the first value out of range; many of the cases below use
		// the same trick.
		bsp->nodes.back().planenum = (int32_t)bsp->planes.size();
		break;
	case MB_CORRUPT_LEAF_CONTENTS:
		bsp->leafs.back().contents = 0;
		break;
	case MB_CORRUPT_NODE_CYCLE:
		for (auto &n : bsp->nodes) // the first node below the root that has a node child
			if (&n != &bsp->nodes[0] && n.children[0] >= 0) {
				n.children[0] = 0;
				break;
			}
		break;
	case MB_CORRUPT_CLIPNODE_CHILD:
		bsp->clipnodes.back().children[0] = (int16_t)bsp->clipnodes.size();
		break;
	case MB_CORRUPT_SURFEDGE_MIN:
		// The one value that cannot be negated in 32 bits, which matters because a negative
		// surfedge is read as its edge backwards.
		bsp->surfedges[0] = INT32_MIN;
		break;
	case MB_CORRUPT_HEADNODE:
		bsp->models.back().headnode[0] = (int32_t)bsp->nodes.size();
		break;
	case MB_CORRUPT_VIS_OFFSET:
		bsp->leafs[1].visofs = (int32_t)bsp->visibility.size();
		break;
	case MB_CORRUPT_MIPTEX:
		bsp->texinfo[0].miptex = (int32_t)bsp->texnames.size();
		break;
	case MB_CORRUPT_NODE_PARENTS: { // a second node names a child node of the root
		const int16_t shared = bsp->nodes[0].children[0] >= 0 ? bsp->nodes[0].children[0] : bsp->nodes[0].children[1];
		// Starts after the root, which already names the shared node, and skips that node itself
		// so that no loop arises.
		for (size_t i = 1; i < bsp->nodes.size(); i++)
			if ((int)i != shared && bsp->nodes[i].children[0] != shared) {
				bsp->nodes[i].children[0] = shared;
				break;
			}
		break;
	}
	case MB_CORRUPT_NODE_CHILD:
		// Decodes to leaf index leafs.size(), one past the last.
		bsp->nodes.back().children[1] = (int16_t)(-1 - (int)bsp->leafs.size());
		break;
	case MB_CORRUPT_NODE_FACES:
		bsp->nodes.back().firstface = (uint16_t)bsp->faces.size();
		bsp->nodes.back().numfaces = 1;
		break;
	case MB_CORRUPT_DEEP_NODES:
		// Before the push, size() is the new node's own index, so size() + 1 is the next one. The
		// 1100 nodes form a chain without a loop, and the last ends in leaf 0.
		for (int i = 0; i < 1100; i++) {
			dnode_t n = bsp->nodes[0];
			n.children[0] = (int16_t)(i < 1099 ? bsp->nodes.size() + 1 : -1);
			n.children[1] = -1;
			bsp->nodes.push_back(n);
		}
		break;
	case MB_CORRUPT_CLIPNODE_CYCLE:
		for (auto &n : bsp->clipnodes) // the first clip node below a root that has a node child
			if (&n != &bsp->clipnodes[bsp->models[0].headnode[1]] && n.children[0] >= 0) {
				n.children[0] = (int16_t)bsp->models[0].headnode[1];
				break;
			}
		break;
	case MB_CORRUPT_CLIPNODE_PLANE:
		bsp->clipnodes.back().planenum = (int32_t)bsp->planes.size();
		break;
	case MB_CORRUPT_CLIP_HEADNODE:
		bsp->models.back().headnode[1] = (int32_t)bsp->clipnodes.size();
		break;
	case MB_CORRUPT_EDGE_VERTEX:
		bsp->edges.back().v[1] = (uint16_t)bsp->vertexes.size();
		break;
	case MB_CORRUPT_FACE_PLANE:
		bsp->faces.back().planenum = (uint16_t)bsp->planes.size();
		break;
	case MB_CORRUPT_FACE_TEXINFO:
		bsp->faces.back().texinfo = (int16_t)bsp->texinfo.size();
		break;
	case MB_CORRUPT_FACE_EDGES:
		bsp->faces.back().firstedge = -4;
		break;
	case MB_CORRUPT_FACE_LIGHT:
		// Counts down to the last face that has light data; special faces are passed over, as
		// their offset is -1.
		for (size_t i = bsp->faces.size(); i-- > 0;)
			if (bsp->faces[i].lightofs >= 0) {
				// Leaves just three bytes of the lump for the face's light data.
				bsp->faces[i].lightofs = (int32_t)bsp->lighting.size() - 3;
				break;
			}
		break;
	case MB_CORRUPT_LEAF_MARKS:
		bsp->leafs.back().firstmarksurface = (uint16_t)bsp->marksurfaces.size();
		bsp->leafs.back().nummarksurfaces = 1;
		break;
	case MB_CORRUPT_VISLEAFS:
		// visleafs does not count leaf 0, so the total number of leafs is at least one too many.
		bsp->models[0].visleafs = (int32_t)bsp->leafs.size();
		break;
	case MB_CORRUPT_MODEL_FACES:
		// Runs past the end as soon as the model's first face is not face 0.
		bsp->models.back().numfaces = (int32_t)bsp->faces.size();
		break;
	case MB_CORRUPT_EXTRA_MODEL:
		bsp->models.push_back(bsp->models.back());
		break;
	case MB_CORRUPT_WORLD_LEAF:
		bsp->models[0].visleafs = 1;
		break;
	case MB_CORRUPT_TEXTURE_OFFSET:
	case MB_CORRUPT_MIP_SIZE:
	case MB_CORRUPT_TEXTURE_COUNT: {
		uint8_t *lump = bsp->textures.data();
		int32_t value;
		if (corrupt == MB_CORRUPT_TEXTURE_COUNT) {
			// With the count word in front, a table of size / 4 offsets takes 4 bytes more than
			// the lump rounded down to whole words, so it cannot fit.
			value = (int32_t)bsp->textures.size() / 4;
			memcpy(lump, &value, 4);
			break;
		}
		memcpy(&value, lump + 4, 4); // the first texture's offset
		if (corrupt == MB_CORRUPT_TEXTURE_OFFSET) {
			// Only 8 bytes are left behind this offset, fewer than a mip_t takes.
			value = (int32_t)bsp->textures.size() - 8;
			memcpy(lump + 4, &value, 4);
		} else {
			const uint32_t width = 1u << 20;
			// The pixels stay as they are, so the width claims far more data than the lump holds.
			memcpy(lump + value + offsetof(mip_t, width), &width, 4);
		}
		break;
	}
	default:
		break;
	}
}

// Appends at a multiple of four bytes and notes place and length in the header struct. The padding
// goes in front and is not part of the length. The header itself is copied into the file later.
template <typename T> static void MB_Lump(std::vector<uint8_t> *out, dheader_t *h, int lump, const T *data, size_t bytes)
{
	while (out->size() & 3)
		out->push_back(0);
	h->lumps[lump].fileofs = (int32_t)out->size();
	h->lumps[lump].filelen = (int32_t)bytes;
	const uint8_t *p = (const uint8_t *)data;
	out->insert(out->end(), p, p + bytes);
}

template <typename T> static void MB_Lump(std::vector<uint8_t> *out, dheader_t *h, int lump, const std::vector<T> &v)
{
	MB_Lump(out, h, lump, v.data(), v.size() * sizeof(T));
}

// Builds the whole file in out. It fails only when a limit is exceeded, and out is then left
// untouched. Each model after the world must have at least one box.
bool MapBuild_Write(const mb_map_t *map, const mb_write_t *how, std::vector<uint8_t> *out, std::string *error)
{
	const int version = how->version;
	const mb_corrupt_t corrupt = how->corrupt;
	mb_bsp_t bsp;
	mb_tree_t tree;
	// Leaf 0 is the solid leaf that MB_EmitNodes names with -1, so it has to be in place before
	// the first tree is emitted.
	bsp.leafs.push_back(dleaf_t { CONTENTS_SOLID, -1, {}, {}, 0, 0, {} });
	bsp.edges.push_back(dedge_t {}); // edge 0 cannot be named by a signed surfedge
	int visleafs = 0;
	std::vector<mb_volume_t> world_leafs; // the boxes of leafs 1 .. visleafs
	// The world comes first, which puts its leafs at 1 .. visleafs right behind leaf 0, as the
	// visibility rows need.
	for (size_t m = 0; m < map->models.size(); m++) {
		dmodel_t dm {};
		const mb_model_t &model = map->models[m];
		// A model's faces have to be contiguous, since they are described by a first index and a
		// count; nothing else may add faces until numfaces is set.
		dm.firstface = (int32_t)bsp.faces.size();
		if (m == 0)
			MB_BoxFaces(&bsp, version, map->world_mins, map->world_maxs, true, map->world_texture, -1);
		for (const auto &b : model.boxes)
			MB_BoxFaces(&bsp, version, b.mins, b.maxs, false, b.texture, b.style);
		dm.numfaces = (int32_t)bsp.faces.size() - dm.firstface;
		for (int i = 0; i < 3; i++) {
			dm.mins[i] = m == 0 ? map->world_mins[i] : model.boxes[0].mins[i];
			dm.maxs[i] = m == 0 ? map->world_maxs[i] : model.boxes[0].maxs[i];
			for (const auto &b : model.boxes) {
				dm.mins[i] = fminf(dm.mins[i], b.mins[i]);
				dm.maxs[i] = fmaxf(dm.maxs[i], b.maxs[i]);
			}
			dm.origin[i] = model.has_origin ? model.origin[i] : 0;
		}
		// Remembers where this model's leafs begin, for the marksurfaces and for the world's leaf
		// count.
		size_t leafs_before = bsp.leafs.size();
		MB_ModelTree(map, (int)m, 0, &tree);
		dm.headnode[0] = MB_EmitNodes(&bsp, tree, m == 0 ? &world_leafs : NULL);
		// Hull 0 became nodes and leafs; the others share the clip node list, each with its own
		// root. The tree is reused, as MB_ModelTree clears it first.
		for (int h = 1; h < MAX_MAP_HULLS; h++) {
			MB_ModelTree(map, (int)m, h, &tree);
			dm.headnode[h] = MB_EmitClipNodes(&bsp, tree);
		}
		// Needs both the faces and the hull 0 leafs of this model, so it comes after the two.
		MB_MarkSurfaces(&bsp, leafs_before, dm.firstface, dm.numfaces);
		if (m == 0)
			visleafs = (int)(bsp.leafs.size() - leafs_before);
		dm.visleafs = m == 0 ? visleafs : 0;
		bsp.models.push_back(dm);
	}
	// Waits for the leafs, whose offsets it fills in.
	MB_Visibility(&bsp, map, world_leafs);
	MB_Textures(&bsp, version);
	// Many indices were narrowed to 16 bits on the way, so a map over a limit must not be written.
	// 32767 is the texinfo limit because a face keeps that index in a signed short.
	struct { const char *what; size_t count, limit; } limits[] = {
		{ "planes", bsp.planes.size(), MAX_MAP_PLANES }, { "vertexes", bsp.vertexes.size(), MAX_MAP_VERTS },
		{ "nodes", bsp.nodes.size(), MAX_MAP_NODES }, { "texinfo", bsp.texinfo.size(), 32767 },
		{ "faces", bsp.faces.size(), MAX_MAP_FACES }, { "clipnodes", bsp.clipnodes.size(), MAX_MAP_CLIPNODES },
		{ "leafs", bsp.leafs.size(), MAX_MAP_LEAFS }, { "edges", bsp.edges.size(), MAX_MAP_EDGES },
		{ "models", bsp.models.size(), MAX_MAP_MODELS },
	};
	for (const auto &l : limits)
		if (l.count > l.limit) {
			*error = std::string("too many ") + l.what;
			return false;
		}
	// Comes after the limits, so that they judge the real map and not the damage.
	MB_Corrupt(&bsp, corrupt);

	dheader_t header {};
	header.version = version;
	// Reserves the header's space, so that lump offsets count from the start of the file.
	out->assign(sizeof(header), 0);
	// planes first: lump 0 right after the header holds them, and the entities go in lump 1
	const int planes_lump = how->planes_first ? LUMP_ENTITIES : LUMP_PLANES;
	MB_Lump(out, &header, planes_lump, bsp.planes);
	MB_Lump(out, &header, LUMP_TEXTURES, bsp.textures);
	MB_Lump(out, &header, LUMP_VERTEXES, bsp.vertexes);
	MB_Lump(out, &header, LUMP_VISIBILITY, bsp.visibility);
	MB_Lump(out, &header, LUMP_NODES, bsp.nodes);
	MB_Lump(out, &header, LUMP_TEXINFO, bsp.texinfo);
	MB_Lump(out, &header, LUMP_FACES, bsp.faces);
	MB_Lump(out, &header, LUMP_LIGHTING, bsp.lighting);
	MB_Lump(out, &header, LUMP_CLIPNODES, bsp.clipnodes);
	MB_Lump(out, &header, LUMP_LEAFS, bsp.leafs);
	MB_Lump(out, &header, LUMP_MARKSURFACES, bsp.marksurfaces);
	MB_Lump(out, &header, LUMP_EDGES, bsp.edges);
	MB_Lump(out, &header, LUMP_SURFEDGES, bsp.surfedges);
	MB_Lump(out, &header, LUMP_MODELS, bsp.models);
	// last, so that in the usual layout it never begins within the first 1024 bytes and reads as planes
	MB_Lump(out, &header, how->planes_first ? LUMP_PLANES : LUMP_ENTITIES, map->entities.c_str(),
		map->entities.size() + 1);

	// The length equals the whole file and the lump starts behind the header, so its end lies
	// outside.
	if (corrupt == MB_CORRUPT_LUMP_OUTSIDE)
		header.lumps[planes_lump].filelen = (int32_t)out->size();
	// One byte short, so the length is no longer a multiple of the plane record's size.
	if (corrupt == MB_CORRUPT_FUNNY_PLANES)
		header.lumps[planes_lump].filelen -= 1;
	// Only now are the offsets and lengths known, including those changed just above.
	memcpy(out->data(), &header, sizeof(header));
	if (corrupt == MB_CORRUPT_SHORT_FILE)
		out->resize(3);
	return true;
}
