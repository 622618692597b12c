// A packetized audio file from outside played by the file player: its
// description through the driver's checks, then a start at a position the
// input picks and the device's buffers played back until the player stops.
#include "clipdescription.h"
#include "filefixtures.h"
#include "fuzzinput.h"
#include "playerfakes.h"

namespace {

// Plays the sound device: buffers come back in the order they were written, one for each playOne
// and on the calling thread, so the order of events depends on the input alone.
class Ring : public mcifw::WaveRing {
public:
    explicit Ring(std::size_t bytes) : buffers_(mcipack::kFileWaveBuffers, std::vector<std::uint8_t>(bytes)) {}
    std::span<std::uint8_t> buffer(int index) override { return buffers_.at(index); }
    // The length the core sets must fit the buffer it was given, which is the check on its copy
    // and silence sizes.
    void setLength(int index, std::size_t bytes) override { fuzzing::require(bytes <= buffers_.at(index).size()); }
    bool isDone(int index) override { return std::find(queue_.begin(), queue_.end(), index) == queue_.end(); }
    bool write(int index, bool) override
    {
        queue_.push_back(index);
        return true;
    }
    bool playOne(mcipack::FilePlayerCore& core)
    {
        if (queue_.empty())
            return false;
        const int index = queue_.front();
        // Taken off the queue before the core hears of it, because onBufferDone may write the same
        // index again, which would then stand in the queue twice.
        queue_.erase(queue_.begin());
        core.onBufferDone(index);
        return true;
    }

private:
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<int> queue_;
};

class Reports : public mcipack::FileReports {
public:
    void error(unsigned) override {}
    void progress(std::int32_t) override {}
};

std::vector<std::uint8_t> chunk(mcifw::TqafParser& parser, std::uint32_t id, std::int32_t room)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(room));
    std::int32_t size = room;
    const std::int32_t got = parser.readChunk(id, bytes.data(), &size);
    // A failed or empty read gives no bytes at all, so the zeros the vector was made with do not
    // pass for file content.
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    // These draws fix the layout of an input: start, length, flag, then the file. Another order
    // would change what saved inputs mean.
    const std::uint32_t start = in.number<std::uint32_t>();
    const std::uint32_t length = in.number<std::uint16_t>();
    const bool musicDriver = in.flag();
    const std::vector<std::uint8_t> file = in.rest();

    mcifw::MemorySource source(file);
    mcifw::TqafParser parser(source);
    if (parser.openForm() != 0)
        return 0;
    const auto description = mcipack::describeClip(chunk(parser, mcifw::kChunkFormat, mcipack::kFormatChunkLimit),
                                                    chunk(parser, mcifw::kChunkClipParameters, 24));
    if (!description)
        return 0;
    const mcipack::FilePlan& plan = description->plan;
    // Keeps each input quick: the sizes themselves are the planner's to bound.
    if (std::uint64_t{plan.destinationBytes} + plan.waveBufferBytes * 7ull > (8u << 20))
        return 0;
    filefixtures::MemoryReader reader(file, description->clip.planar() ? mcifw::kDataPlanar : mcifw::kDataPackets);
    fakes::Codec codec(plan.sourceBufferBytes, plan.destinationBytes);
    Ring ring(plan.waveBufferBytes);
    Reports reports;
    mcipack::FilePlayerCore core({plan, description->format.fields(), musicDriver}, codec, ring, reader, reports);
    // The remainder keeps the start inside the clip, 2500 in a clip of 1000 bytes becoming 500,
    // and the test before it avoids a division by zero. A length of 0 plays to the end.
    core.start(plan.totalBytes ? start % plan.totalBytes : 0, length);
    // A packet is written at most once, so the queue should run empty within packetCount returns;
    // the bound keeps a core that goes on refilling from hanging the run.
    for (std::uint32_t guard = 0; guard <= plan.packetCount + 8 && ring.playOne(core); ++guard) {
    }
    fuzzing::require(codec.overrun == false);
    return 0;
}
