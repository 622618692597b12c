// The packetized audio file (RIFF form TQAF): its chunk ids and the bounded
// chunk walker behind the file reader. Every chunk header is checked against
// the end of its parent before anything inside it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace mcifw {

constexpr std::uint32_t fourCC(char a, char b, char c, char d)
{
    return static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b) << 8 |
           static_cast<std::uint8_t>(c) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

inline constexpr std::uint32_t kChunkRiff = fourCC('R', 'I', 'F', 'F');
inline constexpr std::uint32_t kChunkList = fourCC('L', 'I', 'S', 'T');
inline constexpr std::uint32_t kFormTqaf = fourCC('T', 'Q', 'A', 'F');
inline constexpr std::uint32_t kChunkFormat = fourCC('f', 'm', 't', ' ');
inline constexpr std::uint32_t kChunkClipParameters = fourCC('f', 'm', 't', 'x');
inline constexpr std::uint32_t kListAudio = fourCC('l', 'd', 'a', 't');
inline constexpr std::uint32_t kChunkPacket = fourCC('p', 'a', 'c', 'v');
inline constexpr std::uint32_t kChunkData = fourCC('d', 'a', 't', 'a');
inline constexpr std::uint32_t kChunkIndex = fourCC('i', 'n', 'd', 'x');
inline constexpr std::uint32_t kListInfo = fourCC('I', 'N', 'F', 'O');

// Data modes of the audio list.
inline constexpr int kDataPackets = 1;
inline constexpr int kDataPlanar = 2;

// Reader errors carry the numbers of the multimedia file I/O errors.
inline constexpr int kTqafErrCannotOpen = 259;
inline constexpr int kTqafErrCannotRead = 261;
inline constexpr int kTqafErrCannotSeek = 263;
inline constexpr int kTqafErrChunkNotFound = 265;

// Random access to the bytes of one file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() = 0;
    // Fills all of `into` from `offset`, or fails.
    virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

private:
    std::span<const std::uint8_t> bytes_;
};

struct ChunkInfo {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint32_t listType = 0;  // RIFF and LIST chunks only
    std::uint64_t header = 0;    // offset of the chunk id
    std::uint64_t data = 0;      // offset of the chunk's data (a list's type word)

    std::uint64_t end() const { return data + size; }
    std::uint64_t next() const { return end() + (size & 1); }
};

// Read side of the TQAF reader: a current position as with mmio, the form,
// the audio list and, in planar mode, its 'data' chunk.
class TqafParser {
public:
    explicit TqafParser(ByteSource& source) : source_(source) {}

    // Finds the RIFF form TQAF at the start of the file; 0 or an error.
    int openForm();

    // The named chunk of the form: with a buffer the bytes read (-1 when the
    // chunk is larger than *size), without one its size. *size is set to the
    // chunk's size whenever it is found. The position returns to the form's
    // content.
    std::int32_t readChunk(std::uint32_t id, void* buffer, std::int32_t* size);

    // Finds the audio list (and its 'data' chunk in planar mode); 0 or an error.
    int enterData(int mode);
    void leaveData();

    // The next packet (packet mode) or the next *size bytes of the stream
    // (planar mode), from data offset + offset when offset >= 0. A packet
    // larger than *size is left unread, *size tells its size, and -1.
    std::int32_t readPacket(void* buffer, std::int32_t* size, std::int32_t offset);

    // origin 0 from the start, 1 from the position, 2 from the end; the new
    // position or -1.
    std::int64_t seek(std::int64_t offset, int origin);

    // Steps over the packet chunk at the position: one that readPacket left
    // unread as too large. False when no packet chunk starts there.
    bool skipPacket();

    std::optional<ChunkInfo> findInForm(std::uint32_t id);
    // The offset that entry `packet` of the 'indx' chunk gives, when a packet
    // chunk of the audio list starts there (packet mode, inside the data).
    std::optional<std::uint32_t> indexEntry(std::uint32_t packet);

    int lastError() const { return lastError_; }
    std::uint64_t formContent() const { return form_.data + 4; }
    std::uint64_t dataOffset() const { return dataOffset_; }
    std::uint64_t position() const { return position_; }
    int dataMode() const { return dataMode_; }

private:
    // `cut`: a chunk that runs past `limit` ends there instead of failing.
    std::optional<ChunkInfo> chunkAt(std::uint64_t at, std::uint64_t limit, bool cut = false);
    std::optional<ChunkInfo> find(std::uint64_t from, std::uint64_t limit, std::uint32_t id,
                                  std::uint32_t listType, bool cut = false);
    bool read(std::uint64_t at, void* into, std::uint32_t n);
    int fail(int error)
    {
        lastError_ = error;
        return error;
    }

    ByteSource& source_;
    ChunkInfo form_;
    std::uint64_t formEnd_ = 0;
    ChunkInfo list_;
    ChunkInfo data_;
    std::uint64_t dataOffset_ = 0;
    std::uint64_t dataEnd_ = 0;
    std::uint64_t position_ = 0;
    int dataMode_ = 0;
    int lastError_ = 0;
};

}  // namespace mcifw
