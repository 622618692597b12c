// The socket family of the network driver: every socket reports readiness
// by window message to a hidden notifier window of its own, which calls the
// socket's handler on the thread that owns the window.
#pragma once

#include <windows.h>
#include <winsock.h>

#include <cstdint>

#include "winsockstart.h"

// WinSock 1.1 option numbers of multicast membership.
inline constexpr int kIpAddMembership = 5;
inline constexpr int kIpDropMembership = 6;
// Event bits of WSAAsyncSelect as WinSock 1.1 numbers them.
inline constexpr long kEventRead = 1, kEventWrite = 2, kEventAccept = 8, kEventConnect = 16, kEventClose = 32,
                      kEvent80 = 128;

bool RegisterNotifierClass();
void UnregisterNotifierClass();

class SocketBase {
public:
    explicit SocketBase(int type) : type_(type) {}
    virtual ~SocketBase();
    SocketBase(const SocketBase&) = delete;
    SocketBase& operator=(const SocketBase&) = delete;

    virtual void OnReceive(int error) {}
    virtual void OnSend(int error) {}
    virtual void OnAccept(int error) {}
    virtual void OnConnect(int error) {}
    virtual void OnClose(int error) {}
    virtual void OnEvent80(int error) {}

    bool Create();
    bool Close();
    // Port in host order, address in network order.
    bool Bind(u_short port, u_long address);
    int Send(const void* buffer, int length);
    // Bytes, 0 when closed, SOCKET_ERROR (the last error tells why).
    int Receive(void* buffer, int length);
    int Connect(u_long address, u_short port);
    bool AsyncSelect(long events, HWND owner);
    bool PeekPending(long event) const;
    void PostEvent(long event, int error);
    // The port the socket is bound to, in host order.
    u_short LocalPort() const;

    SOCKET Handle() const { return socket_; }
    HWND Notifier() const { return notifier_; }

private:
    friend LRESULT CALLBACK NotifierWndProc(HWND, UINT, WPARAM, LPARAM);

    SOCKET socket_ = INVALID_SOCKET;
    HWND notifier_ = nullptr;
    int type_;
};

class StreamSocket : public SocketBase {
public:
    StreamSocket() : SocketBase(SOCK_STREAM) {}
};

class UdpSocket : public SocketBase {
public:
    UdpSocket() : SocketBase(SOCK_DGRAM) {}
    // Quiet: any host can send a datagram, so a failed receive (one too
    // large, say) is the caller's to drop, never a box.
    int RecvFrom(void* buffer, int length, sockaddr_in* from, int* fromLength);
};

class MulticastSocket : public UdpSocket {
public:
    ~MulticastSocket() override;
    // Both in network order.
    bool JoinGroup(u_long group, u_long interfaceAddress);
    bool LeaveGroup(u_long group, u_long interfaceAddress);
    bool IsMember() const { return group_ != 0; }
    // Leaves the group joined last; true when the system let it go.
    bool LeaveCurrentGroup() { return LeaveGroup(group_, interface_); }

private:
    u_long group_ = 0;
    u_long interface_ = 0;
};
