// The file player's logic without the platform: a start positions the
// clip's reader at the first packet of the range (through the index when
// the file has one), primes a music-codec decoder, fills the seven wave
// buffers and writes them; each finished buffer is refilled with the next
// packet until the range is played, and the mode turns to stop by itself
// when the last buffer is done. The codec stream and the wave ring are the
// framework's interfaces; the file is reached through FileReader.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "audioformat.h"
#include "fileplan.h"
#include "playercore.h"

namespace mcipack {

// The clip's audio list, read from the player's own handle on the file.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Opens the file afresh and enters its audio list; false on failure.
    virtual bool reopen() = 0;
    // What read gives for a packet larger than `into`, stepped over unread.
    static constexpr std::int32_t kSkipped = -2;
    // The next packet (planar: the next `into.size()` bytes), from data
    // offset + `offset` when offset >= 0; bytes read, kSkipped, or -1.
    virtual std::int32_t read(std::span<std::uint8_t> into, std::int32_t offset) = 0;
    // The audio-list offset of packet `packet` from the file's index.
    virtual std::optional<std::uint32_t> indexEntry(std::uint32_t packet) = 0;
};

// What the player tells its owner.
class FileReports {
public:
    virtual ~FileReports() = default;
    // A failed conversion or a file that cannot be read again.
    virtual void error(unsigned code) = 0;
    // The play position in bytes, or kProgressEndOfData.
    virtual void progress(std::int32_t value) = 0;
};

struct FilePlayerSetup {
    FilePlan plan;
    mcifw::WaveFormatFields source;
    bool musicCodecDriver = false;
};

inline constexpr std::uint8_t kFillByte = 0;

class FilePlayerCore {
public:
    FilePlayerCore(const FilePlayerSetup& setup, mcifw::PacketCodec& codec, mcifw::WaveRing& ring,
                   FileReader& reader, FileReports& reports);

    enum class Start { Playing, EmptyRange, Unreadable };
    // Plays `lengthBytes` (0: to the end) from `startBytes`. Every buffer
    // must be back from the device.
    Start start(std::uint32_t startBytes, std::uint32_t lengthBytes);
    // The device is done with buffer `index`.
    void onBufferDone(int index);
    // Writes buffer `index` again (a posted write); true when the device took it.
    bool writeBuffer(int index);

    // While closed or restarting, finished buffers are only counted back.
    void setOpen(bool open) { open_ = open; }
    bool isOpen() const { return open_; }

    std::uint32_t mode() const { return mode_.load(std::memory_order_relaxed); }
    std::uint32_t position() const { return position_.load(std::memory_order_relaxed); }
    void setPosition(std::uint32_t bytes) { position_ = bytes; }
    std::uint32_t buffersQueued() const { return queued_; }
    // Buffers back from the device without a refill: the restart and the close wait for them.
    void bufferReturned();
    const FilePlan& plan() const { return setup_.plan; }

private:
    bool positionAt(std::uint32_t first, std::int32_t& firstOffset);
    void prime();
    // The next packet of the range into buffer `index`; false at the range's
    // end or when the file fails.
    bool fill(int index, std::int32_t offset);
    void decode(int index, std::size_t bytes);
    void place(int index, std::size_t produced);
    void fillSilence(int index);
    void write(int index);
    void finish();

    FilePlayerSetup setup_;
    mcifw::PacketCodec& codec_;
    mcifw::WaveRing& ring_;
    FileReader& reader_;
    FileReports& reports_;
    bool open_ = true;
    // Read by the controller's thread while the player runs.
    std::atomic<std::uint32_t> mode_{mcifw::kModeStop};
    std::atomic<std::uint32_t> position_{0};
    std::uint32_t rangeStart_ = 0;
    std::uint32_t rangeLength_ = 0;
    std::uint32_t next_ = 0;
    std::uint32_t end_ = 0;
    // The file ended before the range did: the play ends where its audio did.
    bool audioEnded_ = false;
    std::uint32_t queued_ = 0;
    int lastCompleted_ = -1;
    int lastWritten_ = -1;
};

}  // namespace mcipack
