// A plain MCI client in a process of its own, importing nothing but the
// system's multimedia library: opens one file ROUNDS times through the
// string interface, sends it the COMMANDs given (the device's alias is
// "rounds"), closes it, and writes its memory after the first few rounds
// and at the end into OUTPUT. With --library it loads and frees the
// library FILE instead, as the system's MCI does at every open and close.
//   mci_rounds_client DEVICE-TYPE FILE ROUNDS OUTPUT [COMMAND...]
//   mci_rounds_client --library FILE ROUNDS OUTPUT
// OUTPUT: address space, working set and committed memory (KiB) before,
// then after. Exit 3 when an open or a load fails.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Counters {
    SIZE_T peakVirtualSize, virtualSize;
    ULONG pageFaultCount;
    SIZE_T peakWorkingSetSize, workingSetSize, quotaPeakPagedPoolUsage, quotaPagedPoolUsage,
        quotaPeakNonPagedPoolUsage, quotaNonPagedPoolUsage, pagefileUsage, peakPagefileUsage;
};

struct Memory {
    unsigned long long addressKb = 0, residentKb = 0, committedKb = 0;
};

Memory Measure()
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int kProcessVmCounters = 3;
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    Counters c{};
    if (query)
        query(GetCurrentProcess(), kProcessVmCounters, &c, sizeof c, nullptr);
    Memory m{c.virtualSize / 1024, c.workingSetSize / 1024, 0};
    MEMORY_BASIC_INFORMATION region{};
    for (auto* at = static_cast<const char*>(nullptr);
         VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize != 0;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT)
            m.committedKb += region.RegionSize / 1024;
    return m;
}

void Print(FILE* out, const Memory& m) { std::fprintf(out, "%llu %llu %llu ", m.addressKb, m.residentKb, m.committedKb); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const bool library = std::string(argv[1]) == "--library";
    const std::string open = std::string("open \"") + argv[2] + "\" type " + argv[1] + " alias rounds";
    const int rounds = std::atoi(argv[3]);
    Memory before;
    for (int i = 0; i < rounds + 5; ++i) {
        if (i == 5)
            before = Measure();
        if (library) {
            HMODULE loaded = LoadLibraryA(argv[2]);
            if (!loaded)
                return 3;
            FreeLibrary(loaded);
            continue;
        }
        if (mciSendStringA(open.c_str(), nullptr, 0, nullptr) != 0)
            return 3;
        for (int c = 5; c < argc; ++c)
            mciSendStringA(argv[c], nullptr, 0, nullptr);
        mciSendStringA("close rounds", nullptr, 0, nullptr);
    }
    const Memory after = Measure();
    FILE* out = std::fopen(argv[4], "w");
    if (!out)
        return 4;
    Print(out, before);
    Print(out, after);
    std::fclose(out);
    return 0;
}
