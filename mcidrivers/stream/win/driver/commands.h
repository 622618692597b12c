// The MCI command dispatcher: one handler per command, the private commands
// of the player control, and the notification of the client.
#pragma once

#include <windows.h>

DWORD DispatchMciCommand(UINT deviceId, UINT command, DWORD_PTR flags, DWORD_PTR parameters);
