// Music-codec WAV files played by the system's own clients (PlaySound, the
// MCI waveaudio device, a waveOut client of the wave mapper), which cut their
// buffers on the source's block align: what reaches the sound device is the
// whole clip, sample for sample as the ACM decodes the file in one piece.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "cvtmcmsg.h"

namespace {

using Bytes = std::vector<uint8_t>;

WAVEFORMATEX linearPcm(WORD channels, DWORD rate)
{
    const WORD block = static_cast<WORD>(2 * channels);
    return {WAVE_FORMAT_PCM, channels, rate, block * rate, block, 16, 0};
}

struct ClipCase {
    const char* label;
    WAVEFORMATEX codec;
    WAVEFORMATEX pcm;
};

// 22 kHz mono at 24 kbaud and 44 kHz stereo at 56 kbaud.
const ClipCase kClipCases[] = {
    {"22 kHz mono", {WAVE_FORMAT_TMC, 1, 22050, 3000, 139, 1, 0}, linearPcm(1, 22050)},
    {"44 kHz stereo", {WAVE_FORMAT_TMC, 2, 44100, 7000, 162, 1, 0}, linearPcm(2, 44100)},
};

// About four seconds of a gliding two-tone signal in whole 1024-sample frames.
Bytes glidingTones(const WAVEFORMATEX& pcm)
{
    const size_t frames = 4 * pcm.nSamplesPerSec / 1024;
    Bytes out(frames * 1024 * pcm.nBlockAlign);
    for (size_t i = 0; i < frames * 1024; ++i) {
        const double t = static_cast<double>(i) / pcm.nSamplesPerSec;
        for (WORD c = 0; c < pcm.nChannels; ++c) {
            const double f = 180.0 + 90 * c + 60 * t;
            const auto x = static_cast<int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * f * t) +
                                                            3000 * std::sin(2 * std::numbers::pi * 3.1 * f * t)));
            std::memcpy(out.data() + 2 * (i * pcm.nChannels + c), &x, 2);
        }
    }
    return out;
}

// One conversion through whichever driver the ACM finds for the formats.
Bytes convertWhole(WAVEFORMATEX source, WAVEFORMATEX destination, const Bytes& input)
{
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, &source, &destination, nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
        return {};
    DWORD capacity = 0;
    Bytes src(input), out;
    if (acmStreamSize(stream, static_cast<DWORD>(src.size()), &capacity, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR) {
        Bytes dst(capacity);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = src.data();
        h.cbSrcLength = static_cast<DWORD>(src.size());
        h.pbDst = dst.data();
        h.cbDstLength = capacity;
        if (acmStreamPrepareHeader(stream, &h, 0) == MMSYSERR_NOERROR) {
            if (acmStreamConvert(stream, &h, 0) == MMSYSERR_NOERROR && h.cbSrcLengthUsed == src.size())
                out.assign(dst.begin(), dst.begin() + h.cbDstLengthUsed);
            acmStreamUnprepareHeader(stream, &h, 0);
        }
    }
    acmStreamClose(stream, 0);
    return out;
}

void putLe(Bytes& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes waveFile(const WAVEFORMATEX& format, const Bytes& data)
{
    Bytes file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    putLe(file, static_cast<uint32_t>(4 + 8 + sizeof(WAVEFORMATEX) + 8 + data.size() + data.size() % 2), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(file, sizeof(WAVEFORMATEX), 4);
    putLe(file, format.wFormatTag, 2);
    putLe(file, format.nChannels, 2);
    putLe(file, format.nSamplesPerSec, 4);
    putLe(file, format.nAvgBytesPerSec, 4);
    putLe(file, format.nBlockAlign, 2);
    putLe(file, format.wBitsPerSample, 2);
    putLe(file, format.cbSize, 2);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    putLe(file, static_cast<uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        file.push_back(0);
    return file;
}

// A clip encoded through the installed driver, written as a WAV file, and
// its decode in one conversion.
struct MusicClip {
    Bytes coded;
    Bytes decoded;
    std::string path;
};

MusicClip makeClip(const ClipCase& c)
{
    MusicClip clip;
    clip.coded = convertWhole(c.pcm, c.codec, glidingTones(c.pcm));
    clip.decoded = convertWhole(c.codec, c.pcm, clip.coded);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    clip.path = std::string(folder) + "tmcclip-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(c.pcm.nChannels) + ".wav";
    const Bytes file = waveFile(c.codec, clip.coded);
    if (FILE* f = std::fopen(clip.path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    return clip;
}

// What the sound device received, in the clip's own PCM format.
Bytes playedAs(const WAVEFORMATEX& pcm)
{
    const auto captures = mmtest::readCaptures();
    EXPECT_EQ(captures.size(), 1u);
    for (const auto& c : captures)
        if (c.rate == pcm.nSamplesPerSec && c.channels == pcm.nChannels && c.bits == 16)
            return c.bytes;
    return {};
}

// The whole decode, sample for sample, in order. A sound device that runs
// dry while a busy player refills it plays silence meanwhile, and one may
// add silence while it drains: silent frames the decode lacks are skipped,
// nothing else is.
void expectWholeClip(const Bytes& played, const MusicClip& clip, const ClipCase& c)
{
    ASSERT_FALSE(clip.decoded.empty()) << c.label;
    const size_t frame = c.pcm.nBlockAlign;
    const auto silentAt = [&](size_t at) {
        return std::all_of(played.begin() + at, played.begin() + at + frame, [](uint8_t b) { return b == 0; });
    };
    size_t matched = 0;
    size_t at = 0;
    size_t inserted = 0;
    while (at + frame <= played.size() && matched < clip.decoded.size()) {
        if (std::equal(played.begin() + at, played.begin() + at + frame, clip.decoded.begin() + matched)) {
            matched += frame;
        } else if (silentAt(at)) {
            ++inserted;
        } else {
            break;
        }
        at += frame;
    }
    EXPECT_GE(matched, clip.decoded.size())
        << c.label << ": " << matched / frame << " of " << clip.decoded.size() / frame << " samples played, "
        << inserted << " silent samples between them";
    while (at + frame <= played.size() && silentAt(at))
        at += frame;
    EXPECT_LT(played.size() - at, frame) << c.label << ": sound after the clip at sample " << at / frame;
}

class MusicCodecWaveFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& clip : clips_)
            DeleteFileA(clip.path.c_str());
    }
    const MusicClip& clip(const ClipCase& c)
    {
        clips_.push_back(makeClip(c));
        mmtest::clearCaptures();
        return clips_.back();
    }

private:
    std::vector<MusicClip> clips_;
};

TEST_F(MusicCodecWaveFile, PlaySoundPlaysTheWholeClip)
{
    for (const ClipCase& c : kClipCases) {
        const MusicClip& music = clip(c);
        ASSERT_FALSE(music.coded.empty()) << c.label;
        EXPECT_TRUE(PlaySoundA(music.path.c_str(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT)) << c.label;
        expectWholeClip(playedAs(c.pcm), music, c);
    }
}

TEST_F(MusicCodecWaveFile, WaveaudioDevicePlaysTheWholeClip)
{
    for (const ClipCase& c : kClipCases) {
        const MusicClip& music = clip(c);
        ASSERT_FALSE(music.coded.empty()) << c.label;
        const std::string open = "open \"" + music.path + "\" type waveaudio alias tmcwave";
        ASSERT_EQ(mciSendStringA(open.c_str(), nullptr, 0, nullptr), 0u) << c.label;
        EXPECT_EQ(mciSendStringA("play tmcwave wait", nullptr, 0, nullptr), 0u) << c.label;
        EXPECT_EQ(mciSendStringA("close tmcwave", nullptr, 0, nullptr), 0u) << c.label;
        expectWholeClip(playedAs(c.pcm), music, c);
    }
}

// A seek lands on a block align, which is where a frame starts.
TEST_F(MusicCodecWaveFile, WaveaudioDevicePlaysFromABlock)
{
    constexpr size_t kSkipped = 10;
    for (const ClipCase& c : kClipCases) {
        MusicClip music = clip(c);
        ASSERT_GT(music.decoded.size(), kSkipped * 1024 * c.pcm.nBlockAlign) << c.label;
        const std::string open = "open \"" + music.path + "\" type waveaudio alias tmcseek";
        ASSERT_EQ(mciSendStringA(open.c_str(), nullptr, 0, nullptr), 0u) << c.label;
        EXPECT_EQ(mciSendStringA("set tmcseek time format bytes", nullptr, 0, nullptr), 0u);
        const std::string play = "play tmcseek from " + std::to_string(kSkipped * c.codec.nBlockAlign) + " wait";
        EXPECT_EQ(mciSendStringA(play.c_str(), nullptr, 0, nullptr), 0u) << c.label;
        EXPECT_EQ(mciSendStringA("close tmcseek", nullptr, 0, nullptr), 0u) << c.label;
        music.decoded.erase(music.decoded.begin(), music.decoded.begin() + kSkipped * 1024 * c.pcm.nBlockAlign);
        expectWholeClip(playedAs(c.pcm), music, c);
    }
}

// Plays `coded` as `format` through a waveOut client of the wave mapper in
// buffers of `size` bytes; what the sound device received.
Bytes playThroughTheMapper(const WAVEFORMATEX& format, const Bytes& coded, DWORD size, const WAVEFORMATEX& pcm)
{
    mmtest::clearCaptures();
    WAVEFORMATEX codec = format;
    HWAVEOUT out = nullptr;
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &codec, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    if (out == nullptr)
        return {};
    std::vector<WAVEHDR> headers((coded.size() + size - 1) / size);
    Bytes data(coded);
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].lpData = reinterpret_cast<char*>(data.data() + i * size);
        headers[i].dwBufferLength = static_cast<DWORD>(std::min<size_t>(size, data.size() - i * size));
        EXPECT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Everything is queued before the device starts: a device that runs dry
    // between two writes fills the gap with silence.
    EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
    size_t written = 0;
    while (written < headers.size() && waveOutWrite(out, &headers[written], sizeof(WAVEHDR)) == MMSYSERR_NOERROR)
        ++written;
    EXPECT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
    EXPECT_EQ(written, headers.size());
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (written > 0 && !(headers[written - 1].dwFlags & WHDR_DONE) && GetTickCount64() < deadline)
        Sleep(10);
    waveOutReset(out);
    for (auto& h : headers)
        waveOutUnprepareHeader(out, &h, sizeof h);
    waveOutClose(out);
    return playedAs(pcm);
}

// A waveOut client of the wave mapper writing the file's data in buffers of
// one and of three block aligns, and of sizes that cut frames: the mapper
// drops what a conversion leaves of a buffer, so the next one starts inside
// a frame.
TEST_F(MusicCodecWaveFile, WaveMapperClientPlaysTheWholeClip)
{
    for (const ClipCase& c : kClipCases) {
        const MusicClip& music = clip(c);
        ASSERT_FALSE(music.coded.empty()) << c.label;
        const DWORD block = c.codec.nBlockAlign;
        for (const DWORD size : {block, 3 * block, DWORD{1000}, DWORD{7919}}) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(size) + "-byte buffers");
            expectWholeClip(playThroughTheMapper(c.codec, music.coded, size, c.pcm), music, c);
        }
    }
}

// The frames (1024 samples) in which two decodes differ.
std::vector<size_t> differingFrames(const Bytes& a, const Bytes& b)
{
    constexpr size_t kFrame = 2048;
    std::vector<size_t> frames;
    for (size_t at = 0; at < std::max(a.size(), b.size()); at += kFrame)
        if (at + kFrame > a.size() || at + kFrame > b.size() ||
            !std::equal(a.begin() + at, a.begin() + at + kFrame, b.begin() + at))
            frames.push_back(at / kFrame);
    return frames;
}

// A 200-frame file whose frame 89 has a damaged count where the mapper's
// 4,096-byte buffers cut that frame (just behind its count): the playback
// differs from the intact file's in that frame only.
TEST_F(MusicCodecWaveFile, ADamagedCountWhereTheMapperCutsCostsOnlyItsFrame)
{
    const WAVEFORMATEX codec{WAVE_FORMAT_TMC, 1, 22050, 1000, 46, 1, 0};
    const WAVEFORMATEX pcm = linearPcm(1, 22050);
    const Bytes tones = glidingTones(pcm);  // 86 frames: played three times over
    Bytes input;
    while (input.size() < 200 * 2048)
        input.insert(input.end(), tones.begin(), tones.end());
    input.resize(200 * 2048);
    const Bytes coded = convertWhole(pcm, codec, input);
    ASSERT_EQ(coded.size(), 200u * 46);
    Bytes damaged = coded;
    damaged[89 * 46] = 0x0A;
    damaged[89 * 46 + 1] = 0x00;
    ASSERT_EQ(4096 / 46, 89);

    // Each playback is its file's decode in one piece, sample for sample
    // (silence a busy machine lets in aside); the two decodes differ in the
    // damaged frame only.
    const ClipCase clip{"200 frames", codec, pcm};
    const MusicClip intact{coded, convertWhole(codec, pcm, coded), {}};
    const MusicClip hurt{damaged, convertWhole(codec, pcm, damaged), {}};
    ASSERT_EQ(intact.decoded.size(), 200u * 2048);
    EXPECT_EQ(differingFrames(hurt.decoded, intact.decoded), std::vector<size_t>{89});
    expectWholeClip(playThroughTheMapper(codec, coded, 4096, pcm), intact, clip);
    expectWholeClip(playThroughTheMapper(codec, damaged, 4096, pcm), hurt, clip);
}

}  // namespace
