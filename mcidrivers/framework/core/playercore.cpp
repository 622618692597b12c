// The streaming player's logic (see playercore.h).
#include "playercore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "resample.h"

namespace mcifw {

// Moves packets from the jitter queue through the codec into a ring of wave buffers. packetIn
// queues and reports buffering until enough nodes have entered; after the start, arriving packets
// and finished buffers both call feed, which decodes or conceals the head of the queue into the
// next free buffer. queued_ counts the buffers handed to the ring and next_ is the slot to fill,
// so both must change together with each write. begin has to come before packetIn, which ignores
// packets while open_ is false, and close leaves the last sequence number for the next play's
// check.
std::atomic<std::int32_t> PlayerCore::lastClosed_{0};

ConcealMethod concealMethodFor(std::uint16_t formatTag, bool musicCodecDriver)
{
    // The driver flag wins over the format tag.
    if (musicCodecDriver)
        return ConcealMethod::DriverMessage;
    if (formatTag == WAVE_FORMAT_TMC)
        return ConcealMethod::EmptyConversion;
    if (formatTag == WAVE_FORMAT_KV62)
        return ConcealMethod::ErasureBytes;
    return ConcealMethod::Silence;
}

// The queue gets room for the bufferCount nodes that start the play plus kMaxWaveBuffers more: 16
// buffers give a capacity of 80.
PlayerCore::PlayerCore(const PlayerSetup& setup, PacketCodec& codec, WaveRing& ring,
                       PlayerReports& reports)
    : setup_(setup),
      codec_(codec),
      ring_(ring),
      reports_(reports),
      conceal_(concealMethodFor(setup.source.formatTag, setup.musicCodecDriver)),
      queue_(setup.plan.bufferCount + kMaxWaveBuffers),
      totalPackets_(setup.plan.totalPackets)
{
}

void PlayerCore::begin()
{
    reports_.status(text::kBuffering);
    open_ = true;
}

// Signed and 64 bits wide, so a position beyond the end gives a negative count, not a huge one.
// With packets of 1460 bytes, an end at 14600 and a position of 2920 leave 8.
std::int64_t PlayerCore::remainingPackets() const
{
    return (std::int64_t{endPosition_} - position()) / setup_.plan.packetBytes;
}

// Reports a loss at once only if its placeholder heads an empty queue; others are reported when
// decodeOrConceal reaches them.
void PlayerCore::enqueue(std::span<const std::uint8_t> payload, std::uint16_t sequence)
{
    if (queue_.enqueue(payload, sequence).lossIntoEmptyQueue)
        reports_.status(text::kLostDetected);
}

// Returns 0 only for a packet too large for the source buffer; ignored and stale ones return 1
// like queued ones.
int PlayerCore::packetIn(std::span<const std::uint8_t> payload, std::uint16_t sequence)
{
    if (!open_)
        return 1;
    if (payload.size() > setup_.plan.sourceBufferBytes) {
        reports_.status(text::kLargePacket);
        return 0;
    }
    // Packets still arriving for the previous play continue its numbering a
    // little way; a new play numbered from anywhere else is taken. Above
    // 65535 (multicast) nothing is stale.
    const std::int32_t previous = lastClosedSequence();
    // Tested until a first packet is queued. If the previous play closed at 300, numbers 301 to
    // 426 are refused, while 0 or 427 is taken.
    if (queue_.lastSequence() == -1 && !setup_.live && previous >= 6 && previous <= 0xFFFF) {
        const int ahead = sequenceDistance(static_cast<std::uint16_t>(previous), sequence);
        if (ahead > 0 && ahead <= kMaxPlaceholderGap)
            return 1;
    }

    const std::int64_t remaining = remainingPackets();
    enqueue(payload, sequence);
    if (started()) {
        feed();
        return 1;
    }
    mode_ = kModeSeek;
    // Placeholders count as entered, so losses do not hold up the start: 5 nodes of 16 buffers
    // show 31 percent.
    const std::uint64_t percent =
        std::min<std::uint64_t>(std::uint64_t{queue_.entered()} * 100 / setup_.plan.bufferCount, 100);
    char status[32];
    std::snprintf(status, sizeof status, text::kBufferingPercent, static_cast<int>(percent));
    reports_.status(status);

    // With 10 packets remaining, number 9 is the last. It starts the play even if the buffers were
    // never all covered, as in a clip shorter than the latency.
    const bool lastOfRange = totalPackets_ > 0 && remaining - sequence == 1;
    if (queue_.entered() < setup_.plan.bufferCount && !lastOfRange)
        return 1;
    next_ = 0;
    reports_.progress(kProgressStarted);
    reports_.status(text::kPlaying);
    prime();
    // Otherwise feeding waits for the next packet or for onStart; after the last one no further
    // packet may come to trigger it.
    if (lastOfRange)
        feed();
    return 1;
}

// Frames of a lost music-codec packet. A packetized clip says how many
// samples a packet holds; its packet size over the nominal frame size can be
// a frame short or long, as frame sizes vary around the nominal one.
std::size_t PlayerCore::lostMusicFrames() const
{
    if (setup_.samplesPerPacket >= kMusicFrameSamples)
        return setup_.samplesPerPacket / kMusicFrameSamples;
    return setup_.plan.packetBytes / setup_.source.blockAlign;
}

// Capped at the destination block, so the codec is never asked for more output than fits there.
std::size_t PlayerCore::musicFrameBytes() const
{
    return std::min(lostMusicFrames() * setup_.source.channels * kMusicFrameBytesPerChannel,
                    codec_.destinationBlock().size());
}

// Runs the decoder through a few frames of nothing, so its start-up does
// not fall on the first packet; the output is thrown away.
void PlayerCore::prime()
{
    if (conceal_ == ConcealMethod::DriverMessage) {
        for (int i = 0; i < 3; ++i)
            codec_.concealByDriver(setup_.plan.packetBytes);
    } else if (conceal_ == ConcealMethod::EmptyConversion) {
        std::span<std::uint8_t> source = codec_.sourceBlock();
        std::memset(source.data(), 0, std::min<std::size_t>(setup_.plan.packetBytes, source.size()));
        for (int i = 0; i < 3; ++i)
            codec_.convert(0, musicFrameBytes());
        // Clears what the priming produced, so that none of it is left in the block.
        std::span<std::uint8_t> destination = codec_.destinationBlock();
        std::memset(destination.data(), 0, destination.size());
    }
}

// queued_ rises only if the ring takes the buffer, but next_ moves on either way, wrapping from
// the last slot to 0.
void PlayerCore::writeAndAdvance(int index, bool silence)
{
    if (ring_.write(index, silence))
        ++queued_;
    next_ = (index + 1) % static_cast<int>(setup_.plan.bufferCount);
}

// Returns whether packets are still waiting. It stops at the first busy buffer without looking for
// a free one further on, which keeps the audio in ring order.
bool PlayerCore::feed()
{
    mode_ = kModePlay;
    if (!started())
        return !queue_.empty();
    while (queued_ < setup_.plan.bufferCount && !queue_.empty()) {
        if (!ring_.isDone(next_))
            break;
        decodeOrConceal(next_, queue_.front());
        // Concealed packets are also written as not silent: they stand for a packet's time and
        // have to move the position.
        writeAndAdvance(next_, false);
        // Popped last, since decodeOrConceal works on a reference to the front node.
        queue_.popFront();
    }
    return !queue_.empty();
}

// Sets the length to the whole planned buffer, so a missing packet still takes up its time.
void PlayerCore::fillSilence(int index)
{
    std::span<std::uint8_t> buffer = ring_.buffer(index);
    const std::size_t n = std::min<std::size_t>(setup_.plan.waveBufferBytes, buffer.size());
    std::memset(buffer.data(), 0, n);
    ring_.setLength(index, n);
}

void PlayerCore::placeDecoded(int index, std::size_t produced)
{
    // Capped because first() must not be given more than the block holds.
    std::span<const std::uint8_t> decoded =
        codec_.destinationBlock().first(std::min(produced, codec_.destinationBlock().size()));
    std::span<std::uint8_t> buffer =
        ring_.buffer(index).first(std::min<std::size_t>(setup_.plan.waveBufferBytes, ring_.buffer(index).size()));
    if (setup_.plan.resampling) {
        ResampleLinear(buffer, decoded, setup_.source.channels);
        ring_.setLength(index, buffer.size());
        return;
    }
    // A short decode gives a short buffer length, so no old bytes behind it are played.
    const std::size_t n = std::min(decoded.size(), buffer.size());
    std::memcpy(buffer.data(), decoded.data(), n);
    ring_.setLength(index, n);
}

// Each path ends in placeDecoded or fillSilence, so the buffer has valid contents and length even
// when an error is returned, and feed can write it without looking at the result.
unsigned PlayerCore::decodeOrConceal(int index, const PacketNode& node)
{
    if (node.present) {
        std::span<std::uint8_t> source = codec_.sourceBlock();
        const std::size_t n = std::min(node.payload.size(), source.size());
        std::memcpy(source.data(), node.payload.data(), n);
        const CodecResult r = codec_.convert(n, codec_.destinationBlock().size());
        if (r.error != 0) {
            reports_.codecError(r.error);
            fillSilence(index);
            return r.error;
        }
        placeDecoded(index, r.produced);
        return 0;
    }

    std::span<std::uint8_t> destination = codec_.destinationBlock();
    CodecResult r;
    bool tried = true;
    switch (conceal_) {
    case ConcealMethod::DriverMessage:
        // Cleared first, so that output the codec leaves unwritten is silence and not the previous
        // packet.
        std::memset(destination.data(), 0, destination.size());
        r = codec_.concealByDriver(setup_.samplesPerPacket >= kMusicFrameSamples
                                       ? lostMusicFrames() * setup_.source.blockAlign
                                       : setup_.plan.packetBytes);
        break;
    case ConcealMethod::EmptyConversion:
        std::memset(destination.data(), 0, destination.size());
        r = codec_.convert(0, musicFrameBytes());
        break;
    case ConcealMethod::ErasureBytes: {
        std::span<std::uint8_t> source = codec_.sourceBlock();
        // One erasure byte for each lost block, not a whole block: a packet of 240 bytes with
        // block align 24 gives 10 bytes.
        const std::size_t frames =
            std::min<std::size_t>(setup_.plan.packetBytes / setup_.source.blockAlign, source.size());
        std::memset(source.data(), kSpeechErasureByte, frames);
        std::memset(destination.data(), 0, destination.size());
        r = codec_.convert(frames, destination.size());
        break;
    }
    case ConcealMethod::Silence:
        tried = false;
        break;
    }
    // A conversion that succeeds but produces nothing counts as failed and falls through to
    // silence.
    if (tried && r.error == 0 && r.produced > 0) {
        reports_.status(text::kLostRecovered);
        placeDecoded(index, r.produced);
        return 0;
    }
    if (tried && r.error != 0)
        reports_.codecError(r.error);
    reports_.status(text::kLostDetected);
    fillSilence(index);
    return r.error;
}

// Between the two thresholds nothing is posted, and the last message is remembered, so a queue
// hovering around one threshold does not repeat it.
void PlayerCore::controlFlow()
{
    if (queue_.size() > kPauseReadingAbove && lastFlowMessage_ != MSG_PAUSE_READING) {
        lastFlowMessage_ = MSG_PAUSE_READING;
        reports_.post(MSG_PAUSE_READING);
    } else if (queue_.size() < kResumeReadingBelow && lastFlowMessage_ != MSG_RESUME_READING) {
        lastFlowMessage_ = MSG_RESUME_READING;
        reports_.post(MSG_RESUME_READING);
    }
}

// Looked at whenever the packets seen have passed another multiple of 32
// since the last look: a gap can step over the multiple itself.
void PlayerCore::checkLoss()
{
    // Going from 31 to 35 packets seen raises the quotient from 0 to 1 and makes a check due.
    const std::uint32_t blocks = (queue_.received() + queue_.lost()) / kLossCheckPackets;
    const bool due = blocks > lossBlocksChecked_;
    lossBlocksChecked_ = blocks;
    // The minimum of received packets also keeps the division below from dividing by zero.
    if (lossOfferMade_ || !due || queue_.received() < kLossCheckPackets)
        return;
    // Lost packets are measured against received ones, not the sum: at a tolerance of 8, 100
    // received need 9 lost. A failed post leaves the offer open for a later check.
    if (std::uint64_t{queue_.lost()} * 100 / queue_.received() > setup_.lossTolerancePercent &&
        reports_.post(MSG_LOSS_TOO_HIGH))
        lossOfferMade_ = true;
}

// While packets are late, free buffers play silence so that the device
// keeps running, unless the end of the range is near.
void PlayerCore::keepDeviceRunning()
{
    const std::uint32_t half = setup_.plan.bufferCount / 2;
    if (!started() || queued_ > half)
        return;
    const std::int64_t remaining = std::max<std::int64_t>(remainingPackets(), 0);
    std::int32_t last = queue_.lastSequence();
    if (last == 65535)
        last = 0;
    if (!setup_.live && last + std::int64_t{half} >= remaining)
        return;
    // Counting to bufferCount limits one call to a single round of the ring, even if every slot
    // stays done.
    for (std::uint32_t i = 0; i < setup_.plan.bufferCount && ring_.isDone(next_); ++i) {
        fillSilence(next_);
        writeAndAdvance(next_, true);
    }
}

// One packet on, but never past the end: a sender may send on beyond it.
void PlayerCore::advancePosition()
{
    std::uint32_t next = position() + setup_.plan.packetBytes;
    // An end of 0 means none is known, so the position is not capped.
    if (endPosition_ > 0)
        next = std::min(next, endPosition_);
    playPosition_ = next;
}

void PlayerCore::onBufferDone(bool silence)
{
    // Guards the unsigned count against wrapping below zero.
    if (queued_ > 0)
        --queued_;
    if (!silence)
        advancePosition();
    if (open_)
        reports_.progress(static_cast<std::int32_t>(position()));
    controlFlow();
    checkLoss();
    // Not tied to open_, so a closed player whose last buffers drain still reports the end of
    // data.
    if (queued_ == 0) {
        // The device ran dry: the position moves on.
        advancePosition();
        reports_.progress(static_cast<std::int32_t>(position()));
        reports_.progress(kProgressEndOfData);
    }
    if (open_) {
        // Real packets get the free buffers first; silence fills only what is left.
        feed();
        keepDeviceRunning();
    }
}

bool PlayerCore::requestStart()
{
    // Nothing to start with: no packet queued and no buffer at the device.
    if (!started() && queue_.empty() && queued_ == 0)
        return false;
    // Stays in this mode until feed sets kModePlay again.
    if (started())
        mode_ = kModeSeek;
    return true;
}

// Starts with whatever is queued, without waiting for bufferCount nodes or priming the codec; an
// empty queue changes nothing.
bool PlayerCore::onStart()
{
    if (queue_.empty())
        return false;
    reports_.status(text::kPlaying);
    next_ = 0;
    reports_.progress(kProgressStarted);
    feed();
    return true;
}

// A second call does nothing. If no packet was ever queued, -1 is recorded, which turns off the
// stale check in packetIn.
void PlayerCore::close()
{
    if (!open_)
        return;
    open_ = false;
    setLastClosedSequence(queue_.lastSequence());
}

// Rounds down to a packet boundary: 5000 with packets of 1460 bytes becomes 4380.
void PlayerCore::setPosition(std::uint32_t bytes)
{
    playPosition_ = bytes / setup_.plan.packetBytes * setup_.plan.packetBytes;
}

// A trailing part of a packet is not counted, and a total of 0 disables the early start on the
// last packet.
void PlayerCore::setTotalBytes(std::uint32_t bytes) { totalPackets_ = bytes / setup_.plan.packetBytes; }

}  // namespace mcifw
