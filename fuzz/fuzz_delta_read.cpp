// Delta records read from any bits, as a server reads a client's moves and a client reads what a
// server sends. The first byte picks the tables: bit 0 set, they come first as svc_deltatable
// records, opcode included, as a client builds them (any other byte ends them); otherwise they
// are fuzz_delta_tables. Then records follow until the bits run out, each behind 3 bits naming its
// kind. Records are sized exactly, so that a field reaching past its record is caught; every
// table must hold only fields that can be coded, and a text member must stay terminated.
#include <stdlib.h>
#include <string.h>
#include "common.h"
#include "entity_state.h"
#include "fuzz_env.h"
#include "net_encode.h"
#include "pm_movevars.h"
#include "protocol.h"
#include "usercmd.h"
#include "weaponinfo.h"

void FuzzDeltaRead_Init(void)
{
	Fuzz_Quiet();
}

static void Fuzz_CheckTables(void)
{
	for (int t = 0; t < DT_NUM_TABLES; t++) {
		const delta_info_t *dt = Delta_FindStructByIndex(t);
		if (dt->numFields > dt->maxFields)
			abort();
		for (int i = 0; i < dt->numFields; i++)
			if (dt->pFields[i].bits < 1 || dt->pFields[i].bits > 32 || dt->pFields[i].multiplier == 0.0f)
				abort();
	}
}

// One pair of records of each kind, each in a block of exactly its size, zeroed per input.
static struct
{
	usercmd_t *uc[2];
	event_args_t *ev[2];
	movevars_t *mv[2];
	clientdata_t *cd[2];
	weapon_data_t *wd[2];
	entity_state_t *es[2];
} rec;

template <typename T> static void Fuzz_Records(T *(&pair)[2])
{
	for (T *&r : pair) {
		if (!r)
			r = (T *)malloc(sizeof(T));
		memset(r, 0, sizeof(T));
	}
}

static void Fuzz_ReadEntity(sizebuf_t *msg, int table)
{
	const delta_info_t *dt = Delta_FindStructByIndex(table);
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(msg, &dt->pFields[i], rec.es[0], rec.es[1], 2.0f);
}

int FuzzDeltaRead_Run(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	host.state = HOST_ERR_FATAL; // a recoverable error only prints and returns
	sizebuf_t msg;
	BF_Init(&msg, "fuzz", (void *)(data + 1), (int)(size - 1));
	if (data[0] & 1) {
		Delta_Shutdown();
		for (int i = 0; i < 1024 && !msg.bOverflow && BF_ReadByte(&msg) == svc_deltatable; i++)
			Delta_ParseTableField(&msg);
		Delta_InitClient();
	} else {
		Fuzz_LoadDeltaTables();
	}
	Fuzz_CheckTables();
	Fuzz_Records(rec.uc);
	Fuzz_Records(rec.ev);
	Fuzz_Records(rec.mv);
	Fuzz_Records(rec.cd);
	Fuzz_Records(rec.wd);
	Fuzz_Records(rec.es);

	for (int i = 0; i < 4096 && !msg.bOverflow && BF_GetNumBitsLeft(&msg) > 0; i++) {
		switch (BF_ReadUBitLong(&msg, 3)) {
		case 0:
			MSG_ReadDeltaUsercmd(&msg, rec.uc[0], rec.uc[1]);
			break;
		case 1:
			MSG_ReadDeltaEvent(&msg, rec.ev[0], rec.ev[1]);
			break;
		case 2:
			MSG_ReadDeltaMovevars(&msg, rec.mv[0], rec.mv[1]);
			if (strnlen(rec.mv[1]->skyName, sizeof(rec.mv[1]->skyName)) == sizeof(rec.mv[1]->skyName))
				abort();
			break;
		case 3:
			MSG_ReadClientData(&msg, rec.cd[0], rec.cd[1], 2.0f);
			if (strnlen(rec.cd[1]->physinfo, sizeof(rec.cd[1]->physinfo)) == sizeof(rec.cd[1]->physinfo))
				abort();
			break;
		case 4:
			MSG_ReadWeaponData(&msg, rec.wd[0], rec.wd[1], 2.0f);
			break;
		default:
			Fuzz_ReadEntity(&msg, DT_ENTITY + (int)BF_ReadUBitLong(&msg, 2) % 3);
			break;
		}
	}
	host.state = HOST_INIT;
	return 0;
}

FUZZ_ENTRY(DeltaRead)
