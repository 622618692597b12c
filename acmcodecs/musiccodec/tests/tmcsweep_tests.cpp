// The framing swept against a fresh stream: a stream cut once at every byte,
// a damaged count at every frame near the cut, a client that offers unused
// bytes again (with room for one frame a call, so that bytes are left) and
// one that drops them, each with and without a restart after a call that
// ended inside a frame. Every run must decode frame for frame what a fresh
// stream decodes from the same bytes in one call; and where frames fill whole
// blocks, a damaged count costs only its own frame. The streams come from the
// stand-in encoder; a model decoder stands in for its decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "littleendian.h"
#include "tmcstandin.h"
#include "tmcstream.h"

namespace {

using acmfmt::WaveFormat;
using Bytes = std::vector<uint8_t>;

constexpr WaveFormat kSweepPcm{1, 1, 22050, 44100, 2, 16, 0};
constexpr WaveFormat kSweepCodec{0x181E, 1, 22050, 1000, 46, 1, 0};
constexpr uint32_t kSweepFrames = 8;
constexpr uint32_t kPcmFrameBytes = 2048;
// Of each decoded frame, the part the model decoder writes.
constexpr uint32_t kFrameDigestBytes = 16;

// A decoder that does what matters here at a fraction of the stand-in's
// cost: it refuses what the stand-in refuses (a frame too short for its
// points, or without the channel byte), writes a digest of the frame, and
// conceals with a digest of the last frame and the concealment count, so
// that its output also depends on the history a restart must clear.
struct ModelDecoder {
    uint64_t last = 0;
    uint32_t concealed = 0;
} model;

uint64_t digest(const uint8_t* bytes, uint32_t n)
{
    uint64_t h = 1469598103934665603u;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 1099511628211u;
    return h ^ n;
}

int32_t TMCAPI modelDecode(int32_t, const uint8_t* frame, uint32_t bytes, uint8_t* out, uint32_t* produced,
                           uint32_t*, uint32_t*)
{
    uint64_t word[2];
    if (frame == nullptr) {
        word[0] = model.last;
        word[1] = ++model.concealed;
    } else {
        if (bytes < tmcstandin::frameBytes(2, 1) - 2 || frame[0] != 1 ||
            bytes < tmcstandin::frameBytes(frame[1] + 2, 1))
            return 3;
        model.last = word[0] = digest(frame, bytes);
        model.concealed = word[1] = 0;
    }
    std::memcpy(out, word, sizeof word);  // the rest of the frame is left as it was
    *produced = kPcmFrameBytes;
    return 0;
}

// A decoding stream set up as the driver sets one up; a restart sets the
// codec up afresh, as the driver's does.
class SweepStream {
public:
    SweepStream() : frames_(tmc::FrameDecoder::create(1, kSweepCodec.blockAlign)) { model = {}; }

    acmfmt::Used convert(const Bytes& source, uint32_t room, bool restart, Bytes& out)
    {
        if (restart) {
            frames_->restart();
            model = {};
        }
        static Bytes scratch(64 * kPcmFrameBytes);
        if (scratch.size() < room)
            scratch.resize(room);
        const auto used = frames_->decode(modelDecode, source.data(), static_cast<uint32_t>(source.size()),
                                          scratch.data(), room);
        // What the model wrote of each frame.
        for (uint32_t at = 0; at + kPcmFrameBytes <= used.destination; at += kPcmFrameBytes)
            out.insert(out.end(), scratch.begin() + at, scratch.begin() + at + kFrameDigestBytes);
        return used;
    }

private:
    std::unique_ptr<tmc::FrameDecoder> frames_;
};

// kSweepFrames frames of a tone through the stand-in encoder at `bitRate`,
// with the driver's framing.
Bytes sweepStream(uint32_t bitRate)
{
    std::vector<int16_t> pcm(kSweepFrames * 1024);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(9000 * std::sin(0.031 * static_cast<double>(i)) +
                                                  3000 * std::sin(0.0007 * static_cast<double>(i * i % 9973))));
    const TmcInitBlock block = tmc::initBlock(kSweepPcm, bitRate);
    EXPECT_EQ(TMCEncoderInit(&block), 0);
    Bytes coded(kSweepFrames * 4 * kSweepCodec.blockAlign);
    Bytes work(tmc::kEncoderInputBytes);
    const auto used = tmc::encodeFrames(TMCEncoder, reinterpret_cast<const uint8_t*>(pcm.data()),
                                        static_cast<uint32_t>(2 * pcm.size()), coded.data(),
                                        static_cast<uint32_t>(coded.size()), 1, tmc::PartialFrame::wait, work.data());
    TMCEncoderEnd();
    coded.resize(used.destination);
    return coded;
}

std::vector<uint32_t> frameStarts(const Bytes& stream)
{
    std::vector<uint32_t> starts;
    for (uint32_t at = 0; at + 2 <= stream.size(); at += 2 + acmfmt::get16(stream.data() + at))
        starts.push_back(at);
    return starts;
}

Bytes freshDecode(const Bytes& stream)
{
    SweepStream fresh;
    Bytes out;
    fresh.convert(stream, 4 * kSweepFrames * kPcmFrameBytes, false, out);
    return out;
}

struct Client {
    bool reoffers;
    bool restartAfterAPartialCall;
};

// The stream in two buffers cut at `cut`, as the client hands them over.
Bytes clientDecode(const Bytes& stream, uint32_t cut, Client client)
{
    SweepStream s;
    Bytes out;
    bool restart = false;
    if (client.restartAfterAPartialCall) {
        // Three frames and a few bytes of the same stream, then a restart.
        Bytes discarded;
        s.convert(Bytes(stream.begin(), stream.begin() + 3 * 46 + 7), 4 * kPcmFrameBytes, false, discarded);
        restart = true;
    }
    Bytes pending;
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{0, cut}, {cut, uint32_t(stream.size())}}) {
        pending.insert(pending.end(), stream.begin() + from, stream.begin() + to);
        if (!client.reoffers) {
            // Room for a frame in every 7 bytes: more than damage can make of them.
            s.convert(pending, (static_cast<uint32_t>(pending.size()) / 7 + 3) * kPcmFrameBytes, restart, out);
            restart = false;
            pending.clear();
            continue;
        }
        while (!pending.empty()) {
            const auto used = s.convert(pending, kPcmFrameBytes, restart, out);
            restart = false;
            pending.erase(pending.begin(), pending.begin() + used.source);
            if (used.source == 0 && used.destination == 0)
                break;
        }
    }
    return out;
}

// The frames in which `a` and `b` differ; a frame past the shorter one's end
// differs too.
std::vector<size_t> differingFrames(const Bytes& a, const Bytes& b)
{
    std::vector<size_t> frames;
    for (size_t f = 0; f * kFrameDigestBytes < std::max(a.size(), b.size()); ++f) {
        const size_t at = f * kFrameDigestBytes;
        if (at + kFrameDigestBytes > a.size() || at + kFrameDigestBytes > b.size() ||
            std::memcmp(a.data() + at, b.data() + at, kFrameDigestBytes) != 0)
            frames.push_back(f);
    }
    return frames;
}

TEST(TmcFramingSweep, EveryCutAndDamageDecodesAsAFreshStream)
{
    struct Fixture {
        const char* label;
        uint32_t bitRate;
        bool wholeBlocks;
    };
    // Frames of whole blocks, as the driver writes them at the format's bit
    // rate; and frames of two bytes more, as an encoder might that fills
    // the nominal frame behind the count.
    const Fixture fixtures[] = {{"whole blocks", 8000, true}, {"frames longer than a block", 8614, false}};
    const std::vector<uint8_t> damages[] = {{}, {0x0A, 0x00}, {0xFF, 0xFF}};
    const Client clients[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    size_t runs = 0;
    for (const Fixture& fixture : fixtures) {
        const Bytes intact = sweepStream(fixture.bitRate);
        const auto starts = frameStarts(intact);
        ASSERT_EQ(starts.size(), kSweepFrames) << fixture.label;
        if (fixture.wholeBlocks) {
            ASSERT_EQ(intact.size(), kSweepFrames * 46u);
        }
        const Bytes intactPcm = freshDecode(intact);
        ASSERT_EQ(intactPcm.size(), kSweepFrames * kFrameDigestBytes) << fixture.label;
        for (uint32_t cut = 0; cut <= intact.size(); ++cut) {
            for (size_t frame = 0; frame < starts.size(); ++frame) {
                // Frames near the cut: the one it falls in and its neighbours.
                const uint32_t start = starts[frame];
                const uint32_t end = frame + 1 < starts.size() ? starts[frame + 1] : uint32_t(intact.size());
                if (start > cut + 48 || end + 48 < cut)
                    continue;
                for (const auto& damage : damages) {
                    const bool cutFallsHere = start <= cut && (cut < end || frame + 1 == starts.size());
                    if (damage.empty() && !cutFallsHere)  // the intact stream once per cut
                        continue;
                    Bytes stream = intact;
                    std::copy(damage.begin(), damage.end(), stream.begin() + start);
                    const Bytes fresh = freshDecode(stream);
                    if (fixture.wholeBlocks) {
                        const auto lost = differingFrames(fresh, intactPcm);
                        EXPECT_EQ(lost, damage.empty() ? std::vector<size_t>{} : std::vector<size_t>{frame})
                            << fixture.label << ", count of frame " << frame << " damaged";
                    }
                    for (const Client& client : clients) {
                        ++runs;
                        const auto differing = differingFrames(clientDecode(stream, cut, client), fresh);
                        ASSERT_TRUE(differing.empty())
                            << fixture.label << ", cut at " << cut << ", count of frame " << frame
                            << (damage.empty() ? " intact" : " damaged")
                            << (client.reoffers ? ", offered again" : ", dropped")
                            << (client.restartAfterAPartialCall ? ", after a restart" : "") << ": frame "
                            << differing.front() << " of " << fresh.size() / kFrameDigestBytes << " differs";
                    }
                }
            }
        }
    }
    RecordProperty("runs", static_cast<int>(runs));
}

}  // namespace
