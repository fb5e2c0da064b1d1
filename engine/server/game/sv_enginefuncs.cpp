// sv_enginefuncs.cpp — the engine-function table handed to the game library, and the small
// services of it that need nothing more than the console, the filesystem and the game strings.
// A slot whose service is not built yet holds a stand-in that says so once and gives the
// neutral answer (0, NULL, false).
#include <stdarg.h>
#include <stdio.h>
#include "sv_game.h"
#include "sv_world.h"
#include "cmd.h"
#include "crclib.h"
#include "com_services.h"
#include "cvar.h"
#include "filesystem.h"
#include "infostring.h"
#include "mathlib.h"
#include "net_encode.h"
#include "random.h"
#include "sv_effects.h"
#include "sv_clientfuncs.h"
#include "sv_placement.h"
#include "sv_pmove.h"
#include "sv_precache.h"
#include "sv_message.h"
#include "sv_spawn.h"

// One hook at a time, NULL until SV_SetGameLogHook sets it. pfnAlertMessage tests it before each
// call, so setting it back to NULL turns logging off.
static void (*sv_gamelog_hook)(const char *text);

void SV_SetGameLogHook(void (*hook)(const char *text))
{
	sv_gamelog_hook = hook;
}

// Only whole commands: a text without its end would run together with the next one.
static void pfnServerCommand(const char *str)
{
	const int len = str ? Q_strlen(str) : 0;
	// "status\n" is taken and "status" is refused. The text is only queued here; the game can have
	// the queue run through the pfnServerExecute slot.
	if (len && (str[len - 1] == '\n' || str[len - 1] == ';'))
		Cbuf_AddFilterText(str);
	else
		MsgDev(D_ERROR, "bad server command %s\n", str);
}

static void pfnCVarSetString(const char *szVarName, const char *szValue)
{
	Cvar_Set(szVarName, szValue);
}

// The developer level each alert needs and how it is shown, by ALERT_TYPE; at_logged goes to the
// server log in a multiplayer game.
static const struct { int developer; const char *prefix; } sv_alerts[] = {
	{ 0, "server: " }, { 1, "server: " }, { 4, "server(ai): " }, { 2, "^3Warning:^7 " },
	{ 3, "^1Error:^7 " }, { 0, "server: " },
};

// Formats the text first, then sends it one of two ways: logged alerts of a multiplayer game go to
// the hook, the rest to the console if the developer level allows.
static void pfnAlertMessage(ALERT_TYPE atype, const char *szFmt, ...)
{
	// The buffers are static, so a hook must not raise another alert while it still reads its
	// text. The 16 extra bytes hold the prefix: the longest has 13 characters, and with 2047 of
	// text and the terminator that makes 2061 of 2064.
	static char text[2048], line[2048 + 16];
	if (!szFmt)
		return;
	va_list args;
	va_start(args, szFmt);
	Q_vsnprintf(text, sizeof(text), szFmt, args);
	va_end(args);
	// One leading newline is skipped so that the prefix and the text stay on the same line.
	const char *shown = text[0] == '\n' ? text + 1 : text;
	// This branch returns with or without a hook, so such a line never reaches the console. With
	// fewer than two players it is printed below like the other kinds.
	if (atype == at_logged && Cvar_VariableInteger("maxplayers") >= 2) {
		if (sv_gamelog_hook)
			sv_gamelog_hook(shown);
		return;
	}
	// kind indexes sv_alerts, so a value outside the enum falls back to at_notice. A new alert
	// type needs its own row in the table and a new upper bound here.
	const int kind = atype >= at_notice && atype <= at_logged ? atype : at_notice;
	// At developer level 2 the rows asking for 0, 1 or 2 are printed, and those asking for 3 or 4
	// are not.
	if (host.developer < sv_alerts[kind].developer)
		return;
	Q_snprintf(line, sizeof(line), "%s%s", sv_alerts[kind].prefix, shown);
	Sys_Print(line);
}

static void pfnEngineFprintf(void *pfile, const char *szFmt, ...)
{
	// Longer output is cut to 2047 characters before it is written.
	char text[2048];
	if (!pfile || !szFmt)
		return;
	va_list args;
	va_start(args, szFmt);
	Q_vsnprintf(text, sizeof(text), szFmt, args);
	va_end(args);
	// Written with fputs because the text is already formatted: a percent sign that came in
	// through an argument must not be read as a format again. The handle has to be a FILE of the C
	// library the engine uses.
	fputs(text, (FILE *)pfile);
}

// Searches the loaded game library, so svgame.hInstance must be set. Together with
// pfnNameForFunction it lets the game store a function by name, which stays valid when the library
// loads at another address.
static void *pfnFunctionFromName(const char *pName)
{
	return Com_FunctionFromName(svgame.hInstance, pName);
}

static const char *pfnNameForFunction(void *function)
{
	return Com_NameForFunction(svgame.hInstance, function);
}

static void pfnServerPrint(const char *szMsg)
{
	// The text is passed as an argument and not as the format, so percent signs in it are printed
	// as they are.
	if (szMsg)
		MsgDev(D_INFO, "%s", szMsg);
}

// CRC32_Final works in place through a pointer, while this slot takes and returns a value. The
// finishing step is done on the parameter's copy, and the caller's running checksum stays as it
// was.
static CRC32_t pfnCRC32_Final(CRC32_t pulCRC)
{
	CRC32_Final(&pulCRC);
	return pulCRC;
}

static float pfnTime(void)
{
	// A float has 24 significant bits, so the steps grow with the value: from 131072 seconds on,
	// about 36 hours, they are 1/64 of a second.
	return (float)Sys_DoubleTime();
}

static int pfnIsDedicatedServer(void)
{
	// A constant, so game code that asks takes its dedicated-server path each time.
	return 1;
}

static int pfnGetLocalizedStringLength(const char *label)
{
	// Zero for any label. Unlike a PENDING slot, this one reports nothing.
	return 0;
}

// The command-line position of parm, 0 when absent; ppnext gets the word after it, NULL when
// there is none.
static int pfnCheckParm(const char *parm, char **ppnext)
{
	// Position 0 is the program's own name, which leaves 0 free to mean absent.
	const int i = Sys_CheckParm(parm);
	// The caller may pass NULL if it does not want the next word. With argc 3 and parm at 2 there
	// is no word 3, so NULL is stored. Otherwise the result points into host.argv and must not be
	// freed.
	if (ppnext)
		*ppnext = i && i + 1 < host.argc ? host.argv[i + 1] : NULL;
	return i;
}

// The stand-in of a slot not built yet, with the slot's own type, so that the game gets the
// neutral value in the register its call reads.
template <size_t N> struct SlotName
{
	// The array has to stay public: a class can be the type of a template parameter only if its
	// members are. N counts the terminator, so "pfnMoveToOrigin" gives 16.
	char text[N];
	// Left non-explicit so that a string literal can be given directly as a template argument.
	constexpr SlotName(const char (&name)[N])
	{
		// The terminator is copied too, which lets SV_NotAvailable print the text as a plain C
		// string.
		for (size_t i = 0; i < N; i++)
			text[i] = name[i];
	}
};

// The flag belongs to the calling slot, so each unavailable service is reported on its first call
// and stays quiet afterwards.
static void SV_NotAvailable(const char *slot, qboolean *told)
{
	if (*told)
		return;
	*told = true;
	MsgDev(D_ERROR, "%s: not available yet\n", slot);
}

// Declared without a body: a slot whose type the specialisation below does not match, such as one
// with C variable arguments, fails to compile instead of getting a wrong stub.
template <SlotName Name, typename Slot> struct Pending;
template <SlotName Name, typename R, typename... Args> struct Pending<Name, R (*)(Args...)>
{
	// The parameters are ignored. R() yields zero, NULL or false for the simple types and is also
	// valid when R is void.
	static R Call(Args...)
	{
		// One flag exists per instantiation. Because the name is part of the template arguments,
		// two slots of the same type still get separate functions and separate flags.
		static qboolean told;
		SV_NotAvailable(Name.text, &told);
		return R();
	}
};
// The slot's name gives both the text to print and, through decltype, the function type, so the
// two cannot drift apart. A misspelt slot does not compile.
#define PENDING(slot) Pending<#slot, decltype(enginefuncs_t::slot)>::Call

// Builds the table as a constant. The entries carry no casts, so a function whose signature
// differs from its slot is a compile error. Designated initialisers must follow the order in which
// enginefuncs_t declares its members, and a slot set neither there nor below stays NULL.
static constexpr enginefuncs_t SV_EngineFuncs(void)
{
	enginefuncs_t t = {
		.pfnPrecacheModel = pfnPrecacheModel,
		.pfnPrecacheSound = SV_SoundIndex,
		.pfnSetModel = pfnSetModel,
		.pfnModelIndex = pfnModelIndex,
		.pfnModelFrames = pfnModelFrames,
		.pfnSetSize = pfnSetSize,
		.pfnChangeLevel = pfnChangeLevel,
		.pfnGetSpawnParms = pfnGetSpawnParms,
		.pfnSaveSpawnParms = pfnSaveSpawnParms,
		.pfnVecToYaw = pfnVecToYaw,
		.pfnVecToAngles = VectorAngles,
		.pfnMoveToOrigin = PENDING(pfnMoveToOrigin),
		.pfnChangeYaw = pfnChangeYaw,
		.pfnChangePitch = pfnChangePitch,
		.pfnFindEntityByString = SV_FindEntityByString,
		.pfnGetEntityIllum = PENDING(pfnGetEntityIllum),
		.pfnFindEntityInSphere = pfnFindEntityInSphere,
		.pfnFindClientInPVS = pfnFindClientInPVS,
		.pfnEntitiesInPVS = pfnEntitiesInPVS,
		.pfnMakeVectors = pfnMakeVectors,
		.pfnAngleVectors = AngleVectors,
		.pfnCreateEntity = SV_AllocEdict,
		.pfnRemoveEntity = pfnRemoveEntity,
		.pfnCreateNamedEntity = pfnCreateNamedEntity,
		.pfnMakeStatic = pfnMakeStatic,
		.pfnEntIsOnFloor = pfnEntIsOnFloor,
		.pfnDropToFloor = pfnDropToFloor,
		.pfnWalkMove = pfnWalkMove,
		.pfnSetOrigin = pfnSetOrigin,
		.pfnEmitSound = SV_StartSound,
		.pfnEmitAmbientSound = pfnEmitAmbientSound,
		.pfnTraceLine = pfnTraceLine,
		.pfnTraceToss = pfnTraceToss,
		.pfnTraceMonsterHull = pfnTraceMonsterHull,
		.pfnTraceHull = pfnTraceHull,
		.pfnTraceModel = pfnTraceModel,
		.pfnTraceTexture = pfnTraceTexture,
		.pfnTraceSphere = pfnTraceSphere,
		.pfnGetAimVector = pfnGetAimVector,
		.pfnServerCommand = pfnServerCommand,
		.pfnServerExecute = Cbuf_Execute,
		.pfnClientCommand = pfnClientCommand,
		.pfnParticleEffect = pfnParticleEffect,
		.pfnLightStyle = pfnLightStyle,
		.pfnDecalIndex = pfnDecalIndex,
		.pfnPointContents = pfnPointContents,
		.pfnMessageBegin = pfnMessageBegin,
		.pfnMessageEnd = pfnMessageEnd,
		.pfnWriteByte = pfnWriteByte,
		.pfnWriteChar = pfnWriteChar,
		.pfnWriteShort = pfnWriteShort,
		.pfnWriteLong = pfnWriteLong,
		.pfnWriteAngle = pfnWriteAngle,
		.pfnWriteCoord = pfnWriteCoord,
		.pfnWriteString = pfnWriteString,
		.pfnWriteEntity = pfnWriteEntity,
		.pfnCVarRegister = Cvar_RegisterVariable,
		.pfnCVarGetFloat = Cvar_VariableValue,
		.pfnCVarGetString = Cvar_VariableString,
		.pfnCVarSetFloat = Cvar_SetFloat,
		.pfnCVarSetString = pfnCVarSetString,
		.pfnAlertMessage = pfnAlertMessage,
		.pfnEngineFprintf = pfnEngineFprintf,
		.pfnPvAllocEntPrivateData = pfnPvAllocEntPrivateData,
		.pfnPvEntPrivateData = pfnPvEntPrivateData,
		.pfnFreeEntPrivateData = SV_FreePrivateData,
		.pfnSzFromIndex = SV_GetString,
		.pfnAllocString = SV_AllocString,
		.pfnGetVarsOfEnt = pfnGetVarsOfEnt,
		.pfnPEntityOfEntOffset = pfnPEntityOfEntOffset,
		.pfnEntOffsetOfPEntity = pfnEntOffsetOfPEntity,
		.pfnIndexOfEdict = pfnIndexOfEdict,
		.pfnPEntityOfEntIndex = pfnPEntityOfEntIndex,
		.pfnFindEntityByVars = pfnFindEntityByVars,
		.pfnGetModelPtr = pfnGetModelPtr,
		.pfnRegUserMsg = pfnRegUserMsg,
		.pfnAnimationAutomove = pfnAnimationAutomove,
		.pfnGetBonePosition = PENDING(pfnGetBonePosition),
		.pfnFunctionFromName = pfnFunctionFromName,
		.pfnNameForFunction = pfnNameForFunction,
		.pfnClientPrintf = pfnClientPrintf,
		.pfnServerPrint = pfnServerPrint,
		.pfnCmd_Args = Cmd_Args,
		.pfnCmd_Argv = Cmd_Argv,
		.pfnCmd_Argc = Cmd_Argc,
		.pfnGetAttachment = PENDING(pfnGetAttachment),
		.pfnCRC32_Init = CRC32_Init,
		.pfnCRC32_ProcessBuffer = CRC32_ProcessBuffer,
		.pfnCRC32_ProcessByte = CRC32_ProcessByte,
		.pfnCRC32_Final = pfnCRC32_Final,
		.pfnRandomLong = Com_RandomLong,
		.pfnRandomFloat = Com_RandomFloat,
		.pfnSetView = pfnSetView,
		.pfnTime = pfnTime,
		.pfnCrosshairAngle = pfnCrosshairAngle,
		.pfnEndSection = pfnEndSection,
		.pfnCvar_RegisterVariable = Cvar_RegisterVariable,
		.pfnFadeClientVolume = pfnFadeClientVolume,
		.pfnSetClientMaxspeed = pfnSetClientMaxspeed,
		.pfnCreateFakeClient = pfnCreateFakeClient,
		.pfnRunPlayerMove = pfnRunPlayerMove,
		.pfnNumberOfEntities = pfnNumberOfEntities,
		.pfnGetInfoKeyBuffer = pfnGetInfoKeyBuffer,
		.pfnInfoKeyValue = Info_ValueForKey,
		.pfnSetKeyValue = pfnSetKeyValue,
		.pfnSetClientKeyValue = pfnSetClientKeyValue,
		.pfnIsMapValid = pfnIsMapValid,
		.pfnStaticDecal = pfnStaticDecal,
		.pfnPrecacheGeneric = SV_GenericIndex,
		.pfnGetPlayerUserId = pfnGetPlayerUserId,
		.pfnBuildSoundMsg = pfnBuildSoundMsg,
		.pfnIsDedicatedServer = pfnIsDedicatedServer,
		.pfnGetPlayerNumericId = pfnGetPlayerNumericId,
		.pfnInfo_RemoveKey = Info_RemoveKey,
		.pfnGetPhysicsKeyValue = pfnGetPhysicsKeyValue,
		.pfnSetPhysicsKeyValue = pfnSetPhysicsKeyValue,
		.pfnGetPhysicsInfoString = pfnGetPhysicsInfoString,
		.pfnPrecacheEvent = pfnPrecacheEvent,
		.pfnPlaybackEvent = SV_PlaybackEventFull,
		.pfnSetFatPVS = pfnSetFatPVS,
		.pfnSetFatPAS = pfnSetFatPAS,
		.pfnCheckVisibility = pfnCheckVisibility,
		.pfnDeltaSetField = Delta_SetField,
		.pfnDeltaUnsetField = Delta_UnsetField,
		.pfnDeltaAddEncoder = Delta_AddEncoder,
		.pfnGetCurrentPlayer = pfnGetCurrentPlayer,
		.pfnCanSkipPlayer = pfnCanSkipPlayer,
		.pfnDeltaFindField = Delta_FindField,
		.pfnDeltaSetFieldByIndex = Delta_SetFieldByIndex,
		.pfnDeltaUnsetFieldByIndex = Delta_UnsetFieldByIndex,
		.pfnSetGroupMask = pfnSetGroupMask,
		.pfnCreateInstancedBaseline = pfnCreateInstancedBaseline,
		.pfnCvar_DirectSet = Cvar_DirectSet,
		.pfnForceUnmodified = pfnForceUnmodified,
		.pfnGetPlayerStats = pfnGetPlayerStats,
		.pfnAddServerCommand = Cmd_AddGameCommand,
		.pfnVoice_GetClientListening = pfnVoice_GetClientListening,
		.pfnVoice_SetClientListening = pfnVoice_SetClientListening,
		.pfnGetPlayerAuthId = pfnGetPlayerAuthId,
		.pfnGetFileSize = COM_FileSize,
		.pfnGetApproxWavePlayLen = PENDING(pfnGetApproxWavePlayLen),
		.pfnGetLocalizedStringLength = pfnGetLocalizedStringLength,
		.pfnQueryClientCvarValue = pfnQueryClientCvarValue,
		.pfnQueryClientCvarValue2 = pfnQueryClientCvarValue2,
		.CheckParm = pfnCheckParm,
	};
	// the small engine services of com_services.h
	t.pfnLoadFileForMe = COM_LoadFileForMe;
	// These are plain assignments, so unlike the list above they need not follow the order of
	// declaration.
	t.pfnFreeFile = COM_FreeFile;
	t.pfnCompareFileTime = COM_CompareFileTime;
	t.pfnGetGameDir = pfnGetGameDir;
	t.pfnCVarGetPointer = pfnCVarGetPointer;
	t.pfnSequenceGet = pfnSequenceGet;
	t.pfnSequencePickSentence = pfnSequencePickSentence;
	t.pfnIsCareerMatch = pfnIsCareerMatch;
	t.pfnRegisterTutorMessageShown = pfnRegisterTutorMessageShown;
	t.pfnGetTimesTutorMessageShown = pfnGetTimesTutorMessageShown;
	t.pfnProcessTutorMessageDecayBuffer = pfnProcessTutorMessageDecayBuffer;
	t.pfnConstructTutorMessageDecayBuffer = pfnConstructTutorMessageDecayBuffer;
	t.pfnResetTutorMessageDecayData = pfnResetTutorMessageDecayData;
	// The table is returned by value, so the local one can be finished here and still become the
	// constant below.
	return t;
}

// constinit makes the compiler reject the table if it cannot be computed at build time. It is
// therefore complete before any start-up code runs, and other files, such as the one with
// pfnBuildSoundMsg, can call through it regardless of initialisation order.
constinit const enginefuncs_t gEngfuncs = SV_EngineFuncs();
