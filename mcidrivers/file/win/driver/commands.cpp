// The MCI command handlers (see commands.h).
#include "commands.h"

#include <mmsystem.h>
#include <mmddk.h>

#include <algorithm>
#include <cstring>

#include "clipcontroller.h"
#include "instance.h"
#include "mciapi.h"
#include "mcipack32.h"

namespace {

using mci::AnyParameters;
using mci::kMciTest;
// A play with MCI_WAIT returns at the end of its range, or this long after
// the range should have ended.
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
    CloseDeviceInstance(instance);
    return 0;
}

DWORD OnOpenDriver(DeviceInstance* instance, DWORD_PTR flags, const MCI_OPEN_PARMSW* p)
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
    auto* controller = new ClipController(instance->module, instance->window);
    if (!controller->Created()) {
        delete controller;
        return MCIERR_INVALID_FILE;
    }
    instance->controller = controller;
    return controller->Open(instance->elementPath, instance->deviceId);
}

DWORD OnPlay(UINT deviceId, DeviceInstance* instance, DWORD_PTR flags, const MCI_PLAY_PARMS* p)
{
    ClipController* c = ControllerFor(instance);
    if (!c)
        return 0;
    StopOtherPlayingInstance(instance->window);
    const DWORD mode = c->GetMode();
    if (mode == MCI_MODE_SEEK || (mode == MCI_MODE_PLAY && !(flags & MCI_FROM)))
        return 0;
    const DWORD from = (flags & MCI_FROM) ? p->dwFrom : c->GetPositionMs();
    const DWORD to = (flags & MCI_TO) ? p->dwTo : 0;
    if (const DWORD error = c->Play(from, to))
        return error;
    SetPlayingInstance(instance->window);
    if (flags & MCI_WAIT) {
        const DWORD end = to > from ? to : c->GetLengthMs();
        const DWORD limit = (end > from ? end - from : 0) + kPlayWaitGraceMs;
        const DWORD start = GetTickCount();
        while ((c->GetMode() == MCI_MODE_PLAY || c->GetMode() == MCI_MODE_SEEK) && GetTickCount() - start < limit)
            YieldWhileWaiting(deviceId);
    }
    return 0;
}

DWORD OnSeek(DeviceInstance* instance, DWORD_PTR flags, const MCI_SEEK_PARMS* p)
{
    ClipController* c = ControllerFor(instance);
    if (!c)
        return 0;
    DWORD to;
    if (flags & MCI_TO)
        to = p->dwTo;
    else if (flags & MCI_SEEK_TO_START)
        to = 0;
    else if (flags & MCI_SEEK_TO_END)
        to = c->GetLengthMs();
    else
        return MCIERR_MISSING_PARAMETER;
    if (to > c->GetLengthMs())
        return MCIERR_OUTOFRANGE;
    instance->position = to;
    return c->Seek(to);
}

DWORD OnSet(DeviceInstance* instance, DWORD_PTR flags, const MCI_SET_PARMS* p)
{
    if (!instance)
        return MCIERR_UNSUPPORTED_FUNCTION;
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
        p->dwReturn = c->GetLengthMs();
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_POSITION:
        p->dwReturn = instance->position = c->GetPositionMs();
        if (flags & MCI_TRACK)
            p->dwTrack = 0;
        return MCI_INTEGER_RETURNED;
    case MCI_STATUS_NUMBER_OF_TRACKS: p->dwReturn = 1; return MCI_INTEGER_RETURNED;
    case MCI_STATUS_MODE:
        instance->mode = c->GetMode();
        p->dwReturn = MAKEMCIRESOURCE(instance->mode, instance->mode);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_TIME_FORMAT:
        p->dwReturn = MAKEMCIRESOURCE(MCI_FORMAT_MILLISECONDS, MCI_FORMAT_MILLISECONDS_S);
        return MCI_RESOURCE_RETURNED;
    case MCI_STATUS_READY: p->dwReturn = MAKEMCIRESOURCE(TRUE, MCI_TRUE); return MCI_RESOURCE_RETURNED;
    default: p->dwReturn = 1; return MCI_INTEGER_RETURNED;  // current track
    }
}

DWORD OnInfo(MCI_INFO_PARMSW* p)
{
    constexpr char product[] = MCIPACK32_PRODUCT;
    if (!p->lpstrReturn || p->dwRetSize == 0)
        return 0;
    const std::size_t n = std::min<std::size_t>(sizeof product - 1, p->dwRetSize - 1);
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

// A play notifies once it has ended, which only a play that waits sees.
bool NotifiesAfter(UINT command, DWORD_PTR flags)
{
    switch (command) {
    case MCI_CLOSE_DRIVER:
    case MCI_RESUME:
    case kCommandConfigure: return false;
    case MCI_PLAY: return (flags & MCI_WAIT) != 0;
    default: return true;
    }
}

DWORD RunCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters)
{
    DeviceInstance* instance = InstanceFor(deviceId);
    switch (command) {
    case MCI_OPEN_DRIVER: {
        const DWORD r = OnOpenDriver(instance, flags, reinterpret_cast<const MCI_OPEN_PARMSW*>(parameters));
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
    case MCI_WINDOW: return 0;
    case MCI_PLAY: return OnPlay(deviceId, instance, flags, reinterpret_cast<const MCI_PLAY_PARMS*>(parameters));
    case MCI_RESUME: {
        // A play from the kept position to the end.
        ClipController* c = ControllerFor(instance);
        MCI_PLAY_PARMS play{};
        play.dwFrom = c ? c->GetPositionMs() : 0;
        return OnPlay(deviceId, instance, MCI_FROM, &play);
    }
    case MCI_SEEK: return OnSeek(instance, flags, reinterpret_cast<const MCI_SEEK_PARMS*>(parameters));
    case MCI_STOP:
        if (ClipController* c = ControllerFor(instance))
            return c->Stop();
        return 0;
    case MCI_PAUSE:
        if (ClipController* c = ControllerFor(instance))
            return c->Pause();
        return 0;
    case MCI_SET: return OnSet(instance, flags, reinterpret_cast<const MCI_SET_PARMS*>(parameters));
    case MCI_STATUS: return OnStatus(instance, flags, reinterpret_cast<MCI_STATUS_PARMS*>(parameters));
    case MCI_INFO: return OnInfo(reinterpret_cast<MCI_INFO_PARMSW*>(parameters));
    case MCI_GETDEVCAPS: return OnGetDevCaps(reinterpret_cast<MCI_GETDEVCAPS_PARMS*>(parameters));
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

}  // namespace

void CloseDeviceInstance(DeviceInstance* instance)
{
    if (!instance)
        return;
    delete instance->controller;
    instance->controller = nullptr;
    DestroyDeviceInstance(instance);
}

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters)
{
    AnyParameters zeroed{};
    if (parameters == 0)
        parameters = reinterpret_cast<DWORD_PTR>(&zeroed);
    if (command == MCI_RECORD || command == MCI_SAVE)
        return MCIERR_UNSUPPORTED_FUNCTION;
    if (mciGetDriverData(deviceId) == static_cast<DWORD_PTR>(-1))
        return MCIERR_INVALID_DEVICE_ID;
    if (flags & kMciTest)
        return 0;
    const DWORD result = RunCommand(deviceId, command, flags, parameters);
    if (NotifiesAfter(command, flags) && LOWORD(result) == 0)
        Notify(deviceId, flags, parameters);
    return result;
}
