// mcistream.dll's entry points: the library's attach and detach and the
// installable driver's DriverProc, which hands MCI commands, the player
// control's private ones among them, to the dispatcher.
#include <windows.h>
#include <mmsystem.h>

#include "commands.h"
#include "driverentry.h"
#include "instance.h"

namespace {

const mci::DriverHooks kHooks{
    .deviceType = MCI_DEVTYPE_OTHER,
    .queryConfigure = 1,
    .privateFirst = 20000,
    .privateLast = 20010,
    .instances = []() -> mci::InstanceWindowClass& { return Instances(); },
    // A device whose open never made a controller still has its block.
    .closeInstance = [](HWND window) {
        if (DeviceInstance* instance = Instances().Of(window))
            Instances().Destroy(instance);
        else
            DestroyWindow(window);
    },
    .dispatch = DispatchMciCommand,
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        mci::SetDriverModule(module);
        ReadVolumeSetting();
    } else if (reason == DLL_PROCESS_DETACH) {
        WriteVolumeSetting();
        mci::ReleaseRunTimeAtUnload(reserved);
    }
    return TRUE;
}

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    return mci::RunDriverProc(kHooks, driverId, driver, message, lParam1, lParam2);
}
