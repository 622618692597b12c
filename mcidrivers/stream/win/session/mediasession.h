// MediaSession: opens, drives and closes one clip's session on the streaming
// server for the clip controller, over the framed TCP connection. Its waits
// are modal message loops on the client's thread, woken by a pump timer.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "channelmux.h"
#include "sessioncore.h"
#include "waitlimits.h"

inline constexpr UINT_PTR TIMER_PUMP = 9813;
inline constexpr UINT kPumpMilliseconds = 300;

using SessionEventProc = void (*)(void* context, int event, LPARAM value, DWORD length);
// Events of SessionEventProc.
inline constexpr int kSessionEventError = 1;   // value: the error number
inline constexpr int kSessionEventStatus = 2;  // value: the status text
inline constexpr int kSessionEventAudio = 3;   // value: sequence (u16) then payload; length: payload bytes
inline constexpr int kSessionEventAudioRestarts = 4;  // the next audio starts the play again

class MediaSession : private mcistream::SessionCallback {
public:
    // `holder` (may be null) is held while the connection handles a notice.
    MediaSession(HWND window, SessionEventProc callback, void* context, mci::ClipControl* holder = nullptr);
    ~MediaSession() override;
    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    bool Open(const char* server, u_short port, const char* clip, DWORD openValue, UINT deviceId);
    // 0 or an error number; the copy stays the session's until the next request.
    int Request(int kind, const BYTE** data, DWORD* length);
    bool Play(DWORD first, DWORD last);
    bool Stop();
    bool SetPacketSize(WORD bytes);
    bool SetTransport(WORD udpPort, bool rtp);
    bool SendStatistics(WORD received, WORD lost, WORD flag, WORD value);
    void PauseReading();
    void ResumeReading();
    void Close();

    int State() const { return core_.state(); }
    int LastError() const { return core_.pendingError(); }
    const mcistream::SessionCore& Core() const { return core_; }
    // The address the connection went to (server or proxy), network order.
    u_long ConnectAddress() const { return connectAddress_; }

private:
    void sessionError(int error) override;
    void sessionStatus(const char* text) override;
    void sessionAudio(std::uint16_t sequence, std::span<const std::uint8_t> payload) override;
    void sessionAudioRestarts() override;

    bool Fail(int error);
    void SkipAudioAlreadyHere();
    bool SendOnSession(const mcistream::Bytes& message);
    // Runs the thread's messages while `waiting` holds, for at most
    // `timeoutMs`; false on time-out. Calls `tick` every pump.
    template <typename Waiting, typename Tick>
    bool ModalLoop(DWORD timeoutMs, Waiting waiting, Tick tick);

    HWND window_;
    SessionEventProc callback_;
    void* context_;
    mcistream::SessionCore core_;
    mci::ClipControl* holder_;
    std::unique_ptr<ChannelMux> mux_;
    // Connections closed while they handled a notice: freed once out.
    std::vector<std::unique_ptr<ChannelMux>> retired_;
    std::uint32_t sessionChannel_ = 0;
    u_long connectAddress_ = INADDR_NONE;
    UINT deviceId_ = 0;
    std::vector<std::uint8_t> audio_;
};
