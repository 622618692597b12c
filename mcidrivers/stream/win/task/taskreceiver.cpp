// The task's datagram receiver (see taskreceiver.h).
#include "taskreceiver.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

#include "clipmath.h"
#include "mmtask.h"

namespace {

constexpr char kSettings[] = "mcistream";
constexpr int kPortTries = 300;

long ProfileNumber(const char* key, const char* fallback)
{
    char text[32] = {};
    GetProfileStringA(kSettings, key, fallback, text, sizeof text);
    return std::atol(text);
}

std::atomic<PortDraw> portDraw{nullptr};

unsigned DrawPort()
{
    const PortDraw draw = portDraw.load();
    return draw ? draw() : SystemPortDraw();
}

}  // namespace

void SetPortDraw(PortDraw draw) { portDraw = draw; }

unsigned SystemPortDraw()
{
    // One generator for the process, seeded from the system's random source:
    // a thread's own rand() would start from the same seed in every task.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    const std::lock_guard<std::mutex> hold(lock);
    return static_cast<unsigned>(generator());
}

TaskReceiver::TaskReceiver(MmTask& task, u_long localAddress)
    : task_(task), localAddress_(localAddress), senders_{}
{
    senders_.allow(task.Setup().serverAddress);
    senders_.allow(task.Setup().proxyAddress);
}

bool TaskReceiver::BindUnicast()
{
    if (task_.Setup().udpPort >= 1)
        return Bind(static_cast<u_short>(task_.Setup().udpPort), INADDR_ANY);
    const long base = ProfileNumber("UDP port", "-1");
    const long range = ProfileNumber("UDP port range", "-1");
    const auto choose = [&] { return static_cast<u_short>(mcistream::chooseUdpPort(base, range, DrawPort())); };
    for (int i = 0; i < kPortTries; ++i) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(choose());
        // Tried quietly; only the last failure is shown.
        if (bind(Handle(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0)
            return true;
    }
    return Bind(choose(), INADDR_ANY);
}

bool TaskReceiver::Setup(HWND notify, bool multicast)
{
    const TaskSetup& s = task_.Setup();
    rtp_ = GetProfileIntA(kSettings, "RTP", 0) != 0;
    if (s.rtpMandatory)
        rtp_ = true;
    if (s.live)
        rtp_ = s.rtpMandatory;
    multicast_ = multicast;
    if (!Create())
        return false;
    if (multicast_) {
        if (!Bind(s.multicastPort, INADDR_ANY) || !JoinGroup(s.multicastGroup, localAddress_))
            return false;
    } else if (!BindUnicast()) {
        return false;
    }
    return AsyncSelect(kEventRead, notify);
}

void TaskReceiver::OnReceive(int error)
{
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int got = RecvFrom(buffer_.data(), static_cast<int>(buffer_.size()), &from, &fromLength);
    const bool read = got != SOCKET_ERROR || LastWinSockError() != WSAEWOULDBLOCK;
    Take(got, from);
    if (read)
        ++datagrams_;
}

void TaskReceiver::Take(int got, const sockaddr_in& from)
{
    // A group's feed may come from any host; a unicast session's only from
    // its server (or the proxy). The sender is judged first, whatever the
    // receive gave; a failed receive (a datagram too large for any packet)
    // is dropped without a word.
    if (!multicast_ && !senders_.accepts(from.sin_addr.s_addr)) {
        ++refused_;
        return;
    }
    if (got == SOCKET_ERROR || got < 0) {
        ++failed_;
        return;
    }
    const auto datagram =
        mcistream::parseDatagram(std::span(buffer_.data(), static_cast<std::size_t>(got)), rtp_, task_.Setup().rtpBaseSequence);
    if (!datagram)
        return;
    if (task_.State() == kTaskIdle && task_.Player())
        task_.Player()->PacketIn(datagram->payload.data(), static_cast<DWORD>(datagram->payload.size()),
                                 datagram->sequence);
}
