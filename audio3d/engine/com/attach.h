// Attach and detach of the library: what DllMain makes for every process,
// and the data section shared by every process that has the library loaded.
#pragma once

#include <windows.h>

#include "hrtflibrary.h"
#include "processorprobe.h"
#include "sampleconversion.h"

namespace ambio::com {

// Shared among processes; zero when the first process loads the library.
struct AmbioSharedData {
    LONG attachCount;
    LONG toolThreadId;
    LONG toolStarted;  // the tool's handles live in the process that started it
    LONG reserved;
    LONG currentPeripheral;
    LONG tempFileCounter;
};

AmbioSharedData& SharedData();

struct LibraryState {
    HMODULE module = nullptr;
    HrtfLibrary hrtf;
    HrtfFilterFactory* hrtfFactory = nullptr;
    SampleTables tables;
    ProcessorInfo processor;
    // The companion tool, when this process started it.
    HANDLE toolProcess = nullptr;
    HANDLE toolThread = nullptr;
};

extern LibraryState g_library;

void InitLibraryLock();
void DeleteLibraryLock();

// Thread message that asks the companion tool to end.
inline constexpr UINT kToolStopMessage = 0x7A2;

}  // namespace ambio::com
