// Buttons and notifications per mode, time texts, seek scaling and volume.
#include <gtest/gtest.h>

#include "playstate.h"
#include "tqctl32.h"

namespace tqctl {
namespace {

TEST(PlayState, ButtonsAndNotificationPerMode)
{
    struct Case {
        std::uint32_t mode;
        bool known;
        Switch play;
        PlayImage image;
        Switch stop;
        StatusAction status;
        // The mode that buttonsForMode hands back, which can differ from the one passed in: not
        // ready is kept as stopped.
        std::uint32_t kept;
        // Expected from the mode as passed in, not the kept one, so not ready still gives
        // TQACN_NOT_READY although it is kept as stopped. 0 means there is nothing to notify.
        std::uint32_t note;
    };
    // The known flag is tried both ways for not ready, where it alone switches Play on or off. The
    // last row is a mode without a case of its own: the buttons, image and status stay untouched,
    // and it is kept as not ready.
    const Case cases[] = {
        {kModeNotReady, true, Switch::On, PlayImage::Play, Switch::Off, StatusAction::Keep, kModeStopped, TQACN_NOT_READY},
        {kModeNotReady, false, Switch::Off, PlayImage::Play, Switch::Off, StatusAction::Keep, kModeStopped, TQACN_NOT_READY},
        {kModeStopped, true, Switch::On, PlayImage::Play, Switch::Off, StatusAction::Clear, kModeStopped, TQACN_STOPPED},
        {kModePaused, false, Switch::Off, PlayImage::Play, Switch::Off, StatusAction::Clear, kModePaused, TQACN_PAUSED},
        {kModePlaying, false, Switch::On, PlayImage::Pause, Switch::On, StatusAction::Clear, kModePlaying, TQACN_PLAYING},
        {kModeSeeking, false, Switch::On, PlayImage::Keep, Switch::On, StatusAction::Seeking, kModeSeeking, TQACN_SEEKING},
        {kModeOpen, false, Switch::On, PlayImage::Play, Switch::Off, StatusAction::Keep, kModeOpen, 0},
        {527, true, Switch::Keep, PlayImage::Keep, Switch::Keep, StatusAction::Keep, kModeNotReady, 0},
    };
    for (const Case& c : cases) {
        const ButtonState b = buttonsForMode(c.mode, c.known);
        EXPECT_EQ(b.play, c.play) << c.mode;
        EXPECT_EQ(b.image, c.image) << c.mode;
        EXPECT_EQ(b.stop, c.stop) << c.mode;
        EXPECT_EQ(b.status, c.status) << c.mode;
        EXPECT_EQ(b.mode, c.kept) << c.mode;
        EXPECT_EQ(notificationForMode(c.mode), c.note) << c.mode;
    }
}

TEST(PlayState, LoopRestartsOnlyAtTheEndOfPlayback)
{
    // The arguments are the previous mode, the new mode, the position and the length. A restart
    // needs the step from playing to stopped with the position at or past the length.
    EXPECT_TRUE(restartsLoop(kModePlaying, kModeStopped, 3000, 3000));
    EXPECT_TRUE(restartsLoop(kModePlaying, kModeStopped, 3001, 3000));
    EXPECT_FALSE(restartsLoop(kModePlaying, kModeStopped, 2999, 3000)) << "stopped early";
    // 0 is not below a length of 0, so position 0 has to be ruled out separately; otherwise a clip
    // of no length would restart endlessly.
    EXPECT_FALSE(restartsLoop(kModePlaying, kModeStopped, 0, 0)) << "position 0";
    EXPECT_FALSE(restartsLoop(kModePaused, kModeStopped, 3000, 3000));
    EXPECT_FALSE(restartsLoop(kModePlaying, kModePaused, 3000, 3000));
}

TEST(PlayState, TimeTexts)
{
    // Milliseconds are cut, not rounded, and minutes never turn into hours. The largest value is
    // 4294967 whole seconds, which is 71582 minutes and 47 seconds.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0 sec"}, {999, "0 sec"}, {59999, "59 sec"}, {60000, "1 min 0 sec"},
        {3599000, "59 min 59 sec"}, {3600000, "60 min 0 sec"}, {0xFFFFFFFF, "71582 min 47 sec"},
    };
    for (auto [ms, text] : cases)
        EXPECT_EQ(formatTimeText(ms), text) << ms;
}

TEST(PlayState, SeekScalingWithoutOverflow)
{
    // 150000 times the range of 30000 is 4500000000, already too large for 32 bits, so the product
    // needs a wider type before the division.
    EXPECT_EQ(seekValueOf(150000, 300000), 15000u);
    EXPECT_EQ(positionOfSeekValue(15000, 300000), 150000u);
    EXPECT_EQ(positionOfSeekValue(30000, 4000000000u), 4000000000u);
    // A length of 0 must be caught before it is used as the divisor.
    EXPECT_EQ(seekValueOf(5, 0), 0u) << "unknown length";
    EXPECT_EQ(seekValueOf(400, 300), kSeekRange) << "past the end";
    // From position 1000, a line of 3000 down gives 4000 and a page of 6000 down gives 7000; both
    // steps up would go negative and stop at 0. Only the thumb codes use the 12345 passed in, and
    // EndTrack leaves the position alone.
    const SeekBar bar{0, 30000, 1000, 3000, 6000};
    const std::pair<SeekCode, std::int32_t> cases[] = {
        {SeekCode::LineUp, 0}, {SeekCode::LineDown, 4000}, {SeekCode::PageUp, 0}, {SeekCode::PageDown, 7000},
        {SeekCode::ThumbPosition, 12345}, {SeekCode::ThumbTrack, 12345}, {SeekCode::Top, 0},
        {SeekCode::Bottom, 30000}, {SeekCode::EndTrack, 1000},
    };
    for (auto [code, value] : cases)
        EXPECT_EQ(seekValueFor(code, bar, 12345), value) << static_cast<int>(code);
    EXPECT_EQ(seekValueFor(SeekCode::ThumbTrack, bar, 40000), 30000) << "clamped";
}

TEST(PlayState, VolumeStaysInItsChannels)
{
    // Each 16-bit half holds one channel: 65535 * 50 / 100 is 32767 after the cut.
    EXPECT_EQ(volumeOfPercent(50), 32767u | 32767u << 16);
    EXPECT_EQ(volumeOfPercent(100), 0xFFFFFFFFu);
    // Unclamped, 101 percent would be 66190, which no longer fits in 16 bits.
    EXPECT_EQ(volumeOfPercent(101), 0xFFFFFFFFu) << "clamped, not spilled into the left channel";
    EXPECT_EQ(volumeOfPercent(1000), 0xFFFFFFFFu);
    EXPECT_EQ(volumeOfPercent(-5), 0u);
    EXPECT_EQ(volumeStepped(0x10001000, true), (0x1000u + 2047) | (0x1000u + 2047) << 16);
    EXPECT_EQ(volumeStepped(0x10001000, false), (0x1000u - 2047) | (0x1000u - 2047) << 16);
    // Each half steps by 2047 on its own: 0x0005 rises to 0x0804 while 0xFFFF stays, with no carry
    // between them.
    EXPECT_EQ(volumeStepped(0xFFFF0005, true), 0xFFFF0804u) << "saturates at 65535 per channel";
    EXPECT_EQ(volumeStepped(0x0005FFFF, false), 0x0000F800u) << "saturates at 0 per channel";
    // 32767 of 65535 is just under half, and the percentage is cut to 49.
    EXPECT_EQ(volumeText(volumeOfPercent(50)), "Wave Volume 49%");
    // The silent low half does not lower the text, so it is not an average of the channels.
    EXPECT_EQ(volumeText(0xFFFF0000), "Wave Volume 100%");
}

}  // namespace
}  // namespace tqctl
