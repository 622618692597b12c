// Packetized audio files for the file player's native tests and fuzz seeds:
// mu-law clips whose packet n holds bytes of value n, so that every decoded
// sample tells which packet it came from, and the player's reader over the
// bytes of such a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fileplayercore.h"
#include "tqafparser.h"
#include "tqafwriter.h"

namespace filefixtures {

using Bytes = std::vector<std::uint8_t>;

inline const mcifw::WaveFormatFields kMulaw8k{mcifw::kFormatTagMulaw, 1, 8000, 8000, 1, 8, 0};

// `packets` packets of `packetBytes` bytes, packet n filled with n + 1.
inline tqafwriter::TqafContent mulawPackets(std::size_t packets, std::size_t packetBytes, bool index)
{
    tqafwriter::TqafContent content;
    const auto format = mcifw::serializeWaveFormat(kMulaw8k);
    content.format.assign(format.begin(), format.end());
    for (std::size_t n = 0; n < packets; ++n)
        content.packets.emplace_back(packetBytes, static_cast<std::uint8_t>(n + 1));
    content.clip = tqafwriter::packetClipParameters(content.packets, static_cast<std::uint32_t>(packetBytes));
    content.writeIndex = index;
    return content;
}

// The same audio as one planar stream.
inline tqafwriter::TqafContent mulawPlanar(std::size_t packets, std::size_t packetBytes)
{
    tqafwriter::TqafContent content = mulawPackets(packets, packetBytes, false);
    for (const Bytes& p : content.packets)
        content.planarData.insert(content.planarData.end(), p.begin(), p.end());
    content.packets.clear();
    content.clip.flags = mcifw::kClipFlagPlanar;
    return content;
}

// The player's reader over a file in memory.
class MemoryReader : public mcipack::FileReader {
public:
    MemoryReader(Bytes file, int mode) : file_(std::move(file)), source_(file_), mode_(mode) {}
    bool reopen() override
    {
        ++reopens;
        parser_.emplace(source_);
        return parser_->openForm() == 0 && parser_->enterData(mode_) == 0;
    }
    std::int32_t read(std::span<std::uint8_t> into, std::int32_t offset) override
    {
        ++reads;
        std::int32_t size = static_cast<std::int32_t>(into.size());
        if (!parser_)
            return -1;
        const std::int32_t got = parser_->readPacket(into.data(), &size, offset);
        if (got < 0 && size > static_cast<std::int32_t>(into.size()) && parser_->skipPacket())
            return kSkipped;
        return got;
    }
    std::optional<std::uint32_t> indexEntry(std::uint32_t packet) override
    {
        return parser_ ? parser_->indexEntry(packet) : std::nullopt;
    }

    int reopens = 0;
    int reads = 0;

private:
    Bytes file_;
    mcifw::MemorySource source_;
    std::optional<mcifw::TqafParser> parser_;
    int mode_;
};

}  // namespace filefixtures
