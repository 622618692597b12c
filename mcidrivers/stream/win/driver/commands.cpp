// The MCI command handlers (see commands.h).
#include "commands.h"

#include <mmsystem.h>
#include <mmddk.h>

#include <cstring>

#include "browseropener.h"
#include "clipcontroller.h"
#include "clipmath.h"
#include "controllerapi.h"
#include "controllertexts.h"
#include "errorreport.h"
#include "instance.h"
#include "mciapi.h"
#include "mcistream.h"
#include "propertysheets.h"

namespace {

using mci::AnyParameters;
using mci::kMciTest;
constexpr DWORD kStopOtherPolls = 1000;
constexpr std::size_t kUrlChars = 255;
constexpr int kBrowserOpenMode = 1;
// MCI_WAIT on a play ends once playback has begun: at most the buffering
// time and the player's own start grace.
constexpr DWORD kPlayWaitGraceMs = 10000;

DeviceInstance* InstanceFor(UINT deviceId) { return InstanceOf(reinterpret_cast<HWND>(mciGetDriverData(deviceId))); }

ClipController* ControllerFor(DeviceInstance* instance) { return instance ? instance->controller : nullptr; }

void Notify(UINT deviceId, DWORD_PTR flags, DWORD_PTR parameters)
{
    if (flags & MCI_NOTIFY)
        mciDriverNotify(reinterpret_cast<HANDLE>(reinterpret_cast<MCI_GENERIC_PARMS*>(parameters)->dwCallback),
                        deviceId, MCI_NOTIFY_SUCCESSFUL);
}

DWORD OnCloseDriver(DeviceInstance* instance)
{
    if (!instance || !instance->controller)
        return 0;
    ControllerDestroy(instance->controller);
    instance->controller = nullptr;
    DestroyDeviceInstance(instance);
    return 0;
}

DWORD OnOpenDriver(DeviceInstance* instance, DWORD_PTR flags, MCI_OPEN_PARMSW* p)
{
    if (flags & MCI_OPEN_SHAREABLE)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (!(flags & MCI_OPEN_ELEMENT) || !instance)
        return 0;
    instance->mode = MCI_MODE_STOP;
    instance->position = 0;
    // The window text does the conversion to the ANSI path.
    SetWindowTextW(instance->window, p->lpstrElementName ? p->lpstrElementName : L"");
    GetWindowTextA(instance->window, instance->elementPath, sizeof instance->elementPath);
    instance->controller = ControllerCreate(instance->module, instance->window);
    if (!instance->controller)
        return MCIERR_INVALID_FILE;
    return ControllerOpen(instance->elementPath, instance->controller, instance->deviceId);
}

void SendTimelineUrl(DeviceInstance* instance, const std::string& url)
{
    if (HWND window = ControllerGetUrlWindow(instance->controller); IsWindow(window))
        SetWindowTextA(window, url.c_str());
    instance->lastUrl = url.substr(0, kUrlChars);
}

void TimelineBeforePlay(DeviceInstance* instance)
{
    if (!instance || ControllerGetPosition(instance->controller) != 0)
        return;
    const std::string* url = ControllerGetTimelineUrl(instance->controller, 0);
    if (url && *url != instance->lastUrl)
        SendTimelineUrl(instance, *url);
}

void TimelineOnPosition(DeviceInstance* instance, DWORD position)
{
    if (!ControllerIsTimelineEnabled(instance->controller))
        return;
    const std::string* url = ControllerGetTimelineUrl(instance->controller, position);
    if (!url || *url == instance->lastUrl || (instance->lastUrl.empty() && position == 0))
        return;
    if (IsWindow(ControllerGetUrlWindow(instance->controller))) {
        SendTimelineUrl(instance, *url);
        return;
    }
    // A metafile comes from anywhere: only web pages go to the browser.
    if (mcistream::isWebUrl(*url))
        OpenUrlInBrowser(url->c_str(), kBrowserOpenMode);
    instance->lastUrl = url->substr(0, kUrlChars);
}

template <typename Done>
bool WaitFor(UINT deviceId, DWORD limitMs, Done done)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= limitMs)
            return false;
        YieldWhileWaiting(deviceId);
    }
    return true;
}

DWORD OnPlay(UINT deviceId, DeviceInstance* instance, DWORD_PTR flags, const MCI_PLAY_PARMS* p)
{
    HWND self = instance ? instance->window : nullptr;
    HWND other = PlayingInstance();
    if (other && other != self && IsWindow(other)) {
        SendMessageA(other, MSG_STOP_CLIP_INSTANCE, 0, 0);
        for (DWORD i = 0; i < kStopOtherPolls && PlayingInstance() == other; ++i)
            Sleep(1);
    }
    ClipController* c = ControllerFor(instance);
    const DWORD mode = ControllerGetMode(c);
    if (mode == MCI_MODE_PLAY && !(flags & MCI_FROM))
        return 0;
    if (mode == MCI_MODE_SEEK)
        return 0;
    if (mode == MCI_MODE_PLAY) {
        ControllerPause(c);
        if (flags & MCI_WAIT)
            WaitFor(deviceId, kPlayWaitGraceMs, [&] { return ControllerGetMode(c) != MCI_MODE_PLAY; });
    }
    const DWORD from = (flags & MCI_FROM) ? p->dwFrom : ControllerGetPosition(c);
    const DWORD to = (flags & MCI_TO) ? p->dwTo : 0;
    if (const DWORD error = ControllerPlay(from, to, c))
        return error;
    if ((flags & MCI_WAIT) && c) {
        // Bounded: a play whose task ends while buffering reads as stopped.
        const DWORD limit = 60000 + kPlayWaitGraceMs;
        WaitFor(deviceId, limit, [&] { return ControllerGetMode(c) == MCI_MODE_PLAY || ControllerPlaybackFailed(c); });
        if (ControllerGetMode(c) != MCI_MODE_PLAY)
            return mcistream::kMciDriverError;
    }
    SetPlayingInstance(self);
    return 0;
}

DWORD OnSeek(DeviceInstance* instance, DWORD_PTR flags, const MCI_SEEK_PARMS* p)
{
    if (!instance)
        return 0;
    if (flags & MCI_TO) {
        if (p->dwTo != instance->position) {
            instance->position = p->dwTo;
            ControllerSeek(p->dwTo, instance->controller);
        }
    } else if (flags & MCI_SEEK_TO_START) {
        if (instance->position != 0) {
            instance->position = 0;
            ControllerSeek(0, instance->controller);
        }
    } else {
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    return 0;
}

DWORD OnSet(DeviceInstance* instance, DWORD_PTR flags, const MCI_SET_PARMS* p)
{
    if (!instance)
        return 3;
    if (flags & MCI_SET_TIME_FORMAT) {
        if (p->dwTimeFormat != MCI_FORMAT_MILLISECONDS)
            return MCIERR_BAD_TIME_FORMAT;
        instance->timeFormat = p->dwTimeFormat;
    }
    return 0;
}

DWORD OnStatus(DeviceInstance* instance, DWORD_PTR flags, MCI_STATUS_PARMS* p)
{
    ClipController* c = ControllerFor(instance);
    if (!c || p->dwItem < MCI_STATUS_LENGTH || p->dwItem > MCI_STATUS_CURRENT_TRACK ||
        p->dwItem == MCI_STATUS_MEDIA_PRESENT)
        return MCIERR_UNSUPPORTED_FUNCTION;
    switch (p->dwItem) {
    case MCI_STATUS_LENGTH:
        p->dwReturn = ControllerGetLength(c);
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_POSITION:
        p->dwReturn = instance->position = ControllerGetPosition(c);
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        TimelineOnPosition(instance, instance->position);
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = 1; return MCI_INTEGER_RETURNED;
    case MCI_STATUS_MODE:
        instance->mode = ControllerGetMode(c);
        p->dwReturn = MAKEMCIRESOURCE(instance->mode, instance->mode);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_TIME_FORMAT: p->dwReturn = instance->timeFormat; return MCI_INTEGER_RETURNED;
    case MCI_STATUS_READY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    default: p->dwReturn = 0; return MCI_INTEGER_RETURNED;  // current track
    }
}

DWORD OnInfo(MCI_INFO_PARMSW* p)
{
    const char* product = mcistream::controllertext::kProductInfo;
    if (!p->lpstrReturn || p->dwRetSize == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(std::strlen(product), p->dwRetSize - 1);
    for (std::size_t i = 0; i < n; ++i)
        p->lpstrReturn[i] = static_cast<WCHAR>(product[i]);
    p->lpstrReturn[n] = 0;
    return 0;
}

DWORD OnGetDevCaps(MCI_GETDEVCAPS_PARMS* p)
{
    switch (p->dwItem) {
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_CAN_EJECT:
    case MCI_GETDEVCAPS_CAN_SAVE: p->dwReturn = MAKEMCIRESOURCE(FALSE, MCI_FALSE); return MCI_RESOURCE_RETURNED;
    case MCI_GETDEVCAPS_HAS_AUDIO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
    case MCI_GETDEVCAPS_CAN_PLAY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        p->dwReturn = MAKEMCIRESOURCE(MCI_DEVTYPE_WAVEFORM_AUDIO, MCI_DEVTYPE_WAVEFORM_AUDIO);
        return MCI_RESOURCE_RETURNED;
    default: return MCIERR_MISSING_PARAMETER;
    }
}

DWORD OnClipInfoCommand(DeviceInstance* instance, HWND parent)
{
    if (!instance)
        ShowSettingsSheet(parent, DriverModule());
    else
        ControllerShowClipInfo(parent, instance->controller);
    return 0;
}

bool HonoursTest(UINT command)
{
    switch (command) {
    case MCI_OPEN_DRIVER:
    case MCI_CLOSE_DRIVER:
    case MCI_OPEN:
    case MCI_PLAY:
    case MCI_SEEK:
    case MCI_STOP:
    case MCI_PAUSE:
    case MCI_SET:
    case MCI_STATUS:
    case MCI_INFO:
    case MCI_GETDEVCAPS:
    case MCI_ESCAPE:
    case MCI_STEP:
    case MCI_LOAD: return true;
    default: return false;
    }
}

bool NotifiesAfter(UINT command)
{
    switch (command) {
    case MCI_OPEN_DRIVER:
    case MCI_OPEN:
    case MCI_ESCAPE:
    case MCI_INFO:
    case MCI_GETDEVCAPS:
    case MCI_STEP:
    case MCI_STATUS:
    case MCI_SC_SET_STATUS_WINDOW:
    case MCI_SC_PROPERTIES: return true;
    case MCI_CLOSE_DRIVER:
    case MCI_PLAY:
    case MCI_SEEK:
    case MCI_STOP:
    case MCI_PAUSE:
    case MCI_SET:
    case MCI_LOAD:
    case MCI_RESUME:
    case MCI_WINDOW:
    case MCI_SC_CLIP_INFO:
    case MCI_SC_SET_URL_WINDOW:
    case kCommandConfigure: return false;
    default: return true;  // unknown commands
    }
}

DWORD RunCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters, HWND window)
{
    DeviceInstance* instance = InstanceFor(deviceId);
    switch (command) {
    case MCI_OPEN_DRIVER: {
        const DWORD r = OnOpenDriver(instance, flags, reinterpret_cast<MCI_OPEN_PARMSW*>(parameters));
        if (r != 0)
            OnCloseDriver(instance);
        return r;
    }
    case MCI_CLOSE_DRIVER:
        Notify(deviceId, flags, parameters);
        return OnCloseDriver(instance);
    case MCI_OPEN:
    case MCI_ESCAPE:
    case MCI_STEP:
    case MCI_LOAD:
    case MCI_RESUME:
    case MCI_WINDOW: return 0;
    case MCI_PLAY:
        TimelineBeforePlay(instance);
        return OnPlay(deviceId, instance, flags, reinterpret_cast<const MCI_PLAY_PARMS*>(parameters));
    case MCI_SEEK: return OnSeek(instance, flags, reinterpret_cast<const MCI_SEEK_PARMS*>(parameters));
    case MCI_STOP: return ControllerStop(ControllerFor(instance));
    case MCI_PAUSE: return ControllerPause(ControllerFor(instance));
    case MCI_SET: return OnSet(instance, flags, reinterpret_cast<const MCI_SET_PARMS*>(parameters));
    case MCI_STATUS: return OnStatus(instance, flags, reinterpret_cast<MCI_STATUS_PARMS*>(parameters));
    case MCI_INFO: return OnInfo(reinterpret_cast<MCI_INFO_PARMSW*>(parameters));
    case MCI_GETDEVCAPS: return OnGetDevCaps(reinterpret_cast<MCI_GETDEVCAPS_PARMS*>(parameters));
    case MCI_SC_SET_STATUS_WINDOW: ControllerSetStatusWindow(window, ControllerFor(instance)); return 0;
    case MCI_SC_CLIP_INFO: return OnClipInfoCommand(instance, window);
    case MCI_SC_SET_URL_WINDOW:
        if (instance)
            ControllerSetUrlWindow(window, instance->controller);
        return 0;
    case MCI_SC_PROPERTIES: ShowSettingsSheet(window, DriverModule()); return 0;
    case kCommandConfigure: return OnClipInfoCommand(instance, reinterpret_cast<HWND>(flags));
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

}  // namespace

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters)
{
    // The private commands carry their window in the place of the block.
    HWND window = reinterpret_cast<HWND>(parameters);
    AnyParameters zeroed{};
    if (parameters == 0)
        parameters = reinterpret_cast<DWORD_PTR>(&zeroed);
    if (command == MCI_RECORD || command == MCI_SAVE)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (mciGetDriverData(deviceId) == static_cast<DWORD_PTR>(-1))
        return MCIERR_INVALID_DEVICE_ID;
    if (HonoursTest(command) && (flags & kMciTest))
        return 0;
    const DWORD result = RunCommand(deviceId, command, flags, parameters, window);
    if (command != MCI_CLOSE_DRIVER && NotifiesAfter(command) && LOWORD(result) == 0)
        Notify(deviceId, flags, parameters);
    return result;
}
