// The settings sheet and the clip information sheet, and the help file.
// The pages' reading, validation and writing are the core's; these dialog
// procedures move values between it and the controls.
#pragma once

#include <windows.h>

class ClipController;

// True when the sheet ended with OK.
bool ShowSettingsSheet(HWND parent, HINSTANCE module);
bool ShowClipInfoSheet(HWND parent, ClipController* controller, HINSTANCE module);
// The help file's topic, from the system directory.
void ShowHelp(HWND window, DWORD context);
