// The player control window: one AudioControl per window of the class
// TQaudioClientControl, its children, its MCI window and its metafile.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "metafile.h"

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
    void showPlayState(bool force = false);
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
    void setStatusText(const std::string& text);
    void notifyHost(UINT message, LPARAM lParam = 0);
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
    void teardown();

    // Metafile and MCI layer (controlmci.cpp).
    void openMetafile(const char* path);
    bool tryLocalPlayback(const std::string& path);
    bool pickSourceClip(const std::string& directory, const std::string& path);
    void loadTimeline(const std::string& path);
    void showTimelineUrl(DWORD position);
    void openDevice();
    void openDeviceWindow();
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
    WNDPROC buttonProcs[3] = {};
    WNDPROC seekBarProc = nullptr;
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
