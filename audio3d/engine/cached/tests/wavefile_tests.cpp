// The wave-file header reader: the formats it accepts and the files it
// refuses, including those whose byte rate, data or extra format bytes
// would make nonsense of the cache window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "wavefile.h"

namespace ambio {
namespace {

using Bytes = std::vector<std::uint8_t>;

void le(Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes chunk(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    le(b, static_cast<std::uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

Bytes pcmFormat(int channels, int rate, int bits, int extra = -1)
{
    Bytes f;
    const int align = channels * bits / 8;
    le(f, 1, 2);
    le(f, channels, 2);
    le(f, rate, 4);
    le(f, rate * align, 4);
    le(f, align, 2);
    le(f, bits, 2);
    if (extra >= 0)
        le(f, extra, 2);
    return f;
}

Bytes wave(const std::vector<Bytes>& chunks)
{
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out = {'R', 'I', 'F', 'F'};
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(WaveFile, FindsFormatAndDataPastOtherChunks)
{
    const Bytes file = wave({chunk("LIST", Bytes(7, 'x')), chunk("fmt ", pcmFormat(2, 22050, 16)),
                             chunk("fact", Bytes(4, 0)), chunk("data", Bytes(4001, 1))});
    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(file.data(), file.size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.format.size(), 18u) << "a 16-byte format is kept in 18 zeroed bytes";
    EXPECT_EQ(info.format[16], 0);
    EXPECT_EQ(info.blockAlign, 4);
    EXPECT_EQ(info.averageBytesPerSecond, 88200u);
    EXPECT_EQ(info.dataOffset, 12u + 16 + 24 + 12 + 8);
    EXPECT_EQ(info.dataBytes, 4000u) << "whole blocks";

    // A truncated file keeps the blocks that are there.
    const Bytes cut(file.begin(), file.end() - 1002);
    ASSERT_EQ(ReadWaveFile(cut.data(), cut.size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.dataBytes, 3000u);
}

TEST(WaveFile, RefusesWhatCannotBePlayed)
{
    const Bytes fmt = chunk("fmt ", pcmFormat(1, 8000, 8));
    const Bytes data = chunk("data", Bytes(100, 0x80));
    struct Case {
        const char* what;
        Bytes file;
        WaveFileResult result;
    };
    Bytes zeroRate = pcmFormat(1, 8000, 8);
    std::memset(&zeroRate[8], 0, 4);
    Bytes zeroAlign = pcmFormat(1, 8000, 8);
    std::memset(&zeroAlign[12], 0, 2);
    Bytes wideAlign = pcmFormat(1, 8000, 8);
    wideAlign[12] = 200;
    // A PCM block smaller than a frame: frames would be counted by the block
    // and read by the frame.
    const auto narrowBlock = [](int channels, int bits, int align) {
        Bytes f = pcmFormat(channels, 8000, bits);
        f[12] = static_cast<std::uint8_t>(align);
        return f;
    };
    // 65535 channels of 65535 bits: a frame's bits pass 2^31.
    Bytes widest = pcmFormat(1, 8000, 8);
    widest[2] = widest[3] = widest[14] = widest[15] = 0xFF;
    Bytes notRiff = wave({fmt, data});
    notRiff[0] = 'X';
    const Case cases[] = {
        {"not RIFF", notRiff, WaveFileResult::kNotWaveFile},
        {"no fmt", wave({data}), WaveFileResult::kNotWaveFile},
        {"data before fmt", wave({data, fmt}), WaveFileResult::kNotWaveFile},
        {"no data", wave({fmt}), WaveFileResult::kNotWaveFile},
        {"empty data", wave({fmt, chunk("data", {})}), WaveFileResult::kNotWaveFile},
        {"fmt shorter than a format", wave({chunk("fmt ", Bytes(14, 1)), data}), WaveFileResult::kNotWaveFile},
        {"fmt cut by the end of the file", [&] { Bytes b = wave({fmt}); b.resize(b.size() - 4); return b; }(),
         WaveFileResult::kNotWaveFile},
        {"extra bytes beyond the fmt chunk", wave({chunk("fmt ", pcmFormat(1, 8000, 8, 8)), data}), WaveFileResult::kNotWaveFile},
        {"byte rate 0", wave({chunk("fmt ", zeroRate), data}), WaveFileResult::kNotWaveFile},
        {"data shorter than a block", wave({chunk("fmt ", wideAlign), data}), WaveFileResult::kNotWaveFile},
        {"block align 0", wave({chunk("fmt ", zeroAlign), data}), WaveFileResult::kNoBlockAlign},
        {"16-bit mono, block align 1", wave({chunk("fmt ", narrowBlock(1, 16, 1)), data}), WaveFileResult::kBadFormat},
        {"16-bit stereo, block align 3", wave({chunk("fmt ", narrowBlock(2, 16, 3)), data}), WaveFileResult::kBadFormat},
        {"8-bit six channels, block align 5", wave({chunk("fmt ", narrowBlock(6, 8, 5)), data}), WaveFileResult::kBadFormat},
        {"8-bit stereo, block align 1", wave({chunk("fmt ", narrowBlock(2, 8, 1)), data}), WaveFileResult::kBadFormat},
        {"65535 channels of 65535 bits, block align 1", wave({chunk("fmt ", widest), data}), WaveFileResult::kBadFormat},
        {"chunk size beyond the form", [&] { Bytes b = wave({chunk("LIST", Bytes(4, 0)), fmt, data}); b[16] = 0xFF; return b; }(),
         WaveFileResult::kNotWaveFile},
    };
    for (const Case& c : cases) {
        WaveFileInfo info;
        EXPECT_EQ(ReadWaveFile(c.file.data(), c.file.size(), &info), c.result) << c.what;
    }
    WaveFileInfo info;
    const Bytes withExtra = wave({chunk("fmt ", [] { Bytes f = pcmFormat(1, 8000, 8, 2); f.push_back(7); f.push_back(9); return f; }()), data});
    ASSERT_EQ(ReadWaveFile(withExtra.data(), withExtra.size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.format.size(), 20u);

    // A compressed format's block is the codec's, smaller than its frame of
    // decoded samples.
    Bytes adpcm = pcmFormat(1, 8000, 16);
    adpcm[0] = 2;
    adpcm[12] = 1;
    const Bytes compressed = wave({chunk("fmt ", adpcm), data});
    EXPECT_EQ(ReadWaveFile(compressed.data(), compressed.size(), &info), WaveFileResult::kOk);
}

// A file of gigabytes whose header is all that may be read: the reader asks
// for chunk headers and the format only.
// A file that ends inside its fmt chunk is not a wave file, though what lay
// behind its end (a file shrunk under its reader) would make a good one: the
// reader never asks for a byte past the end, nor reads one from memory (an
// exact-size copy, under the sanitizers).
TEST(WaveFile, AFileEndingInsideItsFormatIsNotAWaveFile)
{
    const Bytes whole = wave({chunk("fmt ", pcmFormat(1, 8000, 8)), chunk("data", Bytes(100, 0x80))});
    struct Shrunk final : WaveFileSource {
        const Bytes* bytes;
        std::uint64_t end;
        std::uint64_t furthest = 0;  // of the bytes asked for
        std::uint64_t size() const override { return end; }
        // Answers past the end as a cache of the old file would.
        bool Read(std::uint64_t offset, void* out, std::size_t n) override
        {
            furthest = std::max<std::uint64_t>(furthest, offset + n);
            if (offset > bytes->size() || n > bytes->size() - offset)
                return false;
            std::memcpy(out, bytes->data() + offset, n);
            return true;
        }
    };
    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(whole.data(), whole.size(), &info), WaveFileResult::kOk);
    // Inside the chunk's header, at the start of its body, inside it, one byte short.
    for (const std::size_t end : {14u, 20u, 22u, 28u, 35u}) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end));
        EXPECT_EQ(ReadWaveFile(cut.data(), cut.size(), &info), WaveFileResult::kNotWaveFile) << "in memory, " << end;
        Shrunk source;
        source.bytes = &whole;
        source.end = end;
        EXPECT_EQ(ReadWaveFile(source, &info), WaveFileResult::kNotWaveFile) << "from a source, " << end;
        EXPECT_LE(source.furthest, end) << "read past the end";
    }
}

// A chunk of odd size is followed by a pad byte: an fmt chunk of 19 bytes
// (a format with one extra byte) puts the data chunk one byte further on.
TEST(WaveFile, AnOddFormatChunkIsFollowedByItsPadByte)
{
    Bytes format = pcmFormat(1, 8000, 16, 1);
    format.push_back(0x5A);
    ASSERT_EQ(format.size(), 19u);
    const Bytes file = wave({chunk("fmt ", format), chunk("data", Bytes(100, 0x11))});
    ASSERT_EQ(file[12 + 8 + 19], 0) << "the pad byte";
    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(file.data(), file.size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.dataOffset, 12u + 8 + 19 + 1 + 8);
    EXPECT_EQ(info.dataBytes, 100u);
    ASSERT_GE(info.format.size(), 19u);
    EXPECT_EQ(info.format[18], 0x5A);
}

TEST(WaveFile, ReadsOnlyTheHeaderOfALongFile)
{
    struct LongFile final : WaveFileSource {
        Bytes head;
        std::uint64_t bytes;
        std::uint64_t read = 0;
        std::uint64_t size() const override { return bytes; }
        bool Read(std::uint64_t offset, void* out, std::size_t n) override
        {
            read += n;
            if (offset > bytes || n > bytes - offset)
                return false;
            // The samples after the header read as zeros.
            std::memset(out, 0, n);
            if (offset < head.size())
                std::memcpy(out, head.data() + offset, std::min<std::uint64_t>(n, head.size() - offset));
            return true;
        }
    };
    const std::uint64_t dataBytes = 3'000'000'000ull;
    LongFile file;
    file.head = wave({chunk("LIST", Bytes(4000, 'x')), chunk("fmt ", pcmFormat(2, 44100, 16))});
    const auto riffSize = static_cast<std::uint32_t>(file.head.size() - 8 + 8 + dataBytes);
    for (int i = 0; i < 4; ++i)
        file.head[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    file.head.insert(file.head.end(), {'d', 'a', 't', 'a'});
    le(file.head, static_cast<std::uint32_t>(dataBytes), 4);
    file.bytes = file.head.size() + dataBytes;

    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(file, &info), WaveFileResult::kOk);
    EXPECT_EQ(info.dataOffset, file.head.size());
    EXPECT_EQ(info.dataBytes, dataBytes);
    EXPECT_LE(file.read, 2 * 65536u) << "a block or two of the header region, not the data";
}

// A file in memory that counts the reads the header reader makes of it.
class CountingSource final : public WaveFileSource {
public:
    explicit CountingSource(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, void* out, std::size_t n) override
    {
        ++reads;
        if (offset > bytes_.size() || n > bytes_.size() - offset)
            return false;
        std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }
    int reads = 0;

private:
    const Bytes& bytes_;
};

// Every read of the file is a system call: the header region is read in
// large blocks, not chunk header by chunk header.
TEST(WaveFile, ManySmallChunksAreReadInFewReads)
{
    constexpr int kEmptyChunks = 200000;  // 1.6 MB of chunk headers
    std::vector<Bytes> chunks(kEmptyChunks, chunk("junk", {}));
    chunks.push_back(chunk("fmt ", pcmFormat(1, 8000, 16)));
    chunks.insert(chunks.end(), kEmptyChunks, chunk("pad ", {}));
    chunks.push_back(chunk("data", Bytes(64, 1)));
    const Bytes file = wave(chunks);
    CountingSource source(file);
    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(source, &info), WaveFileResult::kOk);
    EXPECT_EQ(info.dataOffset, file.size() - 64);
    EXPECT_EQ(info.dataBytes, 64u);
    EXPECT_LT(source.reads, 100) << "for " << file.size() << " bytes";
    // The same walk over a file whose last chunk runs past its end.
    Bytes cut(file.begin(), file.end() - 60);
    CountingSource truncated(cut);
    ASSERT_EQ(ReadWaveFile(truncated, &info), WaveFileResult::kOk);
    EXPECT_EQ(info.dataBytes, 4u);
}

// An extensible format of PCM samples is read as plain PCM of its container
// size; one of another sub-format stays as it is (a codec's to convert).
TEST(WaveFile, ExtensiblePcmIsReadAsPlainPcm)
{
    const auto extensible = [](std::uint8_t subFormatFirst) {
        Bytes f = pcmFormat(2, 8000, 24, 22);
        le(f, 24, 2);          // valid bits
        le(f, 3, 4);           // channel mask
        Bytes guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        guid[0] = subFormatFirst;
        f.insert(f.end(), guid.begin(), guid.end());
        f[0] = 0xFE, f[1] = 0xFF;
        return wave({chunk("fmt ", f), chunk("data", Bytes(60, 1))});
    };
    WaveFileInfo info;
    ASSERT_EQ(ReadWaveFile(extensible(1).data(), extensible(1).size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.formatTag, 1);
    ASSERT_EQ(info.format.size(), kWaveFormatMinimum);
    EXPECT_EQ(info.format[0], 1);
    EXPECT_EQ(info.format[16], 0) << "no extra bytes";
    EXPECT_EQ(info.format[14], 24) << "the container's bits";
    EXPECT_EQ(info.blockAlign, 6);
    const Bytes other = extensible(3);
    ASSERT_EQ(ReadWaveFile(other.data(), other.size(), &info), WaveFileResult::kOk);
    EXPECT_EQ(info.formatTag, 0xFFFE);
    EXPECT_EQ(info.format.size(), kWaveFormatMinimum + 22);
}

}  // namespace
}  // namespace ambio
