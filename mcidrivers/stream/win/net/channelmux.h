// ChannelMux: the TCP connection to the streaming server, a stream socket
// whose notices drive the platform-free multiplexer.
#pragma once

#include "clipcontrol.h"
#include "multiplexer.h"
#include "sockets.h"

class ChannelMux : public StreamSocket, private mcistream::StreamIo {
public:
    explicit ChannelMux(mcistream::MuxEvents& session) : core_(*this, session), session_(session) {}
    ~ChannelMux() override;

    // Nothing to do (and true) for INADDR_NONE. Port in host order.
    bool Connect(HWND owner, u_long address, u_short port);
    void CloseAll();
    // What has arrived is read and handled at once, paused or not.
    void ReadWhatArrived();

    mcistream::ChannelMuxCore& Core() { return core_; }
    // The controller whose session this is, held while a socket notice is
    // handled: a client may close the device from what the session tells it.
    void SetHolder(mci::ClipControl* holder) { holder_ = holder; }
    // Whether a socket notice is being handled: the connection may not be
    // freed then.
    bool Dispatching() const { return dispatching_ > 0; }

    void OnConnect(int error) override;
    void OnSend(int error) override;
    void OnReceive(int error) override;
    void OnClose(int error) override;

private:
    // For one notice: counts it, and holds the controller. The hold goes
    // last, since its end may free the controller and this connection.
    class Dispatch {
    public:
        explicit Dispatch(ChannelMux& mux) : hold_(mux.holder_), mux_(mux) { ++mux_.dispatching_; }
        ~Dispatch() { --mux_.dispatching_; }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        mci::ClipControl::Hold hold_;
        ChannelMux& mux_;
    };

    long receive(std::uint8_t* into, std::size_t bytes) override;
    long send(const std::uint8_t* from, std::size_t bytes) override;
    void postRead() override { PostEvent(kEventRead, 0); }
    void postWrite() override { PostEvent(kEventWrite, 0); }
    void suspendNotices() override;
    void resumeNotices() override;

    mcistream::ChannelMuxCore core_;
    mcistream::MuxEvents& session_;
    HWND owner_ = nullptr;
    mci::ClipControl* holder_ = nullptr;
    int dispatching_ = 0;
};
