// eiface.h — the game-library interface: the engine-function table (enginefuncs_t) handed to
// the game, the game's tables (DLL_FUNCTIONS, NEW_DLL_FUNCTIONS), the records they pass, and the
// entry points the game exports.
//
// Every table is an array of native function pointers in a fixed slot order: no slot may be
// added, removed or moved. Every entry point and table function has C linkage and the C calling
// convention, GiveFnptrsToDll too. Every 32-bit "long" of the interface (random numbers,
// private-data sizes, the CRC register) is int32_t or uint32_t, so both sides agree on both
// architectures.
//
// Game strings (string_t): a 32-bit offset from globals->pStringBase, which points at an empty
// string, so offset 0 is "". Text is base plus offset. On i386 any base-relative offset works.
// On x86-64 every string_t a game stores comes from pfnAllocString (a game may not compute
// pointer minus base itself); the engine keeps all game strings in one arena that never moves.
#pragma once
#include "custom.h"
#include "cvardef.h"
#include "edict.h"

#define INTERFACE_VERSION 140
#define NEW_DLL_FUNCTIONS_VERSION 1

typedef uint32_t CRC32_t;

typedef enum
{
	at_notice = 0,
	at_console,   // printed with developer above 0
	at_aiconsole, // developer 4 or more
	at_warning,   // developer 2 or more
	at_error,     // developer 3 or more
	at_logged,    // the server log in multiplayer
} ALERT_TYPE;

typedef enum
{
	print_console = 0,
	print_center,
	print_chat,
} PRINT_TYPE;

// How a client's copy of a file registered with pfnForceUnmodified is compared.
typedef enum
{
	force_exactfile = 0,
	force_model_samebounds,
	force_model_specifybounds,
	force_model_specifybounds_if_avail,
} FORCE_TYPE;

// Destinations of pfnMessageBegin.
#define MSGDEST_ALL 0            // all spawned clients, unreliable
#define MSGDEST_ONE 1            // the client of the given player entity, reliable
#define MSGDEST_ALL_RELIABLE 2   // all clients at least connected
#define MSGDEST_SIGNON 3         // the signon buffer while loading, else as MSGDEST_ALL_RELIABLE
#define MSGDEST_PVS 4            // spawned clients that see the origin
#define MSGDEST_PAS 5            // spawned clients that can hear the origin
#define MSGDEST_PVS_RELIABLE 6
#define MSGDEST_PAS_RELIABLE 7
#define MSGDEST_ONE_UNRELIABLE 8 // the client of the given player entity, when spawned
#define MSGDEST_SPECTATORS 9     // spectator proxies

// Flags of pfnPlaybackEvent.
#define FEV_NOTHOST 1   // not sent to the invoking client when it predicts its weapons
#define FEV_RELIABLE 2  // through the reliable channel
#define FEV_GLOBAL 4    // to everyone, without a visibility test
#define FEV_UPDATE 8    // replaces a queued event of the same index and entity
#define FEV_HOSTONLY 16 // only to the invoking client
#define FEV_SERVER 32   // set by the engine on every event it queues
#define FEV_CLIENT 64   // a client-side event: ignored by the server

// The game's trace record. The plane comes as distance then normal.
typedef struct
{
	int fAllSolid;
	int fStartSolid;
	int fInOpen;
	int fInWater;
	float flFraction;
	vec3_t vecEndPos;
	float flPlaneDist;
	vec3_t vecPlaneNormal;
	edict_t *pHit; // the world when nothing was hit
	int iHitgroup;
} TraceResult;

// One key/value pair of an entity's block in the map's entity text.
typedef struct KeyValueData_s
{
	char *szClassName;
	char *szKeyName;
	char *szValue;
	int32_t fHandled; // 0 when handed over
} KeyValueData;

// Save/restore field types.
typedef enum
{
	FIELD_FLOAT = 0,
	FIELD_STRING,
	FIELD_ENTITY,
	FIELD_CLASSPTR,
	FIELD_EHANDLE,
	FIELD_EVARS,
	FIELD_EDICT,
	FIELD_VECTOR,
	FIELD_POSITION_VECTOR,
	FIELD_POINTER,
	FIELD_INTEGER,
	FIELD_FUNCTION,
	FIELD_BOOLEAN,
	FIELD_SHORT,
	FIELD_CHARACTER,
	FIELD_TIME,
	FIELD_MODELNAME,
	FIELD_SOUNDNAME,
	FIELD_TYPECOUNT,
} FIELDTYPE;

#define FTYPEDESC_GLOBAL 0x0001 // the field belongs to a global entity's state

// One field of a record described to the game's field coder.
typedef struct
{
	FIELDTYPE fieldType;
	const char *fieldName;
	int fieldOffset; // bytes into the record
	short fieldSize; // element count
	short flags;
} TYPEDESCRIPTION;

#define MAX_LEVEL_CONNECTIONS 16

// One connection of the level to another, filled by the game's pfnParmsChangeLevel.
typedef struct
{
	char mapName[32];
	char landmarkName[32];
	edict_t *pentLandmark;
	vec3_t vecLandmarkOrigin;
} LEVELLIST;

// ENTITYTABLE.flags; bits 0 to 15 name the connections the entity travels through.
#define ENTITYTABLE_PLAYER ((int)0x80000000u) // had FL_CLIENT when saved
#define ENTITYTABLE_MOVED 0x40000000          // has left this level; not restored here
#define ENTITYTABLE_GLOBAL 0x10000000         // merged by its global name on a transition

typedef struct
{
	int id; // entity slot; 0 is the world
	edict_t *pent; // run time only
	int location;  // offset of the saved data from the start of the entity data
	int size;      // bytes saved; 0 nothing
	int flags;
	string_t classname;
} ENTITYTABLE;

// The save/restore buffer the engine owns; published in globals->pSaveData while it exists.
typedef struct saverestore_s
{
	char *pBaseData;    // start of the current region
	char *pCurrentData; // next read or write
	int size;           // bytes from pBaseData to pCurrentData
	int bufferSize;     // bytes usable from pBaseData
	int tokenSize;
	int tokenCount;
	char **pTokens;     // symbol table: slot to name, NULL for an empty slot
	int currentIndex;   // entity-table row being saved or restored
	int tableCount;
	int connectionCount;
	ENTITYTABLE *pTable;
	LEVELLIST levelList[MAX_LEVEL_CONNECTIONS];
	int fUseLandmark;
	char szLandmarkName[20];
	vec3_t vecLandmarkOffset; // added to restored positions
	float time;               // base time of the field coder
	char szCurrentMapName[32];
} SAVERESTOREDATA;

#if defined(__i386__)
static_assert(sizeof(TraceResult) == 56, "TraceResult layout");
static_assert(sizeof(KeyValueData) == 16, "KeyValueData layout");
static_assert(sizeof(TYPEDESCRIPTION) == 16, "TYPEDESCRIPTION layout");
static_assert(sizeof(LEVELLIST) == 80, "LEVELLIST layout");
static_assert(sizeof(ENTITYTABLE) == 24, "ENTITYTABLE layout");
static_assert(sizeof(SAVERESTOREDATA) == 1396, "SAVERESTOREDATA layout");
TALV_OFFSET(TraceResult, pHit, 48);
TALV_OFFSET(SAVERESTOREDATA, levelList, 44);
TALV_OFFSET(SAVERESTOREDATA, fUseLandmark, 1324);
TALV_OFFSET(SAVERESTOREDATA, time, 1360);
#endif

struct clientdata_s;
struct delta_s;
struct entity_state_s;
struct netadr_s;
struct playermove_s;
struct sentenceEntry_s;
struct sequenceEntry_s;
struct usercmd_s;
struct weapon_data_s;

// A delta table's conditional encoder: marks fields inactive for one pair of records.
typedef void (*pfnDeltaEncode)(struct delta_s *pFields, const unsigned char *from,
	const unsigned char *to);

typedef struct enginefuncs_s
{
	int (*pfnPrecacheModel)(const char *s);
	int (*pfnPrecacheSound)(const char *s);
	void (*pfnSetModel)(edict_t *e, const char *m);
	int (*pfnModelIndex)(const char *m);
	int (*pfnModelFrames)(int modelIndex);
	void (*pfnSetSize)(edict_t *e, const float *rgflMin, const float *rgflMax);
	void (*pfnChangeLevel)(const char *s1, const char *s2);
	void (*pfnGetSpawnParms)(edict_t *ent);
	void (*pfnSaveSpawnParms)(edict_t *ent);
	float (*pfnVecToYaw)(const float *rgflVector);
	void (*pfnVecToAngles)(const float *rgflVectorIn, float *rgflVectorOut);
	void (*pfnMoveToOrigin)(edict_t *ent, const float *pflGoal, float dist, int iMoveType);
	void (*pfnChangeYaw)(edict_t *ent);
	void (*pfnChangePitch)(edict_t *ent);
	edict_t *(*pfnFindEntityByString)(edict_t *pEdictStartSearchAfter, const char *pszField,
		const char *pszValue);
	int (*pfnGetEntityIllum)(edict_t *pEnt);
	edict_t *(*pfnFindEntityInSphere)(edict_t *pEdictStartSearchAfter, const float *org, float rad);
	edict_t *(*pfnFindClientInPVS)(edict_t *pEdict);
	edict_t *(*pfnEntitiesInPVS)(edict_t *pplayer);
	void (*pfnMakeVectors)(const float *rgflVector);
	void (*pfnAngleVectors)(const float *rgflVector, float *forward, float *right, float *up);
	edict_t *(*pfnCreateEntity)(void);
	void (*pfnRemoveEntity)(edict_t *e);
	edict_t *(*pfnCreateNamedEntity)(string_t className);
	void (*pfnMakeStatic)(edict_t *ent);
	int (*pfnEntIsOnFloor)(edict_t *e);
	int (*pfnDropToFloor)(edict_t *e);
	int (*pfnWalkMove)(edict_t *ent, float yaw, float dist, int iMode);
	void (*pfnSetOrigin)(edict_t *e, const float *rgflOrigin);
	void (*pfnEmitSound)(edict_t *entity, int channel, const char *sample, float volume,
		float attenuation, int fFlags, int pitch);
	void (*pfnEmitAmbientSound)(edict_t *entity, const float *pos, const char *samp, float vol,
		float attenuation, int fFlags, int pitch);
	void (*pfnTraceLine)(const float *v1, const float *v2, int fNoMonsters, edict_t *pentToSkip,
		TraceResult *ptr);
	void (*pfnTraceToss)(edict_t *pent, edict_t *pentToIgnore, TraceResult *ptr);
	int (*pfnTraceMonsterHull)(edict_t *pEdict, const float *v1, const float *v2, int fNoMonsters,
		edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnTraceHull)(const float *v1, const float *v2, int fNoMonsters, int hullNumber,
		edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnTraceModel)(const float *v1, const float *v2, int hullNumber, edict_t *pent,
		TraceResult *ptr);
	const char *(*pfnTraceTexture)(edict_t *pTextureEntity, const float *v1, const float *v2);
	void (*pfnTraceSphere)(const float *v1, const float *v2, int fNoMonsters, float radius,
		edict_t *pentToSkip, TraceResult *ptr);
	void (*pfnGetAimVector)(edict_t *ent, float speed, float *rgflReturn);
	void (*pfnServerCommand)(const char *str);
	void (*pfnServerExecute)(void);
	void (*pfnClientCommand)(edict_t *pEdict, const char *szFmt, ...) TALV_PRINTF(2, 3);
	void (*pfnParticleEffect)(const float *org, const float *dir, float color, float count);
	void (*pfnLightStyle)(int style, const char *val);
	int (*pfnDecalIndex)(const char *name);
	int (*pfnPointContents)(const float *rgflVector);
	void (*pfnMessageBegin)(int msg_dest, int msg_type, const float *pOrigin, edict_t *ed);
	void (*pfnMessageEnd)(void);
	void (*pfnWriteByte)(int iValue);
	void (*pfnWriteChar)(int iValue);
	void (*pfnWriteShort)(int iValue);
	void (*pfnWriteLong)(int iValue);
	void (*pfnWriteAngle)(float flValue);
	void (*pfnWriteCoord)(float flValue);
	void (*pfnWriteString)(const char *sz);
	void (*pfnWriteEntity)(int iValue);
	void (*pfnCVarRegister)(cvar_t *pCvar);
	float (*pfnCVarGetFloat)(const char *szVarName);
	const char *(*pfnCVarGetString)(const char *szVarName);
	void (*pfnCVarSetFloat)(const char *szVarName, float flValue);
	void (*pfnCVarSetString)(const char *szVarName, const char *szValue);
	void (*pfnAlertMessage)(ALERT_TYPE atype, const char *szFmt, ...) TALV_PRINTF(2, 3);
	void (*pfnEngineFprintf)(void *pfile, const char *szFmt, ...) TALV_PRINTF(2, 3); // a FILE *
	void *(*pfnPvAllocEntPrivateData)(edict_t *pEdict, int32_t cb);
	void *(*pfnPvEntPrivateData)(edict_t *pEdict);
	void (*pfnFreeEntPrivateData)(edict_t *pEdict);
	const char *(*pfnSzFromIndex)(string_t iString);
	string_t (*pfnAllocString)(const char *szValue);
	entvars_t *(*pfnGetVarsOfEnt)(edict_t *pEdict);
	edict_t *(*pfnPEntityOfEntOffset)(int iEntOffset);
	int (*pfnEntOffsetOfPEntity)(const edict_t *pEdict); // bytes from slot 0
	int (*pfnIndexOfEdict)(const edict_t *pEdict);
	edict_t *(*pfnPEntityOfEntIndex)(int iEntIndex);
	edict_t *(*pfnFindEntityByVars)(entvars_t *pvars);
	void *(*pfnGetModelPtr)(edict_t *pEdict);
	int (*pfnRegUserMsg)(const char *pszName, int iSize);
	void (*pfnAnimationAutomove)(const edict_t *pEdict, float flTime);
	void (*pfnGetBonePosition)(const edict_t *pEdict, int iBone, float *rgflOrigin,
		float *rgflAngles);
	void *(*pfnFunctionFromName)(const char *pName); // by the game library's export names
	const char *(*pfnNameForFunction)(void *function);
	void (*pfnClientPrintf)(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg);
	void (*pfnServerPrint)(const char *szMsg);
	const char *(*pfnCmd_Args)(void);
	const char *(*pfnCmd_Argv)(int argc);
	int (*pfnCmd_Argc)(void);
	void (*pfnGetAttachment)(const edict_t *pEdict, int iAttachment, float *rgflOrigin,
		float *rgflAngles);
	void (*pfnCRC32_Init)(CRC32_t *pulCRC);
	void (*pfnCRC32_ProcessBuffer)(CRC32_t *pulCRC, const void *p, int len);
	void (*pfnCRC32_ProcessByte)(CRC32_t *pulCRC, unsigned char ch);
	CRC32_t (*pfnCRC32_Final)(CRC32_t pulCRC);
	int32_t (*pfnRandomLong)(int32_t lLow, int32_t lHigh);
	float (*pfnRandomFloat)(float flLow, float flHigh);
	void (*pfnSetView)(const edict_t *pClient, const edict_t *pViewent);
	float (*pfnTime)(void);
	void (*pfnCrosshairAngle)(const edict_t *pClient, float pitch, float yaw);
	byte *(*pfnLoadFileForMe)(const char *filename, int *pLength); // freed with pfnFreeFile
	void (*pfnFreeFile)(void *buffer);
	void (*pfnEndSection)(const char *pszSectionName);
	int (*pfnCompareFileTime)(const char *filename1, const char *filename2, int *iCompare);
	void (*pfnGetGameDir)(char *szGetGameDir); // the buffer holds 64 bytes
	void (*pfnCvar_RegisterVariable)(cvar_t *variable);
	void (*pfnFadeClientVolume)(const edict_t *pEdict, int fadePercent, int fadeOutSeconds,
		int holdTime, int fadeInSeconds);
	void (*pfnSetClientMaxspeed)(const edict_t *pEdict, float fNewMaxspeed);
	edict_t *(*pfnCreateFakeClient)(const char *netname);
	void (*pfnRunPlayerMove)(edict_t *fakeclient, const float *viewangles, float forwardmove,
		float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec);
	int (*pfnNumberOfEntities)(void);
	char *(*pfnGetInfoKeyBuffer)(edict_t *e);
	const char *(*pfnInfoKeyValue)(const char *infobuffer, const char *key);
	void (*pfnSetKeyValue)(char *infobuffer, const char *key, const char *value);
	void (*pfnSetClientKeyValue)(int clientIndex, char *infobuffer, const char *key,
		const char *value);
	int (*pfnIsMapValid)(const char *filename);
	void (*pfnStaticDecal)(const float *origin, int decalIndex, int entityIndex, int modelIndex);
	int (*pfnPrecacheGeneric)(const char *s);
	int (*pfnGetPlayerUserId)(edict_t *e);
	void (*pfnBuildSoundMsg)(edict_t *entity, int channel, const char *sample, float volume,
		float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float *pOrigin,
		edict_t *ed);
	int (*pfnIsDedicatedServer)(void);
	cvar_t *(*pfnCVarGetPointer)(const char *szVarName);
	uint32_t (*pfnGetPlayerNumericId)(edict_t *e);
	qboolean (*pfnInfo_RemoveKey)(char *s, const char *key);
	const char *(*pfnGetPhysicsKeyValue)(const edict_t *pClient, const char *key);
	void (*pfnSetPhysicsKeyValue)(const edict_t *pClient, const char *key, const char *value);
	const char *(*pfnGetPhysicsInfoString)(const edict_t *pClient);
	unsigned short (*pfnPrecacheEvent)(int type, const char *psz);
	void (*pfnPlaybackEvent)(int flags, const edict_t *pInvoker, unsigned short eventindex,
		float delay, const float *origin, const float *angles, float fparam1, float fparam2,
		int iparam1, int iparam2, int bparam1, int bparam2);
	unsigned char *(*pfnSetFatPVS)(const float *org);
	unsigned char *(*pfnSetFatPAS)(const float *org);
	int (*pfnCheckVisibility)(const edict_t *entity, unsigned char *pset);
	void (*pfnDeltaSetField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaUnsetField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaAddEncoder)(const char *name, pfnDeltaEncode conditionalencode);
	int (*pfnGetCurrentPlayer)(void);
	int (*pfnCanSkipPlayer)(const edict_t *player);
	int (*pfnDeltaFindField)(struct delta_s *pFields, const char *fieldname);
	void (*pfnDeltaSetFieldByIndex)(struct delta_s *pFields, int fieldNumber);
	void (*pfnDeltaUnsetFieldByIndex)(struct delta_s *pFields, int fieldNumber);
	void (*pfnSetGroupMask)(int mask, int op);
	int (*pfnCreateInstancedBaseline)(string_t classname, struct entity_state_s *baseline);
	void (*pfnCvar_DirectSet)(cvar_t *var, const char *value);
	void (*pfnForceUnmodified)(FORCE_TYPE type, const float *mins, const float *maxs,
		const char *filename);
	void (*pfnGetPlayerStats)(const edict_t *pClient, int *ping, int *packet_loss);
	void (*pfnAddServerCommand)(const char *cmd_name, void (*function)(void));
	qboolean (*pfnVoice_GetClientListening)(int iReceiver, int iSender);
	qboolean (*pfnVoice_SetClientListening)(int iReceiver, int iSender, qboolean bListen);
	const char *(*pfnGetPlayerAuthId)(edict_t *e);
	struct sequenceEntry_s *(*pfnSequenceGet)(const char *fileName, const char *entryName);
	struct sentenceEntry_s *(*pfnSequencePickSentence)(const char *groupName, int pickMethod,
		int *picked);
	int (*pfnGetFileSize)(const char *filename);
	unsigned int (*pfnGetApproxWavePlayLen)(const char *filepath); // milliseconds
	int (*pfnIsCareerMatch)(void);
	int (*pfnGetLocalizedStringLength)(const char *label);
	void (*pfnRegisterTutorMessageShown)(int mid);
	int (*pfnGetTimesTutorMessageShown)(int mid);
	void (*pfnProcessTutorMessageDecayBuffer)(int *buffer, int bufferLength);
	void (*pfnConstructTutorMessageDecayBuffer)(int *buffer, int bufferLength);
	void (*pfnResetTutorMessageDecayData)(void);
	void (*pfnQueryClientCvarValue)(const edict_t *player, const char *cvarName);
	void (*pfnQueryClientCvarValue2)(const edict_t *player, const char *cvarName, int requestID);
	int (*CheckParm)(const char *parm, char **ppnext); // command-line position, 0 when absent
} enginefuncs_t;

typedef struct
{
	void (*pfnGameInit)(void);
	int (*pfnSpawn)(edict_t *pent); // -1: remove the entity
	void (*pfnThink)(edict_t *pent);
	void (*pfnUse)(edict_t *pentUsed, edict_t *pentOther);
	void (*pfnTouch)(edict_t *pentTouched, edict_t *pentOther);
	void (*pfnBlocked)(edict_t *pentBlocked, edict_t *pentOther);
	void (*pfnKeyValue)(edict_t *pentKeyvalue, KeyValueData *pkvd);
	void (*pfnSave)(edict_t *pent, SAVERESTOREDATA *pSaveData);
	int (*pfnRestore)(edict_t *pent, SAVERESTOREDATA *pSaveData, int globalEntity); // < 0 failed
	void (*pfnSetAbsBox)(edict_t *pent); // sets absmin and absmax
	void (*pfnSaveWriteFields)(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData,
		TYPEDESCRIPTION *pFields, int fieldCount);
	void (*pfnSaveReadFields)(SAVERESTOREDATA *pSaveData, const char *pname, void *pBaseData,
		TYPEDESCRIPTION *pFields, int fieldCount);
	void (*pfnSaveGlobalState)(SAVERESTOREDATA *pSaveData);
	void (*pfnRestoreGlobalState)(SAVERESTOREDATA *pSaveData);
	void (*pfnResetGlobalState)(void);
	// False refuses the client; a reason goes into szRejectReason (the engine's 256 bytes).
	qboolean (*pfnClientConnect)(edict_t *pEntity, const char *pszName, const char *pszAddress,
		char *szRejectReason);
	void (*pfnClientDisconnect)(edict_t *pEntity);
	void (*pfnClientKill)(edict_t *pEntity);
	void (*pfnClientPutInServer)(edict_t *pEntity);
	void (*pfnClientCommand)(edict_t *pEntity);
	void (*pfnClientUserInfoChanged)(edict_t *pEntity, char *infobuffer);
	void (*pfnServerActivate)(edict_t *pEdictList, int edictCount, int clientMax);
	void (*pfnServerDeactivate)(void);
	void (*pfnPlayerPreThink)(edict_t *pEntity);
	void (*pfnPlayerPostThink)(edict_t *pEntity);
	void (*pfnStartFrame)(void);
	void (*pfnParmsNewLevel)(void);
	void (*pfnParmsChangeLevel)(void); // fills the connections of globals->pSaveData
	const char *(*pfnGetGameDescription)(void);
	void (*pfnPlayerCustomization)(edict_t *pEntity, customization_t *pCustom);
	void (*pfnSpectatorConnect)(edict_t *pEntity);
	void (*pfnSpectatorDisconnect)(edict_t *pEntity);
	void (*pfnSpectatorThink)(edict_t *pEntity);
	void (*pfnSys_Error)(const char *error_string);
	void (*pfnPM_Move)(struct playermove_s *ppmove, qboolean server);
	void (*pfnPM_Init)(struct playermove_s *ppmove);
	char (*pfnPM_FindTextureType)(const char *name);
	void (*pfnSetupVisibility)(edict_t *pViewEntity, edict_t *pClient, unsigned char **pvs,
		unsigned char **pas);
	void (*pfnUpdateClientData)(const edict_t *ent, int sendweapons, struct clientdata_s *cd);
	// Non-zero: the state is sent.
	int (*pfnAddToFullPack)(struct entity_state_s *state, int e, edict_t *ent, edict_t *host,
		int hostflags, int player, unsigned char *pSet);
	void (*pfnCreateBaseline)(int player, int eindex, struct entity_state_s *baseline,
		edict_t *entity, int playermodelindex, vec3_t player_mins, vec3_t player_maxs);
	void (*pfnRegisterEncoders)(void);
	int (*pfnGetWeaponData)(edict_t *player, struct weapon_data_s *info); // 64 records
	void (*pfnCmdStart)(const edict_t *player, const struct usercmd_s *cmd,
		unsigned int random_seed);
	void (*pfnCmdEnd)(const edict_t *player);
	// Non-zero: handled; *response_buffer_size comes in as the buffer size and goes out as the
	// length of the answer.
	int (*pfnConnectionlessPacket)(const struct netadr_s *net_from, const char *args,
		char *response_buffer, int *response_buffer_size);
	int (*pfnGetHullBounds)(int hullnumber, float *mins, float *maxs); // non-zero: valid
	void (*pfnCreateInstancedBaselines)(void);
	int (*pfnInconsistentFile)(const edict_t *player, const char *filename,
		char *disconnect_message);
	int (*pfnAllowLagCompensation)(void);
} DLL_FUNCTIONS;

typedef struct
{
	void (*pfnOnFreeEntPrivateData)(edict_t *pEnt);
	void (*pfnGameShutdown)(void);
	int (*pfnShouldCollide)(edict_t *pentTouched, edict_t *pentOther); // 0: no collision
	void (*pfnCvarValue)(const edict_t *pEnt, const char *value);
	void (*pfnCvarValue2)(const edict_t *pEnt, int requestID, const char *cvarName,
		const char *value);
} NEW_DLL_FUNCTIONS;

static_assert(sizeof(enginefuncs_t) == 158 * sizeof(void (*)(void)), "enginefuncs_t slots");
static_assert(sizeof(DLL_FUNCTIONS) == 50 * sizeof(void (*)(void)), "DLL_FUNCTIONS slots");
static_assert(sizeof(NEW_DLL_FUNCTIONS) == 5 * sizeof(void (*)(void)), "NEW_DLL_FUNCTIONS slots");

// The game library's exports. GiveFnptrsToDll is required and called first; then GetEntityAPI2
// (version in and out) or GetEntityAPI (version by value); GetNewDLLFunctions is optional. A
// zero result refuses. SV_SaveGameComment, optional, writes the comment of a saved game.
typedef void (*GIVEFNPTRSTODLL)(enginefuncs_t *pengfuncsFromEngine, globalvars_t *pGlobals);
typedef int (*APIFUNCTION)(DLL_FUNCTIONS *pFunctionTable, int interfaceVersion);
typedef int (*APIFUNCTION2)(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion);
typedef int (*NEW_DLL_FUNCTIONS_FN)(NEW_DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion);
typedef void (*SAVEGAMECOMMENTFUNC)(char *pszBuffer, int iSizeBuffer);

TALV_EXTERN_C TALV_EXPORT void GiveFnptrsToDll(enginefuncs_t *pengfuncsFromEngine,
	globalvars_t *pGlobals);
TALV_EXTERN_C TALV_EXPORT int GetEntityAPI(DLL_FUNCTIONS *pFunctionTable, int interfaceVersion);
TALV_EXTERN_C TALV_EXPORT int GetEntityAPI2(DLL_FUNCTIONS *pFunctionTable, int *interfaceVersion);
TALV_EXTERN_C TALV_EXPORT int GetNewDLLFunctions(NEW_DLL_FUNCTIONS *pFunctionTable,
	int *interfaceVersion);
TALV_EXTERN_C TALV_EXPORT void SV_SaveGameComment(char *pszBuffer, int iSizeBuffer);

// The text of a game string, as every engine reader computes it.
static inline const char *GameString(const globalvars_t *globals, string_t value)
{
	return (const char *)((uintptr_t)globals->pStringBase + (uintptr_t)(intptr_t)value);
}

// A game string for text that outlives every use of it, without a copy where that is possible:
// on i386 the offset from the base; on x86-64 the text may lie beyond the reach of 32 bits, so
// it is copied into the engine's arena through pfnAllocString.
static inline string_t GameMakeString(const enginefuncs_t *engfuncs, const globalvars_t *globals,
	const char *text)
{
#if defined(__x86_64__)
	(void)globals;
	return engfuncs->pfnAllocString(text);
#else
	(void)engfuncs;
	return (string_t)((uintptr_t)text - (uintptr_t)globals->pStringBase);
#endif
}
