// The control window: children and layout, painting, the MCI modes on the
// buttons, play, pause, stop and seek, volume and the host's messages. The
// rules (layout, the buttons of each mode, time texts, scaling, volume
// steps) come from the core; this file only applies them to windows.
#include "audiocontrol.h"

#include <commctrl.h>
#include <vfw.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bitmapbutton.h"
#include "dib.h"
#include "layout.h"
#include "library.h"
#include "paint.h"
#include "playstate.h"
#include "resource.h"
#include "streamdevice.h"
#include "tooltip.h"
#include "tqctl32.h"
#include "updown.h"

namespace tqctl {
namespace {

constexpr DWORD kButtonStyle = 0x5001000B;  // child, visible, tab stop, owner-drawn
constexpr DWORD kStyleMask = 0x03FE;        // the control's own style bits
constexpr int kBusyCountdown = 20;

// Where the system's volume is read and set: the wave mapper, else the
// first device (on some systems the mapper's volume cannot be read); none
// when neither answers. Fills `volume` with what it holds.
std::optional<HWAVEOUT> volumeTarget(DWORD& volume)
{
    const auto mapper = reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER));
    if (waveOutGetVolume(mapper, &volume) == MMSYSERR_NOERROR)
        return mapper;
    if (waveOutGetNumDevs() > 0 && waveOutGetVolume(nullptr, &volume) == MMSYSERR_NOERROR)
        return HWAVEOUT{nullptr};
    return std::nullopt;
}

AudioControl* objectOf(HWND window)
{
    return reinterpret_cast<AudioControl*>(GetWindowLongPtrA(window, 0));
}

// The control's frame lies over its children's edges: a child that drew
// itself puts the frame's part back over what it drew.
void paintFrameAfter(HWND child, const AudioControl* c)
{
    if (!c || !IsWindow(child))
        return;
    HDC dc = GetDC(child);
    c->paintFrameOver(child, dc);
    ReleaseDC(child, dc);
}

// A right click on a child opens the control's menu at the click.
LRESULT forwardRightClick(HWND child, HWND control, WPARAM wParam, LPARAM lParam)
{
    POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    MapWindowPoints(child, control, &p, 1);
    return SendMessageA(control, WM_RBUTTONDOWN, wParam, MAKELPARAM(p.x, p.y));
}

LRESULT CALLBACK buttonHookProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetParent(button);
    AudioControl* c = objectOf(control);
    const int slot = GetDlgCtrlID(button) - IDC_PLAY;
    WNDPROC previous = c && slot >= 0 && slot < 3 ? c->buttonProcs[slot] : nullptr;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN)
        hideToolTip();
    if (message == WM_RBUTTONDOWN)
        return forwardRightClick(button, control, wParam, lParam);
    const LRESULT result = previous ? CallWindowProcA(previous, button, message, wParam, lParam)
                                    : DefWindowProcA(button, message, wParam, lParam);
    // What a button draws itself again on, through the control's owner draw.
    switch (message) {
    case WM_PAINT:
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
    case BM_SETSTATE:
    case BM_SETCHECK: paintFrameAfter(button, objectOf(control)); break;
    }
    return result;
}

LRESULT CALLBACK seekBarHookProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetParent(bar);
    AudioControl* c = objectOf(control);
    WNDPROC previous = c ? c->seekBarProc : nullptr;
    switch (message) {
    case kToolGetText:
        return GetCapture() ? 0 : reinterpret_cast<LRESULT>("Seek position in a clip");
    case kToolMoved: return 0;
    case WM_LBUTTONDOWN: hideToolTip(); break;
    case WM_RBUTTONDOWN: hideToolTip(); return forwardRightClick(bar, control, wParam, lParam);
    }
    const LRESULT result = previous ? CallWindowProcA(previous, bar, message, wParam, lParam)
                                    : DefWindowProcA(bar, message, wParam, lParam);
    if (message == WM_PAINT)
        paintFrameAfter(bar, objectOf(control));
    return result;
}

LRESULT CALLBACK upDownHookProc(HWND upDown, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetParent(upDown);
    AudioControl* c = objectOf(control);
    WNDPROC previous = c ? c->upDownProc : nullptr;
    const LRESULT result = previous ? CallWindowProcA(previous, upDown, message, wParam, lParam)
                                    : DefWindowProcA(upDown, message, wParam, lParam);
    if (message == WM_PAINT)
        paintFrameAfter(upDown, objectOf(control));
    return result;
}

// Host data at an address: what cannot be read there is no argument.
bool readable(LPARAM address, std::size_t size)
{
    return address >= 0x10000 && !IsBadReadPtr(reinterpret_cast<const void*>(address), size);
}

SeekCode seekCodeOf(WORD code)
{
    switch (code) {
    case TB_LINEUP: return SeekCode::LineUp;
    case TB_LINEDOWN: return SeekCode::LineDown;
    case TB_PAGEUP: return SeekCode::PageUp;
    case TB_PAGEDOWN: return SeekCode::PageDown;
    case TB_THUMBPOSITION: return SeekCode::ThumbPosition;
    case TB_THUMBTRACK: return SeekCode::ThumbTrack;
    case TB_TOP: return SeekCode::Top;
    case TB_BOTTOM: return SeekCode::Bottom;
    default: return SeekCode::EndTrack;
    }
}

void enable(HWND window, Switch s)
{
    if (s != Switch::Keep)
        EnableWindow(window, s == Switch::On);
}

}  // namespace

AudioControl::AudioControl(HWND window) : self(window)
{
    mode = kModeNotReady;
    volumeRest = kVolumeRest;
    highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    face = GetSysColor(COLOR_BTNFACE);
    shadow = GetSysColor(COLOR_BTNSHADOW);
    styleBits = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & kStyleMask;
}

AudioControl::~AudioControl() = default;

void AudioControl::createChildControls()
{
    const HINSTANCE host = library().host;
    auto button = [&](int id, int x, HBITMAP image) {
        HWND b = CreateWindowExA(0, "Button", "", kButtonStyle, x, 0, kButtonWidth, kButtonHeight, self,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), host, nullptr);
        setButtonBitmap(b, image, -1);
        buttonProcs[id - IDC_PLAY] =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(buttonHookProc)));
        return b;
    };
    playButton = button(IDC_PLAY, 0, library().play);
    stopButton = button(IDC_STOP, 36, library().stop);
    optionsButton = button(IDC_OPTIONS, 72, library().options);
    EnableWindow(playButton, FALSE);

    upDown = CreateWindowExA(0, TQAC_UPDOWN_CLASS_NAME, "", WS_CHILD | WS_VISIBLE, 108, 0, kUpDownWidth, kButtonHeight,
                             self, reinterpret_cast<HMENU>(IDC_UPDOWN), host, nullptr);
    SendMessageA(upDown, kUpDownSetRange, 0, MAKELPARAM(0, 32));
    SendMessageA(upDown, kUpDownSetPos, 0, volumeRest);
    upDownProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(upDown, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(upDownHookProc)));

    seekBar = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | TBS_HORZ, 128, 0, 200, kButtonHeight,
                              self, reinterpret_cast<HMENU>(IDC_SEEKBAR), host, nullptr);
    SendMessageA(seekBar, TBM_SETRANGE, FALSE, MAKELPARAM(0, kSeekRange));
    SendMessageA(seekBar, TBM_SETPOS, TRUE, 0);
    SendMessageA(seekBar, TBM_SETLINESIZE, 0, kSeekLine);
    for (DWORD tick = 0; tick < kSeekRange; tick += kSeekLine)
        SendMessageA(seekBar, TBM_SETTIC, 0, tick);
    seekBarProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(seekBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(seekBarHookProc)));
}

void AudioControl::layoutControls()
{
    styleBits = static_cast<DWORD>(GetWindowLongA(self, GWL_STYLE)) & kStyleMask;
    RECT client;
    GetClientRect(self, &client);
    const ControlLayout l = tqctl::layoutControls(styleBits, client.right);
    auto apply = [](HWND child, const ChildPlace& place, int height) {
        if (!child)
            return;
        if (place.visible)
            SetWindowPos(child, nullptr, place.x, 0, place.width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        else
            ShowWindow(child, SW_HIDE);
    };
    apply(playButton, l.play, kButtonHeight);
    apply(stopButton, l.stop, kButtonHeight);
    apply(optionsButton, l.options, kButtonHeight);
    apply(upDown, l.upDown, kButtonHeight);
    apply(seekBar, l.seekBar, kControlHeight);
    buttonsWidth = l.buttonsWidth;
    layoutWidth = l.layoutWidth;
    RECT outer;
    GetWindowRect(self, &outer);
    // Without a seek bar the control keeps the width of its buttons; the
    // host's placement stays.
    if (l.fixedWidth && (outer.right - outer.left != l.layoutWidth || outer.bottom - outer.top != kControlHeight))
        SetWindowPos(self, nullptr, 0, 0, l.layoutWidth, kControlHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The face and the border lines of the seek-bar area.
void AudioControl::paintBackground(HDC dc) const
{
    if (!(styleBits & TQACS_SEEKBAR))
        return;
    RECT client;
    GetClientRect(self, &client);
    fillRect(dc, client, face);
    if (styleBits & TQACS_BORDER) {
        const int left = buttonsWidth, right = client.right - 1;
        fillRect(dc, {left, 0, right + 1, 1}, shadow);
        fillRect(dc, {left, kControlHeight - 1, right + 1, kControlHeight}, shadow);
        fillRect(dc, {right, 0, right + 1, kControlHeight}, shadow);
    }
}

void AudioControl::paintFrame(HDC dc) const
{
    RECT client;
    GetClientRect(self, &client);
    RECT frame{0, 0, client.right, kControlHeight};
    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// The frame's part over a child, drawn in the child's own coordinates.
void AudioControl::paintFrameOver(HWND child, HDC dc) const
{
    RECT client;
    GetClientRect(self, &client);
    POINT origin{0, 0};
    MapWindowPoints(child, self, &origin, 1);
    RECT frame{-origin.x, -origin.y, client.right - origin.x, kControlHeight - origin.y};
    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void AudioControl::paint()
{
    layoutControls();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(self, &ps);
    paintBackground(dc);
    for (HWND child : {playButton, stopButton, optionsButton, upDown, seekBar})
        if (child && IsWindowVisible(child)) {
            InvalidateRect(child, nullptr, TRUE);
            UpdateWindow(child);
        }
    // The children cover the frame's rows: it goes over them.
    paintFrame(dc);
    EndPaint(self, &ps);
}

void AudioControl::setPlayImage(HBITMAP bitmap)
{
    setButtonBitmap(playButton, bitmap, -1);
}

void AudioControl::showBusyImage(int countdown)
{
    const DWORD frame = GetTickCount() / 4 % kBusyFrames;
    setPlayImage(library().busy[frame]);
    busyCountdown = countdown;
}

bool AudioControl::showPlayState(bool force)
{
    if (mode == shownMode && !force)
        return alive();
    const ButtonState b = buttonsForMode(mode, metafileKnown());
    enable(playButton, b.play);
    enable(stopButton, b.stop);
    EnableWindow(optionsButton, TRUE);
    if (b.image == PlayImage::Play && !(busy && streamed()))
        setPlayImage(library().play);
    else if (b.image == PlayImage::Pause)
        setPlayImage(library().pause);
    if (b.endBusy)
        busyCountdown = 0;
    mode = b.mode;
    shownMode = mode;
    if (b.status == StatusAction::Clear)
        return setStatusText("");
    if (b.status == StatusAction::Seeking)
        return setStatusText("Seeking...");
    return alive();
}

void AudioControl::onTimer()
{
    if (mode == kModeStopped && busyCountdown > 0 && --busyCountdown == 0)
        setPlayImage(library().play);
    if (!showPlayState())
        return;
    if (repaintCountdown > 0) {
        --repaintCountdown;
        InvalidateRect(self, nullptr, FALSE);
    }
    // A mode notice can arrive inside a start: once playing, the Pause
    // image it showed stays.
    if ((mode == kModeSeeking || (busy && mode != kModePlaying)) && streamed())
        showBusyImage(6);
    if (tooltipsOn)
        pollToolTip(GetTickCount(), self);
}

bool AudioControl::setStatusText(const std::string& text)
{
    if (statusWindow)
        SetWindowTextA(statusWindow, text.c_str());
    return alive();
}

bool AudioControl::notifyHost(UINT message, LPARAM lParam)
{
    if (statusWindow)
        SendMessageA(statusWindow, message, 0, lParam);
    return alive();
}

void AudioControl::setSeekPosition(DWORD value)
{
    SendMessageA(seekBar, TBM_SETPOS, TRUE, value);
}

DWORD AudioControl::deviceMode() const
{
    return mciWindow ? static_cast<DWORD>(MCIWndGetMode(mciWindow, nullptr, 0)) : kModeNotReady;
}

DWORD AudioControl::deviceLength() const
{
    const LONG l = mciWindow ? MCIWndGetLength(mciWindow) : 0;
    return l > 0 ? static_cast<DWORD>(l) : 0;
}

DWORD AudioControl::devicePosition() const
{
    const LONG p = mciWindow ? MCIWndGetPosition(mciWindow) : 0;
    return p > 0 ? static_cast<DWORD>(p) : 0;
}

void AudioControl::closeDevice()
{
    if (!mciWindow)
        return;
    if (library().playingMci == mciWindow)
        library().playingMci = nullptr;
    MCIWndClose(mciWindow);
    MCIWndDestroy(mciWindow);
    mciWindow = nullptr;
}

// Seek (when asked) and play to `to` (0: to the end); false when a command
// failed, the device stopped while it ran, or an error notice closed it.
bool AudioControl::sendPlay(DWORD from, DWORD to, bool seek)
{
    if (seek)
        MCIWndSeek(mciWindow, from);
    if (!alive() || !mciWindow)
        return false;
    const LONG result = to ? MCIWndPlayTo(mciWindow, to) : MCIWndPlay(mciWindow);
    return alive() && result == 0 && !stopSeen && mciWindow;
}

// Play the range, or from the seek bar's place.
bool AudioControl::startPlayback(DWORD from, DWORD to)
{
    if (!(from || to))
        from = position = positionOfSeekValue(static_cast<DWORD>(SendMessageA(seekBar, TBM_GETPOS, 0, 0)), length);
    return sendPlay(from, to, true);
}

void AudioControl::play(DWORD from, DWORD to)
{
    syncMultimedia = readSyncMultimediaSetting();
    if (from == 0 && to == 0 && SendMessageA(seekBar, TBM_GETPOS, 0, 0) > static_cast<LRESULT>(kSeekAtEnd)) {
        setSeekPosition(0);
        if (mciWindow) {
            MCIWndStop(mciWindow);
            MCIWndSeek(mciWindow, 0);
        }
    }
    HWND& playing = library().playingMci;
    if (playing && playing != mciWindow) {
        HWND other = playing;
        playing = nullptr;
        if (IsWindow(other))
            MCIWndStop(other);
    }
    if (!alive())
        return;

    bool started = false;
    if (mciWindow) {
        const DWORD now = deviceMode();
        if (now == kModeNotReady) {
            showMessage(self, MB_OK, "Can't connect to the server");
            return;
        }
        length = deviceLength();
        if (now == kModePlaying) {
            if (mode == kModePlaying)
                pause();
            return;
        }
        if (streamed())
            showBusyImage(kBusyCountdown);
        stopSeen = false;
        started = sendPlay(from, to, from || to);
        if (!alive())
            return;
        if (started && deviceLength() != length) {
            // The stream learned its length: start again against it.
            MCIWndStop(mciWindow);
            if (!alive())
                return;
            length = deviceLength();
            stopSeen = false;
            started = startPlayback(from, to);
            if (!alive())
                return;
        }
    } else {
        if (streamed()) {
            busy = true;
            showBusyImage(kBusyCountdown);
        }
        openDevice();
        if (!alive())
            return;
        if (mciWindow && deviceMode() == kModeNotReady) {
            setPlayImage(library().play);
            closeDevice();
            length = 0;
            busy = false;
            busyCountdown = 0;
            mode = kModeStopped;
            showPlayState(true);
            return;
        }
        if (!mciWindow) {
            mode = kModeStopped;
        } else {
            if (!showPlayState())
                return;
            length = deviceLength();
            if (length == 0) {
                setSeekPosition(0);
                EnableWindow(seekBar, FALSE);
            }
            stopSeen = false;
            started = startPlayback(from, to);
            if (!alive())
                return;
        }
    }
    if (started) {
        if (mode != kModePlaying)
            mode = kModeSeeking;
        playing = mciWindow;
    }
    busy = false;
    if (!started && mciWindow) {
        mode = kModeStopped;
        showPlayState(true);
    }
}

void AudioControl::pause()
{
    if (mciWindow && deviceMode() != kModeNotReady && mode == kModePlaying)
        MCIWndPause(mciWindow);
}

void AudioControl::stopDevice()
{
    if (mciWindow)
        MCIWndStop(mciWindow);
}

void AudioControl::onModeChange(DWORD newMode)
{
    if ((styleBits & TQACS_LOOP) && restartsLoop(mode, newMode, devicePosition(), length)) {
        setSeekPosition(0);
        MCIWndSeek(mciWindow, 0);
        if (!alive())
            return;
        if (streamed()) {
            showBusyImage(kBusyCountdown);
            busy = true;
        }
        MCIWndPlay(mciWindow);
        busy = false;
        return;
    }
    if (newMode == mode) {
        showPlayState();
        return;
    }
    // The state follows the device whether or not the host listens.
    switch (newMode) {
    case kModeStopped:
        if (library().playingMci == mciWindow)
            library().playingMci = nullptr;
        setPlayImage(library().play);
        busyCountdown = 0;
        stopSeen = true;
        if (!setStatusText(""))
            return;
        break;
    case kModePlaying: library().playingMci = mciWindow; break;
    }
    if (const UINT note = notificationForMode(newMode); note && !notifyHost(note))
        return;
    if (!notifyHost(TQACN_MODE, newMode))
        return;
    mode = newMode;
    showPlayState();
}

void AudioControl::onPositionChange(DWORD pos)
{
    if (GetCapture())
        return;
    // While the MCI window opens, its notices tell of no device yet: the
    // seek bar keeps the user's place for the play that follows, and the
    // status window the open's texts.
    if (opening) {
        position = pos;
        notifyHost(TQACN_POSITION, pos);
        return;
    }
    if (!showTimelineUrl(pos))
        return;
    position = pos;
    if (length == 0 && mciWindow) {
        length = deviceLength();
        if (!notifyHost(TQACN_LENGTH, length))
            return;
        if (length == 0) {
            setSeekPosition(0);
            EnableWindow(seekBar, FALSE);
        }
    }
    if (!setStatusText(formatTimeText(pos)))
        return;
    if (length)
        setSeekPosition(seekValueOf(pos, length));
    notifyHost(TQACN_POSITION, pos);
}

void AudioControl::onError(DWORD error)
{
    // The MCI window also reports what happens while it opens (its own
    // state before a device exists) and optional commands an audio device
    // does not have; neither is a failure of the open device.
    if (opening || error == MCIERR_UNSUPPORTED_FUNCTION)
        return;
    mode = kModeStopped;
    closeDevice();
    showPlayState(true);
}

void AudioControl::onSeekScroll(WPARAM wParam)
{
    const SeekCode code = seekCodeOf(LOWORD(wParam));
    const SeekBar bar{static_cast<std::int32_t>(SendMessageA(seekBar, TBM_GETRANGEMIN, 0, 0)),
                      static_cast<std::int32_t>(SendMessageA(seekBar, TBM_GETRANGEMAX, 0, 0)),
                      static_cast<std::int32_t>(SendMessageA(seekBar, TBM_GETPOS, 0, 0)),
                      static_cast<std::int32_t>(SendMessageA(seekBar, TBM_GETLINESIZE, 0, 0)),
                      static_cast<std::int32_t>(SendMessageA(seekBar, TBM_GETPAGESIZE, 0, 0))};
    const auto value = static_cast<DWORD>(seekValueFor(code, bar, static_cast<short>(HIWORD(wParam))));
    if (code == SeekCode::ThumbTrack) {
        if (length) {
            const DWORD at = positionOfSeekValue(value, length);
            position = at;
            setStatusText(formatTimeText(at));
        } else {
            char text[16];
            std::snprintf(text, sizeof text, "%d%%", static_cast<int>(value * 100 / kSeekRange));
            setStatusText(text);
        }
        return;
    }
    if (code != SeekCode::PageUp && code != SeekCode::PageDown && code != SeekCode::ThumbPosition)
        return;
    if (length) {
        position = positionOfSeekValue(value, length);
        setSeekPosition(seekValueOf(position, length));
    }
    if (!mciWindow) {
        setStatusText("");
        return;
    }
    const DWORD now = deviceMode();
    if (now == kModePlaying || now == kModeSeeking) {
        if (streamed()) {
            MCIWndPause(mciWindow);
            if (!alive())
                return;
            showBusyImage(kBusyCountdown);
            busy = true;
        }
        MCIWndSeek(mciWindow, position);
        if (!alive())
            return;
        MCIWndPlayTo(mciWindow, length);
        if (!alive())
            return;
        busy = false;
    } else {
        MCIWndSeek(mciWindow, position);
    }
}

void AudioControl::volumeStep(bool up)
{
    DWORD volume = 0;
    const std::optional<HWAVEOUT> target = volumeTarget(volume);
    if (target)
        waveOutSetVolume(*target, volumeStepped(volume, up));
    // What the system holds afterwards, which need not be what was asked.
    if (!target || waveOutGetVolume(*target, &volume) != MMSYSERR_NOERROR) {
        setStatusText(kVolumeUnreadable);
        return;
    }
    setStatusText(volumeText(volume));
}

void AudioControl::onVolumeScroll(WPARAM wParam)
{
    if (LOWORD(wParam) != SB_THUMBPOSITION)
        return;
    const int at = static_cast<short>(HIWORD(wParam));
    if (at > volumeRest)
        volumeStep(false);
    else if (at < volumeRest)
        volumeStep(true);
    if (alive())
        SendMessageA(upDown, kUpDownSetPos, 0, volumeRest);
}

// Everything the control owns goes here, however the window ends.
void AudioControl::teardown()
{
    hideToolTip();
    KillTimer(self, kControlTimer);
    for (int i = 0; i < 3; ++i) {
        HWND b = i == 0 ? playButton : i == 1 ? stopButton : optionsButton;
        if (b && buttonProcs[i])
            SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(buttonProcs[i]));
    }
    if (seekBar && seekBarProc)
        SetWindowLongPtrA(seekBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(seekBarProc));
    if (upDown && upDownProc)
        SetWindowLongPtrA(upDown, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(upDownProc));
    if (calls > (destroyingSelf ? 1 : 0)) {
        // Destroyed from inside a call out of ours: the MCI window may be in
        // one of its own handlers further up the stack (an open, a notice),
        // or its driver in a sheet of its own.
        releaseMciWindows();
        return;  // they close, and the copy goes, when the outermost call returns
    }
    if (mciWindow) {
        const DWORD now = deviceMode();
        if (now != kModeStopped && now != kModeNotReady)
            MCIWndStop(mciWindow);
    }
    closeDevice();
    deleteTempMetafile();
}

// The control's MCI windows (the open one, and one still being made) leave
// the control's children, so its destruction does not take them along.
void AudioControl::releaseMciWindows()
{
    std::vector<HWND> windows;
    for (const char* cls : {"MCIWndClass", kStreamDeviceClass})
        for (HWND w = nullptr; (w = FindWindowExA(self, w, cls, nullptr));)
            windows.push_back(w);
    for (HWND w : windows) {
        if (library().playingMci == w)
            library().playingMci = nullptr;
        SetParent(w, HWND_MESSAGE);
        releasedMci.push_back(w);
    }
    mciWindow = nullptr;
}

// Asked only once the control's last call has returned: a close posted
// earlier could be taken by a message loop of the driver's own (a sheet it
// shows), which would then unload the driver under its own feet.
void AudioControl::closeReleasedMciWindows()
{
    for (HWND w : releasedMci) {
        PostMessageA(w, MCI_CLOSE, 0, 0);
        PostMessageA(w, WM_CLOSE, 0, 0);
    }
    releasedMci.clear();
}

LRESULT AudioControl::playFromHost(LPARAM range)
{
    // No range reads as {0, 0}.
    if (range && !readable(range, 2 * sizeof(DWORD)))
        return FALSE;
    if (!metafileKnown())
        return FALSE;
    const auto* r = reinterpret_cast<const DWORD*>(range);
    play(r ? r[0] : 0, r ? r[1] : 0);
    return TRUE;
}

// The host's status or URL window: a window that is not the control nor one
// of its own (a text set there would come back as a metafile), or none.
LRESULT AudioControl::setHostWindow(HWND& slot, UINT command, LPARAM value)
{
    const auto window = reinterpret_cast<HWND>(value);
    if (window && (!IsWindow(window) || window == self || IsChild(self, window)))
        return FALSE;
    slot = window;
    if (mciWindow && slot)
        sendPrivate(command, slot);
    return TRUE;
}

LRESULT AudioControl::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (closing)
        return DefWindowProcA(self, message, wParam, lParam);
    switch (message) {
    case WM_SETTEXT:
        stopDevice();
        if (!alive())
            return 1;
        DefWindowProcA(self, message, wParam, lParam);
        openMetafile(reinterpret_cast<const char*>(lParam));
        return 1;
    case TQAC_SET_STATUS_WINDOW: return setHostWindow(statusWindow, MCI_SC_SET_STATUS_WINDOW, lParam);
    case TQAC_SET_URL_WINDOW: return setHostWindow(urlWindow, MCI_SC_SET_URL_WINDOW, lParam);
    case TQAC_STOP: stopDevice(); return 0;
    case TQAC_PLAY: return playFromHost(lParam);
    case TQAC_PAUSE: pause(); return 0;
    case TQAC_SET_VOLUME: {
        DWORD volume = 0;
        if (const std::optional<HWAVEOUT> target = volumeTarget(volume))
            waveOutSetVolume(*target, volumeOfPercent(static_cast<LONG>(lParam)));
        return 0;
    }
    case TQAC_GET_MODE: return mode;
    case TQAC_GET_LENGTH: return length;
    case TQAC_GET_POSITION: return position;
    case TQAC_GET_BANDWIDTH: return readBandwidthSetting("14400");
    case TQAC_SET_BANDWIDTH: {
        char text[24];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(lParam));
        WriteProfileStringA("mcistream", "bandwidth", text);
        return 0;
    }
    case TQAC_CLOSE:
        stopDevice();
        PostMessageA(self, TQAC_CLOSE_DEVICE, 0, 0);
        return 0;
    case TQAC_CLOSE_DEVICE:
        if (mciWindow)
            MCIWndClose(mciWindow);
        if (alive())
            PostMessageA(self, TQAC_DESTROY, 0, 0);
        return 0;
    case TQAC_DESTROY:
        if (mciWindow) {
            if (library().playingMci == mciWindow)
                library().playingMci = nullptr;
            MCIWndDestroy(mciWindow);
        }
        mciWindow = nullptr;
        destroyingSelf = true;
        DestroyWindow(self);
        return 0;
    case MCIWNDM_NOTIFYMODE:
        onModeChange(static_cast<DWORD>(lParam));
        if (alive())
            onTimer();
        return 0;
    case MCIWNDM_NOTIFYPOS:
        onPositionChange(static_cast<DWORD>(lParam));
        if (alive())
            onTimer();
        return 0;
    case MCIWNDM_NOTIFYMEDIA: return 0;
    case MCIWNDM_NOTIFYERROR: onError(static_cast<DWORD>(lParam)); return 0;
    case WM_TIMER:
        if (wParam == kControlTimer) {
            // The MCI window may report positions only: follow its mode here.
            if (mciWindow) {
                const DWORD now = deviceMode();
                if (now != mode)
                    onModeChange(now);
            }
            if (alive())
                onTimer();
        }
        return 0;
    case WM_PAINT: paint(); return 0;
    case WM_ERASEBKGND:
        // What a host uncovers by widening the control shows its face at
        // once, not only when the control's paint comes round.
        paintBackground(reinterpret_cast<HDC>(wParam));
        paintFrame(reinterpret_cast<HDC>(wParam));
        return 1;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: return 0;
    case WM_GETDLGCODE: return 4;
    case WM_SIZE:
        layoutControls();
        // The seek bar moved under the frame: all of the control is drawn
        // again, at once and onto the display, so a host that resized it
        // and goes on with its work shows it whole.
        RedrawWindow(self, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        showOnScreenNow();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {buttonsWidth, 28};
        if (!(styleBits & TQACS_SEEKBAR))
            info->ptMaxTrackSize = {buttonsWidth, 28};
        return 0;
    }
    case WM_HSCROLL:
        if (reinterpret_cast<HWND>(lParam) == seekBar)
            onSeekScroll(wParam);
        return 0;
    case WM_VSCROLL:
        if (reinterpret_cast<HWND>(lParam) == upDown)
            onVolumeScroll(wParam);
        return 0;
    case WM_COMMAND: onCommand(LOWORD(wParam)); return 0;
    case WM_RBUTTONDOWN: {
        hideToolTip();
        HMENU menu = LoadMenuA(library().module, MAKEINTRESOURCEA(IDM_CONTEXT));
        if (menu) {
            // At the click, or where the Options command placed it.
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(self, &p);
            TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTBUTTON, p.x, p.y, 0, self, nullptr);
            DestroyMenu(menu);
        }
        return 1;
    }
    case WM_INITMENU: {
        const UINT state = metafileKnown() ? MF_ENABLED : MF_GRAYED;
        EnableMenuItem(reinterpret_cast<HMENU>(wParam), IDM_CLIP_INFO, MF_BYCOMMAND | state);
        EnableMenuItem(reinterpret_cast<HMENU>(wParam), IDM_SAVE_LOCATION, MF_BYCOMMAND | state);
        return 0;
    }
    case WM_NOTIFY: {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        if (!readable(lParam, sizeof *info) || static_cast<int>(info->hdr.code) != kNotifyNeedText)
            return 0;
        switch (info->hdr.idFrom) {
        case IDC_UPDOWN: info->lpszText = const_cast<char*>("Playback Volume"); break;
        case IDC_PLAY: info->lpszText = const_cast<char*>(mode == kModePlaying ? "Pause" : "Play"); break;
        case IDC_STOP: info->lpszText = const_cast<char*>("Stop"); break;
        case IDC_OPTIONS: info->lpszText = const_cast<char*>("Options Menu"); break;
        case 20099: info->lpszText = const_cast<char*>("Seek"); break;
        default:
            info->lpszText = MAKEINTRESOURCEA(info->hdr.idFrom + 20000);
            info->hinst = library().host;
        }
        return 0;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (!readable(lParam, sizeof *item))
            return FALSE;
        drawBitmapButton(*item);
        return TRUE;
    }
    case WM_CLOSE:
        ShowWindow(self, SW_HIDE);
        if (!alive())
            return 0;
        destroyingSelf = true;
        DestroyWindow(self);
        return 0;
    default: return DefWindowProcA(self, message, wParam, lParam);
    }
}

LRESULT CALLBACK controlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        auto control = std::make_unique<AudioControl>(window);
        control->tooltipsOn = readTooltipsSetting();
        control->createChildControls();
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(control.get()));
        AudioControl* c = control.release();
        c->layoutControls();
        SetTimer(window, kControlTimer, kControlTimerMs, nullptr);
        RECT client;
        GetClientRect(window, &client);
        SetWindowPos(window, nullptr, 0, 0, client.right, kControlHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        c->layoutControls();
        return 0;
    }
    AudioControl* c = objectOf(window);
    if (message == WM_DESTROY) {
        if (c) {
            c->closing = true;
            c->teardown();
            SetWindowLongPtrA(window, 0, 0);
            c->gone = true;
            if (c->calls == 0)
                delete c;
        }
        PostMessageA(nullptr, WM_NULL, 0, 0);
        return 0;
    }
    if (!c)
        return DefWindowProcA(window, message, wParam, lParam);
    ++c->calls;
    const LRESULT result = c->handle(message, wParam, lParam);
    if (--c->calls == 0 && c->gone) {
        c->closeReleasedMciWindows();
        c->deleteTempMetafile();
        delete c;
    }
    return result;
}

}  // namespace tqctl
