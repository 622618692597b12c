// The driver side of the system's MCI that the headers lack, declared from
// the documented signatures (the import library exports them).
#pragma once

#include <windows.h>
#include <mmsystem.h>

extern "C" {
BOOL WINAPI mciDriverNotify(HANDLE callback, MCIDEVICEID device, UINT status);
DWORD_PTR WINAPI mciGetDriverData(MCIDEVICEID device);
BOOL WINAPI mciSetDriverData(MCIDEVICEID device, DWORD_PTR data);
UINT WINAPI mciDriverYield(MCIDEVICEID device);
}
