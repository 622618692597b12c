// The stand-in streaming server (see streamserver.h).
#include "streamserver.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <cstring>
#include <thread>

#include "sockshim.h"
#include "tqafparser.h"

namespace streamserver {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since start on the steady clock, so a change of the system time moves neither the
// deadlines nor the packet pacing.
std::uint64_t nowMs(Clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Sockets are held as intptr_t in the classes, which keeps the socket headers out of
// streamserver.h. The -1 used there for "none" converts to kNoSocket on both platforms.
socket_t S(std::intptr_t s) { return static_cast<socket_t>(s); }

// The first byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
// not fit a signed int. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Builds a message in network byte order. Each writer returns the object, so fields chain in wire
// order: Out().u32(2003).u32(404).b holds 00 00 07 D3 00 00 01 94.
struct Out {
    Bytes b;
    Out& u32(std::uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Out& u16(std::uint16_t v)
    {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Out& raw(const Bytes& x)
    {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
};

// send may accept just part of the data, so the loop goes on from where it stopped. False means an
// error or a closed connection, with an unknown part already delivered; empty input succeeds
// without a call.
bool sendAll(socket_t s, const Bytes& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::send(s, reinterpret_cast<const char*>(bytes.data() + at), static_cast<int>(bytes.size() - at), 0);
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to `ms` for the socket to be readable.
bool readable(socket_t s, int ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    // A timeout and an error both count as not readable. A connection closed by the peer does
    // count as readable, and the recv that follows then returns 0.
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// The port stays 0, so the system picks one; the bind is there to fix the source address that the
// receiver sees.
socket_t udpFrom(std::uint32_t address)
{
    socket_t s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return s;
}

}  // namespace

// Reads the chunks in the order format, clip parameters, audio data, then splits the data into
// packets. A false result can leave the clip partly filled.
bool loadTqaf(const Bytes& file, Clip& clip, std::uint32_t planarPacketBytes)
{
    mcifw::MemorySource source(file);
    mcifw::TqafParser parser(source);
    if (parser.openForm() != 0)
        return false;
    std::int32_t size = 0;
    // The first call passes no buffer and just learns the size, which the second call needs to
    // fill format.
    if (parser.readChunk(mcifw::kChunkFormat, nullptr, &size) < 0 || size <= 0)
        return false;
    clip.format.resize(static_cast<std::size_t>(size));
    parser.readChunk(mcifw::kChunkFormat, clip.format.data(), &size);
    clip.clipParameters.resize(24);
    size = 24;
    if (parser.readChunk(mcifw::kChunkClipParameters, clip.clipParameters.data(), &size) < 0)
        return false;
    // This bit decides which data chunk is entered and how it is split: packets as the parser
    // delivers them, or planar data in pieces of a fixed size.
    const bool planar = (clip.clipParameters[4] & 2) != 0;
    if (parser.enterData(planar ? mcifw::kDataPlanar : mcifw::kDataPackets) != 0)
        return false;
    // A little-endian 16-bit value: bytes 20 03 give 0x0320, or 800. It is the planar piece size
    // unless the caller gave one, and is raised to at least 1 because a piece of 0 bytes would
    // make no progress.
    const std::uint32_t average = std::uint32_t(clip.clipParameters[16]) | clip.clipParameters[17] << 8;
    const std::int32_t cut = static_cast<std::int32_t>(planarPacketBytes ? planarPacketBytes : std::max(average, 1u));
    for (;;) {
        Bytes packet(65536);
        std::int32_t n = planar ? cut : static_cast<std::int32_t>(packet.size());
        const std::int32_t got = parser.readPacket(packet.data(), &n, -1);
        // The end of the data and a read error both end the list here; the packets read so far are
        // kept.
        if (got <= 0)
            break;
        packet.resize(static_cast<std::size_t>(got));
        clip.packets.push_back(std::move(packet));
    }
    return !clip.packets.empty();
}

// The array type demands a four-character id plus its terminator, of which the four characters are
// copied. Four zero bytes follow as the length, so a count of 3 gives 24 bytes.
Bytes emptyInfoItems(const char (&id)[5], std::uint32_t count)
{
    Bytes list;
    list.reserve(std::size_t{count} * 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        list.insert(list.end(), id, id + 4);
        list.insert(list.end(), 4, 0);
    }
    return list;
}

StreamServer::StreamServer(Options options) : o_(std::move(options)) {}

// run() counts a connection before serving it, so numbering starts at 1: with faultyConnection 2,
// the first client is served normally and the second meets the faults.
bool StreamServer::faulty() const { return o_.faultyConnection == 0 || connections_ == o_.faultyConnection; }

// Turns the percentages into packet indices, added to the sets that streamOne consults. This is
// done once per server, so later sessions repeat the same faults, and the same seed and packet
// count give the same draw.
void StreamServer::applyNetworkFaults()
{
    if (networkDrawn_ || (!o_.lossPercent && !o_.duplicatePercent && !o_.reorderPercent))
        return;
    networkDrawn_ = true;
    std::minstd_rand draw(o_.seed ? o_.seed : 1);
    // A percentage of 0 uses up no random number, so an unused kind of fault does not shift the
    // draws of the others.
    const auto hit = [&](unsigned percent) { return percent && draw() % 100 < percent; };
    const auto count = static_cast<std::uint32_t>(clip_->packets.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        // A packet gets at most one fault from this draw, and later kinds are drawn from what is
        // left: 50% loss with 50% duplication repeats about 25% of all packets. A swap needs a
        // following packet and is skipped if the one before is already swapped, because streamOne
        // cannot handle overlapping pairs.
        if (hit(o_.lossPercent))
            o_.drop.insert(i);
        else if (hit(o_.duplicatePercent))
            o_.duplicate.insert(i);
        else if (i + 1 < count && !o_.swapWithNext.count(i - 1) && hit(o_.reorderPercent))
            o_.swapWithNext.insert(i);
    }
}

StreamServer::~StreamServer() { stop(); }

namespace {

// A listening socket on 127.0.0.1 (port 0: any free one); its port, or 0.
std::uint16_t listenOnLoopback(std::uint16_t port, std::intptr_t& listener)
{
    socket_t l = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // Lets a new run bind the same port soon after an earlier one, while old connections may still
    // linger in the system.
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(l, 4) != 0) {
        closeSocket(l);
        return 0;
    }
    socklen_t length = sizeof at;
    // Reads the address back because with port 0 the system made the choice. listener is written
    // on success alone, so after a failure it keeps its -1.
    getsockname(l, reinterpret_cast<sockaddr*>(&at), &length);
    listener = static_cast<std::intptr_t>(l);
    return ntohs(at.sin_port);
}

}  // namespace

// The thread comes last since run() uses the sockets opened before it. A port of 0 from
// listenOnLoopback means that listening failed.
bool StreamServer::start()
{
    if (!socketsStart())
        return false;
    port_ = listenOnLoopback(o_.port, listener_);
    if (port_ == 0)
        return false;
    udp_ = static_cast<std::intptr_t>(udpFrom(o_.audioFrom));
    if (o_.multicastGroup) {
        // Sends group datagrams out through the loopback interface and has them looped back, so a
        // client on this host that joined there can receive them.
        in_addr loop{};
        loop.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(S(udp_), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&loop), sizeof loop);
        const unsigned char on = 1;
        setsockopt(S(udp_), IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<const char*>(&on), sizeof on);
    }
    // Without this option foreign_ stays -1, which is what streamOne tests before it sends a
    // stranger's datagrams.
    if (o_.foreignSender)
        foreign_ = static_cast<std::intptr_t>(udpFrom(0x7F000002));
    thread_ = std::thread([this] { run(); });
    return true;
}

// The thread is joined before the sockets are closed, as it may still be waiting on them. A second
// call finds no thread to join and no open socket, so calling this before the destructor does no
// harm.
void StreamServer::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (std::intptr_t* s : {&listener_, &udp_, &foreign_})
        if (*s != -1) {
            closeSocket(S(*s));
            *s = -1;
        }
}

// Returns a copy made under the lock, because serve() may be appending on the server thread at the
// same time.
std::vector<Received> StreamServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void StreamServer::run()
{
    const auto start = Clock::now();
    while (!stop_ && nowMs(start) < o_.deadlineMs) {
        // The short wait bounds how long stop() has to wait for this loop. Clients are served one
        // after another; a second one stays in the listen queue until serve() returns.
        if (!readable(S(listener_), 50))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        socket_t client = accept(S(listener_), reinterpret_cast<sockaddr*>(&peer), &length);
        if (client == kNoSocket)
            continue;
        // Unicast audio goes to this address, combined with the UDP port that the client names in
        // its transport message.
        peerAddress_ = ntohl(peer.sin_addr.s_addr);
        ++connections_;
        // closeAfterBytes is measured per connection, so the count and the cut flag must be reset
        // before serve() sends anything.
        bytesToClient_ = 0;
        cut_ = false;
        serve(static_cast<std::intptr_t>(client));
        closeSocket(client);
    }
    finished_ = true;
}

void StreamServer::serve(std::intptr_t client)
{
    const auto start = Clock::now();
    Bytes in;
    sessionChannel_ = 0;
    playing_ = false;
    udpPort_ = 0;
    while (!stop_ && nowMs(start) < o_.deadlineMs) {
        // While audio is playing the wait is short, so that streamDue is asked about every
        // millisecond and packets leave close to their due time.
        const int wait = playing_ ? 1 : 20;
        if (readable(S(client), wait)) {
            char buffer[4096];
            const auto n = recv(S(client), buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.insert(in.end(), buffer, buffer + n);
            // TCP keeps no frame boundaries, so one recv may bring half a frame or several. Whole
            // frames are taken from the front and the rest waits for more data. The header is
            // flags in the top 8 bits, channel in the lower 24, then the payload length: 01 00 04
            // 02 means flags 1, channel 1026.
            while (in.size() >= 8) {
                const std::uint32_t word = be32(in.data());
                const std::uint32_t length = be32(in.data() + 4);
                if (in.size() < 8 + length)
                    break;
                const Bytes payload(in.begin() + 8, in.begin() + 8 + length);
                in.erase(in.begin(), in.begin() + 8 + length);
                {
                    // Logged before it is handled, so received() also shows frames that are
                    // ignored and the one that triggers a close.
                    std::lock_guard lock(mutex_);
                    received_.push_back({word & 0xFFFFFF, static_cast<std::uint8_t>(word >> 24), payload});
                }
                // cut_ is tested as well because a reply sent by the handler may have used up the
                // byte budget while the handler itself returned true.
                if (!handleFrame(client, word & 0xFFFFFF, static_cast<std::uint8_t>(word >> 24), payload) || cut_)
                    return;
            }
        }
        if (playing_)
            streamDue(client);
        if (cut_)
            return;
    }
}

// Sends one frame, cutting it short when the byte budget runs out. After the cut, further frames
// of this connection are dropped, so callers need not check.
void StreamServer::sendFrame(std::intptr_t client, std::uint32_t channel, std::uint8_t flags, const Bytes& payload)
{
    Out f;
    f.u32((channel & 0xFFFFFF) | std::uint32_t(flags) << 24).u32(static_cast<std::uint32_t>(payload.size())).raw(payload);
    if (cut_)
        return;
    if (o_.closeAfterBytes >= 0 && faulty()) {
        const auto budget = static_cast<std::uint64_t>(o_.closeAfterBytes);
        const std::uint64_t sent = bytesToClient_;
        // With a budget of 100 and 90 bytes sent, a 30-byte frame shrinks to 10 and the connection
        // is cut. A frame that just reaches the budget goes out whole and still ends the
        // connection. The min keeps the subtraction from going below zero.
        if (sent + f.b.size() >= budget) {
            f.b.resize(static_cast<std::size_t>(budget - std::min(sent, budget)));
            cut_ = true;
        }
    }
    sendAll(S(client), f.b);
    bytesToClient_ += f.b.size();
}

void StreamServer::sendMessage(std::intptr_t client, std::uint32_t channel, const Bytes& message)
{
    if (o_.unknownChannelFrames)
        sendFrame(client, 777000, 0x01, Bytes{1, 2, 3});
    const std::size_t parts = static_cast<std::size_t>(std::max(1, o_.fragments));
    // Rounds up so that the parts cover the message: 10 bytes in 3 parts go as 4, 4 and 2. With
    // more parts than bytes the last ones are empty, yet the final one still carries flag 0x01,
    // which marks the end of the message.
    const std::size_t step = (message.size() + parts - 1) / parts;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        const std::size_t n = std::min(step, message.size() - at);
        sendFrame(client, channel, i + 1 == parts ? 0x01 : 0x00,
                  Bytes(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n)));
        at += n;
    }
}

// Treats each frame's payload as one message that starts with its type. False asks serve() to end
// the connection; ignored and unknown messages return true.
bool StreamServer::handleFrame(std::intptr_t client, std::uint32_t channel, std::uint8_t flags, const Bytes& payload)
{
    if (flags & 0x08 || payload.size() < 4)
        return true;  // channel opens; closes carry no message
    const std::uint32_t type = be32(payload.data());
    // Comes before the dispatch, so the connection closes without an answer to that message. A
    // closeOnMessage of 0 turns this off.
    if (o_.closeOnMessage && type == o_.closeOnMessage && faulty()) {
        cut_ = true;
        return false;
    }
    // This channel must be handled first, because type 1 is a greeting here but an open request on
    // other channels.
    if (channel == 1026) {
        if (type == 1)
            sendMessage(client, 1026, o_.helloStatus ? Out().u32(2).u32(o_.helloStatus).b : Out().u32(1).u32(0).b);
        return true;
    }
    switch (type) {
    case 1: {  // open
        // Kept for later, as audio sent inside the TCP connection goes out on the channel that the
        // open request came in on.
        sessionChannel_ = channel;
        if (o_.silentOpen || payload.size() < 65)
            return true;
        if (o_.openReplyDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(o_.openReplyDelayMs));
        if (o_.openStatus) {
            sendMessage(client, channel, Out().u32(2003).u32(o_.openStatus).b);
            if (o_.closeAfterStatus)
                sendFrame(client, channel, 0x02, {});
            return true;
        }
        std::string url(reinterpret_cast<const char*>(payload.data()) + 64);
        const std::size_t slash = url.find('/', 7);
        const auto found = o_.clips.find(slash == std::string::npos ? "" : url.substr(slash + 1));
        if (found == o_.clips.end()) {
            sendMessage(client, channel, Out().u32(2003).u32(404).b);
            return true;
        }
        // Must be set before applyNetworkFaults, which reads the packet count through it. The
        // pointer leads into o_.clips and stays valid as long as that map entry does.
        clip_ = &found->second;
        applyNetworkFaults();
        Out reply;
        reply.u32(2000).u32(o_.version).u32(o_.flags).u16(o_.rtpBase).u16(5).u32(o_.multicastGroup);
        reply.u16(o_.multicastPort).u16(o_.unicastNotAvailable ? 1 : 0);
        sendMessage(client, channel, reply.b);
        // The client gets both records without asking, right after the open reply. They share the
        // 2013 layout of an info answer, with 0 in place of a request number.
        for (std::uint32_t kind : {1u, 2u}) {
            const Bytes& data = kind == 1 ? clip_->format : clip_->clipParameters;
            sendMessage(client, channel,
                        Out().u32(2013).u32(0).u32(2).u32(kind).u32(0).u32(std::uint32_t(data.size())).raw(data).b);
        }
        // The header announces 16,777,216 bytes and nothing follows. It bypasses sendFrame, which
        // would write the true length and count the bytes against the budget.
        if (o_.badLength)
            sendAll(S(client), Out().u32(channel | 0x01000000).u32(16u << 20).b);
        return true;
    }
    case 2012: {  // info request
        if ((o_.silentInfo && faulty()) || payload.size() < 8)
            return true;
        // Echoed in the answer or the refusal, so the client can match it to its request.
        const std::uint32_t request = be32(payload.data() + 4);
        if (o_.refuseInfo)
            sendMessage(client, channel, Out().u32(2014).u32(request).u32(2).u32(3).u32(0).b);
        else if (clip_)
            sendMessage(client, channel,
                        Out().u32(2013).u32(request).u32(2).u32(3).u32(0).u32(std::uint32_t(clip_->infoList.size()))
                            .raw(clip_->infoList).b);
        return true;
    }
    case 4:  // transport
        if (payload.size() >= 12) {
            // A port of 0 keeps the audio inside the TCP connection unless a multicast group is
            // set. RTP is used if the client asks for it or the session flags have bit 4 set.
            udpPort_ = be16(payload.data() + 8);
            rtp_ = be16(payload.data() + 10) != 0 || (o_.flags & 4);
        }
        return true;
    case 6:  // packet size
        if (clip_ && o_.multicastFeed && o_.multicastGroup)
            startStream(0, 0);
        return true;
    case 2:  // play
        if (clip_ && payload.size() >= 12) {
            startStream(be32(payload.data() + 4), be32(payload.data() + 8));
            // These go out before any real audio, since streaming starts when serve() gets control
            // back. Each carries a single zero byte.
            for (std::uint32_t i = 0; i < o_.oldPacketsBeforePlay && udpPort_ == 0 && !o_.multicastGroup; ++i)
                sendMessage(client, sessionChannel_, Out().u32(2004).u16(static_cast<std::uint16_t>(5 + i)).raw(Bytes{0}).b);
        }
        return true;
    case 3: playing_ = false; return true;  // stop
    default: return true;                   // packet size, statistics: logged only
    }
}

// last is inclusive, and 0 means up to the end: a clip of 50 packets gets last_ 49. Clearing sent_
// restarts the numbering, and dueMs_ 0 makes streamDue send the first packet at once.
void StreamServer::startStream(std::uint32_t first, std::uint32_t last)
{
    next_ = first;
    last_ = last == 0 ? static_cast<std::uint32_t>(clip_->packets.size()) - 1 : last;
    sent_ = 0;
    dueMs_ = 0;
    playing_ = true;
}

void StreamServer::sendDatagram(std::intptr_t from, const Bytes& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // A multicast group takes precedence over the client's own address and port.
    to.sin_addr.s_addr = htonl(o_.multicastGroup ? o_.multicastGroup : peerAddress_);
    to.sin_port = htons(o_.multicastGroup ? o_.multicastPort : udpPort_);
    sendto(S(from), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0,
           reinterpret_cast<sockaddr*>(&to), sizeof to);
    ++datagramsSent_;
}

void StreamServer::streamDue(std::intptr_t client)
{
    // One fixed origin for all calls, so that a dueMs_ stored by one call can be compared with the
    // time in the next.
    static const auto epoch = Clock::now();
    const std::uint64_t now = nowMs(epoch);
    if (dueMs_ == 0)
        dueMs_ = now;
    if (now < dueMs_)
        return;
    std::size_t bytes = 0;
    for (std::uint32_t b = 0; b < std::max(1u, o_.burst); ++b) {
        // Checked before each packet of a burst, so a burst stops at the end of the range. The
        // session stays open and can take another play request.
        if (next_ > last_ || next_ >= clip_->packets.size()) {
            playing_ = false;
            return;
        }
        // Keeps the size of the latest packet alone, so a burst of 5 is followed by the pause for
        // one packet, which makes it about five times real time.
        bytes = streamOne(client);
    }
    // Real time: a packet's share of the format's byte rate, a burst at once.
    const std::uint32_t rate = clip_->format.size() >= 12
                                   ? std::uint32_t(clip_->format[8]) | clip_->format[9] << 8 | clip_->format[10] << 16
                                   : 0;
    // Adds to the previous due time rather than to now, so small delays do not pile up. 1000 bytes
    // at 8000 bytes per second give 125 ms; the minimum of 1 keeps time moving, and 20 ms stands
    // in when no rate is known.
    dueMs_ += o_.intervalMs ? o_.intervalMs : rate ? std::max<std::uint64_t>(1, bytes * 1000 / rate) : 20;
}

std::size_t StreamServer::streamOne(std::intptr_t client)
{
    // With 3 in swapWithNext, position 3 sends packet 4 and position 4 sends packet 3. This holds
    // for separate pairs; with both 3 and 4 in the set, packet 4 would go out twice and 3 not at
    // all.
    std::uint32_t index = next_;
    if (o_.swapWithNext.count(index) && index + 1 <= last_)
        index = next_ + 1;
    else if (next_ > 0 && o_.swapWithNext.count(next_ - 1) && !o_.swapWithNext.count(next_))
        index = next_ - 1;
    const Bytes& packet = clip_->packets[index];
    // The number follows the packet, not the order of sending, so a swap shows up as numbers out
    // of order and a loss as a gap. A play from packet 10 gives packet 12 firstSequence + 2,
    // wrapping after 65535.
    const auto sequence = static_cast<std::uint16_t>(o_.firstSequence + (index - (next_ - sent_)));
    const int copies = o_.drop.count(index) ? 0 : o_.duplicate.count(index) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
        if (udpPort_ == 0 && !o_.multicastGroup) {
            sendMessage(client, sessionChannel_, Out().u32(2004).u16(sequence).raw(packet).b);
            continue;
        }
        if (o_.noDatagrams)
            continue;
        Out d;
        // The 12-byte RTP header: version 2 with payload type 0, the sequence number shifted by
        // rtpBase, a timestamp growing by 160 per packet, and a fixed source id. Without RTP the
        // two-byte number is the whole header.
        if (rtp_)
            d.u16(0x8000).u16(static_cast<std::uint16_t>(sequence + o_.rtpBase)).u32(index * 160).u32(0x51C0FFEE);
        else
            d.u16(sequence);
        d.raw(packet);
        if (o_.shortDatagramFirst && sent_ == 0 && c == 0)
            sendDatagram(udp_, Bytes{1});
        if (o_.oversizedDatagramBytes) {
            // Numbered as the packet: taken whole, it would stand in its place.
            Bytes big(o_.oversizedDatagramBytes, 0x33);
            big[0] = d.b[0];
            big[1] = d.b[1];
            sendDatagram(udp_, big);
            if (foreign_ != -1)
                sendDatagram(foreign_, big);
        }
        // Sent ahead of the real datagram, with a number 1000 higher and filler of the same size,
        // so a client that ignores the sender's address would take it for audio.
        if (foreign_ != -1) {
            Out bogus;
            bogus.u16(static_cast<std::uint16_t>(sequence + 1000)).raw(Bytes(packet.size(), 0x55));
            sendDatagram(foreign_, bogus.b);
        }
        sendDatagram(udp_, d.b);
    }
    // Dropped packets count here too, and their size is still returned, so a loss leaves a pause
    // in the stream instead of pulling the next packet forward.
    ++packetsSent_;
    ++next_;
    ++sent_;
    return packet.size();
}

StreamProxy::StreamProxy(std::uint16_t targetPort, std::uint32_t deadlineMs)
    : target_(targetPort), deadlineMs_(deadlineMs)
{
}

StreamProxy::~StreamProxy() { stop(); }

bool StreamProxy::start()
{
    if (!socketsStart())
        return false;
    // Port 0 lets the system choose, so the proxy does not collide with the server it relays to;
    // clients learn the port from port().
    port_ = listenOnLoopback(0, listener_);
    if (port_ == 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void StreamProxy::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ != -1) {
        closeSocket(S(listener_));
        listener_ = -1;
    }
}

void StreamProxy::run()
{
    const auto start = Clock::now();
    while (!stop_ && nowMs(start) < deadlineMs_) {
        if (!readable(S(listener_), 50))
            continue;
        socket_t client = accept(S(listener_), nullptr, nullptr);
        if (client == kNoSocket)
            continue;
        // Counted before the target is contacted, so a connection that could not be relayed is
        // included.
        ++connections_;
        relay(static_cast<std::intptr_t>(client));
        closeSocket(client);
    }
}

void StreamProxy::relay(std::intptr_t client)
{
    socket_t server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a refusal relay returns without a byte sent, and run() closes the client, which sees its
    // connection end.
    if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closeSocket(server);
        return;
    }
    const auto start = Clock::now();
    const socket_t ends[2] = {S(client), server};
    while (!stop_ && nowMs(start) < deadlineMs_) {
        // Built anew on each pass, because select overwrites the set and may change the timeout.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(ends[0], &set);
        FD_SET(ends[1], &set);
        timeval tv{0, 50000};
        if (select(static_cast<int>(std::max(ends[0], ends[1])) + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!FD_ISSET(ends[i], &set))
                continue;
            char buffer[4096];
            const auto n = recv(ends[i], buffer, sizeof buffer, 0);
            // 1 - i is the opposite end. Data is forwarded only after recv delivered some; a close
            // or error on either side ends the relay for both directions.
            open = n > 0 && sendAll(ends[1 - i], Bytes(buffer, buffer + n));
            if (n > 0)
                bytes_ += static_cast<std::uint64_t>(n);
        }
        if (!open)
            break;
    }
    // Closes the end opened here; the client's socket belongs to run().
    closeSocket(server);
}

}  // namespace streamserver
