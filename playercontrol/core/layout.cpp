// The row of children from left to right (see layout.h).
#include "layout.h"

#include "tqctl32.h"

namespace tqctl {
namespace {

// Lays the children out from left to right with a running x: place() gives a shown child the
// current x and moves x on by its width, while a hidden one takes no room. The seek bar comes last
// because it gets what the buttons leave.
void place(ChildPlace& child, bool shown, int& x, int width)
{
    child.visible = shown;
    if (!shown)
        return;
    child.x = x;
    child.width = width;
    x += width;
}

}  // namespace

ControlLayout layoutControls(std::uint32_t style, int clientWidth)
{
    ControlLayout l;
    int x = 0;
    place(l.play, !(style & TQACS_NOPLAY), x, kButtonWidth);
    place(l.stop, style & TQACS_STOP, x, kButtonWidth);
    place(l.options, style & TQACS_OPTIONS, x, kButtonWidth);
    place(l.upDown, style & TQACS_VOLUME, x, kUpDownWidth);
    l.buttonsWidth = x;
    if (style & TQACS_SEEKBAR) {
        // A bordered control 200 wide with play and stop leaves 200 - 72 - 1 = 127.
        const int rest = clientWidth - x - (style & TQACS_BORDER ? 1 : 0);
        place(l.seekBar, rest >= kSeekBarMinWidth, x, rest);
    } else {
        l.fixedWidth = true;
    }
    l.layoutWidth = x;
    return l;
}

}  // namespace tqctl
