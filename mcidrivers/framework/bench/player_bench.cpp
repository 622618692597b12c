// The player's per-packet work for one second of audio (queue, decode into a
// wave buffer, resample when the output is 11025 Hz, buffer completion),
// beside a naive pipeline that keeps packets in a map, decodes into fresh
// vectors and interpolates in floating point with a division per sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "g711.h"
#include "packetplan.h"
#include "playercore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Measures what PlayerCore spends on carrying one second of audio from incoming packets to
// finished buffers, beside a plain implementation of the same work. Both sides use the same
// generated packets and the same decode function, so they differ in queueing, buffer handling and
// resampling. The codec and the wave ring live in memory, and a buffer finishes only when the loop
// says so, which keeps a real device's timing out of the figures. The core is fed past its
// buffering before the timed loop begins.
struct Stream {
    std::uint16_t tag;
    std::uint32_t rate;
    std::uint16_t blockAlign;
    std::uint32_t packetBytes;
    bool resampling;
};

// Each stream's packet lasts 100 ms: 800 of 8000 bytes a second, or 4410 of 44100 (22050 samples
// of 2 bytes).
const Stream kMulaw8k{mcifw::kFormatTagMulaw, 8000, 1, 800, false};
const Stream kMulaw8kTo11k{mcifw::kFormatTagMulaw, 8000, 1, 800, true};
const Stream kPcm22k{mcifw::kFormatTagPcm, 22050, 2, 4410, false};

std::uint32_t decodedBytes(const Stream& s)
{
    // Mu-law packs a sample into one byte and decodes to 16 bits, so 800 bytes become 1600; PCM
    // keeps its size.
    return s.tag == mcifw::kFormatTagMulaw ? s.packetBytes * 2 : s.packetBytes;
}

void decode(const Stream& s, const std::uint8_t* in, std::size_t n, std::uint8_t* out)
{
    if (s.tag == mcifw::kFormatTagMulaw)
        g711::decodeMulaw(in, out, n);
    else
        std::memcpy(out, in, n);
}

class BenchCodec : public mcifw::PacketCodec {
public:
    explicit BenchCodec(const Stream& s) : stream_(s), source_(s.packetBytes), destination_(decodedBytes(s)) {}
    std::span<std::uint8_t> sourceBlock() override { return source_; }
    std::span<std::uint8_t> destinationBlock() override { return destination_; }
    mcifw::CodecResult convert(std::size_t sourceBytes, std::size_t) override
    {
        decode(stream_, source_.data(), sourceBytes, destination_.data());
        // The size follows the bytes passed in, not the full block, so a short packet yields a
        // short result.
        return {0, stream_.tag == mcifw::kFormatTagMulaw ? sourceBytes * 2 : sourceBytes};
    }
    mcifw::CodecResult concealByDriver(std::size_t) override { return {8, 0}; }

private:
    Stream stream_;
    Bytes source_;
    Bytes destination_;
};

// A device that finishes each buffer as soon as the test says so.
class BenchRing : public mcifw::WaveRing {
public:
    // Buffers begin as done, so the core finds them free before anything has been written.
    BenchRing(int count, std::size_t bytes) : buffers_(count, Bytes(bytes)), done_(count, true) {}
    std::span<std::uint8_t> buffer(int index) override { return buffers_[index]; }
    void setLength(int, std::size_t) override {}
    bool isDone(int index) override { return done_[index]; }
    bool write(int index, bool) override
    {
        done_[index] = false;
        // Queued in write order, and finishOne takes from the front, so buffers complete in the
        // order a wave device would play them.
        device_.push_back(index);
        return true;
    }
    void finishOne(mcifw::PlayerCore& core)
    {
        if (device_.empty())
            return;
        // Marked done and taken off the queue before the core is told, because the core may write
        // to this same buffer within the call.
        done_[device_.front()] = true;
        device_.pop_front();
        core.onBufferDone(false);
    }

private:
    std::vector<Bytes> buffers_;
    std::vector<bool> done_;
    std::deque<int> device_;
};

class Quiet : public mcifw::PlayerReports {
    void status(const char*) override {}
    void codecError(unsigned) override {}
    bool post(unsigned) override { return true; }
    void progress(std::int32_t) override {}
};

std::vector<Bytes> oneSecondOfPackets(const Stream& s)
{
    const std::size_t bytesPerSecond = std::size_t{s.rate} * s.blockAlign;
    // One second at 8000 bytes in packets of 800 gives 10 packets. The division drops any
    // remainder, so a packet size that does not divide the second would shorten it.
    std::vector<Bytes> packets(bytesPerSecond / s.packetBytes, Bytes(s.packetBytes));
    // The fixed seed gives both sides and every run the same bytes. Unsigned overflow wraps by
    // definition, and the shift takes bits 16 to 23 because the low bits of such a generator
    // repeat quickly.
    std::uint32_t x = 12345;
    for (Bytes& p : packets)
        for (std::uint8_t& b : p)
            b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return packets;
}

void runPlayer(benchmark::State& state, const Stream& s)
{
    mcifw::PlayerSetup setup;
    setup.source = {s.tag, 1, s.rate, s.rate * s.blockAlign, s.blockAlign, static_cast<std::uint16_t>(8 * s.blockAlign), 0};
    setup.plan.packetBytes = s.packetBytes;
    setup.plan.decodedBytes = decodedBytes(s);
    setup.plan.resampling = s.resampling;
    // Without resampling a wave buffer holds exactly one decoded packet; with it, the size is
    // worked out from the decoded bytes, the source rate and 2 bytes a sample.
    setup.plan.waveBufferBytes =
        s.resampling ? mcifw::resampledBufferBytes(decodedBytes(s), s.rate, 2) : decodedBytes(s);
    setup.plan.sourceBufferBytes = s.packetBytes;
    setup.plan.bufferCount = 10;
    setup.live = true;
    BenchCodec codec(s);
    BenchRing ring(10, setup.plan.waveBufferBytes);
    Quiet quiet;
    mcifw::PlayerCore core(setup, codec, ring, quiet);
    core.begin();
    const auto packets = oneSecondOfPackets(s);
    // Carried on from the warm-up into the timed loop, so numbers stay consecutive; at 16 bits it
    // wraps from 65535 to 0 in a long run.
    std::uint16_t sequence = 0;
    for (int i = 0; i < 10; ++i)  // past the buffering, so every packet flows
        core.packetIn(packets[0], sequence++);
    for (auto _ : state) {
        for (const Bytes& p : packets) {
            core.packetIn(p, sequence++);
            // One buffer finishes for each packet that goes in, which keeps the fill steady
            // however many iterations run.
            ring.finishOne(core);
        }
    }
    // An iteration is one second of audio, so items per second reads as a multiple of real time.
    state.SetItemsProcessed(state.iterations());  // seconds of audio
}

// The naive peer: map-keyed queue, fresh vectors, float interpolation.
void runNaive(benchmark::State& state, const Stream& s)
{
    const auto packets = oneSecondOfPackets(s);
    // Sized as in runPlayer, so both sides produce the same amount of output.
    const std::size_t waveBytes =
        s.resampling ? mcifw::resampledBufferBytes(decodedBytes(s), s.rate, 2) : decodedBytes(s);
    std::map<int, Bytes> queue;
    Bytes device(waveBytes);
    int sequence = 0;
    for (auto _ : state) {
        for (const Bytes& p : packets) {
            queue[sequence++] = p;
            auto head = queue.begin();
            Bytes decoded(decodedBytes(s));
            decode(s, head->second.data(), head->second.size(), decoded.data());
            queue.erase(head);
            if (s.resampling) {
                const std::size_t n = waveBytes / 2, m = decoded.size() / 2;
                std::vector<std::int16_t> in(m), out(n);
                std::memcpy(in.data(), decoded.data(), m * 2);
                for (std::size_t i = 0; i < n; ++i) {
                    // Stretches the input so that both ends meet. With m = 5 and n = 9, i = 3
                    // gives 1.5, halfway between in[1] and in[2]; i = 8 gives 4, the last sample,
                    // which has no right neighbour and is taken as it is.
                    const double at = static_cast<double>(i) * (m - 1) / (n - 1);
                    const auto k = static_cast<std::size_t>(at);
                    const double f = at - k;
                    const double v = k + 1 < m ? in[k] * (1 - f) + in[k + 1] * f : in[m - 1];
                    out[i] = static_cast<std::int16_t>(std::lround(v));
                }
                std::memcpy(device.data(), out.data(), waveBytes);
            } else {
                std::memcpy(device.data(), decoded.data(), waveBytes);
            }
            // Nothing reads the buffer, so without this the optimiser could drop the work being
            // timed.
            benchmark::DoNotOptimize(device.data());
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Each stream is run by both sides under a common name prefix, so a filter on it picks out the
// pair to compare.
BENCHMARK_CAPTURE(runPlayer, mulaw_8k, kMulaw8k)->Name("player/mulaw_8k/ours");
BENCHMARK_CAPTURE(runNaive, mulaw_8k, kMulaw8k)->Name("player/mulaw_8k/peer-naive");
BENCHMARK_CAPTURE(runPlayer, mulaw_8k_to_11025, kMulaw8kTo11k)->Name("player/mulaw_8k_to_11025/ours");
BENCHMARK_CAPTURE(runNaive, mulaw_8k_to_11025, kMulaw8kTo11k)->Name("player/mulaw_8k_to_11025/peer-naive");
BENCHMARK_CAPTURE(runPlayer, pcm16_22050, kPcm22k)->Name("player/pcm16_22050/ours");
BENCHMARK_CAPTURE(runNaive, pcm16_22050, kPcm22k)->Name("player/pcm16_22050/peer-naive");

}  // namespace

BENCHMARK_MAIN();
