// The MCI command dispatcher of the file driver: one handler per command
// and the notification of the client.
#pragma once

#include <windows.h>

// DRV_CONFIGURE reaches the dispatcher as this command, which it does not know.
inline constexpr UINT kCommandConfigure = 7;

struct DeviceInstance;

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters);

// Ends the instance's clip and frees the instance with its window.
void CloseDeviceInstance(DeviceInstance* instance);
