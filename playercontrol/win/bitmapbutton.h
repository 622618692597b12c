// Owner-drawn push buttons that show a bitmap, embossed when disabled.
#pragma once

#include <windows.h>

namespace tqctl {

// Gives the button this image (index -1: the whole bitmap, else cell i of a
// strip of 16-pixel-wide images); non-zero on success.
bool setButtonBitmap(HWND button, HBITMAP bitmap, int index);
// WM_DRAWITEM of a bitmap button, in its parent.
void drawBitmapButton(const DRAWITEMSTRUCT& item);

}  // namespace tqctl
