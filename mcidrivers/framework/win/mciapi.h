// The driver side of the system's MCI that the headers lack, declared from
// the documented signatures (the import library exports them), and what
// both drivers' command layers share.
#pragma once

#include <windows.h>
#include <mmsystem.h>

extern "C" {
BOOL WINAPI mciDriverNotify(HANDLE callback, MCIDEVICEID device, UINT status);
DWORD_PTR WINAPI mciGetDriverData(MCIDEVICEID device);
BOOL WINAPI mciSetDriverData(MCIDEVICEID device, DWORD_PTR data);
UINT WINAPI mciDriverYield(MCIDEVICEID device);
}

namespace mci {

// What replaces a null parameter block: zeroed and as large as any record a
// handler reads or writes.
union AnyParameters {
    MCI_GENERIC_PARMS generic;
    MCI_OPEN_PARMSW open;
    MCI_PLAY_PARMS play;
    MCI_SEEK_PARMS seek;
    MCI_SET_PARMS set;
    MCI_STATUS_PARMS status;
    MCI_INFO_PARMSW info;
    MCI_GETDEVCAPS_PARMS caps;
};

// The headers lack the flag that asks whether a command would work.
constexpr DWORD_PTR kMciTest = 0x20;

}  // namespace mci
