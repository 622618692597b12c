// What both drivers' DriverProc does: the driver messages, the device's
// open and close, and the MCI commands handed to the driver's dispatcher.
// The driver's own parts come in through DriverHooks.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace mci {

class InstanceWindowClass;

// DRV_CONFIGURE reaches the dispatcher as this command.
inline constexpr UINT kCommandConfigure = 7;

void SetDriverModule(HINSTANCE module);
HINSTANCE DriverModule();

// For DLL_PROCESS_DETACH. The system's MCI unloads a driver after every
// close: what the C++ run-time linked into it allocated once per load and
// keeps for good (the exception emergency pool, about 71 KB) is freed when
// the library is unloaded; at process exit nothing needs to be.
void ReleaseRunTimeAtUnload(LPVOID reserved);

struct DriverHooks {
    WORD deviceType;           // MCI_DEVTYPE_... told at DRV_OPEN
    LRESULT queryConfigure;    // the answer to DRV_QUERYCONFIGURE
    UINT privateFirst = 1;     // commands besides the MCI range the
    UINT privateLast = 0;      // dispatcher takes (none by default)
    // Loaded at DRV_LOAD, freed at DRV_FREE, a new instance at DRV_OPEN.
    InstanceWindowClass& (*instances)();
    // DRV_CLOSE: the device's window, if still a window.
    void (*closeInstance)(HWND window);
    DWORD (*dispatch)(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters);
};

LRESULT RunDriverProc(const DriverHooks& hooks, DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1,
                      LPARAM lParam2);

}  // namespace mci
