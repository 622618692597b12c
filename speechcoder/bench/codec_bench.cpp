// Encode and decode speed of the coder beside its peers, in real-time factors
// (seconds of speech per second of processor time), after a table of each
// coder's quality on the speech fixture. Peers: other narrow-band coders,
// when their libraries were found; real time is the yardstick for all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv62p32.h"
#include "quality.h"

#ifdef MM_PEER_BCG729
extern "C" { // its headers declare C functions without saying so
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#endif
#ifdef MM_PEER_GSM
#include <gsm.h>
#endif
#ifdef MM_PEER_CODEC2
#include <codec2/codec2.h>
#endif

namespace {

// One coder behind a common face: frames of samples to bits and back.
class Coder {
public:
    // Coders are destroyed through unique_ptr<Coder>, so the derived destructors that release the
    // codec states must be reached from here.
    virtual ~Coder() = default;
    virtual const char* name() const = 0;
    virtual int frameSamples() const = 0;
    // The size of one coded frame; encodeAll and decodeAll round it up to whole bytes, and the
    // table derives the bit rate from it.
    virtual int frameBits() const = 0;
    // Takes exactly frameSamples() samples and may fill the whole slot of (frameBits() + 7) / 8
    // bytes. Calls must follow the order of the stream, since coders carry state from frame to
    // frame.
    virtual void encode(const int16_t* samples, uint8_t* bits) = 0;
    virtual void decode(const uint8_t* bits, int16_t* samples) = 0;
};

class Kv62 final : public Coder {
public:
    Kv62()
    {
        KV62_CodecOpen(&encoder_);
        KV62_CodecOpen(&decoder_);
    }
    ~Kv62() override
    {
        KV62_CodecClose(encoder_);
        KV62_CodecClose(decoder_);
    }
    const char* name() const override { return "kv62"; }
    int frameSamples() const override { return KV62_FRAME_SAMPLES; }
    int frameBits() const override { return 8 * KV62_MAX_PACKET_BYTES; }
    void encode(const int16_t* samples, uint8_t* bits) override
    {
        // The call demands a place for the length, but the value is dropped: packets lie at a
        // fixed stride, not end to end.
        uint8_t length;
        KV62_SpeechEncode(encoder_, samples, bits, &length);
    }
    void decode(const uint8_t* bits, int16_t* samples) override
    {
        uint8_t consumed;
        KV62_SpeechDecode(decoder_, bits, samples, &consumed);
    }

private:
    KV62Context* encoder_ = nullptr;
    KV62Context* decoder_ = nullptr;
};

#ifdef MM_PEER_BCG729
class Bcg729 final : public Coder {
public:
    ~Bcg729() override
    {
        closeBcg729EncoderChannel(encoder_);
        closeBcg729DecoderChannel(decoder_);
    }
    const char* name() const override { return "bcg729 (8 kbit/s)"; }
    int frameSamples() const override { return 80; }
    int frameBits() const override { return 80; }
    void encode(const int16_t* samples, uint8_t* bits) override
    {
        uint8_t length;
        bcg729Encoder(encoder_, samples, bits, &length);
    }
    // The 10 is the packet length in bytes, matching the 80 bits above; the zeros say that the
    // frame is neither erased nor a silence descriptor nor an RFC 3389 payload.
    void decode(const uint8_t* bits, int16_t* samples) override { bcg729Decoder(decoder_, bits, 10, 0, 0, 0, samples); }

private:
    // The 0 turns voice activity detection off, so that no frame is shortened or left out and the
    // fixed stride holds.
    bcg729EncoderChannelContextStruct* encoder_ = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct* decoder_ = initBcg729DecoderChannel();
};
#endif

#ifdef MM_PEER_GSM
class Gsm final : public Coder {
public:
    ~Gsm() override
    {
        gsm_destroy(encoder_);
        gsm_destroy(decoder_);
    }
    const char* name() const override { return "gsm (13 kbit/s)"; }
    int frameSamples() const override { return 160; }
    // A packed GSM frame is 33 bytes, which the table shows as 264 * 8 / 160 = 13.2 kbit/s.
    int frameBits() const override { return 264; }
    void encode(const int16_t* samples, uint8_t* bits) override
    {
        // The library's functions take pointers to non-const even for their input, hence the casts
        // here and in decode.
        gsm_encode(encoder_, const_cast<gsm_signal*>(samples), bits);
    }
    void decode(const uint8_t* bits, int16_t* samples) override
    {
        gsm_decode(decoder_, const_cast<gsm_byte*>(bits), samples);
    }

private:
    gsm encoder_ = gsm_create();
    gsm decoder_ = gsm_create();
};
#endif

#ifdef MM_PEER_CODEC2
class Codec2 final : public Coder {
public:
    ~Codec2() override
    {
        codec2_destroy(encoder_);
        codec2_destroy(decoder_);
    }
    const char* name() const override { return "codec2 (3.2 kbit/s)"; }
    // The frame sizes come from the library's state, so a change of mode needs no other edit here
    // than the two create calls and the name.
    int frameSamples() const override { return codec2_samples_per_frame(encoder_); }
    int frameBits() const override { return 8 * codec2_bytes_per_frame(encoder_); }
    void encode(const int16_t* samples, uint8_t* bits) override
    {
        // The output comes before the input in both library calls, so the arguments are swapped
        // against this class's own order.
        codec2_encode(encoder_, bits, const_cast<short*>(samples));
    }
    void decode(const uint8_t* bits, int16_t* samples) override { codec2_decode(decoder_, samples, bits); }

private:
    CODEC2* encoder_ = codec2_create(CODEC2_MODE_3200);
    CODEC2* decoder_ = codec2_create(CODEC2_MODE_3200);
};
#endif

using Factory = std::function<std::unique_ptr<Coder>()>;

// Factories rather than coders, so that the table and each benchmark run start from fresh codec
// states. The list's order is the order of the table's rows.
std::vector<Factory> coders()
{
    std::vector<Factory> list{[] { return std::make_unique<Kv62>(); }};
#ifdef MM_PEER_BCG729
    list.push_back([] { return std::make_unique<Bcg729>(); });
#endif
#ifdef MM_PEER_GSM
    list.push_back([] { return std::make_unique<Gsm>(); });
#endif
#ifdef MM_PEER_CODEC2
    list.push_back([] { return std::make_unique<Codec2>(); });
#endif
    return list;
}

std::span<const int16_t> fixture() { return kv62eval::speechFixture(); }

// A last partial frame is dropped: 1000 samples at 160 per frame make 6 frames and leave 40 out.
std::size_t wholeFrames(const Coder& c) { return fixture().size() / c.frameSamples(); }

std::vector<uint8_t> encodeAll(Coder& c)
{
    // Each frame gets a slot of whole bytes, with the bits rounded up; decodeAll computes the same
    // stride and must stay in step.
    const std::size_t frames = wholeFrames(c), bytes = (c.frameBits() + 7) / 8;
    std::vector<uint8_t> bits(frames * bytes);
    for (std::size_t f = 0; f < frames; ++f)
        c.encode(fixture().data() + f * c.frameSamples(), bits.data() + f * bytes);
    return bits;
}

// The bits must come from encodeAll with the same kind of coder, since the frame count is taken
// from the fixture and not from the size of bits. The output is shorter than the fixture by the
// dropped remainder.
std::vector<int16_t> decodeAll(Coder& c, const std::vector<uint8_t>& bits)
{
    const std::size_t frames = wholeFrames(c), bytes = (c.frameBits() + 7) / 8;
    std::vector<int16_t> out(frames * c.frameSamples());
    for (std::size_t f = 0; f < frames; ++f)
        c.decode(bits.data() + f * bytes, out.data() + f * c.frameSamples());
    return out;
}

void reportSpeed(benchmark::State& state, const Coder& c)
{
    // Only whole frames count, as only they are coded. The counter is multiplied by the iterations
    // and divided by the time taken: 10 s of speech coded in 0.1 s reads as 100.
    const double seconds = static_cast<double>(wholeFrames(c) * c.frameSamples()) / 8000.0;
    state.counters["xRealtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(wholeFrames(c)), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(c.name());
}

void BM_Encode(benchmark::State& state, Factory make)
{
    // Made outside the timed loop, so opening the codec is not measured; its state runs on from
    // one iteration to the next.
    auto c = make();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeAll(*c));
    reportSpeed(state, *c);
}

void BM_Decode(benchmark::State& state, Factory make)
{
    auto c = make();
    // Encoded once before the loop, so that only decoding is timed.
    const auto bits = encodeAll(*c);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeAll(*c, bits));
    reportSpeed(state, *c);
}

void printQualityTable()
{
    std::printf("Quality on the speech fixture (%.1f s of synthesised speech at 8 kHz):\n",
                fixture().size() / 8000.0);
    std::printf("%-22s %8s %14s %22s %10s\n", "coder", "kbit/s", "segSNR dB", "segSNR dB (filtered)", "SD dB");
    for (const auto& make : coders()) {
        auto c = make();
        const auto decoded = decodeAll(*c, encodeAll(*c));
        const auto q = kv62eval::measureQuality(fixture(), decoded);
        // Coders other than kv62 show a dash, as the filtered reference applies to kv62 alone.
        std::string filtered = "-";
        if (std::string(c->name()) == "kv62") {
            // The coder's own fixed filters shift the phase of the low band;
            // against them the coding noise alone shows.
            const auto reference = kv62eval::kv62FilterPath(fixture());
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", kv62eval::measureQuality(reference, decoded).segmentalSnrDb);
            filtered = text;
        }
        // At 8000 samples per second, bits * 8 / samples is already in kbit/s: 80 bits for 80
        // samples give 8.00.
        std::printf("%-22s %8.2f %14.2f %22s %10.2f\n", c->name(), c->frameBits() * 8.0 / c->frameSamples(),
                    q.segmentalSnrDb, filtered.c_str(), q.spectralDistortionDb);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the benchmark flags are read, so the table is printed whatever benchmarks are
    // selected.
    printQualityTable();
    for (const auto& make : coders()) {
        // A coder is built here just to ask its name, and is destroyed at the end of the
        // statement.
        const std::string name = make()->name();
        // Cut at the first space to keep the rate out of the benchmark's name: "gsm (13 kbit/s)"
        // becomes peer-gsm.
        const std::string side = name == "kv62" ? "ours" : "peer-" + name.substr(0, name.find(' '));
        benchmark::RegisterBenchmark(("speech_encode/" + side).c_str(), BM_Encode, make);
        benchmark::RegisterBenchmark(("speech_decode/" + side).c_str(), BM_Decode, make);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
