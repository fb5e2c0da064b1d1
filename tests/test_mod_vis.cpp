// Visibility rows: the run-length coding, decoding that stays inside its data, the leaf queries
// and the hearability sets, on small hand-made worlds.
#include <setjmp.h>
#include <stdlib.h>
#include <vector>
#include "engine_env.h"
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

} // namespace
