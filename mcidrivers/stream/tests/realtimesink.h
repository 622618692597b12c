// What the real-time sink of tools/pulse-run played and when: its record
// (MM_RTSINK names it: .raw holds the 16-bit frames, .times a line "BYTES
// EPOCH_MS" per read), read back after a run. Times are wall-clock
// milliseconds since 1970, the clock GetSystemTimeAsFileTime reads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rtsink {

// Samples at or below this are taken for silence: the sink's resampler may
// leave a little noise around silence, and the clips are loud.
inline constexpr int kSilence = 64;

inline double nowMs()
{
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return (ticks - 116444736000000000ull) / 10000.0;
}

inline std::string base()
{
    const char* b = std::getenv("MM_RTSINK");
    return b ? b : "";
}

inline bool available() { return !base().empty(); }

class Record {
public:
    unsigned rate = 0, channels = 0;

    static std::optional<Record> read()
    {
        Record r;
        r.rate = std::atoi(std::getenv("MM_RTSINK_RATE") ? std::getenv("MM_RTSINK_RATE") : "0");
        r.channels = std::atoi(std::getenv("MM_RTSINK_CHANNELS") ? std::getenv("MM_RTSINK_CHANNELS") : "0");
        std::ifstream raw(base() + ".raw", std::ios::binary);
        std::ifstream times(base() + ".times");
        if (!raw || !times || r.rate == 0 || r.channels == 0)
            return std::nullopt;
        const std::vector<char> bytes(std::istreambuf_iterator<char>(raw), {});
        r.samples_.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < r.samples_.size(); ++i)
            r.samples_[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                      static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
        std::uint64_t total;
        double ms;
        while (times >> total >> ms)
            r.reads_.emplace_back(total, ms);
        return r;
    }

    std::size_t frames() const { return samples_.size() / channels; }
    bool audible(std::size_t frame) const
    {
        for (unsigned c = 0; c < channels; ++c)
            if (std::abs(samples_[frame * channels + c]) > kSilence)
                return true;
        return false;
    }
    // When the sink played `frame`: the time of the read that brought it.
    double timeOf(std::size_t frame) const
    {
        const std::uint64_t byte = std::uint64_t{frame} * channels * 2;
        for (const auto& [total, ms] : reads_)
            if (total > byte)
                return ms;
        return reads_.empty() ? 0 : reads_.back().second;
    }
    // The first frame played at or after `ms`.
    std::size_t frameAt(double ms) const
    {
        std::uint64_t before = 0;
        for (const auto& [total, at] : reads_) {
            if (at >= ms)
                return static_cast<std::size_t>(before / (channels * 2));
            before = total;
        }
        return frames();
    }
    std::optional<std::size_t> firstAudible(std::size_t from) const
    {
        for (std::size_t f = from; f < frames(); ++f)
            if (audible(f))
                return f;
        return std::nullopt;
    }

private:
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<std::uint64_t, double>> reads_;
};

}  // namespace rtsink
