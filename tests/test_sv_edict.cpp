// The entity slots in process, on the sample game: the conversions and the variables lookup, the
// reuse delay, private data, freeing and allocating again, the searches by string and in a sphere.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include "server.h"
#include "sv_game_env.h"

static testing::Environment *const edict_env = testing::AddGlobalTestEnvironment(new SampleGameEnv("svedict", false));

// The server as the slots see it: a clock, whether the map runs, which client slots are in use.
static double test_time;
static bool test_active;
static unsigned test_clients, test_spawned; // bit n: client slot n

static double TestTime(void)
{
	return test_time;
}

static qboolean TestActive(void)
{
	return test_active;
}

static qboolean TestClient(int clientnum, qboolean spawned_only)
{
	return ((spawned_only ? test_spawned : test_clients) >> clientnum) & 1;
}

class SvEdict : public testing::Test
{
protected:
	static constexpr int kClients = 4;

	void SetUp() override
	{
		test_time = 0;
		test_active = false;
		test_clients = test_spawned = 0;
		const sv_edict_hooks_t hooks = { TestTime, TestActive, TestClient };
		SV_SetEdictHooks(&hooks);
		Cvar_Set("maxplayers", std::to_string(kClients).c_str());
		qboolean loaded = false;
		const std::string out = Blackbox_CaptureStdout([&] { loaded = SV_LoadProgs("dlls/zirov.so"); });
		Cvar_Set("maxplayers", "1");
		ASSERT_TRUE(loaded) << out;
		world = svgame.edicts;
	}

	void TearDown() override { Blackbox_CaptureStdout(SV_UnloadProgs); }

	// A game entity of the sample game's class, through the engine's table.
	static edict_t *Create(const char *classname, std::string *out = nullptr)
	{
		edict_t *e = nullptr;
		const std::string text = Blackbox_CaptureStdout(
			[&] { e = gEngfuncs.pfnCreateNamedEntity(gEngfuncs.pfnAllocString(classname)); });
		if (out)
			*out = text;
		return e;
	}

	static std::string Remove(edict_t *e)
	{
		return Blackbox_CaptureStdout([&] { gEngfuncs.pfnRemoveEntity(e); });
	}

	edict_t *world = nullptr;
};

TEST_F(SvEdict, ConversionsRoundTrip)
{
	for (int i = 0; i < 3; i++)
		ASSERT_NE(gEngfuncs.pfnCreateEntity(), nullptr);
	ASSERT_EQ(svgame.numEntities, kClients + 4);
	for (int i = 0; i < svgame.numEntities; i++) {
		edict_t *e = gEngfuncs.pfnPEntityOfEntIndex(i);
		ASSERT_EQ(e, world + i);
		EXPECT_EQ(gEngfuncs.pfnIndexOfEdict(e), i);
		EXPECT_EQ(gEngfuncs.pfnPEntityOfEntOffset(gEngfuncs.pfnEntOffsetOfPEntity(e)), e);
		EXPECT_EQ(gEngfuncs.pfnFindEntityByVars(gEngfuncs.pfnGetVarsOfEnt(e)), e);
	}
	EXPECT_EQ(gEngfuncs.pfnNumberOfEntities(), 3); // the world and the clients are not in use yet
}

// Every address around the slots in use gets the answer of a scan of them: a slot's own
// variables only, never an address inside them, before slot 0 or past the slots in use.
TEST_F(SvEdict, FindByVarsAnswersLikeAScan)
{
	for (int i = 0; i < 2; i++)
		gEngfuncs.pfnCreateEntity();
	const uintptr_t from = (uintptr_t)world - sizeof(edict_t);
	const uintptr_t to = (uintptr_t)(world + svgame.numEntities + 1);
	for (uintptr_t at = from; at < to; at++) {
		edict_t *expected = nullptr;
		for (int i = 0; i < svgame.numEntities; i++)
			if ((uintptr_t)&world[i].v == at)
				expected = world + i;
		ASSERT_EQ(gEngfuncs.pfnFindEntityByVars((entvars_t *)at), expected) << (intptr_t)(at - (uintptr_t)world);
	}
	entvars_t foreign = {};
	EXPECT_EQ(gEngfuncs.pfnFindEntityByVars(&foreign), nullptr);
	EXPECT_EQ(gEngfuncs.pfnFindEntityByVars(nullptr), nullptr);
	EXPECT_EQ(gEngfuncs.pfnFindEntityByVars((entvars_t *)&world[kClients + 1].v.origin), nullptr);

	// a slot whose variables lost their owner gets it back
	edict_t *e = world + kClients + 1;
	e->v.pContainingEntity = nullptr;
	e->v.classname = gEngfuncs.pfnAllocString("func_wall");
	const std::string out = Blackbox_CaptureStdout([&] { EXPECT_EQ(gEngfuncs.pfnFindEntityByVars(&e->v), e); });
	EXPECT_EQ(e->v.pContainingEntity, e);
	EXPECT_TRUE(Contains(out, "fixing pContainingEntity for func_wall\n")) << out;
}

// A slot freed in the first two seconds is taken again at once; a later one rests for more than
// half a second, and the slots grow meanwhile.
TEST_F(SvEdict, ReuseDelay)
{
	const struct { double freed, now; bool reused; } cases[] = {
		{ 0.0, 0.0, true }, { 1.5, 1.5, true }, { 1.99, 2.0, true }, { 10.0, 10.0, false },
		{ 10.0, 10.4, false }, { 10.0, 10.5, false }, { 10.0, 10.51, true }, { 2.0, 2.49, false },
	};
	for (const auto &c : cases) {
		test_time = c.freed;
		edict_t *e = gEngfuncs.pfnCreateEntity();
		const int serial = e->serialnumber;
		Remove(e);
		EXPECT_TRUE(e->free);
		EXPECT_EQ(e->serialnumber, serial + 1);
		EXPECT_EQ(e->freetime, (float)c.freed);
		test_time = c.now;
		const int before = svgame.numEntities;
		edict_t *next = gEngfuncs.pfnCreateEntity();
		EXPECT_EQ(next == e, c.reused) << c.freed << " " << c.now;
		EXPECT_EQ(svgame.numEntities, before + (c.reused ? 0 : 1)) << c.freed << " " << c.now;
		if (e->free)
			SV_InitEdict(e); // every slot is in use again for the next case
	}
}

TEST_F(SvEdict, PrivateDataSizes)
{
	edict_t *e = gEngfuncs.pfnCreateEntity();
	e->v.classname = gEngfuncs.pfnAllocString("func_wall");
	const struct { int32_t size; size_t block; } cases[] = {
		{ 20, 32 }, { 1, 16 }, { 16, 16 }, { 17, 32 }, { 4096, 4096 }, { 4097, 4112 },
		{ 0, 0 }, { -1, 0 }, { INT32_MIN, 0 }, { INT32_MAX, 0 }, { INT32_MAX - 14, 0 },
	};
	for (const auto &c : cases) {
		Blackbox_CaptureStdout([&] { gEngfuncs.pfnPvAllocEntPrivateData(e, 8); });
		void *p = nullptr;
		const std::string out = Blackbox_CaptureStdout([&] { p = gEngfuncs.pfnPvAllocEntPrivateData(e, c.size); });
		EXPECT_TRUE(Contains(out, "zirov: private data of func_wall freed\n")) << c.size; // first in every case
		EXPECT_EQ(Contains(out, "pfnPvAllocEntPrivateData: "), c.size > INT32_MAX - 15) << out;
		EXPECT_EQ(gEngfuncs.pfnPvEntPrivateData(e), p) << c.size;
		if (!c.block) {
			EXPECT_EQ(p, nullptr) << c.size;
			continue;
		}
		ASSERT_NE(p, nullptr) << c.size;
		EXPECT_EQ(((const memheader_t *)p - 1)->size, c.block) << c.size;
		const std::string zero(c.block, '\0');
		EXPECT_EQ(memcmp(p, zero.data(), c.block), 0) << c.size;
	}
	EXPECT_TRUE(Contains(Blackbox_CaptureStdout([&] { gEngfuncs.pfnPvAllocEntPrivateData(e, INT32_MAX); }),
		"Error: pfnPvAllocEntPrivateData: 2147483647 bytes is too large\n"));
	EXPECT_EQ(gEngfuncs.pfnPvEntPrivateData(nullptr), nullptr);

	// a pointer the game set itself is only forgotten; the game hears of every free
	int own = 0;
	e->pvPrivateData = &own;
	const std::string out = Blackbox_CaptureStdout([&] { gEngfuncs.pfnFreeEntPrivateData(e); });
	EXPECT_EQ(e->pvPrivateData, nullptr);
	EXPECT_TRUE(Contains(out, "zirov: private data of func_wall freed\n")) << out;
	gEngfuncs.pfnFreeEntPrivateData(e); // none left
	gEngfuncs.pfnFreeEntPrivateData(nullptr);
}

TEST_F(SvEdict, CreateRemoveAndCreateAgain)
{
	std::string out;
	edict_t *e = Create("zirov_thinker", &out);
	ASSERT_NE(e, nullptr);
	EXPECT_TRUE(Contains(out, "zirov: spawn zirov_thinker\n")) << out;
	EXPECT_EQ(e - world, kClients + 1);
	EXPECT_STREQ(SV_ClassName(e), "zirov_thinker");
	EXPECT_EQ(e->v.pContainingEntity, e);
	EXPECT_GT(e->v.nextthink, 0.0f);
	gEngfuncs.pfnPvAllocEntPrivateData(e, 64);
	e->v.origin[0] = e->v.angles[1] = e->v.health = 5.0f;
	e->v.flags = FL_KILLME;
	e->v.solid = SOLID_BSP;
	e->v.modelindex = 3;

	out = Remove(e);
	EXPECT_TRUE(Contains(out, "zirov: private data of zirov_thinker freed\n")) << out;
	EXPECT_TRUE(e->free);
	EXPECT_STREQ(SV_ClassName(e), "freed");
	EXPECT_EQ(e->pvPrivateData, nullptr);
	EXPECT_EQ(e->v.origin[0], 0.0f);
	EXPECT_EQ(e->v.angles[1], 0.0f);
	EXPECT_EQ(e->v.nextthink, -1.0f);
	EXPECT_EQ(e->v.flags, 0);
	EXPECT_EQ(e->v.solid, SOLID_NOT);
	EXPECT_EQ(e->v.modelindex, 0);
	EXPECT_EQ(e->v.health, 5.0f); // kept until the slot is used again
	EXPECT_EQ(gEngfuncs.pfnNumberOfEntities(), 0);

	edict_t *again = gEngfuncs.pfnCreateEntity();
	ASSERT_EQ(again, e);
	EXPECT_FALSE(e->free);
	EXPECT_EQ(e->v.health, 0.0f);
	EXPECT_EQ(e->v.classname, 0);
	EXPECT_EQ(e->v.pContainingEntity, e);
	for (byte controller : e->v.controller)
		EXPECT_EQ(controller, 127);

	// the game object on a slot that was freed meanwhile
	Remove(e);
	out = Blackbox_CaptureStdout([&] { EXPECT_EQ(SV_AllocPrivateData(e, gEngfuncs.pfnAllocString("func_door")), e); });
	EXPECT_TRUE(Contains(out, "Warning: SV_AllocPrivateData: entity func_door is freed!\n")) << out;
	EXPECT_FALSE(e->free);
}

TEST_F(SvEdict, RemovalsRefused)
{
	edict_t *freed = gEngfuncs.pfnCreateEntity();
	Remove(freed);
	SV_InitEdict(world);
	SV_InitEdict(world + 2);
	const struct { edict_t *e; const char *message; } cases[] = {
		{ nullptr, "SV_RemoveEntity: entity already freed\n" },
		{ freed, "SV_RemoveEntity: entity already freed\n" },
		{ world, "SV_RemoveEntity: can't delete world\n" },
		{ world + 2, "SV_RemoveEntity: can't delete client\n" },
	};
	for (const auto &c : cases) {
		const std::string out = Remove(c.e);
		EXPECT_TRUE(Contains(out, std::string("Error: ") + c.message)) << out;
	}
	EXPECT_FALSE(world->free);
	EXPECT_FALSE(world[2].free);
}

TEST_F(SvEdict, ClassWithoutSpawnFunction)
{
	for (const char *name : { "no_such_class", "GiveFnptrsToDll", "exit", "" }) {
		std::string out;
		EXPECT_EQ(Create(name, &out), nullptr) << name;
		EXPECT_TRUE(Contains(out, std::string("Error: No spawn function for ") + name + "\n")) << out;
		EXPECT_TRUE(world[kClients + 1].free) << name;
	}
}

// While the map runs, a freed global entity stays: invisible, not thinking, with its data.
TEST_F(SvEdict, GlobalEntityStaysDormant)
{
	for (bool active : { true, false }) {
		test_active = active;
		edict_t *e = Create("zirov_global");
		ASSERT_NE(e, nullptr);
		ASSERT_NE(e->v.globalname, 0);
		void *data = gEngfuncs.pfnPvAllocEntPrivateData(e, 16);
		e->v.flags = FL_KILLME | FL_MONSTER;
		e->v.effects = EF_NODRAW | 1;
		e->v.solid = SOLID_BBOX;
		e->v.movetype = MOVETYPE_STEP;
		e->v.modelindex = 2;
		e->v.nextthink = 5.0f;
		Remove(e);
		EXPECT_EQ(e->free, !active);
		EXPECT_EQ(e->pvPrivateData, active ? data : nullptr);
		EXPECT_EQ(e->v.flags, active ? FL_MONSTER : 0);
		EXPECT_EQ(e->v.effects, active ? EF_NODRAW : EF_NODRAW | 1);
		EXPECT_EQ(e->v.solid, SOLID_NOT);
		EXPECT_EQ(e->v.movetype, active ? MOVETYPE_NONE : MOVETYPE_STEP);
		EXPECT_EQ(e->v.modelindex, 0);
		EXPECT_EQ(e->v.nextthink, -1.0f);
		if (active) {
			test_active = false;
			Blackbox_CaptureStdout(SV_FreeEdicts);
			EXPECT_TRUE(e->free);
		}
	}
}

TEST_F(SvEdict, FreeEdictsFreesEveryUsedSlot)
{
	SV_InitEdict(world);
	SV_InitEdict(world + 1);
	for (int i = 0; i < 3; i++)
		Create("func_wall");
	gEngfuncs.pfnRemoveEntity(world + kClients + 2);
	ASSERT_EQ(gEngfuncs.pfnNumberOfEntities(), 4);
	Blackbox_CaptureStdout(SV_FreeEdicts);
	EXPECT_EQ(gEngfuncs.pfnNumberOfEntities(), 0);
}

TEST_F(SvEdict, FindByString)
{
	const char *const names[] = { "door1", "door2", "door1" };
	edict_t *doors[3];
	for (int i = 0; i < 3; i++) {
		doors[i] = Create("func_door");
		doors[i]->v.targetname = gEngfuncs.pfnAllocString(names[i]);
	}
	edict_t *freed = Create("func_door");
	freed->v.targetname = gEngfuncs.pfnAllocString("door1");
	Remove(freed);

	const struct { edict_t *start; const char *field, *value; edict_t *found; } cases[] = {
		{ nullptr, "targetname", "door1", doors[0] }, { doors[0], "targetname", "door1", doors[2] },
		{ doors[2], "targetname", "door1", world }, { world, "targetname", "door2", doors[1] },
		{ nullptr, "classname", "func_door", doors[0] }, { doors[1], "classname", "func_door", doors[2] },
		{ nullptr, "targetname", "Door1", world }, { nullptr, "targetname", "door", world },
		{ nullptr, "targetname", "", world }, { nullptr, "targetname", nullptr, world },
		{ nullptr, "target", "door1", world }, // unset everywhere
	};
	for (const auto &c : cases)
		EXPECT_EQ(gEngfuncs.pfnFindEntityByString(c.start, c.field, c.value), c.found)
			<< c.field << " " << (c.value ? c.value : "NULL") << " after " << (c.start ? c.start - world : -1);

	for (const char *field : { "health", "Targetname", "origin" }) {
		edict_t *found = nullptr;
		const std::string out = Blackbox_CaptureStdout(
			[&] { found = gEngfuncs.pfnFindEntityByString(nullptr, field, "door1"); });
		EXPECT_EQ(found, world);
		EXPECT_TRUE(Contains(out, std::string("Error: SV_FindEntityByString: field ") + field + " not a string\n")) << out;
	}
	// every one of the string fields can be searched
	edict_t *e = doors[1];
	for (const TYPEDESCRIPTION &row : gEntvarsDescription) {
		string_t *value = (string_t *)((byte *)&e->v + row.fieldOffset);
		const string_t old = *value;
		*value = gEngfuncs.pfnAllocString("marked");
		EXPECT_EQ(gEngfuncs.pfnFindEntityByString(nullptr, row.fieldName, "marked"), e) << row.fieldName;
		*value = old;
	}

	// a client slot counts only with a spawned client in it (the game has more than one player)
	edict_t *client = world + 2;
	SV_InitEdict(client);
	client->v.targetname = gEngfuncs.pfnAllocString("door1");
	test_clients = 1u << 1;
	EXPECT_EQ(gEngfuncs.pfnFindEntityByString(nullptr, "targetname", "door1"), doors[0]);
	test_spawned = 1u << 1;
	EXPECT_EQ(gEngfuncs.pfnFindEntityByString(nullptr, "targetname", "door1"), client);
}

TEST_F(SvEdict, FindInSphere)
{
	// boxes along x: [0,10] [20,30] [40,50], each 10 units high and deep
	edict_t *boxes[3];
	for (int i = 0; i < 3; i++) {
		boxes[i] = Create("func_wall");
		boxes[i]->v.absmin[0] = 20.0f * i;
		boxes[i]->v.absmax[0] = 20.0f * i + 10.0f;
		boxes[i]->v.absmax[1] = boxes[i]->v.absmax[2] = 10.0f;
	}
	const struct { edict_t *start; float org[3]; float radius; edict_t *found; } cases[] = {
		{ nullptr, { 5, 5, 5 }, 0, boxes[0] },     // inside
		{ nullptr, { 15, 5, 5 }, 5, boxes[0] },    // on the sphere
		{ nullptr, { 15, 5, 5 }, 4.9f, world },
		{ boxes[0], { 15, 5, 5 }, 5, boxes[1] },
		{ boxes[1], { 15, 5, 5 }, 5, world },
		{ nullptr, { 45, 13, 14 }, 5, boxes[2] },  // corner: 3-4-5
		{ nullptr, { 45, 13, 14 }, 4.99f, world },
		{ nullptr, { -3, -4, 5 }, 5, boxes[0] },
		{ nullptr, { 35, 5, 5 }, 100, boxes[0] },
		{ boxes[2], { 35, 5, 5 }, 100, world },
	};
	for (const auto &c : cases)
		EXPECT_EQ(gEngfuncs.pfnFindEntityInSphere(c.start, c.org, c.radius), c.found)
			<< c.org[0] << " " << c.org[1] << " " << c.org[2] << " r " << c.radius;

	const float org[3] = { 25, 5, 5 };
	Remove(boxes[1]);
	EXPECT_EQ(gEngfuncs.pfnFindEntityInSphere(nullptr, org, 1), world); // a free slot is skipped
	EXPECT_EQ(gEngfuncs.pfnFindEntityInSphere(boxes[1], org, 100), boxes[0]); // a free start: from 1
	// a client slot only with a spawned client
	edict_t *client = world + 1;
	SV_InitEdict(client);
	test_clients = 1;
	EXPECT_EQ(gEngfuncs.pfnFindEntityInSphere(nullptr, org, 100), boxes[0]);
	test_spawned = 1;
	EXPECT_EQ(gEngfuncs.pfnFindEntityInSphere(nullptr, org, 100), client);
}

// The game's own calls can run out of slots; that stops the program.
TEST_F(SvEdict, NoFreeSlotIsFatal)
{
	EXPECT_EXIT(
		{
			for (;;)
				gEngfuncs.pfnCreateEntity();
		},
		testing::ExitedWithCode(1), "ED_AllocEdict: no free edicts");
}
