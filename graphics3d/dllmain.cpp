// Library entry point: loading initialises nothing; a second process attach
// (which the loader never sends for one process) is refused.
#include <windows.h>

namespace {
int processAttaches = 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (processAttaches != 0)
            return FALSE;
        processAttaches = 1;
        return TRUE;
    case DLL_PROCESS_DETACH:
        --processAttaches;
        return TRUE;
    default:
        return TRUE;
    }
}
