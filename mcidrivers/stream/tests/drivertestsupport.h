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
#include "mcistream.h"
#include "standins.h"
#include "streamserver.h"
#include "tqafwriter.h"

namespace drivertest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kPacketBytes = 560;  // 280 samples, 11025 Hz mono 16-bit

using standins::ExeFolder;

// The driver is registered as an installer would: the device type and the
// metafile extension, read by the MCI at each open.
inline void InstallDriver()
{
    HKEY key;
    const std::string dll = ExeFolder() + "\\mcistream.dll";
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI", 0, nullptr,
                              0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, MCISTREAM_DEVICE_TYPE, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>(dll.size() + 1));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, MCISTREAM_EXTENSION, 0, REG_SZ, reinterpret_cast<const BYTE*>(MCISTREAM_DEVICE_TYPE),
                   sizeof MCISTREAM_DEVICE_TYPE);
    RegCloseKey(key);
}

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
