// sv_state.cpp — the server's records and variable pointers (registered by SV_Init).
#include "sv_state.h"

// Defines the storage behind the extern declarations that the rest of the server shares. Being
// globals, both records start zeroed, and the code relies on what zero means: sv.state is ss_dead,
// svs.initialized is false, and with svs.maxclients at 0 SV_IsPlayerIndex rejects every index. sv
// is wiped at each map spawn apart from a few kept fields, so whatever must outlive a level
// belongs in svs.
server_t sv;
server_static_t svs;

// These are NULL until registration, so code that runs earlier must not read through them. A new
// variable needs its definition here and a matching extern in the header.
convar_t *skill, *deathmatch, *teamplay, *coop, *sv_zmax, *sv_wateramp, *sv_skycolor_r;
convar_t *sv_skycolor_g, *sv_skycolor_b, *sv_skyvec_x, *sv_skyvec_y, *sv_skyvec_z, *sv_skyname;
convar_t *sv_skydir_x, *sv_skydir_y, *sv_skydir_z, *sv_skyangle, *sv_skyspeed, *sv_footsteps;
convar_t *sv_wateralpha, *rcon_password, *sv_stepsize, *sv_newunit, *hostname, *sv_timeout;
convar_t *zombietime, *sv_pausable, *sv_allow_studio_attachment_angles, *sv_allow_rotate_pushables;
convar_t *sv_allow_godmode, *sv_allow_resurrect, *sv_allow_noclip, *sv_allow_notarget;
convar_t *sv_enttools_enable, *sv_enttools_maxfire, *sv_validate_changelevel, *sv_clienttrace;
convar_t *sv_wallbounce, *sv_spectatormaxspeed, *sv_waterfriction, *sv_wateraccelerate;
convar_t *sv_rollangle, *sv_rollspeed, *sv_airaccelerate, *sv_maxvelocity, *sv_gravity;
convar_t *sv_maxspeed, *sv_accelerate, *sv_friction, *sv_edgefriction, *sv_stopspeed;
convar_t *sv_maxclients, *sv_check_errors, *public_server, *sv_lighting_modulate;
convar_t *sv_reconnect_limit, *sv_failuretime, *sv_unlag, *sv_maxunlag, *sv_maxrate, *sv_minrate;
convar_t *sv_unlagpush, *sv_unlagsamples, *sv_allow_upload, *sv_allow_download, *sv_allow_fragment;
convar_t *sv_downloadurl, *sv_send_logos, *sv_send_resources, *sv_sendvelocity, *sv_legacyhulls;
convar_t *mp_consistency, *clockwindow, *sv_novis, *sv_skipshield, *sv_trace_messages;
convar_t *sv_corpse_solid, *sv_fixmulticast, *sv_allow_compress, *sv_allow_split, *sv_maxpacket;
convar_t *sv_forcesimulating, *sv_nat, *sv_password, *sv_allow_joystick, *sv_allow_mouse;
convar_t *sv_allow_touch, *sv_allow_vr, *sv_allow_tvproxy, *sv_userinfo_enable_penalty;
convar_t *sv_userinfo_penalty_time, *sv_userinfo_penalty_multiplier, *sv_userinfo_penalty_attempts;
convar_t *sv_fullupdate_enable_penalty, *sv_fullupdate_penalty_multiplier;
convar_t *sv_fullupdate_penalty_time;
