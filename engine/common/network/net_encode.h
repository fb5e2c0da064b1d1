// net_encode.h — the delta tables and the field coding built on them. Which fields of each record
// travel, in how many bits and at what scale comes from the game's "delta.lst" at every game
// start; a record is sent as one change bit per field, and a changed field's value after it.
#pragma once
#include "net_buffer.h"

struct clientdata_s;
struct entity_state_s;
struct event_args_s;
struct movevars_s;
struct usercmd_s;
struct weapon_data_s;

// Field types and their modifier, as delta.lst names them.
#define DT_BYTE 1
#define DT_SHORT 2
#define DT_FLOAT 4
#define DT_INTEGER 8
#define DT_ANGLE 16
#define DT_TIMEWINDOW_8 32
#define DT_TIMEWINDOW_BIG 64
#define DT_STRING 128
#define DT_SIGNED 256

// delta_info_t.customEncode
enum
{
	CUSTOM_NONE = 0,
	CUSTOM_SERVER_ENCODE, // "gamedll"
	CUSTOM_CLIENT_ENCODE, // "clientdll"
};

// One member of a record that a table may describe; its place in the array is its wire index.
typedef struct
{
	const char *name;
	int offset;
	int size;
	qboolean text; // a character array, the only kind a DT_STRING field may have
} delta_field_t;

// One active field of a table. The game's encoders get the array and switch fields off by name
// or index for one record through the engine functions below.
typedef struct delta_s
{
	const char *name; // the description's name
	int offset;
	int size;
	int flags;
	float multiplier;
	float post_multiplier;
	int bits;
	qboolean bInactive;
} delta_t;

typedef void (*pfnDeltaEncode)(struct delta_s *pFields, const unsigned char *from,
	const unsigned char *to);

typedef struct
{
	const char *pName;
	const delta_field_t *pInfo;
	int maxFields;
	int numFields;
	delta_t *pFields; // room for maxFields
	int customEncode;
	char funcName[32];
	pfnDeltaEncode userCallback;
	qboolean bInitialized;
} delta_info_t;

// The table indexes that travel in svc_deltatable.
enum
{
	DT_EVENT = 0,
	DT_MOVEVARS,
	DT_USERCMD,
	DT_CLIENTDATA,
	DT_WEAPONDATA,
	DT_ENTITY,
	DT_ENTITY_PLAYER,
	DT_ENTITY_CUSTOM,
	DT_NUM_TABLES,
};

// Reads delta.lst (trusted scope; a missing file is fatal) with Delta_InitFromText.
void Delta_Init(void);
// Empties every table and drops the game's encoders.
void Delta_Shutdown(void);
// The tables from the text of a delta.lst, in place of what they held: an unknown table name and a
// missing '{' are fatal, a bad definition is reported with its line and left out. Then the event
// velocity fields are added, the movement variables built in code when the text has no section
// for them, and a missing table of those every snapshot needs is reported.
void Delta_InitFromText(char *text);

// The table by name (case-blind), index (0..7) or field array; NULL when there is none.
delta_info_t *Delta_FindStruct(const char *name);
int Delta_NumTables(void);
delta_info_t *Delta_FindStructByIndex(int index);
delta_info_t *Delta_FindStructByDelta(const delta_t *pFields);
// The member of the description named exactly so, or its index (-1).
const delta_field_t *Delta_FindFieldInfo(const delta_field_t *pInfo, const char *fieldName);
int Delta_IndexForFieldInfo(const delta_field_t *pInfo, const char *fieldName);
// Appends one field to a table that must exist; false when it is there already, not described
// or the table is full.
qboolean Delta_AddField(const char *pStructName, const char *pName, int flags, int bits, float mul,
	float post_mul);

// One svc_deltatable record, and its reader: a received field joins its table while the tables
// are not loaded. A record naming no table or member, or a field this side could not code, is a
// recoverable error.
void Delta_WriteTableField(sizebuf_t *msg, int tableIndex, const delta_t *pField);
void Delta_ParseTableField(sizebuf_t *msg);
// On the receiving side: every table that got fields counts as initialised.
void Delta_InitClient(void);

// The engine functions of the game's encoders; an array no table owns is ignored.
void Delta_AddEncoder(const char *name, pfnDeltaEncode encodeFunc);
int Delta_FindField(delta_t *pFields, const char *fieldname);
void Delta_SetField(delta_t *pFields, const char *fieldname);
void Delta_UnsetField(delta_t *pFields, const char *fieldname);
void Delta_SetFieldByIndex(delta_t *pFields, int fieldNumber);
void Delta_UnsetFieldByIndex(delta_t *pFields, int fieldNumber);

// The field coding. from and to are whole records of the table's kind; timebase is the time the
// time windows are relative to.
int Delta_ClampIntegerField(int iValue, qboolean bSigned, int bits);
// Every field active again, then the game's encoder for this pair of records.
void Delta_CustomEncode(delta_info_t *dt, const void *from, const void *to);
// True when the field counts as unchanged.
qboolean Delta_CompareField(const delta_t *pField, const void *from, const void *to, float timebase);
// The change bit and, when changed, the value; true when a value was written.
qboolean Delta_WriteField(sizebuf_t *msg, const delta_t *pField, const void *from, const void *to,
	float timebase);
// The change bit; a set one decodes the value into to, a clear one copies the field from from.
qboolean Delta_ReadField(sizebuf_t *msg, const delta_t *pField, const void *from, void *to,
	float timebase);

// Record writers. A table that is missing or not initialised is a recoverable error.
// An entity update or, with to NULL, its removal; a record with no change is taken back unless
// force is set. player picks the player table for ordinary entities.
void MSG_WriteDeltaEntity(const struct entity_state_s *from, const struct entity_state_s *to,
	sizebuf_t *msg, qboolean force, qboolean player, float timebase);
void MSG_WriteClientData(sizebuf_t *msg, const struct clientdata_s *from,
	const struct clientdata_s *to, float timebase);
// One weapon record behind a 1 bit and its 5-bit index, taken back when nothing changed; an index
// that does not fit in 5 bits is left out.
void MSG_WriteWeaponData(sizebuf_t *msg, const struct weapon_data_s *from,
	const struct weapon_data_s *to, float timebase, int index);
void MSG_WriteDeltaEvent(sizebuf_t *msg, const struct event_args_s *from,
	const struct event_args_s *to);
// svc_deltamovevars and the fields; false, with nothing written, when no field changed.
qboolean MSG_WriteDeltaMovevars(sizebuf_t *msg, const struct movevars_s *from,
	const struct movevars_s *to);
void MSG_WriteDeltaUsercmd(sizebuf_t *msg, const struct usercmd_s *from, const struct usercmd_s *to);

// Record readers: to starts as a copy of from, then every field of the table is read.
void MSG_ReadDeltaUsercmd(sizebuf_t *msg, const struct usercmd_s *from, struct usercmd_s *to);
void MSG_ReadDeltaEvent(sizebuf_t *msg, const struct event_args_s *from, struct event_args_s *to);
void MSG_ReadDeltaMovevars(sizebuf_t *msg, const struct movevars_s *from, struct movevars_s *to);
void MSG_ReadClientData(sizebuf_t *msg, const struct clientdata_s *from, struct clientdata_s *to,
	float timebase);
void MSG_ReadWeaponData(sizebuf_t *msg, const struct weapon_data_s *from, struct weapon_data_s *to,
	float timebase);
