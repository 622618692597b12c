// Everything the uninstaller names on the machine: its texts, the registry
// key, the files of the 3D-audio library and its shell entries.
#pragma once

#include <array>

namespace ambiounins {

inline constexpr const char* kConfirmText =
    "Uninstalling Ambio 3D could break some of your applications.  Do you really want to uninstall Ambio 3D?";
inline constexpr const char* kConfirmCaption = "Uninstall Ambio 3D?";
inline constexpr const char* kCompletedText = "Ambio 3D Uninstall Completed";
inline constexpr const char* kCompletedCaption = "Ambio Uninstall";
inline constexpr const char* kDdeFailedText = "DdeClientTransaction Failed";
inline constexpr const char* kDdeFailedCaption = "Error";

// Under HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ambio2Uninst";

// The COM libraries asked to unregister themselves, in this order; both also
// appear in kRemovedFiles.
inline constexpr std::array<const char*, 2> kComLibraries = {"ambcore.dll", "ambio.dll"};

// Deleted from the system directory, in this order.
inline constexpr std::array<const char*, 12> kRemovedFiles = {
    "AMBIOTOOL.EXE", "ambiotool.exe",  "AMBIOTOOL.HLP",  "AMBIOTOOL.CNT",  "AMBIOTOOL.GID", "ambcore.dll",
    "ambio.dll",     "ambiodata.dll", "ambioconfg.exe", "ambioconfg.hlp", "ambioconfg.gid", "chime.mid",
};

// The Program Manager group, and the same entry as a Start-menu folder.
inline constexpr const char* kGroupName = "Aldex Ambio 3D";
inline constexpr const char* kDdeService = "PROGMAN";
inline constexpr const char* kDeleteGroupCommand = "[DeleteGroup(Aldex Ambio 3D)]";
// Where systems without user profiles keep the Start menu, under the Windows directory.
inline constexpr const char* kProfilelessPrograms = "\\Start Menu\\Programs";
inline constexpr const char* kLinkName = "Configuration.lnk";

// Systems of this minor version number have a Program Manager shell.
inline constexpr unsigned kProgramManagerMinorVersion = 51;

inline constexpr unsigned kDdeTimeoutMs = 10000;

// The 3D-audio library's settings key (under HKEY_LOCAL_MACHINE) and the value
// that lets its attach start the companion tool; the uninstaller only holds
// the tool off while it has the library loaded.
inline constexpr const char* kAudioSettingsKey = "SOFTWARE\\Aldex\\Ambiophony\\2.0";
inline constexpr const char* kTrayEnabledValue = "Tray Enabled";

}  // namespace ambiounins
