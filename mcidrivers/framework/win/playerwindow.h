// The player's hidden window, the same in both drivers: it receives the
// sound device's notices and what other threads post to the player.
#pragma once

#include <windows.h>

inline constexpr char kPlayerWindowClass[] = "TQplayerCallbackWindow";

inline HWND CreatePlayerWindow(HINSTANCE module, void* player)
{
    return CreateWindowExA(0, kPlayerWindowClass, "TQauPlayer", WS_POPUP | WS_DISABLED, -10, -10, 1, 1, nullptr,
                           nullptr, module, player);
}
