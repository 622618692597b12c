// The player control window: one AudioControl per window of the class
// TQaudioClientControl, its children, its MCI window and its metafile.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "metafile.h"
#include "profile.h"

namespace tqctl {

LRESULT CALLBACK controlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class AudioControl {
public:
    explicit AudioControl(HWND self);
    ~AudioControl();
    AudioControl(const AudioControl&) = delete;
    AudioControl& operator=(const AudioControl&) = delete;

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    // Window layer (audiocontrol.cpp).
    void createChildControls();
    void layoutControls();
    void paint();
    void paintBackground(HDC dc) const;
    void paintFrame(HDC dc) const;
    void paintFrameOver(HWND child, HDC dc) const;
    bool showPlayState(bool force = false);
    void onTimer();
    void play(DWORD from, DWORD to);
    void pause();
    void stopDevice();
    void onModeChange(DWORD newMode);
    void onPositionChange(DWORD position);
    void onError(DWORD error);
    void onSeekScroll(WPARAM wParam);
    void onVolumeScroll(WPARAM wParam);
    void volumeStep(bool up);
    bool setStatusText(const std::string& text);
    bool notifyHost(UINT message, LPARAM lParam = 0);
    void showBusyImage(int countdown);
    void setPlayImage(HBITMAP bitmap);
    void setSeekPosition(DWORD value);
    bool streamed() const { return localClip.empty(); }
    bool metafileKnown() const { return !tempMetafile.empty() || !metafile.empty() || !localClip.empty(); }
    void closeDevice();
    DWORD deviceMode() const;
    DWORD deviceLength() const;
    DWORD devicePosition() const;
    bool startPlayback(DWORD from, DWORD to);
    bool sendPlay(DWORD from, DWORD to, bool seek);
    LRESULT playFromHost(LPARAM range);
    LRESULT setHostWindow(HWND& slot, UINT command, LPARAM window);
    void teardown();
    void releaseMciWindows();
    void closeReleasedMciWindows();
    // After a call out (a notification, a text, an MCI command, a dialog):
    // false when the host destroyed the control meanwhile, and the caller
    // must not go on.
    bool alive() const { return !gone; }

    // Metafile and MCI layer (controlmci.cpp).
    void openMetafile(const char* path);
    bool tryLocalPlayback(const std::string& path, const mcistream::ProfileText& profile);
    bool pickSourceClip(const std::string& directory, const mcistream::ProfileText& profile);
    bool showTimelineUrl(DWORD position);
    enum class OpenResult { Opened, Failed, NoWindow };
    void openDevice();
    OpenResult openDeviceWindow();
    void afterDeviceOpen();
    void sendPrivate(UINT command, HWND window) const;
    void onCommand(WPARAM id);
    void saveLocation();
    void clipInformation();
    void properties();
    void deleteTempMetafile();

    HWND playButton = nullptr, stopButton = nullptr, optionsButton = nullptr, upDown = nullptr, seekBar = nullptr;
    HWND self = nullptr;
    HWND mciWindow = nullptr;
    HWND statusWindow = nullptr, urlWindow = nullptr;
    int busyCountdown = 0;
    DWORD styleBits = 0;
    int layoutWidth = 0, buttonsWidth = 0;
    COLORREF highlight = 0, face = 0, shadow = 0;
    DWORD mode = 0;
    DWORD shownMode = 0;
    DWORD length = 0;
    DWORD position = 0;
    bool busy = false;
    bool stopSeen = false;
    int volumeRest = 16;
    int repaintCountdown = 0;
    std::string tempMetafile, metafile, localMediaRoot, localDirectory, localClip, lastUrl, clipName;
    std::string transportUrl;  // [Transport] "URL" of the metafile
    std::vector<mcistream::TimelineEntry> timeline;
    bool tooltipsOn = true;
    bool syncMultimedia = true;
    bool closing = false;
    bool opening = false;  // while openDevice runs
    // The window procedure counts this object's calls on the stack: a
    // WM_DESTROY inside one of them marks it gone, and the outermost call
    // frees it on its way out.
    int calls = 0;
    bool gone = false;
    bool destroyingSelf = false;  // WM_CLOSE or TQAC_DESTROY of its own handler
    std::vector<HWND> releasedMci;  // let go of, to be closed after the last call
    WNDPROC buttonProcs[3] = {};
    WNDPROC seekBarProc = nullptr;
    WNDPROC upDownProc = nullptr;
};

// Settings of the WIN.INI section "mcistream".
long readBandwidthSetting(const char* fallback);
bool readTooltipsSetting();
bool readSyncMultimediaSetting();
// A message box captioned with the product name.
void showMessage(HWND owner, UINT type, const char* text);

inline constexpr UINT_PTR kControlTimer = 1563;
inline constexpr UINT kControlTimerMs = 150;

}  // namespace tqctl
