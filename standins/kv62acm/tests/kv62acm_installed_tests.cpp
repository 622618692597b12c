// After install-kv62acm: a fresh process of the prefix converts speech to
// tag 0x1C07 and back through the ACM alone, finding the stand-in by tag.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <vector>

#include "speech.h"

namespace {

// Runs a whole ACM conversion in one helper and uses it for a round trip: PCM to packets, then
// those packets and one lost frame back to PCM. The null driver handle makes the ACM search its
// drivers for one that takes both formats. The caller sizes `out` as the room, and the helper cuts
// it to the bytes written.
MMRESULT convertOnce(const WAVEFORMATEX& from, const WAVEFORMATEX& to, std::vector<uint8_t> source,
                     std::vector<uint8_t>& out)
{
    WAVEFORMATEX s = from, d = to;
    HACMSTREAM stream = nullptr;
    MMRESULT r = acmStreamOpen(&stream, nullptr, &s, &d, nullptr, 0, 0, 0);
    if (r != MMSYSERR_NOERROR)
        return r;
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = source.data();
    h.cbSrcLength = static_cast<DWORD>(source.size());
    h.pbDst = out.data();
    h.cbDstLength = static_cast<DWORD>(out.size());
    r = acmStreamPrepareHeader(stream, &h, 0);
    if (r == MMSYSERR_NOERROR) {
        r = acmStreamConvert(stream, &h, 0);
        out.resize(h.cbDstLengthUsed);
        h.cbDstLength = static_cast<DWORD>(out.capacity());
        acmStreamUnprepareHeader(stream, &h, 0);
    }
    acmStreamClose(stream, 0);
    return r;
}

TEST(InstalledKv62Acm, SpeechConvertsByTagAlone)
{
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    // A 16-byte packet covers 240 bytes of PCM, which is 120 samples or 15 ms at 8000 Hz, so 16 /
    // 0.015 rounds to 1067 bytes a second.
    const WAVEFORMATEX kv62{0x1C07, 1, 8000, 1067, 16, 0, 0};
    const auto speech = kv62eval::speechFixture();
    const auto* bytes = reinterpret_cast<const uint8_t*>(speech.data());
    constexpr int kFrames = 20;

    std::vector<uint8_t> packets(kFrames * 16);
    ASSERT_EQ(convertOnce(pcm, kv62, {bytes, bytes + kFrames * 240}, packets), MMSYSERR_NOERROR);
    ASSERT_EQ(packets.size(), kFrames * 16u);
    for (int f = 0; f < kFrames; ++f)
        EXPECT_EQ(packets[f * 16] >> 5, 0b010) << "frame " << f;

    // This one byte stands for a whole frame, so 321 bytes in must give 21 frames out.
    packets.push_back(0x70);
    std::vector<uint8_t> decoded((kFrames + 1) * 240);
    ASSERT_EQ(convertOnce(kv62, pcm, packets, decoded), MMSYSERR_NOERROR);
    EXPECT_EQ(decoded.size(), (kFrames + 1) * 240u);
}

} // namespace
