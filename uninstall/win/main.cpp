// AmbioUnins: removes the 3D-audio library from the machine after the user
// confirms, then has a batch file delete the program once it has ended.
#include <windows.h>

#include "shell.h"
#include "uninstaller.h"
#include "uninstallnames.h"

using namespace ambiounins;

namespace {

// Gives RunUninstall its hands on Windows: WinMain passes it a WindowsHost, whose overrides
// forward to the system or to the functions of shell.h. The host keeps no state between calls.
// Results of the deletions are dropped, so a file or key that is already gone raises no error
// here.
class WindowsHost final : public UninstallHost {
public:
    bool confirm() override { return MessageBoxA(nullptr, kConfirmText, kConfirmCaption, MB_YESNO) == IDYES; }

    std::string systemDirectory() override
    {
        char path[MAX_PATH + 1] = {};
        const UINT length = GetSystemDirectoryA(path, MAX_PATH);
        // A buffer that is too small yields the size needed, not 0, so both ends are checked;
        // either failure gives an empty string.
        return length > 0 && length < MAX_PATH ? path : "";
    }

    void deleteUninstallKey() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey); }
    void unregisterLibraries(const std::vector<std::string>& paths) override { UnregisterComLibraries(paths); }
    void deleteFile(const std::string& path) override { DeleteFileA(path.c_str()); }
    // The second-lowest byte holds the minor number: 4.10 has the low word 0x0A04, which gives 10.
    unsigned minorVersion() override { return (GetVersion() >> 8) & 0xFF; }
    void deleteProgramGroup() override { DeleteProgramGroupByDde(); }
    void removeStartMenuEntry() override { RemoveStartMenuEntry(); }
    void showCompletion() override { MessageBoxA(nullptr, kCompletedText, kCompletedCaption, MB_OK); }
    void startSelfDeleteBatch() override { StartSelfDeleteBatch(); }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    WindowsHost host;
    RunUninstall(host);
    return 0;
}
