// net_encode.cpp — the delta tables, the delta.lst reader, svc_deltatable records, the game's
// field hooks and the field-by-field coding of the records that travel as differences.
#include <math.h>
#include <stddef.h>
#include <string.h>
#include "net_encode.h"
#include "common.h"
#include "entity_state.h"
#include "filesystem.h"
#include "fs_int.h"
#include "host_error.h"
#include "physint.h"
#include "pm_movevars.h"
#include "protocol.h"
#include "usercmd.h"
#include "weaponinfo.h"

/*
==============================================================================
The descriptions: every member a table may name. The order is the wire's field index.
==============================================================================
*/

#define DF(type, member) { #member, (int)offsetof(type, member), (int)sizeof(((type *)0)->member), false }
// The final true marks a character array. Delta_FieldError accepts DT_STRING only on members
// described this way, so a new text member described with DF could never be sent as text.
#define DTEXT(type, member) { #member, (int)offsetof(type, member), (int)sizeof(((type *)0)->member), true }
// The NULL name ends a description: Delta_IndexForFieldInfo walks until it meets one, so each list
// has to close with this entry.
#define DEND { NULL, 0, 0, false }

#define EV(m) DF(event_args_t, m)
// Positions here travel as nameIndex in svc_deltatable records, so inserting or moving a member
// breaks peers built with the old order. It is not the order of the live table, which follows the
// order in which fields were added.
static const delta_field_t ev_fields[] = {
	EV(flags), EV(entindex), EV(origin[0]), EV(origin[1]), EV(origin[2]), EV(angles[0]), EV(angles[1]),
	EV(angles[2]), EV(velocity[0]), EV(velocity[1]), EV(velocity[2]), EV(ducking), EV(fparam1),
	EV(fparam2), EV(iparam1), EV(iparam2), EV(bparam1), EV(bparam2), DEND,
};

#define MV(m) DF(movevars_t, m)
static const delta_field_t mv_fields[] = {
	MV(gravity), MV(stopspeed), MV(maxspeed), MV(spectatormaxspeed), MV(accelerate), MV(airaccelerate),
	MV(wateraccelerate), MV(friction), MV(edgefriction), MV(waterfriction), MV(bounce), MV(stepsize),
	MV(maxvelocity), MV(zmax), MV(waveHeight), MV(footsteps), DTEXT(movevars_t, skyName), MV(rollangle),
	MV(rollspeed), MV(skycolor_r), MV(skycolor_g), MV(skycolor_b), MV(skyvec_x), MV(skyvec_y),
	MV(skyvec_z), MV(fog_settings), MV(wateralpha), MV(skydir_x), MV(skydir_y), MV(skydir_z),
	MV(skyangle), DEND,
};

#define UC(m) DF(usercmd_t, m)
static const delta_field_t uc_fields[] = {
	UC(lerp_msec), UC(msec), UC(viewangles[0]), UC(viewangles[1]), UC(viewangles[2]), UC(forwardmove),
	UC(sidemove), UC(upmove), UC(lightlevel), UC(buttons), UC(impulse), UC(weaponselect),
	UC(impact_index), UC(impact_position[0]), UC(impact_position[1]), UC(impact_position[2]), DEND,
};

#define CD(m) DF(clientdata_t, m)
static const delta_field_t cd_fields[] = {
	CD(origin[0]), CD(origin[1]), CD(origin[2]), CD(velocity[0]), CD(velocity[1]), CD(velocity[2]),
	CD(viewmodel), CD(punchangle[0]), CD(punchangle[1]), CD(punchangle[2]), CD(flags), CD(waterlevel),
	CD(watertype), CD(view_ofs[0]), CD(view_ofs[1]), CD(view_ofs[2]), CD(health), CD(bInDuck),
	CD(weapons), CD(flTimeStepSound), CD(flDuckTime), CD(flSwimTime), CD(waterjumptime), CD(maxspeed),
	CD(fov), CD(weaponanim), CD(m_iId), CD(ammo_shells), CD(ammo_nails), CD(ammo_cells),
	CD(ammo_rockets), CD(m_flNextAttack), CD(tfstate), CD(pushmsec), CD(deadflag),
	DTEXT(clientdata_t, physinfo), CD(iuser1), CD(iuser2), CD(iuser3), CD(iuser4), CD(fuser1),
	CD(fuser2), CD(fuser3), CD(fuser4), CD(vuser1[0]), CD(vuser1[1]), CD(vuser1[2]), CD(vuser2[0]),
	CD(vuser2[1]), CD(vuser2[2]), CD(vuser3[0]), CD(vuser3[1]), CD(vuser3[2]), CD(vuser4[0]),
	CD(vuser4[1]), CD(vuser4[2]), DEND,
};

#define WD(m) DF(weapon_data_t, m)
static const delta_field_t wd_fields[] = {
	WD(m_iId), WD(m_iClip), WD(m_flNextPrimaryAttack), WD(m_flNextSecondaryAttack),
	WD(m_flTimeWeaponIdle), WD(m_fInReload), WD(m_fInSpecialReload), WD(m_flNextReload),
	WD(m_flPumpTime), WD(m_fReloadTime), WD(m_fAimedDamage), WD(m_fNextAimBonus), WD(m_fInZoom),
	WD(m_iWeaponState), WD(iuser1), WD(iuser2), WD(iuser3), WD(iuser4), WD(fuser1), WD(fuser2),
	WD(fuser3), WD(fuser4), DEND,
};

#define ES(m) DF(entity_state_t, m)
// Shared by three tables (normal, player and custom entities), so one member added here enlarges
// all three stores and their maxFields. The index goes out in 8 bits, which caps a description at
// 256 members.
static const delta_field_t es_fields[] = {
	ES(entityType), ES(origin[0]), ES(origin[1]), ES(origin[2]), ES(angles[0]), ES(angles[1]),
	ES(angles[2]), ES(modelindex), ES(sequence), ES(frame), ES(colormap), ES(skin), ES(solid),
	ES(effects), ES(scale), ES(eflags), ES(rendermode), ES(renderamt), ES(rendercolor.r),
	ES(rendercolor.g), ES(rendercolor.b), ES(renderfx), ES(movetype), ES(animtime), ES(framerate),
	ES(body), ES(controller[0]), ES(controller[1]), ES(controller[2]), ES(controller[3]),
	ES(blending[0]), ES(blending[1]), ES(blending[2]), ES(blending[3]), ES(velocity[0]),
	ES(velocity[1]), ES(velocity[2]), ES(mins[0]), ES(mins[1]), ES(mins[2]), ES(maxs[0]), ES(maxs[1]),
	ES(maxs[2]), ES(aiment), ES(owner), ES(friction), ES(gravity), ES(team), ES(playerclass),
	ES(health), ES(spectator), ES(weaponmodel), ES(gaitsequence), ES(basevelocity[0]),
	ES(basevelocity[1]), ES(basevelocity[2]), ES(usehull), ES(oldbuttons), ES(onground),
	ES(iStepLeft), ES(flFallVelocity), ES(fov), ES(weaponanim), ES(startpos[0]), ES(startpos[1]),
	ES(startpos[2]), ES(endpos[0]), ES(endpos[1]), ES(endpos[2]), ES(impacttime), ES(starttime),
	ES(iuser1), ES(iuser2), ES(iuser3), ES(iuser4), ES(fuser1), ES(fuser2), ES(fuser3), ES(fuser4),
	ES(vuser1[0]), ES(vuser1[1]), ES(vuser1[2]), ES(vuser2[0]), ES(vuser2[1]), ES(vuser2[2]),
	ES(vuser3[0]), ES(vuser3[1]), ES(vuser3[2]), ES(vuser4[0]), ES(vuser4[1]), ES(vuser4[2]), DEND,
};

// The closing DEND is counted by sizeof, hence the minus one.
#define NUM_DESC(a) ((int)(sizeof(a) / sizeof((a)[0])) - 1)
// The same counts are repeated by hand in the stores and in dt_info. This stops the build when a
// description grows, and all three places must then be changed together, because maxFields also
// bounds the name index read from the wire.
static_assert(NUM_DESC(ev_fields) == 18 && NUM_DESC(mv_fields) == 31 && NUM_DESC(uc_fields) == 16 &&
	NUM_DESC(cd_fields) == 56 && NUM_DESC(wd_fields) == 22 && NUM_DESC(es_fields) == 91, "descriptions");

// The field store: each table has room for exactly its description's members.
static delta_t ev_store[18], mv_store[31], uc_store[16], cd_store[56], wd_store[22];
// One store per table although the description is shared: flags, bits, multipliers and the
// bInactive marks belong to a table. The store's address also identifies its table in
// Delta_FindStructByDelta.
static delta_t es_store[91], ep_store[91], ec_store[91];

// The order must match the DT_ table constants, since the code indexes this array with them, and
// the position is also the 4-bit table index of svc_deltatable. Members not listed start as zero,
// so a table begins without fields, hook or bInitialized.
static delta_info_t dt_info[DT_NUM_TABLES] = {
	{ "event_t", ev_fields, 18, 0, ev_store },
	{ "movevars_t", mv_fields, 31, 0, mv_store },
	{ "usercmd_t", uc_fields, 16, 0, uc_store },
	{ "clientdata_t", cd_fields, 56, 0, cd_store },
	{ "weapon_data_t", wd_fields, 22, 0, wd_store },
	{ "entity_state_t", es_fields, 91, 0, es_store },
	{ "entity_state_player_t", es_fields, 91, 0, ep_store },
	{ "custom_entity_state_t", es_fields, 91, 0, ec_store },
};

// Set once the tables are complete. From then on Delta_ParseTableField still reads incoming
// records to their end but no longer adds fields from them.
static qboolean delta_init;

/*
==============================================================================
The table store
==============================================================================
*/

static void Delta_ClearTables(void)
{
	// The stores keep their old contents; numFields at 0 is what makes them unreachable. Hooks are
	// dropped too, so after a reload the game has to register its encoders again through
	// Delta_AddEncoder.
	for (delta_info_t &dt : dt_info) {
		dt.numFields = 0;
		dt.customEncode = CUSTOM_NONE;
		dt.funcName[0] = '\0';
		dt.userCallback = NULL;
		dt.bInitialized = false;
	}
	delta_init = false;
}

void Delta_Shutdown(void)
{
	// Does nothing when the tables never became complete or were already cleared, so repeated
	// calls do no harm.
	if (delta_init)
		Delta_ClearTables();
}

// Table names compare without regard to case, unlike member names. A miss is silent here so that
// each caller can report it in its own way: a warning in Delta_FindStruct, a fatal error in the
// delta.lst reader.
static delta_info_t *Delta_TableByName(const char *name)
{
	for (delta_info_t &dt : dt_info)
		if (!Q_stricmp(dt.pName, name))
			return &dt;
	return NULL;
}

delta_info_t *Delta_FindStruct(const char *name)
{
	// An absent name returns NULL without the warning that an unknown one gets.
	if (!name || !name[0])
		return NULL;
	delta_info_t *dt = Delta_TableByName(name);
	if (!dt)
		MsgDev(D_WARN, "Struct %s not found in delta_info\n", name);
	return dt;
}

int Delta_NumTables(void)
{
	return DT_NUM_TABLES;
}

delta_info_t *Delta_FindStructByIndex(int index)
{
	// The index may come straight from the wire, where 4 bits reach 15 while eight tables are
	// listed above, so the range is checked before the address is taken.
	return index >= 0 && index < DT_NUM_TABLES ? &dt_info[index] : NULL;
}

// Matches only the start of a store; a pointer to a later field finds nothing. Hooks receive
// exactly that start from Delta_CustomEncode.
delta_info_t *Delta_FindStructByDelta(const delta_t *pFields)
{
	for (delta_info_t &dt : dt_info)
		if (pFields && dt.pFields == pFields)
			return &dt;
	return NULL;
}

// Member names must match exactly, including case and the subscript, as in "origin[0]". The result
// is the wire's name index, or -1 for an unknown or NULL name.
int Delta_IndexForFieldInfo(const delta_field_t *pInfo, const char *fieldName)
{
	for (int i = 0; pInfo && fieldName && pInfo[i].name; i++)
		if (!Q_strcmp(pInfo[i].name, fieldName))
			return i;
	return -1;
}

const delta_field_t *Delta_FindFieldInfo(const delta_field_t *pInfo, const char *fieldName)
{
	const int i = Delta_IndexForFieldInfo(pInfo, fieldName);
	return i >= 0 ? &pInfo[i] : NULL;
}

// Searches the fields in use, in the order they were added. If delta.lst opens event_t with
// origin[0], this gives 0 for it, while its index in the description is 2. Hooks work with this
// index, svc_deltatable with the other one.
static int Delta_FieldIndex(const delta_info_t *dt, const char *fieldname)
{
	for (int i = 0; fieldname && i < dt->numFields; i++)
		if (!Q_strcmp(dt->pFields[i].name, fieldname))
			return i;
	return -1;
}

// Appends one field to the live table. The order of calls becomes the order of the change bits in
// a record, so both ends must add the same fields in the same order. Bits and multiplier are not
// checked here; a caller with outside values has to run Delta_FieldError first, as
// Delta_ParseTableField does.
qboolean Delta_AddField(const char *pStructName, const char *pName, int flags, int bits, float mul,
	float post_mul)
{
	delta_info_t *dt = Delta_FindStruct(pStructName);
	Assert(dt != NULL);
	// The first definition wins. Delta_InitFromText relies on this when it adds the event
	// velocities after the file has been read: values given by delta.lst stay.
	if (Delta_FieldIndex(dt, pName) >= 0) {
		MsgDev(D_NOTE, "Delta_Add: %s->%s already existing\n", pStructName, pName);
		return false;
	}
	const delta_field_t *info = Delta_FindFieldInfo(dt->pInfo, pName);
	if (!info) {
		MsgDev(D_ERROR, "Delta_Add: couldn't find description for %s->%s\n", pStructName, pName);
		return false;
	}
	// Stops a write past the end of the store, which has room for maxFields entries only.
	if (dt->numFields >= dt->maxFields) {
		MsgDev(D_WARN, "Delta_Add: can't add %s->%s encoder list is full\n", pStructName, pName);
		return false;
	}
	// Name, offset and size come from the static description, so the entry keeps no pointer to the
	// caller's strings. The last value leaves the field active.
	dt->pFields[dt->numFields++] = { info->name, info->offset, info->size, flags, mul, post_mul, bits, false };
	return true;
}

// The type that decides how a field is coded: the first of these that is set. The comparison
// runs for every field of every entity of every snapshot, so the answer is a table by flags.
static constexpr int delta_types[] = { DT_BYTE, DT_SHORT, DT_INTEGER, DT_FLOAT, DT_ANGLE, DT_TIMEWINDOW_8,
	DT_TIMEWINDOW_BIG, DT_STRING };

// Maps the low eight flag bits to one coding type, filled at compile time. Every type flag must
// therefore fit into a byte, both as part of the index and as the stored value.
struct delta_type_table_t
{
	byte type[256];
	// Zeroing first means that flags without any type bit yield 0, the "no type" case that
	// Delta_Unchanged treats as never changed.
	constexpr delta_type_table_t() : type()
	{
		// With DT_SHORT | DT_FLOAT the entry becomes DT_SHORT, since that comes earlier in
		// delta_types. Without the break a later type would overwrite it.
		for (int flags = 0; flags < 256; flags++)
			for (int t : delta_types)
				if (flags & t) {
					type[flags] = (byte)t;
					break;
				}
	}
};
static constexpr delta_type_table_t delta_type_of;

static inline int Delta_Type(int flags)
{
	// The mask drops higher flag bits, so the 10-bit flags of a received record cannot index past
	// the table.
	return delta_type_of.type[flags & 0xFF];
}

// Why a field could not be coded on its member, or NULL: the coder reads and writes the member
// with the width of its type, divides by the multiplier and copies texts only into arrays.
static const char *Delta_FieldError(const delta_field_t *info, int flags, int bits, float mul)
{
	const int type = Delta_Type(flags);
	// Zero stands for the types that are not integers and turns off the width test below.
	const int width = type == DT_BYTE ? 1 : type == DT_SHORT ? 2 : type == DT_INTEGER ? 4 : 0;
	// The upper limit also fits svc_deltatable, which sends bits - 1 in 5 bits: 1 travels as 0 and
	// 32 as 31.
	if (bits < 1 || bits > 32)
		return va("has %i bits, not 1 to 32", bits);
	// Reading divides by the multiplier, both as v / m and as 1.0f / m.
	if (mul == 0.0f)
		return "has a zero multiplier";
	if (type == DT_STRING && !info->text)
		return "is no character array for DT_STRING";
	// DT_INTEGER on a 1-byte member would read three bytes of its neighbours. The reverse is
	// allowed: DT_BYTE on a 4-byte member is read as one byte and stored back over all four.
	if (width > info->size)
		return va("is a %i-byte member, too narrow for its %i-byte integer type", info->size, width);
	return NULL;
}

/*
==============================================================================
delta.lst
==============================================================================
*/

// Lines for the messages: counted forward from where the last question left off.
static struct
{
	// The scan resumes at scanned, so a whole file is walked once however many definitions ask for
	// their line. Positions must be asked for in rising order; an earlier one just gets the
	// current count.
	const char *start, *scanned;
	int line;
} delta_lines;

static int Delta_LineAt(const char *pos)
{
	// A NULL position means the text ran out, and the last counted line is the nearest answer.
	if (!pos)
		return delta_lines.line;
	for (; delta_lines.scanned < pos; delta_lines.scanned++)
		if (*delta_lines.scanned == '\n')
			delta_lines.line++;
	return delta_lines.line;
}

static const struct { const char *name; int flag; } delta_flag_names[] = {
	{ "DT_BYTE", DT_BYTE }, { "DT_SHORT", DT_SHORT }, { "DT_FLOAT", DT_FLOAT },
	{ "DT_INTEGER", DT_INTEGER }, { "DT_ANGLE", DT_ANGLE }, { "DT_TIMEWINDOW_8", DT_TIMEWINDOW_8 },
	{ "DT_TIMEWINDOW_BIG", DT_TIMEWINDOW_BIG }, { "DT_STRING", DT_STRING }, { "DT_SIGNED", DT_SIGNED },
};

static int Delta_FlagByName(const char *token)
{
	// A misspelt type adds nothing to the flags. If no other type is named, the field is accepted,
	// yet it never counts as changed and its value is never sent.
	for (const auto &f : delta_flag_names)
		if (!Q_strcmp(f.name, token))
			return f.flag;
	return 0; // unknown words are ignored
}

// One definition after its DEFINE_DELTA word; *parsed tells whether pField was filled. Returns
// where reading goes on.
// ", number" of a field definition into *value; false with the message when either is missing.
static bool Delta_ParseNumber(char **p, char *token, size_t size, const char *field, const char *what, float *value)
{
	*p = COM_ParseFile(*p, token, size);
	// The caller's position moves on even when this fails, so reading resumes behind the offending
	// token.
	if (Q_strcmp(token, ",")) {
		MsgDev(D_ERROR, "Delta_ReadField: expected ',', found '%s' instead\n", token);
		return false;
	}
	*p = COM_ParseFile(*p, token, size);
	if (!*p) {
		MsgDev(D_ERROR, "Delta_ReadField: %s missing '%s' argument\n", field, what);
		return false;
	}
	*value = Q_atof(token);
	return true;
}

// Reads "( name , FLAG | FLAG , bits , multiplier )", with one more number before the bracket when
// bPost is set. Every early return leaves *parsed false and gives the position reached;
// Delta_ParseTable then skips tokens up to the next definition or the closing brace, so one bad
// line costs only itself.
static char *Delta_ParseField(char *p, const delta_field_t *pInfo, delta_t *pField, qboolean bPost,
	qboolean *parsed)
{
	char token[256];
	*parsed = false;

	p = COM_ParseFile(p, token, sizeof(token));
	if (Q_strcmp(token, "(")) {
		MsgDev(D_ERROR, "Delta_ParseField: expected '(', found '%s' instead\n", token);
		return p;
	}
	p = COM_ParseFile(p, token, sizeof(token));
	if (!p) {
		MsgDev(D_ERROR, "Delta_ParseField: missing field name\n");
		return p;
	}
	// Looked up at once because the description supplies offset and size; the file can only choose
	// how a known member is coded.
	const delta_field_t *info = Delta_FindFieldInfo(pInfo, token);
	if (!info) {
		MsgDev(D_ERROR, "Delta_ParseField: unable to find field %s\n", token);
		return p;
	}
	p = COM_ParseFile(p, token, sizeof(token));
	if (Q_strcmp(token, ",")) {
		MsgDev(D_ERROR, "Delta_ParseField: expected ',', found '%s' instead\n", token);
		return p;
	}
	*pField = { info->name, info->offset, info->size, 0, 1.0f, 1.0f, 0, false };

	// Collects flag words until the comma, passing over the '|' signs between them. Multiplier and
	// post multiplier already hold 1, and the latter keeps it for a plain DEFINE_DELTA.
	for (;;) {
		p = COM_ParseFile(p, token, sizeof(token));
		if (!p) {
			MsgDev(D_ERROR, "Delta_ParseField: expected ',', found '%s' instead\n", token);
			return p;
		}
		if (!Q_strcmp(token, ","))
			break;
		if (Q_strcmp(token, "|"))
			pField->flags |= Delta_FlagByName(token);
	}

	p = COM_ParseFile(p, token, sizeof(token));
	if (!p) {
		MsgDev(D_ERROR, "Delta_ReadField: %s field bits argument is missing\n", info->name);
		return p;
	}
	// No range check here: a count outside 1 to 32 is turned away with its line number by
	// Delta_AcceptField.
	pField->bits = Q_atoi(token);
	if (!Delta_ParseNumber(&p, token, sizeof(token), info->name, "multiplier", &pField->multiplier))
		return p;
	if (bPost && !Delta_ParseNumber(&p, token, sizeof(token), info->name, "post_multiply", &pField->post_multiplier))
		return p;
	p = COM_ParseFile(p, token, sizeof(token));
	if (Q_strcmp(token, ")")) {
		MsgDev(D_ERROR, "Delta_ParseField: expected ')', found '%s' instead\n", token);
		return p;
	}
	// The comma after a definition is optional. The token is read ahead, and the position advances
	// only if it was a comma; otherwise the "}" or the next DEFINE_DELTA is left for
	// Delta_ParseTable to read again.
	char *next = COM_ParseFile(p, token, sizeof(token));
	if (!Q_strcmp(token, ","))
		p = next;
	*parsed = true;
	return p;
}

// A parsed definition joins the table unless the table is full, the member is there already or
// the coder could not handle it on that member.
static void Delta_AcceptField(delta_info_t *dt, const delta_t *field, int line)
{
	const char *error = NULL;
	// Room and duplicates are tested before the coding rules, so one message is given per
	// definition. The description lookup below cannot fail, because Delta_ParseField found the
	// same name in it.
	if (dt->numFields >= dt->maxFields)
		error = va("left out: %s holds at most %i fields", dt->pName, dt->maxFields);
	else if (Delta_FieldIndex(dt, field->name) >= 0)
		error = "is defined twice, the second left out";
	else
		error = Delta_FieldError(Delta_FindFieldInfo(dt->pInfo, field->name), field->flags, field->bits,
			field->multiplier);
	if (error)
		MsgDev(D_ERROR, "delta.lst:%i: %s->%s %s\n", line, dt->pName, field->name, error);
	else
		dt->pFields[dt->numFields++] = *field;
}

// Reads one section after its "{" up to the "}" or the end of the text, then records the hook's
// name and side. Words other than the two DEFINE forms are skipped, which is how reading recovers
// after a failed definition.
static char *Delta_ParseTable(char *p, delta_info_t *dt, const char *encodeDll, const char *encodeFunc)
{
	char token[256];
	// A second section for the same struct replaces the fields of the first instead of adding to
	// them.
	dt->numFields = 0;
	while ((p = COM_ParseFile(p, token, sizeof(token))) != NULL) {
		const qboolean post = !Q_strcmp(token, "DEFINE_DELTA_POST");
		if (post || !Q_strcmp(token, "DEFINE_DELTA")) {
			// Taken before the definition is read, so that messages name the line where it starts.
			const int line = Delta_LineAt(p);
			delta_t field;
			qboolean parsed;
			p = Delta_ParseField(p, dt->pInfo, &field, post, &parsed);
			if (parsed)
				Delta_AcceptField(dt, &field, line);
			// The text ended inside a definition. The loop must not continue with a NULL position.
			if (!p)
				break;
		} else if (!Q_strcmp(token, "}")) {
			break;
		}
	}
	// Only the name is known at this stage; the function itself arrives later through
	// Delta_AddEncoder, which searches for this string.
	Q_strncpy(dt->funcName, encodeFunc, sizeof(dt->funcName));
	// Any other word leaves customEncode as it was, which is CUSTOM_NONE after Delta_ClearTables,
	// and the hook is then refused.
	if (!Q_stricmp(encodeDll, "none"))
		dt->customEncode = CUSTOM_NONE;
	else if (!Q_stricmp(encodeDll, "gamedll"))
		dt->customEncode = CUSTOM_SERVER_ENCODE;
	else if (!Q_stricmp(encodeDll, "clientdll"))
		dt->customEncode = CUSTOM_CLIENT_ENCODE;
	// Set even for a section without fields: its records can be written and simply carry no change
	// bits.
	dt->bInitialized = true;
	return p;
}

// The sections of the file; false after a fatal error.
static qboolean Delta_ParseSections(char *p)
{
	char name[256], encodeDll[256], encodeFunc[32], token[256];
	// Line counting starts afresh for each text, with the first line as 1.
	delta_lines = { p, p, 1 };
	while ((p = COM_ParseFile(p, name, sizeof(name))) != NULL) {
		delta_info_t *dt = Delta_TableByName(name);
		if (!dt) {
			Sys_Error("delta.lst: unknown struct %s\n", name);
			return false;
		}
		p = COM_ParseFile(p, encodeDll, sizeof(encodeDll));
		// A "none" section has no function name in the file, so the next token is already the
		// brace. Reading a name here would swallow it.
		if (!Q_stricmp(encodeDll, "none"))
			Q_strncpy(encodeFunc, "null", sizeof(encodeFunc));
		else
			p = COM_ParseFile(p, encodeFunc, sizeof(encodeFunc));
		p = COM_ParseFile(p, token, sizeof(token));
		if (Q_strcmp(token, "{")) {
			Sys_Error("delta.lst: missing '{' in section %s\n", dt->pName);
			return false;
		}
		p = Delta_ParseTable(p, dt, encodeDll, encodeFunc);
	}
	return true;
}

// The movement variables when delta.lst leaves them out.
static const struct { const char *name; int flags, bits, bigbits; float mul, post; } delta_movevars[] = {
	{ "gravity", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "stopspeed", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "maxspeed", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "spectatormaxspeed", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "accelerate", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "airaccelerate", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "wateraccelerate", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "friction", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "edgefriction", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "waterfriction", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "bounce", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "stepsize", DT_FLOAT | DT_SIGNED, 16, 16, 16, 1 },
	{ "maxvelocity", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "zmax", DT_FLOAT | DT_SIGNED, 16, 18, 1, 1 },
	{ "waveHeight", DT_FLOAT | DT_SIGNED, 16, 16, 16, 8 },
	{ "skyName", DT_STRING, 1, 1, 1, 1 },
	{ "footsteps", DT_INTEGER, 1, 1, 1, 1 },
	{ "rollangle", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "rollspeed", DT_FLOAT | DT_SIGNED, 16, 16, 8, 1 },
	{ "skycolor_r", DT_FLOAT | DT_SIGNED, 12, 12, 1, 1 },
	{ "skycolor_g", DT_FLOAT | DT_SIGNED, 12, 12, 1, 1 },
	{ "skycolor_b", DT_FLOAT | DT_SIGNED, 12, 12, 1, 1 },
	{ "skyvec_x", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skyvec_y", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skyvec_z", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skydir_x", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skydir_y", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skydir_z", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "skyangle", DT_ANGLE, 16, 16, 1, 1 },
	{ "wateralpha", DT_FLOAT | DT_SIGNED, 16, 16, 32, 1 },
	{ "fog_settings", DT_INTEGER, 32, 32, 1, 1 },
};

// The tables a snapshot or a client's frame cannot be sent without.
static const int delta_always_written[] = { DT_ENTITY, DT_ENTITY_PLAYER, DT_CLIENTDATA };

// Rebuilds every table from the text. Old fields and hooks go first, then the file is read, then
// the built-in additions follow, so that the file's own definitions take precedence. After a
// failure delta_init stays false.
void Delta_InitFromText(char *text)
{
	Delta_ClearTables();
	if (!Delta_ParseSections(text))
		return;
	// Multiplier 8 keeps eighths of a unit: 100.3 becomes 802.4, is cut to 802 and is read back as
	// 100.25.
	static const char *const velocity[] = { "velocity[0]", "velocity[1]", "velocity[2]" };
	for (const char *name : velocity)
		Delta_AddField("event_t", name, DT_FLOAT | DT_SIGNED, 16, 8.0f, 1.0f);
	delta_init = true;

	delta_info_t *mv = &dt_info[DT_MOVEVARS];
	// The built-in list is used only when the section is missing altogether; a section that names
	// just a few variables is not topped up.
	if (!mv->bInitialized) {
		// The two widths differ only for zmax: 18 signed bits reach 131071, where 16 stop at
		// 32767.
		const qboolean big = (host.features & FEATURE_BIG_WORLD) != 0;
		for (const auto &f : delta_movevars)
			Delta_AddField(mv->pName, f.name, f.flags, big ? f.bigbits : f.bits, f.mul, f.post);
		mv->bInitialized = true;
	}
	// Only reported here. The error that stops a write comes from Delta_Ready when such a record
	// is first attempted.
	for (int index : delta_always_written)
		if (!dt_info[index].bInitialized)
			MsgDev(D_ERROR, "delta.lst: no %s section, its records cannot be sent\n", dt_info[index].pName);
}

void Delta_Init(void)
{
	char *text = (char *)FS_LoadFile("delta.lst", NULL, FS_TRUSTED);
	if (!text) {
		Sys_Error("DELTA_Load: couldn't load file %s\n", "delta.lst");
		return;
	}
	// The text can be freed right after this: field names point into the descriptions and the
	// hook's name was copied, so no table refers to it.
	Delta_InitFromText(text);
	Mem_Free(text);
}

/*
==============================================================================
svc_deltatable
==============================================================================
*/

void Delta_WriteTableField(sizebuf_t *msg, int tableIndex, const delta_t *pField)
{
	// Sends one field as 37 bits: 8 for the message type, 4 table, 8 name, 10 flags, 5 bit count
	// and two flag bits. A multiplier other than 1 adds its float. Fields must go out in table
	// order, because the receiver appends them as they arrive.
	if (!pField->name || !pField->name[0])
		return;
	const delta_info_t *dt = Delta_FindStructByIndex(tableIndex);
	Assert(dt != NULL && dt->bInitialized);
	const int nameIndex = Delta_IndexForFieldInfo(dt->pInfo, pField->name);
	Assert(nameIndex >= 0);

	BF_WriteByte(msg, svc_deltatable);
	BF_WriteUBitLong(msg, (uint32_t)tableIndex, 4);
	BF_WriteUBitLong(msg, (uint32_t)nameIndex, 8);
	BF_WriteUBitLong(msg, (uint32_t)pField->flags, 10);
	// Bit count 32 would not fit in 5 bits, so one less is sent and Delta_ParseTableField adds it
	// back.
	BF_WriteUBitLong(msg, (uint32_t)(pField->bits - 1), 5);
	BF_WriteOneBit(msg, pField->multiplier != 1.0f);
	if (pField->multiplier != 1.0f)
		BF_WriteFloat(msg, pField->multiplier);
	BF_WriteOneBit(msg, pField->post_multiplier != 1.0f);
	if (pField->post_multiplier != 1.0f)
		BF_WriteFloat(msg, pField->post_multiplier);
}

void Delta_ParseTableField(sizebuf_t *msg)
{
	// Starts at the table index: the caller has already taken the message type. The reads must
	// keep the exact order and widths of Delta_WriteTableField.
	const int tableIndex = (int)BF_ReadUBitLong(msg, 4);
	const delta_info_t *dt = Delta_FindStructByIndex(tableIndex);
	if (!dt) {
		Host_Error("Delta_ParseTableField: not initialized\n");
		return;
	}
	const int nameIndex = (int)BF_ReadUBitLong(msg, 8);
	// Eight bits reach 255, while maxFields is the number of described members, so an index that
	// passes can hit neither the DEND entry nor memory beyond it.
	if (nameIndex >= dt->maxFields) {
		Host_Error("Delta_ParseTableField: wrong nameIndex\n");
		return;
	}
	const int flags = (int)BF_ReadUBitLong(msg, 10);
	const int bits = (int)BF_ReadUBitLong(msg, 5) + 1;
	const float mul = BF_ReadOneBit(msg) ? BF_ReadFloat(msg) : 1.0f;
	const float post_mul = BF_ReadOneBit(msg) ? BF_ReadFloat(msg) : 1.0f;
	// Tested after all the reads and before the values are judged, so that a message cut short is
	// not reported as a bad field definition.
	if (msg->bOverflow)
		return;
	const delta_field_t *info = &dt->pInfo[nameIndex];
	// These values come from the other side, and Delta_AddField does not check them, so an
	// unusable combination has to be stopped here.
	const char *error = Delta_FieldError(info, flags, bits, mul);
	if (error) {
		Host_Error("Delta_ParseTableField: %s->%s %s\n", dt->pName, info->name, error);
		return;
	}
	// When the tables are already complete, the record has still been read in full, which keeps
	// the message in step, but it changes nothing.
	if (!delta_init)
		Delta_AddField(dt->pName, info->name, flags, bits, mul, post_mul);
}

// Closes the table exchange: call it after the last svc_deltatable record and before the first
// delta record is read. A table that received no field stays uninitialized, and reading its
// records raises the error in Delta_Ready.
void Delta_InitClient(void)
{
	for (delta_info_t &dt : dt_info)
		if (dt.numFields > 0) {
			dt.bInitialized = true;
			delta_init = true;
		}
}

/*
==============================================================================
The game's field hooks
==============================================================================
*/

void Delta_AddEncoder(const char *name, pfnDeltaEncode encodeFunc)
{
	// Finds the table by the function name that delta.lst gave, so the file must have been read
	// first. If several tables name the same function, only the first one gets it.
	delta_info_t *found = NULL;
	for (delta_info_t &dt : dt_info)
		if (name && name[0] && !Q_stricmp(dt.funcName, name)) {
			found = &dt;
			break;
		}
	if (!found || !found->bInitialized) {
		MsgDev(D_ERROR, "Delta_AddEncoder: couldn't find delta with specified custom encode %s\n",
			name ? name : "");
		return;
	}
	// A table marked "none" carries the function name "null", so it can be found by that name;
	// this keeps a hook from being attached to it.
	if (found->customEncode == CUSTOM_NONE) {
		MsgDev(D_ERROR, "Delta_AddEncoder: %s not supposed for custom encoding\n", found->pName);
		return;
	}
	found->userCallback = encodeFunc;
}

int Delta_FindField(delta_t *pFields, const char *fieldname)
{
	// Needs the pointer a hook was given, the start of a store; with another pointer the answer is
	// -1, as for an unknown name.
	const delta_info_t *dt = Delta_FindStructByDelta(pFields);
	return dt ? Delta_FieldIndex(dt, fieldname) : -1;
}

static void Delta_MarkField(delta_t *pFields, int index, qboolean inactive)
{
	const delta_info_t *dt = Delta_FindStructByDelta(pFields);
	// An unknown name arrives here as -1 and is ignored, so a hook may name fields that delta.lst
	// left out.
	if (dt && index >= 0 && index < dt->numFields)
		pFields[index].bInactive = inactive;
}

void Delta_SetField(delta_t *pFields, const char *fieldname)
{
	Delta_MarkField(pFields, Delta_FindField(pFields, fieldname), false);
}

void Delta_UnsetField(delta_t *pFields, const char *fieldname)
{
	// An inactive field is written as a 0 bit even if its value differs, so the reader keeps the
	// old value. The mark lasts for one record, since Delta_CustomEncode clears it before the
	// next.
	Delta_MarkField(pFields, Delta_FindField(pFields, fieldname), true);
}

void Delta_SetFieldByIndex(delta_t *pFields, int fieldNumber)
{
	Delta_MarkField(pFields, fieldNumber, false);
}

void Delta_UnsetFieldByIndex(delta_t *pFields, int fieldNumber)
{
	Delta_MarkField(pFields, fieldNumber, true);
}

/*
==============================================================================
Field coding. Products are taken in double, exact for a single times a single, so that both
architectures give the same bits; every float-to-integer step saturates.
==============================================================================
*/

int Delta_ClampIntegerField(int iValue, qboolean bSigned, int bits)
{
	// Counts of 17 to 32 bits pass through unchanged; only the narrow ones are clamped.
	if (bits < 1 || bits > 16)
		return iValue;
	// The value is cut to 16 bits first and clamped afterwards. With 8 signed bits 300 becomes
	// 127, but 40000 wraps to -25536 and ends as -128. Unsigned, -1 wraps to 65535 and becomes
	// 255.
	if (bSigned) {
		const int v = (int16_t)iValue, lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
		return v < lo ? lo : v > hi ? hi : v;
	}
	const int v = (uint16_t)iValue, hi = (1 << bits) - 1;
	return v > hi ? hi : v;
}

static int32_t Delta_GetInteger(const byte *p, int type, qboolean bSigned)
{
	// The width follows the coding type and not the member's size; Delta_FieldError has made sure
	// that the member is at least that wide. The copies avoid any demand on alignment.
	if (type == DT_BYTE)
		return bSigned ? (int8_t)p[0] : p[0];
	if (type == DT_SHORT) {
		uint16_t v;
		memcpy(&v, p, sizeof(v));
		return bSigned ? (int16_t)v : v;
	}
	int32_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

static float Delta_GetFloat(const byte *p)
{
	float v;
	memcpy(&v, p, sizeof(v));
	return v;
}

static double Delta_AsDouble(int32_t v, qboolean bSigned)
{
	// Without the unsigned step a 32-bit value with its top bit set would turn negative: the bits
	// of -1 must give 4294967295.
	return bSigned ? (double)v : (double)(uint32_t)v;
}

// Half away from zero.
static int32_t Delta_Round(double v)
{
	// BF_Truncate drops the fraction towards zero, so the half is added away from zero: 2.5
	// becomes 3 and -2.5 becomes -3.
	return BF_Truncate(v < 0.0 ? v - 0.5 : v + 0.5);
}

// The clamped integer of a field, scaled when its multiplier is not 1.
static int32_t Delta_IntegerValue(const delta_t *f, int type, const byte *rec)
{
	// Both the comparison and the writer use this, so a field counts as changed exactly when its
	// wire integer differs. The clamp comes before the scaling: 300 in 8 unsigned bits with
	// multiplier 0.5 becomes 255, then 127.
	const qboolean bSigned = (f->flags & DT_SIGNED) != 0;
	const int32_t v = Delta_ClampIntegerField(Delta_GetInteger(rec + f->offset, type, bSigned), bSigned, f->bits);
	if (f->multiplier == 1.0f)
		return v;
	return BF_Truncate(Delta_AsDouble(v, bSigned) * f->multiplier);
}

void Delta_CustomEncode(delta_info_t *dt, const void *from, const void *to)
{
	Assert(dt != NULL);
	// The marks of the previous record must go first, or a field that the hook switched off once
	// would stay off. Without a hook every field ends up active.
	for (int i = 0; i < dt->numFields; i++)
		dt->pFields[i].bInactive = false;
	if (dt->userCallback)
		dt->userCallback(dt->pFields, (const unsigned char *)from, (const unsigned char *)to);
}

static inline uint32_t Delta_GetBits(const byte *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

static inline qboolean Delta_Unchanged(const delta_t *pField, const byte *from, const byte *to, float timebase)
{
	// Tested before the types, so a hook's decision wins over any difference in value.
	if (pField->bInactive)
		return true;
	const byte *a = from + pField->offset, *b = to + pField->offset;
	const int type = Delta_Type(pField->flags);
	const float m = pField->multiplier;

	switch (type) {
	case DT_FLOAT:
	case DT_ANGLE:
		// Compares bits, not numbers: 0.0 and -0.0 differ, while a NaN equals an identical NaN and
		// is not sent again with every record.
		return Delta_GetBits(a) == Delta_GetBits(b);
	case DT_BYTE:
	case DT_SHORT:
	case DT_INTEGER:
		// Differences lost in coding do not count. With multiplier 0.5, the values 4 and 5 both
		// give 2 and are the same.
		return Delta_IntegerValue(pField, type, from) == Delta_IntegerValue(pField, type, to);
	// Times are compared in rounded hundredths: 1.001 and 1.004 both give 100 and count as
	// unchanged. The base is 64-bit because the difference of two 32-bit values can exceed 32
	// bits.
	case DT_TIMEWINDOW_8: {
		const int64_t base = Delta_Round((double)timebase * 100.0);
		return (float)(Delta_Round((double)Delta_GetFloat(a) * 100.0) - base) ==
			(float)(Delta_Round((double)Delta_GetFloat(b) * 100.0) - base);
	}
	case DT_TIMEWINDOW_BIG:
		if (m != 1.0f)
			return (float)((double)timebase * m - (double)Delta_GetFloat(a) * m) ==
				(float)((double)timebase * m - (double)Delta_GetFloat(b) * m);
		return timebase - Delta_GetFloat(a) == timebase - Delta_GetFloat(b);
	case DT_STRING:
		// Bounded by the member's size, so a text without a terminator is not followed into the
		// next member.
		return !Q_strncmp((const char *)a, (const char *)b, pField->size);
	default:
		return true;
	}
}

qboolean Delta_CompareField(const delta_t *pField, const void *from, const void *to, float timebase)
{
	Assert(from != NULL && to != NULL);
	return Delta_Unchanged(pField, (const byte *)from, (const byte *)to, timebase);
}

// A changed field's value, after its change bit.
static void Delta_WriteValue(sizebuf_t *msg, const delta_t *pField, const byte *to, float timebase)
{
	// Must mirror Delta_ReadValue type by type: the bits carry no marks, and a difference in width
	// would shift everything that follows in the message.
	const byte *p = to + pField->offset;
	const qboolean bSigned = (pField->flags & DT_SIGNED) != 0;
	const int type = Delta_Type(pField->flags), n = pField->bits;
	const float m = pField->multiplier;
	if (type == DT_ANGLE) {
		BF_WriteBitAngle(msg, Delta_GetFloat(p), n);
		return;
	}
	if (type == DT_STRING) {
		BF_WriteBytes(msg, p, (int)strnlen((const char *)p, pField->size)); // unterminated game data too
		// The terminator is written separately because the bytes above stop before it;
		// BF_ReadString on the other side needs it.
		BF_WriteByte(msg, 0);
		return;
	}

	int64_t v; // a type-less field never counts as changed
	if (type == DT_FLOAT) {
		// The fraction is dropped, not rounded: -1.3 with multiplier 8 is -10.4, goes out as -10
		// and comes back as -1.25.
		v = BF_Truncate((double)Delta_GetFloat(p) * m);
	} else if (type == DT_TIMEWINDOW_8) {
		// Each rounded time fits 32 bits but their difference may not, so it is formed in 64.
		v = (int64_t)Delta_Round((double)timebase * 100.0) - Delta_Round((double)Delta_GetFloat(p) * 100.0);
		v = v < 0 ? -v : v;
	} else if (type == DT_TIMEWINDOW_BIG) {
		v = BF_Truncate(fabs((double)timebase * m - (double)Delta_GetFloat(p) * m));
	} else {
		v = Delta_IntegerValue(pField, type, to);
	}
	BF_WriteBitLong(msg, (uint32_t)v, n, bSigned);
}

qboolean Delta_WriteField(sizebuf_t *msg, const delta_t *pField, const void *from, const void *to,
	float timebase)
{
	// The one-field form of what Delta_WriteFields does for a record. Both produce the same bits:
	// a 0 alone, or a 1 followed by the value.
	if (Delta_CompareField(pField, from, to, timebase)) {
		BF_WriteOneBit(msg, 0);
		return false;
	}
	BF_WriteOneBit(msg, 1);
	Delta_WriteValue(msg, pField, (const byte *)to, timebase);
	return true;
}

static void Delta_StoreInteger(byte *p, int size, int32_t v)
{
	// Here the member's size decides, not the coding type. A DT_BYTE value in a 4-byte member has
	// to overwrite all four bytes, otherwise the upper three would keep old data; a signed value
	// arrives already extended.
	if (size == 1) {
		p[0] = (byte)v;
	} else if (size == 2) {
		const uint16_t s = (uint16_t)v;
		memcpy(p, &s, sizeof(s));
	} else {
		memcpy(p, &v, sizeof(v));
	}
}

static void Delta_StoreFloat(byte *p, float v)
{
	memcpy(p, &v, sizeof(v));
}

// A changed field's value into the member at p.
static void Delta_ReadValue(sizebuf_t *msg, const delta_t *pField, byte *p, float timebase)
{
	const qboolean bSigned = (pField->flags & DT_SIGNED) != 0;
	const int type = Delta_Type(pField->flags), n = pField->bits;
	const float m = pField->multiplier;

	// Angles and texts have their own wire forms and must leave before the plain integer read
	// below.
	if (type == DT_ANGLE) {
		Delta_StoreFloat(p, BF_ReadBitAngle(msg, n));
		return;
	}
	if (type == DT_STRING) {
		// The text may be longer than the member on this side; the size limits the copy.
		Q_strncpy((char *)p, BF_ReadString(msg), pField->size);
		return;
	}
	// Read before the type is looked at, so a field without a known type still consumes its bits
	// and the message stays in step.
	const int32_t raw = (int32_t)BF_ReadBitLong(msg, n, bSigned);
	const double v = Delta_AsDouble(raw, bSigned);
	switch (type) {
	case DT_BYTE:
	case DT_SHORT:
	case DT_INTEGER:
		// Undoes the scaling as far as possible: 9 with multiplier 0.5 was sent as 4 and returns
		// as 8. With multiplier 1 the integer is stored untouched.
		Delta_StoreInteger(p, pField->size, m == 1.0f ? raw : BF_Truncate(v / m));
		break;
	case DT_FLOAT:
		// The reciprocal is rounded to single before the product is taken in double. Dividing v by
		// m instead could give other bits for a multiplier such as 10, whose reciprocal is not
		// exact.
		Delta_StoreFloat(p, (float)((double)(1.0f / m) * v * pField->post_multiplier));
		break;
	case DT_TIMEWINDOW_8:
		Delta_StoreFloat(p, timebase + (float)BF_Truncate(v * (double)0.01f));
		break;
	case DT_TIMEWINDOW_BIG:
		Delta_StoreFloat(p, (float)((double)timebase + (double)(1.0f / m) * v));
		break;
	}
}

qboolean Delta_ReadField(sizebuf_t *msg, const delta_t *pField, const void *from, void *to,
	float timebase)
{
	Assert(pField->multiplier != 0.0f);
	byte *p = (byte *)to + pField->offset;
	// A 0 bit means "as in from", so the old value has to be copied here; Delta_ReadFields avoids
	// this by copying the whole record beforehand.
	if (!BF_ReadOneBit(msg)) {
		const byte *src = (const byte *)from + pField->offset;
		if (pField->size == 4) { // most members: a load and a store, not a call
			const uint32_t v = Delta_GetBits(src);
			memcpy(p, &v, sizeof(v));
		} else {
			// from and to may be the same record, which memmove allows.
			memmove(p, src, pField->size);
		}
		return false;
	}
	Delta_ReadValue(msg, pField, p, timebase);
	return true;
}

/*
==============================================================================
Records
==============================================================================
*/

// The table of a record kind, or NULL after the recoverable error.
static delta_info_t *Delta_Ready(int index, const char *error)
{
	delta_info_t *dt = &dt_info[index];
	// Callers do this before writing or reading a single bit, so a missing table leaves the
	// message untouched. They still have to handle NULL in case Host_Error returns.
	if (!dt->bInitialized) {
		Host_Error("%s", error);
		return NULL;
	}
	return dt;
}

// The game's encoder, then every field; true when any field changed. Most fields of a record do
// not change: four equal bytes settle it for every type but the two whose comparison is not one
// of the bytes (a text, and a scaled time difference, where a NaN never compares equal), and the
// 0 bits go out in runs, each run with the 1 bit that ends it. Every member of a table's record
// has four bytes of the record from its offset on.
static qboolean Delta_WriteFields(sizebuf_t *msg, delta_info_t *dt, const void *from, const void *to,
	float timebase)
{
	Assert(from != NULL && to != NULL);
	const byte *a = (const byte *)from, *b = (const byte *)to;
	const int numFields = dt->numFields;
	qboolean changed = false;
	int zeros = 0;
	// Has to run before the loop, because the hook decides which fields may be sent at all.
	Delta_CustomEncode(dt, from, to);
	for (int i = 0; i < numFields; i++) {
		const delta_t *f = &dt->pFields[i];
		// Four bytes are compared even for smaller members. If they are equal, the member is too;
		// if they differ, the cause may be a neighbour, so Delta_Unchanged decides.
		const qboolean same = Delta_GetBits(a + f->offset) == Delta_GetBits(b + f->offset) &&
			!(f->flags & (DT_STRING | DT_TIMEWINDOW_BIG));
		if (same || Delta_Unchanged(f, a, b, timebase)) {
			// A single write takes at most 32 bits. Emptying the run here also keeps zeros at 31
			// or less below, where a shift by 32 would be undefined.
			if (++zeros == 32) {
				BF_WriteUBitLong(msg, 0, 32);
				zeros = 0;
			}
			continue;
		}
		// After three unchanged fields this writes 8 in 4 bits, lowest bit first: 0, 0, 0, 1,
		// exactly what four single bits would give.
		BF_WriteUBitLong(msg, 1u << zeros, zeros + 1);
		zeros = 0;
		changed = true;
		Delta_WriteValue(msg, f, b, timebase);
	}
	// The reader expects a bit for every field, so a run that no change has ended must still go
	// out.
	if (zeros)
		BF_WriteUBitLong(msg, 0, zeros);
	// Callers that may drop an empty record use this to rewind the message to where the record
	// began.
	return changed;
}

static void Delta_ReadFields(sizebuf_t *msg, const delta_info_t *dt, const void *from, void *to,
	size_t size, float timebase)
{
	// to starts as from, so an unchanged field needs no copy of its own
	memmove(to, from, size);
	// The copy above also covers members that no field of the table names. The loop must follow
	// the writer's table order, and it needs no hook: a field switched off there simply arrives as
	// a 0 bit.
	for (int i = 0; i < dt->numFields; i++) {
		Assert(dt->pFields[i].multiplier != 0.0f);
		if (BF_ReadOneBit(msg))
			Delta_ReadValue(msg, &dt->pFields[i], (byte *)to + dt->pFields[i].offset, timebase);
	}
}

void MSG_WriteDeltaEntity(const entity_state_t *from, const entity_state_t *to, sizebuf_t *msg,
	qboolean force, qboolean player, float timebase)
{
	// No new state means the entity is gone: its old number is sent with code 1, or 2 when force
	// is set. With neither state there is nothing to tell.
	if (!to) {
		if (from) {
			BF_WriteWord(msg, from->number);
			BF_WriteUBitLong(msg, force ? 2 : 1, 2);
		}
		return;
	}
	Assert(from != NULL);
	// Without game information the limit is 0 and every number is refused.
	const int max_edicts = SI.GameInfo ? SI.GameInfo->max_edicts : 0;
	if (to->number < 0 || to->number >= max_edicts) {
		MsgDev(D_ERROR, "MSG_WriteDeltaEntity: Bad entity number: %i\n", to->number);
		return;
	}
	// The new state's type picks the table, and player matters only for normal entities. A type
	// that is neither normal nor beam has no table.
	const int index = to->entityType == ENTITY_NORMAL ? (player ? DT_ENTITY_PLAYER : DT_ENTITY)
		: to->entityType == ENTITY_BEAM ? DT_ENTITY_CUSTOM : -1;
	if (index < 0) {
		Host_Error("MSG_WriteDeltaEntity: delta not initialized!\n");
		return;
	}
	delta_info_t *dt = Delta_Ready(index, "MSG_WriteDeltaEntity: delta not initialized!\n");
	if (!dt)
		return;

	// Remembered because the header goes out before it is known whether any field changed.
	const int start = BF_GetNumBitsWritten(msg);
	BF_WriteWord(msg, to->number);
	BF_WriteUBitLong(msg, 0, 2);
	// Sent ahead of the fields so that the type is known before the table that codes them has to
	// be chosen.
	BF_WriteOneBit(msg, to->entityType != from->entityType);
	if (to->entityType != from->entityType)
		BF_WriteUBitLong(msg, (uint32_t)to->entityType, 2);
	// An unchanged entity is taken back out, header included. With force it stays, as a header
	// followed by a 0 bit for each field.
	if (!Delta_WriteFields(msg, dt, from, to, timebase) && !force)
		BF_SeekToBit(msg, start);
}

void MSG_WriteClientData(sizebuf_t *msg, const clientdata_t *from, const clientdata_t *to, float timebase)
{
	delta_info_t *dt = Delta_Ready(DT_CLIENTDATA, "MSG_WriteClientData: delta not initialized!\n");
	// The result is ignored and nothing is rewound: an unchanged record still takes one bit per
	// field, which MSG_ReadClientData expects.
	if (dt)
		Delta_WriteFields(msg, dt, from, to, timebase);
}

void MSG_WriteWeaponData(sizebuf_t *msg, const weapon_data_t *from, const weapon_data_t *to,
	float timebase, int index)
{
	delta_info_t *dt = Delta_Ready(DT_WEAPONDATA, "MSG_WriteWeaponData: delta not initialized!\n");
	if (!dt)
		return;
	// 5 bits on the wire: a higher slot would land on another weapon
	if (index < 0 || index >= 32) {
		MsgDev(D_WARN, "MSG_WriteWeaponData: weapon slot %i does not fit in the message, left out\n", index);
		return;
	}
	const int start = BF_GetNumBitsWritten(msg);
	// A leading 1 announces a weapon and the slot follows. MSG_ReadWeaponData starts at the
	// fields, so its caller must have read these six bits.
	BF_WriteOneBit(msg, 1);
	BF_WriteUBitLong(msg, (uint32_t)index, 5);
	// An unchanged weapon leaves no trace in the message, not even its announcing bit.
	if (!Delta_WriteFields(msg, dt, from, to, timebase))
		BF_SeekToBit(msg, start);
}

void MSG_WriteDeltaEvent(sizebuf_t *msg, const event_args_t *from, const event_args_t *to)
{
	delta_info_t *dt = Delta_Ready(DT_EVENT, "MSG_WriteDeltaEvent: delta not initialized!\n");
	// Events have no time base, so any time window field is coded relative to 0;
	// MSG_ReadDeltaEvent passes the same 0.
	if (dt)
		Delta_WriteFields(msg, dt, from, to, 0.0f);
}

qboolean MSG_WriteDeltaMovevars(sizebuf_t *msg, const movevars_t *from, const movevars_t *to)
{
	delta_info_t *dt = Delta_Ready(DT_MOVEVARS, "MSG_WriteDeltaMovevars: delta not initialized!\n");
	if (!dt)
		return false;
	const int start = BF_GetNumBitsWritten(msg);
	// Written first and removed again when nothing changed. The result tells the caller whether a
	// message was added; it is false for a missing table as well.
	BF_WriteByte(msg, svc_deltamovevars);
	if (Delta_WriteFields(msg, dt, from, to, 0.0f))
		return true;
	BF_SeekToBit(msg, start);
	return false;
}

void MSG_WriteDeltaUsercmd(sizebuf_t *msg, const usercmd_t *from, const usercmd_t *to)
{
	delta_info_t *dt = Delta_Ready(DT_USERCMD, "MSG_WriteDeltaUsercmd: delta not initialized!\n");
	// Nothing is rewound here: even an unchanged command takes its 0 bits, and the reader must
	// start from the same from command to arrive at the same result.
	if (dt)
		Delta_WriteFields(msg, dt, from, to, 0.0f);
}

void MSG_ReadDeltaUsercmd(sizebuf_t *msg, const usercmd_t *from, usercmd_t *to)
{
	const delta_info_t *dt = Delta_Ready(DT_USERCMD, "MSG_ReadDeltaUsercmd: delta not initialized!\n");
	if (dt)
		Delta_ReadFields(msg, dt, from, to, sizeof(*to), 0.0f);
}

void MSG_ReadDeltaEvent(sizebuf_t *msg, const event_args_t *from, event_args_t *to)
{
	const delta_info_t *dt = Delta_Ready(DT_EVENT, "MSG_ReadDeltaEvent: delta not initialized!\n");
	if (dt)
		Delta_ReadFields(msg, dt, from, to, sizeof(*to), 0.0f);
}

void MSG_ReadDeltaMovevars(sizebuf_t *msg, const movevars_t *from, movevars_t *to)
{
	const delta_info_t *dt = Delta_Ready(DT_MOVEVARS, "MSG_ReadDeltaMovevars: delta not initialized!\n");
	// The svc_deltamovevars byte must already be consumed; reading begins with the first change
	// bit.
	if (dt)
		Delta_ReadFields(msg, dt, from, to, sizeof(*to), 0.0f);
}

void MSG_ReadClientData(sizebuf_t *msg, const clientdata_t *from, clientdata_t *to, float timebase)
{
	const delta_info_t *dt = Delta_Ready(DT_CLIENTDATA, "MSG_ReadClientData: delta not initialized!\n");
	// timebase must equal the one given to MSG_WriteClientData, because time window fields carry
	// only their distance from it.
	if (dt)
		Delta_ReadFields(msg, dt, from, to, sizeof(*to), timebase);
}

void MSG_ReadWeaponData(sizebuf_t *msg, const weapon_data_t *from, weapon_data_t *to, float timebase)
{
	const delta_info_t *dt = Delta_Ready(DT_WEAPONDATA, "MSG_ReadWeaponData: delta not initialized!\n");
	if (dt)
		Delta_ReadFields(msg, dt, from, to, sizeof(*to), timebase);
}
