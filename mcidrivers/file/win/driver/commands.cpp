// The MCI command handlers (see commands.h).
#include "commands.h"

#include <mmsystem.h>
#include <mmddk.h>

#include "clipcontroller.h"
#include "instance.h"
#include "mcicommands.h"
#include "mcipack32.h"
#include "waits.h"

namespace {

// What MCI_SET answers for a device that has no instance.
constexpr DWORD kSetWithoutDevice = 3;
constexpr mci::StatusStyle kStatusStyle{.timeFormatAsResource = false, .currentTrack = 0};

ClipController* ControllerFor(DeviceInstance* instance) { return instance ? instance->controller : nullptr; }

void OnCloseDriver(const mci::Command& command) { CloseDeviceInstance(Instances().OfDevice(command.deviceId)); }

DWORD OnOpenDriver(const mci::Command& command)
{
    DeviceInstance* instance = Instances().OfDevice(command.deviceId);
    if (const auto early = mci::PrepareOpen(instance, command.flags, command.Block<const MCI_OPEN_PARMSW>()))
        return *early;
    auto* controller = new ClipController(instance->module, instance->window);
    if (!controller->Created()) {
        delete controller;
        return MCIERR_INVALID_FILE;
    }
    instance->controller = controller;
    return controller->Open(instance->elementPath, instance->deviceId);
}

// Until the play has ended: the clip's length says nothing of when that is,
// since a sound device on a loaded machine can play slower than the clock,
// and its task can take the start late. Only a play that stops moving (its
// mode and position unchanged) for the bound ends the wait before.
void WaitForPlayEnd(UINT deviceId, ClipController& c)
{
    DWORD mode = c.GetMode(), position = c.GetPositionMs(), moved = GetTickCount();
    while (mode == MCI_MODE_PLAY || mode == MCI_MODE_SEEK) {
        YieldWhileWaiting(deviceId);
        const DWORD nowMode = c.GetMode(), nowPosition = c.GetPositionMs();
        if (nowMode != mode || nowPosition != position) {
            mode = nowMode;
            position = nowPosition;
            moved = GetTickCount();
        } else if (GetTickCount() - moved >= mcifw::kPlayStallWaitMs) {
            OutputDebugStringA("mcipack32: a waited play stopped moving; the wait gives up\n");
            return;
        }
    }
}

DWORD OnPlay(UINT deviceId, DeviceInstance* instance, DWORD_PTR flags, const MCI_PLAY_PARMS* p)
{
    ClipController* c = ControllerFor(instance);
    // Past the end as a seek there is.
    if (c && (flags & MCI_FROM) && p->dwFrom > c->GetLengthMs())
        return MCIERR_OUTOFRANGE;
    // Even a device without a clip stops the one that plays and takes its
    // place.
    HWND self = instance ? instance->window : nullptr;
    Instances().StopOtherPlaying(self);
    if (!c) {
        if (self)
            Instances().SetPlaying(self);
        return 0;
    }
    // A play without a start point goes on; any other play, even one given
    // while a start is on its way, starts afresh: the latest wins.
    if (c->GetMode() == MCI_MODE_PLAY && !(flags & MCI_FROM))
        return 0;
    const DWORD from = (flags & MCI_FROM) ? p->dwFrom : c->GetPositionMs();
    const DWORD to = (flags & MCI_TO) ? p->dwTo : 0;
    if (const DWORD error = c->Play(from, to))
        return error;
    // Closed while the play waited: the instance has gone with it.
    if (c->Closed())
        return 0;
    Instances().SetPlaying(instance->window);
    if (flags & MCI_WAIT)
        WaitForPlayEnd(deviceId, *c);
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
        return kSetWithoutDevice;
    return mci::SetTimeFormat(*instance, flags, p);
}

// A play notifies once it has ended, which only a play that waits sees.
// The commands that change the device's state answer by their result alone.
bool NotifiesAfter(UINT command, DWORD_PTR flags)
{
    switch (command) {
    case MCI_CLOSE_DRIVER:
    case MCI_SEEK:
    case MCI_STOP:
    case MCI_PAUSE:
    case MCI_SET:
    case MCI_LOAD:
    case MCI_RESUME:
    case MCI_WINDOW:
    case mci::kCommandConfigure: return false;
    case MCI_PLAY: return (flags & MCI_WAIT) != 0;
    default: return true;
    }
}

DWORD RunCommand(const mci::Command& command)
{
    const DWORD_PTR flags = command.flags;
    DeviceInstance* instance = Instances().OfDevice(command.deviceId);
    // A close sent while this command waits leaves the controller to here.
    const mci::ClipControl::Hold hold(ControllerFor(instance));
    switch (command.message) {
    case MCI_OPEN:
    case MCI_ESCAPE:
    case MCI_STEP:
    case MCI_LOAD:
    case MCI_WINDOW: return 0;
    case MCI_PLAY: return OnPlay(command.deviceId, instance, flags, command.Block<const MCI_PLAY_PARMS>());
    case MCI_RESUME: {
        // A play from the kept position to the end.
        ClipController* c = ControllerFor(instance);
        MCI_PLAY_PARMS play{};
        play.dwFrom = c ? c->GetPositionMs() : 0;
        return OnPlay(command.deviceId, instance, MCI_FROM, &play);
    }
    case MCI_SEEK: return OnSeek(instance, flags, command.Block<const MCI_SEEK_PARMS>());
    case MCI_STOP:
        if (ClipController* c = ControllerFor(instance))
            return c->Stop();
        return 0;
    case MCI_PAUSE:
        if (ClipController* c = ControllerFor(instance))
            return c->Pause();
        return 0;
    case MCI_SET: return OnSet(instance, flags, command.Block<const MCI_SET_PARMS>());
    case MCI_STATUS:
        return mci::AnswerStatus(instance, ControllerFor(instance), flags, command.Block<MCI_STATUS_PARMS>(),
                                 kStatusStyle);
    case MCI_INFO: return mci::AnswerInfo(command.Block<MCI_INFO_PARMSW>(), MCIPACK32_PRODUCT);
    case MCI_GETDEVCAPS: return mci::AnswerDevCaps(command.Block<MCI_GETDEVCAPS_PARMS>());
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

// Every command the driver knows honours the test flag.
constexpr mci::CommandRules kRules{.honoursTest = [](UINT) { return true; },
                                   .notifiesAfter = NotifiesAfter,
                                   .openDriver = OnOpenDriver,
                                   .closeDriver = OnCloseDriver,
                                   .run = RunCommand};

}  // namespace

void CloseDeviceInstance(DeviceInstance* instance)
{
    if (!instance)
        return;
    // Cleared first: a close that the controller's end dispatches finds none.
    ClipController* controller = instance->controller;
    instance->controller = nullptr;
    mci::ClipControl::Destroy(controller);
    Instances().Destroy(instance);
}

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters)
{
    return mci::DispatchCommand(kRules, deviceId, command, flags, parameters);
}
