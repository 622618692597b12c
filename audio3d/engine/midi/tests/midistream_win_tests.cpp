// The platform's MIDI stream back end. Wine here has no MIDI device: none is
// chosen, and the player's cue fails without opening a stream.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <fstream>

#include "midibuilder.h"
#include "midistream_win.h"

namespace ambio {
namespace {

TEST(WinMidiStream, WithoutADeviceTheCueFailsCleanly)
{
    if (midiOutGetNumDevs() != 0)
        GTEST_SKIP() << "this machine has a MIDI device";
    EXPECT_EQ(ChooseMidiDevice(-1), kNoMidiDevice);
    EXPECT_EQ(ChooseMidiDevice(0), kNoMidiDevice) << "a configured device that is not there";
    testing::Track t;
    t.at(0, {0x90, 60, 1}).end(96);
    const testing::Bytes bytes = testing::smf(0, 96, {t});
    std::ofstream("winstream.mid", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto device = MakeWinMidiStream();
    MidiPlayer player(*device, "winstream.mid", ChooseMidiDevice(-1), nullptr);
    ASSERT_EQ(player.AllocateBuffers(), 0u);
    ASSERT_EQ(player.Open(), 0u);
    EXPECT_NE(player.Cue(0, player.lengthTicks()), 0u);
    EXPECT_EQ(player.state(), MidiPlayer::kOpened);
    EXPECT_EQ(player.Close(), 0u);
    DeleteFileA("winstream.mid");
}

}  // namespace
}  // namespace ambio
