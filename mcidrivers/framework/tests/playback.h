// End-to-end playback for the player's Windows tests: a clip is packed into
// a TQAF file, read back packet by packet and handed over from the client's
// thread to a player on a task thread of its own, which plays it through
// waveOut into the harness's capture; what the player told its controller
// window is kept.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "audioformat.h"

namespace playback {

using Bytes = std::vector<std::uint8_t>;

struct Clip {
    Bytes format;  // WAVEFORMATEX with its extra bytes
    std::vector<Bytes> packets;
    mcifw::ClipParameters clip;
};

struct Result {
    MMRESULT open = 0;
    bool ended = false;  // the device ran out of data after the last packet
    std::vector<std::string> statuses;
    std::vector<UINT> posted;  // controller messages other than status texts
    std::vector<LONG> progress;
    DWORD received = 0;
    DWORD lost = 0;
};

// Plays `clip` with the packets whose indices are in `dropped` left out.
Result play(const Clip& clip, const std::set<std::size_t>& dropped, UINT latencySeconds, const char* fileName);

// Whether `captured` is `expected` followed by at most `slack` zero bytes.
::testing::AssertionResult sameAudio(const Bytes& captured, const Bytes& expected, std::size_t slack);

// The harness's sink plays whole periods of silence (10 ms at the capture's
// rate) whenever Wine's audio thread misses its turn, which a loaded machine
// makes happen anywhere in a clip and after it. The capture with those
// periods taken out wherever they are not the clip's own: matched against
// `expected`, whose bytes flagged in `unknown` (if given) may be anything;
// trailing silence beyond `slack` goes too (whole periods, and the part of
// one that the sink writes as a lead-in when it runs dry near the end).
Bytes withoutSinkSilence(const mmtest::Capture& captured, const Bytes& expected, std::size_t slack,
                         const std::vector<bool>& unknown = {});

// sameAudio for a capture, the sink's silences taken out.
::testing::AssertionResult sameAudio(const mmtest::Capture& captured, const Bytes& expected, std::size_t slack);

// The captures at `rate`, once the one there holds the first `bytes` of
// `expected` apart from the sink's silences (or after `ms`). Counting raw
// bytes would end the wait early: the sink's silences count as written.
std::vector<mmtest::Capture> capturesHolding(unsigned rate, const Bytes& expected, std::size_t bytes, DWORD ms);

}  // namespace playback
