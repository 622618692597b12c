// mcipack32.dll's entry points: the library's attach and the installable
// driver's DriverProc, which hands MCI commands to the dispatcher.
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "commands.h"
#include "instance.h"
#include "mciapi.h"

namespace {

constexpr LRESULT kConfigurationOpen = 10000;
constexpr UINT kMciFirst = 0x0800;
constexpr UINT kMciLast = 0x17FF;

LRESULT OpenDevice(MCI_OPEN_DRIVER_PARMS* p)
{
    if (!p)
        return kConfigurationOpen;
    DeviceInstance* instance = CreateDeviceInstance(p->wDeviceID);
    if (!instance)
        return 0;
    mciSetDriverData(p->wDeviceID, reinterpret_cast<DWORD_PTR>(instance->window));
    // No table of our own: the system's core table serves, and none is
    // loaded that would have to be released.
    p->wCustomCommandTable = MCI_NO_COMMAND_TABLE;
    p->wType = MCI_DEVTYPE_WAVEFORM_AUDIO;
    return p->wDeviceID;
}

void CloseDevice(DWORD_PTR deviceId)
{
    HWND window = reinterpret_cast<HWND>(mciGetDriverData(static_cast<MCIDEVICEID>(deviceId)));
    if (!IsWindow(window))
        return;
    CloseDeviceInstance(InstanceOf(window));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        SetDriverModule(module);
    return TRUE;
}

extern "C" LRESULT WINAPI DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    switch (message) {
    case DRV_LOAD: DriverLoaded(); return 1;
    case DRV_ENABLE:
    case DRV_DISABLE: return 1;
    case DRV_QUERYCONFIGURE: return 0;
    case DRV_OPEN: return OpenDevice(reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(lParam2));
    case DRV_CLOSE: CloseDevice(driverId); return 1;
    case DRV_FREE: DriverFreed(); return 1;
    case DRV_CONFIGURE:
        DispatchMciCommand(static_cast<UINT>(driverId & 0xFFFF), kCommandConfigure, static_cast<DWORD_PTR>(lParam1),
                           static_cast<DWORD_PTR>(lParam2));
        return 1;
    default: break;
    }
    if (message >= kMciFirst && message <= kMciLast && driverId < 0x10000)
        return DispatchMciCommand(static_cast<UINT>(driverId & 0xFFFF), message, static_cast<DWORD_PTR>(lParam1),
                                  static_cast<DWORD_PTR>(lParam2));
    return DefDriverProc(driverId, driver, message, lParam1, lParam2);
}
