// Sockets and their notifier windows (see sockets.h).
#include "sockets.h"

#include <atomic>
#include <cstdio>

namespace {

// Turns WinSock's window messages into virtual calls on the socket. AsyncSelect creates a hidden
// child window on first use, and NotifierWndProc finds the socket through a pointer kept in that
// window. PostEvent queues the same kinds of notice by hand, and Close removes the window before
// it closes the socket. The calls that go through Record leave their outcome in LastWinSockError.
std::atomic<int> notifierId{1};

// Stores the outcome of a socket call as the last WinSock error.
int Record(int result)
{
    // Success stores 0, so a code left by an earlier call can't be taken for this one's.
    SetLastWinSockError(result == SOCKET_ERROR ? WSAGetLastError() : 0);
    return result;
}

}  // namespace

LRESULT CALLBACK NotifierWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_CREATE has stored it, and again after WM_DESTROY.
    auto* socket = reinterpret_cast<SocketBase*>(GetWindowLongPtrA(window, 0));
    switch (message) {
    case WM_CREATE: {
        // This is the pointer AsyncSelect passed as the last argument of CreateWindowExA.
        socket = static_cast<SocketBase*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(socket));
        socket->notifier_ = window;
        return 0;
    }
    case WM_DESTROY:
        // The window also dies with its owner, being a child; clearing the handle lets a later
        // AsyncSelect make a new one.
        if (socket)
            socket->notifier_ = nullptr;
        SetWindowLongPtrA(window, 0, 0);
        return 0;
    case MSG_SOCKET_EVENT: {
        if (!socket)
            return 0;
        // The low word is the event and the high word the error: 16 with 10061 becomes
        // OnConnect(10061). The socket isn't touched after its handler returns, since the handler
        // may have led to its being freed.
        const int error = HIWORD(lParam);
        switch (LOWORD(lParam)) {
        case kEventRead: socket->OnReceive(error); break;
        case kEventWrite: socket->OnSend(error); break;
        case kEventAccept: socket->OnAccept(error); break;
        case kEventConnect: socket->OnConnect(error); break;
        case kEventClose: socket->OnClose(error); break;
        case kEvent80: socket->OnEvent80(error); break;
        default: break;
        }
        return 0;
    }
    // Posted by PostEvent, which relies on this message being MSG_SOCKET_EVENT + 1 and the write
    // one + 2.
    case MSG_SOCKET_READ:
        if (socket)
            socket->OnReceive(HIWORD(lParam));
        return 0;
    case MSG_SOCKET_WRITE:
        if (socket)
            socket->OnSend(HIWORD(lParam));
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool RegisterNotifierClass()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifierWndProc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = NetModule();
    wc.lpszClassName = kNotifierClass;
    // A class left registered earlier is as good as a new one.
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void UnregisterNotifierClass() { UnregisterClassA(kNotifierClass, NetModule()); }

SocketBase::~SocketBase() { Close(); }

bool SocketBase::Create()
{
    socket_ = socket(AF_INET, type_, 0);
    Record(socket_ == INVALID_SOCKET ? SOCKET_ERROR : 0);
    if (socket_ == INVALID_SOCKET) {
        ShowWinSockError("Can't create socket");
        return false;
    }
    return true;
}

bool SocketBase::Close()
{
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (socket_ == INVALID_SOCKET)
        return true;
    if (notifier_) {
        // Notices are cancelled and the window destroyed first, so no handler runs for a closed
        // handle. DestroyWindow works only on the thread that created the window, which ties Close
        // to that thread.
        WSAAsyncSelect(socket_, notifier_, 0, 0);
        DestroyWindow(notifier_);
        notifier_ = nullptr;
    }
    const bool closed = Record(closesocket(socket_)) != SOCKET_ERROR;
    if (!closed)
        ShowWinSockError("Can't destroy socket");
    // Forgotten even when closesocket failed, so the close is not tried twice.
    socket_ = INVALID_SOCKET;
    return closed;
}

bool SocketBase::Bind(u_short port, u_long address)
{
    const BOOL reuse = TRUE;
    // Has to come before bind, which is where address reuse takes effect.
    if (Record(setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse)) ==
        SOCKET_ERROR) {
        ShowWinSockError("Can't force socket reuse address");
        return false;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = address;
    if (Record(bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at)) == SOCKET_ERROR) {
        in_addr a;
        a.s_addr = address;
        ShowWinSockError("Can't bind port %u on %s", static_cast<unsigned>(port), inet_ntoa(a));
        return false;
    }
    return true;
}

int SocketBase::Send(const void* buffer, int length)
{
    const int sent = Record(send(socket_, static_cast<const char*>(buffer), length, 0));
    // Would-block is the normal answer of a non-blocking socket with a full buffer, so it raises
    // no box.
    if (sent == SOCKET_ERROR && LastWinSockError() != WSAEWOULDBLOCK)
        ShowWinSockError("Can't send %d bytes", length);
    return sent;
}

int SocketBase::Receive(void* buffer, int length)
{
    // A closed socket reads as 0 bytes, the same as a connection the peer has ended.
    if (socket_ == INVALID_SOCKET)
        return 0;
    const int got = Record(recv(socket_, static_cast<char*>(buffer), length, 0));
    if (got == SOCKET_ERROR && LastWinSockError() != WSAEWOULDBLOCK)
        ShowWinSockError("Can't recv %d bytes", length);
    return got;
}

int SocketBase::Connect(u_long address, u_short port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    return Record(connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

bool SocketBase::AsyncSelect(long events, HWND owner)
{
    // A later call keeps the window and ignores owner; only the event mask changes.
    if (!notifier_) {
        CreateWindowExA(0, kNotifierClass, "", WS_CHILD, 0, 0, 0, 0, owner,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(notifierId++)), NetModule(), this);
        if (!notifier_) {
            SetLastWinSockError(10000);
            ShowWinSockError("Can't create notifier window");
            return false;
        }
    }
    // The new mask replaces the old one: ChannelMux goes from 16 (connect) to 1 + 2 + 32 = 35.
    if (Record(WSAAsyncSelect(socket_, notifier_, MSG_SOCKET_EVENT, events)) == SOCKET_ERROR) {
        ShowWinSockError("Can't register notifier");
        return false;
    }
    return true;
}

bool SocketBase::PeekPending(long event) const
{
    MSG msg;
    // Needs a notifier window, since PeekMessage with a null window would look at the whole
    // thread's messages. Hand-posted reads and writes have their own message numbers and are
    // looked for first.
    const UINT own = event == kEventRead ? MSG_SOCKET_READ : MSG_SOCKET_WRITE;
    if ((event == kEventRead || event == kEventWrite) && PeekMessageA(&msg, notifier_, own, own, PM_NOREMOVE))
        return true;
    // Looks at the first queued notice only, and matches it only with a zero error word: a read
    // without error has lParam 1.
    return PeekMessageA(&msg, notifier_, MSG_SOCKET_EVENT, MSG_SOCKET_EVENT, PM_NOREMOVE) && msg.lParam == event;
}

void SocketBase::PostEvent(long event, int error)
{
    // One queued notice is enough, so a duplicate is dropped together with its error.
    if (!notifier_ || PeekPending(event))
        return;
    // A read goes out as MSG_SOCKET_EVENT + 1 and a write as + 2; a connect keeps the base number
    // and is told apart by the 16 in lParam.
    const UINT message = MSG_SOCKET_EVENT + (event == kEventRead || event == kEventWrite ? event : 0);
    PostMessageA(notifier_, message, static_cast<WPARAM>(socket_), MAKELPARAM(event, error));
}

u_short SocketBase::LocalPort() const
{
    sockaddr_in at{};
    int length = sizeof at;
    // 0 stands for failure; after Bind with port 0 this tells which port the system chose.
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &length) == SOCKET_ERROR)
        return 0;
    return ntohs(at.sin_port);
}

int UdpSocket::RecvFrom(void* buffer, int length, sockaddr_in* from, int* fromLength)
{
    return Record(
        recvfrom(Handle(), static_cast<char*>(buffer), length, 0, reinterpret_cast<sockaddr*>(from), fromLength));
}

MulticastSocket::~MulticastSocket()
{
    // Runs before the base destructor closes the socket, so the handle is still valid for leaving.
    if (IsMember())
        LeaveGroup(group_, interface_);
}

bool MulticastSocket::JoinGroup(u_long group, u_long interfaceAddress)
{
    // The order is that of ip_mreq: group first, then interface.
    const u_long request[2] = {group, interfaceAddress};
    if (Record(setsockopt(Handle(), IPPROTO_IP, kIpAddMembership, reinterpret_cast<const char*>(request),
                          sizeof request)) == SOCKET_ERROR) {
        ShowWinSockError("Tunedeck failed to join multicast group");
        return false;
    }
    // Remembered only after success, so IsMember and the destructor go by a real membership. A
    // second join overwrites the first.
    group_ = group;
    interface_ = interfaceAddress;
    return true;
}

bool MulticastSocket::LeaveGroup(u_long group, u_long interfaceAddress)
{
    const u_long request[2] = {group, interfaceAddress};
    const bool left = Record(setsockopt(Handle(), IPPROTO_IP, kIpDropMembership,
                                        reinterpret_cast<const char*>(request), sizeof request)) != SOCKET_ERROR;
    // Cleared even when the system refused, so the destructor does not try again.
    group_ = 0;
    interface_ = 0;
    return left;
}
