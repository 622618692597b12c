// mcistream.dll as any MCI client sees it: installed under the device type
// SonacastMetafile, opened on a metafile that names the stand-in server on
// loopback, driven through mciSendCommand and the string interface; the
// audio that reaches the capture is the clip's. Error paths: the error
// table, a server that goes away, null parameter blocks.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "audiocapture.h"
#include "dialogwatcher.h"
#include "mcistream.h"
#include "messagepump.h"
#include "playback.h"
#include "streamserver.h"
#include "tqafwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPacketBytes = 560;  // 280 samples, 11025 Hz mono 16-bit
constexpr int kPackets = 80;               // about 2 s

std::string ExeFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

// The driver is registered as an installer would: the device type and the
// metafile extension, read by the MCI at each open.
void InstallDriver()
{
    HKEY key;
    const std::string dll = ExeFolder() + "\\mcistream.dll";
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI", 0, nullptr,
                              0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, MCISTREAM_DEVICE_TYPE, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>(dll.size() + 1));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, MCISTREAM_EXTENSION, 0, REG_SZ, reinterpret_cast<const BYTE*>(MCISTREAM_DEVICE_TYPE),
                   sizeof MCISTREAM_DEVICE_TYPE);
    RegCloseKey(key);
}

// A tone that glides, so that a packet out of place never matches.
Bytes GlidePcm(std::size_t samples)
{
    Bytes pcm(samples * 2);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        phase += 2 * 3.141592653589793 * (300 + 1500.0 * i / samples) / 11025;
        const auto s = static_cast<std::int16_t>(10000 * std::sin(phase) + (i % 5) * 50);
        std::memcpy(&pcm[2 * i], &s, 2);
    }
    return pcm;
}

struct Fixture {
    Bytes pcm = GlidePcm(kPackets * kPacketBytes / 2);
    streamserver::Clip clip;
};

Fixture& Clip()
{
    static Fixture f = [] {
        Fixture f;
        tqafwriter::TqafContent content;
        const auto format = mcifw::serializeWaveFormat({1, 1, 11025, 22050, 2, 16, 0});
        content.format.assign(format.begin(), format.end());
        content.packets = tqafwriter::packetsOfBlocks(f.pcm, 2, kPacketBytes / 2);
        content.clip = tqafwriter::packetClipParameters(content.packets, kPacketBytes / 2);
        content.info = {{"INAM", "Glide"}, {"ICOP", "(c) test"}};
        EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(content), f.clip));
        f.clip.infoList = {'I', 'N', 'A', 'M', 6, 0, 0, 0, 'G', 'l', 'i', 'd', 'e', 0,
                           'I', 'C', 'O', 'P', 3, 0, 0, 0, '(', 'c', ')', 0};
        return f;
    }();
    return f;
}

using mmtest::PumpUntil;

std::string WindowText(HWND w)
{
    char text[1024] = "";
    GetWindowTextA(w, text, sizeof text);
    return text;
}

class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InstallDriver(); }

    void SetUp() override
    {
        mmtest::clearCaptures();
        mmtest::dialogWatcher().takeClosed();
        status_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        urls_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        WriteProfileStringA("mcistream", "Transport", nullptr);
    }
    void TearDown() override
    {
        if (device_)
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        server_.reset();
        DestroyWindow(status_);
        DestroyWindow(urls_);
        if (!metafile_.empty())
            DeleteFileA(metafile_.c_str());
    }

    void Serve(streamserver::Options o = {})
    {
        if (o.clips.empty())
            o.clips["clips/glide.tqa"] = Clip().clip;
        if (o.intervalMs == 0)
            o.intervalMs = 5;
        o.deadlineMs = std::max<std::uint32_t>(o.deadlineMs, 40000);
        server_ = std::make_unique<streamserver::StreamServer>(std::move(o));
        ASSERT_TRUE(server_->start());
    }

    // A metafile naming the server; `extra` lines go into it as they are.
    std::string Metafile(const std::string& body)
    {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        char name[64];
        static int count = 0;
        std::snprintf(name, sizeof name, "mcistream-%lu-%d.scm", GetCurrentProcessId(), ++count);
        metafile_ = std::string(folder) + name;
        std::ofstream(metafile_, std::ios::binary) << body;
        return metafile_;
    }
    std::string ServerMetafile(const std::string& extra = "", std::uint16_t port = 0)
    {
        return Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(port ? port : server_->port()) +
                        "\r\n[Source]\r\ndefault=clips/glide.tqa\r\n[Transport]\r\nLatency=1\r\n" + extra);
    }

    MCIERROR Open(const std::string& path)
    {
        MCI_OPEN_PARMSA open{};
        open.lpstrDeviceType = MCISTREAM_DEVICE_TYPE;
        open.lpstrElementName = path.c_str();
        const MCIERROR r = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                           reinterpret_cast<DWORD_PTR>(&open));
        device_ = r == 0 ? open.wDeviceID : 0;
        return r;
    }
    DWORD Status(DWORD item)
    {
        MCI_STATUS_PARMS s{};
        s.dwItem = item;
        EXPECT_EQ(mciSendCommandA(device_, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&s)), 0u) << item;
        return static_cast<DWORD>(s.dwReturn);
    }
    bool WaitForMode(DWORD mode, DWORD ms)
    {
        return PumpUntil([&] { return Status(MCI_STATUS_MODE) == mode; }, ms);
    }

    HWND status_ = nullptr;
    HWND urls_ = nullptr;
    MCIDEVICEID device_ = 0;
    std::string metafile_;
    std::unique_ptr<streamserver::StreamServer> server_;
};

TEST_F(Driver, PlaysTheClipToItsEndThroughMciSendCommandAcrossTheSequenceWrapAndTheCaptureMatches)
{
    streamserver::Options o;
    o.drop = {30};
    // Numbers wrap past 65535 mid-clip, with a duplicate and two packets
    // swapped on the way.
    o.firstSequence = 65500;
    o.duplicate = {45};
    o.swapWithNext = {55};
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    ASSERT_EQ(mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(status_)), 0u);
    EXPECT_EQ(Status(MCI_STATUS_LENGTH), static_cast<DWORD>(std::lround(kPackets * kPacketBytes * 1000.0 / 22050)));
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    EXPECT_EQ(Status(MCI_STATUS_READY), static_cast<DWORD>(TRUE)) << "a resource reaches the client as its low word";

    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY)) << "MCI_WAIT ends once playback has begun";
    // The device stops itself a few seconds after the clip's expected end.
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 12000));
    EXPECT_EQ(server_->packetsSent(), static_cast<std::uint32_t>(kPackets));

    const auto captures = mmtest::readCaptures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].rate, 11025u);
    // The dropped packet and the one that came after its successor are
    // concealed: what stands in their place may be anything (silence here);
    // the packets between them come unchanged and in order.
    const Bytes& pcm = Clip().pcm;
    const Bytes heard = playback::withoutSinkSilence(captures[0], pcm, 4410);
    const std::size_t concealed[] = {30, 55};
    auto at = heard.begin();
    std::size_t from = 0;
    for (std::size_t k = 0; k <= std::size(concealed); ++k) {
        const std::size_t to = k < std::size(concealed) ? concealed[k] : kPackets;
        const auto first = pcm.begin() + from * kPacketBytes, last = pcm.begin() + to * kPacketBytes;
        const auto found = std::search(at, heard.end(), first, last);
        ASSERT_NE(found, heard.end()) << "packets " << from << " to " << to - 1;
        EXPECT_LE(found - at, static_cast<std::ptrdiff_t>(kPacketBytes)) << "no more than one packet stands in";
        at = found + (last - first);
        from = to + 1;
    }
    EXPECT_NE(WindowText(status_), "");
}

TEST_F(Driver, TheStringInterfacePlaysPausesSeeksStopsAndCloses)
{
    Serve();
    const std::string path = ServerMetafile();
    char reply[128] = "";
    auto send = [&](const std::string& command) {
        reply[0] = 0;
        return mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
    };
    ASSERT_EQ(send("open \"" + path + "\" type " MCISTREAM_DEVICE_TYPE " alias clip"), 0u);
    EXPECT_EQ(send("info clip product"), 0u);
    EXPECT_STREQ(reply, "Corvanta Streaming Audio");
    EXPECT_EQ(send("status clip length"), 0u);
    EXPECT_EQ(std::atoi(reply), static_cast<int>(std::lround(kPackets * kPacketBytes * 1000.0 / 22050)));
    EXPECT_EQ(send("set clip time format milliseconds"), 0u);
    EXPECT_NE(send("set clip time format frames"), 0u);
    EXPECT_EQ(send("play clip wait"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "playing");
    EXPECT_EQ(send("pause clip"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "paused");
    EXPECT_EQ(send("seek clip to 500"), 0u);
    EXPECT_EQ(send("status clip position"), 0u);
    EXPECT_EQ(std::atoi(reply), 500);
    EXPECT_EQ(send("play clip wait"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "playing");
    EXPECT_GE(std::atoi((send("status clip position"), reply)), 450) << "from the packet that holds 500 ms";
    EXPECT_EQ(send("stop clip"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "stopped");
    EXPECT_EQ(send("close clip"), 0u);
}

// Opens that fail give the driver's number; the text goes to the process's
// default status window (handed over on a device without a clip) after a box.
TEST_F(Driver, FailedOpensGiveTheErrorTableAndShowTheirTexts)
{
    MCI_OPEN_PARMSA bare{};
    bare.lpstrDeviceType = MCISTREAM_DEVICE_TYPE;
    ASSERT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&bare)), 0u);
    ASSERT_EQ(mciSendCommandA(bare.wDeviceID, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(status_)), 0u);
    MCI_STATUS_PARMS s{};
    s.dwItem = MCI_STATUS_MODE;
    EXPECT_EQ(mciSendCommandA(bare.wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&s)),
              static_cast<MCIERROR>(MCIERR_UNSUPPORTED_FUNCTION))
        << "no controller";

    struct Case {
        const char* what;
        std::uint32_t hello, open;
        bool closeAfter;
        MCIERROR result;
        const char* text;  // nullptr: no box
    } cases[] = {
        {"400 then close", 0, 400, true, 1519, "Castpoint can't locate the requested audio file."},
        {"404", 404, 0, false, 275, nullptr},
        {"500", 0, 500, false, 278, nullptr},
    };
    for (const Case& c : cases) {
        streamserver::Options o;
        o.helloStatus = c.hello;
        o.openStatus = c.open;
        o.closeAfterStatus = c.closeAfter;
        Serve(o);
        EXPECT_EQ(Open(ServerMetafile()), c.result) << c.what;
        PumpUntil([] { return false; }, 100);
        const auto boxes = mmtest::dialogWatcher().takeClosed();
        if (c.text) {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].caption, "Corvanta Tunedeck");
            EXPECT_EQ(boxes[0].text.rfind(c.text, 0), 0u) << boxes[0].text;
            EXPECT_EQ(WindowText(status_), boxes[0].text);
        } else {
            EXPECT_TRUE(boxes.empty()) << c.what << ": " << boxes[0].text;
        }
        server_.reset();
    }

    Serve();
    const std::uint16_t closed = server_->port();
    server_.reset();
    EXPECT_EQ(Open(Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(closed) +
                            "\r\n[Source]\r\ndefault=x\r\n")),
              275u);
    EXPECT_EQ(Open(Metafile("[Server]\r\naddress=no-such-host.invalid\r\n[Source]\r\ndefault=x\r\n")), 275u);
    EXPECT_EQ(Open(Metafile("[Source]\r\ndefault=x\r\n")), 1u);
    EXPECT_EQ(Open(std::string(300, 'a') + ".scm"), static_cast<MCIERROR>(MCIERR_INVALID_FILE))
        << "a path longer than the metafile path is refused, not cut";
    PumpUntil([] { return false; }, 100);
    const auto boxes = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text.rfind("Cannot connect to the Castpoint.", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[1].text,
              "Corvanta Tunedeck is unable to locate the Castpoint\n  no-such-host.invalid\nThe server doesn't have "
              "a DNS entry.");
    EXPECT_EQ(boxes[2].text, "Error in the metafile. Corvanta Castpoint IP address is not specified");
    mciSendCommandA(bare.wDeviceID, MCI_SC_SET_STATUS_WINDOW, 0, 0);
    mciSendCommandA(bare.wDeviceID, MCI_CLOSE, 0, 0);
}

TEST_F(Driver, AServerThatGoesAwayStopsThePlayingClip)
{
    streamserver::Options o;
    o.intervalMs = 40;  // slower than real time: the clip is still arriving
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    PumpUntil([&] { return server_->packetsSent() >= 10; }, 5000);
    server_->stop();
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 5000));
    MCI_PLAY_PARMS again{};
    EXPECT_NE(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&again)), 0u)
        << "a play that cannot reconnect fails, and its wait ends";
    mmtest::dialogWatcher().takeClosed();
}

using DriverProcFn = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

TEST_F(Driver, NullParameterBlocksAndTestFlagsAreSafe)
{
    Serve();
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    // The client's library may refuse null blocks itself: the driver's entry
    // is called directly too, with the device's id.
    auto proc = reinterpret_cast<DriverProcFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("mcistream.dll"), "DriverProc")));
    ASSERT_NE(proc, nullptr);
    struct Case {
        UINT command;
        DWORD flags;
        LRESULT result;
    } cases[] = {
        {MCI_STATUS, MCI_STATUS_ITEM, MCIERR_UNSUPPORTED_FUNCTION},  // item 0
        {MCI_INFO, MCI_INFO_PRODUCT, 0},
        {MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, MCIERR_MISSING_PARAMETER},
        {MCI_SET, MCI_SET_TIME_FORMAT, 0},
        {MCI_SEEK, MCI_TO, 0},
        {MCI_SEEK, MCI_SEEK_TO_END, MCIERR_UNSUPPORTED_FUNCTION},
        {MCI_STOP, MCI_NOTIFY, 0},
        {MCI_SPIN, 0, MCIERR_UNRECOGNIZED_COMMAND},
        {MCI_RECORD, 0, MCIERR_UNSUPPORTED_FUNCTION},
        {MCI_STATUS, MCI_STATUS_ITEM | 0x20 /* MCI_TEST */, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LOWORD(proc(device_, nullptr, c.command, c.flags, 0)), c.result) << std::hex << c.command;
    }
    // Through the library, for the commands it passes on without converting.
    EXPECT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
    EXPECT_EQ(mciSendCommandA(device_, MCI_PAUSE, 0, 0), 0u);
    MCI_GETDEVCAPS_PARMS caps{};
    caps.dwItem = MCI_GETDEVCAPS_DEVICE_TYPE;
    EXPECT_EQ(mciSendCommandA(device_, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, reinterpret_cast<DWORD_PTR>(&caps)), 0u);
    EXPECT_EQ(LOWORD(caps.dwReturn), MCI_DEVTYPE_WAVEFORM_AUDIO);
    MCI_INFO_PARMSA info{};
    char text[8] = "xxxxxxx";
    info.lpstrReturn = text;
    info.dwRetSize = sizeof text;
    mciSendCommandA(device_, MCI_INFO, MCI_INFO_PRODUCT, reinterpret_cast<DWORD_PTR>(&info));
    EXPECT_STREQ(text, "Corvant") << "cut to the buffer with its zero";
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
}

TEST_F(Driver, ASecondDeviceThatPlaysStopsTheFirstAndTimelineUrlsReachTheUrlWindow)
{
    Serve();
    ASSERT_EQ(Open(ServerMetafile("[Timeline]\r\n0=http://example.com/first\r\n1=file:///c:/x.bat\r\n")), 0u);
    const MCIDEVICEID first = device_;
    mciSendCommandA(first, MCI_SC_SET_URL_WINDOW, 0, reinterpret_cast<DWORD_PTR>(urls_));
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(first, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(WindowText(urls_), "http://example.com/first") << "the URL of position 0 goes out before the play";
    SetWindowTextA(urls_, "");
    PumpUntil([&] { return Status(MCI_STATUS_POSITION) >= 1000; }, 5000);
    EXPECT_EQ(WindowText(urls_), "file:///c:/x.bat") << "a URL window gets every URL; only the browser is guarded";

    const std::string firstMetafile = metafile_;
    metafile_.clear();
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = Clip().clip;
    o.intervalMs = 5;
    streamserver::StreamServer other(o);
    ASSERT_TRUE(other.start());
    ASSERT_EQ(Open(ServerMetafile("", other.port())), 0u);
    const MCIDEVICEID second = device_;
    ASSERT_EQ(mciSendCommandA(second, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    device_ = first;
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "one clip plays per process";
    mciSendCommandA(first, MCI_CLOSE, 0, 0);
    device_ = second;
    DeleteFileA(firstMetafile.c_str());
}

}  // namespace

namespace {

// Figures for the closing note, outside `make test` (make measure-mcistream):
// they run only with MCISTREAM_MEASURE set.
class Measure : public Driver {
protected:
    void SetUp() override
    {
        if (GetEnvironmentVariableA("MCISTREAM_MEASURE", nullptr, 0) == 0)
            GTEST_SKIP() << "set MCISTREAM_MEASURE to run the measurements";
        Driver::SetUp();
    }
};

// Answers "No" to the driver's Yes/No questions (the loss offer), which the
// harness's watcher cannot close.
class AnswerNo {
public:
    AnswerNo()
        : thread_([this] {
              while (!stop_) {
                  if (HWND box = FindWindowA("#32770", "Corvanta Tunedeck")) {
                      PostMessageA(box, WM_COMMAND, IDNO, 0);
                      ++answered_;
                  }
                  Sleep(50);
              }
          })
    {
    }
    ~AnswerNo()
    {
        stop_ = true;
        thread_.join();
    }
    int answered() const { return answered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

streamserver::Clip LongClip(std::size_t packets)
{
    tqafwriter::TqafContent content;
    const auto format = mcifw::serializeWaveFormat({1, 1, 11025, 22050, 2, 16, 0});
    content.format.assign(format.begin(), format.end());
    content.packets = tqafwriter::packetsOfBlocks(GlidePcm(packets * kPacketBytes / 2), 2, kPacketBytes / 2);
    content.clip = tqafwriter::packetClipParameters(content.packets, kPacketBytes / 2);
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(content), clip));
    return clip;
}

TEST_F(Measure, SixtySecondsWithTwentyPercentLossReorderingAndDuplicatesPlayToTheEnd)
{
    constexpr std::size_t kLongPackets = 60 * 22050 / kPacketBytes;
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(kLongPackets);
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; i < kLongPackets; ++i) {
        seed = seed * 1103515245 + 12345;
        const std::uint32_t r = (seed >> 16) % 100;
        if (r < 20)
            o.drop.insert(i);
        else if (r < 23)
            o.duplicate.insert(i);
        else if (r < 26 && i + 1 < kLongPackets)
            o.swapWithNext.insert(i);
    }
    o.firstSequence = 64000;
    o.intervalMs = 0;  // real time
    o.deadlineMs = 100000;
    Serve(o);
    AnswerNo answers;
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    const DWORD start = GetTickCount();
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 90000)) << "the clip ends by itself";
    EXPECT_EQ(server_->packetsSent(), kLongPackets) << "the whole clip was served";
    const DWORD elapsed = GetTickCount() - start;
    std::size_t heard = 0;
    for (const auto& c : mmtest::readCaptures())
        heard += c.bytes.size();
    std::printf("MEASURE 60 s clip, %zu packets, %zu dropped, %zu duplicated, %zu swapped: ended after %lu ms, "
                "%.2f s of audio reached the device, %d loss offers answered No\n",
                kLongPackets, o.drop.size(), o.duplicate.size(), o.swapWithNext.size(),
                static_cast<unsigned long>(elapsed), heard / 22050.0, answers.answered());
    EXPECT_GE(heard, kLongPackets * kPacketBytes * 9 / 10) << "concealment fills the losses";
}

TEST_F(Measure, PlayToPlaybackAgainstTheLatency)
{
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(400);  // 10 s: longer than any latency tried
    o.intervalMs = 0;                            // real time
    Serve(o);
    for (int latency : {1, 2, 3}) {
        const std::string path = Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(server_->port()) +
                                          "\r\n[Source]\r\ndefault=clips/glide.tqa\r\n[Transport]\r\nLatency=" +
                                          std::to_string(latency) + "\r\n");
        ASSERT_EQ(Open(path), 0u);
        MCI_PLAY_PARMS play{};
        const DWORD start = GetTickCount();
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, 10000));
        std::printf("MEASURE latency %d s: play to playback start %lu ms\n", latency,
                    static_cast<unsigned long>(GetTickCount() - start));
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
}

TEST_F(Measure, MemoryStaysBoundedWhileDatagramsFloodTheReceiver)
{
    const int port = 23000 + static_cast<int>(GetCurrentProcessId() % 1000);
    WriteProfileStringA("mcistream", "UDP port", std::to_string(port).c_str());
    WriteProfileStringA("mcistream", "UDP port range", "1");
    streamserver::Options o;
    o.intervalMs = 20;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    WriteProfileStringA("mcistream", "UDP port", nullptr);
    WriteProfileStringA("mcistream", "UDP port range", nullptr);
    auto privateBytes = [] {
        PROCESS_MEMORY_COUNTERS_EX m{};
        m.cb = sizeof m;
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
        return m.WorkingSetSize;  // Wine leaves PrivateUsage at 0
    };
    PumpUntil([] { return false; }, 300);
    const SIZE_T before = privateBytes();
    SIZE_T peak = before;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread flood([&] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<u_short>(port));
        to.sin_addr.s_addr = htonl(0x7F000001);
        char datagram[1400];
        std::uint32_t x = 1;
        while (!stop) {
            for (char& c : datagram)
                c = static_cast<char>(x = x * 1664525 + 1013904223);
            if (sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                ++sent;
        }
        closesocket(s);
        WSACleanup();
    });
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        PumpUntil([] { return false; }, 100);
        peak = std::max(peak, privateBytes());
    }
    stop = true;
    flood.join();
    std::printf("MEASURE flood: %llu datagrams of 1400 random bytes in 5 s; working set %.1f MiB before, "
                "peak %.1f MiB (growth %.1f MiB)\n",
                static_cast<unsigned long long>(sent.load()), before / 1048576.0, peak / 1048576.0,
                (peak - before) / 1048576.0);
    EXPECT_LT(peak - before, SIZE_T{64} << 20);
}

}  // namespace
