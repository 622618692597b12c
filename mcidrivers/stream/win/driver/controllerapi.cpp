// The flat controller functions (see controllerapi.h).
#include "controllerapi.h"

#include <mmsystem.h>

#include "clipcontroller.h"
#include "errorreport.h"

// Forwards each command to a ClipController and supplies the answer for a null pointer, so the
// command layer can call without checking first. A controller starts in ControllerCreate, which
// deletes it again and returns null when Created() is false, and it ends in ControllerDestroy. The
// results of open, play and pause pass through asMciResult, while seek and stop hand back the
// controller's own value.
ClipController* ControllerCreate(HINSTANCE module, HWND owner)
{
    auto* c = new ClipController(module, owner);
    if (!c->Created()) {
        delete c;
        return nullptr;
    }
    return c;
}

// The pointer goes on unchecked, so a null one is left to ClipController::Destroy to handle.
void ControllerDestroy(ClipController* c) { ClipController::Destroy(c); }
DWORD ControllerOpen(const char* path, ClipController* c, UINT deviceId)
{
    return c ? mcistream::asMciResult(c->Open(path, deviceId)) : 0;
}
DWORD ControllerGetLength(ClipController* c) { return c ? c->GetLengthMs() : 0; }
DWORD ControllerGetPosition(ClipController* c) { return c ? c->GetPositionMs() : 0; }
DWORD ControllerSeek(DWORD ms, ClipController* c) { return c ? c->Seek(ms) : 0; }
DWORD ControllerPlay(DWORD fromMs, DWORD toMs, ClipController* c)
{
    return c ? mcistream::asMciResult(c->Play(fromMs, toMs)) : 0;
}
DWORD ControllerStop(ClipController* c) { return c ? c->Stop() : 0; }
DWORD ControllerPause(ClipController* c) { return c ? mcistream::asMciResult(c->Pause()) : 0; }
// Null gives MCI_MODE_NOT_READY because 0 is not an MCI mode.
DWORD ControllerGetMode(ClipController* c) { return c ? c->GetMode() : MCI_MODE_NOT_READY; }
const std::string* ControllerGetTimelineUrl(ClipController* c, DWORD ms) { return c ? c->GetTimelineUrl(ms) : nullptr; }

void ControllerSetStatusWindow(HWND window, ClipController* c)
{
    // Null has a meaning here: the window becomes the default instead of one controller's own.
    if (c)
        c->SetStatusWindow(window);
    else
        SetDefaultStatusWindow(window);
}

DWORD ControllerShowClipInfo(HWND parent, ClipController* c)
{
    if (c)
        c->ShowClipInfo(parent);
    return 0;
}

DWORD ControllerSetUrlWindow(HWND window, ClipController* c)
{
    if (c)
        c->SetUrlWindow(window);
    return 0;
}

HWND ControllerGetUrlWindow(ClipController* c) { return c ? c->UrlWindow() : nullptr; }
bool ControllerIsTimelineEnabled(ClipController* c) { return c && c->IsTimelineEnabled(); }
// A missing controller counts as failed playback.
bool ControllerPlaybackFailed(ClipController* c) { return !c || c->PlaybackFailed(); }
DWORD ControllerStopCount(ClipController* c) { return c ? c->StopCount() : 0; }
