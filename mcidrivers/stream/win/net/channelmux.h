// ChannelMux: the TCP connection to the streaming server, a stream socket
// whose notices drive the platform-free multiplexer.
#pragma once

#include "multiplexer.h"
#include "sockets.h"

class ChannelMux : public StreamSocket, private mcistream::StreamIo {
public:
    explicit ChannelMux(mcistream::MuxEvents& session) : core_(*this, session), session_(session) {}
    ~ChannelMux() override;

    // Nothing to do (and true) for INADDR_NONE. Port in host order.
    bool Connect(HWND owner, u_long address, u_short port);
    void CloseAll();

    mcistream::ChannelMuxCore& Core() { return core_; }

    void OnConnect(int error) override;
    void OnSend(int error) override { core_.onSend(error); }
    void OnReceive(int error) override { core_.onReceive(error); }
    void OnClose(int error) override;

private:
    long receive(std::uint8_t* into, std::size_t bytes) override;
    long send(const std::uint8_t* from, std::size_t bytes) override;
    void postRead() override { PostEvent(kEventRead, 0); }
    void postWrite() override { PostEvent(kEventWrite, 0); }
    void suspendNotices() override;
    void resumeNotices() override;

    mcistream::ChannelMuxCore core_;
    mcistream::MuxEvents& session_;
    HWND owner_ = nullptr;
};
