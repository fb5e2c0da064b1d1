// sv_filter.cpp — ban lists: client ids and IPv4 address/mask pairs, timed or permanent, with
// the operator commands that add, remove, list and archive them as console scripts.
#include "server.h"
#include "filesystem.h"
#include "identification.h"
#include "infostring.h"

typedef struct cidfilter_s
{
	float endTime; // real time at which the ban ends; 0 = permanent
	struct cidfilter_s *next;
	char id[64];
	char reason[64];
} cidfilter_t;

typedef struct ipfilter_s
{
	float time;
	float endTime; // 0 = permanent
	struct ipfilter_s *next;
	uint32_t mask; // the dotted bytes in order, as netadr_t holds them
	uint32_t ip;
} ipfilter_t;

static cidfilter_t *cidfilter;
static ipfilter_t *ipfilter;

static qboolean SV_BanExpired(float endTime)
{
	return endTime != 0.0f && endTime < host.realtime;
}

static float SV_BanEndTime(float minutes)
{
	return minutes != 0.0f ? (float)(minutes * 60.0f + host.realtime) : 0.0f;
}

static float SV_MinutesLeft(float endTime)
{
	return (float)((endTime - host.realtime) / 60.0);
}

static qboolean SV_StartsWithDigit(const char *s)
{
	return s && *s >= '0' && *s <= '9';
}

// Reads up to four dotted octets of digits (each kept in 8 bits); each octet reached is passed
// to apply with its index.
template <typename F> static void SV_ReadOctets(const char *s, F apply)
{
	for (int i = 0; i < 4; i++) {
		byte octet = 0;
		for (; *s >= '0' && *s <= '9'; s++)
			octet = (byte)(octet * 10 + (*s - '0'));
		apply(i, octet);
		if (*s != '.')
			break;
		s++;
	}
}

qboolean StringToIP(const char *str, const char *maskstr, uint32_t *outip, uint32_t *outmask)
{
	if (!SV_StartsWithDigit(str))
		return false;

	byte ip[4] = { 0 }, mask[4] = { 0 };
	SV_ReadOctets(str, [&](int i, byte octet) {
		ip[i] = octet;
		mask[i] = 255;
	});
	if (SV_StartsWithDigit(maskstr))
		SV_ReadOctets(maskstr, [&](int i, byte octet) { mask[i] &= octet; });

	Q_memcpy(outip, ip, sizeof(ip));
	Q_memcpy(outmask, mask, sizeof(mask));
	return true;
}

qboolean SV_CheckIP(const netadr_t *addr)
{
	uint32_t ip;
	Q_memcpy(&ip, addr->ip, sizeof(ip));

	for (ipfilter_t **link = &ipfilter; *link;) {
		ipfilter_t *entry = *link;
		if (SV_BanExpired(entry->endTime)) {
			*link = entry->next;
			Mem_Free(entry);
			continue;
		}
		if (((ip ^ entry->ip) & entry->mask) == 0)
			return true;
		link = &entry->next;
	}
	return false;
}

qboolean SV_CheckID(const char *id)
{
	if (!id)
		return false;

	const int idlen = Q_strlen(id);
	for (cidfilter_t **link = &cidfilter; *link;) {
		cidfilter_t *entry = *link;
		if (SV_BanExpired(entry->endTime)) {
			*link = entry->next;
			Mem_Free(entry);
			continue;
		}
		// Over the shorter of the two: a ban on a prefix covers every id that starts with it.
		const int entrylen = Q_strlen(entry->id);
		if (!Q_strncmp(id, entry->id, idlen < entrylen ? idlen : entrylen))
			return true;
		link = &entry->next;
	}
	return false;
}

void SV_RemoveID(const char *id)
{
	for (cidfilter_t **link = &cidfilter; *link; link = &(*link)->next) {
		cidfilter_t *entry = *link;
		if (!Q_strcmp(entry->id, id)) {
			*link = entry->next;
			Mem_Free(entry);
			return;
		}
	}
}

void SV_RemoveIP(uint32_t ip, uint32_t mask)
{
	for (ipfilter_t **link = &ipfilter; *link; link = &(*link)->next) {
		ipfilter_t *entry = *link;
		if (entry->ip == ip && entry->mask == mask) {
			*link = entry->next;
			Mem_Free(entry);
			return;
		}
	}
}

static qboolean SV_IsIdBanned(const char *id)
{
	for (const cidfilter_t *entry = cidfilter; entry; entry = entry->next)
		if (!Q_strcmp(entry->id, id))
			return true;
	return false;
}

// "#<number>": false for anything else, a sign, or a number that does not fit an int.
static qboolean SV_ParseHashNumber(const char *s, int *out)
{
	if (s[0] != '#' || !s[1])
		return false;
	int64_t value = 0;
	for (const char *p = s + 1; *p; p++) {
		if (*p < '0' || *p > '9')
			return false;
		value = value * 10 + (*p - '0');
		if (value > INT32_MAX)
			return false;
	}
	*out = (int)value;
	return true;
}

static const char *SV_ClientIDOf(const sv_client_t *cl)
{
	return Info_ValueForKey(cl->useragent, "i");
}

// The first used slot whose client id begins with id; an empty id names nobody.
static sv_client_t *SV_FilterClientByIDPrefix(const char *id)
{
	const int len = Q_strlen(id);
	if (!len)
		return NULL;
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (cl->state != cs_free && !Q_strncmp(SV_ClientIDOf(cl), id, len))
			return cl;
	}
	return NULL;
}

static const char *SV_CutIDPrefix(const char *id)
{
	if (!Q_strnicmp(id, "GUEST_", 6) || !Q_strnicmp(id, "ZIROV_", 6))
		id += 6;
	if (!Q_strnicmp(id, "TALV_", 5))
		id += 5;
	return id;
}

// The reason is written into banned.cfg and into the kick line queued as console text: a
// double quote or a line break in it would end the quoted text there and run what follows
// with the console's full rights, so neither is kept.
static void SV_CopyReason(char *dst, const char *src, size_t size)
{
	size_t len = 0;
	for (; *src && len + 1 < size; src++)
		if (*src != '"' && (byte)*src >= 32)
			dst[len++] = *src;
	dst[len] = '\0';
}

static void SV_BanID_f(void)
{
	const float minutes = Q_atof(Cmd_Argv(1));
	const char *id = Cmd_Argv(2);
	char fullid[64];
	sv_client_t *cl = NULL;

	if (!*id) {
		Msg("Usage: banid <minutes> <#userid or unique id> <reason>\n0 minutes for permanent ban\n");
		return;
	}
	id = SV_CutIDPrefix(id);

	if (svs.initialized && svs.clients) {
		int userid;
		if (id[0] == '#')
			cl = SV_ParseHashNumber(id, &userid) ? SV_ClientById(userid) : NULL;
		else
			cl = SV_FilterClientByIDPrefix(id);

		if (cl) {
			Q_strncpy(fullid, SV_ClientIDOf(cl), sizeof(fullid));
			if (!fullid[0]) {
				MsgDev(D_ERROR, "Could not ban, not implemented yet\n");
				return;
			}
			id = fullid;
		} else if (id[0] == '#') {
			MsgDev(D_WARN, "banid: no such player\n");
		}
	}

	if (!*id || id[0] == '#' || !ID_Verify(id)) {
		MsgDev(D_ERROR, "banid: bad id\n");
		return;
	}

	while (SV_IsIdBanned(id))
		SV_RemoveID(id);

	cidfilter_t *entry = (cidfilter_t *)Mem_Alloc(host.mempool, sizeof(*entry));
	entry->endTime = SV_BanEndTime(minutes);
	Q_strncpy(entry->id, id, sizeof(entry->id));
	SV_CopyReason(entry->reason, *Cmd_Argv(3) ? Cmd_Argv(3) : "Unspecified", sizeof(entry->reason));
	entry->next = cidfilter;
	cidfilter = entry;

	if (cl && !Q_stricmp(Cmd_Argv(Cmd_Argc() - 1), "kick"))
		Cbuf_AddText(va("kick #%d \"Kicked and banned for %s\"\n", cl->userid, entry->reason));
}

static void SV_RemoveID_f(void)
{
	const char *id = Cmd_Argv(1);
	char slotid[64] = "";
	int slot;

	// "#<slot>" names the id of a slot; a sign or an overflow names none and gets the usage.
	if (svs.initialized && svs.clients && id[0] == '#') {
		if (SV_ParseHashNumber(id, &slot)) {
			if (slot >= svs.maxclients)
				return;
			Q_strncpy(slotid, SV_ClientIDOf(&svs.clients[slot]), sizeof(slotid));
		}
		id = slotid;
	}

	if (!*id) {
		Msg("Usage: removeid <#slotnumber or uniqueid>\n");
		return;
	}
	SV_RemoveID(id);
}

static void SV_ListID_f(void)
{
	Msg("id time reason\n");
	Msg("--------------\n");
	for (const cidfilter_t *entry = cidfilter; entry; entry = entry->next) {
		if (SV_BanExpired(entry->endTime))
			continue;
		if (entry->endTime == 0.0f)
			Msg("%s permanent for %s\n", entry->id, entry->reason);
		else
			Msg("%s %f minutes for %s\n", entry->id, SV_MinutesLeft(entry->endTime), entry->reason);
	}
}

// A ban list is built in memory and replaces the old file only once it is written whole, so a
// full disk never leaves the server with a truncated list.
typedef struct
{
	char *data;
	size_t len, cap;
} bantext_t;

static void SV_BanTextPrintf(bantext_t *t, const char *fmt, ...) TALV_PRINTF(2, 3);
static void SV_BanTextPrintf(bantext_t *t, const char *fmt, ...)
{
	char line[512];
	va_list args;
	va_start(args, fmt);
	int n = Q_vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	if (n < 0)
		return;
	if ((size_t)n >= sizeof(line))
		n = sizeof(line) - 1;
	if (t->len + n + 1 > t->cap) {
		t->cap = (t->len + n + 1) * 2;
		t->data = (char *)Mem_Realloc(host.mempool, t->data, t->cap);
	}
	Q_memcpy(t->data + t->len, line, n);
	t->len += n;
	t->data[t->len] = 0;
}

static void SV_WriteBanText(const char *name, bantext_t *t)
{
	if (!*name || FS_CheckNastyPath(name, false) || !FS_WriteFile(name, t->data, t->len))
		MsgDev(D_ERROR, "Could not write %s\n", name);
	if (t->data)
		Mem_Free(t->data);
}

static void SV_WriteID_f(void)
{
	const char *name = Cvar_VariableString("bannedcfgfile");
	bantext_t text = {};
	SV_BanTextPrintf(&text, "// %s - archive of id blacklist\n", name);
	for (const cidfilter_t *entry = cidfilter; entry; entry = entry->next)
		if (entry->endTime == 0.0f)
			SV_BanTextPrintf(&text, "banid 0 %s \"%s\"\n", entry->id, entry->reason);
	SV_WriteBanText(name, &text);
}

static void SV_AddIP_f(void)
{
	const float minutes = Q_atof(Cmd_Argv(1));
	uint32_t ip, mask;

	if (!StringToIP(Cmd_Argv(2), Cmd_Argv(3), &ip, &mask)) {
		Msg("Usage: addip <minutes> <ip> [mask]\n0 minutes for permanent ban\n");
		return;
	}

	SV_RemoveIP(ip, mask);
	ipfilter_t *entry = (ipfilter_t *)Mem_Alloc(host.mempool, sizeof(*entry));
	entry->time = (float)host.realtime;
	entry->endTime = SV_BanEndTime(minutes);
	entry->ip = ip;
	entry->mask = mask;
	entry->next = ipfilter;
	ipfilter = entry;
}

static void SV_RemoveIP_f(void)
{
	uint32_t ip, mask;

	if (!StringToIP(Cmd_Argv(1), Cmd_Argv(2), &ip, &mask)) {
		Msg("Usage: removeip <ip> [mask]\n");
		return;
	}
	SV_RemoveIP(ip, mask);
}

#define IP_BYTES(x) ((const byte *)&(x))[0], ((const byte *)&(x))[1], ((const byte *)&(x))[2], ((const byte *)&(x))[3]

static void SV_ListIP_f(void)
{
	Msg("ip ban list\n");
	Msg("-----------\n");
	for (const ipfilter_t *entry = ipfilter; entry; entry = entry->next) {
		if (SV_BanExpired(entry->endTime))
			continue;
		if (entry->endTime == 0.0f)
			Msg("%d.%d.%d.%d %d.%d.%d.%d permanent\n", IP_BYTES(entry->ip), IP_BYTES(entry->mask));
		else
			Msg("%d.%d.%d.%d %d.%d.%d.%d expries in %f minutes\n", IP_BYTES(entry->ip),
				IP_BYTES(entry->mask), SV_MinutesLeft(entry->endTime));
	}
}

static void SV_WriteIP_f(void)
{
	const char *name = Cvar_VariableString("listipcfgfile");
	bantext_t text = {};
	SV_BanTextPrintf(&text, "//\t\t    %s - archive of IP blacklist\n", name);
	for (const ipfilter_t *entry = ipfilter; entry; entry = entry->next)
		if (entry->endTime == 0.0f)
			SV_BanTextPrintf(&text, "addip 0 %d.%d.%d.%d %d.%d.%d.%d\n", IP_BYTES(entry->ip), IP_BYTES(entry->mask));
	SV_WriteBanText(name, &text);
}

static const struct
{
	const char *name;
	xcommand_t func;
	const char *desc;
} sv_filter_cmds[] = {
	{ "banid", SV_BanID_f, "ban player by ID" },
	{ "listid", SV_ListID_f, "list banned players" },
	{ "removeid", SV_RemoveID_f, "remove player from banned list" },
	{ "writeid", SV_WriteID_f, "write banned.cfg" },
	{ "addip", SV_AddIP_f, "add entry to IP filter" },
	{ "listip", SV_ListIP_f, "list current IP filter" },
	{ "removeip", SV_RemoveIP_f, "remove IP filter" },
	{ "writeip", SV_WriteIP_f, "write listip.cfg" },
};

void SV_InitFilter(void)
{
	for (const auto &c : sv_filter_cmds)
		Cmd_AddCommand(c.name, c.func, c.desc);
}

void SV_ShutdownFilter(void)
{
	while (cidfilter) {
		cidfilter_t *next = cidfilter->next;
		Mem_Free(cidfilter);
		cidfilter = next;
	}
	while (ipfilter) {
		ipfilter_t *next = ipfilter->next;
		Mem_Free(ipfilter);
		ipfilter = next;
	}
}
