// Channels, send queue and receive state machine (see multiplexer.h).
#include "multiplexer.h"

#include <algorithm>
#include <new>

namespace mcistream {

// Carries the messages of several channels over one connection. Outgoing messages become frames in
// one queue, which write notices or sendQueued drain from the head. Incoming bytes pass through a
// state machine: a header picks the channel and reserves room in its buffer, the body fills it,
// and the last fragment hands the message to the channel's handler. Handlers may close channels
// while they run, so closed channels are parked until no handler is active.
void Channel::open()
{
    if (mux_)
        mux_->sendOpenChannel(id_);
    open_ = true;
}

// Only queues the request; the channel stays attached. A closeLocally straight afterwards would
// drop the request again unless its frame had begun to leave.
void Channel::close()
{
    dropMessage();
    if (mux_)
        mux_->sendCloseChannel(id_);
    open_ = false;
}

long Channel::send(std::span<const std::uint8_t> message)
{
    return mux_ ? mux_->queueData(id_, message) : -1;
}

void Channel::dropMessage()
{
    buffer_.clear();
    buffer_.shrink_to_fit();
    read_ = 0;
    // Marks the buffer as finished, so that the next fragment starts a new message instead of
    // growing the dropped one.
    complete_ = true;
}

Channel::Append Channel::appendFragment(std::uint32_t length, bool last)
{
    if (complete_) {
        buffer_.clear();
        read_ = 0;
    }
    // Testing the length alone first keeps the sum from wrapping where size_t has 32 bits.
    if (length > kMaxMessageBytes || buffer_.size() + length > kMaxMessageBytes)
        return Append::TooLarge;
    buffer_.resize(buffer_.size() + length);
    complete_ = last;
    return Append::Ok;
}

Channel::ReadResult Channel::readIntoBuffer(StreamIo& io)
{
    // A fragment of no bytes skips the receive, whose result of 0 would look like a closed
    // connection, and finishes at once.
    if (read_ < buffer_.size()) {
        const long got = io.receive(buffer_.data() + read_, buffer_.size() - read_);
        if (got <= 0)
            return {};
        read_ += static_cast<std::size_t>(got);
        if (read_ < buffer_.size())
            return {};
    }
    if (!complete_)
        return {true, false};
    std::vector<std::uint8_t> message;
    // The message leaves the member before the handler runs, because a handler that closes this
    // channel clears buffer_ while still reading the message.
    message.swap(buffer_);
    read_ = 0;
    if (!message.empty())
        onMessage(message);
    return {true, true};
}

ChannelMuxCore::~ChannelMuxCore() = default;

bool ChannelMuxCore::idAcceptable(std::uint32_t id)
{
    return id != 0 && id % 2 == 0 && id >= kFirstChannelId && id <= kChannelIdMask;
}

std::uint32_t ChannelMuxCore::allocateId() const
{
    std::uint32_t id = kFirstChannelId;
    // Takes the lowest gap, so ids of closed channels are used again: with 1024 and 1028 attached
    // the result is 1026.
    while (findChannel(id))
        id += 2;
    return id;
}

Channel* ChannelMuxCore::attach(std::unique_ptr<Channel> channel, std::uint32_t id)
{
    if (!channel)
        return nullptr;
    if (id == 0)
        id = allocateId();
    if (!idAcceptable(id) || findChannel(id))
        return nullptr;
    channel->mux_ = this;
    channel->id_ = id;
    channels_.push_back(std::move(channel));
    return channels_.back().get();
}

Channel* ChannelMuxCore::findChannel(std::uint32_t id) const
{
    for (const auto& channel : channels_)
        if (channel->id_ == id)
            return channel.get();
    return nullptr;
}

void ChannelMuxCore::closeLocally(Channel* channel)
{
    auto it = std::find_if(channels_.begin(), channels_.end(),
                           [channel](const auto& c) { return c.get() == channel; });
    if (it == channels_.end())
        return;
    channel->dropMessage();
    channel->open_ = false;
    dropQueued(channel->id_);
    // The channel may be the one whose handler is calling, so it is parked rather than destroyed;
    // collectGarbage frees it at once when no handler runs.
    closed_.push_back(std::move(*it));
    channels_.erase(it);
    collectGarbage();
}

void ChannelMuxCore::collectGarbage()
{
    if (dispatching_ == 0)
        closed_.clear();
}

void ChannelMuxCore::destroyAllChannels()
{
    while (!channels_.empty())
        closeLocally(channels_.back().get());
}

long ChannelMuxCore::queueData(std::uint32_t id, std::span<const std::uint8_t> data,
                               std::uint8_t flags)
{
    // The cap also keeps the length within the header's 32 bits and the long result.
    if (data.size() > kMaxMessageBytes)
        return -1;
    try {
        queue_.push_back({encodeFrame(id, flags, data), 0, id});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // While the socket is blocked, its own write notice restarts the sending.
    if (!writeBlocked_)
        io_.postWrite();
    return static_cast<long>(data.size());
}

void ChannelMuxCore::dropQueued(std::uint32_t id)
{
    // A frame that has begun to leave must leave whole, or the peer loses
    // its place in the stream.
    auto first = queue_.begin();
    if (first != queue_.end() && first->sent > 0)
        ++first;
    queue_.erase(std::remove_if(first, queue_.end(), [id](const SendNode& n) { return n.channel == id; }),
                 queue_.end());
}

ChannelMuxCore::Sent ChannelMuxCore::sendHead()
{
    SendNode& head = queue_.front();
    const long sent = io_.send(head.bytes.data() + head.sent, head.bytes.size() - head.sent);
    if (sent == kIoWouldBlock) {
        writeBlocked_ = true;  // the next write notice comes from the socket
        return Sent::Nothing;
    }
    if (sent < 0)
        return Sent::Nothing;
    // The offset remembers a partial send, so the next call continues in the middle of the frame.
    head.sent += static_cast<std::size_t>(sent);
    if (head.sent < head.bytes.size())
        return Sent::Part;
    queue_.pop_front();
    return Sent::Whole;
}

void ChannelMuxCore::onSend(int error)
{
    writeBlocked_ = error != 0;
    if (error != 0 || queue_.empty())
        return;
    const Sent sent = sendHead();
    // One frame at most goes out per notice, and a new notice is posted while work remains. After
    // Nothing none is posted.
    if (sent == Sent::Part || (sent == Sent::Whole && !queue_.empty()))
        io_.postWrite();
}

void ChannelMuxCore::sendQueued()
{
    while (!writeBlocked_ && !queue_.empty()) {
        const Sent sent = sendHead();
        if (sent == Sent::Part)
            io_.postWrite();
        if (sent != Sent::Whole)
            return;
    }
}

void ChannelMuxCore::onClose()
{
    destroyAllChannels();
    // Closing the channels spares a head frame that is partly sent, and frames for ids without a
    // channel, so the queue is emptied separately.
    queue_.clear();
    events_.onConnectionError(kSessionErrorConnectionClosed);
}

void ChannelMuxCore::closeAll()
{
    destroyAllChannels();
    queue_.clear();
}

void ChannelMuxCore::pauseReading() { paused_ = true; }

void ChannelMuxCore::resumeReading()
{
    paused_ = false;
    // Paused means that a read notice was used up without reading; it must be posted again or the
    // reading would not restart.
    if (state_ == Paused) {
        state_ = AtBoundary;
        io_.postRead();
    }
}

void ChannelMuxCore::readWhatArrived(std::size_t budget)
{
    const bool paused = paused_;
    paused_ = false;
    // Lifts the pause for the loop below; the saved flag is put back at the end and takes effect
    // at the next frame boundary.
    if (state_ == Paused)
        state_ = AtBoundary;
    const std::uint64_t start = received_;
    // Each step reads or finishes something, or nothing more has arrived.
    for (;;) {
        const std::uint64_t before = received_;
        const ReceiveState was = state_;
        onReceive(0);
        // The budget is checked after a step, so the last step may exceed it. State counts as
        // progress too, since an empty body finishes without any bytes.
        if (state_ == Failed || received_ - start >= budget || (received_ == before && state_ == was))
            break;
    }
    paused_ = paused;
}

void ChannelMuxCore::onReceive(int error)
{
    if (error != 0)
        return;
    const ReceiveState before = state_;
    switch (state_) {
    case AtBoundary:
        // A pause takes hold only between frames; a frame already begun is read to its end.
        if (paused_) {
            state_ = Paused;
            return;
        }
        readHeader();
        break;
    case ReadingHeader: readHeader(); break;
    case ReadingBody: readBody(); break;
    case Skipping: skip(); break;
    case Paused:
    case Failed: return;
    }
    // A step that finished something may leave the next frame (or an empty
    // body) waiting without a further notice from the socket.
    if (state_ != before && state_ != Failed && state_ != Paused)
        io_.postRead();
}

void ChannelMuxCore::fail()
{
    state_ = Failed;
    events_.onConnectionError(kSessionErrorConnectionClosed);
}

void ChannelMuxCore::readHeader()
{
    const long got = in_.receive(header_.data() + headerHave_, header_.size() - headerHave_);
    if (got == kIoWouldBlock || got == 0) {
        // No data yet (or the close notice follows): the state stays.
        if (headerHave_ > 0)
            state_ = ReadingHeader;
        return;
    }
    if (got < 0) {
        state_ = Failed;
        return;
    }
    // If 3 of the 8 bytes arrive, the next call asks for the other 5 and stores them behind the
    // first.
    headerHave_ += static_cast<std::size_t>(got);
    if (headerHave_ < header_.size()) {
        state_ = ReadingHeader;
        return;
    }
    headerHave_ = 0;
    beginFrame(decodeFrameHeader(header_));
}

void ChannelMuxCore::beginFrame(const FrameHeader& header)
{
    Channel* channel = findChannel(header.channel);
    // Skipping is prepared before the channel is looked at, so the payload for an unknown or
    // closed channel is still drained and the next header is found in its place.
    skipLeft_ = header.length;
    state_ = Skipping;
    if (!channel)
        return;
    if (header.flags & kFramePeerClosed) {
        closeLocally(channel);
        events_.onConnectionError(kSessionErrorChannelClosed);
        return;
    }
    // Kept in a member because the body may need several notices.
    closeAfter_ = (header.flags & kFrameCloseAfter) != 0;
    if (channel->appendFragment(header.length, (header.flags & kFrameLast) != 0) ==
        Channel::Append::TooLarge) {
        fail();
        return;
    }
    // The id is kept, not the pointer, since the channel may be destroyed before the body is
    // complete.
    bodyChannel_ = header.channel;
    state_ = ReadingBody;
}

void ChannelMuxCore::readBody()
{
    Channel* channel = findChannel(bodyChannel_);
    if (!channel) {
        // Closed by a handler before its body was all in: the rest of the
        // frame is not anybody's.
        state_ = Failed;
        return;
    }
    io_.suspendNotices();
    // While this count is above zero, closed channels stay alive, so the channel can return from
    // its own handler.
    ++dispatching_;
    const Channel::ReadResult result = channel->readIntoBuffer(in_);
    --dispatching_;
    // A handler may have closed the channel or everything.
    channel = findChannel(bodyChannel_);
    if (result.fragmentDone && closeAfter_ && channel) {
        closeLocally(channel);
        events_.onConnectionError(kSessionErrorChannelClosed);
    }
    collectGarbage();
    io_.resumeNotices();
    // Only an unchanged state moves on; one set while the handler ran is kept.
    if (state_ == ReadingBody)
        state_ = result.fragmentDone ? AtBoundary : ReadingBody;
}

void ChannelMuxCore::skip()
{
    std::array<std::uint8_t, 4096> scratch;
    if (skipLeft_ > 0) {
        // Takes at most one scratch buffer per step: 10000 bytes need at least three, of 4096,
        // 4096 and 1808. A length of 0 reads nothing and returns straight to the boundary.
        const long got = in_.receive(scratch.data(), std::min<std::size_t>(skipLeft_, scratch.size()));
        if (got <= 0)
            return;
        skipLeft_ -= static_cast<std::uint32_t>(got);
    }
    if (skipLeft_ == 0)
        state_ = AtBoundary;
}

}  // namespace mcistream
