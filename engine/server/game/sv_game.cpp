// sv_game.cpp — loading and unloading the game library: the entry points in their order, the
// interface versions, the entity slots, the game's fatal-error notice.
#include <stddef.h>
#include "sv_game.h"
#include "sv_pmove.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"

svgame_static_t svgame;
static enginefuncs_t gpEngfuncs; // the game's copy: it may change it
static globalvars_t gpGlobals;

// The slots of the game's table that the engine calls without a test: a library that leaves one
// empty is refused at load instead of crashing at the first call.
#define DLL_SLOT(name) { offsetof(DLL_FUNCTIONS, name), #name }
static const struct { size_t offset; const char *name; } sv_required_slots[] = {
	DLL_SLOT(pfnGameInit), DLL_SLOT(pfnSpawn), DLL_SLOT(pfnThink), DLL_SLOT(pfnTouch),
	DLL_SLOT(pfnBlocked), DLL_SLOT(pfnKeyValue), DLL_SLOT(pfnSave), DLL_SLOT(pfnRestore),
	DLL_SLOT(pfnSetAbsBox), DLL_SLOT(pfnSaveWriteFields), DLL_SLOT(pfnSaveReadFields),
	DLL_SLOT(pfnSaveGlobalState), DLL_SLOT(pfnRestoreGlobalState), DLL_SLOT(pfnResetGlobalState),
	DLL_SLOT(pfnClientConnect), DLL_SLOT(pfnClientDisconnect), DLL_SLOT(pfnClientKill),
	DLL_SLOT(pfnClientPutInServer), DLL_SLOT(pfnClientCommand), DLL_SLOT(pfnClientUserInfoChanged),
	DLL_SLOT(pfnServerActivate), DLL_SLOT(pfnServerDeactivate), DLL_SLOT(pfnPlayerPreThink),
	DLL_SLOT(pfnPlayerPostThink), DLL_SLOT(pfnStartFrame), DLL_SLOT(pfnParmsChangeLevel),
	DLL_SLOT(pfnGetGameDescription), DLL_SLOT(pfnPlayerCustomization), DLL_SLOT(pfnSys_Error),
	DLL_SLOT(pfnPM_Move), DLL_SLOT(pfnPM_Init), DLL_SLOT(pfnSetupVisibility),
	DLL_SLOT(pfnUpdateClientData), DLL_SLOT(pfnAddToFullPack), DLL_SLOT(pfnCreateBaseline),
	DLL_SLOT(pfnRegisterEncoders), DLL_SLOT(pfnGetWeaponData), DLL_SLOT(pfnCmdStart),
	DLL_SLOT(pfnCmdEnd), DLL_SLOT(pfnConnectionlessPacket), DLL_SLOT(pfnGetHullBounds),
	DLL_SLOT(pfnCreateInstancedBaselines), DLL_SLOT(pfnAllowLagCompensation),
};

// The exports that make up the interface itself; none of them is an entity class.
static const char *const sv_interface_exports[] = {
	"GiveFnptrsToDll", "GetEntityAPI", "GetEntityAPI2", "GetNewDLLFunctions",
	"Server_GetBlendingInterface", "Server_GetPhysicsInterface", "SV_SaveGameComment",
};

static const char *SV_MissingSlot(const DLL_FUNCTIONS *funcs)
{
	for (const auto &slot : sv_required_slots) {
		void (*fn)(void);
		Q_memcpy(&fn, (const byte *)funcs + slot.offset, sizeof(fn));
		if (!fn)
			return slot.name;
	}
	return NULL;
}

// What a load leaves behind, taken back in one place: after a refused load, which calls nothing
// more in the game (it never ran pfnGameInit), and after the game's shutdown.
static void SV_ReleaseProgs(void)
{
	// the game's cvars and commands live in the library's memory
	Cmd_ExecuteString("@unlink", src_command);
	Cmd_Unlink(CMD_GAME);
	Com_FreeLibrary(svgame.hInstance);
	SV_FreeStringPool();
	if (svgame.mempool)
		Mem_FreePool(&svgame.mempool);
	Q_memset(&svgame, 0, sizeof(svgame));
}

static qboolean SV_RefuseProgs(int level, const char *message)
{
	if (message)
		MsgDev(level, "%s", message);
	SV_ReleaseProgs();
	return false;
}

// The slot array of step 10: every slot free, the client slots counted in use. The counts are
// kept inside the array whatever maxplayers holds.
static void SV_AllocEdicts(void)
{
	globalvars_t *globals = svgame.globals;
	globals->maxEntities = SI.GameInfo->max_edicts;
	globals->maxClients = Cvar_VariableInteger("maxplayers");
	if (globals->maxClients < 0)
		globals->maxClients = 0;
	if (globals->maxClients > globals->maxEntities - 1)
		globals->maxClients = globals->maxEntities - 1;
	svgame.edicts = (edict_t *)Mem_Alloc(svgame.mempool, sizeof(edict_t) * globals->maxEntities);
	for (int i = 0; i < globals->maxEntities; i++)
		svgame.edicts[i].free = true;
	svgame.numEntities = globals->maxClients + 1;
}

qboolean SV_LoadProgs(const char *name)
{
	if (svgame.hInstance)
		SV_UnloadProgs();
	svgame.globals = &gpGlobals;
	svgame.mempool = Mem_AllocPool("Server Edicts Zone");
	svgame.hInstance = Com_LoadLibrary(name, true);
	if (!svgame.hInstance)
		return SV_RefuseProgs(D_NOTE, NULL); // the loader said why

	Q_memset(&svgame.dllFuncs2, 0, sizeof(svgame.dllFuncs2));
	gpEngfuncs = gEngfuncs;
	APIFUNCTION GetEntityAPI = (APIFUNCTION)Com_GetProcAddress(svgame.hInstance, "GetEntityAPI");
	APIFUNCTION2 GetEntityAPI2 = (APIFUNCTION2)Com_GetProcAddress(svgame.hInstance, "GetEntityAPI2");
	NEW_DLL_FUNCTIONS_FN GetNewDLLFunctions = (NEW_DLL_FUNCTIONS_FN)Com_GetProcAddress(svgame.hInstance, "GetNewDLLFunctions");
	if (!GetEntityAPI && !GetEntityAPI2)
		return SV_RefuseProgs(D_NOTE, "SV_LoadProgs: failed to get address of GetEntityAPI proc\n");
	GIVEFNPTRSTODLL GiveFnptrsToDll = (GIVEFNPTRSTODLL)Com_GetProcAddress(svgame.hInstance, "GiveFnptrsToDll");
	if (!GiveFnptrsToDll)
		return SV_RefuseProgs(D_NOTE, "SV_LoadProgs: failed to get address of GiveFnptrsToDll proc\n");
	GiveFnptrsToDll(&gpEngfuncs, svgame.globals);

	if (GetNewDLLFunctions) {
		int version = NEW_DLL_FUNCTIONS_VERSION;
		if (!GetNewDLLFunctions(&svgame.dllFuncs2, &version)) {
			if (version != NEW_DLL_FUNCTIONS_VERSION)
				MsgDev(D_WARN, "SV_LoadProgs: new interface version %i should be %i\n", NEW_DLL_FUNCTIONS_VERSION, version);
			Q_memset(&svgame.dllFuncs2, 0, sizeof(svgame.dllFuncs2));
		}
	}
	int version = INTERFACE_VERSION;
	if (GetEntityAPI2) {
		if (GetEntityAPI2(&svgame.dllFuncs, &version)) {
			MsgDev(D_AICONSOLE, "SV_LoadProgs: ^2initailized extended EntityAPI ^7ver. %i\n", version);
		} else {
			MsgDev(D_WARN, "SV_LoadProgs: interface version %i should be %i\n", INTERFACE_VERSION, version);
			if (!GetEntityAPI || !GetEntityAPI(&svgame.dllFuncs, version))
				return SV_RefuseProgs(D_ERROR, "SV_LoadProgs: couldn't get entity API\n");
		}
	} else if (!GetEntityAPI(&svgame.dllFuncs, version)) {
		return SV_RefuseProgs(D_ERROR, "SV_LoadProgs: couldn't get entity API\n");
	}
	const char *missing = SV_MissingSlot(&svgame.dllFuncs);
	if (missing)
		return SV_RefuseProgs(D_ERROR, va("SV_LoadProgs: the entity API leaves %s empty\n", missing));

	SV_AllocEdicts();
	Cvar_FullSet("host_gameloaded", "1", CVAR_INIT);
	svgame.globals->pStringBase = SV_AllocStringPool();
	MsgDev(D_INFO, "Dll loaded for mod %s\n", svgame.dllFuncs.pfnGetGameDescription());
	svgame.dllFuncs.pfnGameInit();
	SV_InitClientMove();
	return true;
}

void SV_UnloadProgs(void)
{
	MsgDev(D_NOTE, "SV_UnloadProgs()\n");
	if (!svgame.hInstance)
		return;
	SV_FreeStringPool();
	if (svgame.dllFuncs2.pfnGameShutdown)
		svgame.dllFuncs2.pfnGameShutdown();
	Cvar_FullSet("host_gameloaded", "0", CVAR_INIT);
	Cvar_FullSet("sv_background", "0", CVAR_READ_ONLY);
	SV_ReleaseProgs();
}

qboolean SV_InitGameProgs(void)
{
	if (svgame.hInstance)
		return true;
	const qboolean loaded = SV_LoadProgs(SI.gamedll);
	Com_ResetLibraryError();
	return loaded;
}

void SV_SysError(const char *error_string)
{
	if (svgame.hInstance && svgame.dllFuncs.pfnSys_Error)
		svgame.dllFuncs.pfnSys_Error(error_string);
}

LINK_ENTITY_FUNC SV_FindEntitySpawnFunction(const char *classname)
{
	if (!classname)
		return NULL;
	for (const char *name : sv_interface_exports)
		if (!Q_strcmp(name, classname))
			return NULL;
	return (LINK_ENTITY_FUNC)Com_FunctionFromName(svgame.hInstance, classname);
}
