// See filedialog.h.
#include "filedialog.h"

#include <cstdio>

namespace tqctl {

// Turns the choice of opening or saving, the hook and the system version into dialog flags, and
// turns the dialog's extended error into a retry, a message or silence. The two functions share no
// state and run on either side of the dialog call, each taking the same open switch.
std::uint32_t fileDialogFlags(bool open, bool withHook, std::uint32_t extraFlags, unsigned systemMajorVersion)
{
    std::uint32_t flags = ofn::kHideReadOnly | extraFlags;
    if (systemMajorVersion > 3)
        flags |= ofn::kExplorer;
    if (withHook)
        flags |= ofn::kShowHelp | ofn::kEnableHook;
    flags |= open ? ofn::kPathMustExist | ofn::kFileMustExist
                  : ofn::kOverwritePrompt | ofn::kCreatePrompt | ofn::kNoReadOnlyReturn;
    return flags;
}

FileDialogFailure fileDialogFailure(std::uint32_t error, bool open, std::string_view name)
{
    switch (error) {
    case 0: return {};
    case kDialogErrorBufferTooSmall: return {false, "File name too long or too many files selected"};
    case kDialogErrorInvalidName:
        // A bad name while saving asks again without a message; while opening it ends with the
        // name quoted.
        if (!open)
            return {true, {}};
        return {false, "Invalid file name " + std::string(name)};
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "Common dialog error 0x%lx", static_cast<unsigned long>(error));
        return {false, text};
    }
    }
}

}  // namespace tqctl
