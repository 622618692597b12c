// The Start-menu folder of the group: where systems without user profiles
// keep it, and in the shell's Programs folders of the user and of all users.
#include "shell.h"

#include <shlobj.h>

#include "uninstaller.h"

using namespace ambiounins;

namespace {

std::string ShellFolder(int id)
{
    char path[MAX_PATH] = {};
    return SUCCEEDED(SHGetFolderPathA(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : "";
}

std::string WindowsDirectory()
{
    char path[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? path : "";
}

}  // namespace

void RemoveStartMenuEntry()
{
    const std::string windows = WindowsDirectory();
    if (windows.empty())
        return;
    for (const StartMenuEntry& entry :
         StartMenuEntries(windows, {ShellFolder(CSIDL_PROGRAMS), ShellFolder(CSIDL_COMMON_PROGRAMS)})) {
        DeleteFileA(entry.link.c_str());
        // Goes only when nothing else is left in it.
        RemoveDirectoryA(entry.folder.c_str());
    }
}
