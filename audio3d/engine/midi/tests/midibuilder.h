// Builds Standard MIDI Files in memory for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ambio::testing {

using Bytes = std::vector<std::uint8_t>;

// Assembles file images byte by byte: Track collects events as delta times and raw bytes, smf puts
// the header and track chunks around them, and rmid wraps the result in a RIFF form. Track keeps
// the last tick, so callers give absolute ticks in rising order. Event bytes are not checked,
// which lets tests write running status or broken events.
inline void appendVarLen(Bytes& out, std::uint32_t v)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        // Low groups come first and are written out in reverse, with the top bit on all but the
        // last. 300 gives 0x2C, 0x02 and is written as 0x82 0x2C; 0 still gives one byte.
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n--)
        out.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

inline void appendBe(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Track {
    Bytes bytes;
    std::uint32_t lastTick = 0;

    Track& at(std::uint32_t tick, std::initializer_list<std::uint8_t> event)
    {
        // Unsigned subtraction, so a tick that wrapped past 2^32 still yields the right delta.
        appendVarLen(bytes, tick - lastTick);
        bytes.insert(bytes.end(), event);
        lastTick = tick;
        return *this;
    }
    Track& tempo(std::uint32_t tick, std::uint32_t microseconds)
    {
        return at(tick, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                         static_cast<std::uint8_t>(microseconds >> 8), static_cast<std::uint8_t>(microseconds)});
    }
    Track& sysex(std::uint32_t tick, std::uint32_t length, std::uint8_t fill)
    {
        appendVarLen(bytes, tick - lastTick);
        bytes.push_back(0xF0);
        // The length leaves out the 0xF0 status byte, so the whole message is length + 1 bytes.
        appendVarLen(bytes, length);
        bytes.insert(bytes.end(), length, fill);
        lastTick = tick;
        return *this;
    }
    Track& end(std::uint32_t tick) { return at(tick, {0xFF, 0x2F, 0x00}); }
};

inline Bytes smf(int format, std::uint32_t division, const std::vector<Track>& tracks)
{
    Bytes out = {'M', 'T', 'h', 'd'};
    appendBe(out, 6, 4);
    appendBe(out, format, 2);
    appendBe(out, static_cast<std::uint32_t>(tracks.size()), 2);
    appendBe(out, division, 2);
    for (const Track& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        appendBe(out, static_cast<std::uint32_t>(t.bytes.size()), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

inline void appendLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The file as the "data" chunk of a RIFF "RMID" form, after another chunk.
inline Bytes rmid(const Bytes& midi)
{
    Bytes body = {'R', 'M', 'I', 'D', 'I', 'N', 'F', 'O'};
    // The size excludes the pad byte: a reader must skip 4 bytes for these 3 to find "data".
    appendLe32(body, 3);
    body.insert(body.end(), {1, 2, 3, 0});  // odd chunk, padded
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    appendLe32(body, static_cast<std::uint32_t>(midi.size()));
    body.insert(body.end(), midi.begin(), midi.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    appendLe32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace ambio::testing
