// The server connection's socket side (see channelmux.h).
#include "channelmux.h"

#include "sessionerror.h"

namespace {
// Joins socket notices to the multiplexer core. Connect starts a connection without waiting,
// OnConnect then asks for read, write and close notices, and each of those goes to core_, which
// moves bytes through receive and send. Every notice handler first makes a Dispatch, so the
// controller is held until the handler is done.
constexpr long kConnectedEvents = kEventRead | kEventWrite | kEventClose;
}

ChannelMux::~ChannelMux() { CloseAll(); }

bool ChannelMux::Connect(HWND owner, u_long address, u_short port)
{
    if (address == INADDR_NONE)
        return true;
    owner_ = owner;
    // AsyncSelect must precede the connect: it makes the socket non-blocking and creates the
    // notifier window that PostEvent needs below.
    if (!Create() || !Bind(0, INADDR_ANY) || !AsyncSelect(kEventConnect, owner))
        return false;
    // Requests are small frames sent one after another (stop, then play):
    // waiting for the previous one's acknowledgement would hold each back.
    const BOOL noDelay = TRUE;
    setsockopt(Handle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    core_.setWriteBlocked(true);
    if (SocketBase::Connect(address, port) == SOCKET_ERROR) {
        if (LastWinSockError() != WSAEWOULDBLOCK) {
            // An immediate failure is also posted, so the session hears of it through OnConnect,
            // as with a late one.
            PostEvent(kEventConnect, LastWinSockError());
            return false;
        }
    } else {
        PostEvent(kEventConnect, 0);
    }
    return true;
}

void ChannelMux::OnConnect(int error)
{
    const Dispatch dispatch(*this);
    if (error == 0)
        AsyncSelect(kConnectedEvents, owner_);
    else
        session_.onConnectionError(mcistream::kSessionErrorConnect);
}

void ChannelMux::OnSend(int error)
{
    const Dispatch dispatch(*this);
    core_.onSend(error);
}

void ChannelMux::OnReceive(int error)
{
    const Dispatch dispatch(*this);
    core_.onReceive(error);
}

void ChannelMux::ReadWhatArrived()
{
    // More than the socket's receive buffer holds: what came before the call.
    constexpr std::size_t kBudget = 1 << 20;
    const Dispatch dispatch(*this);
    core_.readWhatArrived(kBudget);
}

void ChannelMux::OnClose(int error)
{
    const Dispatch dispatch(*this);
    // Closed before the core is told, so suspendNotices and resumeNotices find no handle and do
    // nothing.
    Close();
    core_.onClose();
}

void ChannelMux::CloseAll()
{
    // The core goes first, while the socket is still open.
    core_.closeAll();
    Close();
}

long ChannelMux::receive(std::uint8_t* into, std::size_t bytes)
{
    const int got = Receive(into, static_cast<int>(bytes));
    if (got != SOCKET_ERROR)
        return got;
    return LastWinSockError() == WSAEWOULDBLOCK ? mcistream::kIoWouldBlock : mcistream::kIoError;
}

long ChannelMux::send(const std::uint8_t* from, std::size_t bytes)
{
    const int sent = Send(from, static_cast<int>(bytes));
    if (sent != SOCKET_ERROR)
        return sent;
    return LastWinSockError() == WSAEWOULDBLOCK ? mcistream::kIoWouldBlock : mcistream::kIoError;
}

void ChannelMux::suspendNotices()
{
    // An empty event mask stops new notices; ones already queued still arrive.
    if (Handle() != INVALID_SOCKET && Notifier())
        WSAAsyncSelect(Handle(), Notifier(), 0, 0);
}

void ChannelMux::resumeNotices()
{
    // Selecting again also makes WinSock announce data that is already waiting.
    if (Handle() != INVALID_SOCKET && Notifier())
        AsyncSelect(kConnectedEvents, owner_);
}
