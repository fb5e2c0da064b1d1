// The area tree on a built map: where entities link, touched leafs and their overflow, point
// contents with brush liquids and currents, the hull chosen for a box, traces against the world
// and the entities with their filters, touches that the game turns against the walk, and the
// engine functions that place and trace.
#include "sv_map_env.h"
#include "sv_precache.h"

static testing::Environment *const world_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svworld", false));

// A 1024 x 1024 room, 512 high, with a pool and a current on the floor, a block, a trigger brush
// and two liquid brushes.
static const char *const kRoom = R"(
world -512 -512 0 512 512 512 wall
water -512 -512 0 -256 -256 64 *water
current0 256 256 0 512 512 64 *current
model func_wall
solid 0 200 0 32 232 32 block
end
model trigger_brush
solid -64 -64 0 0 0 64 trigger
end
model func_water
solid 300 -400 0 400 -300 64 *water
end
model func_current
solid 300 -200 0 400 -100 64 *current
end
)";

static float *V(float x, float y, float z)
{
	static vec3_t ring[8];
	static int next;
	float *v = ring[next++ & 7];
	VectorSet(v, x, y, z);
	return v;
}

// The node whose lists hold the entity, or NULL.
static const areanode_t *NodeOf(const edict_t *e, const link_t **list = nullptr)
{
	for (const areanode_t &node : sv_areanodes) {
		for (const link_t *head : { &node.trigger_edicts, &node.solid_edicts, &node.water_edicts }) {
			if (!head->next)
				continue;
			for (const link_t *l = head->next; l != head; l = l->next) {
				if (l == &e->area) {
					if (list)
						*list = head;
					return &node;
				}
			}
		}
	}
	return nullptr;
}

class World : public MapTest
{
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		LoadMap(kRoom);
	}
};

TEST_F(World, TreeHasSixteenCellsAndLinksAtTheCrossedPlane)
{
	int cells = 0;
	for (int i = 0; i < 31; i++)
		cells += sv_areanodes[i].axis == -1;
	EXPECT_EQ(cells, 16);

	const areanode_t *root = &sv_areanodes[0];
	const int axis = root->axis;
	vec3_t across = { 100, 100, 100 }, touching = { 100, 100, 100 }, corner = { 400, 400, 300 };
	across[axis] = root->dist;
	touching[axis] = root->dist - 8 - 1; // absmax (maxs and the game's one unit) lands on the plane
	edict_t *a = Box("a", across, V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	edict_t *t = Box("t", touching, V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	edict_t *c = Box("c", corner, V(-8, -8, 0), V(8, 8, 16), SOLID_TRIGGER, MOVETYPE_NONE);
	EXPECT_FLOAT_EQ(t->v.absmax[axis], root->dist);
	const link_t *list = nullptr;
	EXPECT_EQ(NodeOf(a, &list), root);
	EXPECT_EQ(list, &root->solid_edicts);
	EXPECT_EQ(NodeOf(t), root);
	ASSERT_NE(NodeOf(c, &list), nullptr);
	EXPECT_EQ(NodeOf(c)->axis, -1);
	EXPECT_EQ(list, &NodeOf(c)->trigger_edicts);

	// a non-solid entity links only as a brush liquid (skin below -1)
	edict_t *ghost = Box("ghost", corner, V(-8, -8, 0), V(8, 8, 16), SOLID_NOT, MOVETYPE_NONE);
	ghost->v.skin = -1;
	SV_LinkEdict(ghost, false);
	EXPECT_EQ(ghost->area.prev, nullptr);
	edict_t *pool = Brush("func_water", 3, SOLID_NOT, MOVETYPE_PUSH);
	pool->v.skin = CONTENTS_WATER;
	SV_LinkEdict(pool, false);
	ASSERT_NE(NodeOf(pool, &list), nullptr);
	EXPECT_EQ(list, &NodeOf(pool)->water_edicts);

	// freeing unlinks; the world is never linked
	SV_FreeEdict(a);
	EXPECT_EQ(NodeOf(a), nullptr);
	SV_LinkEdict(world, true);
	EXPECT_EQ(NodeOf(world), nullptr);
}

TEST_F(World, TouchedLeafsAndTheirOverflow)
{
	edict_t *small = Box("small", V(100, 100, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	small->v.modelindex = 2;
	SV_LinkEdict(small, false);
	EXPECT_GT(small->num_leafs, 0);
	EXPECT_LE(small->num_leafs, MAX_ENT_LEAFS);
	for (int i = 0; i < small->num_leafs; i++)
		EXPECT_GE(small->leafnums[i], 0);

	// a follower takes its aiment's leafs
	edict_t *rider = Box("rider", V(-300, 300, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_NOT, MOVETYPE_FOLLOW);
	rider->v.aiment = small;
	SV_LinkEdict(rider, false);
	EXPECT_EQ(rider->num_leafs, small->num_leafs);
	EXPECT_EQ(memcmp(rider->leafnums, small->leafnums, sizeof(small->leafnums)), 0);

	// a world cut into more than 48 leafs by a grid of pillars
	std::string grid = "world -512 -512 0 512 512 512 wall\n";
	for (int x = 0; x < 8; x++)
		for (int y = 0; y < 8; y++)
			grid += "solid " + std::to_string(-480 + x * 120) + " " + std::to_string(-480 + y * 120) + " 0 " +
				std::to_string(-460 + x * 120) + " " + std::to_string(-460 + y * 120) + " 100 pillar\n";
	Blackbox_CaptureStdout([] { SV_FreeEdicts(); });
	Mod_ClearAll(false);
	LoadMap(grid.c_str());
	edict_t *big = Box("big", V(0, 0, 0), V(-500, -500, 0), V(500, 500, 50), SOLID_BBOX, MOVETYPE_NONE);
	big->v.modelindex = 1;
	SV_LinkEdict(big, false);
	EXPECT_EQ(big->num_leafs, 0);
	EXPECT_GE(big->headnode, 0);
	for (short leaf : big->leafnums)
		EXPECT_EQ(leaf, -1);
}

TEST_F(World, PointContentsWithLiquidBrushes)
{
	Brush("func_wall", 1, SOLID_BSP, MOVETYPE_PUSH);
	edict_t *pool = Brush("func_water", 3, SOLID_NOT, MOVETYPE_PUSH);
	pool->v.skin = CONTENTS_WATER;
	edict_t *stream = Brush("func_current", 4, SOLID_NOT, MOVETYPE_PUSH);
	stream->v.skin = CONTENTS_CURRENT_0;
	SV_LinkEdict(pool, false);
	SV_LinkEdict(stream, false);
	const struct { float x, y, z; int contents, truecontents; } cases[] = {
		{ -400, -400, 32, CONTENTS_WATER, CONTENTS_WATER },         // the world's pool
		{ 400, 400, 32, CONTENTS_WATER, CONTENTS_CURRENT_0 },       // the world's current
		{ 350, -350, 32, CONTENTS_WATER, CONTENTS_WATER },          // the water brush
		{ 350, -150, 32, CONTENTS_WATER, CONTENTS_CURRENT_0 },      // the current brush
		{ 350, -150, 100, CONTENTS_EMPTY, CONTENTS_EMPTY },         // above it
		{ 16, 216, 16, CONTENTS_EMPTY, CONTENTS_EMPTY },            // a solid brush entity is no contents
		{ 0, 0, -10, CONTENTS_SOLID, CONTENTS_SOLID },              // under the floor
	};
	for (const auto &c : cases) {
		const vec3_t p = { c.x, c.y, c.z };
		EXPECT_EQ(SV_PointContents(p), c.contents) << c.x << " " << c.y << " " << c.z;
		EXPECT_EQ(SV_TruePointContents(p), c.truecontents) << c.x << " " << c.y << " " << c.z;
	}
	EXPECT_EQ(SV_PointContents(NULL), 0);

	// the group filter hides a liquid of another group
	pool->v.groupinfo = 1;
	svs.groupmask = 2;
	EXPECT_EQ(SV_PointContents(V(350, -350, 32)), CONTENTS_EMPTY);
	svs.groupop = GROUP_OP_NAND;
	EXPECT_EQ(SV_PointContents(V(350, -350, 32)), CONTENTS_WATER);
}

TEST_F(World, HullForABox)
{
	edict_t *wall = Brush("func_wall", 1, SOLID_BSP, MOVETYPE_PUSH);
	model_t *mod = Mod_Handle(2);
	const struct { const char *legacy; float x, z; int hull; } cases[] = {
		{ "0", 32, 72, 1 }, { "0", 32, 36, 3 }, { "0", 64, 64, 2 }, { "0", 8, 8, 0 }, { "0", 0, 0, 0 },
		{ "1", 2, 72, 0 }, { "1", 32, 36, 1 }, { "1", 33, 36, 2 },
		{ "2", 32, 72, 1 }, { "2", 64, 64, 2 }, { "2", 32, 36, 3 }, { "2", 0, 0, 0 },
	};
	for (const auto &c : cases) {
		Cvar_Set("sv_legacyhulls", c.legacy);
		const vec3_t mins = { -c.x / 2, -c.x / 2, -c.z / 2 }, maxs = { c.x / 2, c.x / 2, c.z / 2 };
		vec3_t offset;
		EXPECT_EQ(SV_HullForBsp(wall, mins, maxs, offset), &mod->hulls[c.hull]) << c.legacy << " " << c.x << " " << c.z;
	}
	// a brush entity without a brush model has no hull
	edict_t *broken = Box("broken", V(0, 0, 0), V(-8, -8, 0), V(8, 8, 8), SOLID_BSP, MOVETYPE_PUSH);
	vec3_t offset;
	std::string out = Blackbox_CaptureStdout([&] { EXPECT_EQ(SV_HullForBsp(broken, vec3_origin, vec3_origin, offset), nullptr); });
	EXPECT_TRUE(Contains(out, "SOLID_BSP with a non bsp model -1")) << out;
}

TEST_F(World, TracesAgainstWorldAndEntities)
{
	edict_t *wall = Brush("func_wall", 1, SOLID_BSP, MOVETYPE_PUSH);
	edict_t *monster = Box("monster", V(-200, 0, 0), V(-16, -16, 0), V(16, 16, 32), SOLID_SLIDEBOX, MOVETYPE_STEP);
	monster->v.flags = FL_MONSTER;

	// down onto the floor: the trace stops 1/32 short of it
	trace_t tr = SV_Move(V(0, -300, 100), vec3_origin, vec3_origin, V(0, -300, -100), MOVE_NORMAL, NULL);
	EXPECT_NEAR(tr.endpos[2], DIST_EPSILON, 1e-4);
	EXPECT_NEAR(tr.fraction, (100 - DIST_EPSILON) / 200, 1e-5);
	EXPECT_EQ(tr.ent, world);
	EXPECT_FLOAT_EQ(tr.plane.normal[2], 1.0f);
	EXPECT_EQ(svgame.globals->trace_ent, world);
	EXPECT_FLOAT_EQ(svgame.globals->trace_fraction, tr.fraction);

	const struct { const char *what; float y0, y1, z; int type; edict_t *pass; const edict_t *hit; } cases[] = {
		{ "into the block", 100, 300, 16, MOVE_NORMAL, NULL, wall },
		{ "the mover skips itself", 100, 300, 16, MOVE_NORMAL, wall, NULL },
		{ "through the monster", -100, 100, 16, MOVE_NORMAL, NULL, monster },
		{ "no monsters", -100, 100, 16, MOVE_NOMONSTERS, NULL, NULL },
	};
	for (const auto &c : cases) {
		const float x = c.hit == monster || c.type == MOVE_NOMONSTERS ? -200 : 16;
		tr = SV_Move(V(x, c.y0, c.z), vec3_origin, vec3_origin, V(x, c.y1, c.z), c.type, c.pass);
		EXPECT_EQ(tr.ent, c.hit) << c.what;
		EXPECT_EQ(tr.fraction < 1.0f, c.hit != NULL) << c.what;
	}

	// a missile hits a monster up to 15 units off its line
	for (int type : { MOVE_NORMAL, MOVE_MISSILE }) {
		tr = SV_Move(V(-226, -100, 16), vec3_origin, vec3_origin, V(-226, 100, 16), type, NULL);
		EXPECT_EQ(tr.ent == monster, type == MOVE_MISSILE) << type;
	}

	// the game's filter, owners and an entity without a hull let the trace through
	monster->v.iuser4 = 0x5a;
	EXPECT_EQ(SV_Move(V(-200, -100, 16), vec3_origin, vec3_origin, V(-200, 100, 16), MOVE_NORMAL, NULL).ent, nullptr);
	monster->v.iuser4 = 0;
	edict_t *shooter = Box("shooter", V(-200, -300, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	monster->v.owner = shooter;
	EXPECT_EQ(SV_Move(V(-200, -100, 16), vec3_origin, vec3_origin, V(-200, 100, 16), MOVE_NORMAL, shooter).ent, nullptr);
	monster->v.owner = NULL;
	SV_UnlinkEdict(monster);
	edict_t *hullless = Box("hullless", V(-200, 0, 0), V(-16, -16, 0), V(16, 16, 32), SOLID_BSP, MOVETYPE_PUSH);
	Blackbox_CaptureStdout([&] { tr = SV_Move(V(-200, -100, 16), vec3_origin, vec3_origin, V(-200, 100, 16), MOVE_NORMAL, NULL); });
	EXPECT_FALSE(tr.allsolid);
	EXPECT_NE(tr.ent, hullless);
	EXPECT_EQ(tr.fraction, 1.0f);
	SV_UnlinkEdict(hullless);

	// a world trace that stops at once ignores the entities in the way
	SV_LinkEdict(monster, false);
	tr = SV_Move(V(-200, 0, DIST_EPSILON), vec3_origin, vec3_origin, V(-200, 0, -50), MOVE_NORMAL, NULL);
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.ent, world);
	tr = SV_Move(V(-200, 0, 1), vec3_origin, vec3_origin, V(-200, 0, -50), MOVE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, monster);
	EXPECT_TRUE(tr.startsolid);

	// a collision test that frees the entity it is asked about: the trace goes on without it
	svgame.dllFuncs2.pfnShouldCollide = [](edict_t *touched, edict_t *other) {
		if (!Q_strcmp(SV_ClassName(touched), "monster"))
			SV_FreeEdict(touched);
		return 1;
	};
	tr = SV_Move(V(-200, -100, 16), vec3_origin, vec3_origin, V(-200, 100, 16), MOVE_NORMAL, NULL);
	EXPECT_TRUE(monster->free);
	EXPECT_EQ(tr.ent, nullptr);
	EXPECT_EQ(tr.fraction, 1.0f);

	// without entities only the world brushes stop the move
	for (bool worldbrush : { true, false }) {
		wall->v.flags = worldbrush ? FL_WORLDBRUSH : 0;
		tr = SV_MoveNoEnts(V(16, 100, 16), vec3_origin, vec3_origin, V(16, 300, 16), MOVE_NORMAL, NULL);
		EXPECT_EQ(tr.ent, worldbrush ? wall : nullptr) << worldbrush;
	}
	tr = SV_MoveNoEnts(V(-200, -100, 16), vec3_origin, vec3_origin, V(-200, 100, 16), MOVE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, nullptr);
}

// What the test's touch function does: record, free or relink.
static std::vector<int> touched;
static std::function<void(edict_t *, edict_t *)> on_touch;

static void RecordTouch(edict_t *trigger, edict_t *other)
{
	touched.push_back(pfnIndexOfEdict(trigger));
	if (on_touch)
		on_touch(trigger, other);
}

TEST_F(World, TouchesSurviveWhatTheGameDoes)
{
	void (*game_touch)(edict_t *, edict_t *) = svgame.dllFuncs.pfnTouch;
	svgame.dllFuncs.pfnTouch = RecordTouch;
	edict_t *t[3];
	for (edict_t *&e : t)
		e = Box("trigger", V(-300, 300, 0), V(-32, -32, 0), V(32, 32, 64), SOLID_TRIGGER, MOVETYPE_NONE);
	edict_t *ent = Box("ent", V(-300, 300, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	const int i0 = pfnIndexOfEdict(t[0]), i1 = pfnIndexOfEdict(t[1]), i2 = pfnIndexOfEdict(t[2]);

	const struct { const char *what; std::function<void(edict_t *, edict_t *)> action; std::vector<int> order; } cases[] = {
		{ "in list order", nullptr, { i0, i1, i2 } },
		// relinked inside a touch: no nested touches, and it is not touched again
		{ "relinks", [&](edict_t *tr, edict_t *) { SV_LinkEdict(tr, true); }, { i0, i1, i2 } },
		{ "frees the next", [&](edict_t *tr, edict_t *) { if (tr == t[0]) SV_FreeEdict(t[1]); }, { i0, i2 } },
		{ "frees the toucher", [&](edict_t *tr, edict_t *o) { if (tr == t[0]) SV_FreeEdict(o); }, { i0 } },
		{ "stops being a trigger", [&](edict_t *tr, edict_t *) { if (tr == t[0]) t[1]->v.solid = SOLID_BBOX; }, { i0, i2 } },
	};
	for (const auto &c : cases) {
		for (edict_t *&e : t) {
			if (e->free)
				e = Box("trigger", V(-300, 300, 0), V(-32, -32, 0), V(32, 32, 64), SOLID_TRIGGER, MOVETYPE_NONE);
			e->v.solid = SOLID_TRIGGER;
			SV_LinkEdict(e, false);
		}
		if (ent->free)
			ent = Box("ent", V(-300, 300, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
		touched.clear();
		on_touch = c.action;
		SV_LinkEdict(ent, true);
		EXPECT_EQ(touched, c.order) << c.what;
	}
	on_touch = nullptr;

	// the sample game's trigger removes itself and its neighbour in the next slot
	svgame.dllFuncs.pfnTouch = game_touch;
	for (edict_t *e : { t[0], t[1], t[2], ent })
		if (!e->free)
			SV_FreeEdict(e);
	edict_t *remover = Box("zirov_trigger_remove", V(300, 0, 0), V(-32, -32, 0), V(32, 32, 64), SOLID_TRIGGER, MOVETYPE_NONE);
	edict_t *neighbour = Box("zirov_trigger_remove", V(300, 0, 0), V(-32, -32, 0), V(32, 32, 64), SOLID_TRIGGER, MOVETYPE_NONE);
	ASSERT_EQ(pfnIndexOfEdict(neighbour), pfnIndexOfEdict(remover) + 1);
	edict_t *walker = Box("walker", V(300, 0, 0), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_NONE);
	const std::string out = Blackbox_CaptureStdout([&] { SV_LinkEdict(walker, true); });
	EXPECT_TRUE(remover->free && neighbour->free) << out;
	EXPECT_EQ(out.find("zirov: zirov_trigger_remove touched by walker"), out.rfind("zirov: zirov_trigger_remove touched")) << out;

	// the players-only mode touches nothing
	edict_t *quiet = Box("zirov_trigger_remove", V(300, 0, 0), V(-32, -32, 0), V(32, 32, 64), SOLID_TRIGGER, MOVETYPE_NONE);
	sv.hostflags = SVF_PLAYERSONLY;
	Blackbox_CaptureStdout([&] { SV_LinkEdict(walker, true); });
	EXPECT_FALSE(quiet->free);
}

TEST_F(World, BrushTriggerTouchesWhatIsInside)
{
	svgame.dllFuncs.pfnTouch = RecordTouch;
	edict_t *trigger = Brush("trigger_brush", 2, SOLID_TRIGGER, MOVETYPE_NONE);
	const int index = pfnIndexOfEdict(trigger);
	// the boxes meet in every case but the second; the origin must be inside the brush
	const struct { float x, y; bool touches; } cases[] = { { -32, -32, true }, { -100, -32, false }, { 4, -32, false } };
	for (const auto &c : cases) {
		touched.clear();
		edict_t *e = Box("ent", V(c.x, c.y, 8), V(-4, -4, 0), V(4, 4, 8), SOLID_BBOX, MOVETYPE_NONE);
		SV_LinkEdict(e, true);
		EXPECT_EQ(touched == std::vector<int> { index }, c.touches) << c.x;
		SV_FreeEdict(e);
	}
}

TEST_F(World, EngineFunctionsPlaceAndTrace)
{
	// dropping to the floor: stuck, too high, dropped
	const struct { float z; int result; float end_z; } drops[] = { { -100, -1, -100 }, { 300, 0, 300 }, { 100, 1, DIST_EPSILON } };
	for (const auto &d : drops) {
		edict_t *e = Box("dropper", V(-100, 100, d.z), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_STEP);
		EXPECT_EQ(gEngfuncs.pfnDropToFloor(e), d.result) << d.z;
		EXPECT_NEAR(e->v.origin[2], d.end_z, 1e-3) << d.z;
		EXPECT_EQ((e->v.flags & FL_ONGROUND) != 0, d.result == 1) << d.z;
		if (d.result == 1) {
			EXPECT_EQ(e->v.groundentity, world);
		}
		SV_FreeEdict(e);
	}

	// a hull number out of range is the point hull; the line trace names the world for nothing hit
	TraceResult line, hull7, hull1;
	gEngfuncs.pfnTraceLine(V(0, -300, 100), V(0, -300, 300), 0, NULL, &line);
	EXPECT_EQ(line.pHit, world);
	EXPECT_EQ(line.flFraction, 1.0f);
	gEngfuncs.pfnTraceLine(V(0, -300, 100), V(0, -300, -100), 0, NULL, &line);
	gEngfuncs.pfnTraceHull(V(0, -300, 100), V(0, -300, -100), 0, 7, NULL, &hull7);
	gEngfuncs.pfnTraceHull(V(0, -300, 100), V(0, -300, -100), 0, 1, NULL, &hull1);
	EXPECT_EQ(hull7.flFraction, line.flFraction);
	EXPECT_NEAR(hull1.vecEndPos[2], 36 + DIST_EPSILON, 1e-3);

	// a model trace against a brush entity that is not solid, which keeps its own values
	edict_t *wall = Brush("func_wall", 1, SOLID_NOT, MOVETYPE_NONE);
	TraceResult model;
	gEngfuncs.pfnTraceModel(V(16, 100, 16), V(16, 300, 16), 0, wall, &model);
	EXPECT_EQ(model.pHit, wall);
	EXPECT_NEAR(model.vecEndPos[1], 200 - DIST_EPSILON, 1e-3);
	EXPECT_EQ(wall->v.solid, SOLID_NOT);
	EXPECT_EQ(wall->v.movetype, MOVETYPE_NONE);

	// the toss prediction ends on the floor and leaves the entity as it was
	edict_t *toss = Box("toss", V(-100, 100, 100), V(-8, -8, 0), V(8, 8, 16), SOLID_BBOX, MOVETYPE_TOSS);
	toss->v.gravity = 1;
	toss->v.velocity[0] = 50;
	TraceResult path;
	gEngfuncs.pfnTraceToss(toss, NULL, &path);
	EXPECT_LT(path.flFraction, 1.0f);
	EXPECT_NEAR(path.vecEndPos[2], DIST_EPSILON, 1e-3);
	EXPECT_GT(path.vecEndPos[0], -100.0f);
	EXPECT_FLOAT_EQ(toss->v.origin[2], 100.0f);
	EXPECT_FLOAT_EQ(toss->v.velocity[0], 50.0f);

	// stuck or free where it stands; invalid entities are refused
	edict_t *inside = Box("inside", V(16, 216, 8), V(-4, -4, 0), V(4, 4, 8), SOLID_BBOX, MOVETYPE_NONE);
	EXPECT_FALSE(SV_TestEntityPosition(inside, NULL));
	wall->v.solid = SOLID_BSP;
	wall->v.movetype = MOVETYPE_PUSH;
	SV_LinkEdict(wall, false);
	EXPECT_TRUE(SV_TestEntityPosition(inside, NULL));
	edict_t *freed = Box("freed", V(0, 0, 0), vec3_origin, vec3_origin, SOLID_NOT, MOVETYPE_NONE);
	SV_FreeEdict(freed);
	const std::string out = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnSetOrigin(freed, V(1, 2, 3));
		EXPECT_EQ(gEngfuncs.pfnDropToFloor(NULL), 0);
		EXPECT_EQ(gEngfuncs.pfnTraceMonsterHull(freed, V(0, 0, 0), V(0, 0, 1), 0, NULL, NULL), 1);
	});
	EXPECT_TRUE(Contains(out, "SV_SetOrigin: invalid entity freed")) << out;
	EXPECT_TRUE(Contains(out, "SV_DropToFloor: invalid entity (null)")) << out;
	EXPECT_FLOAT_EQ(freed->v.origin[0], 0.0f);

	// a backwards size only relinks
	edict_t *sized = Box("sized", V(0, 0, 100), V(-1, -1, -1), V(1, 1, 1), SOLID_BBOX, MOVETYPE_NONE);
	Blackbox_CaptureStdout([&] { gEngfuncs.pfnSetSize(sized, V(0, 0, 10), V(0, 0, 5)); });
	EXPECT_FLOAT_EQ(sized->v.maxs[0], 1.0f);
	EXPECT_FLOAT_EQ(sized->v.size[2], 2.0f);
}

// The model slot: brush models bring their bounds, others a point box; refused calls change nothing.
TEST_F(World, SetModelFromThePrecacheTable)
{
	// the table as a map spawn fills it: the world, then its submodels
	Q_memset(sv.model_precache, 0, sizeof(sv.model_precache));
	Q_memset(sv.precache_index, 0, sizeof(sv.precache_index));
	sv.state = ss_loading;
	SV_ModelIndex("maps/test.bsp");
	for (int i = 1; i < worldmodel->numsubmodels; i++)
		SV_ModelIndex(("*" + std::to_string(i)).c_str());

	edict_t *e = Box("thing", V(0, 0, 100), V(-4, -4, -4), V(4, 4, 4), SOLID_BBOX, MOVETYPE_NONE);
	gEngfuncs.pfnSetModel(e, "*1");
	EXPECT_EQ(e->v.modelindex, 2);
	EXPECT_STREQ(SV_GetString(e->v.model), "*1");
	EXPECT_TRUE(VectorCompare(e->v.mins, Mod_Handle(2)->mins));
	EXPECT_TRUE(VectorCompare(e->v.maxs, Mod_Handle(2)->maxs));

	// a name not yet in the table is precached; a model that is no brush has a point box
	Blackbox_CaptureStdout([&] { gEngfuncs.pfnSetModel(e, "models/thing.mdl"); });
	EXPECT_EQ(e->v.modelindex, worldmodel->numsubmodels + 1);
	EXPECT_STREQ(sv.model_precache[e->v.modelindex], "models/thing.mdl");
	EXPECT_TRUE(VectorCompare(e->v.size, vec3_origin));

	const int before = e->v.modelindex;
	host.developer = 5;
	const std::string out = Blackbox_CaptureStdout([&] {
		gEngfuncs.pfnSetModel(e, NULL);
		gEngfuncs.pfnSetModel(e, " padded");
		gEngfuncs.pfnSetModel(world, "*2");
		gEngfuncs.pfnSetModel(NULL, "*2");
	});
	EXPECT_EQ(e->v.modelindex, before);
	EXPECT_EQ(world->v.modelindex, 1);
	EXPECT_TRUE(Contains(out, "SV_SetModel: null name")) << out;
	EXPECT_TRUE(Contains(out, "SV_SetModel: world model can't be changed")) << out;
	EXPECT_TRUE(Contains(out, "SV_SetModel: invalid entity")) << out;
	sv.state = ss_active;
	SV_FreeEdict(e);
}

TEST_F(World, GameCommandsPrintEngineAnswers)
{
	EXPECT_TRUE(Contains(Test_Command("sg_pointcontents -400 -400 32"), "zirov: contents -3\n"));
	EXPECT_TRUE(Contains(Test_Command("sg_pointcontents 0 0 -10"), "zirov: contents -2\n"));
	EXPECT_TRUE(Contains(Test_Command("sg_trace 0 -300 100 0 -300 300"), "fraction 1 end 0 -300 300 allsolid 0 startsolid 0 hit 0\n"));
	const std::string down = Test_Command("sg_trace 0 -300 100 0 -300 -100 1");
	EXPECT_TRUE(Contains(down, "end 0 -300 36.03")) << down;
	EXPECT_TRUE(Contains(down, " allsolid 0 startsolid 0 hit 0\n")) << down;
	edict_t *e = Box("dumped", V(1, 2, 3), V(-1, -1, -1), V(1, 1, 1), SOLID_BBOX, MOVETYPE_NONE);
	e->v.velocity[2] = -5;
	e->v.flags = FL_ONGROUND;
	const std::string dump = Test_Command("sg_dump " + std::to_string(pfnIndexOfEdict(e)));
	EXPECT_TRUE(Contains(dump, "zirov: dumped origin 1 2 3 velocity 0 0 -5 flags 0x200\n")) << dump;
	EXPECT_TRUE(Contains(Test_Command("sg_dump 4000"), "zirov: no entity 4000\n"));
}
