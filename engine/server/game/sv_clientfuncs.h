// sv_clientfuncs.h — the engine functions that reach connected clients (print, view, crosshair,
// volume fade, speed limit, identities, statistics, info strings, voice routing, cvar queries)
// and change levels; with the client text and id helpers the connection layer shares.
#pragma once
#include "eiface.h"
#include "sv_state.h"

// Text for one client (its reliable stream) unless it is a bot or asked for less.
void SV_ClientPrintf(sv_client_t *cl, int level, const char *fmt, ...) TALV_PRINTF(3, 4);
// The text of a client's id ("ZIROV_...", "UNKNOWN") in a static buffer; "" for NULL.
const char *SV_GetClientIDString(sv_client_t *cl);
// The clamped speed limit into the player entity and the "maxspd" of its physics info.
void SV_SetClientMaxspeed(sv_client_t *cl, float speed);
// What a level change asks of the send loop before it is queued: skip the clients' updates.
// Set by the connection layer.
void SV_SetSkipUpdatesHook(void (*hook)(void));

// Engine functions of the game's table.
void pfnChangeLevel(const char *s1, const char *s2); // one per map spawn, at most every half second
void pfnGetSpawnParms(edict_t *ent);                 // always a host error
void pfnSaveSpawnParms(edict_t *ent);                // always a host error
void pfnEndSection(const char *pszSectionName);
void pfnClientCommand(edict_t *pEdict, const char *szFmt, ...) TALV_PRINTF(2, 3);
void pfnClientPrintf(edict_t *pEdict, PRINT_TYPE ptype, const char *szMsg);
void pfnSetView(const edict_t *pClient, const edict_t *pViewent);
void pfnCrosshairAngle(const edict_t *pClient, float pitch, float yaw);
void pfnFadeClientVolume(const edict_t *pEdict, int fadePercent, int fadeOutSeconds, int holdTime,
	int fadeInSeconds);
void pfnSetClientMaxspeed(const edict_t *pEdict, float fNewMaxspeed);
// The local info for no entity, the server info for the world, a player's user info; else a
// scratch buffer of MAX_INFO_STRING bytes.
char *pfnGetInfoKeyBuffer(edict_t *e);
void pfnSetKeyValue(char *infobuffer, const char *key, const char *value);
void pfnSetClientKeyValue(int clientIndex, char *infobuffer, const char *key, const char *value);
int pfnGetPlayerUserId(edict_t *e);
uint32_t pfnGetPlayerNumericId(edict_t *e);
const char *pfnGetPhysicsKeyValue(const edict_t *pClient, const char *key);
void pfnSetPhysicsKeyValue(const edict_t *pClient, const char *key, const char *value);
const char *pfnGetPhysicsInfoString(const edict_t *pClient);
int pfnCanSkipPlayer(const edict_t *player);
void pfnGetPlayerStats(const edict_t *pClient, int *ping, int *packet_loss);
qboolean pfnVoice_GetClientListening(int iReceiver, int iSender);
qboolean pfnVoice_SetClientListening(int iReceiver, int iSender, qboolean bListen);
// One of eight rotating buffers: the eight latest answers stay valid.
const char *pfnGetPlayerAuthId(edict_t *e);
void pfnQueryClientCvarValue(const edict_t *player, const char *cvarName);
void pfnQueryClientCvarValue2(const edict_t *player, const char *cvarName, int requestID);
