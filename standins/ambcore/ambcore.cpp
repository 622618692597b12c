// ambcore: its DllUnregisterServer records that it was called, with the
// process id, in the file named by AMBCORE_LOG, else ambcore.log beside the
// library.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HMODULE g_module = nullptr;

void Record(const char* what)
{
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("AMBCORE_LOG", path, MAX_PATH) == 0 || path[0] == '\0') {
        GetModuleFileNameA(g_module, path, MAX_PATH);
        if (char* dot = std::strrchr(path, '.'))
            std::strcpy(dot, ".log");
    }
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lu\n", what, GetCurrentProcessId());
        std::fclose(f);
    }
}

}  // namespace

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    Record("DllUnregisterServer");
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = module;
    return TRUE;
}
