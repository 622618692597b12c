// The MCI command dispatcher of the file driver: one handler per command
// and the notification of the client.
#pragma once

#include <windows.h>

struct DeviceInstance;

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters);

// Ends the instance's clip and frees the instance with its window.
void CloseDeviceInstance(DeviceInstance* instance);
