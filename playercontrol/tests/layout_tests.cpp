// The row of children for the style bits and the client width.
#include <gtest/gtest.h>

#include "layout.h"
#include "tqctl32.h"

namespace tqctl {
namespace {

// Pins down what layoutControls returns for style bits and a client width, by comparing its
// rectangles and totals with fixed pixel numbers. Without the seek bar the row keeps the sum of
// its parts whatever the client width; with it, the seek bar takes the remainder.
TEST(Layout, ButtonsOnlyKeepTheirWidth)
{
    struct Case {
        std::uint32_t style;
        int width;
    };
    const Case cases[] = {
        {TQACS_STOP | TQACS_OPTIONS, 108},
        {TQACS_STOP | TQACS_OPTIONS | TQACS_NOPLAY, 72},
        {TQACS_STOP | TQACS_OPTIONS | TQACS_VOLUME, 124},
        {0, 36},
        {TQACS_NOPLAY, 0},
    };
    for (const Case& c : cases) {
        const ControlLayout l = layoutControls(c.style, 500);
        EXPECT_EQ(l.buttonsWidth, c.width) << c.style;
        EXPECT_EQ(l.layoutWidth, c.width);
        EXPECT_TRUE(l.fixedWidth);
        EXPECT_FALSE(l.seekBar.visible);
    }
    // With play and stop hidden, the options button moves to 0 and the up-down follows at 36.
    const ControlLayout l = layoutControls(TQACS_OPTIONS | TQACS_VOLUME | TQACS_NOPLAY, 500);
    EXPECT_EQ(l.options.x, 0);
    EXPECT_EQ(l.upDown.x, 36);
    EXPECT_FALSE(l.play.visible);
    EXPECT_FALSE(l.stop.visible);
}

TEST(Layout, SeekBarTakesTheRestWhenItIsWideEnough)
{
    const std::uint32_t all = TQACS_STOP | TQACS_OPTIONS | TQACS_VOLUME | TQACS_SEEKBAR;
    const ControlLayout l = layoutControls(all, 400);
    EXPECT_TRUE(l.seekBar.visible);
    EXPECT_EQ(l.seekBar.x, 124);
    EXPECT_EQ(l.seekBar.width, 276);
    EXPECT_EQ(l.layoutWidth, 400);
    EXPECT_FALSE(l.fixedWidth);
    // The border costs the seek bar one pixel: 400 - 124 - 1 = 275.
    EXPECT_EQ(layoutControls(all | TQACS_BORDER, 400).seekBar.width, 275);
    // Rest of 11 shows it, rest of 10 hides it.
    EXPECT_TRUE(layoutControls(all, 135).seekBar.visible);
    EXPECT_FALSE(layoutControls(all, 134).seekBar.visible);
    // 135 - 124 - 1 leaves 10, so the border alone tips it into hiding.
    EXPECT_FALSE(layoutControls(all | TQACS_BORDER, 135).seekBar.visible);
    EXPECT_EQ(layoutControls(all, 134).layoutWidth, 124);
}

}  // namespace
}  // namespace tqctl
