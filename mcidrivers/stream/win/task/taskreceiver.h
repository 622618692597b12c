// TaskReceiver: the UDP socket of a task that takes audio datagrams (plain
// or RTP-framed, unicast or multicast) from the server or the proxy and
// gives them to the player.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "datagram.h"
#include "sockets.h"

class MmTask;

// What a receiver draws its port of the user's range with: the system's
// draw unless a test set its own (nullptr: the system's again).
using PortDraw = unsigned (*)();
void SetPortDraw(PortDraw draw);
unsigned SystemPortDraw();

class TaskReceiver : public MulticastSocket {
public:
    TaskReceiver(MmTask& task, u_long localAddress);

    bool Setup(HWND notify, bool multicast);
    void OnReceive(int error) override;

    bool Multicast() const { return multicast_; }
    bool Rtp() const { return rtp_; }
    u_short Port() const { return LocalPort(); }
    std::uint32_t Refused() const { return refused_; }
    std::uint32_t FailedReceives() const { return failed_; }
    // Datagrams read, whatever became of them; counted once handled.
    std::uint32_t Datagrams() const { return datagrams_.load(); }

private:
    bool BindUnicast();
    void Take(int got, const sockaddr_in& from);

    MmTask& task_;
    u_long localAddress_;
    mcistream::SenderFilter senders_;
    bool multicast_ = false;
    bool rtp_ = false;
    std::uint32_t refused_ = 0;
    std::uint32_t failed_ = 0;
    std::atomic<std::uint32_t> datagrams_{0};
    // Each task reads into its own buffer: two tasks may receive at once.
    std::array<std::uint8_t, mcistream::kDatagramBufferBytes> buffer_{};
};
