// A packetized audio file from outside: the form, its format and clip
// parameters through their checks, then the audio list read to its end in
// the mode the input picks, with a packet buffer of the input's length.
#include "audioformat.h"
#include "fuzzinput.h"
#include "tqafparser.h"

namespace {

// The chunk's bytes, or none when it is missing or larger than `room`.
std::vector<std::uint8_t> chunk(mcifw::TqafParser& parser, std::uint32_t id, std::int32_t room)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(room));
    std::int32_t size = room;
    const std::int32_t got = parser.readChunk(id, bytes.data(), &size);
    fuzzing::require(got <= room);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const int mode = in.flag() ? mcifw::kDataPlanar : mcifw::kDataPackets;
    const std::int32_t room = in.number<std::uint16_t>() % 4096;
    const auto file = in.rest();
    mcifw::MemorySource source(file);
    mcifw::TqafParser parser(source);
    if (parser.openForm() != 0)
        return 0;

    const auto format = mcifw::SourceFormat::parse(chunk(parser, mcifw::kChunkFormat, 256));
    const auto clip = mcifw::parseClipParameters(chunk(parser, mcifw::kChunkClipParameters, 64));
    if (format && clip)
        mcifw::clipParametersUsable(*clip, format->fields());
    std::int32_t infoSize = 0;
    parser.readChunk(mcifw::kListInfo, nullptr, &infoSize);

    if (parser.enterData(mode) != 0)
        return 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(room));
    for (int n = 0; n < 4096; ++n) {
        std::int32_t packet = room;
        const std::int32_t got = parser.readPacket(buffer.data(), &packet, -1);
        if (got <= 0)
            break;
        fuzzing::require(got <= room);
    }
    for (std::uint32_t entry = 0; entry < 4; ++entry) {
        if (const auto offset = parser.indexEntry(entry)) {
            std::int32_t packet = room;
            parser.readPacket(buffer.data(), &packet, static_cast<std::int32_t>(*offset & 0x7FFFFFFF));
        }
    }
    parser.seek(-1, 2);
    parser.leaveData();
    return 0;
}
