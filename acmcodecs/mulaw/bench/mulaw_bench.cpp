// Mu-law encode and decode throughput in MB of PCM per second: the driver's
// coder beside a naive per-sample coder (segment search, decoding by formula)
// and, when it is installed, the spandsp library's G.711 routines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "g711.h"

#ifdef MM_PEER_SPANDSP
#include <spandsp.h>
#endif

namespace {

constexpr size_t kSamples = 1 << 16;

// Fills the buffer from a fixed-seed linear congruential generator, so each run encodes the same
// data. The samples come from the upper 16 bits because the low bits of such a generator repeat
// with short periods.
std::vector<uint8_t> testPcm()
{
    std::vector<uint8_t> pcm(2 * kSamples);
    uint32_t seed = 12345;
    for (size_t i = 0; i < kSamples; ++i) {
        seed = seed * 1664525 + 1013904223;
        const auto x = static_cast<int16_t>(seed >> 16);
        std::memcpy(pcm.data() + 2 * i, &x, 2);
    }
    return pcm;
}

// As 151 is odd, each run of 256 indices visits every code once, and i >> 8 shifts the next run by
// one: index 0 gives 0, index 1 gives 151, index 256 gives 1.
std::vector<uint8_t> testCodes()
{
    std::vector<uint8_t> codes(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
        codes[i] = static_cast<uint8_t>(i * 151 + (i >> 8));
    return codes;
}

// Kept out of line so that the naive loop pays for a call and a segment search on every sample.
// For 1000, m is 1132, the first end that holds it is 0x7FF (segment 3), the step is (1132 >> 6) &
// 0xF = 1, and 0x31 ^ 0xFF gives 0xCE.
__attribute__((noinline)) uint8_t naiveEncode(int16_t sample)
{
    static const int ends[] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    const int x = sample;
    // Negated as an int, so -32768 becomes 32900 without overflow.
    const int m = x >= 0 ? x + 132 : 132 - x;
    const int mask = x >= 0 ? 0xFF : 0x7F;
    int segment = 0;
    while (segment < 8 && ends[segment] < m)
        ++segment;
    // Magnitudes above 32635 pass the last end and take the extreme code, 0x80 for positive and
    // 0x00 for negative samples.
    if (segment == 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((segment << 4) | ((m >> (segment + 3)) & 0xF)) ^ mask);
}

// Undoes the complement, then the bias: 0xCE becomes 0x31, and ((8 + 132) << 3) - 132 = 988, the
// value that 1000 decodes to.
__attribute__((noinline)) int16_t naiveDecode(uint8_t code)
{
    const int c = ~code & 0xFF;
    const int magnitude = (((c & 0xF) * 8 + 132) << ((c >> 4) & 7)) - 132;
    return static_cast<int16_t>((c & 0x80) ? -magnitude : magnitude);
}

template <class Encode>
void runEncode(benchmark::State& state, Encode encode)
{
    const auto pcm = testPcm();
    std::vector<uint8_t> codes(kSamples);
    for (auto _ : state) {
        encode(pcm.data(), codes.data());
        // The two calls make the compiler treat the output as read, so the conversion can't be
        // dropped as dead work.
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}

template <class Decode>
void runDecode(benchmark::State& state, Decode decode)
{
    const auto codes = testCodes();
    std::vector<uint8_t> pcm(2 * kSamples);
    for (auto _ : state) {
        decode(codes.data(), pcm.data());
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    // Counts the PCM written, not the codes read, so decode figures compare directly with encode
    // figures: 131,072 bytes an iteration in both.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size()));
}

void BM_EncodeDriver(benchmark::State& state)
{
    // The first call in the process also builds the encoder's 64K table; later ones only look
    // codes up.
    runEncode(state, [](const uint8_t* pcm, uint8_t* codes) { g711::encodeMulaw(pcm, codes, kSamples); });
}

void BM_EncodeNaive(benchmark::State& state)
{
    runEncode(state, [](const uint8_t* pcm, uint8_t* codes) {
        for (size_t i = 0; i < kSamples; ++i) {
            int16_t x;
            std::memcpy(&x, pcm + 2 * i, 2);
            codes[i] = naiveEncode(x);
        }
    });
}

void BM_DecodeDriver(benchmark::State& state)
{
    runDecode(state, [](const uint8_t* codes, uint8_t* pcm) { g711::decodeMulaw(codes, pcm, kSamples); });
}

void BM_DecodeNaive(benchmark::State& state)
{
    runDecode(state, [](const uint8_t* codes, uint8_t* pcm) {
        for (size_t i = 0; i < kSamples; ++i) {
            const int16_t x = naiveDecode(codes[i]);
            std::memcpy(pcm + 2 * i, &x, 2);
        }
    });
}

BENCHMARK(BM_EncodeDriver)->Name("mulaw_encode/ours");
BENCHMARK(BM_EncodeNaive)->Name("mulaw_encode/peer-naive");
BENCHMARK(BM_DecodeDriver)->Name("mulaw_decode/ours");
BENCHMARK(BM_DecodeNaive)->Name("mulaw_decode/peer-naive");

#ifdef MM_PEER_SPANDSP
void BM_EncodeSpandsp(benchmark::State& state)
{
    // Set up before the timed loop and freed after it, so only the conversion is measured.
    g711_state_t* coder = g711_init(nullptr, G711_ULAW);
    runEncode(state, [coder](const uint8_t* pcm, uint8_t* codes) {
        g711_encode(coder, codes, reinterpret_cast<const int16_t*>(pcm), static_cast<int>(kSamples));
    });
    g711_free(coder);
}

void BM_DecodeSpandsp(benchmark::State& state)
{
    g711_state_t* coder = g711_init(nullptr, G711_ULAW);
    runDecode(state, [coder](const uint8_t* codes, uint8_t* pcm) {
        g711_decode(coder, reinterpret_cast<int16_t*>(pcm), codes, static_cast<int>(kSamples));
    });
    g711_free(coder);
}

BENCHMARK(BM_EncodeSpandsp)->Name("mulaw_encode/peer-spandsp");
BENCHMARK(BM_DecodeSpandsp)->Name("mulaw_decode/peer-spandsp");
#endif

}  // namespace

BENCHMARK_MAIN();
