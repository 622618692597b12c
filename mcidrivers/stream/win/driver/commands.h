// The MCI command dispatcher: one handler per command, the private commands
// of the player control, and the notification of the client.
#pragma once

#include <windows.h>

// Driver messages besides the MCI range that the dispatcher takes.
inline constexpr UINT kCommandConfigure = 7;  // DRV_CONFIGURE

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters);
