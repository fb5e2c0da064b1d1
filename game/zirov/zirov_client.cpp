// zirov_client.cpp — what each client is sent: its visibility sets, the entities of its snapshot,
// its own data and its weapons.
#include "zirov.h"

void Zirov_SetupVisibility(edict_t *pViewEntity, edict_t *pClient, unsigned char **pvs, unsigned char **pas)
{
}

void Zirov_UpdateClientData(const edict_t *ent, int sendweapons, struct clientdata_s *cd)
{
}

int Zirov_AddToFullPack(struct entity_state_s *state, int e, edict_t *ent, edict_t *host, int hostflags, int player,
	unsigned char *pSet)
{
	return 0;
}

int Zirov_GetWeaponData(edict_t *player, struct weapon_data_s *info)
{
	return 0;
}
