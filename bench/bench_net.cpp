// Bit-buffer and Huffman throughput: mixed 1..32-bit fields, and 1400-byte game-like packets
// coded and decoded the way a compressed channel does it.
#include <benchmark/benchmark.h>
#include <random>
#include <vector>
#include "net_huff.h"
#include "net_ws.h"

namespace {

struct Field
{
	int bits;
	uint32_t value;
};

std::vector<Field> MixedFields(size_t count)
{
	std::mt19937 rng(4101);
	std::vector<Field> fields(count);
	for (Field &f : fields)
		f = { 1 + (int)(rng() % 32), (uint32_t)rng() };
	return fields;
}

// Opcodes, small counters, zero runs and repeated names, as in snapshots and sign-on data.
std::vector<byte> GamePacket(std::mt19937 &rng)
{
	std::vector<byte> out;
	while (out.size() < 1400) {
		switch (rng() % 4) {
		case 0: out.insert(out.end(), rng() % 12, 0); break;
		case 1: for (const char *s = "models/player.mdl"; *s; s++) out.push_back((byte)*s); break;
		case 2: out.push_back((byte)(rng() % 8)); break;
		default: out.push_back((byte)rng()); break;
		}
	}
	out.resize(1400);
	return out;
}

} // namespace

static void BM_BitBufferMixed(benchmark::State &state)
{
	static byte data[NET_MAX_MESSAGE];
	const std::vector<Field> fields = MixedFields(16384); // about 34 KB of fields
	sizebuf_t bf;

	for (auto _ : state) {
		BF_Init(&bf, "bench", data, sizeof data);
		for (const Field &f : fields)
			BF_WriteUBitLong(&bf, f.value, f.bits);
		BF_SeekToBit(&bf, 0);
		uint32_t sum = 0;
		for (const Field &f : fields)
			sum += BF_ReadUBitLong(&bf, f.bits);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * (int64_t)fields.size() * 2);
}
BENCHMARK(BM_BitBufferMixed);

static void BM_HuffPacket(benchmark::State &state)
{
	std::mt19937 rng(4102);
	std::vector<std::vector<byte>> packets;
	for (int i = 0; i < 64; i++)
		packets.push_back(GamePacket(rng));
	static byte data[NET_MAX_MESSAGE];
	size_t next = 0, coded = 0;
	sizebuf_t msg;

	for (auto _ : state) {
		const std::vector<byte> &p = packets[next++ % packets.size()];
		BF_Init(&msg, "NetData", data, sizeof data);
		BF_WriteBytes(&msg, p.data(), (int)p.size());
		Huff_CompressPacket(&msg, 0);
		coded += BF_GetNumBytesWritten(&msg);
		BF_InitExt(&msg, "NetMessage", data, sizeof data, BF_GetNumBitsWritten(&msg));
		Huff_DecompressPacket(&msg, 0);
		benchmark::DoNotOptimize(data[1399]);
	}
	state.SetBytesProcessed(state.iterations() * 1400);
	state.counters["ratio"] = (double)coded / (1400.0 * (double)state.iterations());
}
BENCHMARK(BM_HuffPacket);
