// The list of display-device libraries: names of QDDL*.dll files found
// beside the program, in the system folder and on PATH, built once and kept
// with the full path where each name was found first.
#pragma once

#include <string>

// The ';'-separated names (empty when none), built on first use; NULL with
// error 84 when it cannot be stored.
const char* _qdDeviceNames();
// The full path of a listed name (compared ignoring case), or "".
std::string _qdDevicePath(const char* name);
void _qdFreeDeviceNameCache();

// Longest list entry taken when a device is chosen from a list.
inline constexpr int kQdMaxListedName = 255;
// Longest device name that can be opened ("name.dll" fits 31 characters).
inline constexpr int kQdMaxDeviceName = 27;
// A name that can only mean a file of the search: short enough, no folder
// or drive part and no "..".
bool _qdIsPlainDeviceName(const char* name);
