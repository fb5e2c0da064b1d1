// The game-library interface headers: every slot of the exchanged tables at the number the
// interface gives it (the counts alone miss a swap or a missing slot next to an extra one), the
// exported entry points against their pointer types, and game strings on both architectures.
#include <gtest/gtest.h>
#include <string.h>
#include <type_traits>
#include "bspfile.h"
#include "com_model.h"
#include "const.h"
#include "custom.h"
#include "cvardef.h"
#include "edict.h"
#include "eiface.h"
#include "entity_state.h"
#include "fs_int.h"
#include "netadr.h"
#include "physint.h"
#include "pm_defs.h"
#include "pm_movevars.h"
#include "pmtrace.h"
#include "progdefs.h"
#include "sequence.h"
#include "sprite.h"
#include "studio.h"
#include "talvex_types.h"
#include "usercmd.h"
#include "wadfile.h"
#include "weaponinfo.h"

// Checks the memory layout of five function tables while compiling, and the handling of game
// string offsets when the test runs. Each slot entry becomes a static_assert on a member's offset,
// so a misplaced member stops the build before a test can start. A second group of assertions
// compares the declared entry points with the pointer types used to reach them. The runtime test
// plugs a small string arena into pfnAllocString and pStringBase, makes a string through them and
// resolves it again with GameString. The arena's counters are file statics, so the test sets them
// before use.
#define SLOT_AT(type, member, slot) \
	static_assert(offsetof(type, member) == (slot) * sizeof(void (*)(void)), #type "." #member)
// The shorthands fix the table type and leave member and slot to the lists below. A failing entry
// names its member as type.member, for example enginefuncs_t.pfnSetModel. Slots are counted in
// pointer sizes, so the same number holds on both architectures: slot 12 means byte 48 with 4-byte
// pointers and byte 96 with 8-byte ones.
#define ENG(member, slot) SLOT_AT(enginefuncs_t, member, slot)
#define DLL(member, slot) SLOT_AT(DLL_FUNCTIONS, member, slot)
#define NEW(member, slot) SLOT_AT(NEW_DLL_FUNCTIONS, member, slot)
#define PAPI(member, slot) SLOT_AT(server_physics_api_t, member, slot)
#define PINT(member, slot) SLOT_AT(physics_interface_t, member, slot)

// Slots count from 0 without a gap. A member added or dropped in the middle of the struct moves
// the ones behind it by a pointer size, so the first entry that fails marks the place of the
// change.
ENG(pfnPrecacheModel, 0); ENG(pfnPrecacheSound, 1); ENG(pfnSetModel, 2); ENG(pfnModelIndex, 3);
ENG(pfnModelFrames, 4); ENG(pfnSetSize, 5); ENG(pfnChangeLevel, 6); ENG(pfnGetSpawnParms, 7);
ENG(pfnSaveSpawnParms, 8); ENG(pfnVecToYaw, 9); ENG(pfnVecToAngles, 10); ENG(pfnMoveToOrigin, 11);
ENG(pfnChangeYaw, 12); ENG(pfnChangePitch, 13); ENG(pfnFindEntityByString, 14);
ENG(pfnGetEntityIllum, 15); ENG(pfnFindEntityInSphere, 16); ENG(pfnFindClientInPVS, 17);
ENG(pfnEntitiesInPVS, 18); ENG(pfnMakeVectors, 19); ENG(pfnAngleVectors, 20);
ENG(pfnCreateEntity, 21); ENG(pfnRemoveEntity, 22); ENG(pfnCreateNamedEntity, 23);
ENG(pfnMakeStatic, 24); ENG(pfnEntIsOnFloor, 25); ENG(pfnDropToFloor, 26); ENG(pfnWalkMove, 27);
ENG(pfnSetOrigin, 28); ENG(pfnEmitSound, 29); ENG(pfnEmitAmbientSound, 30); ENG(pfnTraceLine, 31);
ENG(pfnTraceToss, 32); ENG(pfnTraceMonsterHull, 33); ENG(pfnTraceHull, 34); ENG(pfnTraceModel, 35);
ENG(pfnTraceTexture, 36); ENG(pfnTraceSphere, 37); ENG(pfnGetAimVector, 38);
ENG(pfnServerCommand, 39); ENG(pfnServerExecute, 40); ENG(pfnClientCommand, 41);
ENG(pfnParticleEffect, 42); ENG(pfnLightStyle, 43); ENG(pfnDecalIndex, 44);
ENG(pfnPointContents, 45); ENG(pfnMessageBegin, 46); ENG(pfnMessageEnd, 47); ENG(pfnWriteByte, 48);
ENG(pfnWriteChar, 49); ENG(pfnWriteShort, 50); ENG(pfnWriteLong, 51); ENG(pfnWriteAngle, 52);
ENG(pfnWriteCoord, 53); ENG(pfnWriteString, 54); ENG(pfnWriteEntity, 55); ENG(pfnCVarRegister, 56);
ENG(pfnCVarGetFloat, 57); ENG(pfnCVarGetString, 58); ENG(pfnCVarSetFloat, 59);
ENG(pfnCVarSetString, 60); ENG(pfnAlertMessage, 61); ENG(pfnEngineFprintf, 62);
ENG(pfnPvAllocEntPrivateData, 63); ENG(pfnPvEntPrivateData, 64); ENG(pfnFreeEntPrivateData, 65);
ENG(pfnSzFromIndex, 66); ENG(pfnAllocString, 67); ENG(pfnGetVarsOfEnt, 68);
ENG(pfnPEntityOfEntOffset, 69); ENG(pfnEntOffsetOfPEntity, 70); ENG(pfnIndexOfEdict, 71);
ENG(pfnPEntityOfEntIndex, 72); ENG(pfnFindEntityByVars, 73); ENG(pfnGetModelPtr, 74);
ENG(pfnRegUserMsg, 75); ENG(pfnAnimationAutomove, 76); ENG(pfnGetBonePosition, 77);
ENG(pfnFunctionFromName, 78); ENG(pfnNameForFunction, 79); ENG(pfnClientPrintf, 80);
ENG(pfnServerPrint, 81); ENG(pfnCmd_Args, 82); ENG(pfnCmd_Argv, 83); ENG(pfnCmd_Argc, 84);
ENG(pfnGetAttachment, 85); ENG(pfnCRC32_Init, 86); ENG(pfnCRC32_ProcessBuffer, 87);
ENG(pfnCRC32_ProcessByte, 88); ENG(pfnCRC32_Final, 89); ENG(pfnRandomLong, 90);
ENG(pfnRandomFloat, 91); ENG(pfnSetView, 92); ENG(pfnTime, 93); ENG(pfnCrosshairAngle, 94);
ENG(pfnLoadFileForMe, 95); ENG(pfnFreeFile, 96); ENG(pfnEndSection, 97);
ENG(pfnCompareFileTime, 98); ENG(pfnGetGameDir, 99); ENG(pfnCvar_RegisterVariable, 100);
ENG(pfnFadeClientVolume, 101); ENG(pfnSetClientMaxspeed, 102); ENG(pfnCreateFakeClient, 103);
ENG(pfnRunPlayerMove, 104); ENG(pfnNumberOfEntities, 105); ENG(pfnGetInfoKeyBuffer, 106);
ENG(pfnInfoKeyValue, 107); ENG(pfnSetKeyValue, 108); ENG(pfnSetClientKeyValue, 109);
ENG(pfnIsMapValid, 110); ENG(pfnStaticDecal, 111); ENG(pfnPrecacheGeneric, 112);
ENG(pfnGetPlayerUserId, 113); ENG(pfnBuildSoundMsg, 114); ENG(pfnIsDedicatedServer, 115);
ENG(pfnCVarGetPointer, 116); ENG(pfnGetPlayerNumericId, 117); ENG(pfnInfo_RemoveKey, 118);
ENG(pfnGetPhysicsKeyValue, 119); ENG(pfnSetPhysicsKeyValue, 120); ENG(pfnGetPhysicsInfoString, 121);
ENG(pfnPrecacheEvent, 122); ENG(pfnPlaybackEvent, 123); ENG(pfnSetFatPVS, 124);
ENG(pfnSetFatPAS, 125); ENG(pfnCheckVisibility, 126); ENG(pfnDeltaSetField, 127);
ENG(pfnDeltaUnsetField, 128); ENG(pfnDeltaAddEncoder, 129); ENG(pfnGetCurrentPlayer, 130);
ENG(pfnCanSkipPlayer, 131); ENG(pfnDeltaFindField, 132); ENG(pfnDeltaSetFieldByIndex, 133);
ENG(pfnDeltaUnsetFieldByIndex, 134); ENG(pfnSetGroupMask, 135);
ENG(pfnCreateInstancedBaseline, 136); ENG(pfnCvar_DirectSet, 137); ENG(pfnForceUnmodified, 138);
ENG(pfnGetPlayerStats, 139); ENG(pfnAddServerCommand, 140); ENG(pfnVoice_GetClientListening, 141);
ENG(pfnVoice_SetClientListening, 142); ENG(pfnGetPlayerAuthId, 143); ENG(pfnSequenceGet, 144);
ENG(pfnSequencePickSentence, 145); ENG(pfnGetFileSize, 146); ENG(pfnGetApproxWavePlayLen, 147);
ENG(pfnIsCareerMatch, 148); ENG(pfnGetLocalizedStringLength, 149);
ENG(pfnRegisterTutorMessageShown, 150); ENG(pfnGetTimesTutorMessageShown, 151);
ENG(pfnProcessTutorMessageDecayBuffer, 152); ENG(pfnConstructTutorMessageDecayBuffer, 153);
ENG(pfnResetTutorMessageDecayData, 154); ENG(pfnQueryClientCvarValue, 155);
// CheckParm at 157 is the last slot checked here, which makes 158 slots with slot 0. The
// assertions compare offsets and not the size of the struct, so a member appended behind this one
// would not trip them.
ENG(pfnQueryClientCvarValue2, 156); ENG(CheckParm, 157);

// Only the position is compared here, not the signature. Two callbacks of the same type that trade
// places would still compile in the code that fills the table, yet each would be called in place
// of the other; the slot number is what catches that.
DLL(pfnGameInit, 0); DLL(pfnSpawn, 1); DLL(pfnThink, 2); DLL(pfnUse, 3); DLL(pfnTouch, 4);
DLL(pfnBlocked, 5); DLL(pfnKeyValue, 6); DLL(pfnSave, 7); DLL(pfnRestore, 8); DLL(pfnSetAbsBox, 9);
DLL(pfnSaveWriteFields, 10); DLL(pfnSaveReadFields, 11); DLL(pfnSaveGlobalState, 12);
DLL(pfnRestoreGlobalState, 13); DLL(pfnResetGlobalState, 14); DLL(pfnClientConnect, 15);
DLL(pfnClientDisconnect, 16); DLL(pfnClientKill, 17); DLL(pfnClientPutInServer, 18);
DLL(pfnClientCommand, 19); DLL(pfnClientUserInfoChanged, 20); DLL(pfnServerActivate, 21);
DLL(pfnServerDeactivate, 22); DLL(pfnPlayerPreThink, 23); DLL(pfnPlayerPostThink, 24);
DLL(pfnStartFrame, 25); DLL(pfnParmsNewLevel, 26); DLL(pfnParmsChangeLevel, 27);
DLL(pfnGetGameDescription, 28); DLL(pfnPlayerCustomization, 29); DLL(pfnSpectatorConnect, 30);
DLL(pfnSpectatorDisconnect, 31); DLL(pfnSpectatorThink, 32); DLL(pfnSys_Error, 33);
DLL(pfnPM_Move, 34); DLL(pfnPM_Init, 35); DLL(pfnPM_FindTextureType, 36);
DLL(pfnSetupVisibility, 37); DLL(pfnUpdateClientData, 38); DLL(pfnAddToFullPack, 39);
DLL(pfnCreateBaseline, 40); DLL(pfnRegisterEncoders, 41); DLL(pfnGetWeaponData, 42);
DLL(pfnCmdStart, 43); DLL(pfnCmdEnd, 44); DLL(pfnConnectionlessPacket, 45);
DLL(pfnGetHullBounds, 46); DLL(pfnCreateInstancedBaselines, 47); DLL(pfnInconsistentFile, 48);
DLL(pfnAllowLagCompensation, 49);

// This table is numbered on its own from 0 and does not continue the slots of DLL_FUNCTIONS.
NEW(pfnOnFreeEntPrivateData, 0); NEW(pfnGameShutdown, 1); NEW(pfnShouldCollide, 2);
NEW(pfnCvarValue, 3); NEW(pfnCvarValue2, 4);

// The check needs nothing but an offset, so a member that is no function, should the table have
// one, is counted like the rest as long as it takes up one pointer size.
PAPI(pfnLinkEdict, 0); PAPI(pfnGetServerTime, 1); PAPI(pfnGetFrameTime, 2); PAPI(pfnGetModel, 3);
PAPI(pfnGetHeadnode, 4); PAPI(pfnServerState, 5); PAPI(pfnHost_Error, 6); PAPI(pTriAPI, 7);
PAPI(pfnDrawConsoleString, 8); PAPI(pfnDrawSetTextColor, 9); PAPI(pfnDrawConsoleStringLen, 10);
PAPI(Con_NPrintf, 11); PAPI(Con_NXPrintf, 12); PAPI(pfnGetLightStyle, 13);
PAPI(pfnUpdateFogSettings, 14); PAPI(pfnGetFilesList, 15); PAPI(pfnTraceSurface, 16);
PAPI(pfnGetTextureData, 17); PAPI(pfnMemAlloc, 18); PAPI(pfnMemFree, 19);

// The list starts at 1, not 0: SV_CreateEntity has to lie one pointer size into the struct. What
// precedes it must therefore fill exactly 4 or 8 bytes, padding included, or the whole list is
// off.
PINT(SV_CreateEntity, 1); PINT(SV_PhysicsEntity, 2); PINT(SV_LoadEntities, 3);
PINT(SV_UpdatePlayerBaseVelocity, 4); PINT(SV_AllowSaveGame, 5); PINT(SV_TriggerTouch, 6);
PINT(SV_CheckFeatures, 7); PINT(DrawDebugTriangles, 8); PINT(DrawNormalTriangles, 9);
PINT(DrawOrthoTriangles, 10); PINT(ClipMoveToEntity, 11); PINT(ClipPMoveToEntity, 12);
PINT(SV_EndFrame, 13); PINT(pfnCreateEntitiesInTransitionList, 14);
PINT(pfnCreateEntitiesInRestoreList, 15); PINT(pfnAllocString, 16); PINT(pfnMakeString, 17);
PINT(pfnGetString, 18); PINT(pfnRestoreDecal, 19);

// is_same_v demands the exact function pointer type, so a changed parameter, return type or
// calling convention fails here instead of at a call through the pointer. decltype does not
// evaluate its operand, so the functions need only a declaration and no definition to link
// against.
static_assert(std::is_same_v<decltype(&GiveFnptrsToDll), GIVEFNPTRSTODLL>);
static_assert(std::is_same_v<decltype(&GetEntityAPI), APIFUNCTION>);
static_assert(std::is_same_v<decltype(&GetEntityAPI2), APIFUNCTION2>);
static_assert(std::is_same_v<decltype(&GetNewDLLFunctions), NEW_DLL_FUNCTIONS_FN>);
static_assert(std::is_same_v<decltype(&SV_SaveGameComment), SAVEGAMECOMMENTFUNC>);
static_assert(std::is_same_v<decltype(&Server_GetBlendingInterface), SERVER_GETBLENDINGINTERFACE>);
static_assert(std::is_same_v<decltype(&Server_GetPhysicsInterface), PHYSICAPI>);

// The engine's arena in small: the base is an empty string, copies follow it.
static char arena[64];
// Offset of the next free byte in the arena, which is also the string_t the next copy will get.
static size_t arena_used;
// Counts the copies, so that the test can tell a string that went through the allocator from one
// that was only turned into an offset.
static int arena_allocs;

// Stands in for the engine's pfnAllocString. The result is an offset from the arena's start and
// resolves only while pStringBase points there. With arena_used at 1, "func_door" takes its 9
// characters and the terminator in bytes 1 to 10, the call returns 1, and arena_used becomes 11.
static string_t ArenaAlloc(const char *text)
{
	const size_t at = arena_used;
	strcpy(arena + at, text);
	arena_used += strlen(text) + 1;
	arena_allocs++;
	return (string_t)at;
}

TEST(InterfaceLayout, GameStrings)
{
	// Starting at 1 keeps byte 0 as the terminator of the empty string. A copy placed at 0 would
	// make string 0 read as that text.
	arena_used = 1;
	arena_allocs = 0;
	globalvars_t globals = {};
	globals.pStringBase = arena;
	enginefuncs_t engfuncs = {};
	// The one callback that is filled in; the others stay null, so this test covers GameMakeString
	// only as far as it gets by with pfnAllocString.
	engfuncs.pfnAllocString = ArenaAlloc;

	// Offset 0 resolves to the base itself, here the zero byte at the start of the arena.
	EXPECT_STREQ(GameString(&globals, 0), "");

	// Static, because without a copy the string_t refers to this very storage, and it has to
	// outlive the offset.
	static const char lasting[] = "func_door";
	const string_t made = GameMakeString(&engfuncs, &globals, lasting);
	EXPECT_STREQ(GameString(&globals, made), "func_door");
#if defined(__x86_64__)
	EXPECT_EQ(arena_allocs, 1); // text outside the arena may be beyond 32 bits from the base
	// On C strings EXPECT_NE and EXPECT_EQ compare addresses, while EXPECT_STREQ compares text.
	// The text is the same as before, but it has to be the arena's copy.
	EXPECT_NE(GameString(&globals, made), lasting);
#else
	EXPECT_EQ(arena_allocs, 0); // base-relative, no copy
	EXPECT_EQ(GameString(&globals, made), lasting);
#endif

	// Offsets may be negative: only base plus offset counts.
	static char below[2][16] = { "below", "" };
	// The base is now the second row, 16 bytes behind the first, so -16 leads back to the start of
	// "below". A string_t treated as unsigned and widened to 64 bits would land about 4 GB further
	// on.
	globals.pStringBase = below[1];
	// Compares addresses, so the result must be the row itself and not merely equal text.
	EXPECT_EQ(GameString(&globals, -16), below[0]);
}
