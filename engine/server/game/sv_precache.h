// sv_precache.h — the four precache tables of a map (models, sounds, events, generic files) with
// their hash index, the late-precache notices to the clients, and the files whose copy clients
// must prove unmodified.
#pragma once
#include "sv_state.h"

// Each gives the index of name in its table, adding it at the first empty entry: 0 for NULL or
// "". Names match whatever their case, '\' is '/', and they are cut at 63 characters. A new
// entry while the map runs is told to every client (a generic one is refused); a full table is
// a Host_Error, or 0 while the game answers a client's input.
int SV_ModelIndex(const char *name);   // a leading '!' is dropped
int SV_SoundIndex(const char *name);   // a sentence ('!' first) is 0
int SV_EventIndex(const char *name);
int SV_GenericIndex(const char *name);

// The slots of the engine-function table.
int pfnPrecacheModel(const char *name); // also loads the model under its index
unsigned short pfnPrecacheEvent(int type, const char *name);
// The index of a precached model, or 0 and an error message.
int pfnModelIndex(const char *name);
// Registers a file for the consistency check while the map loads; name is copied.
void pfnForceUnmodified(FORCE_TYPE type, const float *mins, const float *maxs, const char *name);
