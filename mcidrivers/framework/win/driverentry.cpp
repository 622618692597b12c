// The shared DriverProc (see driverentry.h).
#include "driverentry.h"

#include <mmddk.h>

#include "instancewindow.h"
#include "mciapi.h"

// The run-time's own release of what it holds for the process, meant for
// memory checkers; its header does not declare it.
namespace __gnu_cxx {
void __freeres();
}

namespace mci {

namespace {

HINSTANCE driverModule = nullptr;

constexpr LRESULT kConfigurationOpen = 10000;
constexpr UINT kMciFirst = 0x0800;
constexpr UINT kMciLast = 0x17FF;

LRESULT OpenDevice(const DriverHooks& hooks, MCI_OPEN_DRIVER_PARMS* p)
{
    if (!p)
        return kConfigurationOpen;
    HWND window = hooks.instances().Open(p->wDeviceID);
    if (!window)
        return 0;
    mciSetDriverData(p->wDeviceID, reinterpret_cast<DWORD_PTR>(window));
    // No table of our own: the system's core table serves, and none is
    // loaded that would have to be released.
    p->wCustomCommandTable = MCI_NO_COMMAND_TABLE;
    p->wType = hooks.deviceType;
    return p->wDeviceID;
}

void CloseDevice(const DriverHooks& hooks, DWORD_PTR deviceId)
{
    HWND window = reinterpret_cast<HWND>(mciGetDriverData(static_cast<MCIDEVICEID>(deviceId)));
    if (IsWindow(window))
        hooks.closeInstance(window);
}

// The driver stays loaded from its first load on. Unloaded after every
// close, it would leave behind, at each load, the thread bookkeeping its
// run-time makes for the client's thread (a thread handle and an event,
// freed only when that thread ends inside a loaded library).
void KeepLoaded()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&KeepLoaded), &self);
}

bool TakesCommand(const DriverHooks& hooks, DWORD_PTR driverId, UINT message)
{
    return (message >= kMciFirst && message <= kMciLast && driverId < 0x10000) ||
           (message >= hooks.privateFirst && message <= hooks.privateLast);
}

}  // namespace

void ReleaseRunTimeAtUnload(LPVOID reserved)
{
    if (reserved == nullptr)
        __gnu_cxx::__freeres();
}

void SetDriverModule(HINSTANCE module) { driverModule = module; }
HINSTANCE DriverModule() { return driverModule; }

LRESULT RunDriverProc(const DriverHooks& hooks, DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1,
                      LPARAM lParam2)
{
    const auto deviceId = static_cast<UINT>(driverId & 0xFFFF);
    switch (message) {
    case DRV_LOAD:
        KeepLoaded();
        hooks.instances().Loaded();
        return 1;
    case DRV_ENABLE:
    case DRV_DISABLE: return 1;
    case DRV_QUERYCONFIGURE: return hooks.queryConfigure;
    case DRV_OPEN: return OpenDevice(hooks, reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(lParam2));
    case DRV_CLOSE: CloseDevice(hooks, driverId); return 1;
    case DRV_FREE: hooks.instances().Freed(); return 1;
    case DRV_CONFIGURE:
        hooks.dispatch(deviceId, kCommandConfigure, static_cast<DWORD_PTR>(lParam1), static_cast<DWORD_PTR>(lParam2));
        return 1;
    default: break;
    }
    if (TakesCommand(hooks, driverId, message))
        return hooks.dispatch(deviceId, message, static_cast<DWORD_PTR>(lParam1), static_cast<DWORD_PTR>(lParam2));
    return DefDriverProc(driverId, driver, message, lParam1, lParam2);
}

}  // namespace mci
