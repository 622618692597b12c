// mcipack32.dll as any MCI client sees it: installed under the device type
// TqafAudio with the extension "tqa", files of every kind played through
// mciSendCommand and the string interface into the capture; faulty files,
// speech with lost frames, seek, pause and resume, and a clip that plays in
// a second process stopping the first.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "acmtestdriver.h"
#include "audiocapture.h"
#include "cvtmcmsg.h"
#include "dialogwatcher.h"
#include "heldcodec.h"
#include "mcidrivertest.h"
#include "mcipack32.h"
#include "messagepump.h"
#include "playback.h"
#include "speech.h"
#include "tqafwriter.h"
#include "waits.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mmtest::PumpUntil;

using mcidrivertest::ExeFolder;
using DriverProcFn = LRESULT(WINAPI*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

void InstallDriver() { mcidrivertest::InstallDriver("mcipack32.dll", MCIPACK32_DEVICE_TYPE, MCIPACK32_EXTENSION); }

using mcidrivertest::FormatBytes;

Bytes GlidePcm(std::size_t samples, double rate)
{
    return mcidrivertest::GlidePcm(samples, rate, {250, 1500, 11000, 5, 40});
}

// One conversion through whichever driver the codec manager finds by tag.
Bytes ConvertByTag(const WAVEFORMATEX& from, const WAVEFORMATEX& to, const Bytes& in, DWORD capacity)
{
    WAVEFORMATEX s = from, d = to;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, &s, &d, nullptr, 0, 0, 0) != 0) {
        ADD_FAILURE() << "no codec for tag " << from.wFormatTag << " to " << to.wFormatTag;
        return {};
    }
    acmtest::Conversion c = acmtest::convert(stream, in, capacity);
    acmStreamClose(stream, 0);
    EXPECT_EQ(c.result, 0u);
    return c.output;
}

double Rms(const Bytes& pcm, std::size_t from, std::size_t bytes)
{
    double sum = 0;
    for (std::size_t i = from; i + 1 < from + bytes && i + 1 < pcm.size(); i += 2) {
        std::int16_t s;
        std::memcpy(&s, &pcm[i], 2);
        sum += double(s) * s;
    }
    return std::sqrt(sum / (bytes / 2)) / 32768;
}

// A clip as the player should sound: its file and its decoded audio.
struct Clip {
    std::string what;
    tqafwriter::TqafContent content;
    Bytes decoded;
    std::size_t slack = 0;  // what may trail the audio (a packet's worth)
};

const WAVEFORMATEX kPcm11 = acmtest::pcmFormat(1, 11025);

Clip PcmClip(std::size_t samples, std::size_t samplesPerPacket, bool index, bool planar)
{
    Clip c;
    c.what = std::string("pcm") + (planar ? " planar" : index ? " indexed" : " without index");
    c.decoded = GlidePcm(samples, 11025);
    c.content.format = FormatBytes(kPcm11);
    if (planar) {
        c.content.planarData = c.decoded;
        c.content.clip = {24, mcifw::kClipFlagPlanar, static_cast<std::uint32_t>(samplesPerPacket),
                          static_cast<std::uint32_t>(2 * samplesPerPacket), static_cast<std::uint32_t>(2 * samplesPerPacket),
                          static_cast<std::uint32_t>(samples / samplesPerPacket)};
        c.decoded.resize(c.content.clip.packetCount * 2 * samplesPerPacket);
    } else {
        c.content.packets = tqafwriter::packetsOfBlocks(c.decoded, 2, samplesPerPacket);
        c.content.clip = tqafwriter::packetClipParameters(c.content.packets, static_cast<std::uint32_t>(samplesPerPacket));
        c.content.clip.avgPacketBytes = c.content.clip.maxPacketBytes;
    }
    c.content.writeIndex = index;
    c.slack = 2 * samplesPerPacket;
    return c;
}

Clip MulawClip()
{
    Clip c;
    c.what = "mu-law";
    const WAVEFORMATEX mulaw = acmtest::waveFormat(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8);
    const Bytes pcm = GlidePcm(12000, 8000);
    const Bytes encoded = ConvertByTag(acmtest::pcmFormat(1, 8000), mulaw, pcm, 12000);
    c.content.format = FormatBytes(mulaw);
    c.content.packets = tqafwriter::packetsOfBlocks(encoded, 1, 800);
    c.content.clip = tqafwriter::packetClipParameters(c.content.packets, 800);
    c.decoded = ConvertByTag(mulaw, acmtest::pcmFormat(1, 8000), encoded, 24000);
    c.slack = 1600;
    return c;
}

// 22 kHz mono at 24 kbit/s: nominal frames of 139 bytes, two per packet.
const WAVEFORMATEX kMusic = acmtest::waveFormat(WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1);

Clip MusicClip()
{
    Clip c;
    c.what = "music codec";
    const Bytes pcm = GlidePcm(32 * 1024, 22050);
    const Bytes stream = ConvertByTag(acmtest::pcmFormat(1, 22050), kMusic, pcm, 32 * 200);
    c.content.format = FormatBytes(kMusic);
    auto packets = tqafwriter::packetsOfMusicFrames(stream, 2);
    EXPECT_TRUE(packets);
    if (packets)
        c.content.packets = *packets;
    c.content.clip = tqafwriter::packetClipParameters(c.content.packets, 2048);
    c.decoded = ConvertByTag(kMusic, acmtest::pcmFormat(1, 22050), stream, 32 * 6144);
    c.slack = 4096;
    return c;
}

// 8 kHz speech in 16-byte frames, four to a packet; the frames of
// `lostFrames` were lost before the file was written and stand as the
// coder's one-byte erased frames.
const WAVEFORMATEX kSpeech = acmtest::waveFormat(0x1C07, 1, 8000, 1067, 16, 0);
constexpr std::size_t kSpeechFrameBytes = 16;
constexpr std::size_t kSpeechFramePcm = 240;

Clip SpeechClip(const std::set<std::size_t>& lostFrames)
{
    Clip c;
    c.what = "speech";
    const auto speech = kv62eval::speechFixture();
    constexpr std::size_t kFrames = 200;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(speech.data());
    const Bytes pcm(bytes, bytes + kFrames * kSpeechFramePcm);
    const Bytes frames = ConvertByTag(acmtest::pcmFormat(1, 8000), kSpeech, pcm, kFrames * kSpeechFrameBytes);
    EXPECT_EQ(frames.size(), kFrames * kSpeechFrameBytes);
    Bytes stream;
    for (std::size_t f = 0; f < kFrames; ++f) {
        if (f % 4 == 0)
            c.content.packets.emplace_back();
        Bytes& packet = c.content.packets.back();
        if (lostFrames.count(f))
            packet.push_back(0x70);
        else
            packet.insert(packet.end(), frames.begin() + f * kSpeechFrameBytes, frames.begin() + (f + 1) * kSpeechFrameBytes);
    }
    for (const Bytes& p : c.content.packets)
        stream.insert(stream.end(), p.begin(), p.end());
    c.content.format = FormatBytes(kSpeech);
    c.content.clip = tqafwriter::packetClipParameters(c.content.packets, 4 * 120);
    c.decoded = ConvertByTag(kSpeech, acmtest::pcmFormat(1, 8000), stream, kFrames * kSpeechFramePcm);
    EXPECT_EQ(c.decoded.size(), kFrames * kSpeechFramePcm);
    c.slack = 4 * kSpeechFramePcm;
    return c;
}

using mcidrivertest::CapturesAt;

// What a wait for something that must happen soon allows a loaded machine
// with two busy cores (a task's start, a play's first steps, the sink's
// last write): it ends as soon as that happens.
constexpr DWORD kLoadedWaitMs = 30000;

// The sound device reports a buffer done a little before the sink has
// written its end, later still on a loaded machine: the captures at `rate`
// once they hold the first `bytes` of `expected` (or after a bounded wait).
std::vector<mmtest::Capture> CapturesOnceWritten(unsigned rate, const Bytes& expected, std::size_t bytes)
{
    return playback::capturesHolding(rate, expected, bytes, kLoadedWaitMs);
}

std::vector<mmtest::Capture> CapturesOnceWritten(unsigned rate, const Bytes& expected)
{
    return CapturesOnceWritten(rate, expected, expected.size());
}

class Driver : public mcidrivertest::DeviceTest {
protected:
    Driver() : DeviceTest(MCIPACK32_DEVICE_TYPE) {}
    static void SetUpTestSuite() { InstallDriver(); }

    void TearDown() override
    {
        DeviceTest::TearDown();
        for (const std::string& f : files_)
            DeleteFileA(f.c_str());
    }

    std::string Write(const Bytes& bytes, const char* extension = ".tqa")
    {
        files_.push_back(mcidrivertest::TempFilePath("mcipack32", files_.size(), extension));
        std::ofstream(files_.back(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
        return files_.back();
    }
    std::string Write(const Clip& clip) { return Write(tqafwriter::buildTqaf(clip.content)); }

    MCIERROR Play(DWORD flags, DWORD from = 0, DWORD to = 0)
    {
        MCI_PLAY_PARMS p{};
        p.dwFrom = from;
        p.dwTo = to;
        return mciSendCommandA(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&p));
    }

    std::vector<std::string> files_;
};

TEST_F(Driver, FilesOfEveryKindPlayToTheirEndAndTheCaptureMatches)
{
    const Clip clips[] = {PcmClip(22050, 441, true, false), PcmClip(22050, 441, false, false),
                          PcmClip(22050, 441, false, true), MulawClip(), MusicClip()};
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.what);
        mmtest::clearCaptures();
        ASSERT_EQ(Open(Write(clip)), 0u);
        const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(clip.content.format.data());
        const DWORD total = clip.content.clip.packetCount * clip.content.clip.avgPacketBytes;
        EXPECT_EQ(Status(MCI_STATUS_LENGTH), static_cast<DWORD>(std::lround(total * 1000.0 / format->nAvgBytesPerSec)));
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        ASSERT_EQ(Play(MCI_WAIT), 0u);
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "a play with wait ends at the end";
        EXPECT_EQ(Status(MCI_STATUS_POSITION), Status(MCI_STATUS_LENGTH));
        const auto captures = CapturesOnceWritten(format->nSamplesPerSec, clip.decoded);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_TRUE(playback::sameAudio(captures[0], clip.decoded, clip.slack));
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
}

TEST_F(Driver, SpeechWithLostFramesPlaysThemConcealed)
{
    // Lost where the speech is loud: single frames, a pair, and a whole
    // packet of four.
    const auto speech = kv62eval::speechFixture();
    const auto* samples = reinterpret_cast<const std::uint8_t*>(speech.data());
    const Bytes original(samples, samples + 200 * kSpeechFramePcm);
    std::size_t loudest = 8;
    for (std::size_t f = 8; f < 180; f += 4)
        if (Rms(original, f * kSpeechFramePcm, 4 * kSpeechFramePcm) >
            Rms(original, loudest * kSpeechFramePcm, 4 * kSpeechFramePcm))
            loudest = f;
    const std::set<std::size_t> lost = {loudest, loudest + 1, loudest + 2, loudest + 3, 5, 190, 191};
    const Clip clip = SpeechClip(lost);
    ASSERT_EQ(Open(Write(clip)), 0u);
    ASSERT_EQ(Play(MCI_WAIT), 0u);
    const auto captures = CapturesOnceWritten(8000, clip.decoded);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(playback::sameAudio(captures[0], clip.decoded, clip.slack))
        << "the frames the coder conceals, in their place";
    const Bytes heard = playback::withoutSinkSilence(captures[0], clip.decoded, clip.slack);
    EXPECT_GT(Rms(heard, loudest * kSpeechFramePcm, kSpeechFramePcm),
              0.1 * Rms(original, loudest * kSpeechFramePcm, kSpeechFramePcm))
        << "the first lost frame of packet " << loudest / 4 << " is concealed, not silent";
}

TEST_F(Driver, PlaysFromAnyPositionResumingAtThePacketThatHoldsIt)
{
    // 441 samples (40 ms) a packet; 1010 ms lies in packet 25.
    for (const Clip& clip : {PcmClip(22050, 441, true, false), PcmClip(22050, 441, false, false),
                             PcmClip(22050, 441, false, true)}) {
        SCOPED_TRACE(clip.what);
        mmtest::clearCaptures();
        ASSERT_EQ(Open(Write(clip)), 0u);
        ASSERT_EQ(Play(MCI_FROM | MCI_TO | MCI_WAIT, 1010, 1500), 0u);
        EXPECT_EQ(Status(MCI_STATUS_POSITION), 1500u);
        // 1010 to 1500 ms: packets 25 up to the one that holds 1500 ms, 37.
        const Bytes expected(clip.decoded.begin() + 25 * 882, clip.decoded.begin() + 38 * 882);
        const auto captures = CapturesOnceWritten(11025, expected);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_TRUE(playback::sameAudio(captures[0], expected, 0)) << "packets 25 to 37";
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
}

TEST_F(Driver, FaultyFilesAreInvalidAndMissingOnesNotFound)
{
    const Clip good = PcmClip(4410, 441, true, false);
    auto withClip = [&](mcifw::ClipParameters p) {
        tqafwriter::TqafContent c = good.content;
        c.clip = p;
        return tqafwriter::buildTqaf(c);
    };
    Bytes noFmtx = tqafwriter::buildTqaf(good.content);
    const Bytes fmtx = {'f', 'm', 't', 'x'};
    *std::search(noFmtx.begin(), noFmtx.end(), fmtx.begin(), fmtx.end()) = 'F';
    Bytes shortFmtx = tqafwriter::buildTqaf(good.content);
    {
        // "fmtx" of 20 bytes: the size word shortened and the record cut.
        auto at = std::search(shortFmtx.begin(), shortFmtx.end(), fmtx.begin(), fmtx.end());
        at[4] = 20;
        shortFmtx.erase(at + 8 + 20, at + 8 + 24);
        const std::uint32_t riff = static_cast<std::uint32_t>(shortFmtx.size() - 8);
        std::memcpy(&shortFmtx[4], &riff, 4);
    }
    Bytes notTqaf = tqafwriter::buildTqaf(good.content);
    std::memcpy(&notTqaf[8], "WAVE", 4);
    const mcifw::ClipParameters p = good.content.clip;
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no fmtx", noFmtx},
        {"fmtx of 20 bytes", shortFmtx},
        {"form not TQAF", notTqaf},
        {"mean packet 0", withClip({24, 0, p.samplesPerPacket, p.maxPacketBytes, 0, p.packetCount})},
        {"packets beyond 65535 bytes", withClip({24, 0, p.samplesPerPacket, 70000, 70000, p.packetCount})},
        {"not RIFF at all", Bytes(64, 'x')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Open(Write(c.file)), static_cast<MCIERROR>(MCIERR_INVALID_FILE)) << c.what;
    // A format no codec converts: well formed, but not playable here.
    tqafwriter::TqafContent unknown = good.content;
    unknown.format = FormatBytes(acmtest::waveFormat(0x7A7A, 1, 8000, 1000, 10, 0));
    EXPECT_EQ(Open(Write(tqafwriter::buildTqaf(unknown))), static_cast<MCIERROR>(MCIERR_INVALID_FILE))
        << "unknown codec tag";
    EXPECT_EQ(Open(files_.front() + ".missing"), static_cast<MCIERROR>(MCIERR_FILE_NOT_FOUND));
    const std::string folder = mcidrivertest::TempFilePath("mcipack32", 99, ".tqa");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Open(folder), static_cast<MCIERROR>(MCIERR_FILE_NOT_FOUND)) << "a folder is no file";
    RemoveDirectoryA(folder.c_str());
    for (MCIERROR e : {MCIERR_INVALID_FILE, MCIERR_FILE_NOT_FOUND}) {
        char text[256] = "";
        EXPECT_TRUE(mciGetErrorStringA(e, text, sizeof text)) << e;
        EXPECT_NE(text[0], 0) << e;
    }
    EXPECT_EQ(Open("c:\\" + std::string(300, 'a') + ".tqa"), static_cast<MCIERROR>(MCIERR_INVALID_FILE))
        << "a path longer than the driver keeps is refused, not cut";
    char reply[64] = "";
    EXPECT_EQ(mciSendStringA(("open \"" + files_.front() + "\" type " MCIPACK32_DEVICE_TYPE " alias bad").c_str(),
                             reply, sizeof reply, nullptr),
              static_cast<MCIERROR>(MCIERR_INVALID_FILE));
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box for a faulty file";
}

TEST_F(Driver, AFileCutShortPlaysTheAudioItHoldsAndEndsThere)
{
    // 2 s of 40 ms packets, the copy cut inside packet 30.
    const Clip clip = PcmClip(2 * 11025, 441, true, false);
    const Bytes whole = tqafwriter::buildTqaf(clip.content);
    const Bytes packet30(clip.decoded.begin() + 30 * 882, clip.decoded.begin() + 31 * 882);
    const auto at = std::search(whole.begin(), whole.end(), packet30.begin(), packet30.end());
    ASSERT_NE(at, whole.end());
    mmtest::clearCaptures();
    ASSERT_EQ(Open(Write(Bytes(whole.begin(), at + 400))), 0u);
    EXPECT_EQ(Status(MCI_STATUS_LENGTH), 2000u) << "the length the file declares";
    ASSERT_EQ(Play(MCI_WAIT), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    EXPECT_EQ(Status(MCI_STATUS_POSITION), 1200u) << "the end of the audio there is";
    const Bytes present(clip.decoded.begin(), clip.decoded.begin() + 30 * 882);
    const auto captures = CapturesOnceWritten(11025, present);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_TRUE(playback::sameAudio(captures[0], present, 0)) << "packets 0 to 29";
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box";
}

TEST_F(Driver, CommandsAnswerAndNotifyAsTheStreamingDriverDoes)
{
    const Clip clip = PcmClip(30 * 11025, 441, true, false);
    const std::string path = Write(clip);
    ASSERT_EQ(Open(path), 0u);
    auto proc = reinterpret_cast<DriverProcFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("mcipack32.dll"), "DriverProc")));
    ASSERT_NE(proc, nullptr);
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_TIME_FORMAT;
    EXPECT_EQ(proc(device_, nullptr, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<LPARAM>(&status)),
              MCI_INTEGER_RETURNED);
    EXPECT_EQ(status.dwReturn, static_cast<DWORD_PTR>(MCI_FORMAT_MILLISECONDS)) << "the kept value";
    status.dwItem = MCI_STATUS_CURRENT_TRACK;
    EXPECT_EQ(proc(device_, nullptr, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<LPARAM>(&status)),
              MCI_INTEGER_RETURNED);
    EXPECT_EQ(status.dwReturn, 0u);
    EXPECT_EQ(LOWORD(proc(0x7FFE, nullptr, MCI_SET, 0, 0)), 3) << "a device without an instance";

    // Which commands tell the client they are done.
    HWND callback = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(callback, nullptr);
    struct Case {
        UINT command;
        DWORD flags;
        bool notifies;
    } cases[] = {
        {MCI_SEEK, MCI_NOTIFY | MCI_TO, false},       {MCI_STOP, MCI_NOTIFY, false},
        {MCI_PAUSE, MCI_NOTIFY, false},               {MCI_SET, MCI_NOTIFY, false},
        {MCI_STATUS, MCI_NOTIFY | MCI_STATUS_ITEM, true}, {MCI_INFO, MCI_NOTIFY | MCI_INFO_PRODUCT, true},
    };
    for (const Case& c : cases) {
        union {
            MCI_GENERIC_PARMS generic;
            MCI_SEEK_PARMS seek;
            MCI_STATUS_PARMS status;
            MCI_SET_PARMS set;
            MCI_INFO_PARMSW info;
        } block{};
        WCHAR text[64];
        block.generic.dwCallback = reinterpret_cast<DWORD_PTR>(callback);
        if (c.command == MCI_STATUS)
            block.status.dwItem = MCI_STATUS_LENGTH;
        if (c.command == MCI_INFO) {
            block.info.lpstrReturn = text;
            block.info.dwRetSize = 64;
        }
        EXPECT_LT(LOWORD(proc(device_, nullptr, c.command, c.flags, reinterpret_cast<LPARAM>(&block))), 256)
            << std::hex << c.command;
        MSG msg;
        const bool notified = PeekMessageA(&msg, callback, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE) != 0;
        EXPECT_EQ(notified, c.notifies) << std::hex << c.command;
    }
    DestroyWindow(callback);

    // A device without a clip still stops the one that plays when told to play.
    ASSERT_EQ(Play(0), 0u);
    ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, kLoadedWaitMs));
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = MCIPACK32_DEVICE_TYPE;
    ASSERT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open)), 0u);
    MCI_PLAY_PARMS play{};
    EXPECT_EQ(mciSendCommandA(open.wDeviceID, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "the clip that played stopped";
    mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0);
}

TEST_F(Driver, TheStringInterfacePlaysPausesResumesSeeksAndCloses)
{
    // 20 s: long enough to be caught playing by a sink that runs ahead.
    const Clip clip = PcmClip(20 * 11025, 441, true, false);
    const std::string path = Write(clip);
    char reply[128] = "";
    auto send = [&](const std::string& command) {
        reply[0] = 0;
        return mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
    };
    ASSERT_EQ(send("open \"" + path + "\" alias clip"), 0u) << "the extension names the device type";
    EXPECT_EQ(send("info clip product"), 0u);
    EXPECT_STREQ(reply, MCIPACK32_PRODUCT);
    EXPECT_EQ(send("status clip length"), 0u);
    EXPECT_EQ(std::atoi(reply), 20000);
    EXPECT_EQ(send("set clip time format milliseconds"), 0u);
    EXPECT_NE(send("set clip time format frames"), 0u);
    EXPECT_EQ(send("status clip time format"), 0u);
    EXPECT_STREQ(reply, "0") << "the kept time format, milliseconds";

    EXPECT_EQ(send("play clip"), 0u);
    EXPECT_TRUE(PumpUntil([&] { return send("status clip position") == 0 && std::atoi(reply) >= 1000; }, kLoadedWaitMs));
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "playing");
    EXPECT_EQ(send("pause clip"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "stopped") << "the file driver has no paused state";
    send("status clip position");
    const int paused = std::atoi(reply);
    EXPECT_GE(paused, 1000);
    PumpUntil([] { return false; }, 200);
    send("status clip position");
    EXPECT_EQ(std::atoi(reply), paused) << "the position is kept";

    mmtest::clearCaptures();
    EXPECT_EQ(send("resume clip"), 0u);
    // The rest of the clip, 19 s, played at the sink's pace (faster than
    // real time, slower on a loaded machine).
    EXPECT_TRUE(PumpUntil([&] { return send("status clip mode") == 0 && std::strcmp(reply, "stopped") == 0; }, 60000));
    send("status clip position");
    EXPECT_EQ(std::atoi(reply), 20000) << "a resume plays to the end";
    const std::size_t first = static_cast<std::size_t>(paused) * 11025 / 1000 / 441;
    const Bytes rest(clip.decoded.begin() + first * 882, clip.decoded.end());
    const auto captures = CapturesOnceWritten(11025, rest);
    ASSERT_EQ(captures.size(), 1u);
    // A packet's slack, and the sink's own trailing period of silence.
    EXPECT_TRUE(playback::sameAudio(captures[0], rest, 2 * 882))
        << "from the packet of the kept position, packet " << first;

    EXPECT_EQ(send("seek clip to 5000"), 0u);
    EXPECT_EQ(send("status clip position"), 0u);
    EXPECT_EQ(std::atoi(reply), 5000);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "stopped");
    EXPECT_NE(send("seek clip to 25000"), 0u) << "beyond the end";
    EXPECT_EQ(send("play clip"), 0u);
    EXPECT_TRUE(PumpUntil([&] { return send("status clip position") == 0 && std::atoi(reply) > 5000; }, kLoadedWaitMs));
    EXPECT_EQ(send("seek clip to 1000"), 0u) << "a seek while playing plays from there";
    send("status clip position");
    EXPECT_GE(std::atoi(reply), 960);
    EXPECT_LT(std::atoi(reply), 5000);
    EXPECT_EQ(send("stop clip"), 0u);
    EXPECT_EQ(send("status clip mode"), 0u);
    EXPECT_STREQ(reply, "stopped");
    EXPECT_EQ(send("close clip"), 0u);
}

// Packets of 300 samples last 27.2 ms: about half the positions a pause
// keeps read, in whole milliseconds, as a little before their packet. The
// clip plays on through each cycle's waits (longer on a loaded machine):
// it is long enough not to end before the last.
TEST_F(Driver, AResumeStartsAtThePausePointWhateverItsMillisecondsRoundTo)
{
    constexpr std::size_t kPacketBytes = 600;
    const Clip clip = PcmClip(180 * 11025, 300, true, false);
    char reply[128] = "";
    auto send = [&](const std::string& command) {
        reply[0] = 0;
        return mciSendStringA(command.c_str(), reply, sizeof reply, nullptr);
    };
    ASSERT_EQ(send("open \"" + Write(clip) + "\" alias clip"), 0u);
    ASSERT_EQ(send("play clip"), 0u);
    int critical = 0;
    for (int cycle = 0; cycle < 24 && critical < 3; ++cycle) {
        PumpUntil([] { return false; }, 60);
        ASSERT_EQ(send("pause clip"), 0u);
        send("status clip position");
        const long paused = std::atol(reply);
        // The kept position is a packet's start; whether its milliseconds,
        // turned back into bytes, fall before it.
        const std::size_t packet = static_cast<std::size_t>(std::lround(paused * 22.05 / kPacketBytes));
        ASSERT_EQ(std::lround(packet * kPacketBytes / 22.05), paused) << "a packet's start";
        if (std::lround(paused * 22.05) < static_cast<long>(packet * kPacketBytes))
            ++critical;
        mmtest::clearCaptures();
        ASSERT_EQ(send("resume clip"), 0u);
        ASSERT_TRUE(PumpUntil([&] { return send("status clip position") == 0 && std::atol(reply) > paused; },
                              kLoadedWaitMs));
        PumpUntil([] { return false; }, 60);
        const Bytes rest(clip.decoded.begin() + packet * kPacketBytes, clip.decoded.end());
        const auto captures = CapturesOnceWritten(11025, rest, 4 * kPacketBytes);
        ASSERT_EQ(captures.size(), 1u) << cycle;
        const Bytes heard = playback::withoutSinkSilence(captures[0], rest, 0);
        ASSERT_GE(heard.size(), 2 * kPacketBytes) << cycle;
        EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 2 * kPacketBytes, rest.begin()))
            << "the resume from " << paused << " ms starts at packet " << packet << " (cycle " << cycle << ")";
    }
    EXPECT_GT(critical, 0) << "no pause fell where milliseconds round down";
    send("close clip");
}

TEST_F(Driver, AClipStartedElsewhereStopsThePlayingOne)
{
    // Long enough to play on, at the sink's pace, while a second process
    // starts on a loaded machine.
    const Clip longClip = PcmClip(240 * 11025, 441, true, false);
    const Clip shortClip = PcmClip(11025, 441, true, false);
    const std::string longPath = Write(longClip);
    const std::string shortPath = Write(shortClip);

    // A second device of this process.
    ASSERT_EQ(Open(longPath), 0u);
    const MCIDEVICEID first = device_;
    ASSERT_EQ(Play(0), 0u);
    ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, kLoadedWaitMs));
    ASSERT_EQ(Open(shortPath), 0u);
    ASSERT_EQ(Play(0), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE, first), static_cast<DWORD>(MCI_MODE_STOP)) << "one clip plays at a time";
    mciSendCommandA(device_, MCI_CLOSE, 0, 0);

    // A second process.
    device_ = first;
    ASSERT_EQ(Play(MCI_FROM, 0), 0u);
    ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, kLoadedWaitMs));
    std::string command = "\"" + ExeFolder() + "\\mcipack32_second_player.exe\" \"" + shortPath + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The other process's stop arrives as a message to this thread's window.
    EXPECT_TRUE(WaitForMode(MCI_MODE_STOP, 60000)) << "the first clip stopped";
    EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 60000));
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the second process played its clip";
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_LT(Status(MCI_STATUS_POSITION), 240000u) << "stopped before its end";
}

TEST_F(Driver, NullBlocksTestFlagsAndConfigurationAreSafe)
{
    ASSERT_EQ(Open(Write(PcmClip(4410, 441, true, false))), 0u);
    auto proc = reinterpret_cast<DriverProcFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("mcipack32.dll"), "DriverProc")));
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
        {MCI_SEEK, 0, MCIERR_MISSING_PARAMETER},
        {MCI_STOP, MCI_NOTIFY, 0},
        {MCI_SPIN, 0, MCIERR_UNRECOGNIZED_COMMAND},
        {MCI_RECORD, 0, MCIERR_UNSUPPORTED_FUNCTION},
        {MCI_PLAY, 0x20 /* MCI_TEST */, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LOWORD(proc(device_, nullptr, c.command, c.flags, 0)), c.result) << std::hex << c.command;
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP)) << "the test flag played nothing";
    EXPECT_EQ(proc(device_, nullptr, DRV_QUERYCONFIGURE, 0, 0), 0) << "not configurable";
    EXPECT_EQ(proc(device_, nullptr, DRV_CONFIGURE, 0, 0), 1);
    MCI_GETDEVCAPS_PARMS caps{};
    caps.dwItem = MCI_GETDEVCAPS_DEVICE_TYPE;
    EXPECT_EQ(mciSendCommandA(device_, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, reinterpret_cast<DWORD_PTR>(&caps)), 0u);
    EXPECT_EQ(LOWORD(caps.dwReturn), MCI_DEVTYPE_WAVEFORM_AUDIO);
}

}  // namespace

namespace {

// A clip of the held codec of the test process: `samples` of a tone (one
// second at 8000), 100 ms a packet.
Clip HeldCodecClip(std::size_t samples = 8000, std::size_t packetBytes = 800)
{
    Clip clip;
    clip.what = "held codec";
    Bytes tone(samples);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(i * 0.05));
    clip.content.format = FormatBytes(acmtest::HeldCodec::Format());
    clip.content.packets = tqafwriter::packetsOfBlocks(tone, 1, packetBytes);
    clip.content.clip = tqafwriter::packetClipParameters(clip.content.packets, static_cast<std::uint32_t>(packetBytes));
    clip.decoded = acmtest::HeldCodec::Decoded(tone);
    clip.slack = 2 * packetBytes;
    return clip;
}

// A task whose codec opens for longer than the start was once bounded by
// (seen on a loaded machine): the play waits for it, plays the whole clip
// and ends at the end, with no box.
TEST_F(Driver, APlayWhoseTaskOpensSlowlyStillPlaysTheClip)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    const Clip clip = HeldCodecClip();
    mmtest::clearCaptures();
    ASSERT_EQ(Open(Write(clip)), 0u);
    codec.HoldNextOpen(mcidrivertest::kSlowOpenMs);
    EXPECT_EQ(Play(MCI_WAIT), 0u);
    EXPECT_TRUE(codec.OpenWasHeld()) << "the task's open was held";
    EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
    EXPECT_EQ(Status(MCI_STATUS_POSITION), Status(MCI_STATUS_LENGTH)) << "played to the end";
    const auto captures = CapturesOnceWritten(8000, clip.decoded);
    ASSERT_EQ(captures.size(), 1u) << "the clip was played";
    EXPECT_TRUE(playback::sameAudio(captures[0], clip.decoded, clip.slack));
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box";
}

// A waited play whose sound is held back (the held codec stands for a sink
// that plays slower than the clock, as the system's audio thread does on a
// loaded machine): it returns once the play has really ended, never while
// its start or its sound is still on the way.
TEST_F(Driver, AWaitedPlayReturnsOnceThePlayHasEndedHoweverLateItsSoundComes)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    const Clip clip = HeldCodecClip(16000);  // two seconds, twenty packets
    const std::string path = Write(clip);
    // The start converts seven packets, each buffer played one more.
    struct Case {
        const char* what;
        unsigned heldFrom;
    } cases[] = {{"held before the play started", 1}, {"held after four packets played", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mmtest::clearCaptures();
        ASSERT_EQ(Open(path), 0u);
        codec.HoldFrom(c.heldFrom);
        // The sound is held for longer than the clip and two seconds more,
        // unless the play returns meanwhile.
        std::atomic<bool> returned{false};
        bool held = false, returnedWhileHeld = false;
        std::thread sink([&] {
            held = codec.WaitHeld(kLoadedWaitMs);
            if (held)
                returnedWhileHeld = PumpUntil([&] { return returned.load(); }, 5000);
            codec.LetGo();
        });
        EXPECT_EQ(Play(MCI_WAIT), 0u);
        returned = true;
        sink.join();
        EXPECT_TRUE(held) << "a conversion was held";
        EXPECT_FALSE(returnedWhileHeld) << "the play returned while its sound was held";
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        EXPECT_EQ(Status(MCI_STATUS_POSITION), Status(MCI_STATUS_LENGTH)) << "played to the end";
        const auto captures = CapturesOnceWritten(8000, clip.decoded);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_TRUE(playback::sameAudio(captures[0], clip.decoded, clip.slack));
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }
}

// The windows of a task and of its player, which go once it has closed its
// sound device and codec.
bool ATaskLives() { return FindWindowA("TQAfileMMTask", nullptr) || FindWindowA("TQplayerCallbackWindow", nullptr); }

// A stop or close that a play's start dispatches while the task's codec
// opens (held here until the test lets it go): it returns while the open is
// still held, the play returns, and the task ends by itself once its open
// returns, its windows and sound device gone. A play after the stop, while
// the given-up task still opens, plays its clip whole.
TEST_F(Driver, AStopOrCloseWhileTheTaskOpensSlowlyReturnsAtOnceAndTheTaskEndsOnceItsOpenReturns)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    const Clip clip = HeldCodecClip();
    const std::string path = Write(clip);
    mcidrivertest::ReentryClient client;
    ASSERT_TRUE(client.Window());
    for (const UINT command : {MCI_STOP, MCI_CLOSE}) {
        SCOPED_TRACE(command == MCI_STOP ? "stop" : "close");
        mmtest::clearCaptures();
        ASSERT_EQ(Open(path), 0u);
        codec.HoldNextOpen(60000);
        // The open is let go once the test has seen what happens while it is
        // held (or after a bound no start needs); the command's handler
        // tells whether it still was.
        std::atomic<bool> seen{false}, letGo{false};
        bool returnedWhileHeld = false;
        client.Arm(1160, device_, command, [&] { returnedWhileHeld = !letGo; });
        std::thread opener([&] {
            if (PumpUntil([&] { return codec.OpenWasHeld(); }, kLoadedWaitMs)) {
                PostMessageA(client.Window(), 1160, 0, 0);
                PumpUntil([&] { return seen.load(); }, 2 * kLoadedWaitMs);
            }
            letGo = true;
            codec.LetGo();
        });
        EXPECT_EQ(Play(0), 0u);
        EXPECT_TRUE(PumpUntil([&] { return client.Handled(); }, 3 * kLoadedWaitMs));
        EXPECT_EQ(client.Result(), 0u);
        EXPECT_TRUE(returnedWhileHeld) << "the command returned while the task still opened";
        ExpectLeftBy(command);
        client.Disarm();
        if (command == MCI_STOP) {
            mmtest::clearCaptures();
            EXPECT_EQ(Play(MCI_WAIT), 0u);
            const auto captures = CapturesOnceWritten(8000, clip.decoded);
            EXPECT_EQ(captures.size(), 1u);
            if (!captures.empty()) {
                EXPECT_TRUE(playback::sameAudio(captures[0], clip.decoded, clip.slack));
            }
            EXPECT_FALSE(letGo) << "played while the given-up task still opened";
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
            device_ = 0;
        }
        seen = true;
        opener.join();
        EXPECT_TRUE(codec.OpenWasHeld());
        EXPECT_TRUE(PumpUntil([] { return !ATaskLives(); }, kLoadedWaitMs)) << "the task ended";
        EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty()) << "no box";
    }
}

}  // namespace

namespace {

// Holds the task thread once, as a loaded machine can: on the first sound
// device notice it takes after taking a start (the notices of the buffers
// that the restart took back), for longer than the restart waits for them.
class StallAtRestart {
public:
    explicit StallAtRestart(DWORD thread)
    {
        startTaken_ = false;
        stalled_ = false;
        hook_ = SetWindowsHookExA(WH_GETMESSAGE, Proc, nullptr, thread);
    }
    ~StallAtRestart()
    {
        if (hook_)
            UnhookWindowsHookEx(hook_);
    }
    StallAtRestart(const StallAtRestart&) = delete;
    StallAtRestart& operator=(const StallAtRestart&) = delete;

    bool Hooked() const { return hook_ != nullptr; }
    bool Stalled() const { return stalled_; }

private:
    static LRESULT CALLBACK Proc(int code, WPARAM removed, LPARAM lParam)
    {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (code == HC_ACTION && removed == PM_REMOVE) {
            if (msg->message == kStartMessage)
                startTaken_ = true;
            else if (msg->message == MM_WOM_DONE && startTaken_ && !stalled_.exchange(true))
                Sleep(1500);
        }
        return CallNextHookEx(nullptr, code, removed, lParam);
    }
    // The player window's start.
    static constexpr UINT kStartMessage = 2450;
    static inline std::atomic<bool> startTaken_{false};
    static inline std::atomic<bool> stalled_{false};
    HHOOK hook_ = nullptr;
};

// The capture from the first place where `expected` begins (a packet's
// worth of it), or none.
mmtest::Capture CaptureFrom(const mmtest::Capture& capture, const Bytes& expected, std::size_t bytes)
{
    mmtest::Capture from = capture;
    const auto at = std::search(capture.bytes.begin(), capture.bytes.end(), expected.begin(),
                                expected.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, expected.size())));
    from.bytes.assign(at, capture.bytes.end());
    return from;
}

// A restart while the clip plays takes back every buffer the device held
// before it plays from its packet, even when the task thread loses the
// processor for a while as it takes them: no buffer's notice is left to
// count against the new range.
TEST_F(Driver, ARestartWhoseTaskIsHeldWhileTakingBackItsBuffersPlaysItsRangeWhole)
{
    // 60 s: plays on, at the sink's pace, until the restart.
    const Clip clip = PcmClip(60 * 11025, 441, true, false);
    ASSERT_EQ(Open(Write(clip)), 0u);
    ASSERT_EQ(Play(0), 0u);
    ASSERT_TRUE(WaitForMode(MCI_MODE_PLAY, kLoadedWaitMs));
    const HWND task = FindWindowA("TQAfileMMTask", nullptr);
    ASSERT_NE(task, nullptr);
    StallAtRestart stall(GetWindowThreadProcessId(task, nullptr));
    ASSERT_TRUE(stall.Hooked());
    // 10 to 12 s: packets 250 to 299.
    ASSERT_EQ(Play(MCI_FROM | MCI_TO | MCI_WAIT, 10000, 12000), 0u);
    EXPECT_TRUE(stall.Stalled()) << "the task was held while it took its buffers back";
    EXPECT_EQ(Status(MCI_STATUS_POSITION), 12000u);
    const Bytes expected(clip.decoded.begin() + 250 * 882, clip.decoded.begin() + 300 * 882);
    mmtest::Capture heard;
    PumpUntil(
        [&] {
            const auto captures = CapturesAt(11025);
            if (captures.size() != 1)
                return false;
            heard = CaptureFrom(captures[0], expected, 882);
            return playback::withoutSinkSilence(heard, expected, 882).size() >= expected.size();
        },
        kLoadedWaitMs);
    EXPECT_TRUE(playback::sameAudio(heard, expected, 882)) << "packets 250 to 299 after the restart";
}

// A client's message in the range that a play's waits dispatch, queued
// before the play, whose handler stops or closes the device: the play
// returns, and the device ends stopped or closed.
TEST_F(Driver, AStopOrCloseSentWhileAPlayStartsLeavesTheDeviceStoppedOrClosed)
{
    mcidrivertest::ReentryClient client;
    ASSERT_TRUE(client.Window());
    const std::string file = Write(MulawClip());
    for (const UINT command : {MCI_STOP, MCI_CLOSE}) {
        for (const DWORD flags : {0u, static_cast<unsigned>(MCI_WAIT)}) {
            SCOPED_TRACE(testing::Message() << "command " << command << " flags " << flags);
            if (!device_) {
                ASSERT_EQ(Open(file), 0u);
            }
            EXPECT_TRUE(PlayWhileTheClientSends(client, 1160, command, flags, kLoadedWaitMs));
            ExpectLeftBy(command);
            client.Disarm();
        }
    }
}

}  // namespace

namespace {

// The process's open handles, found by asking after each handle value (the
// system's own count reads 0 here).
DWORD OpenHandles()
{
    DWORD n = 0, flags = 0;
    for (UINT_PTR value = 4; value < 0x10000; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++n;
    return n;
}

// Sends a string command to the device opened as "clip".
MCIERROR SendClip(const std::string& command, char* reply = nullptr, UINT size = 0)
{
    return mciSendStringA(command.c_str(), reply, size, nullptr);
}

long ClipStatus(const char* item)
{
    char reply[64] = "";
    EXPECT_EQ(SendClip(std::string("status clip ") + item, reply, sizeof reply), 0u) << item;
    return std::atol(reply);
}

// Where a play that was meant to start at `fromMs` plays: no position read
// from the command on lies before it (a packet's start at most), and once
// the device plays and has moved on, its position lies a little past it.
// A play from an earlier start would be read below it on the way, however
// slowly a loaded machine lets the test read.
void ExpectPlaysFrom(long fromMs, const std::string& what)
{
    long moved = -1, lowest = LONG_MAX;
    EXPECT_TRUE(PumpUntil(
        [&] {
            char mode[32] = "";
            SendClip("status clip mode", mode, sizeof mode);
            moved = ClipStatus("position");
            lowest = std::min(lowest, moved);
            return std::strcmp(mode, "playing") == 0 && moved > fromMs;
        },
        kLoadedWaitMs))
        << what << ": at " << moved;
    EXPECT_GE(lowest, fromMs - 50) << what << ": played from elsewhere";
    EXPECT_LT(moved, fromMs + 5000) << what << ": played from elsewhere";
}

// Starts given back to back, before the task thread has taken the first:
// the last one given is where the clip plays.
TEST_F(Driver, TheLatestStartWinsOverOnesStillOnTheirWay)
{
    // Long enough not to end, at the sink's pace, while a start is waited for.
    const std::string path = Write(PcmClip(120 * 11025, 441, true, false));
    ASSERT_EQ(SendClip("open \"" + path + "\" alias clip"), 0u);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(SendClip("play clip from 0"), 0u);
        ASSERT_EQ(SendClip("seek clip to 20000"), 0u);
        ExpectPlaysFrom(20000, "a seek right after a play");

        ASSERT_EQ(SendClip("seek clip to 1000"), 0u);
        ASSERT_EQ(SendClip("play clip from 30000"), 0u) << "a play while the seek is on its way";
        ExpectPlaysFrom(30000, "a play right after a seek");

        ASSERT_EQ(SendClip("play clip from 5000"), 0u);
        ASSERT_EQ(SendClip("play clip from 10000"), 0u);
        ExpectPlaysFrom(10000, "two plays");
        ASSERT_EQ(SendClip("stop clip"), 0u);
    }
    SendClip("close clip");
}

// The position read right after a seek that plays is the seek's, never the
// old play's overwriting it.
TEST_F(Driver, ThePositionRightAfterASeekIsTheSeeksOwn)
{
    const std::string path = Write(PcmClip(40 * 11025, 441, true, false));
    ASSERT_EQ(SendClip("open \"" + path + "\" alias clip"), 0u);
    ASSERT_EQ(SendClip("play clip"), 0u);
    ExpectPlaysFrom(0, "the first play");
    int wrong = 0;
    std::string seen;
    const DWORD start = GetTickCount();
    for (int i = 0; i < 60 && GetTickCount() - start < 20000; ++i) {
        const long to = 2000 + (i * 7919) % 30000;
        ASSERT_EQ(SendClip("seek clip to " + std::to_string(to)), 0u);
        const long at = ClipStatus("position");
        // A packet's start (40 ms) at most before the target, and no more
        // than the little the clip can have played meanwhile after it.
        if (at < to - 41 || at > to + 1000) {
            ++wrong;
            seen += std::to_string(to) + "->" + std::to_string(at) + " ";
        }
        PumpUntil([] { return false; }, (i % 3) * 7);
    }
    EXPECT_EQ(wrong, 0) << seen;
    SendClip("close clip");
}

TEST_F(Driver, APlayFromPastTheEndIsOutOfRangeAsASeekThereIs)
{
    const std::string path = Write(PcmClip(4 * 11025, 441, true, false));
    ASSERT_EQ(SendClip("open \"" + path + "\" alias clip"), 0u);
    EXPECT_EQ(SendClip("seek clip to 99999999"), static_cast<MCIERROR>(MCIERR_OUTOFRANGE));
    EXPECT_EQ(SendClip("play clip from 99999999"), static_cast<MCIERROR>(MCIERR_OUTOFRANGE));
    EXPECT_EQ(SendClip("play clip from 4001"), static_cast<MCIERROR>(MCIERR_OUTOFRANGE));
    EXPECT_EQ(ClipStatus("position"), 0) << "the refused play moved nothing";
    EXPECT_EQ(SendClip("play clip from 4000 wait"), 0u) << "the end itself is in range";
    EXPECT_EQ(SendClip("play clip from 3000 wait"), 0u);
    EXPECT_EQ(ClipStatus("position"), 4000);
    SendClip("close clip");
}

// Opens and closes leave no handle behind: the process's count after many
// rounds is what it was after the first few, for clips of every codec.
TEST_F(Driver, OpenAndCloseLeaveNoHandleBehind)
{
    const Clip clips[] = {PcmClip(11025, 441, true, false), MulawClip(), MusicClip()};
    for (const Clip& clip : clips) {
        const std::string path = Write(clip);
        auto round = [&](bool play) {
            ASSERT_EQ(SendClip("open \"" + path + "\" alias clip"), 0u);
            if (play) {
                ASSERT_EQ(SendClip("play clip wait"), 0u);
            }
            ASSERT_EQ(SendClip("close clip"), 0u);
        };
        for (const bool play : {false, true}) {
            SCOPED_TRACE(clip.what + (play ? " with a play" : " open and close"));
            for (int i = 0; i < 2; ++i)
                round(play);
            DWORD before = 0, after = 0;
            before = OpenHandles();
            const int rounds = play ? 3 : 10;
            for (int i = 0; i < rounds; ++i)
                round(play);
            after = OpenHandles();
            EXPECT_LE(after, before + 3) << rounds << " rounds: " << before << " -> " << after;
        }
    }
}

// A stop while the task thread is held in its codec (one conversion that
// takes long) returns once its wait for the task runs out; the task takes
// the stop once let go and ends by itself, and nothing of it stays behind:
// rounds of it leave no handle.
TEST_F(Driver, AStopThatOutlastsItsWaitForTheTaskLeavesItToEndByItselfLeavingNothing)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    const std::string path = Write(HeldCodecClip());
    auto round = [&] {
        ASSERT_EQ(Open(path), 0u);
        // The first refill after the start's seven packets and one more.
        codec.HoldFrom(9);
        ASSERT_EQ(Play(0), 0u);
        ASSERT_TRUE(codec.WaitHeld(kLoadedWaitMs));
        EXPECT_EQ(mciSendCommandA(device_, MCI_STOP, 0, 0), 0u);
        EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        codec.LetGo();
        EXPECT_TRUE(PumpUntil([] { return !ATaskLives(); }, kLoadedWaitMs)) << "the task ended once let go";
        mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    };
    round();
    const DWORD before = OpenHandles();
    for (int i = 0; i < 4; ++i)
        round();
    EXPECT_LE(OpenHandles(), before + 2) << "from " << before;
}

// Holds the task thread as it takes the command that ends it (the task
// signal, a thread message), until let go or for at most 30 s.
class HoldAtTaskCommand {
public:
    explicit HoldAtTaskCommand(DWORD thread)
    {
        held_ = false;
        letGo_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        hook_ = SetWindowsHookExA(WH_GETMESSAGE, Proc, nullptr, thread);
    }
    ~HoldAtTaskCommand()
    {
        LetGo();
        if (hook_)
            UnhookWindowsHookEx(hook_);
        CloseHandle(letGo_);
    }
    HoldAtTaskCommand(const HoldAtTaskCommand&) = delete;
    HoldAtTaskCommand& operator=(const HoldAtTaskCommand&) = delete;

    bool Hooked() const { return hook_ != nullptr && letGo_ != nullptr; }
    bool Held() const { return held_; }
    void LetGo() { SetEvent(letGo_); }

private:
    static LRESULT CALLBACK Proc(int code, WPARAM removed, LPARAM lParam)
    {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (code == HC_ACTION && removed == PM_REMOVE && !msg->hwnd && msg->message == WM_USER &&
            !held_.exchange(true))
            WaitForSingleObject(letGo_, 30000);
        return CallNextHookEx(nullptr, code, removed, lParam);
    }
    static inline std::atomic<bool> held_{false};
    static inline HANDLE letGo_ = nullptr;
    HHOOK hook_ = nullptr;
};

// A stop or close whose wait for the task runs out (its thread held in the
// codec, the device still holding far more sound than the wait lasts)
// returns with the device silent: nothing more is heard while the task
// stays held, nor from the buffer it refills once let go.
TEST_F(Driver, AStopOrCloseThatOutlastsItsWaitForTheTaskReturnsWithTheDeviceSilent)
{
    acmtest::HeldCodec codec;
    ASSERT_TRUE(codec.added());
    // Packets of 4 s: the six buffers queued once the second refill is held
    // hold 24 s, several times what the sink plays during the 2 s wait.
    const std::string path = Write(HeldCodecClip(10 * 32000, 32000));
    // The bytes of the capture's sound: the sink goes on writing silence
    // for a device that is open and silent.
    const auto heard = [] {
        const auto captures = CapturesAt(8000);
        std::size_t bytes = 0;
        if (!captures.empty())
            for (std::size_t i = 0; i + 1 < captures[0].bytes.size(); i += 2)
                bytes += captures[0].bytes[i] || captures[0].bytes[i + 1] ? 2 : 0;
        return bytes;
    };
    // What the sink may still write of what it had taken before the device
    // went silent (none here): 1 s of the output.
    constexpr std::size_t kSinkSlack = 16000;
    for (const UINT command : {MCI_STOP, MCI_CLOSE}) {
        SCOPED_TRACE(command == MCI_STOP ? "stop" : "close");
        mmtest::clearCaptures();
        ASSERT_EQ(Open(path), 0u);
        codec.HoldFrom(9);
        ASSERT_EQ(Play(0), 0u);
        ASSERT_TRUE(codec.WaitHeld(kLoadedWaitMs));
        EXPECT_EQ(mciSendCommandA(device_, command, 0, 0), 0u);
        if (command == MCI_CLOSE)
            device_ = 0;
        const std::size_t atReturn = heard();
        // Growth shows within a fraction of this; a silent device never grows.
        EXPECT_FALSE(PumpUntil([&] { return heard() > atReturn + kSinkSlack; }, 3000))
            << "heard on after the command returned: " << atReturn << " -> " << heard();
        // Let go, the task refills the buffer it converted before it takes
        // the command that ends it, and is held there.
        HoldAtTaskCommand hold(GetWindowThreadProcessId(FindWindowA("TQAfileMMTask", nullptr), nullptr));
        ASSERT_TRUE(hold.Hooked());
        codec.LetGo();
        EXPECT_TRUE(PumpUntil([&] { return hold.Held(); }, kLoadedWaitMs)) << "held at its end";
        EXPECT_FALSE(PumpUntil([&] { return heard() > atReturn + kSinkSlack; }, 3000))
            << "heard once the task was let go: " << atReturn << " -> " << heard();
        hold.LetGo();
        EXPECT_TRUE(PumpUntil([] { return !ATaskLives(); }, kLoadedWaitMs)) << "the task ended once let go";
        if (device_) {
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
            device_ = 0;
        }
    }
}

// The system's MCI loads the driver at every open and unloads it at every
// close: in a client of its own, rounds of that keep the driver's
// own memory flat. MCI_MEASURE_ROUNDS=n measures n loads, n rounds of open
// and close and n / 10 of a whole session (their figures include what the
// codec manager's drivers keep at each of their loads).
TEST_F(Driver, LoadAndUnloadRoundsKeepTheDriversMemoryFlat)
{
    const auto memory = mcidrivertest::MeasureRoundsInOwnProcess("--library", ExeFolder() + "\\mcipack32.dll", 100);
    ASSERT_NE(memory.addressAfterKb, 0u) << "the client loaded the driver every time";
    EXPECT_LT(memory.committedGrowthKb(), 1024) << "KiB over the rounds";
    EXPECT_LT(memory.addressGrowthKb(), 1024) << "KiB over the rounds";
    // Whole opens and closes also load and free the codec drivers each clip
    // needs, through the ACM.
    for (const Clip& clip : {MulawClip(), PcmClip(11025, 441, true, false)}) {
        const auto rounds = mcidrivertest::MeasureRoundsInOwnProcess(MCIPACK32_DEVICE_TYPE, Write(clip), 100);
        ASSERT_NE(rounds.addressAfterKb, 0u) << "the client opened the clip every time";
        EXPECT_LT(rounds.committedGrowthKb(), 1024) << "KiB over the rounds";
    }
    const int rounds = mcidrivertest::MeasureRounds();
    if (rounds == 0)
        return;
    mcidrivertest::MeasureRoundsInOwnProcess("--library", ExeFolder() + "\\mcipack32.dll", rounds);
    for (const Clip& clip : {MulawClip(), PcmClip(11025, 441, true, false)}) {
        const std::string path = Write(clip);
        mcidrivertest::MeasureRoundsInOwnProcess(MCIPACK32_DEVICE_TYPE, path, rounds);
        mcidrivertest::MeasureRoundsInOwnProcess(MCIPACK32_DEVICE_TYPE, path, std::max(rounds / 10, 1),
                                                 {"play rounds from 0 to 300 wait", "seek rounds to 100",
                                                  "play rounds", "pause rounds", "resume rounds", "stop rounds"});
    }
}

// The codec drivers an open reaches are loaded and freed by the ACM at
// every open and close, as the driver is by the MCI: they keep no memory
// across a load either.
TEST_F(Driver, TheCodecDriversAnOpenLoadsKeepTheirMemoryFlatWhenFreed)
{
    for (const char* library : {"cvmlaw.dll", "cvtmc32.dll", "kv62acm.dll", "kv62p32.dll"}) {
        SCOPED_TRACE(library);
        const auto memory = mcidrivertest::MeasureRoundsInOwnProcess("--library", ExeFolder() + "\\" + library, 100);
        ASSERT_NE(memory.addressAfterKb, 0u) << "the client loaded the library every time";
        EXPECT_LT(memory.committedGrowthKb(), 1024) << "KiB over the rounds";
    }
}

// A quit the client posted while a command of the driver waits is still
// there for the client's own loop once the command has returned.
TEST_F(Driver, AQuitPostedWhileACommandWaitsReachesTheClientsLoop)
{
    const std::string path = Write(PcmClip(11025, 441, true, false));
    mcidrivertest::ReentryClient client;
    ASSERT_TRUE(client.Window());
    struct Case {
        const char* what;
        std::vector<std::string> commands;
    } cases[] = {
        {"a play that waits", {"play clip wait"}},
        {"a play and a stop", {"play clip", "stop clip"}},
        {"a play and a close", {"play clip", "close clip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SendClip("open \"" + path + "\" alias clip"), 0u);
        // A message of the range the waits dispatch, so that they take from
        // the queue while the quit is in it.
        PostMessageA(client.Window(), 1160, 0, 0);
        PostQuitMessage(7);
        for (const std::string& command : c.commands)
            EXPECT_EQ(SendClip(command), 0u) << command;
        const UINT_PTR timer = SetTimer(nullptr, 0, 3000, nullptr);
        MSG msg{};
        int quitCode = -1;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0 && !(msg.message == WM_TIMER && msg.wParam == timer))
            DispatchMessageA(&msg);
        if (msg.message == WM_QUIT)
            quitCode = static_cast<int>(msg.wParam);
        KillTimer(nullptr, timer);
        EXPECT_EQ(quitCode, 7) << "the client's loop ends on its quit";
        SendClip("close clip");
    }
}

}  // namespace
