// The channel multiplexer of the server connection without the platform:
// channels with their message reassembly, fresh channel ids, the send queue
// that write notices drain, and the receive state machine that takes one
// step per read notice. The socket is reached through StreamIo; what the
// session must learn arrives through MuxEvents.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "frame.h"
#include "sessionerror.h"

namespace mcistream {

// Results of StreamIo::receive and StreamIo::send besides a byte count.
inline constexpr long kIoError = -1;
inline constexpr long kIoWouldBlock = -2;

class StreamIo {
public:
    virtual ~StreamIo() = default;
    // Bytes taken (> 0), 0 when the peer has closed, kIoError or kIoWouldBlock.
    virtual long receive(std::uint8_t* into, std::size_t bytes) = 0;
    virtual long send(const std::uint8_t* from, std::size_t bytes) = 0;
    // Posted notices that re-arm reading and sending.
    virtual void postRead() = 0;
    virtual void postWrite() = 0;
    // No notices while a channel takes a message, all of them again after.
    virtual void suspendNotices() = 0;
    virtual void resumeNotices() = 0;
};

class MuxEvents {
public:
    virtual ~MuxEvents() = default;
    virtual void onConnectionError(int sessionError) = 0;
};

class ChannelMuxCore;

class Channel {
public:
    virtual ~Channel() = default;

    std::uint32_t id() const { return id_; }
    bool isOpen() const { return open_; }
    ChannelMuxCore* connection() const { return mux_; }

    void open();
    // Asks the peer to close the channel.
    void close();
    long send(std::span<const std::uint8_t> message);

    enum class Append { Ok, TooLarge };
    // A fragment of `length` bytes follows: a new message after a complete
    // one, else the message grows. Lengths are capped, summed.
    Append appendFragment(std::uint32_t length, bool last);
    struct ReadResult {
        bool fragmentDone = false;
        bool messageDone = false;
    };
    ReadResult readIntoBuffer(StreamIo& io);

protected:
    // The complete message; never called for a message of no bytes.
    virtual void onMessage(std::span<const std::uint8_t> message) = 0;

private:
    friend class ChannelMuxCore;
    void dropMessage();

    ChannelMuxCore* mux_ = nullptr;
    std::uint32_t id_ = 0;
    bool complete_ = true;
    bool open_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t read_ = 0;
};

class ChannelMuxCore {
public:
    enum ReceiveState { AtBoundary, ReadingHeader, ReadingBody, Skipping, Paused, Failed };

    ChannelMuxCore(StreamIo& io, MuxEvents& events) : io_(io), in_(io, received_), events_(events) {}
    ~ChannelMuxCore();
    ChannelMuxCore(const ChannelMuxCore&) = delete;
    ChannelMuxCore& operator=(const ChannelMuxCore&) = delete;

    static bool idAcceptable(std::uint32_t id);
    // The first even id from 1024 up that no attached channel has.
    std::uint32_t allocateId() const;
    // The connection owns the channel from now on; id 0 takes a fresh id.
    // Nothing (and the channel destroyed) when the id is refused.
    Channel* attach(std::unique_ptr<Channel> channel, std::uint32_t id);
    Channel* findChannel(std::uint32_t id) const;
    std::size_t channelCount() const { return channels_.size(); }
    // Drops the channel's message and queued frames and destroys it (later,
    // when a channel's handler is running).
    void closeLocally(Channel* channel);

    // Queues one frame; the payload length, or -1 when it cannot be sent.
    long queueData(std::uint32_t id, std::span<const std::uint8_t> data,
                   std::uint8_t flags = kFrameLast);
    void sendOpenChannel(std::uint32_t id) { queueData(id, {}, kFrameOpen); }
    void sendCloseChannel(std::uint32_t id) { queueData(id, {}, kFrameLast | kFrameCloseAfter); }
    void dropQueued(std::uint32_t id);
    std::size_t queuedFrames() const { return queue_.size(); }

    void setWriteBlocked(bool blocked) { writeBlocked_ = blocked; }
    bool writeBlocked() const { return writeBlocked_; }

    void onSend(int error);
    // Hands the queued frames to the socket now, until the queue is empty or
    // the socket takes less than a frame (write notices send the rest): a
    // request made by a command leaves before the command returns, not when
    // the client's thread next dispatches its messages.
    void sendQueued();
    void onReceive(int error);
    // The peer closed the connection: every channel goes, the session learns.
    void onClose();
    // Every channel and queued frame goes; nothing more is sent.
    void closeAll();

    void pauseReading();
    void resumeReading();
    ReceiveState receiveState() const { return state_; }
    // Reads and handles now, paused or not, what the connection already
    // holds, up to `budget` bytes; then the reading is as it was.
    void readWhatArrived(std::size_t budget);

private:
    void readHeader();
    void beginFrame(const FrameHeader& header);
    void readBody();
    void skip();
    void fail();
    enum class Sent { Whole, Part, Nothing };
    // Sends what is left of the head frame, which leaves the queue once whole.
    Sent sendHead();
    void destroyAllChannels();
    void collectGarbage();

    struct SendNode {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        std::uint32_t channel = 0;
    };

    // The connection's reads, counted.
    class CountedIo : public StreamIo {
    public:
        CountedIo(StreamIo& io, std::uint64_t& count) : io_(io), count_(count) {}
        long receive(std::uint8_t* into, std::size_t bytes) override
        {
            const long got = io_.receive(into, bytes);
            if (got > 0)
                count_ += static_cast<std::uint64_t>(got);
            return got;
        }
        long send(const std::uint8_t* from, std::size_t bytes) override { return io_.send(from, bytes); }
        void postRead() override { io_.postRead(); }
        void postWrite() override { io_.postWrite(); }
        void suspendNotices() override { io_.suspendNotices(); }
        void resumeNotices() override { io_.resumeNotices(); }

    private:
        StreamIo& io_;
        std::uint64_t& count_;
    };

    std::uint64_t received_ = 0;
    StreamIo& io_;
    CountedIo in_;
    MuxEvents& events_;
    std::vector<std::unique_ptr<Channel>> channels_;
    // Channels closed while a handler ran; freed when it has returned.
    std::vector<std::unique_ptr<Channel>> closed_;
    int dispatching_ = 0;
    std::deque<SendNode> queue_;
    bool writeBlocked_ = false;

    ReceiveState state_ = AtBoundary;
    bool paused_ = false;
    std::array<std::uint8_t, kFrameHeaderBytes> header_{};
    std::size_t headerHave_ = 0;
    std::uint32_t bodyChannel_ = 0;
    bool closeAfter_ = false;
    std::uint32_t skipLeft_ = 0;
};

}  // namespace mcistream
