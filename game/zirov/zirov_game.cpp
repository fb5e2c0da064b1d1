// zirov_game.cpp — the game's tables: minimal bodies for every entry point the engine calls; the
// ones it never calls stay empty. The level's entry points are zirov_level.cpp's.
#include <string.h>
#include "zirov.h"

// Fills the two callback tables through which the engine drives the game, and holds the small
// handlers that need no file of their own. The exports in zirov_dll.cpp call Zirov_EntityFunctions
// and Zirov_NewFunctions once the interface version matches; each copies a constant table, and
// from then on the engine calls the handlers directly. GameInit prints and registers through
// g_engfuncs, so GiveFnptrsToDll has to run before it. The handlers here keep no state of their
// own.
static void GameInit(void)
{
	Zirov_Print("zirov: GameInit\n");
	// Also registers the physics, client and move commands, so those have no call of their own
	// here.
	Zirov_RegisterCommands();
	Zirov_RegisterLevelCommands();
	// Must come before the first level: activation sends a sign-on message with a number that this
	// call obtains.
	Zirov_RegisterMessages();
	Zirov_RegisterEffects();
	Zirov_RegisterServiceCommands();
}

static void GameShutdown(void)
{
	Zirov_Print("zirov: GameShutdown\n");
}

static void SysError(const char *error_string)
{
	Zirov_Print("zirov: Sys_Error: %s\n", error_string);
}

// A string literal lives as long as the library is loaded, so the returned pointer needs no
// freeing.
static const char *GetGameDescription(void)
{
	return "Talvex Sample";
}

// One empty body for four slots: client disconnect, client kill, player pre-think and post-think.
// Code added here would run for all of them.
static void EntityEvent(edict_t *pent)
{
}

// A player's string command: an effect, else the shooting commands.
static void ClientCommand(edict_t *pent)
{
	// Any command whose first word is "fx" counts as handled, even with an unknown effect name, so
	// "fx nosuch" prints a message and never reaches Zirov_ClientCommand.
	if (!Zirov_EffectsClientCommand(pent))
		Zirov_ClientCommand(pent);
}

// Shared by the use and blocked slots; touch has its own handler.
static void EntityPair(edict_t *pent, edict_t *pentOther)
{
}

static void Save(edict_t *pent, SAVERESTOREDATA *pSaveData)
{
}

static int Restore(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity)
{
	return 0;
}

static void SetAbsBox(edict_t *pent)
{
	// The box is one unit wider on each side than the entity's bounds: origin 100 with mins -16
	// and maxs 16 gives 83 to 117. Angles are not taken into account.
	for (int i = 0; i < 3; i++) {
		pent->v.absmin[i] = pent->v.origin[i] + pent->v.mins[i] - 1.0f;
		pent->v.absmax[i] = pent->v.origin[i] + pent->v.maxs[i] + 1.0f;
	}
}

static void SaveFields(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData, TYPEDESCRIPTION *pFields,
	int fieldCount)
{
}

static void GlobalState(SAVERESTOREDATA *pSaveData)
{
}

// Fills the two slots that take no arguments and need no work.
static void Nothing(void)
{
}

static qboolean ClientConnect(edict_t *pEntity, const char *pszName, const char *pszAddress, char *szRejectReason)
{
	// Accepts every client, so szRejectReason is left unwritten.
	return 1;
}

static void ClientUserInfoChanged(edict_t *pEntity, char *infobuffer)
{
}

static void PlayerCustomization(edict_t *pEntity, customization_t *pCustom)
{
}

static void CreateBaseline(int player, int eindex, struct entity_state_s *baseline, edict_t *entity,
	int playermodelindex, vec3_t player_mins, vec3_t player_maxs)
{
}

static int ConnectionlessPacket(const struct netadr_s *net_from, const char *args, char *response_buffer,
	int *response_buffer_size)
{
	return 0;
}

static int AllowLagCompensation(void)
{
	return 1;
}

static void OnFreeEntPrivateData(edict_t *pEnt)
{
	// Reads the class name from the entity's variables, so these must still be filled in when the
	// private data goes.
	Zirov_Print("zirov: private data of %s freed\n", GameString(gpGlobals, pEnt->v.classname));
}

static void CvarValue(const edict_t *pEnt, const char *value)
{
	Zirov_Print("zirov: cvar value %s\n", value);
}

static void CvarValue2(const edict_t *pEnt, int requestID, const char *cvarName, const char *value)
{
	Zirov_Print("zirov: cvar %s #%d value %s\n", cvarName, requestID, value);
}

// pfnParmsNewLevel, the spectator entry points, pfnPM_FindTextureType and pfnInconsistentFile
// are never called: they stay empty.
static const DLL_FUNCTIONS zirov_functions = {
	.pfnGameInit = GameInit,
	.pfnSpawn = Zirov_Spawn,
#ifndef ZIROV_NULL_SLOT
	.pfnThink = Zirov_Think,
#endif
	.pfnUse = EntityPair,
	.pfnTouch = Zirov_Touch,
	.pfnBlocked = EntityPair,
	.pfnKeyValue = Zirov_KeyValue,
	.pfnSave = Save,
	.pfnRestore = Restore,
	.pfnSetAbsBox = SetAbsBox,
	.pfnSaveWriteFields = SaveFields,
	.pfnSaveReadFields = SaveFields,
	.pfnSaveGlobalState = GlobalState,
	.pfnRestoreGlobalState = GlobalState,
	.pfnResetGlobalState = Zirov_ResetGlobalState,
	.pfnClientConnect = ClientConnect,
	.pfnClientDisconnect = EntityEvent,
	.pfnClientKill = EntityEvent,
	.pfnClientPutInServer = Zirov_PutInServer,
	.pfnClientCommand = ClientCommand,
	.pfnClientUserInfoChanged = ClientUserInfoChanged,
	.pfnServerActivate = Zirov_ServerActivate,
	.pfnServerDeactivate = Zirov_ServerDeactivate,
	.pfnPlayerPreThink = EntityEvent,
	.pfnPlayerPostThink = EntityEvent,
	.pfnStartFrame = Zirov_StartFrame,
	.pfnParmsChangeLevel = Nothing,
	.pfnGetGameDescription = GetGameDescription,
	.pfnPlayerCustomization = PlayerCustomization,
	.pfnSys_Error = SysError,
	.pfnPM_Move = Zirov_PM_Move,
	.pfnPM_Init = Zirov_PM_Init,
	.pfnSetupVisibility = Zirov_SetupVisibility,
	.pfnUpdateClientData = Zirov_UpdateClientData,
	.pfnAddToFullPack = Zirov_AddToFullPack,
	.pfnCreateBaseline = CreateBaseline,
	.pfnRegisterEncoders = Zirov_RegisterEncoders,
	.pfnGetWeaponData = Zirov_GetWeaponData,
	.pfnCmdStart = Zirov_CmdStart,
	.pfnCmdEnd = Zirov_CmdEnd,
	.pfnConnectionlessPacket = ConnectionlessPacket,
	.pfnGetHullBounds = Zirov_GetHullBounds,
	.pfnCreateInstancedBaselines = Nothing,
	.pfnAllowLagCompensation = AllowLagCompensation,
};

static const NEW_DLL_FUNCTIONS zirov_new_functions = {
	.pfnOnFreeEntPrivateData = OnFreeEntPrivateData,
	.pfnGameShutdown = GameShutdown,
	.pfnShouldCollide = Zirov_ShouldCollide,
	.pfnCvarValue = CvarValue,
	.pfnCvarValue2 = CvarValue2,
};

void Zirov_EntityFunctions(DLL_FUNCTIONS *table)
{
	// Overwrites the whole table, empty slots included; the callers have already ruled out a null
	// pointer.
	memcpy(table, &zirov_functions, sizeof(*table));
}

void Zirov_NewFunctions(NEW_DLL_FUNCTIONS *table)
{
	memcpy(table, &zirov_new_functions, sizeof(*table));
}
