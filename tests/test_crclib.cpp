// Checksums: CRC-32 and MD5 against published vectors, the move-message byte, the map checksum
// of generated BSP files, and the name hash.
#include <gtest/gtest.h>
#include <algorithm>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "blackbox.h"
#include "common.h"
#include "crclib.h"
#include "filesystem.h"

static dword Crc_OneShot(const void *data, int len)
{
	dword crc;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, data, len);
	CRC32_Final(&crc);
	return crc;
}

TEST(Crclib, PublishedCrc32Vectors)
{
	const struct { const char *text; dword crc; } cases[] = {
		{ "", 0x00000000u },
		{ "123456789", 0xCBF43926u },
		{ "The quick brown fox jumps over the lazy dog", 0x414FA339u },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Crc_OneShot(c.text, (int)strlen(c.text)), c.crc) << c.text;

	EXPECT_EQ(crc32table[1], 0x77073096u);
	const byte *raw = (const byte *)crc32table; // the move-message byte reads these bytes
	EXPECT_EQ(raw[4], 0x96);
	EXPECT_EQ(raw[7], 0x77);
}

// The word-at-a-time path must equal the byte definition for every alignment, length and split.
TEST(Crclib, BufferEqualsBytesAtEveryAlignment)
{
	std::vector<byte> data(64 + 8);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (byte)(i * 131 + 7);
	for (int align = 0; align < 8; align++) {
		for (int len = 0; len <= 64; len++) {
			dword bytewise;
			CRC32_Init(&bytewise);
			for (int i = 0; i < len; i++)
				CRC32_ProcessByte(&bytewise, data[align + i]);
			for (int split = 0; split <= len; split += 5) {
				dword chunked;
				CRC32_Init(&chunked);
				CRC32_ProcessBuffer(&chunked, &data[align], split);
				CRC32_ProcessBuffer(&chunked, &data[align + split], len - split);
				ASSERT_EQ(chunked, bytewise) << "align " << align << " len " << len << " split " << split;
			}
		}
	}
	dword crc = 0x12345678u;
	CRC32_ProcessBuffer(&crc, data.data(), -4);
	EXPECT_EQ(crc, 0x12345678u);
}

TEST(Crclib, MoveMessageChecksumByte)
{
	byte base[100];
	for (int i = 0; i < 100; i++)
		base[i] = (byte)(i + 1);
	const struct { int length, sequence; byte expect; } cases[] = {
		{ 10, 0, 81 },
		{ 10, 5, 167 },
		{ 10, -5, 167 },       // the sign of the sequence does not count
		{ 10, 1020, 81 },      // the table offset wraps at 1020
		{ 60, 1019, 201 },     // the last offset reads the table's last whole word
		{ 100, 1019, 201 },    // only the first 60 bytes count
		{ 0, 7, 92 },
		{ -20, 7, 92 },        // a negative length covers nothing
		{ 10, INT32_MIN, 85 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(CRC32_BlockSequence(base, c.length, c.sequence), c.expect) << c.length << "/" << c.sequence;
}

TEST(Crclib, NameHash)
{
	const struct { const char *name; uint size, expect; } cases[] = {
		{ "ab", 256, 140 },      // (97 + 1) * 37 + 98 = 3724
		{ "AB", 256, 140 },
		{ "", 256, 0 },
		{ "sv_cheats", 256, 52 },
		{ "SV_Cheats", 256, 52 },
		{ "\xe9" "a", 1000, 579 }, // bytes above 127 count as negative
	};
	for (const auto &c : cases)
		EXPECT_EQ(Com_HashKey(c.name, c.size), c.expect) << c.name;
}

static std::string Md5_Hex(const byte digest[16])
{
	char hex[33];
	for (int i = 0; i < 16; i++)
		snprintf(hex + i * 2, 3, "%02x", digest[i]);
	return hex;
}

static std::string Md5_OneShot(const std::string &text)
{
	MD5Context_t ctx;
	byte digest[16];
	MD5Init(&ctx);
	MD5Update(&ctx, (const byte *)text.data(), (uint)text.size());
	MD5Final(digest, &ctx);
	return Md5_Hex(digest);
}

static const struct { const char *text, *digest; } md5_suite[] = {
	{ "", "d41d8cd98f00b204e9800998ecf8427e" },
	{ "a", "0cc175b9c0f1b6a831c399e269772661" },
	{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
	{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
	{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
	{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
	{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		"57edf4a22be3c955ac49da2e2107b67a" },
};

TEST(Crclib, Md5Rfc1321Suite)
{
	for (const auto &c : md5_suite)
		EXPECT_EQ(Md5_OneShot(c.text), c.digest) << c.text;
}

// Splits around the 56- and 64-byte block edges must not change the digest; Final wipes the context.
TEST(Crclib, Md5ChunkedEqualsOneShot)
{
	std::string text;
	for (int i = 0; i < 200; i++)
		text += (char)('a' + i % 26);
	for (size_t len : { 55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u }) {
		const std::string whole = Md5_OneShot(text.substr(0, len));
		for (size_t split = 0; split <= len; split++) {
			MD5Context_t ctx;
			byte digest[16];
			MD5Init(&ctx);
			MD5Update(&ctx, (const byte *)text.data(), (uint)split);
			MD5Update(&ctx, (const byte *)text.data() + split, (uint)(len - split));
			MD5Final(digest, &ctx);
			ASSERT_EQ(Md5_Hex(digest), whole) << len << " split " << split;
			const MD5Context_t zero = {};
			ASSERT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);
		}
	}
}

// The game directory of these tests: one search path over a fresh temporary directory.
static const std::string &Crc_GameDir(void)
{
	static std::string dir;
	if (dir.empty()) {
		dir = Blackbox_TempDir("crclib");
		if (!fs_mempool)
			fs_mempool = Mem_AllocPool("test filesystem");
		FS_AddGameDirectory((dir + "/").c_str(), FS_PATH_GAMEDIR);
	}
	return dir;
}

static void Crc_WriteGameFile(const char *name, const std::string &data)
{
	Blackbox_WriteFile(Crc_GameDir() + "/" + name, data);
}

TEST(Crclib, FileChecksumsAndDigests)
{
	Crc_WriteGameFile("nine.txt", "123456789");
	dword crc = 0;
	ASSERT_TRUE(CRC32_File(&crc, "nine.txt"));
	EXPECT_EQ(crc, 0x340BC6D9u); // the register before the final inversion

	std::string big(5000, '\0');
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7);
	Crc_WriteGameFile("big.bin", big);
	ASSERT_TRUE(CRC32_File(&crc, "big.bin"));
	EXPECT_EQ(crc ^ 0xFFFFFFFFu, Crc_OneShot(big.data(), (int)big.size()));

	crc = 0xABCDu;
	EXPECT_FALSE(CRC32_File(&crc, "missing.txt"));
	EXPECT_EQ(crc, 0xABCDu);

	byte digest[16];
	for (const auto &c : md5_suite) {
		Crc_WriteGameFile("md5.txt", c.text);
		ASSERT_TRUE(MD5_HashFile(digest, "md5.txt", NULL));
		EXPECT_EQ(Md5_Hex(digest), c.digest) << c.text;
	}

	// A seed is hashed first, as its 16 bytes in memory order.
	const uint32_t seed[4] = { 0x64636261u, 0x68676665u, 0x6c6b6a69u, 0x706f6e6du };
	Crc_WriteGameFile("seeded.txt", "tail");
	ASSERT_TRUE(MD5_HashFile(digest, "seeded.txt", seed));
	EXPECT_EQ(Md5_Hex(digest), Md5_OneShot("abcdefghijklmnoptail"));
	EXPECT_FALSE(MD5_HashFile(digest, "missing.txt", NULL));
}

TEST(Crclib, FileChecksumWithoutResultIsABrokenInvariant)
{
	Crc_WriteGameFile("nine.txt", "123456789");
	EXPECT_EXIT(CRC32_File(NULL, "nine.txt"), testing::ExitedWithCode(1), "assert failed at");
}

// A BSP file: the 124-byte header, then lump i as (i + 1) * 8 bytes of a pattern, in order.
struct TestBsp
{
	int32_t version = 30;
	int32_t lumps[15][2];
	std::string body;

	TestBsp()
	{
		for (int i = 0; i < 15; i++) {
			lumps[i][0] = 124 + (int32_t)body.size();
			lumps[i][1] = (i + 1) * 8;
			for (int k = 0; k < lumps[i][1]; k++)
				body += (char)(i * 16 + k);
		}
	}
	std::string Bytes(void) const
	{
		std::string out((const char *)&version, 4);
		out.append((const char *)lumps, sizeof(lumps));
		return out + body;
	}
	dword Expected(int first) const
	{
		dword crc;
		CRC32_Init(&crc);
		for (int i = first; i < 15; i++)
			CRC32_ProcessBuffer(&crc, body.data() + lumps[i][0] - 124, lumps[i][1]);
		return crc;
	}
};

static qboolean Crc_Map(const TestBsp &bsp, dword *crc, qboolean multiplayer = false)
{
	Crc_WriteGameFile("maps/test.bsp", bsp.Bytes());
	return CRC32_MapFile(crc, "maps/test.bsp", multiplayer);
}

TEST(Crclib, MapChecksumSkipsTheEntities)
{
	TestBsp bsp;
	dword crc = 0;
	bsp.lumps[0][1] = 40; // a plane-sized lump 0 near the start: lump 1 holds the entities
	ASSERT_TRUE(Crc_Map(bsp, &crc));
	EXPECT_EQ(crc, bsp.Expected(2));
	ASSERT_TRUE(Crc_Map(bsp, &crc, true));
	EXPECT_EQ(crc, bsp.Expected(2));

	bsp.lumps[0][1] = 41;
	ASSERT_TRUE(Crc_Map(bsp, &crc));
	EXPECT_EQ(crc, bsp.Expected(1));

	// Other entity text: the same checksum.
	TestBsp other;
	other.lumps[0][1] = 41;
	other.body[0] ^= 0x55;
	dword othercrc = 0;
	ASSERT_TRUE(Crc_Map(other, &othercrc));
	EXPECT_EQ(othercrc, crc);

	bsp.version = 29;
	ASSERT_TRUE(Crc_Map(bsp, &crc));
	EXPECT_EQ(crc, bsp.Expected(1));
}

TEST(Crclib, MapChecksumRefusals)
{
	TestBsp bsp;
	bsp.version = 31;
	dword crc = 0x5A5Au;
	EXPECT_FALSE(Crc_Map(bsp, &crc));
	Crc_WriteGameFile("maps/short.bsp", TestBsp().Bytes().substr(0, 123));
	EXPECT_FALSE(CRC32_MapFile(&crc, "maps/short.bsp", false));
	EXPECT_FALSE(CRC32_MapFile(&crc, "maps/missing.bsp", false));
	EXPECT_EQ(crc, 0x5A5Au);
	EXPECT_FALSE(CRC32_MapFile(NULL, "maps/short.bsp", false));
}

// Lumps that reach past the end of the file, or lie outside it, are not an error: the checksum
// covers the bytes that are there.
TEST(Crclib, MapChecksumRefusesLumpsOutsideTheFile)
{
	struct Case { const char *what; void (*edit)(TestBsp &); };
	const Case cases[] = {
		{ "lump past the end", [](TestBsp &b) { b.lumps[14][1] += 100; } },
		{ "lump starting past the end", [](TestBsp &b) { b.lumps[9][0] = 1 << 20; } },
		{ "negative offset", [](TestBsp &b) { b.lumps[3][0] = -8; } },
		{ "negative length", [](TestBsp &b) { b.lumps[3][1] = -1; } },
		{ "huge length", [](TestBsp &b) { b.lumps[5][1] = 0x7FFFFFFF; } },
		{ "truncated body", [](TestBsp &b) { b.body.resize(b.body.size() / 2); } },
	};
	for (const auto &c : cases) {
		TestBsp bsp;
		bsp.lumps[0][1] = 41;
		c.edit(bsp);
		dword crc = 0x12345678;
		EXPECT_FALSE(Crc_Map(bsp, &crc)) << c.what;
		EXPECT_EQ(crc, 0x12345678u) << c.what; // the result is left alone
	}
}
