// Wave-file header reader: every chunk size is checked against what is left
// of its parent before it is used, and only chunk headers and the format are
// read.
#include "wavefile.h"

#include <algorithm>
#include <cstring>

#include "sampleconversion.h"

namespace ambio {

namespace {

constexpr std::uint16_t kPcmTag = 1;

std::uint32_t le16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

constexpr std::uint16_t kExtensibleTag = 0xFFFE;
constexpr std::size_t kExtensibleBytes = kWaveFormatMinimum + 22;
// The PCM sub-format's identifier as its 16 bytes lie in the file.
constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// An extensible format of PCM samples becomes the plain PCM format of its
// container size: the samples are read the same.
void PlainPcm(std::vector<std::uint8_t>* format)
{
    std::uint8_t* f = format->data();
    if (le16(f) != kExtensibleTag || format->size() < kExtensibleBytes || le16(f + 16) < 22 ||
        std::memcmp(f + 24, kPcmSubFormat, sizeof kPcmSubFormat) != 0)
        return;
    std::vector<std::uint8_t> plain(f, f + kWaveFormatMinimum);
    plain[0] = kPcmTag;
    plain[1] = 0;
    plain[16] = plain[17] = 0;
    *format = std::move(plain);
}

// The header region read in blocks: every read of the source may be a
// system call, and a header may hold millions of small chunks. Reads of a
// block's size or more go to the source as they are.
class BlockReader final : public WaveFileSource {
public:
    explicit BlockReader(WaveFileSource& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    bool Read(std::uint64_t offset, void* bytes, std::size_t n) override
    {
        if (n >= kBlockBytes)
            return file_.Read(offset, bytes, n);
        if (offset < start_ || offset - start_ > held_ || n > held_ - (offset - start_)) {
            const std::uint64_t total = file_.size();
            if (offset > total || n > total - offset)
                return false;
            start_ = offset;
            held_ = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, total - offset));
            if (!file_.Read(start_, block_.data(), held_)) {
                held_ = 0;
                return false;
            }
        }
        std::memcpy(bytes, block_.data() + (offset - start_), n);
        return true;
    }

private:
    static constexpr std::size_t kBlockBytes = 65536;
    WaveFileSource& file_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(kBlockBytes);
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

// A bounded walk over the chunks of one RIFF form.
struct ChunkReader {
    WaveFileSource& file;
    std::uint64_t end;
    std::uint64_t at;

    // The next chunk with the id; its data offset and size (the size may
    // run past the end of a truncated file: the caller decides).
    bool find(const char* id, std::uint64_t* offset, std::uint32_t* size)
    {
        std::uint8_t header[8];
        while (at <= end && end - at >= 8) {
            if (!file.Read(at, header, sizeof header))
                return false;
            const std::uint32_t chunk = le32(header + 4);
            const std::uint64_t data = at + 8;
            if (std::memcmp(header, id, 4) == 0) {
                *offset = data;
                *size = chunk;
                return true;
            }
            if (chunk > end - data)
                return false;
            at = std::min(data + chunk + (chunk & 1), end);
        }
        return false;
    }
};

class MemorySource final : public WaveFileSource {
public:
    MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool Read(std::uint64_t offset, void* bytes, std::size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        std::memcpy(bytes, bytes_ + offset, n);
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

}  // namespace

WaveFileResult ReadWaveFile(WaveFileSource& source, WaveFileInfo* info)
{
    *info = WaveFileInfo{};
    BlockReader file(source);
    const std::uint64_t size = file.size();
    std::uint8_t riff[12];
    if (size < 12 || !file.Read(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return WaveFileResult::kNotWaveFile;
    const std::uint64_t formEnd = std::min<std::uint64_t>(size, 8 + static_cast<std::uint64_t>(le32(riff + 4)));
    ChunkReader form{file, formEnd, 12};
    std::uint64_t fmtOffset, dataOffset;
    std::uint32_t fmtSize, dataSize;
    // The whole fmt chunk must be there, and the format's extra bytes inside it.
    if (!form.find("fmt ", &fmtOffset, &fmtSize) || fmtSize < 16 || fmtSize > formEnd - fmtOffset ||
        fmtSize > kWaveFormatMaximum)
        return WaveFileResult::kNotWaveFile;
    WaveFileInfo w;
    w.format.assign(std::max<std::size_t>(fmtSize, kWaveFormatMinimum), 0);
    if (!file.Read(fmtOffset, w.format.data(), fmtSize))
        return WaveFileResult::kNotWaveFile;
    if (fmtSize >= kWaveFormatMinimum && kWaveFormatMinimum + le16(w.format.data() + 16) > fmtSize)
        return WaveFileResult::kNotWaveFile;
    PlainPcm(&w.format);
    const std::uint8_t* fmt = w.format.data();
    ChunkReader rest{file, formEnd, std::min<std::uint64_t>(fmtOffset + fmtSize + (fmtSize & 1), formEnd)};
    if (!rest.find("data", &dataOffset, &dataSize) || dataSize == 0)
        return WaveFileResult::kNotWaveFile;

    w.formatTag = static_cast<std::uint16_t>(le16(fmt));
    w.averageBytesPerSecond = le32(fmt + 8);
    w.blockAlign = static_cast<std::uint16_t>(le16(fmt + 12));
    if (w.blockAlign == 0)
        return WaveFileResult::kNoBlockAlign;
    if (w.formatTag == kPcmTag && !BlockHoldsFrame(static_cast<int>(le16(fmt + 2)), static_cast<int>(le16(fmt + 14)),
                                                   w.blockAlign))
        return WaveFileResult::kBadFormat;
    // Lengths in seconds divide by the byte rate; data shorter than one
    // block plays nothing.
    if (w.averageBytesPerSecond == 0)
        return WaveFileResult::kNotWaveFile;
    const std::uint64_t inFile = std::min<std::uint64_t>(dataSize, size - std::min(size, dataOffset));
    w.dataOffset = dataOffset;
    w.dataBytes = inFile / w.blockAlign * w.blockAlign;
    if (w.dataBytes == 0)
        return WaveFileResult::kNotWaveFile;
    *info = std::move(w);
    return WaveFileResult::kOk;
}

WaveFileResult ReadWaveFile(const std::uint8_t* bytes, std::size_t size, WaveFileInfo* info)
{
    MemorySource memory(bytes, size);
    return ReadWaveFile(memory, info);
}

}  // namespace ambio
