// TQauPlayer: the streaming player on a clip's task thread. Its hidden
// window receives the sound device's notices, its own start and the packets
// that came over TCP; the player's logic is the core's PlayerCore, reached
// here through the codec stream, the wave ring and the reports below.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <memory>
#include <optional>
#include <vector>

#include "acmcodec.h"
#include "audioformat.h"
#include "hiddenwindow.h"
#include "playercore.h"
#include "waveoutring.h"

// Progress of the player: a play position in bytes, -2 when playback has
// started, -1 when the device ran out of data.
using TQauProgressProc = void (*)(void* context, LONG value);

class TQauPlayer : private mcifw::PlayerReports {
public:
    explicit TQauPlayer(HINSTANCE module);
    ~TQauPlayer() override;
    TQauPlayer(const TQauPlayer&) = delete;
    TQauPlayer& operator=(const TQauPlayer&) = delete;

    // Packet size for a clip of this format (0 when no codec converts it to
    // PCM or the format is unusable); the codec check of the controller.
    DWORD PlanPacketSize(const WAVEFORMATEX* source, DWORD formatBytes);

    // `formatBytes` is how much of `source` the caller holds: the format's
    // extra bytes must lie inside it. 0 or an error.
    MMRESULT Open(const WAVEFORMATEX* source, DWORD formatBytes, const mcifw::ClipParameters& clip,
                  HWND statusTarget, TQauProgressProc progress, void* context, DWORD position,
                  DWORD totalBytes, UINT latencySeconds, BOOL live);
    BOOL Close();

    // 1 when taken or ignored, 0 when refused.
    int PacketIn(const BYTE* payload, DWORD length, WORD sequence);
    BOOL Feed();
    // 0 when a start was posted; from any thread (the player's thread starts
    // when it has something to play).
    int PostStart();
    // From the client's thread: the packet travels to the task thread as a
    // message. A packet that restarts the queue empties it first: what was
    // queued belonged to an earlier play.
    enum class Queue { Append, Restart };
    BOOL PostTcpPacket(const BYTE* payload, DWORD length, WORD sequence, Queue queue = Queue::Append);

    void SetPosition(DWORD bytes);
    DWORD GetPosition() const;
    DWORD GetMode() const;
    void SetTotalBytes(DWORD bytes);
    void SetEndPosition(DWORD bytes);
    DWORD GetReceivedCount() const;
    DWORD GetLostCount() const;
    // Safe to call from the controller's thread.
    DWORD QueueLength() const;
    // On the task thread, when the player is reused after repositioning.
    void ResetQueue();
    DWORD PacketSize() const;
    HWND Window() const { return window_; }

    // The last sequence of the most recently closed player; the controller
    // sets it to 2^31 - 1 before it joins a multicast group.
    static LONG LastClosedSequence();
    static void SetLastClosedSequence(LONG sequence);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static mci::SharedWindowClass windowClass_;
    void OnBufferDone(WAVEHDR* header);
    void OnStart();
    void OnTcpPacket(HGLOBAL block, Queue queue);

    MMRESULT Fail(MMRESULT error);
    MMRESULT ChooseOutput(const mcifw::WaveFormatFields& source, bool& resampling);
    void ReportStatus(const char* text);
    void ReportAcmError(MMRESULT code);

    // PlayerReports
    void status(const char* text) override { ReportStatus(text); }
    void codecError(unsigned code) override { ReportAcmError(code); }
    bool post(unsigned message) override;
    void progress(std::int32_t value) override;

    HINSTANCE module_;
    HWND window_ = nullptr;
    HWND statusTarget_ = nullptr;
    TQauProgressProc progress_ = nullptr;
    void* context_ = nullptr;
    UINT waveDevice_ = WAVE_MAPPER;
    std::vector<std::uint8_t> sourceFormat_;
    mcifw::ClipParameters clip_;
    WAVEFORMATEX decodeFormat_{};
    WAVEFORMATEX outputFormat_{};
    AcmCodec codec_;
    WaveOutRing ring_;
    std::unique_ptr<mcifw::PlayerCore> core_;
};
