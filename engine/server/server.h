// server.h — the entry points of the connection layer (engine/server/connections): registration,
// the ban lists, the server log, the server frame, out-of-band packets and client slots. The
// server's records are sv_state.h, the game library's side sv_game.h (engine/server/game).
#pragma once
#include "common.h"
#include "cvar.h"
#include "fs_int.h"
#include "host_error.h"
#include "net_ws.h"
#include "netchan.h"
#include "protocol.h"
#include "sv_clientfuncs.h"
#include "sv_game.h"
#include "sv_state.h"

// The server log's variables (sv_log.cpp).
extern convar_t *mp_logfile, *mp_logecho, *sv_log_singleplayer, *sv_log_onefile;

// Registers the server's commands and variables; once per run, before the game library loads.
void SV_Init(void);

// Ban lists. The checks drop the expired bans they meet.
// Registers the ban commands (banid, addip, listid, writeid, ...).
void SV_InitFilter(void);
// Frees both ban lists.
void SV_ShutdownFilter(void);
// Registers map and startdefaultmap.
void SV_InitOperatorCommands(void);
// A recovered error ended whatever "map" was running: its configuration is no longer running.
void SV_ResetMapCommand(void);
// True when an address ban covers addr.
qboolean SV_CheckIP(const netadr_t *addr);
// True when a ban's id and id agree over the shorter of the two, so a prefix covers every id.
qboolean SV_CheckID(const char *id);
// Removes the ban on exactly that id.
void SV_RemoveID(const char *id);
// Removes the ban on exactly that address and mask.
void SV_RemoveIP(uint32_t ip, uint32_t mask);
// A dotted address with an optional mask, both in network order; "10.1" is 10.1.0.0/255.255.0.0.
// False when str does not begin with a digit; each octet keeps its low 8 bits.
qboolean StringToIP(const char *str, const char *maskstr, uint32_t *outip, uint32_t *outmask);

// The server log: "logs/LMMDDnnn.log" per map, the console and a remote copy over UDP.
// Registers mp_logfile, mp_logecho, sv_log_singleplayer and sv_log_onefile.
void Log_InitCvars(void);
// One time-stamped line, control bytes blanked: to the log address, and while "log on" in a
// multiplayer game (or with sv_log_singleplayer) to the console and the log file.
void Log_Printf(const char *fmt, ...) TALV_PRINTF(1, 2);
// Logs every server-notify cvar, protected values masked, while logging is on.
void Log_PrintServerVars(void);
// While logging is on, opens the first free number of the day (under logsdir when it is set);
// with sv_log_onefile an open file stays. When no number is free, logging turns off.
void Log_Open(void);
// Closes the log file, if one is open, after a last line.
void Log_Close(void);
// log <on|off>.
void SV_ServerLog_f(void);
// logaddress <ip> <port>: a copy of every log line goes there.
void SV_SetLogAddress_f(void);

// The server frame (sv_frame.cpp). Until a server has been started only rcon is acted on.
// Timeouts, the command clock, packets, pings, changed server info and the simulation step.
void Host_ServerFrame(void);
// Takes up to 1024 datagrams: out-of-band ones, client packets, and split parts (answered with
// "disconnect"); banned addresses get nothing.
void SV_ReadPackets(void);
// Frees zombies after zombietime, drops clients silent for sv_timeout (not over loopback) and
// unpauses a server that nobody is left on.
void SV_CheckTimeouts(void);
// Once a second, brings each client's command clock back within clockwindow of real time; a
// client that runs ahead has its moves held back.
void SV_CheckCmdTimes(void);
// Updates the ping of every spawned client.
void SV_CalcPings(void);
// When a server-info cvar changed, queues the changed ones for every client.
void SV_UpdateServerInfo(void);
// A Cvar_LookupVars callback: queues a changed server-info cvar for every client.
void pfnUpdateServerInfo(const char *key, const void *value, const char *unused, void *unused2);
// Whether the world runs: always with sv_forcesimulating, else while a player is spawned and
// neither a pause nor the players-only flag holds it.
qboolean SV_IsSimulating(void);
// Advances sv.time by the frame time while simulating.
void SV_RunGameFrame(void);
// Ends the running server, if any: the final message to the clients (a "changing" with reconnect),
// the running level deactivated, then every slot and the per-map state are cleared.
void SV_Shutdown(qboolean reconnect);
// Sends message and a disconnect (or, with reconnect, svc_changing) twice to every human client.
void SV_FinalMessage(const char *message, qboolean reconnect);
// True when a client is spawned.
qboolean SV_HasActivePlayers(void);
// The percentage of the last 64 frames the client did not acknowledge; 0 for bots.
int SV_CalcPacketLoss(sv_client_t *cl);
// Reports a file that a client uploaded.
void SV_ProcessFile(sv_client_t *cl, const char *filename);

// The life of a map (sv_init.cpp).
// Starts the server game (or restarts it, the clients told to reconnect): game mode, client slots,
// network. False when the game library cannot be loaded.
qboolean SV_InitGame(void);
// Loads a map: the game start, the world and its submodels in the model table, state loading.
qboolean SV_SpawnServer(const char *mapname, const char *startspot);
// Spawns the level's entities, then frees those marked FL_KILLME.
void SV_LevelInit(const char *mapname, const char *oldlevel, const char *landmark, qboolean loadgame);
// Puts the spawned level into play: extra precaches, the game's activation, settling frames.
void SV_ActivateServer(void);
// Ends the running level: every entity slot and game string goes.
void SV_DeactivateServer(void);
// The host's new game on mapname; true when the level runs afterwards.
qboolean SV_NewGame(const char *mapname, qboolean loadgame);
qboolean SV_Active(void);
// In a one-player game, the next frame writes a malformed message.
void SV_ForceError(void);
// text as one quoted console word in out; false for a control character (a line end would start
// a command of its own) or when out is too small.
qboolean SV_QuoteWord(const char *text, char *out, size_t size);

// Out-of-band packets, the connect handshake and rcon (sv_oob.cpp).
extern int g_userid; // the next client's user id; never reset while the program runs
// Serves one out-of-band packet (msg read from its start) unless its sender is banned; queries
// whose answer outgrows them are budgeted per address.
void SV_ConnectionlessPacket(netadr_t from, sizebuf_t *msg);
// Sends the sender its open challenge, or a new random one in the oldest slot.
void SV_GetChallenge(netadr_t from);
// The tokenized "connect": version, infos, devices, id, challenge and password are checked, then
// the client gets a slot or a refusal that ends with "disconnect".
void SV_DirectConnect(netadr_t from);
// True when the input devices are allowed and the client id is valid and not banned (an id is
// needed except over loopback); when false, the refusal has been sent.
qboolean SV_ProcessUserAgent(netadr_t from, const char *useragent);
// rcon: runs the words after the password when it matches, the output going back to from; bad
// passwords are budgeted per address.
void SV_RemoteCommand(netadr_t from, sizebuf_t *msg);
// The "info" answer; nothing for a stopped or single-player server, "wrong version" for another
// protocol.
void SV_Info(netadr_t from, int protocolVersion);
// The "netinfo" answer of type 1 to 4 for the tokenized query; nothing for another protocol.
void SV_BuildNetAnswer(netadr_t from);
// The 'I' answer of a "TSource" query.
void SV_TSourceEngineQuery(netadr_t from);
// The server info, then frags, ping and quoted name of each client, in a static 4095-character
// buffer.
const char *SV_StatusString(void);
// True when rcon_password is set and the second token matches it.
qboolean Rcon_Validate(void);
// Every printed text passes here; the active redirect collects it and sends whole lines.
void Rcon_Print(const char *text);
// Sends collected text: RD_CLIENT into the current client's reliable message, else an
// out-of-band print to adr; nothing for a bot.
void SV_FlushRedirect(netadr_t adr, rdtype_t dest, char *buf);
// Collects printed text in buffer for target until SV_EndRedirect; a bad argument starts none.
void SV_BeginRedirect(netadr_t adr, rdtype_t target, char *buffer, size_t buffersize, rdflush_t flush);
// Sends what is left and ends the redirect, unless "redirect" still waits for lines.
void SV_EndRedirect(void);
// Copies text for the console or the log with every control byte turned into '?'.
void SV_CleanText(const char *in, char *out, size_t size);
// Whether one more message that a single packet can cause may be printed this second.
qboolean SV_ReportAllowed(void);

// Client slots and the messages of clients (sv_client.cpp).
// Applies a client's new userinfo (valid, and not faster than the penalty allows): the name, the
// address, the rates and the payload. A refused one is ignored.
void SV_UserinfoChanged(sv_client_t *cl, const char *uinfo);
// The used slot with that user id, or with exactly that name; NULL when there is none.
// Both return NULL for a negative id or an empty name.
sv_client_t *SV_ClientById(int id);
sv_client_t *SV_ClientByName(const char *name);
// Makes cl, a slot of svs.clients, the current player.
void SV_SetCurrentClient(sv_client_t *cl);
// The frame of the datagram with that channel sequence.
client_frame_t *SV_Frame(sv_client_t *cl, int sequence);
// Milliseconds averaged over the last 16 acknowledged frames that have one; 0 for bots.
int SV_CalcPing(sv_client_t *cl);
// The latency in seconds for lag compensation over sv_unlagsamples frames; 0 when unknown or
// too jittery.
float SV_CalcClientTime(sv_client_t *cl);
// True at most every two seconds per client.
qboolean SV_ShouldUpdatePing(sv_client_t *cl);
// Parses the clc_ messages of a client packet; a bad opcode or an overflow drops the client.
void SV_ExecuteClientMessage(sv_client_t *cl, sizebuf_t *msg);
// Reads a clc_move and runs its commands, replaying lost ones; too many commands drop the client,
// a bad checksum ignores them.
void SV_ParseClientMove(sv_client_t *cl, sizebuf_t *msg);
// The client's time base: server time at the end of this frame less the commands about to run.
void SV_EstablishTimeBase(sv_client_t *cl, const usercmd_t *cmds, int dropped, int numbackup, int numcmds);
// A bot in the first free slot, admitted by the game; NULL when there is no slot or it is refused.
edict_t *SV_FakeConnect(const char *netname);
// A direct download request: queues the named file when sv_allow_fragment allows it, else drops
// the client.
void SV_ParseResourceList(sv_client_t *cl, sizebuf_t *msg);
// Both print a client's answer to a cvar query as clean text.
void SV_ParseCvarValue(sv_client_t *cl, sizebuf_t *msg);
void SV_ParseCvarValue2(sv_client_t *cl, sizebuf_t *msg);
// Turns a client into a zombie: queues svc_disconnect, ends a redirect to it, frees its frames and
// fragments and tells the others.
void SV_DropClient(sv_client_t *drop);
// Frees a slot's frames and fragments; full clears it whole, else it becomes a nameless zombie.
void SV_CleanupClient(sv_client_t *cl, qboolean full);
// The client's "disconnect": drops it.
void SV_Disconnect_f(sv_client_t *cl);
// Writes svc_updateuserinfo for a slot: its userinfo without private keys, or that it is vacated.
void SV_FullClientUpdate(sv_client_t *cl, sizebuf_t *msg);
// Marks the userinfo of every active client to be sent again.
void SV_RefreshUserinfo(void);
// Flips sv.paused, shows msg (when given) to everyone and queues svc_setpause for every client.
void SV_TogglePause(const char *msg);
// The game's admission of a client at "new" (its reason under "rejmsg" in userinfo); true to let
// it in.
qboolean SV_ClientConnect(edict_t *ent, char *uinfo);

// Sign-on and client string commands (sv_signon.cpp).
// Everyone's userinfo again at cl's request ("fullupdate", impulse 204), throttled by its
// full-update penalty; false when refused.
qboolean SV_RefreshUserinfoFor(sv_client_t *cl);
// Runs one client text command: the sign-on steps and the few in-game commands, else the game's.
void SV_ExecuteClientCommand(sv_client_t *cl, const char *s);
// "begin": the player entity enters the game and the signon data go to the client.
void SV_PutClientInServer(sv_client_t *cl);
// The downloadable files of the map: the precached ones that exist, "reslist.txt", "maps/%s.res".
void SV_UpdateResourceList(void);
void SV_ParseResListFile(resourcelist_t *reslist, const char *name);
void SV_AppendToResourceList(resourcelist_t *reslist, resourcetype_t type, const char *file);
void SV_PurgeResourceListCache(void);
// The resource and consistency message of "sendres" (sv_custom.cpp).
void SV_SendResources(sizebuf_t *msg);
void SV_SendConsistencyList(sizebuf_t *msg);

// Text on the console and for every spawned client that asked for level or less; nothing
// without a level.
void SV_BroadcastPrintf(int level, const char *fmt, ...) TALV_PRINTF(2, 3);
// The frame's shared data to every client, then a packet to each client that is due (sv_send.cpp).
void SV_SendClientMessages(void);
// Marks every connected or spawned slot due, then runs the send loop.
void SV_SendMessagesToAll(void);
// Every spawned human skips its next datagram (a level change is coming).
void SV_SkipUpdates(void);
// At a level change: bots are dropped, spawned humans go back to connected; every reliable
// message is emptied.
void SV_InactivateClients(void);
// The shared ring of snapshot states: maxplayers x 128 frames x 64 states, from the game start to
// the shutdown.
void SV_AllocPacketEntities(int maxplayers);
void SV_FreePacketEntities(void);
// The snapshot pieces of one datagram, for the frame of the channel's outgoing sequence.
// The choke count, a forced view angle, then svc_clientdata and the weapons against the frame of
// delta_sequence.
void SV_WriteClientdataToMessage(sv_client_t *cl, sizebuf_t *msg);
// Gathers, sorts and stores the visible entities, writes the entity list, the queued events and,
// every two seconds, the pings. Two states of one entity are a host error.
void SV_WriteEntitiesToClient(sv_client_t *cl, sizebuf_t *msg);
// Adds what the game marks visible from pViewEnt to the snapshot of pClient's spawned client;
// cameras add what they see. States with a number outside the entity slots are dropped.
void SV_AddEntitiesToPacket(edict_t *pViewEnt, edict_t *pClient);
// The entity list of frame to: against the frame of delta_sequence while it is still in the ring,
// else in full against the baselines.
void SV_EmitPacketEntities(sv_client_t *cl, client_frame_t *to, sizebuf_t *msg);
// svc_updatepings: the ping and loss of every spawned slot.
void SV_EmitPings(sizebuf_t *msg);
// The movement variables from the cvars; unless initialize, their changes go to every client.
void SV_UpdateMovevars(qboolean initialize);

// Whether clients may upload files through their channel (sv_allow_upload).
qboolean SV_UploadAllowed(void);
