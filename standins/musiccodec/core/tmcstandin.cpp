// The stand-in coder and its entry points. The codec interface passes no
// handle, so the library keeps one encoder and one decoder configuration;
// every Init (re)configures it and it lives until the last End.
#include "tmcstandin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "littleendian.h"

namespace tmcstandin {
namespace {

// Codes 1024-sample frames of 16-bit PCM as a few averaged points per channel and rebuilds them by
// interpolation. An Init checks the format and stores it in a file-wide state; the encoder's also
// turns the bit rate into a frame budget and a point count. The coding entries work from that
// state and fail while no Init is outstanding. The decoder also keeps its last good frame, from
// which missing ones are made. Inits and Ends are counted, and the End that brings the count to
// zero clears the state.
constexpr int kLevels = 15;      // 4-bit steps
constexpr int kMaxConcealed = 16;  // beyond this the fade is silence

struct StreamConfig {
    int channels = 0;
    uint32_t rate = 0;
};

using acmfmt::get16;
using acmfmt::get32;
using acmfmt::put16;
int16_t sampleAt(const uint8_t* pcm, size_t i)
{
    int16_t x;
    // `i` counts samples, not bytes. Copying avoids reading an int16_t through a byte pointer that
    // may not be aligned for it.
    std::memcpy(&x, pcm + 2 * i, 2);
    return x;
}
int16_t clamp16(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

// The stream format of an init block, when the codec can take it.
bool readConfig(const TmcInitBlock* init, StreamConfig& config)
{
    // `config` is written only after every check has passed, so a refused block leaves it as it
    // was.
    if (init == nullptr || init->frameLength != kFrameSamples)
        return false;
    const uint8_t* f = init->pcmFormat;
    const uint16_t tag = get16(f), channels = get16(f + 2), bits = get16(f + 14);
    const uint32_t rate = get32(f + 4);
    if (tag != 1 || bits != 16 || (channels != 1 && channels != 2) || rate < kMinRate || rate > kMaxRate)
        return false;
    config = {channels, rate};
    return true;
}

// Spreads the points from sample 0 to sample 1023, both included. It needs at least two points, or
// the division is by zero.
double pointPosition(int i, int points) { return static_cast<double>(i) * (kFrameSamples - 1) / (points - 1); }

// One channel of a stereo-interleaved frame into `points` steps.
uint8_t* encodeChannel(const uint8_t* stereo, int channel, int points, uint8_t* out)
{
    std::array<double, kMaxPoints> p{};
    // Each point averages the samples within half a spacing on either side. With two points that
    // is samples 0 to 511 and 512 to 1023; even at 257 points the spacing is almost 4, so no
    // window is empty.
    const double half = static_cast<double>(kFrameSamples - 1) / (points - 1) / 2;
    for (int i = 0; i < points; ++i) {
        const double t = pointPosition(i, points);
        const auto from = static_cast<size_t>(std::max(0.0, std::ceil(t - half)));
        const auto to = static_cast<size_t>(std::min<double>(kFrameSamples - 1, std::floor(t + half)));
        double sum = 0;
        for (size_t j = from; j <= to; ++j)
            sum += sampleAt(stereo, 2 * j + static_cast<size_t>(channel));
        p[static_cast<size_t>(i)] = sum / static_cast<double>(to - from + 1);
    }
    const int16_t lo = clamp16(*std::min_element(p.begin(), p.begin() + points));
    const int16_t hi = clamp16(*std::max_element(p.begin(), p.begin() + points));
    put16(out, static_cast<uint16_t>(lo));
    put16(out + 2, static_cast<uint16_t>(hi));
    uint8_t* steps = out + 4;
    // The steps are ORed in one nibble at a time, so the bytes must start at zero. An odd count
    // leaves the last low nibble zero.
    std::memset(steps, 0, static_cast<size_t>(points + 1) / 2);
    const double range = static_cast<double>(hi) - lo;
    for (int i = 0; i < points; ++i) {
        // A flat channel has no range to divide by; its steps are all 0 and decode to `lo`.
        const long q = range > 0 ? std::lround((p[static_cast<size_t>(i)] - lo) * kLevels / range) : 0;
        // Rounding `lo` and `hi` can leave a point just outside them. With points 0.4 and 1.4 they
        // become 0 and 1, and 1.4 gives step 21, which would spill out of its nibble without the
        // clamp.
        const auto step = static_cast<uint8_t>(std::clamp<long>(q, 0, kLevels));
        steps[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? step << 4 : step);
    }
    return steps + (points + 1) / 2;
}

const uint8_t* decodeChannel(const uint8_t* in, int points, int channel, int channels, int16_t* out)
{
    const auto lo = static_cast<int16_t>(get16(in));
    const auto hi = static_cast<int16_t>(get16(in + 2));
    const uint8_t* steps = in + 4;
    std::array<double, kMaxPoints> v{};
    for (int i = 0; i < points; ++i) {
        const int step = i % 2 == 0 ? steps[i / 2] >> 4 : steps[i / 2] & 0xF;
        v[static_cast<size_t>(i)] = lo + (static_cast<double>(hi) - lo) * step / kLevels;
    }
    for (uint32_t j = 0; j < kFrameSamples; ++j) {
        const double u = static_cast<double>(j) * (points - 1) / (kFrameSamples - 1);
        // The last sample gives u = points - 1, which has no right-hand neighbour. Capping i at
        // points - 2 makes f 1 there, so the last point is taken whole.
        const int i = std::min(static_cast<int>(u), points - 2);
        const double f = u - i;
        // The output is interleaved by the configured channel count, unlike the encoder's input,
        // which is stereo even for a mono stream.
        out[j * static_cast<uint32_t>(channels) + static_cast<uint32_t>(channel)] =
            clamp16(v[static_cast<size_t>(i)] * (1 - f) + v[static_cast<size_t>(i) + 1] * f);
    }
    return steps + (points + 1) / 2;
}

struct Encoder {
    int users = 0;
    StreamConfig config;
    size_t budget = 0;  // bytes of every frame, from the bit rate
    int points = 0;
} encoder;

struct Decoder {
    int users = 0;
    StreamConfig config;
    // Kept at full gain and never overwritten by a concealed frame, so each fade is computed from
    // the decoded samples.
    std::array<int16_t, 2 * kFrameSamples> last{};
    int concealed = kMaxConcealed;  // nothing decoded yet: conceal with silence
} decoder;

void writePcm(const int16_t* samples, size_t count, uint8_t* out) { std::memcpy(out, samples, 2 * count); }

}  // namespace

int pointsForBudget(size_t budget, int channels)
{
    if (channels <= 0 || budget < 2)
        return 0;
    // Two header bytes come off first, then 4 bytes per channel for the extremes, and each byte
    // left holds two points. A mono budget of 44 gives 42 per channel and 2 * 38 = 76 points.
    const size_t perChannel = (budget - 2) / static_cast<size_t>(channels);
    if (perChannel < 4)
        return 0;
    return static_cast<int>(std::min<size_t>(kMaxPoints, 2 * (perChannel - 4)));
}

}  // namespace tmcstandin

using namespace tmcstandin;

extern "C" int32_t TMCAPI TMCEncoderInit(const TmcInitBlock* init)
{
    StreamConfig config;
    if (!readConfig(init, config) || init->bitRate == 0)
        return 1;
    // 8000 bit/s at 22050 Hz gives 8000 * 1024 / 176400 = 46 bytes, or 44 without the count. The
    // product is taken in 64 bits so that a high bit rate cannot overflow it.
    const auto nominal = static_cast<size_t>(
        std::min<uint64_t>(uint64_t{init->bitRate} * kFrameSamples / (8 * uint64_t{config.rate}), 0xFFFF));
    const size_t budget = nominal > kCountBytes ? nominal - kCountBytes : 0;
    const int points = pointsForBudget(budget, config.channels);
    if (points < kMinPoints)
        return 2;
    // Reached only when nothing can fail any more, so a refused Init neither counts as a user nor
    // disturbs the configuration in use.
    ++encoder.users;
    encoder.config = config;
    encoder.budget = budget;
    encoder.points = points;
    return 0;
}

extern "C" int32_t TMCAPI TMCEncoder(int32_t one, const uint8_t* pcm, uint32_t pcmBytes, uint8_t* out, uint32_t* room,
                                     uint32_t*, uint32_t*)
{
    // The PCM must be 4096 bytes, a stereo frame, whatever the configured channels; a mono stream
    // codes only the first channel.
    if (encoder.users == 0 || one != 1 || pcm == nullptr || pcmBytes != 4 * kFrameSamples || out == nullptr ||
        room == nullptr)
        return 1;
    // Like a codec of fixed frames: every frame is the budget, never less.
    if (*room < encoder.budget)
        return 2;
    const int channels = encoder.config.channels;
    out[0] = static_cast<uint8_t>(channels);
    out[1] = static_cast<uint8_t>(encoder.points - kMinPoints);
    uint8_t* next = out + 2;
    for (int c = 0; c < channels; ++c)
        next = encodeChannel(pcm, c, encoder.points, next);
    // Points come in whole bytes per channel, so some budget can be left over: 45 bytes in stereo
    // give 34 points each and 44 bytes, and one zero is added.
    std::memset(next, 0, encoder.budget - static_cast<size_t>(next - out));
    *room = static_cast<uint32_t>(encoder.budget);
    return 0;
}

extern "C" void TMCAPI TMCEncoderEnd(void)
{
    // The check on the count lets a surplus End pass without effect instead of driving it below
    // zero.
    if (encoder.users > 0 && --encoder.users == 0)
        encoder = {};
}

extern "C" int32_t TMCAPI TMCDecoderInit(const TmcInitBlock* init)
{
    StreamConfig config;
    if (!readConfig(init, config))
        return 1;
    ++decoder.users;
    decoder.config = config;
    // Each Init forgets the last frame, so a stream that opens with a missing frame gets silence
    // and not the tail of the previous one.
    decoder.last.fill(0);
    decoder.concealed = kMaxConcealed;
    return 0;
}

extern "C" int32_t TMCAPI TMCDecoder(int32_t one, const uint8_t* frame, uint32_t frameBytes, uint8_t* out,
                                     uint32_t* produced, uint32_t*, uint32_t*)
{
    if (decoder.users == 0 || one != 1 || out == nullptr || produced == nullptr)
        return 1;
    const int channels = decoder.config.channels;
    const size_t samples = kFrameSamples * static_cast<size_t>(channels);
    if (frame == nullptr) {
        // Fade from this frame's gain to the next one's across the frame.
        const int k = std::min(decoder.concealed, kMaxConcealed);
        // The first missing frame runs from gain 1 to 0.5 and the next from 0.5 to 0.25, so the
        // gain does not jump between frames. Halfway through the first one it is 0.75.
        const double from = std::ldexp(1.0, -k), to = std::ldexp(1.0, -(k + 1));
        std::array<int16_t, 2 * kFrameSamples> faded{};
        for (size_t i = 0; i < samples; ++i) {
            // The integer division gives all channels of one sample instant the same gain.
            const double g = from + (to - from) * static_cast<double>(i / static_cast<size_t>(channels)) / kFrameSamples;
            faded[i] = k >= kMaxConcealed ? 0 : clamp16(decoder.last[i] * g);
        }
        decoder.concealed = std::min(decoder.concealed + 1, kMaxConcealed);
        writePcm(faded.data(), samples, out);
        *produced = static_cast<uint32_t>(2 * samples);
        return 0;
    }
    if (frameBytes < 2 || frame[0] != channels)
        return 2;
    // The byte holds at most 255, so the count cannot exceed 257, the size of the arrays in
    // `decodeChannel`.
    const int points = frame[1] + kMinPoints;
    // Qualified because the parameter of the same name hides the function.
    if (frameBytes < tmcstandin::frameBytes(points, channels))
        return 3;
    const uint8_t* next = frame + 2;
    // Decodes straight into the remembered frame. The checks above must come first, so that a
    // refused frame leaves it and the fade untouched.
    for (int c = 0; c < channels; ++c)
        next = decodeChannel(next, points, c, channels, decoder.last.data());
    decoder.concealed = 0;
    writePcm(decoder.last.data(), samples, out);
    *produced = static_cast<uint32_t>(2 * samples);
    return 0;
}

extern "C" void TMCAPI TMCDecoderEnd(void)
{
    if (decoder.users > 0 && --decoder.users == 0)
        decoder = {};
}
