// The screen row of a client row through the window manager.
#include <windows.h>

#include "screenrow.h"

int _qdClientRowOnScreen(void* window, int y)
{
    POINT p{0, y};
    if (window && ClientToScreen(static_cast<HWND>(window), &p))
        return p.y;
    return y;
}
