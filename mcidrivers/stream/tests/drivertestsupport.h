// What the tests of mcistream.dll as an installed driver share: its
// registration, and clips of a gliding tone for the stand-in server.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audioformat.h"
#include "mcidrivertest.h"
#include "mcistream.h"
#include "standins.h"
#include "streamserver.h"
#include "tqafwriter.h"

namespace drivertest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kPacketBytes = 560;  // 280 samples, 11025 Hz mono 16-bit

using standins::ExeFolder;

// The driver is registered beside the test as an installer would.
inline void InstallDriver() { mcidrivertest::InstallDriver("mcistream.dll", MCISTREAM_DEVICE_TYPE, MCISTREAM_EXTENSION); }

// A tone that glides, so that a packet out of place never matches.
inline Bytes GlidePcm(std::size_t samples)
{
    Bytes pcm(samples * 2);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        phase += 2 * 3.141592653589793 * (300 + 1500.0 * i / samples) / 11025;
        const auto s = static_cast<std::int16_t>(10000 * std::sin(phase) + (i % 5) * 50);
        std::memcpy(&pcm[2 * i], &s, 2);
    }
    return pcm;
}

// 11025 Hz mono 16-bit PCM in packets of kPacketBytes, as the server serves it.
inline streamserver::Clip ClipOf(const Bytes& pcm)
{
    tqafwriter::TqafContent content;
    const auto format = mcifw::serializeWaveFormat({1, 1, 11025, 22050, 2, 16, 0});
    content.format.assign(format.begin(), format.end());
    content.packets = tqafwriter::packetsOfBlocks(pcm, 2, kPacketBytes / 2);
    content.clip = tqafwriter::packetClipParameters(content.packets, kPacketBytes / 2);
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(content), clip));
    return clip;
}

inline streamserver::Clip LongClip(std::size_t packets) { return ClipOf(GlidePcm(packets * kPacketBytes / 2)); }

}  // namespace drivertest
