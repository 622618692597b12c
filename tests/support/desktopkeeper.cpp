// Holds the Wine session's desktop for the life of a test environment.
//   desktopkeeper READY-FILE
// Wine closes a desktop a second after its last process has gone, and the
// next process that needs a window starts the desktop's process again and
// waits at most 10 s for it. On a loaded machine that start can take longer:
// the waiting process then finds no display driver, and no top-level window
// can be made in it for the rest of its life (message-only windows still
// can). With this process on the desktop from the environment's start, no
// test process is ever the one that starts it.
// Exits 1 when no window could be made here either (started again by
// tools/wineenv once the desktop is up); else writes READY-FILE and waits
// until the environment is taken down.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HWND window = CreateWindowExA(0, "STATIC", "desktop keeper", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return 1;
    if (FILE* ready = std::fopen(argv[1], "w"))
        std::fclose(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
