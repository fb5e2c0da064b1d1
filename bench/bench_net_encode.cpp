// Delta coding throughput: an entity record of 91 fields with 5 of them changed, written and read,
// and a client's datagram of client data, weapons and 64 entities coded and decoded. The entity
// tables code every member: 1-byte members as bytes, 2-byte members as shorts, the others as
// 21-bit floats in 1/8 units, the costliest kind a game uses most.
#include <benchmark/benchmark.h>
#include <string.h>
#include <string>
#include "common.h"
#include "entity_state.h"
#include "filesystem.h"
#include "net_encode.h"
#include "weaponinfo.h"

// Times delta coding with field tables written as text at run time from the engine's own field
// lists, then parsed. Each benchmark loads these tables first, prepares a baseline and a changed
// record, and keeps only the coding in the timed loop. Entities are decoded field by field here,
// so the bits skipped by hand must match what MSG_WriteDeltaEntity puts in front of the fields.
// The tables and SI.GameInfo are global and outlast each benchmark.
static gameinfo_t bench_game;

static void Bench_LoadTables(void)
{
	std::string text;
	for (const char *table : { "entity_state_t", "entity_state_player_t", "custom_entity_state_t" }) {
		text += std::string(table) + " none {\n";
		// The field list ends at an entry with a null name. A member's size picks its coding:
		// 112.5 in a 4-byte member goes out as 900 eighths.
		for (const delta_field_t *f = Delta_FindStruct(table)->pInfo; f->name; f++)
			text += std::string("DEFINE_DELTA( ") + f->name +
				(f->size == 1 ? ", DT_BYTE, 8, 1 )\n" : f->size == 2 ? ", DT_SHORT | DT_SIGNED, 16, 1 )\n"
					: ", DT_SIGNED | DT_FLOAT, 21, 8.0 )\n");
		text += "}\n";
	}
	text += "clientdata_t none {\n";
	for (const delta_field_t *f = Delta_FindStruct("clientdata_t")->pInfo; f->name; f++)
		text += std::string("DEFINE_DELTA( ") + f->name + (f->text ? ", DT_STRING, 1, 1 )\n" : ", DT_SIGNED | DT_FLOAT, 21, 8.0 )\n");
	text += "}\nweapon_data_t none {\n";
	// Weapon fields are coded in 1/1000 units, so 0.25 becomes 250. With 22 signed bits the range
	// ends near 2097.
	for (const delta_field_t *f = Delta_FindStruct("weapon_data_t")->pInfo; f->name; f++)
		text += std::string("DEFINE_DELTA( ") + f->name + ", DT_SIGNED | DT_FLOAT, 22, 1000.0 )\n";
	text += "}\n";
	host.developer = 0;
	bench_game.max_edicts = 900;
	// The pointer stays in SI after the return, so bench_game must be static.
	SI.GameInfo = &bench_game;
	Delta_InitFromText(text.data());
}

// A baseline and a state that differs from it in five fields.
static void Bench_Entity(entity_state_t *base, entity_state_t *to, int number)
{
	memset(base, 0, sizeof(*base));
	base->entityType = ENTITY_NORMAL;
	base->number = number;
	base->origin[0] = 100, base->angles[1] = 90, base->modelindex = 3, base->scale = 1;
	*to = *base;
	to->origin[0] = 112.5f, to->origin[1] = -40, to->angles[1] = 95, to->frame = 3, to->sequence = 4;
}

static void BM_WriteDeltaEntity(benchmark::State &state)
{
	Bench_LoadTables();
	entity_state_t base, to;
	Bench_Entity(&base, &to, 12);
	byte data[256];
	sizebuf_t msg;
	for (auto _ : state) {
		// Starting the buffer afresh puts each pass at bit 0; otherwise the 256 bytes would fill
		// up.
		BF_Init(&msg, "bench", data, sizeof(data));
		MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 1.0f);
		benchmark::DoNotOptimize(data);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteDeltaEntity);

static void BM_ReadDeltaEntity(benchmark::State &state)
{
	Bench_LoadTables();
	entity_state_t base, to, back;
	Bench_Entity(&base, &to, 12);
	byte data[256];
	sizebuf_t msg;
	BF_Init(&msg, "bench", data, sizeof(data));
	MSG_WriteDeltaEntity(&base, &to, &msg, false, false, 1.0f);
	const delta_info_t *dt = Delta_FindStruct("entity_state_t");
	for (auto _ : state) {
		sizebuf_t in;
		BF_InitExt(&in, "bench", data, sizeof(data), BF_GetNumBitsWritten(&msg));
		// Skips the 16-bit entity number and three more bits, the same 19 that BM_ClientDatagram
		// reads before an entity's fields.
		in.iCurBit = 16 + 2 + 1;
		back = base;
		for (int i = 0; i < dt->numFields; i++)
			Delta_ReadField(&in, &dt->pFields[i], &base, &back, 1.0f);
		benchmark::DoNotOptimize(back);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadDeltaEntity);

// Client data and four weapons changed whole, 64 entities with five changes each; the datagram
// is coded and decoded once per iteration.
static void BM_ClientDatagram(benchmark::State &state)
{
	Bench_LoadTables();
	static entity_state_t base[64], to[64], back[64];
	clientdata_t cd0 = {}, cd1, cdb;
	weapon_data_t w0 = {}, w1[4], wb;
	for (int e = 0; e < 64; e++)
		Bench_Entity(&base[e], &to[e], e + 1);
	// Fills the record as floats from 0.5 to 199.5, none of them zero, so each slot differs from
	// the zeroed cd0; slot 67 gets 1.5.
	for (int i = 0; i < (int)(sizeof(cd1) / 4); i++)
		((float *)&cd1)[i] = (float)(i * 3 % 200) + 0.5f;
	// Must follow the fill, which also wrote float bytes over this string.
	Q_strncpy(cd1.physinfo, "\\slj\\1\\jm\\1", sizeof(cd1.physinfo));
	for (int w = 0; w < 4; w++)
		for (int i = 0; i < (int)(sizeof(w1[w]) / 4); i++)
			((float *)&w1[w])[i] = (float)(w + i) * 0.25f;
	const delta_info_t *dt = Delta_FindStruct("entity_state_t");
	static byte data[8192];
	int bytes = 0;
	for (auto _ : state) {
		sizebuf_t msg;
		BF_Init(&msg, "bench", data, sizeof(data));
		MSG_WriteClientData(&msg, &cd0, &cd1, 1.0f);
		for (int w = 0; w < 4; w++)
			MSG_WriteWeaponData(&msg, &w0, &w1[w], 1.0f, w);
		// The zero bit ends the weapon list; the reader's loop stops on it.
		BF_WriteOneBit(&msg, 0);
		for (int e = 0; e < 64; e++)
			MSG_WriteDeltaEntity(&base[e], &to[e], &msg, false, false, 1.0f);
		bytes = BF_GetNumBytesWritten(&msg);

		sizebuf_t in;
		BF_InitExt(&in, "bench", data, sizeof(data), BF_GetNumBitsWritten(&msg));
		MSG_ReadClientData(&in, &cd0, &cdb, 1.0f);
		while (BF_ReadOneBit(&in)) {
			// Five bits precede each weapon's data. They are dropped, as all weapons decode into
			// wb.
			BF_ReadUBitLong(&in, 5);
			MSG_ReadWeaponData(&in, &w0, &wb, 1.0f);
		}
		for (int e = 0; e < 64; e++) {
			const int number = BF_ReadWord(&in);
			BF_ReadUBitLong(&in, 3);
			// Numbers start at 1, so entity 64 uses base[63]. The copy gives the fields their
			// baseline values before decoding.
			back[e] = base[number - 1];
			for (int i = 0; i < dt->numFields; i++)
				Delta_ReadField(&in, &dt->pFields[i], &base[number - 1], &back[e], 1.0f);
		}
		benchmark::DoNotOptimize(back);
	}
	state.counters["bytes"] = bytes;
	// One item is a whole datagram, coded and decoded, not one entity.
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClientDatagram);
