// A stand-in streaming server on loopback: it speaks the session protocol
// over the framed TCP connection, serves TQAF clips as audio datagrams (UDP,
// RTP, multicast) or inside the protocol (TCP), paced in real time or by a
// fixed interval, and misbehaves on request. Every run ends by its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace streamserver {

using Bytes = std::vector<std::uint8_t>;

struct Clip {
    Bytes format;          // WAVEFORMATEX with its extra bytes
    Bytes clipParameters;  // the 24-byte record
    std::vector<Bytes> packets;
    Bytes infoList;        // INFO subchunks, for info requests
};
// Packets of a TQAF file (planar data cut into packets of `planarPacketBytes`).
bool loadTqaf(const Bytes& file, Clip& clip, std::uint32_t planarPacketBytes = 0);

struct Options {
    std::uint16_t port = 0;  // 0: any free port
    std::uint32_t deadlineMs = 30000;
    std::map<std::string, Clip> clips;  // by the URL's path after the port
    // Session parameters of the open reply.
    std::uint32_t version = 1;
    std::uint32_t flags = 0;
    std::uint16_t rtpBase = 0;
    std::uint32_t multicastGroup = 0;  // host order, 0: none
    std::uint16_t multicastPort = 0;
    bool unicastNotAvailable = false;
    // Where audio datagrams leave from (host order): another address is a
    // feed sent by another host.
    std::uint32_t audioFrom = 0x7F000001;
    // Multicast audio flows without a play request, once the client has
    // told its packet size (it has joined the group by then).
    bool multicastFeed = false;
    // Faults of the protocol.
    std::uint32_t helloStatus = 0;    // nonzero: a status on the control channel, not the accept
    std::uint32_t openStatus = 0;     // nonzero: TQSP_STATUS instead of the open reply
    bool closeAfterStatus = false;    // then the session channel is closed (flag 0x02)
    bool silentOpen = false;          // no answer to TQSP_OPEN
    std::uint32_t openReplyDelayMs = 0;  // the answer to TQSP_OPEN comes this late
    bool silentInfo = false;          // no answer to info requests
    bool refuseInfo = false;
    int fragments = 1;                // frames per message
    bool unknownChannelFrames = false;  // a frame for a channel nobody opened before each message
    bool badLength = false;           // after the replies, a frame announcing 16 MiB
    // Faults of the audio.
    std::uint32_t intervalMs = 0;     // 0: real time
    std::uint16_t firstSequence = 0;
    std::set<std::uint32_t> drop;     // packet indices
    std::set<std::uint32_t> duplicate;
    std::set<std::uint32_t> swapWithNext;
    bool shortDatagramFirst = false;
    bool foreignSender = false;       // each datagram also from 127.0.0.2, numbered ahead
    std::uint32_t oldPacketsBeforePlay = 0;  // TCP: this many packets numbered 5, 6, ... first
    bool noDatagrams = false;         // audio over UDP is never sent (a firewall); TCP audio flows

    // Hostile: a server that lies, stalls or closes, and a network that
    // loses, repeats, reorders or floods.
    std::uint32_t faultyConnection = 0;  // 0: silentInfo and the closes below hold for every connection; N: the Nth only
    std::int64_t closeAfterBytes = -1;   // the connection closes once this many bytes went to the client, inside a frame
    std::uint32_t closeOnMessage = 0;    // the connection closes when a message of this type arrives
    std::uint32_t oversizedDatagramBytes = 0;  // each packet comes after a datagram this large (from 127.0.0.2 too
                                               // with foreignSender)
    std::uint32_t burst = 1;             // packets sent at each due time: above 1, a flood faster than real time
    // A bad network, drawn per packet from `seed`: lost, sent twice, or held
    // back behind the next one.
    unsigned lossPercent = 0;
    unsigned duplicatePercent = 0;
    unsigned reorderPercent = 0;
    std::uint32_t seed = 1;
};

// `count` INFO items of the id with no data (8 bytes each): a huge list.
Bytes emptyInfoItems(const char (&id)[5], std::uint32_t count);

struct Received {
    std::uint32_t channel;
    std::uint8_t flags;
    Bytes payload;
};

class StreamServer {
public:
    explicit StreamServer(Options options);
    ~StreamServer();
    bool start();
    void stop();
    std::uint16_t port() const { return port_; }
    std::vector<Received> received() const;
    std::uint32_t packetsSent() const { return packetsSent_.load(); }
    // Audio datagrams sent, from any address: copies and strangers' too.
    std::uint32_t datagramsSent() const { return datagramsSent_.load(); }
    // Bytes sent to the client of the latest connection, and connections taken.
    std::uint64_t bytesToClient() const { return bytesToClient_.load(); }
    std::uint32_t connections() const { return connections_.load(); }
    bool finished() const { return finished_.load(); }

private:
    void run();
    void serve(std::intptr_t client);
    bool handleFrame(std::intptr_t client, std::uint32_t channel, std::uint8_t flags, const Bytes& payload);
    void sendMessage(std::intptr_t client, std::uint32_t channel, const Bytes& message);
    void sendFrame(std::intptr_t client, std::uint32_t channel, std::uint8_t flags, const Bytes& payload);
    void streamDue(std::intptr_t client);
    // Sends the next packet as the faults say; its size.
    std::size_t streamOne(std::intptr_t client);
    void startStream(std::uint32_t first, std::uint32_t last);
    // Whether the hostile faults hold for this connection.
    bool faulty() const;
    void sendDatagram(std::intptr_t from, const Bytes& datagram);
    void applyNetworkFaults();

    Options o_;
    std::uint16_t port_ = 0;
    std::intptr_t listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint32_t> packetsSent_{0};
    std::atomic<std::uint32_t> datagramsSent_{0};
    std::atomic<std::uint64_t> bytesToClient_{0};
    std::atomic<std::uint32_t> connections_{0};
    bool cut_ = false;  // the connection was closed by a fault
    bool networkDrawn_ = false;
    mutable std::mutex mutex_;
    std::vector<Received> received_;

    // The session of the connection being served.
    std::uint32_t sessionChannel_ = 0;
    const Clip* clip_ = nullptr;
    std::uint16_t udpPort_ = 0;
    bool rtp_ = false;
    std::uint32_t peerAddress_ = 0;
    bool playing_ = false;
    std::uint32_t next_ = 0, last_ = 0, sent_ = 0;
    std::uint64_t dueMs_ = 0;
    std::intptr_t udp_ = -1, foreign_ = -1;
};

// Proxy mode: takes connections on its own port and relays each, both ways,
// to the server on `targetPort`.
class StreamProxy {
public:
    StreamProxy(std::uint16_t targetPort, std::uint32_t deadlineMs = 30000);
    ~StreamProxy();
    bool start();
    void stop();
    std::uint16_t port() const { return port_; }
    std::uint32_t connections() const { return connections_.load(); }
    std::uint64_t bytesRelayed() const { return bytes_.load(); }

private:
    void run();
    void relay(std::intptr_t client);

    std::uint16_t target_;
    std::uint32_t deadlineMs_;
    std::uint16_t port_ = 0;
    std::intptr_t listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> connections_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace streamserver
