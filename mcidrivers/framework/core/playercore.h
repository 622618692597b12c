// The streaming player's logic without the platform: the jitter queue, the
// start after buffering, decode or conceal of each packet into the next wave
// buffer, the ring of buffers, flow control, loss reports and the silence
// that keeps the device running. The codec stream, the wave buffers and the
// reports to the controller are reached through the three interfaces below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jitterqueue.h"
#include "packetplan.h"
#include "playerdefs.h"

namespace mcifw {

struct CodecResult {
    unsigned error = 0;
    std::size_t produced = 0;
};

// One codec stream with one source and one destination block.
class PacketCodec {
public:
    virtual ~PacketCodec() = default;
    virtual std::span<std::uint8_t> sourceBlock() = 0;
    virtual std::span<std::uint8_t> destinationBlock() = 0;
    // Converts `sourceBytes` of the source block into at most
    // `destinationBytes` (never more than the destination block).
    virtual CodecResult convert(std::size_t sourceBytes, std::size_t destinationBytes) = 0;
    // Asks the music-codec driver for concealment of sourceBytes / block
    // align lost blocks.
    virtual CodecResult concealByDriver(std::size_t sourceBytes) = 0;
};

// The ring of wave buffers at the sound device.
class WaveRing {
public:
    virtual ~WaveRing() = default;
    virtual std::span<std::uint8_t> buffer(int index) = 0;
    virtual void setLength(int index, std::size_t bytes) = 0;
    virtual bool isDone(int index) = 0;
    // Hands the buffer to the device; true when the device took it.
    virtual bool write(int index, bool silence) = 0;
};

// What the player tells the clip controller.
class PlayerReports {
public:
    virtual ~PlayerReports() = default;
    virtual void status(const char* text) = 0;
    virtual void codecError(unsigned code) = 0;
    // Posts a controller message (flow control, loss); true when posted.
    virtual bool post(unsigned message) = 0;
    virtual void progress(std::int32_t value) = 0;
};

enum class ConcealMethod {
    DriverMessage,    // the music-codec driver conceals on request
    EmptyConversion,  // a music-codec decoder continues from its state
    ErasureBytes,     // the speech coder takes 0x70 as an erased frame
    Silence,
};

ConcealMethod concealMethodFor(std::uint16_t formatTag, bool musicCodecDriver);

struct PlayerSetup {
    PlayerPlan plan;
    WaveFormatFields source;
    // PCM samples per channel of one packet (packetized clips; 0 for planar).
    std::uint32_t samplesPerPacket = 0;
    bool musicCodecDriver = false;
    std::uint32_t lossTolerancePercent = 20;
    bool live = false;
};

class PlayerCore {
public:
    PlayerCore(const PlayerSetup& setup, PacketCodec& codec, WaveRing& ring, PlayerReports& reports);

    // Everything is in place: open, and "Buffering...".
    void begin();
    // 1 when taken or ignored, 0 when refused.
    int packetIn(std::span<const std::uint8_t> payload, std::uint16_t sequence);
    // Decodes queued packets into free buffers; whether packets are left.
    bool feed();
    unsigned decodeOrConceal(int index, const PacketNode& node);
    void onBufferDone(bool silence);
    // Whether a start message is to be posted to the player window.
    bool requestStart();
    // For the posted start; false when the queue is empty and the player is
    // to close.
    bool onStart();
    void close();
    // Reuse after repositioning: queued packets go, numbering starts afresh.
    void resetQueue() { queue_.reset(); }

    bool isOpen() const { return open_; }
    bool started() const { return next_ >= 0; }
    std::uint32_t mode() const { return mode_.load(std::memory_order_relaxed); }
    void setPosition(std::uint32_t bytes);
    std::uint32_t position() const { return playPosition_.load(std::memory_order_relaxed); }
    void setTotalBytes(std::uint32_t bytes);
    void setEndPosition(std::uint32_t bytes) { endPosition_ = bytes; }
    std::uint32_t receivedCount() const { return queue_.received(); }
    std::uint32_t lostCount() const { return queue_.lost(); }
    std::size_t queueLength() const { return queue_.size(); }
    std::uint32_t buffersQueued() const { return queued_; }
    std::int32_t lastSequence() const { return queue_.lastSequence(); }
    const PlayerPlan& plan() const { return setup_.plan; }
    ConcealMethod concealMethod() const { return conceal_; }

    // The last sequence of the most recently closed player, which tells a
    // new player's stale packets apart.
    static std::int32_t lastClosedSequence() { return lastClosed_.load(); }
    static void setLastClosedSequence(std::int32_t sequence) { lastClosed_.store(sequence); }

private:
    void enqueue(std::span<const std::uint8_t> payload, std::uint16_t sequence);
    void prime();
    void fillSilence(int index);
    void placeDecoded(int index, std::size_t produced);
    void writeAndAdvance(int index, bool silence);
    void advancePosition();
    void controlFlow();
    void checkLoss();
    void keepDeviceRunning();
    std::int64_t remainingPackets() const;
    std::size_t lostMusicFrames() const;
    std::size_t musicFrameBytes() const;

    PlayerSetup setup_;
    PacketCodec& codec_;
    WaveRing& ring_;
    PlayerReports& reports_;
    ConcealMethod conceal_;
    // Holds a ring's worth of packets beyond the latency; what comes further
    // ahead is dropped.
    JitterQueue queue_;
    bool open_ = false;
    // Read by the controller's thread while the player runs.
    std::atomic<std::uint32_t> mode_{kModeStop};
    std::atomic<std::uint32_t> playPosition_{0};
    std::uint32_t endPosition_ = 0;
    std::uint32_t totalPackets_ = 0;
    int next_ = -1;
    std::uint32_t queued_ = 0;
    unsigned lastFlowMessage_ = MSG_RESUME_READING;
    std::uint32_t lossBlocksChecked_ = 0;
    bool lossOfferMade_ = false;

    static std::atomic<std::int32_t> lastClosed_;
};

}  // namespace mcifw
