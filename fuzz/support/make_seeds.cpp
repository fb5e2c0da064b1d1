// make_fuzz_seeds DIR — writes the seed corpora of the fuzz targets into DIR/<target>/ (the
// tree keeps them in fuzz/corpus). Every input is built here from the formats' own records and
// from the engine's own coder and channel; none comes from elsewhere.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "cmd.h"
#include "crclib.h"
#include "cvar.h"
#include "entity_state.h"
#include "fs_local.h"
#include "fuzz_env.h"
#include "net_encode.h"
#include "net_huff.h"
#include "netchan.h"
#include "pm_movevars.h"
#include "protocol.h"
#include "usercmd.h"
#include "weaponinfo.h"

// Builds fuzz inputs as byte strings and writes each one to a file of its own below this root
// directory. Small helpers supply the pieces (a switch byte, texts joined by zero bytes, archive
// images, intake records), the seed functions combine them, and each result goes through Put. The
// root has to be set before the first Put, and the engine has to be started before the seeds that
// use its channel, coder or delta tables. Those seeds share engine state, so channels are set up
// again and delta tables loaded again between uses.
static std::string out_root;

// Writes one seed, replacing a file of the same name. Any failure aborts the whole run, so a
// truncated seed can't pass for a finished one.
static void Put(const char *target, const char *name, const std::string &data)
{
	const std::string dir = out_root + "/" + target;
	// The result is ignored because the directory usually exists already, made by an earlier seed
	// of the same target; if it really couldn't be made, the fopen below fails and aborts.
	mkdir(dir.c_str(), 0755);
	FILE *f = fopen((dir + "/" + name).c_str(), "wb");
	// An empty seed passes, since fwrite then returns 0 and the size is 0. fclose is checked too,
	// because buffered data may only fail to reach the disk there.
	if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f))
		abort();
}

static void Put32(std::string &s, int32_t v)
{
	s.append((const char *)&v, 4); // the formats are little-endian, as the hosts are
}

// Keeps the low 8 bits of each number, so 0xff and message codes can be listed as plain ints. Zero
// bytes stay in the string, as they are appended one char at a time.
static std::string Bytes(std::initializer_list<int> list)
{
	std::string s;
	for (int b : list)
		s += (char)b;
	return s;
}

// Texts cut at 0 bytes, as the text targets take them.
static std::string Joined(std::initializer_list<std::string> parts)
{
	std::string s;
	for (const auto &p : parts) {
		// Comparing addresses with the first element puts the separator between parts only: n
		// parts give n - 1 zero bytes. An empty part still counts, so { "", x } is a zero byte and
		// then x.
		if (&p != parts.begin())
			s += '\0';
		s += p;
	}
	return s;
}

// The switch byte in front of an input. The count constructor matters: Flags(0) is one zero byte,
// where a conversion from a C string would give an empty string and shift everything after it.
static std::string Flags(int flags)
{
	return std::string(1, (char)flags);
}

/*
==============================================================================
Texts
==============================================================================
*/

// "\\key\\value" for each pair, the last value filled up to length characters.
static std::string Info(std::vector<std::pair<std::string, std::string>> pairs, size_t length)
{
	std::string s;
	for (const auto &p : pairs)
		s += "\\" + p.first + "\\" + p.second;
	// The test keeps the unsigned subtraction from wrapping. A string that is already long enough
	// comes back as it is, never cut, so callers must keep their pairs within length.
	if (s.size() < length)
		s += std::string(length - s.size(), 'f');
	return s;
}

static void Seeds_Info(void)
{
	// 197 characters: 6 + 60 for name, 7 + 60 for model, 14 for the rate pair and the key x, and
	// 50 for its value. Setting team to 63 characters would add 69 more and reach 266.
	const std::string near_full = "\\name\\" + std::string(60, 'n') + "\\model\\" + std::string(60, 'm') + "\\rate\\25000\\x\\" + std::string(50, 'x');
	Put("info", "userinfo", Flags(0) + Joined({ "\\name\\player\\model\\runner\\rate\\25000\\cl_lw\\1", "name", "newname" }));
	// The key a stands twice with different values, followed by a pair whose key is empty, before
	// a is set again.
	Put("info", "duplicates", Flags(0) + Joined({ "\\a\\1\\a\\2\\\\3", "a", "4" }));
	Put("info", "star", Flags(2) + Joined({ "noslash\\x\\*sid\\9", "*sid", "5" }));
	Put("info", "prefixed", Flags(4) + Joined({ "\\_private\\1\\_p2\\2\\name\\x", "_p2", "" }));
	Put("info", "nearfull", Flags(1) + Joined({ near_full, "team", std::string(63, 't') }));
	Put("info", "refusals", Flags(0) + Joined({ "\\a\\b;c\\\"q\\", "k\\", "v;" }));
	// the longest a peer may send, with empty keys and values among the pairs
	std::vector<std::pair<std::string, std::string>> pairs = { { "name", "N" }, { "", "k" } };
	for (int i = 0; i < 3; i++)
		pairs.push_back({ std::string(60, (char)('a' + i)), "" });
	// The pairs take 7 + 3 + 3 * 62 = 196 characters, so 59 'f' are added. They become the value
	// of the last key, which was empty until then.
	const std::string longest = Info(pairs, 255);
	Put("info", "longest", Flags(0) + Joined({ longest, "name", std::string(63, 'n') }));
}

static void Seeds_Parse(void)
{
	// The switch byte is written as a hex escape inside the text. Such an escape takes in every
	// hex digit that follows, so a text starting with a digit or a to f has to be a separate
	// literal, as in the "long" seed.
	Put("parse", "gameinfo", "\x06// comment\ngame \"Title\"\nhull1 ( -16 -16 -36 ) ( 16 16 36 )\n");
	Put("parse", "quotes", "\x02\"a\\\"b\" \"unterminated");
	Put("parse", "singles", "\x01{a,b}(c)'d' //x\n\"\"");
	Put("parse", "long", "\x03" + std::string(300, 'w') + " " + std::string(70, 'v'));
}

// Words(90) is a line of 91 words and 354 characters: "echo", ten words of 3 characters with their
// space and eighty of 4. It tests the number of arguments more than the length.
static std::string Words(int count)
{
	std::string s = "echo";
	for (int i = 0; i < count; i++)
		s += " w" + std::to_string(i);
	return s;
}

static void Seeds_Console(void)
{
	// Each seed has two scripts, kept apart by a zero byte in the input: the trusted one comes
	// first, so aliases, variables and files it sets up exist when the untrusted one uses them.
	// The "long" lines are sized around MAX_CMD_LINE: with "echo " in front, the trusted ones come
	// to MAX_CMD_LINE - 1 and exactly MAX_CMD_LINE characters, the untrusted ones to 4 and 2 less
	// than it. In "expand", five uses of a 250 character variable make 1250 characters from one
	// short line.
	const struct { const char *name; int flags; std::string trusted, untrusted; } seeds[] = {
		{ "aliases", 0, "alias a \"echo one; echo two\"\nalias b a\nb\n", "a; b; fuzz_restricted\n" },
		{ "scripting", 1, "set x 5\nif $x > 3\n:echo big\nelse\n:echo small\n", "if 1\n:fuzz_restricted\necho $x $$\n" },
		{ "exec", 0, "exec fuzz.cfg\nuserconfigd\ngreet\ntwo\n", "exec fuzz.cfg\nuserconfigd\n" },
		{ "bans", 0,
			"addip 0 10.0.0.1 255.255.255.0\nbanid 0 0123456789abcdef0123456789abcdef reason\nlistip\nlistid\nwriteip\n"
			"writeid\nexec listip.cfg\nremoveip 10.0.0.1\nremoveid 0123456789abcdef0123456789abcdef\n",
			"set fuzz_localonly 1; fuzz_localonly 2; toggle fuzz_localonly; addip 0 1.2.3.4\n" },
		{ "wait", 0, "alias w \"wait; echo again; w\"\nw\necho \"quoted ; not cut\" // comment\n", "wait; echo later\n" },
		{ "listings", 0, "cvarlist\ncmdlist\napropos fuzz\nmemlist\nfs_path\ncvarlist sv_*\n", "sv_cheats 1; set sv_password x; setinfo a b\n" },
		{ "log", 0, "log on\necho logged\nlog off\n", "log on\n" },
		{ "shadow", 0, "alias x \"fuzz_restricted\"\nalias fuzz_restricted \"echo shadowed\"\n", "x\nfuzz_restricted\n" },
		{ "mixed", 2, "echo a; alias m \"echo m\"", "m; echo b\n" },
		{ "long", 0,
			"echo " + std::string(MAX_CMD_LINE - 6, 'x') + "\necho " + std::string(MAX_CMD_LINE - 5, 'y') + "\nalias big \"" +
				std::string(MAX_CMD_LINE - 20, 'e') + "\"\nbig\n",
			"echo " + std::string(MAX_CMD_LINE - 9, 'u') + "\necho " + std::string(MAX_CMD_LINE - 7, 'v') + "\nbig\n" },
		{ "expand", 1, "set v " + std::string(250, 'v') + "\necho $v$v$v$v$v\nalias many \"" + Words(90) + "\"\nmany\n",
			"echo $v$v$v$v\n" + Words(90) + "\n" },
	};
	for (const auto &s : seeds)
		Put("console", s.name, Flags(s.flags) + Joined({ s.trusted, s.untrusted }));
}

static void Seeds_Gameinfo(void)
{
	// Mixes ordinary keys with awkward ones: a very large particle count, hull2 without
	// parentheses, a hull9 with only three numbers and a version without quotes.
	const std::string gameinfo = "// generated\n"
		"basedir \"zirov\"\nfallback_dir \"zirov\"\ngame \"Fuzz\"\ntitle \"Fuzz Game\"\nstartmap \"c0a0.bsp\"\n"
		"trainmap \"t0a0\"\nversion 1.5\nsize 1024\nurl_info \"example.org\"\ngamedll \"dlls\\\\fuzz.dll\"\n"
		"gamedll_linux \"dlls/fuzz.so\"\nicon \"fuzz\"\ntype \"multiplayer_only\"\nmax_edicts 5000\nmax_tempents 1\n"
		"max_beams 100\nmax_particles 99999999\ngamemode \"singleplayer_only\"\nsecure 1\nnomodels 1\n"
		"sp_entity info_player_start\nmp_entity info_player_deathmatch\nsoundclip_dist 1536\n"
		"hull0 ( 0 0 0 ) ( 0 0 0 )\nhull1 ( -16 -16 -36 ) ( 16 16 36 )\nhull2 -32 -32 -32 32 32 32\nhull9 1 2 3\n"
		"ambient0 \"ambience/wind.wav\"\nambient7 \"x\"\ndate \"Dec 26 2024\"\nclientlib \"cl.so\"\ndllpath \"cl_dlls\"\n";
	const std::string liblist = "game \"Fuzz\"\nstartmap \"c0a0\"\ntrainingmap \"t0a0\"\nmpentity \"info_player_deathmatch\"\n"
		"gamedll \"dlls\\\\fuzz.dll\"\ngamedll_linux \"dlls/fuzz.so\"\ntype \"singleplayer_only\"\nedicts 100\n"
		"fallback_dir \"../up\"\nurl_dl \"x\"\nversion \"1.0\"\nsecure \"0\"\n";
	Put("gameinfo", "gameinfo", Flags(0) + gameinfo);
	// The empty first part leaves only the zero byte in front, so the input holds a liblist text
	// and no gameinfo text.
	Put("gameinfo", "liblist", Flags(1) + Joined({ "", liblist }));
	Put("gameinfo", "both-older", Flags(2) + Joined({ gameinfo, liblist }));
	Put("gameinfo", "both-newer", Flags(3) + Joined({ "title \"old\"\n", liblist }));
}

/*
==============================================================================
Archives
==============================================================================
*/

struct Entry
{
	std::string name, data;
};

// Header, the data of every entry, then the directory.
static std::string Pak(const std::vector<Entry> &entries)
{
	// The directory's offset and length aren't known yet, so zeros hold their places at bytes 4
	// and 8 and are overwritten after the data. Entry data therefore starts at offset 12.
	std::string out = "PACK";
	Put32(out, 0);
	Put32(out, 0);
	std::vector<int32_t> offsets;
	for (const auto &e : entries) {
		offsets.push_back((int32_t)out.size());
		out += e.data;
	}
	// For the "three" seed the data lies at 12, 17 and 24 (5, 7 and 4 bytes), so the directory
	// starts at 28 and is three records long.
	const int32_t dirofs = (int32_t)out.size(), dirlen = (int32_t)(entries.size() * sizeof(dpackfile_t));
	memcpy(&out[4], &dirofs, 4);
	memcpy(&out[8], &dirlen, 4);
	for (size_t i = 0; i < entries.size(); i++) {
		dpackfile_t rec = {};
		// The record was zeroed, so a short name is padded with zeros. A name of PAK_NAMELEN
		// characters or more is cut to that length and has no terminator.
		memcpy(rec.name, entries[i].name.data(), entries[i].name.size() < PAK_NAMELEN ? entries[i].name.size() : PAK_NAMELEN);
		rec.filepos = offsets[i];
		rec.filelen = (int32_t)entries[i].data.size();
		out.append((const char *)&rec, sizeof(rec));
	}
	return out;
}

static void Seeds_Pak(void)
{
	Put("pak", "three", Pak({ { "a.txt", "alpha" }, { "dir/b.cfg", "echo b\n" }, { std::string(60, 'n'), "long" } }));
	// Two names differ only in case and one is repeated exactly, the repeat with no data, which
	// exercises how a lookup picks among equal names.
	Put("pak", "duplicates", Pak({ { "same.txt", "1" }, { "SAME.TXT", "2" }, { "same.txt", "" } }));
	// the second record claims more data than the file holds
	std::string outside = Pak({ { "in.txt", "data" }, { "out.txt", "more" } });
	const int32_t far = 1 << 30;
	// Addresses the last record from the end of the file, as the directory comes last, and skips
	// the name and the 4 bytes of filepos to reach filelen. It depends on dpackfile_t having that
	// order without padding. The new length is 1073741824.
	memcpy(&outside[outside.size() - sizeof(dpackfile_t) + PAK_NAMELEN + 4], &far, 4);
	Put("pak", "outside", outside);
	// Just the 12 byte header: the directory offset is 12, the very end of the file, and its
	// length 0.
	Put("pak", "empty", Pak({}));
}

// A lump to be stored by Wad. The two types are ints for convenience and are narrowed to 8 bits in
// the record.
struct Lump
{
	std::string name;
	int type, img_type;
	std::string data;
};

// Lays the file out like Pak: a 12 byte header, the data, then the table, whose offset is filled
// in at byte 8 once it is known. The second header field counts lumps, where a pak gives the
// directory's size in bytes.
static std::string Wad(const std::vector<Lump> &lumps, int32_t ident)
{
	std::string out;
	Put32(out, ident);
	Put32(out, (int32_t)lumps.size());
	Put32(out, 0);
	std::vector<int32_t> offsets;
	for (const auto &l : lumps) {
		offsets.push_back((int32_t)out.size());
		out += l.data;
	}
	const int32_t table = (int32_t)out.size();
	memcpy(&out[8], &table, 4);
	for (size_t i = 0; i < lumps.size(); i++) {
		dlumpinfo_t rec = {};
		rec.filepos = offsets[i];
		// Both sizes are equal because the data is stored uncompressed.
		rec.disksize = rec.size = (int32_t)lumps[i].data.size();
		rec.type = (int8_t)lumps[i].type;
		rec.img_type = (int8_t)lumps[i].img_type;
		memcpy(rec.name, lumps[i].name.data(), lumps[i].name.size() < WAD3_NAMELEN ? lumps[i].name.size() : WAD3_NAMELEN);
		out.append((const char *)&rec, sizeof(rec));
	}
	return out;
}

static void Seeds_Wad(void)
{
	// "brick" appears twice with different img_type values, so the name alone doesn't tell the two
	// lumps apart.
	Put("wad", "wad3", Wad({ { "brick", TYP_MIPTEX, 0, std::string(64, 'm') }, { "brick", TYP_MIPTEX, 1, "mask" },
		{ "conchars", TYP_GFXPIC, 0, "pic" }, { "palette", TYP_PALETTE, 0, std::string(768, 'p') } }, IDWAD3HEADER));
	// The last lump has an unlisted type and no data. Its offset is 14, after the header and two
	// single bytes, which is also where the table starts.
	Put("wad", "wad2", Wad({ { "*water", TYP_MIPTEX_OLD, 0, "w" }, { "UPPER", TYP_QFONT, 0, "f" }, { std::string(16, 'z'), 99, 0, "" } },
		IDWAD2HEADER));
}

/*
==============================================================================
Packets
==============================================================================
*/

static void Seeds_Huffman(void)
{
	std::string all;
	// An int counter is needed to get past 255; a byte would wrap to 0 and the loop would never
	// end.
	for (int i = 0; i < 256; i++)
		all += (char)i;
	Put("huffman", "bytes", all);
	Put("huffman", "text", "connect 48 27005 12345 \"\\name\\player\" 3 \"\\d\\1\"");
	alignas(4) static byte coded[NET_MAX_MESSAGE];
	const std::string text = "status status status info 48 getchallenge";
	memcpy(coded, text.data(), text.size());
	int length = (int)text.size();
	// Codes the buffer in place and updates length, so the seed must be cut from the new length
	// and not from the text's size.
	Huff_CompressData(coded, &length);
	Put("huffman", "coded", std::string((const char *)coded, length));
}

// Datagrams as the channel target takes them, each behind its 16-bit length: what a client's
// channel sends for a reliable message with unreliable data, and for a fragmented message.
static std::string Seeds_Datagrams(netchan_t *chan)
{
	static byte buf[NET_MAX_MESSAGE];
	std::string datagrams;
	for (int i = 0; i < 2; i++) {
		// Sends with no unreliable data of its own, so the packets carry what the channel has
		// queued. Two rounds are made without any acknowledgement coming back.
		Netchan_Transmit(chan, 0, NULL);
		netadr_t from;
		size_t size;
		// Empties the server's side of the loopback queue in each round, so no packet is left over
		// to turn up in a later seed.
		while (NET_GetPacket(NS_SERVER, &from, buf, &size)) {
			datagrams += (char)(size & 0xff);
			datagrams += (char)(size >> 8);
			datagrams.append((const char *)buf, size);
		}
	}
	Netchan_Clear(chan);
	return datagrams;
}

static void Seeds_Netchan(void)
{
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	static netchan_t chan;
	// The fixed port number 1234 keeps the packet headers the same in every run.
	Netchan_Setup(NS_CLIENT, &chan, adr, 1234);
	BF_WriteByte(&chan.message, clc_stringcmd);
	BF_WriteString(&chan.message, "hello");
	const std::string reliable = Seeds_Datagrams(&chan);
	Put("netchan", "reliable", Flags(0) + reliable);
	Put("netchan", "reliable-answered", Flags(0x18) + reliable);

	// Sets the used channel up afresh, so that the fragment seed doesn't depend on the reliable
	// message sent before it.
	Netchan_Setup(NS_CLIENT, &chan, adr, 1234);
	alignas(4) static byte big[3000];
	sizebuf_t msg;
	BF_Init(&msg, "big", big, sizeof(big));
	// Moves the write position to the end without writing: the message then counts as 3000 bytes,
	// all zero because the array is static.
	BF_SeekToBit(&msg, sizeof(big) * 8);
	Netchan_CreateFragments(false, &chan, &msg);
	Put("netchan", "fragment", Flags(0) + Seeds_Datagrams(&chan));
}

// One record of the intake's input: operation, 16-bit length, bytes.
static std::string Op(int op, const std::string &payload)
{
	// The string comes first so that the chars are appended rather than added as numbers. A
	// payload of 3000 bytes gives the length bytes 0xb8 0x0b; one above 65535 would lose its upper
	// bits.
	return std::string(1, (char)op) + (char)(payload.size() & 0xff) + (char)(payload.size() >> 8) + payload;
}

// Adds the terminating zero only when there is a text, so a message of bare codes doesn't end in
// an extra byte that would be read as another command.
static std::string Message(std::initializer_list<int> bytes, const std::string &text = "")
{
	return Bytes(bytes) + text + (text.empty() ? "" : std::string(1, '\0'));
}

static std::string Repeated(const std::string &text, int count)
{
	std::string s;
	for (int i = 0; i < count; i++)
		s += text;
	return s;
}

// Entity texts as map lumps hold them: the world first, then blocks of the sample game's classes.
static void Seeds_Entities(void)
{
	Put("entities", "world", "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad;b.wad\"\n\"message\" \"Arena\"\n}\n"
		"{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"0 0 40\"\n\"angle\" \"90\"\n}\n");
	Put("entities", "classes",
		"{ \"classname\" \"worldspawn\" }\n"
		"{ \"classname\" \"zirov_keyvalues\" \"first\" \"1\" \"angle\" \"-1\" \"light\" \"200\" }\n"
		"{ \"classname\" \"zirov_inhibit\" }\n{ \"classname\" \"zirov_killme\" }\n"
		"{ \"classname\" \"zirov_precache\" \"count\" \"3\" }\n{ \"classname\" \"info_landmark\" \"targetname\" \"x\" }\n"
		"{ \"classname\" \"func_wall\" \"model\" \"*1\" }\n{ \"classname\" \"zirov_toss\" \"origin\" \"0 0 64\" }\n"
		"{ \"nothing\" \"here\" }\n{ \"classname\" \"no_such_class\" }\n");
	Put("entities", "broken", "{ \"classname\" \"worldspawn\" }\n{ \"key\" }\n");
}

// A clc_move of the channel's packet sequence: commands delta-coded oldest first, the checksum
// byte over their bytes.
static std::string Move(int sequence, int numbackup, int numcmds, float forward, int buttons)
{
	// Needs the delta tables loaded, as the commands are coded through them. The static buffer is
	// reused by each call, which is why the result is returned as a copy.
	static byte data[2048];
	sizebuf_t msg;
	BF_Init(&msg, "move", data, sizeof(data));
	BF_WriteByte(&msg, clc_move);
	// Holds the place of the checksum, which can only be computed once the commands behind it are
	// written.
	BF_WriteByte(&msg, 0);
	BF_WriteByte(&msg, 3);
	BF_WriteByte(&msg, numbackup);
	BF_WriteByte(&msg, numcmds);
	usercmd_t from = {};
	// i = 0 is the newest command. With 2 backups and 3 new ones i runs from 4 to 0, msec from 14
	// to 10 and sidemove from 80 to 0, so neighbours differ and each delta has something to code.
	// Only the newest carries an impulse.
	for (int i = numbackup + numcmds - 1; i >= 0; i--) {
		usercmd_t to = {};
		to.msec = (byte)(10 + i);
		to.forwardmove = forward;
		to.sidemove = (float)(i * 20);
		to.viewangles[1] = (float)(i * 15);
		to.buttons = (unsigned short)buttons;
		to.impulse = i == 0 ? 204 : 0;
		MSG_WriteDeltaUsercmd(&msg, &from, &to);
		// Each command is the base of the next one; a reader has to decode them in the same order.
		from = to;
	}
	// Leaves out the first two bytes, the message code and the checksum itself. It is taken before
	// clc_delta is appended, so that message isn't covered.
	const int length = BF_GetNumBitsWritten(&msg) / 8 - 2;
	// The sequence enters the checksum, so a move only matches in the packet with that number.
	data[1] = CRC32_BlockSequence(data + 2, length, sequence);
	BF_WriteByte(&msg, clc_delta);
	BF_WriteByte(&msg, 0);
	return std::string((const char *)data, BF_GetNumBytesWritten(&msg));
}

static void Seeds_Intake(void)
{
	const std::string id = "0123456789abcdef0123456789abcdef";
	Put("oob_intake", "rcon", Flags(0) + Op(1, "rcon fuzzpw echo hello") + Op(1, "rcon wrong status") +
		Op(1, "rcon fuzzpw addip 0 10.0.0.1") + Op(1, "rcon fuzzpw listip"));
	// A frame of 32 twentieths, 1.6 seconds, passes between the remote and the loopback packets.
	// The last datagram has only three bytes, fewer than the four of an out-of-band marker.
	Put("oob_intake", "remote", Flags(0) + Op(3, "rcon fuzzpw echo \"a;b\" c") + Op(3, "rcon x y") + Op(7, "\x20") +
		Op(1, "ping") + Op(0, "\xff\xff\xff"));

	// 0x05 gives two slots and a client that is connected but not spawned.
	Put("server_intake", "queries", Flags(0x05) + Op(1, "info 48") + Op(1, "status") + Op(1, "getchallenge") +
		Op(1, "netinfo 48 1 4") + Op(1, "netinfo 48 2 3") + Op(1, "TSource Engine Query") + Op(1, "i") + Op(1, "c 1.2.3.4:27015") +
		Op(3, "info 48") + Op(3, "ping"));
	const std::string connect = "connect 48 4660 0 \"\\name\\" + std::string(40, 'n') +
		"\\name\\dup\\*sid\\1\\rate\\999999\\cl_updaterate\\1000\\cl_maxpayload\\1\\tvproxy\\0\\msg\\2\" 7 \"\\d\\1\\i\\" + id + "\"";
	// 0x02 gives three slots with nobody connected. The same connect is sent twice, and the last
	// one names protocol 47 where the others say 48.
	Put("server_intake", "connect", Flags(0x02) + Op(1, connect) + Op(1, connect) +
		Op(1, "connect 48 1 0 \"\\name\\a\" 0 \"\\d\\15\\i\\00000000000000000000000000000000\"") +
		Op(3, "connect 48 1 99 \"\\name\\b\" 2 \"\\d\\1\\i\\" + id + "\"") + Op(1, "connect 47 1 2 \"\\name\\c\" 0"));
	// 0x0d adds the spawned bit to 0x05, so these messages come from a client already in the game.
	// The frame of 20 twentieths lets one second pass.
	Put("server_intake", "messages", Flags(0x0d) +
		Op(4, Message({ clc_nop, clc_delta, 5, clc_move, 0, 0, 1, 2, 9, 9 })) +
		Op(4, Message({ clc_stringcmd }, "say hi")) + Op(4, Message({ clc_userinfo }, "\\name\\renamed\\model\\m")) +
		Op(5, Message({ clc_requestcvarvalue }, "value")) + Op(5, Message({ clc_requestcvarvalue2, 1, 0, 0, 0, 'c', 0 }, "v")) +
		Op(4, Message({ clc_resourcelist }, "gameinfo.txt")) + Op(7, "\x14") + Op(4, Message({ clc_voicedata, 1, 2 })));
	// a spawned client on a two-slot server walks and jumps; its channel's first packet is sequence 1
	Fuzz_LoadDeltaTables();
	// The first three moves are built for sequences 1, 2 and 3 in the order they are sent; the
	// last jumps to 9. The third holds 28 commands, 20 of them backups.
	Put("server_intake", "moves", Flags(0x0d) + Op(4, Move(1, 0, 1, 400, 0)) + Op(7, "\x02") +
		Op(4, Move(2, 2, 3, 320, 2)) + Op(4, Move(3, 20, 8, -200, 4)) + Op(7, "\x02") + Op(4, Move(9, 1, 2, 100, 0)));
	// The first message is 3000 bytes of clc_nop, large enough to need several fragments. Each
	// closing frame lets 12.75 seconds pass.
	Put("server_intake", "fragments", Flags(0x15) + Op(6, std::string(3000, (char)clc_nop)) +
		Op(6, Message({ clc_userinfo }, "\\name\\fragmented")) + Op(7, "\xff") + Op(7, "\xff"));
	// a client walks the sign-on (the spawn count is 1 in every input), then the in-game commands
	std::string signon = Flags(0x05);
	// The order follows a client's sign-on, each command as a reliable message with a frame of
	// 0.05 seconds after it to let the server answer. The last command gives 7 as spawn count,
	// which doesn't match the 1 used before.
	for (const char *cmd : { "new", "getresourcelist", "continueloading", "modellist 1 0", "soundlist 1 0",
		"eventlist 1 0", "lightstyles 1 0", "usermsgs 1 0", "deltainfo 1 0 0", "deltainfo 1 -3 999",
		"deltainfo 1 99 0", "baselines 1 0", "sendres", "sendres", "begin 1", "fullupdate", "pause", "kill",
		"god", "_sv_build_info", "modellist 7 0" })
		signon += Op(5, Message({ clc_stringcmd }, cmd)) + Op(7, "\x01");
	Put("server_intake", "signon", signon);
	// The pairs come to 214 characters, so 41 'f' are appended to the value of rate, making it
	// "9ff..." and the whole string 255 long.
	const std::string longinfo = Info({ { "name", std::string(63, 'p') }, { "", "k" }, { std::string(63, 'q'), "" },
		{ "model", std::string(63, 'm') }, { "rate", "9" } }, 255);
	Put("server_intake", "long", Flags(0x06) + Op(1, "connect 48 4660 0 \"" + longinfo + "\" 0 \"\\d\\1\"") +
		Op(4, Message({ clc_userinfo }, longinfo)) + Op(1, "rcon fuzzpw echo " + std::string(MAX_CMD_LINE - 30, 'r')) +
		Op(1, "rcon fuzzpw " + Repeated("echo " + std::string(60, 'o') + ";", 40)));
	// a remote client with the first peer's challenge, then its channel packets from both peers
	const std::string header1 = Bytes({ 1, 0, 0, 0, 0, 0, 0, 0, 7, 0 }), header2 = Bytes({ 2, 0, 0, 0, 0, 0, 0, 0, 7, 0 });
	// The 7 in both headers is the port number given in the connect string. The second header
	// continues with sequence 2 but is sent from the other socket, and the last connect offers the
	// first socket's challenge from there as well.
	Put("server_intake", "remote-client", Flags(0x01) +
		Op(3, "connect 48 7 22136 \"\\name\\remote\\cl_maxpacket\\1400\" 0 \"\\d\\1\\i\\" + id + "\"") +
		Op(2, header1 + Message({ clc_nop, clc_delta, 3 })) + Op(2 | 8, header2 + Message({ clc_userinfo }, "\\name\\moved")) +
		Op(3 | 8, "connect 48 7 22136 \"\\name\\other\" 0 \"\\d\\1\\i\\" + id + "\""));
	Put("server_intake", "remote", Flags(0x01) + Op(3, "getchallenge") + Op(3, "rcon fuzzpw status") +
		Op(2, "\xfe\xff\xff\xff" + std::string(20, 's')) + Op(2, std::string(12, '\x01')) + Op(3, "connect 48 5 5 \"\\name\\r\" 0 \"\\d\\1\""));
}

/*
==============================================================================
Delta tables and records
==============================================================================
*/

static void Seeds_DeltaLst(void)
{
	// Also serves the other delta seeds' format: the same kind of text as the refusals below, but
	// complete.
	Put("delta_lst", "tables", fuzz_delta_tables);
	// Repeats msec, asks for 40 bits, gives DT_STRING a post multiplier and leaves a definition
	// with two arguments, then follows with a second table that ends in a comma.
	Put("delta_lst", "refusals", "usercmd_t none {\n DEFINE_DELTA( msec, DT_BYTE, 8, 1 )\n DEFINE_DELTA( msec, DT_BYTE, 8, 1 )\n"
		" DEFINE_DELTA( buttons, DT_INTEGER, 16, 1 ) DEFINE_DELTA( upmove, DT_FLOAT, 40, 0 )\n"
		" DEFINE_DELTA_POST( impulse, DT_STRING, 8, 1, 2 ) DEFINE_DELTA( x y ) }\n"
		"entity_state_t gamedll Encode { DEFINE_DELTA( origin[0], DT_SIGNED | DT_FLOAT, 21, 8.0 ), }\n");
	Put("delta_lst", "unknown", "usercmd_t none { } nothing_t none {");
}

// The fields of one table, from zeros to a pattern.
static void Seeds_Fields(sizebuf_t *msg, int table, int recsize)
{
	// recsize must be the size of the struct the table describes, because the fields are read at
	// their offsets in these two buffers.
	std::vector<byte> from(recsize), to(recsize);
	for (int i = 0; i < recsize; i++)
		to[i] = (byte)(i * 29 + 3);
	delta_info_t *dt = Delta_FindStructByIndex(table);
	// The table's encoder gets both records before the first field is written, so whatever it
	// decides applies to all of them.
	Delta_CustomEncode(dt, from.data(), to.data());
	for (int i = 0; i < dt->numFields; i++)
		Delta_WriteField(msg, &dt->pFields[i], from.data(), to.data(), 2.0f);
}

static void Seeds_DeltaRead(void)
{
	static byte data[8192];
	static const int sizes[] = { sizeof(usercmd_t), sizeof(event_args_t), sizeof(movevars_t), sizeof(clientdata_t),
		sizeof(weapon_data_t) };
	// Runs parallel to sizes: the same index, which is also the record's kind in the input, must
	// name the struct and its table in both arrays.
	static const int tables[] = { DT_USERCMD, DT_EVENT, DT_MOVEVARS, DT_CLIENTDATA, DT_WEAPONDATA };
	for (int mode = 0; mode < 2; mode++) {
		// Loaded again for each mode, so the second seed starts from the same tables as the first.
		Fuzz_LoadDeltaTables();
		sizebuf_t msg;
		BF_Init(&msg, "seed", data, sizeof(data));
		BF_WriteByte(&msg, mode);
		// Mode 0 skips this loop and relies on the tables already loaded; mode 1 first sends every
		// field definition of every table, closed by a zero byte, and then the same records.
		for (int t = 0; mode && t < DT_NUM_TABLES; t++) {
			const delta_info_t *dt = Delta_FindStructByIndex(t);
			for (int i = 0; i < dt->numFields; i++)
				Delta_WriteTableField(&msg, t, &dt->pFields[i]);
		}
		if (mode)
			BF_WriteByte(&msg, 0);
		for (int kind = 0; kind < 5; kind++) {
			// The kind takes 3 bits, so records don't start on byte boundaries and the input can't
			// be put together from byte strings.
			BF_WriteUBitLong(&msg, kind, 3);
			Seeds_Fields(&msg, tables[kind], sizes[kind]);
		}
		for (int e = 0; e < 3; e++) {
			// Kind 5 covers the entity tables, with 2 more bits to choose one. This needs the
			// three tables to be numbered consecutively from DT_ENTITY and to share
			// entity_state_t.
			BF_WriteUBitLong(&msg, 5, 3);
			BF_WriteUBitLong(&msg, e, 2);
			Seeds_Fields(&msg, DT_ENTITY + e, sizeof(entity_state_t));
		}
		Put("delta_read", mode ? "received-tables" : "records", std::string((char *)data, BF_GetNumBytesWritten(&msg)));
	}
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
		return 2;
	}
	out_root = argv[1];
	mkdir(out_root.c_str(), 0755);
	char gamedir[512];
	// The engine gets a scratch game directory, so files it writes don't end up among the seeds.
	snprintf(gamedir, sizeof(gamedir), "%s/zirov/", Fuzz_TempRoot("seeds"));
	mkdir(gamedir, 0755);
	Fuzz_StartEngine(gamedir);
	// Has to come before any seed that sets up a channel or coded packet.
	Cvar_FullSet("net_qport", "4660", CVAR_INIT); // the same seeds every time
	Seeds_Info();
	Seeds_Parse();
	Seeds_Console();
	Seeds_Gameinfo();
	Seeds_Pak();
	Seeds_Wad();
	Seeds_Huffman();
	Seeds_Netchan();
	Seeds_Intake();
	Seeds_Entities();
	Seeds_DeltaLst();
	Seeds_DeltaRead();
	return 0;
}
