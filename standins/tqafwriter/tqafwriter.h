// Packs audio into a packetized audio file (RIFF form TQAF), as the outside
// encoder does: the source format, the clip parameters, the audio as packets
// or as one planar stream, an optional packet index and INFO items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audioformat.h"

namespace tqafwriter {

using Bytes = std::vector<std::uint8_t>;

struct TqafContent {
    Bytes format;  // WAVEFORMATEX with its extra bytes
    mcifw::ClipParameters clip;
    std::vector<Bytes> packets;  // packet mode
    Bytes planarData;            // planar mode (clip flag 2)
    bool writeIndex = true;      // packet mode only
    std::vector<std::pair<std::string, std::string>> info;  // e.g. {"INAM", "Title"}
};

Bytes buildTqaf(const TqafContent& content);

// Cuts constant-size blocks (PCM frames, mu-law bytes) into packets of
// `blocksPerPacket` blocks; the last packet may be shorter.
std::vector<Bytes> packetsOfBlocks(std::span<const std::uint8_t> audio, std::size_t blockBytes,
                                   std::size_t blocksPerPacket);

// Cuts a music-codec stream (frames, each a 16-bit little-endian byte count
// and that many bytes) into packets of whole frames. Nothing when a frame runs
// past the end of the stream.
std::optional<std::vector<Bytes>> packetsOfMusicFrames(std::span<const std::uint8_t> stream,
                                                       std::size_t framesPerPacket);

// Clip parameters of packet-mode audio: count, largest and mean packet size.
mcifw::ClipParameters packetClipParameters(const std::vector<Bytes>& packets,
                                           std::uint32_t samplesPerPacket);

// Mono 16-bit PCM at `rate` in packets of `samplesPerPacket` samples, with
// its format and clip parameters.
TqafContent monoPcmContent(std::span<const std::uint8_t> pcm, std::uint32_t rate, std::uint32_t samplesPerPacket);

// A RIFF WAVE file's format and audio, read through one bounded reader.
struct WaveFile {
    Bytes format;
    Bytes data;
};
std::optional<WaveFile> parseWaveFile(std::span<const std::uint8_t> file);

}  // namespace tqafwriter
