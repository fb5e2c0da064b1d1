// mod_bmodel.cpp — the BSP loader. Until it is built, brush files are refused.
#include <string.h>
#include "mod_local.h"

void Mod_LoadBrushModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded)
{
	MsgDev(D_ERROR, "%s: brush models are not loaded by this build yet\n", mod->name);
	*loaded = false;
}

void Mod_UnloadBrushModel(model_t *mod)
{
	Assert(mod != NULL);
	if (mod->type != mod_brush)
		return;
	if (mod->name[0] != '*')
		Mem_FreePool(&mod->mempool);
	memset(mod, 0, sizeof(*mod));
}
