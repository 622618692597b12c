// DllMain: the library-wide lock, tables, HRTF data, the companion tool
// (started by the first process in the system, stopped by the last) and the
// processor probe.
#include "attach.h"

#include "cpuprobe_x86.h"
#include "library.h"
#include "settings.h"
#include "vdx.h"

namespace ambio::com {

namespace {

// Attaches and detaches in different processes can overlap, so the code here changes these fields
// only through Interlocked calls.
AmbioSharedData g_shared __attribute__((section(".shared"), shared)) = {};

// Counts the process in even when the tray setting is off, because StopCompanionTool counts every
// process out. The second process to attach gets 2 and returns early.
void StartCompanionTool()
{
    std::uint32_t trayEnabled = 1;
    ReadMediaSettings(nullptr, nullptr, nullptr, nullptr, &trayEnabled);
    // Counting in and deciding who is first is one step.
    const bool first = InterlockedIncrement(&g_shared.attachCount) == 1;
    if (!first || !trayEnabled)
        return;
    std::uint32_t peripheral = 0;
    ReadOutputSettings(nullptr, nullptr, &peripheral, nullptr, nullptr, nullptr);
    // Stored before CreateProcessA, so the value is already in the shared section when the tool
    // begins to run.
    InterlockedExchange(&g_shared.currentPeripheral, static_cast<LONG>(peripheral));
    char path[kSettingsTextBytes] = {};
    ReadOutputSettings(nullptr, nullptr, nullptr, nullptr, path, nullptr);
    char commandLine[] = "AMBIOTOOLSTART";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION tool{};
    if (path[0] == '\0' ||
        !CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &tool)) {
        // With no thread id stored, the last detach has nobody to post to.
        InterlockedExchange(&g_shared.toolThreadId, 0);
        InterlockedExchange(&g_shared.toolStarted, 0);
        return;
    }
    // Handles mean something only in this process, so they stay in g_library; the thread id is
    // valid system-wide and goes to the shared section.
    g_library.toolProcess = tool.hProcess;
    g_library.toolThread = tool.hThread;
    InterlockedExchange(&g_shared.toolThreadId, static_cast<LONG>(tool.dwThreadId));
    InterlockedExchange(&g_shared.toolStarted, 1);
}

void StopCompanionTool()
{
    // Three attaches count 1, 2, 3 and the detaches 2, 1, 0; the one that reaches 0 takes the id
    // and clears it in one step.
    if (InterlockedDecrement(&g_shared.attachCount) == 0) {
        const auto thread = static_cast<DWORD>(InterlockedExchange(&g_shared.toolThreadId, 0));
        if (thread)
            PostThreadMessageA(thread, kToolStopMessage, 0, 0);
        InterlockedExchange(&g_shared.toolStarted, 0);
    }
    // Non-null only in the process that started the tool. Closing the handles does not end it.
    if (g_library.toolThread)
        CloseHandle(g_library.toolThread);
    if (g_library.toolProcess)
        CloseHandle(g_library.toolProcess);
    g_library.toolThread = g_library.toolProcess = nullptr;
}

void IdentifyProcessor()
{
    IdentifyCpu(ProcessCpu(), &g_library.processor);
    if (!g_library.processor.kvq)
        return;
    std::uint32_t noKvq = 0;
    ReadMediaSettings(nullptr, &noKvq, nullptr, nullptr, nullptr);
    // The probe runs only when the processor reports the feature and the setting does not forbid
    // it.
    if (noKvq || !KvqInstructionRuns())
        g_library.processor.kvq = 0;
}

void ProcessAttach(HMODULE module)
{
    InitLibraryLock();
    g_library.module = module;
    LoadHrtfLibrary(module, &g_library.hrtf);
    g_library.hrtfFactory = MakeHrtfFactory(g_library.hrtf);
    std::uint32_t debugLevel = 0;
    ReadOutputSettings(nullptr, nullptr, nullptr, nullptr, nullptr, &debugLevel);
    StartCompanionTool();
    IdentifyProcessor();
}

void ProcessDetach()
{
    // The factory was made from the HRTF library, so it goes before the data is freed.
    delete g_library.hrtfFactory;
    g_library.hrtfFactory = nullptr;
    FreeHrtfLibrary(&g_library.hrtf);
    StopCompanionTool();
    // The transform tables are process-wide; every engine is gone by now.
    vdxFreeBitRevTbls();
    vdxFreeFftTwdTbls();
    DeleteLibraryLock();
}

}  // namespace

AmbioSharedData& SharedData() { return g_shared; }

}  // namespace ambio::com

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        ambio::com::ProcessAttach(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        ambio::com::ProcessDetach();
    }
    // A tool that fails to start does not keep the library from loading.
    return TRUE;
}
