// Where a row of a window's client area lies on the screen: the one
// platform question stereo cameras ask (the interlace parity).
#pragma once

// The screen row of client row `y` of `window`; `y` itself without a
// window or off the platform.
int _qdClientRowOnScreen(void* window, int y);
