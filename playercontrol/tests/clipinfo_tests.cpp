// The clip information of local WAVE and TQAF files, with lying sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytereader.h"
#include "clipinfo.h"

namespace tqctl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds RIFF files in memory and checks what readClipInfo takes from them and what it refuses.
// Everything is made of chunk(): riff() wraps a form in one, waveFormat() and text() supply chunk
// data, join() strings the parts together and read() hands the bytes to the reader. A sizeField
// other than 0xFFFFFFFF is written in place of the true size, which is how a chunk is made to lie.
Bytes chunk(const char* id, const Bytes& data, std::uint32_t sizeField = 0xFFFFFFFF)
{
    Bytes c(id, id + 4);
    c.resize(8);
    mcifw::storeLe32(c.data() + 4, sizeField == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : sizeField);
    c.insert(c.end(), data.begin(), data.end());
    // RIFF pads odd data to an even length without counting the pad in the size: 5 bytes of data
    // take 8 + 5 + 1 = 14.
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end() + 1);
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes riff(const char* form, const Bytes& content)
{
    return chunk("RIFF", join({Bytes(form, form + 4), content}));
}

// cbSize is set apart from the bytes that really follow, so a test can claim more than it holds:
// waveFormat(40, 4) claims 40 and has 4.
Bytes waveFormat(std::uint16_t cbSize, std::size_t extra)
{
    Bytes f(18 + extra, 0);
    mcifw::storeLe16(f.data(), 0x181E);
    mcifw::storeLe16(f.data() + 16, cbSize);
    return f;
}

std::optional<ClipInfo> read(const Bytes& file)
{
    mcifw::MemorySource source(file);
    return readClipInfo(source);
}

// IURL has to stay last: the truncation test cuts the end of this list and expects the codec URL
// to be empty.
const Bytes kInfo = chunk("LIST", join({Bytes{'I', 'N', 'F', 'O'},
                                         chunk("INAM", text("Name")), chunk("ICOP", text("(c) 1997")),
                                         chunk("IURL", text("http://codec/"))}));

TEST(ClipInfo, FormatAndInfoTexts)
{
    for (const char* form : {"WAVE", "TQAF"}) {
        const auto info = read(riff(form, join({chunk("fmt ", waveFormat(4, 4)), chunk("data", Bytes(10)), kInfo})));
        ASSERT_TRUE(info) << form;
        EXPECT_EQ(info->format.size(), 22u);
        EXPECT_EQ(info->name, "Name");
        EXPECT_EQ(info->copyright, "(c) 1997");
        EXPECT_EQ(info->codecUrl, "http://codec/");
    }
    // The 16 bytes are all ones, so a 0 at index 16 shows that cbSize was added and not copied
    // from the input.
    const auto pcm = read(riff("WAVE", chunk("fmt ", Bytes(16, 1))));
    ASSERT_TRUE(pcm) << "a 16-byte PCM format";
    EXPECT_EQ(pcm->format.size(), 18u);
    EXPECT_EQ(pcm->format[16], 0) << "cbSize 0";
    EXPECT_TRUE(pcm->name.empty());
}

TEST(ClipInfo, LyingSizesAreRefused)
{
    EXPECT_FALSE(read(riff("AVI ", chunk("fmt ", waveFormat(0, 0))))) << "other forms";
    EXPECT_FALSE(read(riff("WAVE", chunk("fmt ", Bytes(14))))) << "format too short";
    EXPECT_FALSE(read(riff("WAVE", chunk("fmt ", waveFormat(40, 4))))) << "cbSize beyond the chunk";
    EXPECT_FALSE(read(riff("WAVE", chunk("data", Bytes(4))))) << "no format";
    EXPECT_FALSE(read(riff("WAVE", chunk("fmt ", waveFormat(0, 0), 5000)))) << "chunk beyond the form";
    Bytes truncated = riff("WAVE", join({chunk("fmt ", waveFormat(0, 0)), kInfo}));
    // Six bytes off the end fall inside the URL's text, while the size fields still claim the full
    // length.
    truncated.resize(truncated.size() - 6);
    const auto cut = read(truncated);
    ASSERT_TRUE(cut) << "a cut INFO list ends the walk, the format stays";
    EXPECT_TRUE(cut->codecUrl.empty());
    const auto longText = read(riff("WAVE", join({chunk("fmt ", waveFormat(0, 0)),
                                                  chunk("LIST", join({Bytes{'I', 'N', 'F', 'O'},
                                                                      chunk("INAM", Bytes(2000, 'x'))}))})));
    ASSERT_TRUE(longText);
    EXPECT_EQ(longText->name.size(), kInfoFieldCapacity - 1);
    // Covers each cut inside the 12 bytes of RIFF id, size and form, the empty file included.
    for (std::size_t n = 0; n < 12; ++n) {
        Bytes head = riff("WAVE", chunk("fmt ", waveFormat(0, 0)));
        head.resize(n);
        EXPECT_FALSE(read(head)) << n;
    }
}

}  // namespace
}  // namespace tqctl
