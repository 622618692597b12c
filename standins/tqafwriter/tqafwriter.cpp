// TQAF packing for fixtures and demos (see tqafwriter.h).
#include "tqafwriter.h"

#include <algorithm>

#include "bytereader.h"
#include "tqafparser.h"

namespace tqafwriter {
namespace {

// Builds RIFF data in memory from the inside out, and cuts audio into the packets that go into it.
// A chunk's size is written ahead of its data, so buildTqaf finishes each inner buffer before
// putChunk wraps it: audio first, then the body, then the file. The packing functions make the
// packets and packetClipParameters measures them; buildTqaf writes the clip parameters as given,
// so the caller must keep both in step. parseWaveFile goes the other way and pulls the format and
// audio out of a WAVE file.
void putU32(Bytes& out, std::uint32_t v)
{
    std::uint8_t b[4];
    mcifw::storeLe32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Appends a chunk and returns the offset of its header.
std::size_t putChunk(Bytes& out, std::uint32_t id, std::span<const std::uint8_t> data)
{
    const std::size_t at = out.size();
    putU32(out, id);
    putU32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Chunks start at even offsets. The pad byte isn't counted in the size: 3 bytes of data are
    // written with size 3 but take up 12 bytes with header and padding.
    if (data.size() & 1)
        out.push_back(0);
    return at;
}

// The payload of a LIST or RIFF chunk opens with its four-byte type, which the chunk size
// therefore includes.
Bytes listOf(std::uint32_t type, std::span<const std::uint8_t> body)
{
    Bytes list;
    putU32(list, type);
    list.insert(list.end(), body.begin(), body.end());
    return list;
}

}  // namespace

Bytes buildTqaf(const TqafContent& content)
{
    Bytes body;
    putChunk(body, mcifw::kChunkFormat, content.format);
    putChunk(body, mcifw::kChunkClipParameters, mcifw::serializeClipParameters(content.clip));

    Bytes audio;
    // Offsets count from the first packet's header, not from the list type that listOf puts in
    // front later. Packets of 12 and 10 bytes start at 0 and 20, and a third would start at 38.
    std::vector<std::uint32_t> offsets;
    if (content.clip.planar()) {
        putChunk(audio, mcifw::kChunkData, content.planarData);
    } else {
        for (const Bytes& packet : content.packets)
            offsets.push_back(static_cast<std::uint32_t>(putChunk(audio, mcifw::kChunkPacket, packet)));
    }
    putChunk(body, mcifw::kChunkList, listOf(mcifw::kListAudio, audio));

    if (!content.clip.planar() && content.writeIndex) {
        Bytes index;
        for (std::uint32_t offset : offsets)
            putU32(index, offset);
        putChunk(body, mcifw::kChunkIndex, index);
    }
    if (!content.info.empty()) {
        Bytes items;
        for (const auto& [id, text] : content.info) {
            // The id is indexed up to its fourth character below, so an item with an id of another
            // length is left out without an error.
            if (id.size() != 4)
                continue;
            Bytes value(text.begin(), text.end());
            // The terminating zero is part of the chunk's size: "Title" is stored as 6 bytes.
            value.push_back(0);
            putChunk(items, mcifw::fourCC(id[0], id[1], id[2], id[3]), value);
        }
        putChunk(body, mcifw::kChunkList, listOf(mcifw::kListInfo, items));
    }

    Bytes file;
    putChunk(file, mcifw::kChunkRiff, listOf(mcifw::kFormTqaf, body));
    return file;
}

std::vector<Bytes> packetsOfBlocks(std::span<const std::uint8_t> audio, std::size_t blockBytes,
                                   std::size_t blocksPerPacket)
{
    std::vector<Bytes> packets;
    const std::size_t packetBytes = blockBytes * blocksPerPacket;
    // Also protects the division by blockBytes below, as a zero in either factor ends here.
    if (packetBytes == 0)
        return packets;
    const std::size_t whole = audio.size() / blockBytes * blockBytes;
    for (std::size_t at = 0; at < whole; at += packetBytes) {
        // With 10 whole bytes and 4-byte packets, the third packet starts at 8 and gets the 2
        // bytes left.
        const std::size_t n = std::min(packetBytes, whole - at);
        packets.emplace_back(audio.begin() + at, audio.begin() + at + n);
    }
    return packets;
}

std::optional<std::vector<Bytes>> packetsOfMusicFrames(std::span<const std::uint8_t> stream,
                                                       std::size_t framesPerPacket)
{
    // With zero frames per packet the inner loop would read nothing and the outer loop would never
    // end.
    if (framesPerPacket == 0)
        return std::nullopt;
    std::vector<Bytes> packets;
    mcifw::ByteReader r(stream);
    while (r.remaining() > 0) {
        Bytes packet;
        for (std::size_t i = 0; i < framesPerPacket && r.remaining() > 0; ++i) {
            const std::uint16_t n = r.u16();
            std::span<const std::uint8_t> frame = r.bytes(n);
            // One check covers both the length and the payload, before either is added to the
            // packet.
            if (!r.ok())
                return std::nullopt;
            std::uint8_t prefix[2];
            // The length prefix is put back, so a packet can be split into its frames again
            // without outside information.
            mcifw::storeLe16(prefix, n);
            packet.insert(packet.end(), prefix, prefix + 2);
            packet.insert(packet.end(), frame.begin(), frame.end());
        }
        packets.push_back(std::move(packet));
    }
    return packets;
}

mcifw::ClipParameters packetClipParameters(const std::vector<Bytes>& packets,
                                           std::uint32_t samplesPerPacket)
{
    mcifw::ClipParameters clip;
    clip.size = mcifw::kClipParametersBytes;
    clip.samplesPerPacket = samplesPerPacket;
    clip.packetCount = static_cast<std::uint32_t>(packets.size());
    std::uint64_t total = 0;
    for (const Bytes& p : packets) {
        total += p.size();
        clip.maxPacketBytes = std::max(clip.maxPacketBytes, static_cast<std::uint32_t>(p.size()));
    }
    // Adding half the count rounds to the nearest byte: 11 bytes in 2 packets give 6. Without
    // packets the mean is left alone, which avoids dividing by zero.
    if (!packets.empty())
        clip.avgPacketBytes = static_cast<std::uint32_t>((total + packets.size() / 2) / packets.size());
    return clip;
}

TqafContent monoPcmContent(std::span<const std::uint8_t> pcm, std::uint32_t rate, std::uint32_t samplesPerPacket)
{
    TqafContent content;
    // One channel of 16 bits makes a block 2 bytes, so a rate of 8000 gives 16000 bytes per
    // second. A block is then one sample, and samplesPerPacket can serve below as the block count.
    const auto format = mcifw::serializeWaveFormat({mcifw::kFormatTagPcm, 1, rate, rate * 2, 2, 16, 0});
    content.format.assign(format.begin(), format.end());
    content.packets = packetsOfBlocks(pcm, 2, samplesPerPacket);
    content.clip = packetClipParameters(content.packets, samplesPerPacket);
    return content;
}

std::optional<WaveFile> parseWaveFile(std::span<const std::uint8_t> file)
{
    mcifw::ByteReader r(file);
    if (r.u32() != mcifw::kChunkRiff)
        return std::nullopt;
    r.u32();
    if (r.u32() != mcifw::fourCC('W', 'A', 'V', 'E'))
        return std::nullopt;
    WaveFile wave;
    bool haveFormat = false, haveData = false;
    // Fewer than 8 bytes can't hold another chunk header, so a short tail is ignored.
    while (r.ok() && r.remaining() >= 8) {
        const std::uint32_t id = r.u32();
        const std::uint32_t size = r.u32();
        std::span<const std::uint8_t> data = r.bytes(size);
        if (!r.ok())
            return std::nullopt;
        // An odd chunk at the very end may lack its pad byte, and the file is still accepted.
        if (size & 1)
            r.bytes(r.remaining() > 0 ? 1 : 0);
        if (id == mcifw::kChunkFormat) {
            wave.format.assign(data.begin(), data.end());
            haveFormat = true;
        } else if (id == mcifw::kChunkData) {
            wave.data.assign(data.begin(), data.end());
            haveData = true;
        }
    }
    // Flags are used instead of testing for empty buffers, so a data chunk of size 0 still counts
    // as present.
    if (!haveFormat || !haveData)
        return std::nullopt;
    return wave;
}

}  // namespace tqafwriter
