// The control's common file dialog without the dialog: the flags it is
// opened with, and what each of its errors leads to, for saving and for
// opening a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tqctl {

// The dialog's flag bits the control uses (their values are the system's).
namespace ofn {
inline constexpr std::uint32_t kOverwritePrompt = 0x00000002;
inline constexpr std::uint32_t kHideReadOnly = 0x00000004;
inline constexpr std::uint32_t kShowHelp = 0x00000010;
inline constexpr std::uint32_t kEnableHook = 0x00000020;
inline constexpr std::uint32_t kPathMustExist = 0x00000800;
inline constexpr std::uint32_t kFileMustExist = 0x00001000;
inline constexpr std::uint32_t kCreatePrompt = 0x00002000;
inline constexpr std::uint32_t kNoReadOnlyReturn = 0x00008000;
inline constexpr std::uint32_t kExplorer = 0x00080000;
}  // namespace ofn

// The extended errors of the dialog that are told apart.
inline constexpr std::uint32_t kDialogErrorInvalidName = 0x3002;
inline constexpr std::uint32_t kDialogErrorBufferTooSmall = 0x3003;

// The name buffer holds 520 characters, its terminator included.
inline constexpr std::size_t kFileNameCapacity = 520;

// A hook and the help button come with a hook value; explorer style from
// system version 4 on.
std::uint32_t fileDialogFlags(bool open, bool withHook, std::uint32_t extraFlags, unsigned systemMajorVersion);

struct FileDialogFailure {
    bool askAgain = false;  // with the name cleared
    std::string message;    // shown when not empty
};
// After the dialog returned no name: error 0 is a cancel and says nothing.
FileDialogFailure fileDialogFailure(std::uint32_t error, bool open, std::string_view name);

}  // namespace tqctl
