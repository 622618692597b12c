// The flat controller functions through which the command layer drives a
// clip controller; each tolerates a null controller.
#pragma once

#include <windows.h>

#include <string>

class ClipController;

ClipController* ControllerCreate(HINSTANCE module, HWND owner);
void ControllerDestroy(ClipController* c);
DWORD ControllerOpen(const char* path, ClipController* c, UINT deviceId);
DWORD ControllerGetLength(ClipController* c);
DWORD ControllerGetPosition(ClipController* c);
DWORD ControllerSeek(DWORD ms, ClipController* c);
DWORD ControllerPlay(DWORD fromMs, DWORD toMs, ClipController* c);
DWORD ControllerStop(ClipController* c);
DWORD ControllerPause(ClipController* c);
DWORD ControllerGetMode(ClipController* c);
const std::string* ControllerGetTimelineUrl(ClipController* c, DWORD ms);
void ControllerSetStatusWindow(HWND window, ClipController* c);
DWORD ControllerShowClipInfo(HWND parent, ClipController* c);
DWORD ControllerSetUrlWindow(HWND window, ClipController* c);
HWND ControllerGetUrlWindow(ClipController* c);
bool ControllerIsTimelineEnabled(ClipController* c);
bool ControllerPlaybackFailed(ClipController* c);
// Counts the pauses and stops: a play that changed it was ended meanwhile.
DWORD ControllerStopCount(ClipController* c);
