// ClipController: one opened packetized audio file. It checks the file at
// open, starts and ends the task that plays it, keeps the position while no
// player exists and derives the MCI mode; its hidden window answers the
// stop that another instance sends.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <memory>
#include <vector>

#include "clipcontrol.h"
#include "clipdescription.h"
#include "filetask.h"
#include "hiddenwindow.h"

inline constexpr char kControllerClass[] = "TQACONTROLLER_WINDOW_CLASS";
inline constexpr char kMessageCaption[] = "Corvanta Packetized Audio";

class ClipController final : public mci::ClipControl {
public:
    ClipController(HINSTANCE module, HWND owner);
    ~ClipController() override;
    ClipController(const ClipController&) = delete;
    ClipController& operator=(const ClipController&) = delete;

    bool Created() const { return window_ != nullptr; }

    // 0, 1 (no codec turns the clip into PCM) or MCIERR_INVALID_FILE.
    DWORD Open(const char* path, UINT deviceId) override;
    DWORD Play(DWORD fromMs, DWORD toMs) override;
    // Stop and pause are one: the position is kept and the task ends.
    DWORD Stop() override;
    DWORD Pause() override { return Stop(); }
    DWORD Seek(DWORD ms) override;
    DWORD GetMode() override;
    DWORD GetPositionMs() override;
    DWORD GetLengthMs() override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static mci::SharedWindowClass windowClass_;
    // Fails quietly when the play was stopped while the task started.
    DWORD StartTask(DWORD stops);
    void ReleaseTask();
    DWORD BytesForMs(DWORD ms) const;
    DWORD MsForBytes(DWORD bytes) const;
    DWORD Rate() const;
    FilePlayer* Player() const { return task_ ? task_->Player() : nullptr; }

    HWND owner_;
    char path_[mcipack::kPathChars] = {};
    UINT deviceId_ = 0;
    HINSTANCE module_;
    DWORD positionBytes_ = 0;
    std::vector<std::uint8_t> format_;
    mcifw::ClipParameters clip_{};
    DWORD totalBytes_ = 0;
    bool opened_ = false;
    bool seeking_ = false;
    // A play's task is starting: plays and seeks meanwhile only change what
    // it will play.
    bool starting_ = false;
    struct Range {
        DWORD startBytes = 0;
        DWORD lengthBytes = 0;  // 0: to the end
    } request_;
    std::shared_ptr<MmTask> task_;
    // Counts the stops: a play that sees it change was stopped meanwhile.
    DWORD stops_ = 0;
    HWND window_ = nullptr;
};
