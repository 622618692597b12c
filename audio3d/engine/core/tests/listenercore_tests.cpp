/*
 * Checks the listener's arithmetic and the decisions around its output device, mostly with tables
 * of inputs and expected results. The format, region and device tests call free functions and need
 * no sound hardware. The pose test keeps one listener throughout, so its steps depend on their
 * order: a refused orientation is compared with the one accepted before it.
 */
#include <gtest/gtest.h>

#include "directoutput.h"
#include "listenercore.h"

using namespace ambio;

TEST(ListenerFormat, AcceptsConsistentPcmOnly)
{
    // 2 channels x 16 bits make a block of 4 bytes, and 22050 x 4 = 88200 bytes a second. Several
    // bad rows keep that arithmetic right, such as 24 bits with 6 and 132300, so that the refusal
    // comes from the value under test.
    const WaveFormat good{1, 2, 22050, 88200, 4, 16};
    EXPECT_EQ(CheckListenerFormat(good), kSOk);
    struct Case {
        const char* what;
        WaveFormat f;
    } bad[] = {
        {"not PCM", {2, 2, 22050, 88200, 4, 16}},
        {"seven channels", {1, 7, 22050, 22050 * 14, 14, 16}},
        {"rate 0", {1, 2, 0, 0, 4, 16}},
        {"block align 0", {1, 2, 22050, 0, 0, 16}},
        {"24 bits", {1, 2, 22050, 132300, 6, 24}},
        {"wrong byte rate", {1, 2, 22050, 88000, 4, 16}},
        {"wrong block align", {1, 2, 22050, 132300, 6, 16}},
    };
    for (const Case& c : bad)
        EXPECT_EQ(CheckListenerFormat(c.f), AMBIOERR_BADFORMAT) << c.what;
}

TEST(ListenerPose, OrientationBuildsAnOrthonormalBasis)
{
    EngineEnvironment env;
    ListenerCore l(env);
    // Front comes back as given, with length 2. Up comes back as its perpendicular part times the
    // squared length of front, 1 x 4 = 4. The pose itself holds unit vectors, with right as up x
    // front.
    ASSERT_EQ(l.SetOrientation({0, 0, 2}, {0, 1, 0}), kSOk);
    AmbioVector3 front, up;
    l.GetOrientation(&front, &up);
    EXPECT_EQ(front.z, 2.0f);
    EXPECT_EQ(up.y, 4.0f);
    EXPECT_EQ(l.pose().right.x, 1.0f);

    // Up tilted toward the front keeps only its perpendicular part.
    ASSERT_EQ(l.SetOrientation({1, 0, 0}, {1, 1, 0}), kSOk);
    EXPECT_NEAR(l.pose().up.x, 0.0f, 1e-6);
    EXPECT_NEAR(l.pose().up.y, 1.0f, 1e-6);
    EXPECT_NEAR(l.pose().right.z, -1.0f, 1e-6);

    // A front parallel to up leaves no perpendicular part to build on, which is a different error
    // from a zero vector.
    EXPECT_EQ(l.SetOrientation({0, 2, 0}, {0, 1, 0}), AMBIOERR_BADORIENTATION);
    EXPECT_EQ(l.SetOrientation({0, 0, 0}, {0, 1, 0}), AMBIOERR_ZEROVECTOR);
    EXPECT_EQ(l.SetOrientation({1, 0, 0}, {0, 0, 0}), AMBIOERR_ZEROVECTOR);
    EXPECT_NEAR(l.pose().front.x, 1.0f, 1e-6) << "a refused orientation changes nothing";

    // The stored z changes sign in a right-handed environment, and the getters turn it back.
    env.rightHanded = 1;
    l.SetPosition({1, 2, 3});
    EXPECT_EQ(l.pose().position.z, -3.0f);
    AmbioVector3 p;
    l.GetPosition(&p);
    EXPECT_EQ(p.z, 3.0f);
    ASSERT_EQ(l.SetOrientation({0, 0, 1}, {0, 1, 0}), kSOk);
    EXPECT_EQ(l.pose().front.z, -1.0f);
    l.GetOrientation(&front, &up);
    EXPECT_EQ(front.z, 1.0f);
}

TEST(ListenerRegions, TwoRegionsHoldExactlyOneBlock)
{
    struct Case {
        bool second;
        std::uint32_t bytes2;
        HResult hr;
        int frames1, frames2;
    } cases[] = {
        {false, 0, kSOk, 2560, 0},
        {true, 4096, kSOk, 1536, 1024},
        {true, 0, kSOk, 2560, 0},
        {true, 10240, kSOk, 0, 2560},
        {true, 3, kEInvalidArg, 0, 0},
        {true, 10244, kEInvalidArg, 0, 0},  // a second region larger than the block
    };
    for (const Case& c : cases) {
        // The block is 2560 frames of 4 bytes, 10240 bytes. A second region of 4096 bytes takes
        // 1024 frames and leaves 1536; 3 bytes are no whole frame.
        int f1 = 0, f2 = 0;
        EXPECT_EQ(SplitBlock(2560, 4, c.second, c.bytes2, &f1, &f2), c.hr) << c.bytes2;
        if (c.hr == kSOk) {
            EXPECT_EQ(f1, c.frames1);
            EXPECT_EQ(f2, c.frames2);
        }
    }
}

TEST(DirectOutput, DeviceFormatsOrdersRefillsAndErrors)
{
    struct FormatCase {
        std::uint32_t v, rate, channels, bits;
    } formats[] = {{0, 8000, 1, 8}, {11, 22050, 2, 16}, {15, 44100, 2, 16}, {5, 11025, 2, 8}, {99, 44100, 2, 16}};
    // 99 lies outside the known formats and gets the same one as 15.
    for (const FormatCase& c : formats) {
        const WaveFormat f = DefaultDeviceFormat(c.v);
        EXPECT_EQ(f.rate, c.rate) << c.v;
        EXPECT_EQ(f.channels, c.channels) << c.v;
        EXPECT_EQ(f.bits, c.bits) << c.v;
        EXPECT_EQ(CheckListenerFormat(f), kSOk) << c.v;
    }
    EXPECT_EQ(DeviceOrderFor("DirectSound").modes[0], DeviceMode::DirectSound);
    EXPECT_EQ(DeviceOrderFor("directsound").modes[1], DeviceMode::WaveOut);
    EXPECT_EQ(DeviceOrderFor("wave").modes[0], DeviceMode::WaveOut);
    EXPECT_EQ(DeviceOrderFor("wave").modes[1], DeviceMode::DirectSoundEmulated);

    // Buffer of two 1000-byte blocks.
    EXPECT_TRUE(ShouldFill(1000, 0, 1000, 2000));
    EXPECT_FALSE(ShouldFill(1500, 400, 1000, 2000)) << "more than a block ahead";
    EXPECT_FALSE(ShouldFill(600, 1500, 1000, 2000)) << "more than a block ahead across the wrap";
    EXPECT_TRUE(ShouldFill(100, 1900, 1000, 2000));
    EXPECT_TRUE(ShouldFill(0, 1500, 1000, 2000));
    // 10240 bytes last about 116 ms at this rate; the period is a third of that, rounded down.
    EXPECT_EQ(TimerPeriodMs(10240, 88200), 38u);

    EXPECT_EQ(MapDirectSoundError(static_cast<HResult>(0x8878000Au)), AMBIOERR_ALLOCATED);
    EXPECT_EQ(MapDirectSoundError(static_cast<HResult>(0x88780064u)), AMBIOERR_BADFORMAT);
    EXPECT_EQ(MapDirectSoundError(static_cast<HResult>(0x88780078u)), AMBIOERR_NODRIVER);
    // Out of memory passes through unchanged, while an error without a mapping, such as an invalid
    // argument, becomes a plain failure.
    EXPECT_EQ(MapDirectSoundError(kEOutOfMemory), kEOutOfMemory);
    EXPECT_EQ(MapDirectSoundError(kEInvalidArg), kEFail);
}
