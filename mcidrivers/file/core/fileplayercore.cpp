// The file player's logic (see fileplayercore.h).
#include "fileplayercore.h"

#include <algorithm>
#include <cstring>

#include "resample.h"

namespace mcipack {

FilePlayerCore::FilePlayerCore(const FilePlayerSetup& setup, mcifw::PacketCodec& codec, mcifw::WaveRing& ring,
                               FileReader& reader, FileReports& reports)
    : setup_(setup), codec_(codec), ring_(ring), reader_(reader), reports_(reports)
{
}

FilePlayerCore::Start FilePlayerCore::start(std::uint32_t startBytes, std::uint32_t lengthBytes)
{
    const FilePlan& plan = setup_.plan;
    const std::optional<PacketRange> range = packetRange(plan, startBytes, lengthBytes);
    if (!range) {
        mode_ = mcifw::kModeStop;
        return Start::EmptyRange;
    }
    // The range keeps the exact start asked for, while position_ begins at its packet's start:
    // with a step of 882, a start at 22271 lies in packet 25 and position_ begins at 22050.
    rangeStart_ = startBytes;
    rangeLength_ = std::min(lengthBytes == 0 ? plan.totalBytes - startBytes : lengthBytes,
                            plan.totalBytes - startBytes);
    mode_ = mcifw::kModeSeek;
    position_ = range->first * plan.stepBytes;
    // -1 means reading on from where the reader stands; positionAt replaces it when the first read
    // must jump. The file is reopened first, so that packets can be counted from the list's
    // beginning.
    std::int32_t offset = -1;
    if (!reader_.reopen() || !positionAt(range->first, offset)) {
        reports_.error(kErrorInvalidFile);
        mode_ = mcifw::kModeStop;
        return Start::Unreadable;
    }
    next_ = range->first;
    end_ = range->first + range->count;
    audioEnded_ = false;
    if (setup_.source.formatTag == WAVE_FORMAT_TMC)
        prime();

    // Only the first read carries the offset, the others follow on from it. A range of fewer than
    // seven packets leaves `filled` short, and only those buffers are written.
    int filled = 0;
    while (filled < kFileWaveBuffers && fill(filled, filled == 0 ? offset : -1))
        ++filled;
    for (int i = 0; i < filled; ++i)
        write(i);
    mode_ = mcifw::kModePlay;
    // With nothing on the device no onBufferDone will come, so the play has to end here, after the
    // change to play mode, which would otherwise overwrite the stop that finish sets.
    if (queued_ == 0)
        finish();
    return Start::Playing;
}

// Where the first read of the range begins: planar streams and indexed
// files are read from the packet itself; other files from their first
// packet, dropping those before the range.
bool FilePlayerCore::positionAt(std::uint32_t first, std::int32_t& firstOffset)
{
    const std::uint64_t planarOffset = std::uint64_t{first} * setup_.plan.stepBytes;
    if (setup_.plan.planar) {
        firstOffset = static_cast<std::int32_t>(planarOffset);
        return true;
    }
    if (first == 0) {
        firstOffset = 0;
        return true;
    }
    // A negative offset means reading on, so an entry that would turn negative in 32 bits is not
    // used and the packets are counted off instead.
    if (const auto entry = reader_.indexEntry(first); entry && *entry <= 0x7FFFFFFF) {
        firstOffset = static_cast<std::int32_t>(*entry);
        return true;
    }
    std::span<std::uint8_t> source = codec_.sourceBlock().first(
        std::min<std::size_t>(setup_.plan.readBytes, codec_.sourceBlock().size()));
    // Reading packets 0 to first - 1 leaves the reader at the wanted one. A skipped packet counts
    // like any other; taking it for a failure would refuse a range that merely lies behind it.
    for (std::uint32_t i = 0; i < first; ++i) {
        const std::int32_t got = reader_.read(source, i == 0 ? 0 : -1);
        if (got < 0 && got != FileReader::kSkipped)
            return false;
    }
    firstOffset = -1;
    return true;
}

// A music-codec decoder starts on a few frames of nothing, so that its
// start-up does not fall on the first packet; the output is thrown away.
void FilePlayerCore::prime()
{
    std::span<std::uint8_t> destination = codec_.destinationBlock();
    if (setup_.musicCodecDriver) {
        for (int i = 0; i < kDriverPrimingConcealments; ++i)
            codec_.concealByDriver(setup_.source.blockAlign);
    } else {
        const std::uint32_t n = emptyPrimingConversions(static_cast<std::uint32_t>(destination.size()),
                                                        setup_.source.channels);
        for (std::uint32_t i = 0; i < n; ++i) {
            codec_.convert(0, destination.size());
            std::memset(destination.data(), 0, destination.size());
        }
    }
    std::memset(destination.data(), 0, destination.size());
}

bool FilePlayerCore::fill(int index, std::int32_t offset)
{
    if (next_ >= end_)
        return false;
    std::span<std::uint8_t> source = codec_.sourceBlock().first(
        std::min<std::size_t>(setup_.plan.readBytes, codec_.sourceBlock().size()));
    const std::int32_t got = reader_.read(source, offset);
    // A packet too large to decode keeps its place as silence.
    if (got == FileReader::kSkipped) {
        ++next_;
        fillSilence(index);
        return true;
    }
    // A file that breaks, or a stream shorter than its parameters say,
    // ends the range there (an empty packet only plays as silence).
    if (got < 0 || (got == 0 && setup_.plan.planar)) {
        // Pulling end_ back to next_ makes later calls return at the first check without touching
        // the file, while buffers already queued play out. If packet 30 fails, end_ becomes 30 and
        // finish puts the end at 30 x stepBytes.
        end_ = next_;
        audioEnded_ = true;
        return false;
    }
    ++next_;
    decode(index, static_cast<std::size_t>(got));
    return true;
}

void FilePlayerCore::decode(int index, std::size_t bytes)
{
    if (bytes == 0) {
        fillSilence(index);
        return;
    }
    const mcifw::CodecResult r = codec_.convert(bytes, codec_.destinationBlock().size());
    if (r.error != 0) {
        reports_.error(r.error);
        fillSilence(index);
        return;
    }
    place(index, r.produced);
}

void FilePlayerCore::place(int index, std::size_t produced)
{
    std::span<const std::uint8_t> decoded =
        codec_.destinationBlock().first(std::min(produced, codec_.destinationBlock().size()));
    std::span<std::uint8_t> buffer = ring_.buffer(index).first(
        std::min<std::size_t>(setup_.plan.waveBufferBytes, ring_.buffer(index).size()));
    // When resampling, the whole buffer counts as filled, however little was decoded. The plain
    // copy below sets only the decoded length, so a short packet plays short.
    if (setup_.plan.resampling) {
        mcifw::ResampleLinear(buffer, decoded, setup_.source.channels);
        ring_.setLength(index, buffer.size());
        return;
    }
    const std::size_t n = std::min(decoded.size(), buffer.size());
    std::memcpy(buffer.data(), decoded.data(), n);
    ring_.setLength(index, n);
}

void FilePlayerCore::fillSilence(int index)
{
    std::span<std::uint8_t> buffer = ring_.buffer(index);
    const std::size_t n = std::min<std::size_t>(setup_.plan.waveBufferBytes, buffer.size());
    std::memset(buffer.data(), kFillByte, n);
    ring_.setLength(index, n);
}

void FilePlayerCore::write(int index)
{
    // Only what the device took is waited for: a refused buffer would
    // never come back, and the end would never be seen.
    if (ring_.write(index, false)) {
        ++queued_;
        lastWritten_ = index;
    }
}

bool FilePlayerCore::writeBuffer(int index)
{
    if (index < 0 || index >= kFileWaveBuffers || !ring_.isDone(index))
        return false;
    const std::uint32_t before = queued_;
    write(index);
    return queued_ > before;
}

void FilePlayerCore::bufferReturned()
{
    // The count is unsigned: one notice too many would wrap it round, and the end, seen at zero,
    // would be missed.
    if (queued_ > 0)
        --queued_;
}

void FilePlayerCore::onBufferDone(int index)
{
    bufferReturned();
    if (!open_)
        return;
    lastCompleted_ = index;
    const std::uint32_t end = rangeStart_ + rangeLength_;
    // The cap matters when a range ends inside a packet: from 22050 in steps of 882 the thirteenth
    // buffer would give 33516, but a range that ends at 33076 stops there.
    position_ = std::min(position() + setup_.plan.stepBytes, end);
    reports_.progress(static_cast<std::int32_t>(position()));
    // With ten packets, the first three returns refill their buffers and the next seven only drain
    // the queue; the tenth brings it to zero and finishes. A refill that fails drains the same
    // way.
    if (next_ < end_) {
        mode_ = mcifw::kModePlay;
        if (fill(index, -1))
            write(index);
    }
    if (queued_ == 0)
        finish();
}

void FilePlayerCore::finish()
{
    const std::uint64_t rangeEnd = std::uint64_t{rangeStart_} + rangeLength_;
    const std::uint64_t audioEnd = std::uint64_t{next_} * setup_.plan.stepBytes;
    // Set outright instead of trusting the steps, since a start that queued nothing has taken
    // none.
    position_ = static_cast<std::uint32_t>(audioEnded_ ? std::min(audioEnd, rangeEnd) : rangeEnd);
    reports_.progress(static_cast<std::int32_t>(position()));
    reports_.progress(mcifw::kProgressEndOfData);
    mode_ = mcifw::kModeStop;
}

}  // namespace mcipack
