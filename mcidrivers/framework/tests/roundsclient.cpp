// A plain MCI client in a process of its own, importing nothing but the
// system's multimedia library: opens and closes one file ROUNDS times
// through the string interface and prints its address space and working set
// (KiB) after the first few rounds and at the end into OUTPUT.
//   mci_rounds_client DEVICE-TYPE FILE ROUNDS OUTPUT
// OUTPUT: "ADDRESS RESIDENT ADDRESS RESIDENT"; exit 3 when an open fails.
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

Counters Memory()
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int kProcessVmCounters = 3;
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    Counters c{};
    if (query)
        query(GetCurrentProcess(), kProcessVmCounters, &c, sizeof c, nullptr);
    return c;
}

void Print(FILE* out, const Counters& c)
{
    std::fprintf(out, "%llu %llu ", static_cast<unsigned long long>(c.virtualSize / 1024),
                 static_cast<unsigned long long>(c.workingSetSize / 1024));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string open = std::string("open \"") + argv[2] + "\" type " + argv[1] + " alias rounds";
    const int rounds = std::atoi(argv[3]);
    Counters before{};
    for (int i = 0; i < rounds + 5; ++i) {
        if (i == 5)
            before = Memory();
        if (mciSendStringA(open.c_str(), nullptr, 0, nullptr) != 0)
            return 3;
        mciSendStringA("close rounds", nullptr, 0, nullptr);
    }
    const Counters after = Memory();
    FILE* out = std::fopen(argv[4], "w");
    if (!out)
        return 4;
    Print(out, before);
    Print(out, after);
    std::fclose(out);
    return 0;
}
