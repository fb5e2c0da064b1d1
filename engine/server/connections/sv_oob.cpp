// sv_oob.cpp — out-of-band packets: queries, challenges, the connect handshake, rcon with the
// output redirect that carries console text back to its sender, and the text of a client's id.
#include <stdlib.h>
#include "server.h"
#include "con_utils.h"
#include "identification.h"
#include "infostring.h"
#include "platform.h"

// SV_AcceptClient takes the current value and then advances it, so a client that reconnects into
// its old slot still gets a new number.
int g_userid = 1;

// The buffer in SV_StatusString is one byte larger, which leaves room for the terminator when the
// text reaches this length.
#define SV_STATUS_MAX 4095 // characters of status text
#define SV_INFO_ANSWER 4096
// The precision cuts a long value at 256 characters, so that one value cannot crowd the pairs
// after it out of the answer.
#define SV_INFO_VALUE "%.256s"

// Answers that outgrow their query are budgeted per source address, so that a sender with a
// forged address cannot aim the server's traffic at someone else. Wrong rcon passwords are
// budgeted the same way, which keeps guessing slow.
#define SV_BUCKET_BITS 10
// This has to stay a power of two: SV_Bucket takes the top SV_BUCKET_BITS bits of a 32-bit hash as
// the index, here 0 to 1023.
#define SV_BUCKETS (1 << SV_BUCKET_BITS)
// The burst is both the starting budget and its ceiling. At five tokens a second an empty query
// budget is full again after two seconds.
#define SV_QUERY_BURST 10.0
#define SV_QUERY_RATE 5.0 // answers a second once the burst is spent
// Five wrong passwords in a row empty the budget; at 0.2 tokens a second it takes 25 seconds to
// fill up again.
#define SV_RCON_BURST 5.0
#define SV_RCON_RATE 0.2  // one more guess every five seconds
// The limit is shared by all callers of SV_ReportAllowed, not counted per address.
#define SV_REPORTS_PER_SECOND 10

// One slot of a budget table. It remembers a single address; when another address hashes to the
// same slot, SV_Bucket starts the slot over for the newcomer.
typedef struct
{
	// Tells an untouched slot, which is all zero, from one that really belongs to address 0.0.0.0.
	qboolean used;
	uint32_t ip;
	// Kept as a fraction so that short gaps between packets add up; a whole token pays for one
	// answer or one wrong password.
	double tokens;
	// The host.realtime of the last refill, from which the next refill is measured.
	double stamp;
} sv_bucket_t;

// The two tables are separate, so a sender that has used up its queries has not used up its
// password attempts.
static sv_bucket_t query_buckets[SV_BUCKETS], rcon_buckets[SV_BUCKETS];
// Static because a redirect can outlive SV_RemoteCommand: when "redirect" has asked for more
// lines, SV_EndRedirect leaves this buffer in use.
static char rcon_buffer[MAX_RCON_OUTPUT];

/*
==============================================================================
Budgets and clean text
==============================================================================
*/

// The budget of one address, refilled for the time since it was last seen. Addresses share
// slots through a salted hash, so nobody can pick the slot of another address on purpose.
static sv_bucket_t *SV_Bucket(sv_bucket_t *table, netadr_t from, double burst, double rate)
{
	// Drawn on the first call and then kept, since a changed salt would move addresses to other
	// slots. If the random source fails, salted stays false and the next call tries again.
	static uint32_t salt;
	static qboolean salted;
	if (!salted)
		salted = Platform_RandomBytes(&salt, sizeof(salt));
	uint32_t ip;
	// Only the four address bytes are taken. The port is left out, so changing ports does not
	// bring a new budget.
	Q_memcpy(&ip, from.ip, sizeof(ip));
	// The multiplication spreads the address over the high bits, and the shift by 22 keeps the top
	// ten of them as the index.
	sv_bucket_t *b = &table[((ip ^ salt) * 2654435761u) >> (32 - SV_BUCKET_BITS)];
	// A new address starts with a full burst. So does a clock that has stepped back, because the
	// refill below would otherwise subtract tokens.
	if (!b->used || b->ip != ip || host.realtime < b->stamp) {
		b->used = true;
		b->ip = ip;
		b->tokens = burst;
		b->stamp = host.realtime;
	}
	// For example, an empty query budget seen again half a second later gains 2.5 tokens: two
	// answers now, with 0.5 kept towards the next.
	b->tokens += (host.realtime - b->stamp) * rate;
	if (b->tokens > burst)
		b->tokens = burst;
	b->stamp = host.realtime;
	return b;
}

// The in-process loopback cannot be forged; every other address pays.
static qboolean SV_TakeQueryToken(netadr_t to)
{
	if (to.type == NA_LOOPBACK)
		return true;
	sv_bucket_t *b = SV_Bucket(query_buckets, to, SV_QUERY_BURST, SV_QUERY_RATE);
	// A refusal takes nothing, so the fraction already saved keeps growing towards the next
	// answer.
	if (b->tokens < 1.0)
		return false;
	b->tokens -= 1.0;
	return true;
}

// Counts calls in a window of one second that opens with the first call after the previous one ran
// out. Asking already uses up a report, so call it only when there is something to print.
qboolean SV_ReportAllowed(void)
{
	static double window = -1.0;
	static int count;
	// The start value of -1.0 makes the first call open a window; a clock that has gone back opens
	// a new one too.
	if (host.realtime < window || host.realtime >= window + 1.0) {
		window = host.realtime;
		count = 0;
	}
	// The count is compared before it grows, so the values 0 to 9 pass and the eleventh call in a
	// window is refused.
	return count++ < SV_REPORTS_PER_SECOND;
}

// Copies text for the console or log with control bytes turned into '?'. A NULL input gives an
// empty string, long input is cut to fit, and bytes from 128 up pass unchanged.
void SV_CleanText(const char *in, char *out, size_t size)
{
	if (!out || !size)
		return;
	size_t i = 0;
	// The casts matter where char is signed: without them a byte of 128 or more would be negative,
	// count as below 32 and be replaced.
	for (; in && in[i] && i + 1 < size; i++)
		out[i] = ((byte)in[i] < 32 || (byte)in[i] == 127) ? '?' : in[i];
	out[i] = '\0';
}

// The time taken depends on the length of sent only, never on how much of the secret matched.
static qboolean SV_SecretEquals(const char *secret, const char *sent, qboolean fold)
{
	const size_t n = Q_strlen(secret), m = Q_strlen(sent);
	// An empty secret equals only an empty word. Returning here also keeps the modulo below from
	// dividing by zero.
	if (!n)
		return !m;
	// A wrong length is noted, not returned at once, so that the loop still runs over the whole of
	// sent.
	uint diff = n != m;
	for (size_t i = 0; i < m; i++) {
		// The index wraps around the secret, so a longer word stays within it. With secret "abc"
		// and sent "abcabc" all bytes match, and the length difference alone makes the result
		// false.
		byte a = (byte)sent[i], b = (byte)secret[i % n];
		if (fold) {
			a = Q_asciiupper(a);
			b = Q_asciiupper(b);
		}
		// Differences are gathered with OR and without an early exit; one differing bit anywhere
		// leaves diff nonzero.
		diff |= (uint)(a ^ b);
	}
	return !diff;
}

/*
==============================================================================
Queries
==============================================================================
*/

static int SV_CountClients(qboolean humans, qboolean bots)
{
	int count = 0;
	for (int i = 0; i < svs.maxclients; i++) {
		const sv_client_t *cl = &svs.clients[i];
		// The slot's kind picks which flag decides: (true, false) counts people, (false, true)
		// bots, (true, true) both.
		if (SV_IsActiveSlot(cl) && (cl->fakeclient ? bots : humans))
			count++;
	}
	return count;
}

static void SV_AppendInfo(char *s, size_t size, const char *key, const char *value)
{
	// Appends one pair such as \map\name. The size is that of the whole buffer, not the room left,
	// and the buffer must already hold a terminated string.
	Q_strncat(s, va("\\%s\\" SV_INFO_VALUE, key, value), size);
}

static const char *SV_PasswordFlag(void)
{
	// Tells the asker whether a password is set, without giving the password itself.
	return sv_password->string[0] ? "1" : "0";
}

static void SV_Ping(netadr_t from)
{
	Netchan_OutOfBandPrint(NS_SERVER, from, "ack");
}

static void SV_Ack(netadr_t from)
{
	// An ack gets no answer, just a console line, and the line is limited so that a stream of acks
	// cannot fill the console.
	if (SV_ReportAllowed())
		Msg("ping %s\n", NET_AdrToString(from));
}

static void SV_Status(netadr_t from)
{
	Netchan_OutOfBandPrint(NS_SERVER, from, "print\n%s", SV_StatusString());
}

static void SV_InfoRequest(netadr_t from)
{
	SV_Info(from, Q_atoi(Cmd_Argv(1)));
}

static void SV_I(netadr_t from)
{
	Netchan_OutOfBandPrint(NS_SERVER, from, "j");
}

const char *SV_StatusString(void)
{
	// The result lives in this static buffer, so it holds until the next call; callers must use or
	// copy it before then.
	static char status[SV_STATUS_MAX + 1];
	// The first line is the server info string; one line for each active client follows.
	Q_snprintf(status, sizeof(status), "%s\n", Cvar_Serverinfo());
	size_t len = Q_strlen(status);
	for (int i = 0; i < svs.maxclients; i++) {
		const sv_client_t *cl = &svs.clients[i];
		if (!SV_IsActiveSlot(cl))
			continue;
		// Frags live in the player's entity; entities are not kept in this build.
		const char *line = va("%i %i \"%s\"\n", 0, (int)cl->ping, cl->name);
		const size_t linelen = Q_strlen(line);
		// A line goes in whole or not at all, and the list ends at the first that does not fit: at
		// length 4080 a line of 20 would reach 4100, past 4095.
		if (len + linelen > SV_STATUS_MAX)
			break;
		Q_strcpy(status + len, line);
		len += linelen;
	}
	return status;
}

// Answers with key and value pairs, or with one line of plain text when the asker's protocol
// differs. A server that is not running, or that has a single slot, stays silent.
void SV_Info(netadr_t from, int protocolVersion)
{
	char answer[SV_INFO_ANSWER] = "";
	if (!svs.initialized || svs.maxclients == 1)
		return;
	if (protocolVersion != PROTOCOL_VERSION) {
		Q_snprintf(answer, sizeof(answer), "%s: wrong version\n", hostname->string);
	} else {
		SV_AppendInfo(answer, sizeof(answer), "host", hostname->string);
		SV_AppendInfo(answer, sizeof(answer), "map", sv.name);
		SV_AppendInfo(answer, sizeof(answer), "dm", va("%i", deathmatch->integer));
		SV_AppendInfo(answer, sizeof(answer), "team", va("%i", teamplay->integer));
		SV_AppendInfo(answer, sizeof(answer), "coop", va("%i", svs.maxclients >= 2 ? coop->integer : 0));
		// Bots are left out of this number, unlike the "current" value in the type 4 answer of
		// SV_BuildNetAnswer.
		SV_AppendInfo(answer, sizeof(answer), "numcl", va("%i", SV_CountClients(true, false)));
		SV_AppendInfo(answer, sizeof(answer), "maxcl", va("%i", svs.maxclients));
		SV_AppendInfo(answer, sizeof(answer), "gamedir", host.gamefolder);
		SV_AppendInfo(answer, sizeof(answer), "password", SV_PasswordFlag());
	}
	Netchan_OutOfBandPrint(NS_SERVER, from, "info\n%s", answer);
}

// Reads its arguments from the command line last tokenized, so SV_ConnectionlessPacket must have
// split the packet first. A version mismatch gets no reply here, where SV_Info sends a text.
void SV_BuildNetAnswer(netadr_t from)
{
	char answer[MAX_NETINFO_ANSWER], list[MAX_NETINFO_ANSWER] = "";
	if (!svs.initialized || svs.maxclients == 1)
		return;
	// The context number is not interpreted, only echoed, which lets the asker pair the reply with
	// its request.
	const int version = Q_atoi(Cmd_Argv(1)), context = Q_atoi(Cmd_Argv(2)), type = Q_atoi(Cmd_Argv(3));
	if (version != PROTOCOL_VERSION)
		return;

	// Type 1 is a bare echo, 2 adds the server info, 3 lists the players and 4 sums up the server;
	// other types get no answer.
	switch (type) {
	case 1:
		Q_snprintf(answer, sizeof(answer), "netinfo %i %i\n", context, type);
		break;
	case 2:
		Q_snprintf(answer, sizeof(answer), "netinfo %i %i %s\n", context, type, Cvar_Serverinfo());
		break;
	case 3:
		// The count numbers the active slots without gaps: players in slots 0 and 3 are listed as
		// 0 and 1. The last field of an entry is the seconds since that client connected.
		for (int i = 0, count = 0; i < svs.maxclients; i++) {
			const sv_client_t *cl = &svs.clients[i];
			if (SV_IsActiveSlot(cl))
				Q_strncat(list, va("%i\\%s\\%i\\%f\\", count++, cl->name, 0, host.realtime - cl->lastconnect), sizeof(list));
		}
		Q_snprintf(answer, sizeof(answer), "netinfo %i %i %s\n", context, type, list);
		break;
	case 4:
		SV_AppendInfo(list, sizeof(list), "hostname", hostname->string);
		SV_AppendInfo(list, sizeof(list), "gamedir", host.gamefolder);
		SV_AppendInfo(list, sizeof(list), "current", va("%i", SV_CountClients(true, true)));
		SV_AppendInfo(list, sizeof(list), "max", va("%i", svs.maxclients));
		SV_AppendInfo(list, sizeof(list), "map", sv.name);
		SV_AppendInfo(list, sizeof(list), "password", SV_PasswordFlag());
		Q_snprintf(answer, sizeof(answer), "netinfo %i %i %s\n", context, type, list);
		break;
	default:
		return;
	}
	// Sent as bytes with an explicit length, so a percent sign in a player's name is not read as a
	// format, and the terminator does not travel.
	Netchan_OutOfBand(NS_SERVER, from, Q_strlen(answer), (const byte *)answer);
}

// Builds a binary answer whose fields have no names: the reader knows them by position, so the
// order and width of the writes below are the format.
void SV_TSourceEngineQuery(netadr_t from)
{
	byte data[MAX_TSOURCE_ANSWER];
	sizebuf_t buf;
	BF_Init(&buf, "TSourceQuery", data, sizeof(data));
	// The marker is written by hand because NET_SendPacket is given this raw buffer, whereas the
	// other answers go through the Netchan out-of-band calls.
	BF_WriteLong(&buf, OOB_MARKER);
	BF_WriteByte(&buf, 'I');
	BF_WriteByte(&buf, PROTOCOL_VERSION);
	BF_WriteString(&buf, hostname->string);
	BF_WriteString(&buf, sv.name);
	BF_WriteString(&buf, host.gamefolder);
	// The game library may not be loaded, or may return no text. The string is still written,
	// empty, because leaving it out would shift the fields behind it.
	const char *description = svgame.hInstance ? svgame.dllFuncs.pfnGetGameDescription() : NULL;
	BF_WriteString(&buf, description ? description : "");
	BF_WriteShort(&buf, 0);
	BF_WriteByte(&buf, SV_CountClients(true, false));
	BF_WriteByte(&buf, svs.maxclients);
	BF_WriteByte(&buf, SV_CountClients(false, true));
	BF_WriteByte(&buf, 'd');
	BF_WriteByte(&buf, 'w');
	BF_WriteByte(&buf, sv_password->string[0] ? 1 : 0);
	BF_WriteByte(&buf, 0);
	// An answer that did not fit is not sent at all, since a cut one would be misread.
	if (!buf.bOverflow)
		NET_SendPacket(NS_SERVER, BF_GetNumBytesWritten(&buf), data, from);
}

// Only a dotted address with an optional port: a host name here would make every such packet
// wait for a name lookup.
static qboolean SV_IsNumericAddress(const char *s)
{
	for (int group = 0; group < 4; group++) {
		int value = 0, digits = 0;
		for (; *s >= '0' && *s <= '9' && digits < 4; s++, digits++)
			value = value * 10 + (*s - '0');
		if (!digits || value > 255 || (group < 3 && *s++ != '.'))
			return false;
	}
	// The port needs at least one digit and may have six; its range is not checked here. A seventh
	// digit is left over and fails the final test.
	if (*s == ':') {
		int digits = 0;
		for (s++; *s >= '0' && *s <= '9' && digits < 6; s++)
			digits++;
		if (!digits)
			return false;
	}
	return !*s;
}

// A master asks us to announce ourselves to a client behind NAT. The answer goes to a third
// address, so it pays from that address's budget.
static void SV_NatRequest(netadr_t from)
{
	netadr_t to;
	// The order counts: the text is checked as numeric before NET_StringToAdr sees it.
	if (!sv_nat->integer || !SV_IsNumericAddress(Cmd_Argv(1)) || !NET_StringToAdr(Cmd_Argv(1), &to))
		return;
	// LAN targets are turned away first, so they cost no token. The budget charged is that of the
	// target, which is why the "c" entry in the table is not marked as amplifying.
	if (NET_IsLanAddress(to) || !SV_TakeQueryToken(to))
		return;
	// Passing the server's own version selects the full answer instead of the "wrong version"
	// text.
	SV_Info(to, PROTOCOL_VERSION);
}

/*
==============================================================================
Challenges and the connect handshake
==============================================================================
*/

void SV_GetChallenge(netadr_t from)
{
	double oldesttime = 2147483647.0;
	int i, oldest = 0;
	for (i = 0; i < MAX_CHALLENGES; i++) {
		// One pass does two jobs: it looks for an entry to reuse and remembers the oldest in case
		// there is none.
		const challenge_t *ch = &svs.challenges[i];
		// An address that asks again before connecting gets the same number back, so repeated
		// requests do not push other senders out of the table.
		if (!ch->connected && NET_CompareAdr(from, ch->adr))
			break;
		if (ch->time < oldesttime) {
			oldesttime = ch->time;
			oldest = i;
		}
	}
	// Nothing was found, so the entry with the smallest time is given to this sender, whatever it
	// held before.
	if (i == MAX_CHALLENGES) {
		int32_t value;
		// a challenge that can be predicted proves nothing about the sender's address
		if (!Platform_RandomBytes(&value, sizeof(value))) {
			MsgDev(D_ERROR, "SV_GetChallenge: no random source\n");
			return;
		}
		challenge_t *ch = &svs.challenges[oldest];
		ch->challenge = value;
		// The recycled entry may have been used for a connect; left set, the flag would hide it
		// from the search above.
		ch->connected = false;
		ch->adr = from;
		ch->time = host.realtime;
		i = oldest;
	}
	Netchan_OutOfBandPrint(NS_SERVER, from, "challenge %i", svs.challenges[i].challenge);
}

// Every refusal ends with "disconnect\n"; reply may be NULL when the reason was sent already.
static void SV_Refuse(netadr_t from, const char *reply)
{
	if (reply)
		Netchan_OutOfBandPrint(NS_SERVER, from, "%s", reply);
	Netchan_OutOfBandPrint(NS_SERVER, from, "disconnect\n");
}

// Checks the input devices first and the id second. It sends the reason for a refusal itself, so
// its caller adds just the closing "disconnect" with a NULL reply.
qboolean SV_ProcessUserAgent(netadr_t from, const char *useragent)
{
	static const struct
	{
		int bit;
		// A pointer to the cvar pointer, so the table can be static and still follow the pointer's
		// current value when a client connects.
		convar_t **allowed;
		const char *reply;
	} devices[] = {
		{ 2, &sv_allow_touch, "errormsg\nThis server does not allow touch\nDisable it (touch_enable 0)\nto play on this server\n" },
		{ 1, &sv_allow_mouse, "errormsg\nThis server does not allow mouse\nDisable it(m_ignore 1)\nto play on this server\n" },
		{ 4, &sv_allow_joystick, "errormsg\nThis server does not allow joystick\nDisable it(joy_enable 0)\nto play on this server\n" },
		{ 8, &sv_allow_vr, "errormsg\nThis server does not allow VR\n" },
	};
	const char *input = Info_ValueForKey(useragent, "d");
	if (!input[0]) {
		Netchan_OutOfBandPrint(NS_SERVER, from, "print\nThis server does not allow\nconnect without input devices list.\nPlease update your engine.\n");
		return false;
	}
	// The value is a set of bits: "3" means the devices with bits 2 and 1. If both are forbidden,
	// the touch text is sent, because the table is searched in order and stops at the first match.
	const int bits = Q_atoi(input);
	for (const auto &d : devices) {
		if ((bits & d.bit) && !(*d.allowed)->integer) {
			Netchan_OutOfBandPrint(NS_SERVER, from, "%s", d.reply);
			return false;
		}
	}

	char id[MAX_INFO_STRING];
	Q_strncpy(id, Info_ValueForKey(useragent, "i"), sizeof(id));
	if (id[0]) {
		// The form of the id is verified before the ban list is asked, so a malformed id gets its
		// own message.
		if (!ID_Verify(id)) {
			Netchan_OutOfBandPrint(NS_SERVER, from, "errormsg\nYour ID is bad!\n");
			return false;
		}
		if (SV_CheckID(id)) {
			Netchan_OutOfBandPrint(NS_SERVER, from, "errormsg\nYou are banned!\n");
			return false;
		}
		return true;
	}
	// Reached without an id: a local client may play without one, a remote client is refused.
	if (NET_IsLocalAddress(from))
		return true;
	Netchan_OutOfBandPrint(NS_SERVER, from, "errormsg\nThis server does not allow\nconnect without ID.\n");
	return false;
}

// A human slot that this address and qport (or port) hold already.
static sv_client_t *SV_FindReconnectSlot(netadr_t from, int qport)
{
	for (int i = 0; i < svs.maxclients; i++) {
		sv_client_t *cl = &svs.clients[i];
		if (!SV_IsActiveSlot(cl) || cl->fakeclient || !NET_CompareBaseAdr(from, cl->netchan.remote_address))
			continue;
		// Either match is enough. A router may change the port of a returning client while its
		// qport stays the same.
		if (Netchan_QportMatches(&cl->netchan, qport) || from.port == cl->netchan.remote_address.port)
			return cl;
	}
	return NULL;
}

static void SV_ReportRefusal(const char *format, ...) TALV_PRINTF(1, 2);
static void SV_ReportRefusal(const char *format, ...)
{
	// Asked before any formatting is done; a line that is refused still counts as a call on the
	// shared limit.
	if (!SV_ReportAllowed())
		return;
	char text[MAX_STRING];
	va_list args;
	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	// The finished text goes through "%s", so percent signs that came from the client are not read
	// as a format.
	MsgDev(D_INFO, "%s", text);
}

// The challenge proves the sender can receive at its address; a loopback sender needs neither
// it nor the password.
static qboolean SV_CheckChallenge(netadr_t from, int challenge, const char *uinfo, const char *prefix)
{
	if (NET_IsLocalAddress(from))
		return true;
	int i;
	// Address and number must both match. Entries already marked connected are accepted as well,
	// so a repeated connect packet with the same number still passes.
	for (i = 0; i < MAX_CHALLENGES; i++)
		if (NET_CompareAdr(from, svs.challenges[i].adr) && svs.challenges[i].challenge == challenge)
			break;
	if (i == MAX_CHALLENGES) {
		SV_Refuse(from, va("%s\nNo or bad challenge for address.\n", prefix));
		return false;
	}
	MsgDev(D_NOTE, "Client %i connecting with challenge %x\n", i, (uint)challenge);
	// From now on SV_GetChallenge will not hand this number out again. The mark is set before the
	// password is checked, so a wrong password uses the number up too.
	svs.challenges[i].connected = true;
	// The comparison ignores ASCII case, unlike the one for rcon_password.
	if (sv_password->string[0] && !SV_SecretEquals(sv_password->string, Info_ValueForKey(uinfo, "password"), true)) {
		SV_Refuse(from, va("%s\nInvalid server password.\n", prefix));
		return false;
	}
	return true;
}

static int SV_AcceptExtensions(sv_client_t *cl, int extensions, const char *uinfo)
{
	// Gathers the bits really switched on. SV_AcceptClient sends them back in "client_connect",
	// and that tells the client which of its requests hold.
	int accepted = 0;
	if ((extensions & 1) && sv_allow_compress->integer) {
		cl->netchan.compress = true;
		accepted |= 1;
	}
	if ((extensions & 2) && sv_allow_split->integer) {
		const int asked = Q_atoi(Info_ValueForKey(uinfo, "cl_maxpacket"));
		// The request is clamped between the two payload limits, but one above sv_maxpacket gets
		// sv_maxpacket: asking for 2000 where the cvar is 1400 gives 1400.
		int maxpacket = asked < MIN_CLIENT_PAYLOAD ? MIN_CLIENT_PAYLOAD : asked > MAX_SP_PAYLOAD ? MAX_SP_PAYLOAD : asked;
		if (asked > sv_maxpacket->integer)
			maxpacket = sv_maxpacket->integer;
		cl->netchan.split = true;
		cl->netchan.maxpacket = (uint32_t)maxpacket;
		accepted |= 2;
		// Compressing split packets is granted only to a client that did not ask for bit 1. With
		// both cvars on, a request of 6 is accepted as 6, but 7 is accepted as 3.
		if (sv_allow_compress->integer && (extensions & 4) && !(extensions & 1)) {
			cl->netchan.splitcompress = true;
			accepted |= 4;
		}
	}
	return accepted;
}

static void SV_AcceptClient(sv_client_t *cl, netadr_t from, int qport, int challenge, const char *uinfo, int extensions, const char *useragent)
{
	char savedphys[MAX_INFO_STRING];
	// The wipe below clears the whole slot; a server with a single slot puts this string back
	// afterwards.
	Q_strncpy(savedphys, cl->physinfo, sizeof(savedphys));
	// The old frames and fragments must be released before the memset, which erases the pointers
	// to them.
	if (cl->frames)
		Mem_Free(cl->frames);
	Netchan_ClearFragments(&cl->netchan);
	Q_memset(cl, 0, sizeof(*cl));
	if (svs.maxclients == 1)
		Q_strncpy(cl->physinfo, savedphys, sizeof(cl->physinfo));

	Q_strncpy(cl->useragent, useragent, sizeof(cl->useragent));
	const char *id = Info_ValueForKey(cl->useragent, "i");
	if (id[0]) {
		// The id text is read as a hexadecimal number; the text form is kept beside it in auth_id.
		cl->NumericID = strtoull(id, NULL, 16);
		Q_strncpy(cl->auth_id, id, sizeof(cl->auth_id));
	}

	SV_SetCurrentClient(cl);
	// Edict 0 is the world, so the client in slot 0 owns edict 1. SV_SpawnedClientOfEdict in the
	// send code relies on the same offset.
	cl->edict = svgame.edicts + (cl - svs.clients) + 1;
	cl->challenge = challenge;
	cl->frames = (client_frame_t *)Mem_Alloc(host.mempool, sizeof(client_frame_t) * SV_UPDATE_BACKUP);
	cl->authentication_method = 2;
	cl->userid = g_userid++;
	Netchan_Setup(NS_SERVER, &cl->netchan, from, qport);
	const int accepted = SV_AcceptExtensions(cl, extensions, uinfo);

	BF_Init(&cl->datagram, "Datagram", cl->datagram_buf, sizeof(cl->datagram_buf));
	// Seconds between packets, so twenty a second. SV_SendClientMessages adds this to the clock to
	// find when the next packet is due.
	cl->cl_updaterate = 0.05;
	SV_UserinfoChanged(cl, uinfo);
	Netchan_OutOfBandPrint(NS_SERVER, from, "client_connect %d\n", accepted);

	char name[MAX_INFO_STRING];
	// The name comes from the client; with its control bytes replaced it cannot start a new line
	// in the log.
	SV_CleanText(Info_ValueForKey(uinfo, "name"), name, sizeof(name));
	Log_Printf("\"%s<%i><%s><>\" connected, address \"%s\"\n", name, cl->userid, SV_GetClientIDString(cl), NET_AdrToString(from));

	cl->state = cs_connected;
	// There is no acknowledged frame yet, and -1 makes SV_DeltaFrame ask for a full first
	// snapshot.
	cl->delta_sequence = -1;
	cl->resources_sent = 1;
	cl->lastmessage = cl->lastconnect = host.realtime;
	cl->hasusrmsgs = false;
	cl->next_messagetime = host.realtime + cl->cl_updaterate;

	// Counted after the state is set, so the new client is included; bots count too. The heartbeat
	// is hurried when the server has just filled up or this is its first client.
	const int count = SV_CountClients(true, true);
	if (count == svs.maxclients || count == 1)
		svs.last_heartbeat = -99999.0; // the masters hear about it next frame
}

// Runs its checks in order and stops at the first that fails; the slot is touched only once all
// have passed. Refusals end in "disconnect", sent here or by SV_CheckChallenge.
void SV_DirectConnect(netadr_t from)
{
	// Six words or fewer means the packet has no user agent, and such a client is answered with
	// "print" instead of "errormsg".
	const char *prefix = Cmd_Argc() <= 6 ? "print" : "errormsg";
	if (!svs.initialized) {
		SV_Refuse(from, va("%s\nServer not running any map!\n", prefix));
		return;
	}
	const int version = Q_atoi(Cmd_Argv(1));
	if (version != PROTOCOL_VERSION) {
		Netchan_OutOfBandPrint(NS_SERVER, from, "print\nServer uses protocol version %i.\n", PROTOCOL_VERSION);
		SV_Refuse(from, va("errormsg\nServer uses protocol version %i.\n", PROTOCOL_VERSION));
		if (SV_ReportAllowed())
			MsgDev(D_ERROR, "SV_DirectConnect: rejected connect from %s, version %i\n", NET_AdrToString(from), version);
		return;
	}

	const int qport = Q_atoi(Cmd_Argv(2)), challenge = Q_atoi(Cmd_Argv(3)), extensions = Q_atoi(Cmd_Argv(5));
	char uinfo[MAX_INFO_STRING], useragent[MAX_INFO_STRING];
	// validated whole, before a copy could cut them into something valid
	const qboolean userinfo_ok = Info_IsValid(Cmd_Argv(4)), useragent_ok = Info_IsValid(Cmd_Argv(6));
	Q_strncpy(uinfo, Cmd_Argv(4), sizeof(uinfo));
	Q_strncpy(useragent, Cmd_Argv(6), sizeof(useragent));

	const sv_client_t *again = SV_FindReconnectSlot(from, qport);
	// With a limit of 3, a client that connected 2 seconds ago is refused, as 3 is greater than 2.
	// Local clients are exempt.
	if (again && !NET_IsLocalAddress(from) && sv_reconnect_limit->value > host.realtime - again->lastconnect) {
		SV_ReportRefusal("%s:reconnect rejected : too soon\n", NET_AdrToString(from));
		SV_Refuse(from, NULL);
		return;
	}
	if (!userinfo_ok || !useragent_ok) {
		const char *what = userinfo_ok ? "useragent" : "userinfo";
		SV_ReportRefusal("%s:connect rejected : invalid %s\n", NET_AdrToString(from), what);
		SV_Refuse(from, va("%s\nconnect rejected : invalid %s\n", prefix, what));
		return;
	}
	if (!SV_ProcessUserAgent(from, useragent)) {
		SV_Refuse(from, NULL);
		return;
	}
	if (!sv_allow_tvproxy->integer && Q_atoi(Info_ValueForKey(uinfo, "tvproxy"))) {
		Netchan_OutOfBandPrint(NS_SERVER, from, "print\nThis server dosent allow TV proxies.\n");
		SV_Refuse(from, "errormsg\nThis server dosent allow TV proxies.\n");
		return;
	}
	// No reply is added here, because SV_CheckChallenge has already sent its own refusal.
	if (!SV_CheckChallenge(from, challenge, uinfo, prefix))
		return;

	// A held slot is taken over only at this point, after a remote sender has proved that it
	// receives at its address; merely claiming a player's address does not get this far.
	sv_client_t *cl = SV_FindReconnectSlot(from, qport);
	if (cl) {
		MsgDev(D_INFO, "%s:reconnect\n", NET_AdrToString(from));
	} else {
		for (int i = 0; i < svs.maxclients && !cl; i++)
			if (svs.clients[i].state == cs_free)
				cl = &svs.clients[i];
	}
	if (!cl) {
		SV_Refuse(from, va("%s\nServer is full.\n", prefix));
		SV_ReportRefusal("SV_DirectConnect: rejected a connection.\n");
		return;
	}
	SV_AcceptClient(cl, from, qport, challenge, uinfo, extensions, useragent);
}

/*
==============================================================================
Remote console and the redirect
==============================================================================
*/

qboolean Rcon_Validate(void)
{
	// An empty rcon_password switches rcon off. It needs its own test, as SV_SecretEquals would
	// let an empty word match an empty secret.
	return rcon_password->string[0] && SV_SecretEquals(rcon_password->string, Cmd_Argv(1), false);
}

static qboolean SV_NamesSecret(const char *name)
{
	return !Q_stricmp(name, "rcon_password") || !Q_stricmp(name, "sv_password");
}

// The words from the third on, each quoted, for the executor, and as the console shows them:
// control bytes replaced and every word after a password's name masked.
static void SV_BuildRconLine(char *command, size_t size, char *shown, size_t shownsize)
{
	char arg[MAX_STRING], clean[MAX_STRING];
	qboolean secret = false;
	command[0] = shown[0] = '\0';
	// Words 0 and 1 are "rcon" and the password, so the password is neither executed nor printed.
	for (int i = 2; i < Cmd_Argc(); i++) {
		Com_EscapeCommand(arg, Cmd_Argv(i), sizeof(arg));
		// The 3 stands for two quotes and a space: a word of 5 characters takes 8. The test with
		// >= keeps a byte for the terminator.
		if ((size_t)(Q_strlen(command) + Q_strlen(arg) + 3) >= size)
			break; // a cut word could mean something else
		Q_strncat(command, va("\"%s\" ", arg), size);
		SV_CleanText(secret ? "***" : Cmd_Argv(i), clean, sizeof(clean));
		Q_strncat(shown, va("%s%s", i > 2 ? " " : "", clean), shownsize);
		// Set after the word itself was shown and never cleared: "sv_password abc def" is printed
		// as "sv_password *** ***".
		secret = secret || SV_NamesSecret(Cmd_Argv(i));
	}
}

// Only wrong passwords cost a token. Once the budget is below one, even the right password is
// ignored until it has refilled.
void SV_RemoteCommand(netadr_t from, sizebuf_t *msg)
{
	char command[MAX_CMD_LINE], shown[MAX_CMD_LINE];
	// Stays NULL for a local sender, who has no budget to check or to charge.
	sv_bucket_t *budget = NULL;
	if (!NET_IsLocalAddress(from)) {
		budget = SV_Bucket(rcon_buckets, from, SV_RCON_BURST, SV_RCON_RATE);
		if (budget->tokens < 1.0) {
			SV_ReportRefusal("Rcon from %s ignored: too many bad passwords\n", NET_AdrToString(from));
			return;
		}
	}

	const qboolean valid = Rcon_Validate();
	if (valid) {
		SV_BuildRconLine(command, sizeof(command), shown, sizeof(shown));
		MsgDev(D_INFO, "Rcon from %s:\n%s\n", NET_AdrToString(from), shown);
	} else {
		if (budget)
			budget->tokens -= 1.0;
		// a flood of bad passwords gets neither console lines nor answers
		if (!SV_ReportAllowed())
			return;
		MsgDev(D_INFO, "Rcon from %s\n", NET_AdrToString(from));
	}

	// Opened for both outcomes, so the "Bad rcon_password" line travels back to the sender the
	// same way as a command's output.
	SV_BeginRedirect(from, RD_PACKET, rcon_buffer, sizeof(rcon_buffer), SV_FlushRedirect);
	if (valid)
		Cmd_ExecuteString(command, src_command);
	else
		MsgDev(D_ERROR, "Bad rcon_password.\n");
	SV_EndRedirect();
}

// Collects text until it ends with a newline, then sends it: "abc" followed by "def\n" goes out as
// one message.
void Rcon_Print(const char *text)
{
	static qboolean flushing; // a message printed while a line is being sent must not send again
	host_redirect_t *rd = &svs.rd;
	if (flushing || rd->target == RD_NONE || !rd->lines || !rd->flush || !rd->buffer || !rd->buffersize)
		return;
	Q_strncat(rd->buffer, text, rd->buffersize);
	const size_t len = Q_strlen(rd->buffer);
	// a full buffer goes out as it is rather than stop the redirect for good
	if (!len || (rd->buffer[len - 1] != '\n' && len + 1 < rd->buffersize))
		return;
	flushing = true;
	rd->flush(rd->address, rd->target, rd->buffer);
	flushing = false;
	// A positive count runs down with each send; -1 means no limit and is left alone.
	if (rd->lines > 0)
		rd->lines--;
	rd->buffer[0] = '\0';
	// The count is zero here, so this message stops at the guard above and is not sent to the
	// remote side.
	if (!rd->lines)
		Msg("End of redirection!\n");
}

void SV_FlushRedirect(netadr_t adr, rdtype_t dest, char *buf)
{
	sv_client_t *cl = svs.currentPlayer;
	// A bot has nobody to read the text.
	if (cl && cl->fakeclient)
		return;
	// Text for a client joins its reliable channel message and leaves with that client's next
	// packet, while the packet form is sent at once.
	if (dest == RD_CLIENT) {
		if (!cl)
			return;
		BF_WriteByte(&cl->netchan.message, svc_print);
		BF_WriteByte(&cl->netchan.message, PRINT_HIGH);
		BF_WriteString(&cl->netchan.message, buf);
	} else if (dest == RD_PACKET || !cl) {
		Netchan_OutOfBandPrint(NS_SERVER, adr, "print\n%s", buf);
	} else {
		MsgDev(D_ERROR, "SV_FlushRedirect: %s: invalid destination\n", cl->name);
	}
}

void SV_BeginRedirect(netadr_t adr, rdtype_t target, char *buffer, size_t buffersize, rdflush_t flush)
{
	host_redirect_t *rd = &svs.rd;
	if (!target || !buffer || !buffersize || !flush)
		return;
	rd->target = target;
	rd->buffer = buffer;
	rd->buffersize = buffersize;
	rd->flush = flush;
	rd->address = adr;
	rd->buffer[0] = '\0';
	// A count left by an earlier "redirect" is kept; otherwise -1 lets the output run until
	// SV_EndRedirect.
	if (!rd->lines)
		rd->lines = -1;
}

void SV_EndRedirect(void)
{
	host_redirect_t *rd = &svs.rd;
	if (rd->lines > 0)
		return; // "redirect" asked for more lines
	// Sends what is left over, such as a last line without a newline, which Rcon_Print was still
	// holding.
	if (rd->flush && rd->buffer)
		rd->flush(rd->address, rd->target, rd->buffer);
	// With no target Rcon_Print ignores further text, so the buffer can be let go.
	rd->target = RD_NONE;
	rd->buffer = NULL;
	rd->buffersize = 0;
	rd->flush = NULL;
}

/*
==============================================================================
The dispatcher
==============================================================================
*/

static void SV_RconRequest(netadr_t from)
{
	// Fits SV_RemoteCommand to the handler signature of the table by passing the global
	// net_message.
	SV_RemoteCommand(from, &net_message);
}

// Maps the first word of a packet to its handler. Words are compared whole and with case, so the
// order of the entries does not matter.
static const struct
{
	const char *word;
	void (*handler)(netadr_t from);
	qboolean amplifies; // the answer is larger than the query
} sv_oob_words[] = {
	{ "ping", SV_Ping, false },
	{ "ack", SV_Ack, false },
	{ "status", SV_Status, true },
	{ "info", SV_InfoRequest, true },
	{ "getchallenge", SV_GetChallenge, true },
	{ "connect", SV_DirectConnect, false },
	{ "rcon", SV_RconRequest, false },
	{ "netinfo", SV_BuildNetAnswer, true },
	{ "TSource", SV_TSourceEngineQuery, true },
	{ "c", SV_NatRequest, false },
	{ "i", SV_I, false },
};

void SV_ConnectionlessPacket(netadr_t from, sizebuf_t *msg)
{
	char line[4096], clean[4096];
	// A banned address is dropped before its packet is read or printed.
	if (!NET_IsLocalAddress(from) && SV_CheckIP(&from))
		return;
	// Rewinds to the start; the read that follows steps over the four marker bytes in front of the
	// text.
	BF_Clear(msg);
	BF_ReadLong(msg);
	Q_strncpy(line, BF_ReadStringLine(msg), sizeof(line));
	// Handlers take their arguments from Cmd_Argv, so this has to come before the search.
	Cmd_TokenizeString(line);

	const char *name = Cmd_Argv(0);
	SV_CleanText(name, clean, sizeof(clean));
	MsgDev(D_NOTE, "SV_ConnectionlessPacket: %s : %s\n", NET_AdrToString(from), clean);
	for (const auto &w : sv_oob_words) {
		if (Q_strcmp(name, w.word))
			continue;
		// A known word over its budget is dropped quietly: the return below keeps it from being
		// reported as a bad packet.
		if (!w.amplifies || SV_TakeQueryToken(from))
			w.handler(from);
		return;
	}
	// the game library's own packets are not served in this build
	if (SV_ReportAllowed()) {
		SV_CleanText(line, clean, sizeof(clean));
		MsgDev(D_ERROR, "bad connectionless packet from %s:\n%s\n", NET_AdrToString(from), clean);
	}
}
