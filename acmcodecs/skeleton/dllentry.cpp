// Library entry of every codec driver built on the skeleton. The ACM loads
// and frees a driver at every use: what the C++ run-time linked into it
// allocates once per load and keeps for good (the exception emergency pool)
// is freed when the library is unloaded; at process exit nothing needs to be.
#include <windows.h>

// The run-time's own release of what it holds, meant for memory checkers;
// its header does not declare it.
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
    return TRUE;
}
