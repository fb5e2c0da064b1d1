// The adaptive Huffman coder: golden streams, encoder/decoder agreement, refusals, bad input.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "common.h"
#include "crclib.h"
#include "net_huff.h"
#include "net_ws.h"

namespace {

std::vector<byte> Compress(const std::vector<byte> &plain)
{
	std::vector<byte> buf(NET_MAX_MESSAGE);
	std::copy(plain.begin(), plain.end(), buf.begin());
	int length = (int)plain.size();
	Huff_CompressData(buf.data(), &length);
	buf.resize(length);
	return buf;
}

// The bytes behind the block are filled with `behind`: a decoder that read past the coded
// length would decode differently for different fillers.
std::vector<byte> Decompress(const std::vector<byte> &coded, byte behind = 0)
{
	std::vector<byte> buf(NET_MAX_MESSAGE, behind);
	std::copy(coded.begin(), coded.end(), buf.begin());
	int length = (int)coded.size();
	Huff_DecompressData(buf.data(), &length);
	buf.resize(length);
	return buf;
}

std::vector<byte> Bytes(const char *text)
{
	return std::vector<byte>(text, text + strlen(text));
}

// Packet-like data: opcodes, small counters, zero runs and a few strings.
std::vector<byte> GamePacket(std::mt19937 &rng, size_t size)
{
	std::vector<byte> out;
	while (out.size() < size) {
		switch (rng() % 4) {
		case 0: out.insert(out.end(), rng() % 12, 0); break;
		case 1: for (const char *s = "weapon_crowbar"; *s && out.size() < size; s++) out.push_back((byte)*s); break;
		case 2: out.push_back((byte)(rng() % 8)); break;
		default: out.push_back((byte)rng()); break;
		}
	}
	out.resize(size);
	return out;
}

// Payloads of every kind the golden checksums cover: packet-like, uniform noise, long runs of
// a few values, and a skewed spread whose rare bytes sit deep in the tree.
std::vector<byte> Payload(std::mt19937 &rng, int kind, size_t size)
{
	std::vector<byte> out(size);
	switch (kind) {
	case 0: return GamePacket(rng, size);
	case 1: for (byte &b : out) b = (byte)rng(); break;
	case 2:
		for (size_t i = 0; i < size;) {
			const byte value = (byte)(rng() % 6 * 51);
			for (size_t run = 1 + rng() % 200; run && i < size; run--)
				out[i++] = value;
		}
		break;
	default: for (byte &b : out) b = (byte)(__builtin_ctz(rng() | 0x80000000u) * 7); break;
	}
	return out;
}

void Checksum(dword *crc, const std::vector<byte> &v)
{
	const uint32_t size = (uint32_t)v.size();
	CRC32_ProcessBuffer(crc, &size, sizeof size);
	CRC32_ProcessBuffer(crc, v.data(), (int)v.size());
}

} // namespace

// Streams worked out by hand from the tree rules; the longer ones go through leader swaps
// where the leader is not the parent, a sibling exchange and freed leader slots.
TEST(NetHuff, GoldenStreams)
{
	const struct { const char *plain; std::vector<byte> coded; } cases[] = {
		{ "A", { 0x00, 0x01, 0x82, 0x00 } },
		{ "AAB", { 0x00, 0x03, 0x82, 0x09, 0x01 } },
		{ "ABBA", { 0x00, 0x04, 0x82, 0x84, 0x14 } },
		{ "ABBAACBABBA", { 0x00, 0x0B, 0x82, 0x84, 0x54, 0x84, 0xF5, 0x03 } },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Compress(Bytes(c.plain)), c.coded) << c.plain;
		EXPECT_EQ(Decompress(c.coded), Bytes(c.plain)) << c.plain;
	}
}

// Frozen checksums of the coded form of thousands of generated payloads, and of what cut and
// random streams decode to: a change to either side of the coder must leave both as they are.
TEST(NetHuff, GoldenChecksums)
{
	std::mt19937 rng(20261221);
	dword coded = 0, decoded = 0;
	CRC32_Init(&coded);
	CRC32_Init(&decoded);
	std::vector<std::vector<byte>> payloads;
	for (int kind = 0; kind < 4; kind++) {
		for (size_t size = 0; size <= 1400; size++)
			payloads.push_back(Payload(rng, kind, size));
		for (size_t size : { 4096, 20000, 65535 })
			payloads.push_back(Payload(rng, kind, size));
	}
	for (const auto &plain : payloads) {
		const std::vector<byte> c = Compress(plain);
		Checksum(&coded, c);
		if (!plain.empty()) {
			ASSERT_EQ(Decompress(c), plain) << "length " << plain.size();
		}
	}
	for (int i = 0; i < 2000; i++) {
		std::vector<byte> in;
		if (i % 2) {
			in.resize(rng() % 1400);
			for (byte &b : in)
				b = (byte)rng();
		} else {
			in = Compress(Payload(rng, i / 2 % 4, 1 + rng() % 1400));
			in.resize(rng() % (in.size() + 1));
		}
		Checksum(&decoded, Decompress(in));
	}
	CRC32_Final(&coded);
	CRC32_Final(&decoded);
	EXPECT_EQ(coded, 0x51276784u);
	EXPECT_EQ(decoded, 0x1E725497u);
}

TEST(NetHuff, EncoderAndDecoderAgree)
{
	std::vector<std::vector<byte>> inputs;
	std::vector<byte> every(256), everyTwice;
	for (int i = 0; i < 256; i++)
		every[i] = (byte)i;
	inputs.push_back(every);
	for (int i = 0; i < 512; i++)
		everyTwice.push_back((byte)(255 - i % 256));
	inputs.push_back(everyTwice);
	for (int c = 0; c < 256; c++)
		inputs.push_back(std::vector<byte>(3, (byte)c));
	std::mt19937 rng(4102);
	for (int i = 0; i < 200; i++) {
		std::vector<byte> v(1 + rng() % 3000);
		const unsigned spread = 1 + rng() % 256; // from one repeated value to uniform noise
		for (byte &b : v)
			b = (byte)(rng() % spread * (256 / spread));
		inputs.push_back(v);
	}
	std::vector<byte> largest(65535);
	for (byte &b : largest)
		b = (byte)rng();
	inputs.push_back(largest);
	inputs.push_back(GamePacket(rng, 1400));

	for (const auto &plain : inputs) {
		const std::vector<byte> coded = Compress(plain);
		ASSERT_EQ(coded[0] << 8 | coded[1], (int)plain.size());
		ASSERT_EQ(Decompress(coded), plain) << "length " << plain.size();
	}
}

TEST(NetHuff, PacketInPlace)
{
	std::mt19937 rng(1);
	static byte data[NET_MAX_MESSAGE];
	const std::vector<byte> payload = GamePacket(rng, 1400);
	sizebuf_t msg;

	BF_Init(&msg, "NetData", data, sizeof data);
	BF_WriteLong(&msg, 0x01020304);
	BF_WriteBytes(&msg, payload.data(), (int)payload.size());
	Huff_CompressPacket(&msg, 4);
	ASSERT_FALSE(msg.bOverflow);
	const int coded = BF_GetNumBytesWritten(&msg);
	EXPECT_LT(coded, 4 + 1400);
	EXPECT_EQ(data[0], 0x04);
	EXPECT_EQ(data[4] << 8 | data[5], 1400);

	// The receiver: readable length is the coded packet; the read position stays behind the header.
	BF_InitExt(&msg, "NetMessage", data, sizeof data, coded * 8);
	EXPECT_EQ(BF_ReadLong(&msg), 0x01020304);
	Huff_DecompressPacket(&msg, 4);
	EXPECT_EQ(msg.iCurBit, 32);
	EXPECT_EQ(msg.nDataBits, (4 + 1400) * 8);
	EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data + 4));

	// Nothing to code, or nothing coded behind the offset: the message stays as it is.
	BF_Init(&msg, "NetData", data, sizeof data);
	BF_WriteLong(&msg, 7);
	Huff_CompressPacket(&msg, 4);
	EXPECT_EQ(msg.iCurBit, 32);
	BF_InitExt(&msg, "NetMessage", data, sizeof data, 32);
	Huff_DecompressPacket(&msg, 4);
	EXPECT_EQ(msg.nDataBits, 32);
}

// Coding may grow the data; what would not fit the storage is left plain and flagged.
TEST(NetHuff, Refusals)
{
	byte small[12];
	for (int i = 0; i < 12; i++)
		small[i] = (byte)(i * 37);
	sizebuf_t msg;
	BF_Init(&msg, "small", small, sizeof small);
	BF_SeekToByte(&msg, 12);
	Huff_CompressPacket(&msg, 0);
	EXPECT_TRUE(msg.bOverflow);
	EXPECT_EQ(msg.iCurBit, 96);
	EXPECT_EQ(small[1], 37);

	// Lengths the 16-bit field cannot carry, and empty input, are not coded.
	std::vector<byte> buf(NET_MAX_MESSAGE, 0x33);
	for (int length : { 0, -4, 65536, 79999 }) {
		int n = length;
		Huff_CompressData(buf.data(), &n);
		EXPECT_EQ(n, length);
		EXPECT_EQ(buf[0], 0x33);
	}
	// Noise grows when coded: its block fits storage of exactly its size and is refused with one
	// byte less, and the coder never writes past the storage.
	std::mt19937 rng(7);
	for (size_t size : { 1, 5, 31, 200, 1400 }) {
		const std::vector<byte> plain = Payload(rng, 1, size);
		const int coded = (int)Compress(plain).size();
		ASSERT_GT(coded, (int)size);
		for (int room : { coded, coded - 1 }) {
			std::vector<byte> store(room + 16, 0xEE);
			std::copy(plain.begin(), plain.end(), store.begin());
			BF_Init(&msg, "NetData", store.data(), room);
			BF_SeekToByte(&msg, (int)size);
			Huff_CompressPacket(&msg, 0);
			EXPECT_EQ(msg.bOverflow, room < coded) << size;
			EXPECT_EQ(BF_GetNumBytesWritten(&msg), room < coded ? (int)size : coded) << size;
			EXPECT_EQ(std::count(store.begin() + room, store.end(), 0xEE), 16) << size;
		}
	}
	static byte data[NET_MAX_MESSAGE];
	memset(data, 0x33, sizeof data);
	BF_Init(&msg, "NetData", data, sizeof data);
	BF_SeekToByte(&msg, 65536 + 10);
	Huff_CompressPacket(&msg, 10);
	EXPECT_EQ(data[10], 0x33);
	EXPECT_EQ(msg.iCurBit, (65536 + 10) * 8);
}

// A stream cut anywhere decodes to the same prefix and zeros after it, and never reads past
// the coded length.
TEST(NetHuff, TruncatedAndGarbageInput)
{
	std::mt19937 rng(99);
	const std::vector<byte> plain = GamePacket(rng, 600);
	const std::vector<byte> coded = Compress(plain);
	for (size_t cut = 0; cut < coded.size(); cut++) {
		std::vector<byte> in(coded.begin(), coded.begin() + cut);
		const std::vector<byte> out = Decompress(in);
		ASSERT_EQ(Decompress(in, 0xFF), out) << "cut " << cut;
		if (cut < 2) {
			EXPECT_TRUE(out.empty());
			continue;
		}
		ASSERT_EQ(out.size(), plain.size());
		size_t same = 0;
		while (same < out.size() && out[same] == plain[same])
			same++;
		for (size_t i = same; i < out.size(); i++)
			ASSERT_EQ(out[i], 0) << "cut " << cut << " byte " << i;
	}

	for (int i = 0; i < 300; i++) {
		std::vector<byte> garbage(2 + rng() % 200);
		for (byte &b : garbage)
			b = (byte)rng();
		const std::vector<byte> out = Decompress(garbage);
		ASSERT_EQ(Decompress(garbage, 0xA5), out);
		ASSERT_EQ(out.size(), (size_t)(garbage[0] << 8 | garbage[1]));
	}

	// A block whose plain length would pass the end of the message buffer is cut there.
	static byte data[NET_MAX_MESSAGE];
	const int offset = 20000;
	data[offset] = 0xFF;
	data[offset + 1] = 0xFF;
	sizebuf_t msg;
	BF_InitExt(&msg, "NetMessage", data, sizeof data, (offset + 40) * 8);
	Huff_DecompressPacket(&msg, offset);
	EXPECT_EQ(msg.nDataBits, NET_MAX_MESSAGE * 8);
}
