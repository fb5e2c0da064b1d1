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

template <typename T> static T *Fuzz_Record(void)
{
	return (T *)calloc(1, sizeof(T));
}

static void Fuzz_ReadEntity(sizebuf_t *msg, int table)
{
	const delta_info_t *dt = Delta_FindStructByIndex(table);
	entity_state_t *from = Fuzz_Record<entity_state_t>(), *to = Fuzz_Record<entity_state_t>();
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(msg, &dt->pFields[i], from, to, 2.0f);
	free(from);
	free(to);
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

	for (int i = 0; i < 4096 && !msg.bOverflow && BF_GetNumBitsLeft(&msg) > 0; i++) {
		switch (BF_ReadUBitLong(&msg, 3)) {
		case 0: {
			usercmd_t *from = Fuzz_Record<usercmd_t>(), *to = Fuzz_Record<usercmd_t>();
			MSG_ReadDeltaUsercmd(&msg, from, to);
			free(from);
			free(to);
			break;
		}
		case 1: {
			event_args_t *from = Fuzz_Record<event_args_t>(), *to = Fuzz_Record<event_args_t>();
			MSG_ReadDeltaEvent(&msg, from, to);
			free(from);
			free(to);
			break;
		}
		case 2: {
			movevars_t *from = Fuzz_Record<movevars_t>(), *to = Fuzz_Record<movevars_t>();
			MSG_ReadDeltaMovevars(&msg, from, to);
			if (strnlen(to->skyName, sizeof(to->skyName)) == sizeof(to->skyName))
				abort();
			free(from);
			free(to);
			break;
		}
		case 3: {
			clientdata_t *from = Fuzz_Record<clientdata_t>(), *to = Fuzz_Record<clientdata_t>();
			MSG_ReadClientData(&msg, from, to, 2.0f);
			if (strnlen(to->physinfo, sizeof(to->physinfo)) == sizeof(to->physinfo))
				abort();
			free(from);
			free(to);
			break;
		}
		case 4: {
			weapon_data_t *from = Fuzz_Record<weapon_data_t>(), *to = Fuzz_Record<weapon_data_t>();
			MSG_ReadWeaponData(&msg, from, to, 2.0f);
			free(from);
			free(to);
			break;
		}
		default:
			Fuzz_ReadEntity(&msg, DT_ENTITY + (int)BF_ReadUBitLong(&msg, 2) % 3);
			break;
		}
	}
	host.state = HOST_INIT;
	return 0;
}

FUZZ_ENTRY(DeltaRead)
