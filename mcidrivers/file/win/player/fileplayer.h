// FilePlayer: the file driver's player on a clip's task thread. It reads the
// clip through a handle of its own, decodes through the codec manager and
// plays through seven wave buffers; its hidden window receives the sound
// device's notices, its start and its posted writes. The decisions are the
// core's FilePlayerCore.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "acmcodec.h"
#include "clipdescription.h"
#include "fileplayercore.h"
#include "hiddenwindow.h"
#include "tqafreader.h"
#include "waveoutring.h"

// Messages of the player window.
inline constexpr UINT MSG_FILE_WRITE_BUFFER = 2447;
inline constexpr UINT MSG_FILE_START = 2450;

// Progress of the player: a play position in bytes, or -1 at the end.
using FileProgressProc = void (*)(void* context, LONG value);

class FilePlayer : private mcipack::FileReports {
public:
    explicit FilePlayer(HINSTANCE module);
    ~FilePlayer() override;
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // 0, MCIERR_INVALID_FILE for a file it cannot read, or the codec's or
    // the sound device's error.
    MMRESULT Open(std::span<const std::uint8_t> sourceFormat, FileProgressProc progress, void* context,
                  DWORD position, const char* path, const mcifw::ClipParameters& clip);
    void Close();

    // From any thread, while the player lives: the sound device gives back
    // every buffer it holds and takes none from then on (the task is held
    // and about to end).
    void Silence() { ring_.Silence(); }

    // From the controller's thread: a start is posted to the player window.
    // Until the task has taken it (the latest of those posted), the mode
    // reads seek and the position the start's.
    bool PostStart(DWORD startBytes, DWORD lengthBytes);
    // Only while stopped: a playing task owns the position.
    void SetPosition(DWORD bytes);
    DWORD GetPosition() const;
    DWORD GetMode() const;
    HWND Window() const { return window_; }
    // The text of the last codec or device error.
    const char* ErrorText() const { return errorText_; }

private:
    class Reader;
    // The ring as the core writes to it: once silenced it refuses every
    // buffer, the refusal and the device's reset ordered against a write.
    class SilenceableRing final : public WaveOutRing {
    public:
        void Silence();
        bool write(int index, bool silence) override;

    private:
        std::mutex lock_;
        bool silenced_ = false;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static mci::SharedWindowClass windowClass_;
    void OnStart(HGLOBAL block);
    void OnBufferDone(WAVEHDR* header);
    void OnWriteBuffer(int index);
    struct StartRequest {
        DWORD start;
        DWORD length;
        DWORD sequence;  // the how-manieth start posted
    };
    void AbandonQueued();
    void DropPendingStarts();
    void TakeNewerStarts(StartRequest& start);
    bool StartPending() const;
    MMRESULT ChooseOutput(const mcifw::WaveFormatFields& source, bool& resampling);
    MMRESULT Fail(MMRESULT error);

    // FileReports
    void error(unsigned code) override;
    void progress(std::int32_t value) override;

    HINSTANCE module_;
    HWND window_ = nullptr;
    FileProgressProc progress_ = nullptr;
    void* context_ = nullptr;
    UINT waveDevice_ = WAVE_MAPPER;
    char path_[mcipack::kPathChars] = {};
    std::vector<std::uint8_t> sourceFormat_;
    WAVEFORMATEX decodeFormat_{};
    WAVEFORMATEX outputFormat_{};
    char errorText_[256] = {};
    AcmCodec codec_;
    SilenceableRing ring_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<mcipack::FilePlayerCore> core_;
    // Decode and write of a refill, and of a start (whose wait for the
    // device's buffers dispatches their notices on the same thread).
    std::recursive_mutex decodeLock_;
    bool open_ = false;
    // Starts posted (by the controller's thread) and the last taken (by the
    // task thread).
    std::atomic<DWORD> startsPosted_{0};
    std::atomic<DWORD> startsTaken_{0};
    std::atomic<DWORD> pendingStart_{0};
};
