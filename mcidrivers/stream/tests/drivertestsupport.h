// What the tests of mcistream.dll as an installed driver share: its
// registration, and clips of a gliding tone for the stand-in server.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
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
inline void InstallDriver()
{
    mcidrivertest::InstallDriver("mcistream.dll", MCISTREAM_DEVICE_TYPE, MCISTREAM_EXTENSION);
}

// A gliding tone at 11025 Hz, the rate the clips are served at.
inline Bytes GlidePcm(std::size_t samples)
{
    return mcidrivertest::GlidePcm(samples, 11025, {300, 1500, 10000, 5, 50});
}

// 11025 Hz mono 16-bit PCM in packets of kPacketBytes, as the server serves it.
inline streamserver::Clip ClipOf(const Bytes& pcm)
{
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(tqafwriter::monoPcmContent(pcm, 11025, kPacketBytes / 2)), clip));
    return clip;
}

inline streamserver::Clip LongClip(std::size_t packets) { return ClipOf(GlidePcm(packets * kPacketBytes / 2)); }

}  // namespace drivertest
