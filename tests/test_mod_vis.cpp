// Visibility rows: the run-length coding, decoding that stays inside its data, the leaf queries
// and the hearability sets, on small hand-made worlds and on the sample game's two-room map.
#include <setjmp.h>
#include <stdlib.h>
#include <algorithm>
#include <vector>
#include "engine_env.h"
#include "fs_test_env.h"
#include "mod_local.h"
#include "random.h"

namespace
{

// A world of n visible leafs (leaf 0 the solid outside, leafs 1..n) whose visibility lump is
// built from one uncompressed row per leaf.
struct VisWorld
{
	model_t model = {};
	std::vector<mleaf_t> leafs;
	std::vector<byte> lump;

	explicit VisWorld(int n) : leafs((size_t)n + 1)
	{
		model.numleafs = n;
		model.leafs = leafs.data();
		model.mempool = Mem_AllocPool("vis test world");
		worldmodel = &model;
		memset(&world, 0, sizeof(world));
	}
	~VisWorld()
	{
		Mem_FreePool(&model.mempool);
		worldmodel = NULL;
	}
	size_t RowBytes() const { return ((size_t)model.numleafs + 7) >> 3; }

	// rows[i] lists the leafs (1-based) that leaf i+1 sees.
	void SetRows(const std::vector<std::vector<int>> &rows)
	{
		std::vector<size_t> offsets;
		lump.clear();
		for (const auto &seen : rows) {
			std::vector<byte> row(RowBytes());
			for (int leaf : seen)
				row[(leaf - 1) >> 3] |= (byte)(1 << ((leaf - 1) & 7));
			size_t len = 0;
			const byte *coded = Mod_CompressVis(row.data(), &len);
			offsets.push_back(lump.size());
			lump.insert(lump.end(), coded, coded + len);
		}
		model.visdata = lump.data();
		world.visdatasize = lump.size();
		for (size_t i = 0; i < rows.size(); i++)
			leafs[i + 1].compressed_vis = lump.data() + offsets[i];
	}

	std::vector<int> Seen(const byte *row) const
	{
		std::vector<int> out;
		for (int b = 0; b < model.numleafs; b++)
			if (row[b >> 3] & (1 << (b & 7)))
				out.push_back(b + 1);
		return out;
	}
};

TEST(ModVis, RowCoding)
{
	Test_InitConsole(0);
	VisWorld w(2400); // 300 bytes a row
	std::vector<byte> zeros(300);
	size_t len = 0;
	const byte *coded = Mod_CompressVis(zeros.data(), &len);
	ASSERT_EQ(len, 4u);
	EXPECT_EQ(std::vector<byte>(coded, coded + 4), (std::vector<byte> { 0, 255, 0, 45 }));

	// random rows of every density come back as they went in
	COM_SetRandomSeed(1234);
	for (int density : { 0, 1, 5, 50, 95, 100 }) {
		std::vector<byte> row(300);
		for (auto &b : row)
			for (int bit = 0; bit < 8; bit++)
				if (Com_RandomLong(0, 99) < density)
					b |= (byte)(1 << bit);
		coded = Mod_CompressVis(row.data(), &len);
		std::vector<byte> copy(coded, coded + len);
		const byte *back = Mod_DecompressVis(copy.data());
		EXPECT_EQ(std::vector<byte>(back, back + 300), row) << density;
	}
}

// Coded data never leads a decode past its row or past the end of the lump it lies in.
TEST(ModVis, DecodingStaysInsideItsData)
{
	Test_InitConsole(0);
	VisWorld w(64); // 8 bytes a row
	const struct
	{
		std::vector<byte> coded;
		std::vector<byte> row;
	} cases[] = {
		{ { 0x01, 0, 200 }, { 1, 0, 0, 0, 0, 0, 0, 0 } },         // last run longer than the row
		{ { 0x03, 0x04 }, { 3, 4, 0, 0, 0, 0, 0, 0 } },           // the lump ends mid-row
		{ { 0x05, 0 }, { 5, 0, 0, 0, 0, 0, 0, 0 } },              // a run without its count
		{ { 0, 0, 0, 2, 7 }, { 0, 0, 7, 0, 0, 0, 0, 0 } },        // a count of 0 gives nothing
	};
	for (const auto &c : cases) {
		// the lump is exactly the coded bytes, so the sanitizer build sees any read past it
		byte *lump = (byte *)malloc(c.coded.size());
		memcpy(lump, c.coded.data(), c.coded.size());
		w.model.visdata = lump;
		world.visdatasize = c.coded.size();
		const byte *row = Mod_DecompressVis(lump);
		EXPECT_EQ(std::vector<byte>(row, row + 8), c.row);
		free(lump);
	}
	w.model.visdata = NULL;
	world.visdatasize = 0;
}

TEST(ModVis, LeafQueries)
{
	Test_InitConsole(0);
	{
		VisWorld w(12);
		w.SetRows({ { 1, 2 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 }, { 7 }, { 8 }, { 9 }, { 10 }, { 11 }, { 12 } });
		EXPECT_EQ(w.Seen(Mod_LeafPVS(&w.leafs[1], &w.model)), (std::vector<int> { 1, 2 }));
		// leaf 0, a NULL leaf or model: everything
		EXPECT_EQ(w.Seen(Mod_LeafPVS(&w.leafs[0], &w.model)).size(), 12u);
		EXPECT_EQ(w.Seen(Mod_LeafPVS(NULL, &w.model)).size(), 12u);
		EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[3], NULL)).size(), 12u);
	}
	// no world: the error, and no row
	host.framecount = 10;
	std::string out = Blackbox_CaptureStdout([] { EXPECT_EQ(Mod_DecompressVis(NULL), nullptr); });
	EXPECT_TRUE(Contains(out, "Mod_DecompressVis: no worldmodel")) << out;
	host.framecount = 0;
}

// Leaf i sees leaf i+1: it hears i+1 and i+2. The last visible leaf gets its row too.
TEST(ModVis, HearabilityFromVisibility)
{
	Test_InitConsole(0);
	VisWorld w(6);
	w.SetRows({ { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 }, { 6 } });
	worldmodel = &w.model;
	Mod_CalcPHS();
	const std::vector<std::vector<int>> expect = { { 1, 2, 3 }, { 2, 3, 4 }, { 3, 4, 5 }, { 4, 5, 6 }, { 5, 6 }, { 6 } };
	for (int i = 1; i <= 6; i++)
		EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[(size_t)i], &w.model)), expect[(size_t)i - 1]) << i;
	ASSERT_NE(w.leafs[6].compressed_pas, nullptr) << "the last visible leaf hears";
	EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[0], &w.model)).size(), 6u);

	// leafs that see only themselves hear only themselves
	w.SetRows({ { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 } });
	Mod_CalcPHS();
	for (int i = 1; i <= 6; i++)
		EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[(size_t)i], &w.model)), (std::vector<int> { i }));
}

// Every leaf of the largest world sees everything through one shared row: the build is linear.
TEST(ModVis, AllVisibleWorldBuildsQuickly)
{
	Test_InitConsole(0);
	const int n = 32767;
	VisWorld w(n);
	std::vector<byte> row(w.RowBytes(), 0xFF);
	size_t len = 0;
	const byte *coded = Mod_CompressVis(row.data(), &len);
	w.lump.assign(coded, coded + len);
	w.model.visdata = w.lump.data();
	world.visdatasize = len;
	for (int i = 1; i <= n; i++)
		w.leafs[(size_t)i].compressed_vis = w.lump.data();
	Mod_CalcPHS();
	EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[(size_t)n], &w.model)).size(), (size_t)n);
	EXPECT_EQ(w.Seen(Mod_LeafPHS(&w.leafs[1], &w.model)).size(), (size_t)n);
}

TEST(ModVis, PointOnAPlaneGoesBack)
{
	mplane_t plane = {};
	plane.normal[0] = 1;
	plane.dist = 64;
	plane.type = PLANE_X;
	mleaf_t leafs[2] = {};
	leafs[0].contents = CONTENTS_EMPTY;
	leafs[1].contents = CONTENTS_SOLID;
	mnode_t node = {};
	node.plane = &plane;
	node.children[0] = (mnode_t *)&leafs[0];
	node.children[1] = (mnode_t *)&leafs[1];
	const vec3_t on = { 64, 0, 0 }, front = { 64.01f, 0, 0 };
	EXPECT_EQ(Mod_PointInLeaf(on, &node), &leafs[1]);
	EXPECT_EQ(Mod_PointInLeaf(front, &node), &leafs[0]);
}

// The two-room map as built into the game root, loaded as the server loads its world: the west
// room (x < -272) and the east room (x > 272) are joined by a corridor bent around a baffle.
class TwoRooms : public FsRoot
{
protected:
	void SetUp() override
	{
		FsRoot::SetUp();
		static bool once;
		if (!once) {
			once = true;
			Mod_Init();
		}
		Write("zirov/gameinfo.txt", "game \"Zirov\"\n");
		Write("zirov/maps/tworooms.bsp", Blackbox_ReadFile(TALVEX_GAMEROOT "/zirov/maps/tworooms.bsp"));
		Start();
		host.framecount = 10;
		memset(&world, 0, sizeof(world));
		Blackbox_CaptureStdout([] { Mod_LoadWorld("maps/tworooms.bsp", NULL, true); });
		ASSERT_NE(worldmodel, nullptr);
		ASSERT_NE(worldmodel->visdata, nullptr);
		n = worldmodel->numleafs;
	}

	void TearDown() override
	{
		Mod_ClearAll(false);
		worldmodel = NULL;
		memset(&world, 0, sizeof(world));
		host.framecount = 0;
		FsRoot::TearDown();
	}

	int n = 0;

	static int LeafAt(float x, float y, float z)
	{
		const vec3_t p = { x, y, z };
		return (int)(Mod_PointInLeaf(p, worldmodel->nodes) - worldmodel->leafs);
	}
	// Which room a visible leaf lies in: -1 west, 1 east, 0 the corridor (with the leafs that reach
	// from a room through its opening).
	static int Side(int leaf)
	{
		const float *b = worldmodel->leafs[leaf].minmaxs;
		return b[3] <= -272 ? -1 : b[0] >= 272 ? 1 : 0;
	}
	std::vector<int> Row(int leaf, bool hearable) const
	{
		mleaf_t *l = &worldmodel->leafs[leaf];
		const byte *row = hearable ? Mod_LeafPHS(l, worldmodel) : Mod_LeafPVS(l, worldmodel);
		std::vector<int> out;
		for (int b = 0; b < n; b++)
			if (row[b >> 3] & (1 << (b & 7)))
				out.push_back(b + 1);
		return out;
	}
	static bool Has(const std::vector<int> &row, int leaf)
	{
		return std::find(row.begin(), row.end(), leaf) != row.end();
	}
};

// No leaf of one room sees a leaf of the other; each sees itself and the corridor.
TEST_F(TwoRooms, TheRoomsDoNotSeeEachOther)
{
	int rooms[2] = {};
	for (int leaf = 1; leaf <= n; leaf++) {
		const int side = Side(leaf);
		if (!side)
			continue;
		rooms[side > 0]++;
		const std::vector<int> pvs = Row(leaf, false);
		EXPECT_TRUE(Has(pvs, leaf)) << leaf;
		for (int seen : pvs)
			EXPECT_NE(Side(seen), -side) << "leaf " << leaf << " sees " << seen << " in the other room";
	}
	EXPECT_GT(rooms[0], 0);
	EXPECT_GT(rooms[1], 0);
	// through each opening into the corridor
	EXPECT_TRUE(Has(Row(LeafAt(-640, 0, 100), false), LeafAt(-128, 384, 64)));
	EXPECT_TRUE(Has(Row(LeafAt(640, 0, 100), false), LeafAt(128, -384, 64)));
}

// Some corridor leaf sees into both rooms (its north-east part: along the north wall to the west,
// steeply down through the east wall's opening), and the rows are symmetric.
TEST_F(TwoRooms, TheCorridorSeesBothRooms)
{
	int both = 0;
	for (int leaf = 1; leaf <= n; leaf++) {
		if (Side(leaf))
			continue;
		bool sees[2] = {};
		for (int seen : Row(leaf, false)) {
			if (Side(seen))
				sees[Side(seen) > 0] = true;
			EXPECT_TRUE(Has(Row(seen, false), leaf)) << seen << " does not see " << leaf;
		}
		both += sees[0] && sees[1];
	}
	EXPECT_GT(both, 0);
}

// A room hears what the corridor leafs it sees can see: the other room, though it sees none of it.
TEST_F(TwoRooms, ARoomHearsTheOtherThroughTheCorridor)
{
	const int west = LeafAt(-640, 0, 100);
	ASSERT_EQ(Side(west), -1);
	const std::vector<int> pvs = Row(west, false), phs = Row(west, true);
	int heard = 0;
	for (int leaf = 1; leaf <= n; leaf++)
		heard += Side(leaf) == 1 && Has(phs, leaf);
	EXPECT_GT(heard, 0);
	for (int seen : pvs)
		EXPECT_TRUE(Has(phs, seen)) << seen; // what a leaf sees it hears
	EXPECT_TRUE(Has(phs, LeafAt(-128, 384, 64)));
}

} // namespace
