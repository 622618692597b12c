// ambiotool: records that it started (and with which command line), runs a
// message loop, and records its end when asked to stop with 0x7A2. The
// record goes to the file named by AMBIOTOOL_LOG, else ambiotool.log beside
// the program.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT kStopMessage = 0x7A2;

void Record(const char* what, const char* detail)
{
    char path[MAX_PATH] = {};
    if (GetEnvironmentVariableA("AMBIOTOOL_LOG", path, MAX_PATH) == 0 || path[0] == '\0') {
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        if (char* dot = std::strrchr(path, '.'))
            std::strcpy(dot, ".log");
    }
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lu %s\n", what, GetCurrentProcessId(), detail);
        std::fclose(f);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    MSG msg;
    // The queue exists before anyone learns the thread id from our record.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Record("start", GetCommandLineA());
    (void)commandLine;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kStopMessage)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Record("stop", "");
    return 0;
}
