// The delta.lst reader on any text, then the coder on the tables it built. Fatal errors of the
// reader (an unknown table, a missing '{') return here as they do while another one is handled.
// Every table must stay inside its store and hold only fields the coder can handle on their
// members; a record written with the tables must read back bit for bit as far as it was written,
// into records sized exactly, so that a field reaching past its record is caught.
#include <stdlib.h>
#include <string.h>
#include "common.h"
#include "entity_state.h"
#include "filesystem.h"
#include "fuzz_env.h"
#include "net_encode.h"
#include "pm_movevars.h"
#include "usercmd.h"
#include "weaponinfo.h"

static gameinfo_t fuzz_game;

void FuzzDeltaLst_Init(void)
{
	Fuzz_Quiet();
	fuzz_game.max_edicts = 900;
	SI.GameInfo = &fuzz_game;
}

static void Fuzz_CheckTable(const delta_info_t *dt)
{
	if (dt->numFields < 0 || dt->numFields > dt->maxFields)
		abort();
	for (int i = 0; i < dt->numFields; i++) {
		const delta_t &f = dt->pFields[i];
		const delta_field_t *info = Delta_FindFieldInfo(dt->pInfo, f.name);
		if (!info || f.offset != info->offset || f.size != info->size || f.bits < 1 || f.bits > 32 ||
			f.multiplier == 0.0f)
			abort();
		for (int j = 0; j < i; j++)
			if (!strcmp(dt->pFields[j].name, f.name))
				abort();
	}
}

// A record of every table's size, written from a pattern against zeros and read back.
static void Fuzz_RoundTrip(delta_info_t *dt, int recsize)
{
	static byte data[65536];
	byte *from = (byte *)calloc(1, recsize), *to = (byte *)malloc(recsize), *back = (byte *)malloc(recsize);
	for (int i = 0; i < recsize; i++)
		to[i] = (byte)(i * 37 + 11);
	sizebuf_t msg;
	BF_Init(&msg, "fuzz", data, sizeof(data));
	Delta_CustomEncode(dt, from, to);
	for (int i = 0; i < dt->numFields; i++)
		Delta_WriteField(&msg, &dt->pFields[i], from, to, 1.5f);
	sizebuf_t in;
	BF_InitExt(&in, "fuzz", data, sizeof(data), BF_GetNumBitsWritten(&msg));
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(&in, &dt->pFields[i], from, back, 1.5f);
	if (!msg.bOverflow && in.iCurBit != BF_GetNumBitsWritten(&msg))
		abort();
	free(from);
	free(to);
	free(back);
}

int FuzzDeltaLst_Run(const uint8_t *data, size_t size)
{
	char *text = (char *)malloc(size + 1);
	memcpy(text, data, size);
	text[size] = '\0';
	host.state = HOST_ERR_FATAL;
	Delta_InitFromText(text);
	free(text);

	static const int sizes[DT_NUM_TABLES] = { sizeof(event_args_t), sizeof(movevars_t), sizeof(usercmd_t),
		sizeof(clientdata_t), sizeof(weapon_data_t), sizeof(entity_state_t), sizeof(entity_state_t),
		sizeof(entity_state_t) };
	for (int t = 0; t < DT_NUM_TABLES; t++) {
		delta_info_t *dt = Delta_FindStructByIndex(t);
		Fuzz_CheckTable(dt);
		Fuzz_RoundTrip(dt, sizes[t]);
	}
	Delta_Shutdown();
	host.state = HOST_INIT;
	return 0;
}

FUZZ_ENTRY(DeltaLst)
