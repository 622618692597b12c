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
#include <utility>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "controllertexts.h"
#include "drivertestsupport.h"
#include "dialogwatcher.h"
#include "heldcodec.h"
#include "mcistream.h"
#include "messagepump.h"
#include "playback.h"
#include "playerdefs.h"
#include "realtimesink.h"
#include "sessioncore.h"
#include "settingsids.h"
#include "streamserver.h"
#include "tqafwriter.h"
#include "tqsp.h"
#include "waits.h"

namespace {

using namespace drivertest;

constexpr int kPackets = 80;  // about 2 s

struct Fixture {
    Bytes pcm = GlidePcm(kPackets * kPacketBytes / 2);
    streamserver::Clip clip;
};

Fixture& Clip()
{
    static Fixture f = [] {
        Fixture f;
        f.clip = ClipOf(f.pcm);
        f.clip.infoList = {'I', 'N', 'A', 'M', 6, 0, 0, 0, 'G', 'l', 'i', 'd', 'e', 0,
                           'I', 'C', 'O', 'P', 3, 0, 0, 0, '(', 'c', ')', 0};
        return f;
    }();
    return f;
}

using mmtest::PumpUntil;

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WindowText(HWND w)
{
    char text[1024] = "";
    GetWindowTextA(w, text, sizeof text);
    return text;
}

class Driver : public mcidrivertest::DeviceTest {
protected:
    Driver() : DeviceTest(MCISTREAM_DEVICE_TYPE) {}
    static void SetUpTestSuite() { InstallDriver(); }

    void SetUp() override
    {
        DeviceTest::SetUp();
        mmtest::dialogWatcher().answerNext({});
        status_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        urls_ = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ClearSettings();
    }
    void TearDown() override
    {
        DeviceTest::TearDown();
        mmtest::dialogWatcher().answerNext({});
        ClearSettings();
        server_.reset();
        DestroyWindow(status_);
        DestroyWindow(urls_);
        if (!metafile_.empty())
            DeleteFileA(metafile_.c_str());
    }

    static void ClearSettings()
    {
        for (const char* key : {"Transport", "DataTimeout", "bandwidth"})
            WriteProfileStringA("mcistream", key, nullptr);
    }

    // Unless told to keep real time, the server sends a packet every 5 ms:
    // faster than the clip plays, so the tests do not wait for it.
    enum class Pace { Fast, RealTime };
    void Serve(streamserver::Options o = {}, Pace pace = Pace::Fast)
    {
        if (o.clips.empty())
            o.clips["clips/glide.tqa"] = Clip().clip;
        if (o.intervalMs == 0 && pace == Pace::Fast)
            o.intervalMs = 5;
        o.deadlineMs = std::max<std::uint32_t>(o.deadlineMs, 40000);
        server_ = std::make_unique<streamserver::StreamServer>(std::move(o));
        ASSERT_TRUE(server_->start());
    }

    // A metafile naming the server; `extra` lines go into it as they are.
    std::string Metafile(const std::string& body)
    {
        static unsigned long count = 0;
        metafile_ = mcidrivertest::TempFilePath("mcistream", ++count, ".scm");
        std::ofstream(metafile_, std::ios::binary) << body;
        return metafile_;
    }
    std::string ServerMetafile(const std::string& extra = "", std::uint16_t port = 0)
    {
        return Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(port ? port : server_->port()) +
                        "\r\n[Source]\r\ndefault=clips/glide.tqa\r\n[Transport]\r\nLatency=1\r\n" + extra);
    }


    HWND status_ = nullptr;
    HWND urls_ = nullptr;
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
    EXPECT_EQ(send("seek clip to 999999"), static_cast<MCIERROR>(MCIERR_OUTOFRANGE)) << "past the clip's end";
    EXPECT_EQ(send("status clip position"), 0u);
    EXPECT_EQ(std::atoi(reply), 500) << "the refused seek moved nothing";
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
    EXPECT_EQ(Open(Metafile("[Source]\r\ndefault=x\r\n")), static_cast<MCIERROR>(MCIERR_INVALID_FILE));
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

    // Metafiles that are not there, or hold nothing a metafile holds: the
    // client reads the MCI's own text for the result.
    const std::string folder = mcidrivertest::TempFilePath("mcistream", 99, ".scm");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    struct Bad {
        const char* what;
        std::string path;
        MCIERROR result;
    } bad[] = {
        {"missing", folder + ".missing", MCIERR_FILE_NOT_FOUND},
        {"a folder", folder, MCIERR_FILE_NOT_FOUND},
        {"empty", Metafile(""), MCIERR_INVALID_FILE},
        {"garbage", Metafile(std::string("\x01\xFF\x00garbage\r\n[[[=\r\n", 19)), MCIERR_INVALID_FILE},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(Open(b.path), b.result) << b.what;
        char text[256] = "";
        EXPECT_TRUE(mciGetErrorStringA(b.result, text, sizeof text)) << b.what;
        EXPECT_NE(text[0], 0) << b.what;
        PumpUntil([] { return false; }, 100);
        const auto shown = mmtest::dialogWatcher().takeClosed();
        ASSERT_EQ(shown.size(), 1u) << b.what;
        if (b.result == MCIERR_FILE_NOT_FOUND) {
            EXPECT_EQ(shown[0].text, text) << b.what;
        }
    }
    RemoveDirectoryA(folder.c_str());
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

// The session messages the server got: their types (first word) and, for
// the open requests, the clip each asked for.
bool IsMessageOfType(const streamserver::Bytes& payload, std::uint32_t type)
{
    return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == (type >> 8) &&
           payload[3] == (type & 0xFF);
}

std::size_t MessagesOfType(const streamserver::StreamServer& server, std::uint32_t type)
{
    std::size_t n = 0;
    for (const auto& r : server.received())
        n += IsMessageOfType(r.payload, type);
    return n;
}

std::vector<std::string> OpenedClips(const streamserver::StreamServer& server)
{
    std::vector<std::string> clips;
    for (const auto& r : server.received()) {
        if (r.channel == 1026 || r.payload.size() <= 64 || r.payload[3] != 1 || r.payload[2] != 0)
            continue;
        const std::string url(reinterpret_cast<const char*>(r.payload.data()) + 64,
                              strnlen(reinterpret_cast<const char*>(r.payload.data()) + 64, r.payload.size() - 64));
        clips.push_back(url.substr(url.find('/', 7) + 1));
    }
    return clips;
}

// Pumps until `count` dialogs were closed (or `ms` passed); returns them all.
std::vector<mmtest::ClosedDialog> PumpUntilDialogs(std::size_t count, DWORD ms)
{
    std::vector<mmtest::ClosedDialog> all;
    PumpUntil(
        [&] {
            for (auto& d : mmtest::dialogWatcher().takeClosed())
                all.push_back(std::move(d));
            return all.size() >= count;
        },
        ms);
    return all;
}

std::string Setting(const char* key)
{
    char text[64] = "";
    GetProfileStringA("mcistream", key, "", text, sizeof text);
    return text;
}

constexpr char kNoUdpText[] =
    "The Tunedeck is connected to the server, but there're no UDP audio packets coming in.";

// The port in the last transport message the server got.
int LastTransportPort(const streamserver::StreamServer& server)
{
    int port = -1;
    for (const auto& r : server.received())
        if (IsMessageOfType(r.payload, 4) && r.payload.size() >= 10)
            port = r.payload[8] << 8 | r.payload[9];
    return port;
}

// A socket that fails shows the driver's own text of the WinSock error.
TEST_F(Driver, AReceiverPortThatIsTakenShowsTheDriversTextOfTheError)
{
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &wsa), 0);
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    int size = sizeof at;
    getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
    const std::string port = std::to_string(ntohs(at.sin_port));
    WriteProfileStringA("mcistream", "UDP port", port.c_str());
    WriteProfileStringA("mcistream", "UDP port range", "1");
    Serve();
    const MCIERROR opened = Open(ServerMetafile());
    MCI_PLAY_PARMS play{};
    const MCIERROR played = mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play));
    WriteProfileStringA("mcistream", "UDP port", nullptr);
    WriteProfileStringA("mcistream", "UDP port range", nullptr);
    closesocket(holder);
    WSACleanup();
    ASSERT_EQ(opened, 0u);
    EXPECT_EQ(played, static_cast<MCIERROR>(MCIERR_DRIVER_INTERNAL));
    char text[256] = "";
    EXPECT_TRUE(mciGetErrorStringA(played, text, sizeof text) && text[0]) << "a text the client can show";
    const auto boxes = PumpUntilDialogs(2, 5000);
    ASSERT_GE(boxes.size(), 1u);
    // The port is refused as in use (10048) or, where reuse meets a port
    // held without it, as not permitted (10013).
    const std::string head = "Can't bind port " + port + " on 0.0.0.0\nWinsock error ";
    ASSERT_EQ(boxes[0].text.rfind(head, 0), 0u) << boxes[0].text;
    const UINT error = static_cast<UINT>(std::atoi(boxes[0].text.c_str() + head.size()));
    HMODULE dll = LoadLibraryExA((mcidrivertest::ExeFolder() + "\\mcistream.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
    char own[256] = "";
    ASSERT_GT(LoadStringA(dll, error, own, sizeof own), 0) << error;
    FreeLibrary(dll);
    EXPECT_EQ(boxes[0].text, head + std::to_string(error) + "\n" + own);
}

// A play after a pause has a task of its own, whose receiver may have to take
// another port of the user's range: the server is told that port.
TEST_F(Driver, APlayAfterAPauseTellsTheServerThePortOfItsNewReceiver)
{
    const int base = 24000 + static_cast<int>(GetCurrentProcessId() % 500) * 2;
    struct PortRange {
        explicit PortRange(int base)
        {
            WriteProfileStringA("mcistream", "UDP port", std::to_string(base).c_str());
            WriteProfileStringA("mcistream", "UDP port range", "2");
        }
        ~PortRange()
        {
            WriteProfileStringA("mcistream", "UDP port", nullptr);
            WriteProfileStringA("mcistream", "UDP port range", nullptr);
        }
    } range(base);
    streamserver::Options o;
    o.intervalMs = 10;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    MCI_GENERIC_PARMS pause{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PAUSE, 0, reinterpret_cast<DWORD_PTR>(&pause)), 0u);
    const int first = LastTransportPort(*server_);
    ASSERT_TRUE(first == base || first == base + 1) << first;

    // Another program takes that port while the clip is paused.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<u_short>(first));
    EXPECT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    MCI_PLAY_PARMS again{};
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&again)), 0u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000)) << "the audio reaches the new receiver";
    EXPECT_EQ(LastTransportPort(*server_), first == base ? base + 1 : base);
    closesocket(taken);
    WSACleanup();
    mmtest::dialogWatcher().takeClosed();
}

// The server is asked for audio while the task's player opens; a player that
// cannot open (here, packets of more samples than it decodes) fails the play
// with a box, and the server is told to stop again.
TEST_F(Driver, APlayWhosePlayerCannotOpenFailsAndTellsTheServerToStop)
{
    streamserver::Clip clip = LongClip(40);
    auto parameters = mcifw::parseClipParameters(clip.clipParameters);
    ASSERT_TRUE(parameters);
    parameters->samplesPerPacket = 1u << 20;
    const auto record = mcifw::serializeClipParameters(*parameters);
    clip.clipParameters.assign(record.begin(), record.end());
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = clip;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    const std::size_t stopsBefore = MessagesOfType(*server_, 3);
    MCI_PLAY_PARMS play{};
    EXPECT_NE(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    // The player opens while the server is asked for audio; one that fails
    // first leaves the server unasked. A server that was asked is told to
    // stop: one stop before the request and one after the failed start.
    PumpUntil([&] { return MessagesOfType(*server_, 2) == 1 && MessagesOfType(*server_, 3) >= stopsBefore + 2; },
              3000);
    const std::size_t requests = MessagesOfType(*server_, 2);
    EXPECT_LE(requests, 1u);
    EXPECT_EQ(MessagesOfType(*server_, 3), stopsBefore + 2 * requests) << requests << " play requests";
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    const auto boxes = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.empty());
}

// A clip in the held test codec's format (one byte a sample at 8000 Hz), in
// packets of 100 ms.
streamserver::Clip HeldCodecClip(const Bytes& samples)
{
    tqafwriter::TqafContent content;
    content.format = mcidrivertest::FormatBytes(acmtest::HeldCodec::Format());
    content.packets = tqafwriter::packetsOfBlocks(samples, 1, 800);
    content.clip = tqafwriter::packetClipParameters(content.packets, 800);
    streamserver::Clip clip;
    EXPECT_TRUE(streamserver::loadTqaf(tqafwriter::buildTqaf(content), clip));
    return clip;
}

// The task's player opens its codec slowly (a loaded machine, a codec that
// takes its time), past the 5 s a start was once given: the play waits for
// it, and the clip plays whole. Over UDP the start returns once the receiver
// is bound and the open is waited for after the server was asked; over TCP
// the server is asked only once the player can take the audio.
TEST_F(Driver, APlayWhoseTaskOpensSlowlyStillPlaysTheClip)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    Bytes samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(i * 0.05));
    const Bytes decoded = acmtest::HeldCodec::Decoded(samples);
    struct Case {
        const char* what;
        const char* transport;
    } cases[] = {{"UDP", ""}, {"TCP", "Reliable=TRUE\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mmtest::clearCaptures();
        streamserver::Options o;
        o.clips["clips/glide.tqa"] = HeldCodecClip(samples);
        Serve(o);
        ASSERT_EQ(Open(ServerMetafile(c.transport)), 0u);
        codec.HoldNextOpen(mcidrivertest::kSlowOpenMs);
        MCI_PLAY_PARMS play{};
        EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        EXPECT_TRUE(codec.OpenWasHeld()) << "the task's open was held";
        EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 15000)) << "the clip ends";
        const auto captures = playback::capturesHolding(acmtest::kHeldCodecRate, decoded, decoded.size(), 30000);
        ASSERT_EQ(captures.size(), 1u) << "the clip was played";
        EXPECT_TRUE(playback::sameAudio(captures[0], decoded, 1600));
        EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box";
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
        server_.reset();
    }
}

// A stop or close sent while the task opens slowly: the task ends once its
// open returns, rather than run on idle with its player and sound device.
TEST_F(Driver, AStopOrCloseWhileTheTaskOpensSlowlyEndsTheTaskOnceItsOpenReturns)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    mcidrivertest::ReentryClient client;
    ASSERT_TRUE(client.Window());
    const auto taskWindow = [] { return FindWindowA("SonacastMMTask", nullptr); };
    for (const UINT command : {MCI_STOP, MCI_CLOSE}) {
        SCOPED_TRACE(command == MCI_STOP ? "stop" : "close");
        streamserver::Options o;
        o.clips["clips/glide.tqa"] = HeldCodecClip(Bytes(8000, 128));
        Serve(o);
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        codec.HoldNextOpen(mcidrivertest::kSlowOpenMs);
        // Sent once the open is held, in the range that the play's waits
        // dispatch.
        client.Arm(1160, device_, command);
        std::thread sender([&] {
            const DWORD start = GetTickCount();
            while (!codec.OpenWasHeld() && GetTickCount() - start < 10000)
                Sleep(1);
            PostMessageA(client.Window(), 1160, 0, 0);
        });
        MCI_PLAY_PARMS play{};
        mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play));
        EXPECT_TRUE(PumpUntil([&] { return client.Handled(); }, 15000));
        sender.join();
        EXPECT_TRUE(codec.OpenWasHeld());
        EXPECT_EQ(client.Result(), 0u);
        ExpectLeftBy(command);
        EXPECT_TRUE(PumpUntil([&] { return !taskWindow(); }, 30000)) << "the task ended";
        EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box";
        client.Disarm();
        if (device_) {
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
            device_ = 0;
        }
        server_.reset();
    }
}

// No UDP audio gets through (a firewall): after DataTimeout seconds of
// waiting the no-UDP dialog asks, and each choice does what it says.
TEST_F(Driver, WithoutUdpAudioTheDialogsChoicesRestartOverTcpAlwaysKeepWaitingOrStop)
{
    streamserver::Options o;
    o.noDatagrams = true;
    o.deadlineMs = 60000;
    Serve(o);
    WriteProfileStringA("mcistream", "DataTimeout", "2");  // the shortest wait
    const mmtest::DialogAnswer keepWaiting{IDOK, {IDC_KEEP_WAITING}}, restart{IDOK, {IDC_RESTART_TCP}},
        always{IDOK, {IDC_ALWAYS_TCP}}, stop{IDOK, {IDC_STOP}};
    auto play = [&] {
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(status_));
        MCI_PLAY_PARMS p{};
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&p)), 0u);
    };
    auto close = [&] {
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    };

    // Keep waiting: the count starts again and the dialog comes back; then
    // the clip restarts over TCP, where the audio flows.
    mmtest::dialogWatcher().answerNext({keepWaiting, restart});
    play();
    auto dialogs = PumpUntilDialogs(2, 15000);
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& d : dialogs) {
        EXPECT_EQ(d.caption, "Tunedeck");
        EXPECT_EQ(d.text.rfind(kNoUdpText, 0), 0u) << d.text;
    }
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000)) << "restarted over TCP";
    EXPECT_EQ(OpenedClips(*server_).size(), 2u) << "a new session for the restart";
    EXPECT_EQ(Setting("Transport"), "") << "only this clip uses TCP";
    close();

    // Always: the restart over TCP and the setting, which the next clip follows.
    mmtest::dialogWatcher().answerNext({always});
    play();
    EXPECT_EQ(PumpUntilDialogs(1, 8000).size(), 1u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000));
    EXPECT_EQ(Setting("Transport"), "TCP");
    close();
    play();
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000)) << "TCP from the start";
    close();
    WriteProfileStringA("mcistream", "Transport", nullptr);

    // Stop: the server is told to stop and the wait ends.
    mmtest::dialogWatcher().answerNext({stop});
    play();
    const std::size_t stopsBefore = MessagesOfType(*server_, 3);
    EXPECT_EQ(PumpUntilDialogs(1, 8000).size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return MessagesOfType(*server_, 3) > stopsBefore; }, 3000));
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    SetWindowTextA(status_, "");
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(WindowText(status_), "") << "no more waiting";
}

// The same without UDP audio while the play waits (a client with no message
// loop of its own): the dialog comes during the wait, at the data time-out
// as for any play, and the wait follows the choice: over TCP it returns 0
// once the restarted clip plays; stopped, with the device stopped.
TEST_F(Driver, AWaitedPlayWithoutUdpAudioAsksDuringItsWaitAndFollowsTheChoice)
{
    struct Case {
        const char* what;
        mmtest::DialogAnswer answer;
        std::size_t sessions;
    } cases[] = {{"restart over TCP", {IDOK, {IDC_RESTART_TCP}}, 2}, {"stop", {IDOK, {IDC_STOP}}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        streamserver::Options o;
        o.noDatagrams = true;
        o.deadlineMs = 60000;
        Serve(o);
        WriteProfileStringA("mcistream", "DataTimeout", "2");
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        mmtest::dialogWatcher().answerNext({c.answer});
        MCI_PLAY_PARMS p{};
        EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&p)), 0u);
        EXPECT_EQ(OpenedClips(*server_).size(), c.sessions) << "the choice was carried out in the wait";
        const auto dialogs = PumpUntilDialogs(1, 30000);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text.rfind(kNoUdpText, 0), 0u) << dialogs[0].text;
        if (c.sessions == 2)
            EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 30000)) << "the clip plays to its end over TCP";
        else
            EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
        server_.reset();
    }
}

// A clip in a format no codec of the system decodes, with `site` as the
// download site in its INFO list (none when empty).
streamserver::Clip ClipWithoutACodec(const std::string& site)
{
    streamserver::Clip clip = Clip().clip;
    clip.format[0] = 0x77;  // a format tag no codec knows
    clip.format[1] = 0x77;
    if (!site.empty()) {
        const auto size = static_cast<std::uint8_t>(site.size() + 1);
        clip.infoList = {'I', 'U', 'R', 'L', size, 0, 0, 0};
        clip.infoList.insert(clip.infoList.end(), site.begin(), site.end());
        clip.infoList.push_back(0);
        if (size % 2)
            clip.infoList.push_back(0);
    }
    return clip;
}

// The codec offer: a clip in a format no codec of the system decodes. With a
// download site in its INFO list the user is asked; Yes opens the site in
// the browser, but only a web site.
TEST_F(Driver, AClipWithoutACodecOffersTheDownloadAndYesOpensOnlyAWebSite)
{
    const std::string folder = "C:\\mcistream-browser";
    CreateDirectoryA(folder.c_str(), nullptr);
    // A name of its own: the browser tests' "view" may still be running.
    const std::string log = folder + "\\siteview.log";
    DeleteFileA(log.c_str());
    ASSERT_TRUE(standins::RegisterBrowser(folder + "\\siteview.exe", "--seconds 10"));

    namespace text = mcistream::controllertext;
    const std::string web = "http://127.0.0.1:9/codec.htm", local = "file:///c:/windows/system32/cmd.exe";
    struct Case {
        std::string url;  // the INFO list's IURL, none when empty
        int answer;
        bool opened;
    } cases[] = {{"", 0, false}, {web, IDNO, false}, {web, IDYES, true}, {local, IDYES, false}};
    for (const Case& c : cases) {
        streamserver::Options o;
        o.clips["clips/glide.tqa"] = ClipWithoutACodec(c.url);
        Serve(o);
        if (c.answer)
            mmtest::dialogWatcher().answerNext({{c.answer, {}}});
        EXPECT_EQ(Open(ServerMetafile()), 275u) << c.url;
        const auto boxes = PumpUntilDialogs(1, 3000);
        ASSERT_EQ(boxes.size(), 1u) << c.url;
        EXPECT_EQ(boxes[0].caption, "Corvanta Tunedeck");
        std::string expected = std::string(text::kNoCodec) + text::kNoCodecReason;
        if (!c.url.empty())
            expected += std::string(text::kDownloadQuestion) + text::kDownloadSite + c.url;
        EXPECT_EQ(boxes[0].text, expected);
        if (c.opened) {
            EXPECT_TRUE(PumpUntil([&] { return ReadFileText(log).find("\"" + c.url + "\"") != std::string::npos; },
                                  15000))
                << ReadFileText(log);
            EXPECT_EQ(ReadFileText(log).find("already running"), std::string::npos)
                << "the browser is started once, not on every retry: " << ReadFileText(log);
        } else if (!c.url.empty()) {
            EXPECT_EQ(ReadFileText(log).find(c.url), std::string::npos) << c.url;
        }
        server_.reset();
    }
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ".htm");
}

// The codec site in a browser that comes up only after the open has given
// up asking (15 s): the page is still opened, once, in the browser started
// for it. A browser that cannot be started is reported to the user.
TEST_F(Driver, TheCodecSiteOpensInABrowserSlowToComeUpAndABrowserNotStartedIsReported)
{
    const std::string folder = "C:\\mcistream-browser";
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string site = "http://127.0.0.1:9/slowcodec.htm";
    // A name of this run's own: one started by an earlier run may still be
    // up, and would answer at once. The copies of runs that ended go.
    WIN32_FIND_DATAA found;
    if (HANDLE f = FindFirstFileA((folder + "\\slowview*").c_str(), &found); f != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (FindNextFileA(f, &found));
        FindClose(f);
    }
    const std::string slow = folder + "\\slowview" + std::to_string(GetCurrentProcessId()) + ".exe";
    struct Case {
        const char* what;
        std::string program;  // registered for ".htm"; a stand-in unless `missing`
        bool missing;
    } cases[] = {{"slow to come up", slow, false},
                 {"not started", folder + "\\nosuchview.exe", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = c.program.substr(0, c.program.size() - 4) + ".log";
        if (c.missing) {
            DeleteFileA(c.program.c_str());
            ASSERT_TRUE(standins::RegisterBrowserCommand(c.program + " %1"));
        } else {
            ASSERT_TRUE(standins::RegisterBrowser(c.program, "--delay 15 --seconds 60"));
        }
        streamserver::Options o;
        o.clips["clips/glide.tqa"] = ClipWithoutACodec(site);
        Serve(o);
        mmtest::dialogWatcher().answerNext({{IDYES, {}}});
        EXPECT_EQ(Open(ServerMetafile()), 275u);
        if (c.missing) {
            const auto boxes = PumpUntilDialogs(2, 60000);
            ASSERT_EQ(boxes.size(), 2u) << "the offer, then the failed start";
            EXPECT_EQ(boxes[1].caption, "Corvanta Tunedeck");
            EXPECT_EQ(boxes[1].text, std::string(mcistream::controllertext::kSiteNotOpened) + site);
        } else {
            EXPECT_TRUE(PumpUntil([&] { return ReadFileText(log).find("\"" + site + "\"") != std::string::npos; },
                                  120000))
                << ReadFileText(log);
            EXPECT_EQ(ReadFileText(log).find("already running"), std::string::npos) << ReadFileText(log);
            EXPECT_NE(ReadFileText(log).find("started"), std::string::npos) << "started for the site";
            const auto boxes = PumpUntilDialogs(2, 0);
            ASSERT_EQ(boxes.size(), 1u) << "the offer only";
        }
        server_.reset();
    }
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ".htm");
}

// The offer of a lower bitrate when too many packets are lost: the metafile
// has a low and a high clip, the bandwidth setting picks the high one, and a
// quarter of the packets are lost (the tolerance is 20 %).
TEST_F(Driver, TooMuchLossOffersALowerBitrateOrToStopAndEachAnswerIsFollowed)
{
    namespace text = mcistream::controllertext;
    streamserver::Options o;
    const streamserver::Clip clip = LongClip(200);  // 5 s: long enough for a second offer
    o.clips["clips/high.tqa"] = clip;
    o.clips["clips/low.tqa"] = clip;
    for (std::uint32_t i = 3; i < 200; i += 4)
        o.drop.insert(i);
    o.deadlineMs = 60000;
    Serve(o);
    auto open = [&](const char* bandwidth) {
        WriteProfileStringA("mcistream", "bandwidth", bandwidth);
        ASSERT_EQ(Open(Metafile("[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(server_->port()) +
                                "\r\n[Source]\r\ndefault=clips/high.tqa\r\n16000=clips/low.tqa\r\n"
                                "176400=clips/high.tqa\r\n[Transport]\r\nLatency=1\r\n")),
                  0u);
        MCI_PLAY_PARMS p{};
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&p)), 0u);
    };
    auto close = [&] {
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    };

    // No: the high clip goes on playing.
    mmtest::dialogWatcher().answerNext({{IDNO, {}}});
    open("200000");
    auto boxes = PumpUntilDialogs(1, 10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Corvanta Tunedeck");
    EXPECT_EQ(boxes[0].text, text::kLowerBitrate);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY));
    EXPECT_EQ(OpenedClips(*server_), (std::vector<std::string>{"clips/high.tqa"}));
    close();

    // Yes: the low clip plays from where the high one was; it loses as much,
    // and the offer to stop, answered No, leaves it playing.
    mmtest::dialogWatcher().answerNext({{IDYES, {}}, {IDNO, {}}});
    open("200000");
    boxes = PumpUntilDialogs(2, 15000);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, text::kLowerBitrate);
    EXPECT_EQ(boxes[1].text, text::kNoLowerBitrate);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY));
    const auto opened = OpenedClips(*server_);
    ASSERT_GE(opened.size(), 3u);
    EXPECT_EQ(opened.back(), "clips/low.tqa");
    close();

    // The lowest clip already: the offer is to stop, and Yes stops.
    mmtest::dialogWatcher().answerNext({{IDYES, {}}});
    open("20000");
    boxes = PumpUntilDialogs(1, 10000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::kNoLowerBitrate);
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 2000));
    EXPECT_EQ(OpenedClips(*server_).back(), "clips/low.tqa");
}

// The texts a socket's failure box appends: one per WinSock error, in the
// driver's string table under the error's number.
TEST(StringTable, EveryWinSockErrorHasATextOfItsOwn)
{
    HMODULE dll = LoadLibraryExA((mcidrivertest::ExeFolder() + "\\mcistream.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr);
    std::vector<UINT> ids = {10004, 10009, 10013, 10014, 10022, 10024, 10091, 10092, 10093, 11001, 11002, 11003, 11004};
    for (UINT id = 10035; id <= 10071; ++id)
        ids.push_back(id);
    std::set<std::string> texts;
    for (UINT id : ids) {
        char text[256] = "";
        EXPECT_GT(LoadStringA(dll, id, text, sizeof text), 0) << id;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), ids.size()) << "each error says its own";
    const std::pair<UINT, const char*> quoted[] = {
        {10024, "No more file descriptors are vailable"},
        {10051, "ICMP network unreachable or multicast not supported"},
        {10061, "Connection refuzed"},
        {10091, "Network nor ready"},
        {11001, "Host not found"},
        {11002, "Try again"},
    };
    for (const auto& [id, expected] : quoted) {
        char text[256] = "";
        LoadStringA(dll, id, text, sizeof text);
        EXPECT_STREQ(text, expected) << id;
    }
    FreeLibrary(dll);
}

using standins::InOwnNetwork;

TEST_F(Driver, MulticastPlaysTheClipFromTheJoinedGroupWithoutAPlayRequest)
{
    if (!InOwnNetwork())
        GTEST_SKIP() << "multicast runs only in a network namespace of its own (the test "
                        "mcistream_driver_tests.multicast_netns runs it there)";
    streamserver::Options o;
    o.multicastGroup = 0xEFFF2A2B;  // 239.255.42.43
    o.multicastPort = 24243;
    o.multicastFeed = true;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000));
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 12000)) << "the clip ends by itself";
    EXPECT_EQ(MessagesOfType(*server_, 2), 0u) << "no play request";
    EXPECT_EQ(server_->packetsSent(), static_cast<std::uint32_t>(kPackets));
    const auto captures = mmtest::readCaptures();
    ASSERT_EQ(captures.size(), 1u);
    // The whole clip in order; the device may play silence after it, while
    // it waits for packets that do not come.
    const Bytes& pcm = Clip().pcm;
    const Bytes heard = playback::withoutSinkSilence(captures[0], pcm, 11025);
    EXPECT_NE(std::search(heard.begin(), heard.end(), pcm.begin(), pcm.end()), heard.end());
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

std::string LatencyMetafile(std::uint16_t port, int latency)
{
    return "[Server]\r\naddress=127.0.0.1\r\nport=" + std::to_string(port) +
           "\r\n[Source]\r\ndefault=clips/glide.tqa\r\n[Transport]\r\nLatency=" + std::to_string(latency) + "\r\n";
}

// Heard through the real-time sink (tools/pulse-run): where sound and
// silence fell between two moments.
struct Hearing {
    double firstMs = 0, lastMs = 0;  // first and last sound, wall clock
    double silentMs = 0;             // silence between them, in all
    double longestSilenceMs = 0;
};

Hearing Hear(const rtsink::Record& r, double fromMs)
{
    Hearing h;
    const auto first = r.firstAudible(r.frameAt(fromMs));
    if (!first)
        return h;
    std::size_t last = *first, run = 0, longest = 0, silent = 0;
    for (std::size_t f = *first; f < r.frames(); ++f) {
        if (r.audible(f)) {
            silent += run;
            longest = std::max(longest, run);
            run = 0;
            last = f;
        } else {
            ++run;
        }
    }
    h.firstMs = r.timeOf(*first);
    h.lastMs = r.timeOf(last);
    h.silentMs = silent * 1000.0 / r.rate;
    h.longestSilenceMs = longest * 1000.0 / r.rate;
    return h;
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
    o.deadlineMs = 100000;
    Serve(o, Pace::RealTime);
    // The loss is far above the tolerance: the offer to stop is declined.
    mmtest::dialogWatcher().answerNext({{IDNO, {}}});
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    const DWORD start = GetTickCount();
    const double startMs = rtsink::nowMs();
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 90000)) << "the clip ends by itself";
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(server_->packetsSent(), kLongPackets) << "the whole clip was served";
    const auto boxes = mmtest::dialogWatcher().takeClosed();
    std::printf("MEASURE 60 s clip, %zu packets, %zu dropped, %zu duplicated, %zu swapped: stopped by itself "
                "%lu ms after the play, %zu box(es) answered No\n",
                kLongPackets, o.drop.size(), o.duplicate.size(), o.swapWithNext.size(),
                static_cast<unsigned long>(elapsed), boxes.size());
    if (!rtsink::available()) {
        std::size_t heard = 0;
        for (const auto& c : mmtest::readCaptures())
            heard += c.bytes.size();
        std::printf("MEASURE (file sink, not real time) %.2f s of audio reached the device\n", heard / 22050.0);
        EXPECT_GE(heard, kLongPackets * kPacketBytes * 9 / 10) << "concealment fills the losses";
        return;
    }
    const auto record = rtsink::Record::read();
    ASSERT_TRUE(record);
    const Hearing h = Hear(*record, startMs);
    const double clipMs = kLongPackets * kPacketBytes * 1000.0 / 22050;
    std::printf("MEASURE real-time sink: first sound %.0f ms after the play, sound for %.0f ms (clip %.0f ms), "
                "silence within it %.0f ms in all (%.1f %%), longest silence %.0f ms\n",
                h.firstMs - startMs, h.lastMs - h.firstMs, clipMs, h.silentMs,
                100.0 * h.silentMs / std::max(1.0, h.lastMs - h.firstMs), h.longestSilenceMs);
    // Lost packets are concealed by silence, one packet each; a stall would
    // stretch the clip or leave a long hole.
    EXPECT_NEAR(h.lastMs - h.firstMs, clipMs, 1000);
    EXPECT_LT(h.longestSilenceMs, 500);
}

// The first sample heard against the latency of the metafile: the player
// buffers that much audio (up to its ring of buffers) before it starts.
TEST_F(Measure, PlayToTheFirstSampleHeardAgainstTheLatency)
{
    if (!rtsink::available())
        GTEST_SKIP() << "needs the real-time sink: make measure-mcistream runs it through tools/pulse-run";
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(400);  // 10 s: longer than any latency tried
    o.deadlineMs = 100000;
    Serve(o, Pace::RealTime);
    struct Run {
        int latency;
        double playMs;
        DWORD playingAfterMs;
    };
    std::vector<Run> runs;
    for (int latency : {1, 2, 3, 5}) {
        ASSERT_EQ(Open(Metafile(LatencyMetafile(server_->port(), latency))), 0u);
        MCI_PLAY_PARMS play{};
        const DWORD start = GetTickCount();
        const double playMs = rtsink::nowMs();
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, 10000));
        runs.push_back({latency, playMs, GetTickCount() - start});
        // Heard well after its start, then silence before the next run.
        PumpUntil([] { return false; }, latency * 1000 + 1500 - std::min<DWORD>(GetTickCount() - start, latency * 1000));
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
        PumpUntil([] { return false; }, 500);
    }
    const auto record = rtsink::Record::read();
    ASSERT_TRUE(record);
    for (const Run& r : runs) {
        const auto first = record->firstAudible(record->frameAt(r.playMs));
        ASSERT_TRUE(first) << "latency " << r.latency;
        const double heardMs = record->timeOf(*first) - r.playMs;
        std::printf("MEASURE latency %d s: play to mode playing %lu ms, play to first sample heard %.0f ms "
                    "(goal %d ms)\n",
                    r.latency, static_cast<unsigned long>(r.playingAfterMs), heardMs, r.latency * 1000 + 100);
        EXPECT_LE(heardMs, r.latency * 1000 + 100) << "latency " << r.latency;
    }
}

// A sender far faster than real time, in order, from the server's address,
// with packets the clip takes: the player keeps what it can play soon and
// lets the rest go, so memory stays put while the flood lasts and the
// position stays within the clip.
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
    const DWORD length = Status(MCI_STATUS_LENGTH);
    auto workingSet = [] {
        PROCESS_MEMORY_COUNTERS m{};
        m.cb = sizeof m;
        GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
        return m.WorkingSetSize;  // Wine leaves PrivateUsage at 0
    };
    PumpUntil([] { return false; }, 300);
    const SIZE_T before = workingSet();
    SIZE_T peak = before;
    DWORD farthest = 0;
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
        // Plain framing: the sequence, big-endian, then one packet of audio.
        std::vector<char> datagram(2 + kPacketBytes, 0x10);
        std::uint16_t sequence = 100;
        while (!stop) {
            // About 2,000 a second: eighty times the clip's pace.
            for (int i = 0; i < 20; ++i, ++sequence) {
                datagram[0] = static_cast<char>(sequence >> 8);
                datagram[1] = static_cast<char>(sequence);
                if (sendto(s, datagram.data(), static_cast<int>(datagram.size()), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                    ++sent;
            }
            Sleep(10);
        }
        closesocket(s);
        WSACleanup();
    });
    // Sockets and buffers settle in the first seconds; a queue without bound
    // grows for as long as the flood lasts.
    const DWORD start = GetTickCount();
    SIZE_T settled = 0;
    while (GetTickCount() - start < 10000) {
        PumpUntil([] { return false; }, 100);
        peak = std::max(peak, workingSet());
        if (settled == 0 && GetTickCount() - start >= 3000)
            settled = peak;
        farthest = std::max(farthest, Status(MCI_STATUS_POSITION));
    }
    stop = true;
    flood.join();
    std::printf("MEASURE flood: %llu in-order datagrams of %zu bytes of audio in 10 s; working set %.1f MiB "
                "before, %.1f MiB after 3 s, peak %.1f MiB; farthest position %lu of %lu ms\n",
                static_cast<unsigned long long>(sent.load()), kPacketBytes, before / 1048576.0,
                settled / 1048576.0, peak / 1048576.0, static_cast<unsigned long>(farthest),
                static_cast<unsigned long>(length));
    EXPECT_GT(sent.load(), 10000u) << "the flood ran";
    EXPECT_LT(peak - settled, SIZE_T{1} << 20) << "what cannot play soon is not kept";
    EXPECT_LE(farthest, length);
}

}  // namespace

namespace {

// The controller window of the device opened in this thread.
HWND ControllerWindow()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM out) {
            char name[64] = "";
            GetClassNameA(w, name, sizeof name);
            if (std::strcmp(name, "CONTROLLER_WINDOW_CLASS") != 0)
                return TRUE;
            *reinterpret_cast<HWND*>(out) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A message older than the play whose handler stops or closes the device:
// a client's own message (outside what a play's wait dispatches) or one in
// the driver's private range (which the wait dispatches), on a device whose
// session is open or one that a stop closed (the play reconnects, and the
// connect's modal loop dispatches every message). The play returns, and the
// device ends stopped (or closed): nothing is left playing or half-started.
TEST_F(Driver, AStopOrCloseSentWhileAPlayWaitsLeavesTheDeviceStoppedOrClosed)
{
    struct Case {
        UINT message;
        UINT command;
        bool reconnect;
        DWORD flags;
    } cases[] = {{WM_APP, MCI_STOP, false, 0},        {1160, MCI_STOP, false, 0},
                 {WM_APP, MCI_STOP, true, 0},         {1160, MCI_STOP, false, MCI_WAIT},
                 {1160, MCI_CLOSE, false, 0},         {WM_APP, MCI_CLOSE, true, 0},
                 {1160, MCI_CLOSE, false, MCI_WAIT}};
    Serve();
    mcidrivertest::ReentryClient client;
    ASSERT_TRUE(client.Window());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " command " << c.command << " reconnect "
                                        << c.reconnect << " flags " << c.flags);
        if (!device_) {
            ASSERT_EQ(Open(ServerMetafile()), 0u);
        }
        if (c.reconnect) {
            ASSERT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
        }
        const DWORD start = GetTickCount();
        EXPECT_TRUE(PlayWhileTheClientSends(client, c.message, c.command, c.flags, 5000));
        // A stop that meets the task thread still starting holds the client
        // no longer than any other.
        EXPECT_LT(GetTickCount() - start, 2000u) << "the play and the command returned promptly";
        EXPECT_EQ(client.Result(), 0u);
        if (c.command == MCI_CLOSE) {
            EXPECT_EQ(client.Device(), 0u);
        }
        ExpectLeftBy(c.command);
        if (c.command == MCI_STOP) {
            mmtest::clearCaptures();
            PumpUntil([] { return false; }, 1000);
            EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "nothing starts later";
        }
        client.Disarm();
        mmtest::dialogWatcher().takeClosed();
    }
}

// The controller's own stop (the session posts it on a lost connection)
// queued before the play: the play returns and the device ends stopped.
TEST_F(Driver, AStopClipMessageQueuedBeforeThePlayLeavesTheDeviceStopped)
{
    Serve();
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    HWND controller = ControllerWindow();
    ASSERT_TRUE(controller);
    for (DWORD flags : {0u, static_cast<unsigned>(MCI_WAIT)}) {
        PostMessageA(controller, mcifw::MSG_STOP_CLIP, 0, 0);
        MCI_PLAY_PARMS play{};
        mciSendCommandA(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
        PumpUntil([] { return false; }, 1000);
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << flags;
    }
    // And it plays again afterwards.
    MCI_PLAY_PARMS play{};
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000));
    mmtest::dialogWatcher().takeClosed();
}

// A live clip that only multicasts, whose metafile asks for TCP: the play
// restarts over multicast once, and the restart's choice holds when the
// metafile is read again; it is not reconnected over and over.
TEST_F(Driver, MulticastOnlyLiveClipAskedForOverTcpRestartsOnceOverMulticast)
{
    if (!InOwnNetwork())
        GTEST_SKIP() << "multicast runs only in a network namespace of its own (the test "
                        "mcistream_driver_tests.multicast_netns runs it there)";
    streamserver::Options o;
    o.multicastGroup = 0xEFFF2A2C;  // 239.255.42.44
    o.multicastPort = 24245;
    o.multicastFeed = true;
    o.unicastNotAvailable = true;
    o.flags = mcistream::kOpenFlagLive;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile("Reliable=TRUE\r\n")), 0u);
    MCI_PLAY_PARMS play{};
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u)
        << "the play goes on over multicast";
    PumpUntil([&] { return OpenedClips(*server_).size() > 2; }, 5000);
    EXPECT_EQ(OpenedClips(*server_).size(), 2u) << "the open and one restart";
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000)) << "the group's audio plays";

    // A stop right after the play: the restart it asked for does not come.
    mciSendCommandA(device_, MCI_CLOSE, 0, 0);
    device_ = 0;
    ASSERT_EQ(Open(ServerMetafile("Reliable=TRUE\r\n")), 0u);
    const std::size_t opened = OpenedClips(*server_).size();
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(OpenedClips(*server_).size(), opened);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    mmtest::dialogWatcher().takeClosed();
}

// Waits as a client that dispatches nothing posted to its thread: only the
// messages other threads send (the task's status texts) are taken.
bool WaitWithoutDispatching(const std::function<bool()>& done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= ms)
            return false;
        MSG none;
        PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
    }
    return true;
}

// A play without MCI_WAIT has handed its requests to the connection when it
// returns, over either transport: a client that then dispatches nothing
// still has its clip asked for, however soon the task had its player open
// (over TCP the task starts before the requests are made).
TEST_F(Driver, APlayWithoutWaitHasSentItsRequestsWhenItReturns)
{
    for (const char* reliable : {"FALSE", "TRUE"}) {
        SCOPED_TRACE(testing::Message() << "Reliable=" << reliable);
        Serve();
        ASSERT_EQ(Open(ServerMetafile(std::string("Reliable=") + reliable + "\r\n")), 0u);
        MCI_PLAY_PARMS play{};
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        EXPECT_TRUE(WaitWithoutDispatching([&] { return MessagesOfType(*server_, 2) > 0; }, 10000))
            << "the play request reached the server";
        EXPECT_EQ(mciSendCommandA(device_, MCI_CLOSE, 0, 0), 0u);
        device_ = 0;
    }
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty());
}

// The player of a play that is stopped may leave its word to pause the
// session's reading queued. It concerns a session that is gone: the next
// play's connect reads the server's answers and the clip plays (a lower
// bitrate's restart does the same).
TEST_F(Driver, APauseOfReadingLeftQueuedByAStoppedPlayDoesNotHoldTheNextSession)
{
    // The server keeps to a packet a millisecond by the clock, catching up
    // in bursts when it was held up: several times what even the capture,
    // which plays faster than real time, takes, so the queue fills however
    // slow the machine or its threads.
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(1000);
    o.intervalMs = 1;
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    const HWND controller = ControllerWindow();
    ASSERT_TRUE(controller);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    // Not dispatched: the test waits without pumping until the player asks,
    // taking at once the status texts the player sends (it waits for each).
    MSG pause{};
    WaitWithoutDispatching(
        [&] {
            return PeekMessageA(&pause, controller, mcifw::MSG_PAUSE_READING, mcifw::MSG_PAUSE_READING, PM_NOREMOVE);
        },
        30000);
    ASSERT_EQ(pause.message, mcifw::MSG_PAUSE_READING) << "the player's queue filled";
    ASSERT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
    // Still queued, as when the player posted it while the stop waited.
    if (!PeekMessageA(&pause, controller, mcifw::MSG_PAUSE_READING, mcifw::MSG_PAUSE_READING, PM_NOREMOVE))
        PostMessageA(controller, pause.message, pause.wParam, pause.lParam);

    const std::size_t opened = OpenedClips(*server_).size();
    const DWORD before = GetTickCount();
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_LT(GetTickCount() - before, 5000u) << "the connect got its answer";
    EXPECT_EQ(OpenedClips(*server_).size(), opened + 1) << "the play connected again";
    EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 5000));
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty());
}

}  // namespace

namespace {

// The URL window gets the timeline's URL before a play and on a status of
// the position; a client that closes the device there ends the command
// (the play gives 0), the device is gone, and the driver serves the next.
TEST_F(Driver, AUrlWindowThatClosesTheDeviceOnItsTextEndsThePlayOrStatusThatSentIt)
{
    Serve();
    const std::string timeline = "[Timeline]\r\n0=http://example.com/first/page\r\n1=http://example.com/second/page\r\n";
    // The client's URL window, whose WM_SETTEXT closes the device once armed.
    mcidrivertest::ReentryClient urls;
    ASSERT_TRUE(urls.Window());
    MCI_PLAY_PARMS play{};

    // Before the play: the URL of position 0. The client opens the clip
    // again at once; the new device is its own, and stays stopped.
    ASSERT_EQ(Open(ServerMetafile(timeline)), 0u);
    mciSendCommandA(device_, MCI_SC_SET_URL_WINDOW, 0, reinterpret_cast<DWORD_PTR>(urls.Window()));
    MCIDEVICEID reopened = 0;
    const std::string path = metafile_;
    urls.Arm(WM_SETTEXT, device_, MCI_CLOSE,
             [&] { EXPECT_EQ(mcidrivertest::OpenElement(MCISTREAM_DEVICE_TYPE, path, reopened), 0u); });
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_TRUE(urls.Handled());
    EXPECT_EQ(urls.Result(), 0u);
    device_ = 0;  // the new device may have the closed one's id
    ASSERT_NE(reopened, 0u);
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(Status(MCI_STATUS_MODE, reopened), static_cast<DWORD>(MCI_MODE_STOP)) << "the closed device's play";
    mciSendCommandA(reopened, MCI_CLOSE, 0, 0);

    // On the position: the URL of the second second.
    ASSERT_EQ(Open(ServerMetafile(timeline)), 0u);
    mciSendCommandA(device_, MCI_SC_SET_URL_WINDOW, 0, reinterpret_cast<DWORD_PTR>(urls.Window()));
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    urls.Arm(WM_SETTEXT, device_, MCI_CLOSE);
    // Each status of the position sends the URL once it has changed.
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!urls.Handled())
                Status(MCI_STATUS_POSITION);
            return urls.Handled();
        },
        5000));
    EXPECT_EQ(urls.Result(), 0u);
    ExpectLeftBy(MCI_CLOSE);

    // The driver plays on for the next device.
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY));
    mmtest::dialogWatcher().takeClosed();
}

// The stop that a play posts at the end of its data may still be queued
// when the client stops and plays again: it ended the old play, and the
// next one plays on.
TEST_F(Driver, AStopAtTheEndOfDataLeftQueuedByAStoppedPlayDoesNotStopTheNextPlay)
{
    Serve();
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    const HWND controller = ControllerWindow();
    ASSERT_TRUE(controller);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    // Not dispatched: the test asks the mode without pumping until the
    // play's end posts its stop.
    MSG stop{};
    const DWORD start = GetTickCount();
    while (!PeekMessageA(&stop, controller, mcifw::MSG_STOP_CLIP, mcifw::MSG_STOP_CLIP, PM_NOREMOVE) &&
           GetTickCount() - start < 15000) {
        Status(MCI_STATUS_MODE);
        Sleep(50);
    }
    ASSERT_EQ(stop.message, mcifw::MSG_STOP_CLIP) << "the end of the data came";
    ASSERT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
    if (!PeekMessageA(&stop, controller, mcifw::MSG_STOP_CLIP, mcifw::MSG_STOP_CLIP, PM_NOREMOVE))
        PostMessageA(controller, stop.message, stop.wParam, stop.lParam);

    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY)) << "the next play plays on";
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty());
}

}  // namespace

namespace {

// A client's status window whose handler runs `onText` on every text it is
// given; the texts are kept in order.
class StatusClient {
public:
    StatusClient() : window_(mcidrivertest::CreateClientWindow("StatusClientWindow", Proc, this)) {}
    ~StatusClient()
    {
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    StatusClient(const StatusClient&) = delete;
    StatusClient& operator=(const StatusClient&) = delete;

    HWND Window() const { return window_; }
    std::function<void(const std::string&)> onText;
    std::vector<std::string> texts;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<StatusClient*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && message == WM_SETTEXT) {
            const std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            self->texts.push_back(text);
            if (self->onText)
                self->onText(text);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
};

bool IsBufferingPercent(const std::string& text)
{
    int percent = 0;
    return std::sscanf(text.c_str(), "Buffering %d%%", &percent) == 1;
}

void UseTransport(const char* transport) { WriteProfileStringA("mcistream", "Transport", transport); }

// A client that closes the device from the session's text about the old
// packets a server sends before the ones asked for (over TCP, in the
// client's own loop or in the play's wait): the driver ends the device
// cleanly, and serves the next one.
TEST_F(Driver, AClientThatClosesOnTheSessionsSkippingTextLeavesTheDriverServing)
{
    UseTransport("TCP");
    streamserver::Options o;
    o.oldPacketsBeforePlay = 3;
    Serve(o);
    for (DWORD flags : {0u, static_cast<unsigned>(MCI_WAIT)}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        StatusClient client;
        MCIERROR closed = ~0u;
        client.onText = [&](const std::string& text) {
            if (text == mcistream::sessiontext::kSkipping && device_) {
                const MCIDEVICEID device = std::exchange(device_, 0);
                closed = mciSendCommandA(device, MCI_CLOSE, 0, 0);
            }
        };
        ASSERT_EQ(mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(client.Window())), 0u);
        MCI_PLAY_PARMS play{};
        mciSendCommandA(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
        EXPECT_TRUE(PumpUntil([&] { return closed != ~0u; }, 5000)) << testing::PrintToString(client.texts);
        EXPECT_EQ(closed, 0u);
        PumpUntil([] { return false; }, 300);
    }
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_PLAY));
    mmtest::dialogWatcher().takeClosed();
}

// The player's texts ("Buffering N%") come from the task's thread: a client
// that closes, stops, pauses or seeks the device on one of them is answered
// at once, over either transport.
TEST_F(Driver, ACommandSentFromAPlayersBufferingTextReturnsAtOnce)
{
    struct Case {
        const char* name;
        UINT command;
        DWORD flags;
    } cases[] = {{"close", MCI_CLOSE, 0}, {"stop", MCI_STOP, 0}, {"pause", MCI_PAUSE, 0},
                 {"seek", MCI_SEEK, MCI_SEEK_TO_START}};
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(200);
    Serve(o);
    for (const char* transport : {"TCP", "UDP"}) {
        UseTransport(transport);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << transport << " " << c.name);
            if (!device_) {
                ASSERT_EQ(Open(ServerMetafile()), 0u);
            }
            StatusClient client;
            DWORD took = 0;
            MCIERROR result = ~0u;
            client.onText = [&](const std::string& text) {
                if (!IsBufferingPercent(text) || result != ~0u)
                    return;
                const MCIDEVICEID device = device_;
                if (c.command == MCI_CLOSE)
                    device_ = 0;
                MCI_SEEK_PARMS seek{};
                const DWORD start = GetTickCount();
                result = mciSendCommandA(device, c.command, c.flags, reinterpret_cast<DWORD_PTR>(&seek));
                took = GetTickCount() - start;
            };
            ASSERT_EQ(mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, reinterpret_cast<DWORD_PTR>(client.Window())),
                      0u);
            MCI_PLAY_PARMS play{};
            ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
            EXPECT_TRUE(PumpUntil([&] { return result != ~0u; }, 20000)) << testing::PrintToString(client.texts);
            EXPECT_EQ(result, 0u);
            EXPECT_LT(took, 2000u);
            if (device_) {
                mciSendCommandA(device_, MCI_STOP, 0, 0);
                mciSendCommandA(device_, MCI_SC_SET_STATUS_WINDOW, 0, 0);
            }
        }
    }
    mmtest::dialogWatcher().takeClosed();
}

// A play straight after another, over both transports: the latest one
// plays, from where it asks, and the device reads as seeking (not stopped)
// while it buffers, before the client pumps a message. A seek while the
// first play buffers, then a play: the play's position wins.
TEST_F(Driver, APlayRightAfterAnotherPlayOrSeekPlaysFromWhereTheLatestAsks)
{
    struct Case {
        const char* transport;
        bool seekBetween;
    } cases[] = {{"TCP", false}, {"UDP", false}, {"TCP", true}, {"UDP", true}};
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = LongClip(900);  // about 22.9 s
    Serve(o);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transport << (c.seekBetween ? " with a seek" : ""));
        UseTransport(c.transport);
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        MCI_PLAY_PARMS play{};
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_SEEK)) << "buffering";
        if (c.seekBetween) {
            MCI_SEEK_PARMS seek{};
            seek.dwTo = 1000;
            ASSERT_EQ(mciSendCommandA(device_, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek)), 0u);
        }
        play.dwFrom = 20000;
        ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 10000));
        const DWORD at = Status(MCI_STATUS_POSITION);
        EXPECT_GE(at, 19900u);
        EXPECT_LT(at, 23000u);
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
    mmtest::dialogWatcher().takeClosed();
}

// Over TCP a ranged play with MCI_WAIT sent while the first play still
// buffers: it plays its range, and only its range, returns once it plays,
// and the device stops at the range's end.
TEST_F(Driver, ARangedPlayWhileTheFirstStillBuffersPlaysItsRangeAndStops)
{
    UseTransport("TCP");
    streamserver::Options o;
    const Bytes pcm = GlidePcm(900 * kPacketBytes / 2);
    o.clips["clips/glide.tqa"] = ClipOf(pcm);
    Serve(o);
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandA(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    mmtest::clearCaptures();
    play.dwFrom = 20000;
    play.dwTo = 20300;
    const DWORD start = GetTickCount();
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_FROM | MCI_TO | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_LT(GetTickCount() - start, 8000u);
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 10000));
    const auto captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    // Packet 788 starts at 20,009 ms: it lies inside the range.
    const auto first = pcm.begin() + 788 * kPacketBytes;
    const Bytes heard = playback::withoutSinkSilence(captures.back(), pcm, 4410);
    EXPECT_NE(std::search(heard.begin(), heard.end(), first, first + kPacketBytes), heard.end())
        << "packet 788 not heard";
    // On a slow client the first play's audio from its packet 0 on may
    // still wait unread when the range is asked for: none of it is heard.
    EXPECT_EQ(std::search(heard.begin(), heard.end(), pcm.begin(), pcm.begin() + kPacketBytes), heard.end())
        << "the first play's packet 0 heard";
    // 300 ms are 11.8 packets; the start rounds down to a whole packet.
    EXPECT_GE(heard.size(), 11 * kPacketBytes);
    EXPECT_LE(heard.size(), 14 * kPacketBytes) << "the range only";
    mmtest::dialogWatcher().takeClosed();
}

// Another device of the process stopped or closed while one plays over TCP:
// the playing clip's audio, read only after that command, is still taken
// whole. A stop drops the audio of its own device only.
TEST_F(Driver, AnotherDeviceStoppedOrClosedWhileOnePlaysOverTcpLeavesItsAudioWhole)
{
    UseTransport("TCP");
    WriteProfileStringA("mcistream", "DataTimeout", "2");
    Serve();
    streamserver::Options o;
    o.clips["clips/glide.tqa"] = Clip().clip;
    o.intervalMs = 5;
    streamserver::StreamServer other(o);
    ASSERT_TRUE(other.start());
    for (const UINT command : {MCI_STOP, MCI_CLOSE}) {
        SCOPED_TRACE(command == MCI_STOP ? "stop" : "close");
        mmtest::clearCaptures();
        ASSERT_EQ(Open(ServerMetafile()), 0u);
        const MCIDEVICEID playing = device_;
        const std::string playingMetafile = metafile_;
        ASSERT_EQ(Open(ServerMetafile("", other.port())), 0u);
        const MCIDEVICEID idle = device_;
        device_ = playing;
        MCI_PLAY_PARMS play{};
        // Not waited: nothing of its audio is read before the other command.
        ASSERT_EQ(mciSendCommandA(playing, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        EXPECT_EQ(mciSendCommandA(idle, command, 0, 0), 0u);
        EXPECT_TRUE(WaitForMode(MCI_MODE_PLAY, 10000)) << "the clip plays";
        EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 15000));
        const auto captures = mcidrivertest::CapturesAt(11025);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_TRUE(playback::sameAudio(captures[0], Clip().pcm, 4410));
        if (command == MCI_STOP)
            mciSendCommandA(idle, MCI_CLOSE, 0, 0);
        mciSendCommandA(playing, MCI_CLOSE, 0, 0);
        device_ = 0;
        DeleteFileA(playingMetafile.c_str());
    }
}

// Past the end of the clip a play's start is refused as a seek there is.
TEST_F(Driver, APlayFromPastTheEndIsRefusedAsASeekThereIs)
{
    Serve();
    ASSERT_EQ(Open(ServerMetafile()), 0u);
    MCI_SEEK_PARMS seek{};
    seek.dwTo = 99999999;
    EXPECT_EQ(mciSendCommandA(device_, MCI_SEEK, MCI_TO, reinterpret_cast<DWORD_PTR>(&seek)),
              static_cast<MCIERROR>(MCIERR_OUTOFRANGE));
    MCI_PLAY_PARMS play{};
    play.dwFrom = 99999999;
    EXPECT_EQ(mciSendCommandA(device_, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)),
              static_cast<MCIERROR>(MCIERR_OUTOFRANGE));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "nothing plays";
    EXPECT_EQ(server_->packetsSent(), 0u);
}

// The handles this process holds, from the system's list of every
// process's handles (the process's own count reads 0 under Wine).
std::size_t OwnHandleCount()
{
    struct Entry {
        ULONG process;
        BYTE type, flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    constexpr ULONG kHandleList = 16;
    constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
    std::vector<BYTE> buffer(1 << 20);
    ULONG got = 0;
    LONG status;
    while ((status = query(kHandleList, buffer.data(), static_cast<ULONG>(buffer.size()), &got)) == kTooSmall)
        buffer.resize(buffer.size() * 2);
    EXPECT_EQ(status, 0);
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
    return static_cast<std::size_t>(std::count_if(entries, entries + (status == 0 ? count : 0), [](const Entry& e) {
        return e.process == GetCurrentProcessId();
    }));
}

// Rounds of open and close of a metafile, through the command and the
// string interface, leave the process's handles as they were.
TEST_F(Driver, OpenAndCloseRoundsLeaveNoHandles)
{
    // 86 rounds take well over the usual 40 s of the server on a loaded
    // machine: a server gone meanwhile fails every open after.
    streamserver::Options o;
    o.deadlineMs = 240000;
    Serve(o);
    const std::string path = ServerMetafile();
    const std::function<void()> rounds[] = {
        [&] {
            ASSERT_EQ(Open(path), 0u);
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
            device_ = 0;
        },
        [&] {
            ASSERT_EQ(mciSendStringA(("open \"" + path + "\" alias leak").c_str(), nullptr, 0, nullptr), 0u);
            mciSendStringA("close leak", nullptr, 0, nullptr);
        }};
    for (const auto& round : rounds) {
        for (int i = 0; i < 3; ++i)
            round();
        const std::size_t before = OwnHandleCount();
        for (int i = 0; i < 40; ++i)
            round();
        const std::size_t after = OwnHandleCount();
        EXPECT_GT(before, 10u) << "the list names this process";
        EXPECT_LT(after, before + 10) << before << " before, " << after << " after 40 rounds";
    }
}

// The system's MCI loads the driver at every open and unloads it at every
// close: in a client of its own, rounds of that keep the driver's
// own memory flat. MCI_MEASURE_ROUNDS=n measures n loads, n rounds of open
// and close and n / 10 of a whole session (their figures include what the
// codec manager's drivers keep at each of their loads).
TEST_F(Driver, LoadAndUnloadRoundsKeepTheDriversMemoryFlat)
{
    const auto memory = mcidrivertest::MeasureRoundsInOwnProcess("--library", ExeFolder() + "\\mcistream.dll", 100);
    ASSERT_NE(memory.addressAfterKb, 0u) << "the client loaded the driver every time";
    EXPECT_LT(memory.committedGrowthKb(), 1024) << "KiB over the rounds";
    EXPECT_LT(memory.addressGrowthKb(), 1024) << "KiB over the rounds";
    const int rounds = mcidrivertest::MeasureRounds();
    if (rounds == 0)
        return;
    Serve();
    const std::string path = ServerMetafile();
    mcidrivertest::MeasureRoundsInOwnProcess("--library", ExeFolder() + "\\mcistream.dll", rounds);
    mcidrivertest::MeasureRoundsInOwnProcess(MCISTREAM_DEVICE_TYPE, path, rounds);
    mcidrivertest::MeasureRoundsInOwnProcess(MCISTREAM_DEVICE_TYPE, path, std::max(rounds / 10, 1),
                                             {"play rounds from 0 to 300 wait", "seek rounds to 100", "play rounds",
                                              "pause rounds", "resume rounds", "stop rounds"});
}

// A metafile that does not exist is refused at once while a server runs.
TEST_F(Driver, AMissingMetafileIsRefusedAtOnce)
{
    Serve();
    const DWORD start = GetTickCount();
    EXPECT_EQ(Open(mcidrivertest::TempFilePath("mcistream-missing", 1, ".scm")),
              static_cast<MCIERROR>(MCIERR_FILE_NOT_FOUND));
    EXPECT_LT(GetTickCount() - start, 5000u);
    device_ = 0;
    mmtest::dialogWatcher().takeClosed();
}

}  // namespace

namespace {

// The libraries the driver's load brings in with it.
std::vector<std::string> ImportedLibraries(const std::string& path)
{
    std::vector<std::string> names;
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!image)
        return names;
    const auto* base = reinterpret_cast<const BYTE*>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         directory.VirtualAddress && d->Name; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        names.push_back(name);
    }
    FreeLibrary(image);
    return names;
}

// A library that registers window classes when it attaches would do so
// under the loader lock while the driver loads: a client thread making its
// first window call meanwhile waits for that lock for good. The driver
// loads the common controls when its sheets first need them.
TEST(DriverLoad, BringsInNoLibraryThatRegistersWindowClassesAtAttach)
{
    const std::vector<std::string> names = ImportedLibraries(ExeFolder() + "\\mcistream.dll");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(std::count(names.begin(), names.end(), "comctl32.dll"), 0) << testing::PrintToString(names);
}

}  // namespace
