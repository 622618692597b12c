// mcipack32.dll's entry points: the library's attach and detach and the installable
// driver's DriverProc, which hands MCI commands to the dispatcher.
#include <windows.h>
#include <mmsystem.h>

#include "commands.h"
#include "driverentry.h"
#include "instance.h"

namespace {

const mci::DriverHooks kHooks{
    .deviceType = MCI_DEVTYPE_WAVEFORM_AUDIO,
    .queryConfigure = 0,
    .instances = []() -> mci::InstanceWindowClass& { return Instances(); },
    .closeInstance = [](HWND window) { CloseDeviceInstance(Instances().Of(window)); },
    .dispatch = DispatchMciCommand,
};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        mci::SetDriverModule(module);
    else if (reason == DLL_PROCESS_DETACH)
        mci::ReleaseRunTimeAtUnload(reserved);
    return TRUE;
}

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    return mci::RunDriverProc(kHooks, driverId, driver, message, lParam1, lParam2);
}
