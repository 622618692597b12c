// Library entry point: the coder keeps all state in its contexts, so loading
// sets nothing up and threads need no notifications. Its driver loads and
// frees it at every use: what the C++ run-time allocates once per load and
// keeps for good (the exception emergency pool) is freed when the library is
// unloaded; at process exit nothing needs to be.
#include <windows.h>

// The run-time's own release of what it holds, meant for memory checkers;
// its header does not declare it.
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(instance);
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
    return TRUE;
}
