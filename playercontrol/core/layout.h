// Where the control's children go for a style word and a client width.
#pragma once

#include <cstdint>

namespace tqctl {

inline constexpr int kControlHeight = 29;
inline constexpr int kButtonWidth = 36;
inline constexpr int kButtonHeight = 28;
inline constexpr int kUpDownWidth = 16;
// A seek bar narrower than this is hidden.
inline constexpr int kSeekBarMinWidth = 11;

struct ChildPlace {
    bool visible = false;
    int x = 0;
    int width = 0;
};

struct ControlLayout {
    ChildPlace play, stop, options, upDown, seekBar;
    int buttonsWidth = 0;  // buttons and up-down, without the seek bar
    int layoutWidth = 0;   // every visible child
    bool fixedWidth = false;  // no seek bar: the control keeps buttonsWidth
};

ControlLayout layoutControls(std::uint32_t style, int clientWidth);

}  // namespace tqctl
