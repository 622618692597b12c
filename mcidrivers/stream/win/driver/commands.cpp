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
#include "mcicommands.h"
#include "mcistream.h"
#include "propertysheets.h"
#include "waitlimits.h"

namespace {

constexpr std::size_t kUrlChars = 255;
constexpr int kBrowserOpenMode = 1;
constexpr mci::StatusStyle kStatusStyle{.timeFormatAsResource = false, .currentTrack = 0};

ClipController* ControllerFor(DeviceInstance* instance) { return instance ? instance->controller : nullptr; }

void OnCloseDriver(const mci::Command& command)
{
    DeviceInstance* instance = Instances().OfDevice(command.deviceId);
    if (!instance || !instance->controller)
        return;
    // Cleared first: a close that the controller's end dispatches finds none.
    ClipController* controller = instance->controller;
    instance->controller = nullptr;
    ControllerDestroy(controller);
    Instances().Destroy(instance);
}

DWORD OnOpenDriver(const mci::Command& command)
{
    DeviceInstance* instance = Instances().OfDevice(command.deviceId);
    if (const auto early = mci::PrepareOpen(instance, command.flags, command.Block<const MCI_OPEN_PARMSW>()))
        return *early;
    instance->controller = ControllerCreate(instance->module, instance->window);
    if (!instance->controller)
        return MCIERR_INVALID_FILE;
    return ControllerOpen(instance->elementPath, instance->controller, instance->deviceId);
}

// The URL is kept as sent before the client's URL window gets it: a client
// that closes the device in its WM_SETTEXT frees the instance block. False
// then; the command holds the controller, which tells of the close.
bool SendTimelineUrl(DeviceInstance* instance, const std::string& url)
{
    ClipController* c = instance->controller;
    instance->lastUrl = url.substr(0, kUrlChars);
    if (HWND window = ControllerGetUrlWindow(c); IsWindow(window))
        SetWindowTextA(window, url.c_str());
    return !c || !c->Closed();
}

// False when the client closed the device meanwhile.
bool TimelineBeforePlay(DeviceInstance* instance)
{
    if (!instance || ControllerGetPosition(instance->controller) != 0)
        return true;
    const std::string* url = ControllerGetTimelineUrl(instance->controller, 0);
    if (url && *url != instance->lastUrl)
        return SendTimelineUrl(instance, *url);
    return true;
}

// The instance block may be gone when this returns.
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
    instance->lastUrl = url->substr(0, kUrlChars);
    // A metafile comes from anywhere: only web pages go to the browser.
    if (mcistream::isWebUrl(*url))
        OpenUrlInBrowser(url->c_str(), kBrowserOpenMode);
}

DWORD OnPlay(UINT deviceId, DeviceInstance* instance, DWORD_PTR flags, const MCI_PLAY_PARMS* p)
{
    HWND self = instance ? instance->window : nullptr;
    Instances().StopOtherPlaying(self);
    ClipController* c = ControllerFor(instance);
    // Past the end of a clip whose length is known: refused, as a seek is.
    const DWORD length = ControllerGetLength(c);
    if (length != 0 && (((flags & MCI_FROM) && p->dwFrom > length) || ((flags & MCI_TO) && p->dwTo > length)))
        return MCIERR_OUTOFRANGE;
    // Another play begins only once the one in its waits has returned.
    if (c && c->InPlay())
        return MCIERR_DEVICE_NOT_READY;
    const DWORD mode = ControllerGetMode(c);
    // A play while one plays or buffers: without a start of its own it
    // changes nothing; with one, the latest play wins.
    const bool underWay = mode == MCI_MODE_PLAY || mode == MCI_MODE_SEEK;
    if (underWay && !(flags & MCI_FROM))
        return 0;
    if (underWay) {
        ControllerPause(c);
        if (flags & MCI_WAIT)
            WaitWhileYielding(deviceId, waitlimit::kTaskExitMs, [&] {
                const DWORD now = ControllerGetMode(c);
                return now != MCI_MODE_PLAY && now != MCI_MODE_SEEK;
            });
    }
    const DWORD from = (flags & MCI_FROM) ? p->dwFrom : ControllerGetPosition(c);
    const DWORD to = (flags & MCI_TO) ? p->dwTo : 0;
    const DWORD stops = ControllerStopCount(c);
    const DWORD sessionEnds = c ? c->SessionEnds() : 0;
    if (const DWORD error = ControllerPlay(from, to, c))
        return error;
    if ((flags & MCI_WAIT) && c) {
        // Bounded by the controller, which ends a play that neither begins
        // nor ends in time, rather than by a time of its own here: a loaded
        // machine may take the start long after it fell due.
        while (!c->PlayWaitOver())
            YieldWhileWaiting(deviceId);
    }
    // A stop or close that the client sent while the play waited ends the
    // play; the play itself did not fail. A session that ended meanwhile
    // stopped it, or the driver did before a sound: that play never started.
    // A play that the no-UDP dialog restarted over TCP in the wait plays.
    const bool restarted = (flags & MCI_WAIT) && c && c->PlayBegan() && ControllerGetMode(c) != MCI_MODE_STOP;
    if (ControllerStopCount(c) != stops && !restarted)
        return c ? c->EndedPlayResult(sessionEnds) : 0;
    if ((flags & MCI_WAIT) && c && !c->PlayBegan())
        return mcistream::kMciDriverError;
    Instances().SetPlaying(self);
    return 0;
}

DWORD OnSeek(DeviceInstance* instance, DWORD_PTR flags, const MCI_SEEK_PARMS* p)
{
    if (!instance)
        return 0;
    if (flags & MCI_TO) {
        // Past the end of a clip whose length is known: refused, as the
        // file driver does.
        const DWORD length = ControllerGetLength(instance->controller);
        if (length != 0 && p->dwTo > length)
            return MCIERR_OUTOFRANGE;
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
    return mci::SetTimeFormat(*instance, flags, p);
}

DWORD OnStatus(DeviceInstance* instance, DWORD_PTR flags, MCI_STATUS_PARMS* p)
{
    const DWORD r = mci::AnswerStatus(instance, ControllerFor(instance), flags, p, kStatusStyle);
    if (r == MCI_INTEGER_RETURNED && p->dwItem == MCI_STATUS_POSITION)
        TimelineOnPosition(instance, instance->position);
    return r;
}

DWORD OnClipInfoCommand(DeviceInstance* instance, HWND parent)
{
    if (!instance)
        ShowSettingsSheet(parent, mci::DriverModule());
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

bool NotifiesAfter(UINT command, DWORD_PTR)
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
    case mci::kCommandConfigure: return false;
    default: return true;  // unknown commands
    }
}

DWORD RunCommand(const mci::Command& command)
{
    const UINT deviceId = command.deviceId;
    const DWORD_PTR flags = command.flags;
    // The private commands carry their window in the place of the block.
    HWND window = reinterpret_cast<HWND>(command.raw);
    DeviceInstance* instance = Instances().OfDevice(deviceId);
    // A close sent while this command waits leaves the controller to here.
    const ClipController::Hold hold(ControllerFor(instance));
    switch (command.message) {
    case MCI_OPEN:
    case MCI_ESCAPE:
    case MCI_STEP:
    case MCI_LOAD:
    case MCI_RESUME:
    case MCI_WINDOW: return 0;
    case MCI_PLAY:
        if (!TimelineBeforePlay(instance))
            return 0;
        return OnPlay(deviceId, instance, flags, command.Block<const MCI_PLAY_PARMS>());
    case MCI_SEEK: return OnSeek(instance, flags, command.Block<const MCI_SEEK_PARMS>());
    case MCI_STOP: return ControllerStop(ControllerFor(instance));
    case MCI_PAUSE: return ControllerPause(ControllerFor(instance));
    case MCI_SET: return OnSet(instance, flags, command.Block<const MCI_SET_PARMS>());
    case MCI_STATUS: return OnStatus(instance, flags, command.Block<MCI_STATUS_PARMS>());
    case MCI_INFO: return mci::AnswerInfo(command.Block<MCI_INFO_PARMSW>(), mcistream::controllertext::kProductInfo);
    case MCI_GETDEVCAPS: return mci::AnswerDevCaps(command.Block<MCI_GETDEVCAPS_PARMS>());
    case MCI_SC_SET_STATUS_WINDOW: ControllerSetStatusWindow(window, ControllerFor(instance)); return 0;
    case MCI_SC_CLIP_INFO: return OnClipInfoCommand(instance, window);
    case MCI_SC_SET_URL_WINDOW:
        if (instance)
            ControllerSetUrlWindow(window, instance->controller);
        return 0;
    case MCI_SC_PROPERTIES: ShowSettingsSheet(window, mci::DriverModule()); return 0;
    case mci::kCommandConfigure: return OnClipInfoCommand(instance, reinterpret_cast<HWND>(flags));
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

constexpr mci::CommandRules kRules{.honoursTest = HonoursTest,
                                   .notifiesAfter = NotifiesAfter,
                                   .openDriver = OnOpenDriver,
                                   .closeDriver = OnCloseDriver,
                                   .run = RunCommand};

}  // namespace

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters)
{
    return mci::DispatchCommand(kRules, deviceId, command, flags, parameters);
}
