// The direct listener playing into the harness's audio sink (which runs
// faster than real time: these are smoke tests of the two device paths).
#include <gtest/gtest.h>

#include <algorithm>

#include "audiocapture.h"
#include "comclient.h"

using namespace ambiotest;

namespace {

class Direct : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmtest::clearCaptures();
        SetSetting("True 3D", 0u);
        MakeMain(main);
        MakeLoopingEmitter(main.get(), 22050, sine, header, emitter, AMBIO_EMITTER_NONPOSITIONAL);
    }
    void TearDown() override
    {
        DeleteSetting("Device Type");
        if (window)
            DestroyWindow(window);
    }
    // Lets the device run for a while, keeping this thread's messages moving.
    static void Run(DWORD ms)
    {
        const DWORD end = GetTickCount() + ms;
        while (GetTickCount() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            Sleep(10);
        }
    }
    static bool Heard(const mmtest::Capture& c)
    {
        return std::any_of(c.bytes.begin(), c.bytes.end(), [](std::uint8_t b) { return b != 0; });
    }

    Client client;
    Ptr<IAmbio20> main;
    std::vector<std::int16_t> sine = Sine(50, 50, 10000);
    AmbioBufferHeader header{};
    Ptr<IAmbioStreamingEmitter> emitter;
    HWND window = nullptr;
};

}  // namespace

TEST_F(Direct, PlaysOverWaveOutAndReconnects)
{
    SetSetting("Device Type", "wave");
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    AmbioDirectListenerDesc desc{};
    desc.cbSize = sizeof desc;
    desc.format = AsFormat(format);
    desc.userData = 5;
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        UINT_PTR user = 0;
        EXPECT_EQ(listener->GetUserData(&user), S_OK);
        EXPECT_EQ(user, 5u);
        EXPECT_EQ(listener->Connect(), AMBIOERR_ALLOCATED) << "already running";
        Run(400);
        EXPECT_EQ(listener->Disconnect(), S_OK);
        EXPECT_EQ(listener->Disconnect(), E_FAIL);
        EXPECT_EQ(listener->Connect(), S_OK);
        Run(200);
        Ptr<IAmbioStreamingListener> second;
        AmbioStreamingListenerDesc s{};
        s.cbSize = sizeof s;
        s.format = AsFormat(format);
        EXPECT_EQ(main->CreateStreamingListener(&s, second.out(), nullptr), AMBIOERR_ALLOCATED);
    }
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    bool heard = false;
    for (const mmtest::Capture& c : captures) {
        EXPECT_EQ(c.rate, 22050u);
        EXPECT_EQ(c.channels, 2u);
        heard = heard || Heard(c);
    }
    EXPECT_TRUE(heard);
}

TEST_F(Direct, EightBitOutputStartsWithSilenceNotZeros)
{
    SetSetting("Device Type", "wave");
    emitter.reset();  // nothing to hear
    const WAVEFORMATEX format = Pcm(11025, 1, 8);
    AmbioDirectListenerDesc desc{};
    desc.cbSize = sizeof desc;
    desc.format = AsFormat(format);
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        Run(300);
    }
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    ASSERT_GT(captures[0].bytes.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(captures[0].bytes[i], 0x80) << i;
}

TEST_F(Direct, PlaysOverDirectSoundWithAWindow)
{
    SetSetting("Device Type", "DirectSound");
    window = CreateWindowA("STATIC", "ambio", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const WAVEFORMATEX format = Pcm(48000, 2, 16);
    AmbioDirectListenerDesc desc{};
    desc.cbSize = sizeof desc;
    desc.format = AsFormat(format);
    desc.window = window;
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        Run(900);
        EXPECT_EQ(listener->Disconnect(), S_OK);
        EXPECT_EQ(listener->Connect(), S_OK) << "reopens the same way";
        Run(300);
    }
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    bool heard = false;
    for (const mmtest::Capture& c : captures) {
        EXPECT_EQ(c.rate, 48000u) << "DirectSound's mix, not waveOut";
        heard = heard || Heard(c);
    }
    EXPECT_TRUE(heard);
}
