// TQAF reader over mmio (see tqafreader.h).
#include "tqafreader.h"

// The parser's error codes are cast straight to MMRESULT below, so they must equal the mmio ones;
// a mismatch stops the build.
static_assert(mcifw::kTqafErrCannotOpen == MMIOERR_CANNOTOPEN);
static_assert(mcifw::kTqafErrCannotRead == MMIOERR_CANNOTREAD);
static_assert(mcifw::kTqafErrCannotSeek == MMIOERR_CANNOTSEEK);
static_assert(mcifw::kTqafErrChunkNotFound == MMIOERR_CHUNKNOTFOUND);
static_assert(mcifw::kFormTqaf == mmioFOURCC('T', 'Q', 'A', 'F'));

// The open file as random-access bytes for the chunk walker.
class TqafReader::MmioSource : public mcifw::ByteSource {
public:
    explicit MmioSource(HMMIO mmio) : mmio_(mmio)
    {
        const LONG end = mmioSeek(mmio_, 0, SEEK_END);
        // A failed seek gives -1 and so a size of 0, which makes readAt refuse every read of at
        // least one byte.
        size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        mmioSeek(mmio_, 0, SEEK_SET);
    }
    std::uint64_t size() override { return size_; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        // Comparing with the bytes left avoids an overflowing sum: with size 100 and offset 90, a
        // request for 20 exceeds the remaining 10. It also keeps the LONG casts below in range, as
        // size_ itself came from a LONG.
        if (offset > size_ || into.size() > size_ - offset)
            return false;
        if (mmioSeek(mmio_, static_cast<LONG>(offset), SEEK_SET) != static_cast<LONG>(offset))
            return false;
        return mmioRead(mmio_, reinterpret_cast<HPSTR>(into.data()), static_cast<LONG>(into.size())) ==
               static_cast<LONG>(into.size());
    }

private:
    HMMIO mmio_;
    std::uint64_t size_ = 0;
};

TqafReader::TqafReader() = default;
TqafReader::~TqafReader() { Close(); }

// Reading sets up the source and the parser; writing leaves both null and works on the mmio chunks
// directly. The other methods tell the two modes apart by whether parser_ is set.
HMMIO TqafReader::Open(const char* path, DWORD flags, LPARAM value)
{
    Close();
    // Close does not reset this value, so it outlasts the file until the next Open.
    value_ = value;
    char name[MAX_PATH];
    lstrcpynA(name, path, MAX_PATH);
    // What mmioOpen answers for MMIO_DELETE: whether the file was deleted.
    // Deleted here directly, as Wine's mmio opens the file instead.
    if (flags & MMIO_DELETE)
        return DeleteFileA(name) ? reinterpret_cast<HMMIO>(static_cast<UINT_PTR>(TRUE)) : nullptr;

    const DWORD writeFlags = flags & (MMIO_WRITE | MMIO_CREATE);
    write_ = writeFlags != 0;
    mmio_ = mmioOpenA(name, nullptr, writeFlags | MMIO_ALLOCBUF);
    if (!mmio_) {
        lastError_ = MMIOERR_CANNOTOPEN;
        return nullptr;
    }
    form_ = MMCKINFO{};
    form_.fccType = mcifw::kFormTqaf;
    if (flags & MMIO_CREATE) {
        lastError_ = mmioCreateChunk(mmio_, &form_, MMIO_CREATERIFF);
    } else if (write_) {
        // Writing without MMIO_CREATE needs an existing TQAF form; form_ then describes it for the
        // ascent in Close.
        lastError_ = mmioDescend(mmio_, &form_, nullptr, MMIO_FINDRIFF);
    } else {
        source_ = std::make_unique<MmioSource>(mmio_);
        parser_ = std::make_unique<mcifw::TqafParser>(*source_);
        lastError_ = static_cast<MMRESULT>(parser_->openForm());
    }
    if (lastError_ != 0) {
        // Close sets lastError_ to 0, so the cause is saved across it for LastError.
        const MMRESULT error = lastError_;
        Close();
        lastError_ = error;
        return nullptr;
    }
    return mmio_;
}

void TqafReader::Close()
{
    if (mmio_) {
        // Ascending from the form completes its chunk header, so it must come before the handle is
        // closed.
        if (write_)
            mmioAscend(mmio_, &form_, 0);
        mmioClose(mmio_, 0);
    }
    // The parser works on a reference to the source, so it goes first.
    parser_.reset();
    source_.reset();
    mmio_ = nullptr;
    write_ = false;
    mode_ = 0;
    dataOffset_ = 0;
    lastError_ = 0;
}

MMRESULT TqafReader::LastError() const
{
    // While reading, the parser keeps the current error; lastError_ serves for writing and for an
    // Open that failed, when no parser is left.
    return parser_ ? static_cast<MMRESULT>(parser_->lastError()) : lastError_;
}

LONG TqafReader::Seek(LONG offset, int origin)
{
    if (parser_)
        return static_cast<LONG>(parser_->seek(offset, origin));
    return mmio_ ? mmioSeek(mmio_, offset, origin) : -1;
}

// When writing, this creates the audio list and, in planar mode, a data chunk inside it. The mode
// is remembered because LeaveData must close the same chunks.
MMRESULT TqafReader::EnterData(int mode)
{
    mode_ = mode;
    if (parser_)
        return static_cast<MMRESULT>(parser_->enterData(mode));
    if (!mmio_)
        return MMIOERR_CANNOTOPEN;
    list_ = MMCKINFO{};
    list_.fccType = mcifw::kListAudio;
    lastError_ = mmioCreateChunk(mmio_, &list_, MMIO_CREATELIST);
    if (lastError_ == 0 && mode == mcifw::kDataPlanar) {
        data_ = MMCKINFO{};
        data_.ckid = mcifw::kChunkData;
        lastError_ = mmioCreateChunk(mmio_, &data_, 0);
    }
    // The position is now just past the new headers. Entered straight after MMIO_CREATE, that is
    // 12 bytes of form and 12 of list, so 24; the data chunk's 8 make it 32.
    dataOffset_ = static_cast<DWORD>(mmioSeek(mmio_, 0, SEEK_CUR));
    return lastError_;
}

void TqafReader::LeaveData()
{
    if (parser_) {
        parser_->leaveData();
        return;
    }
    if (!mmio_)
        return;
    // The inner chunk is ascended before the list that encloses it, since each ascent settles the
    // chunk's size from the current position. If the inner one fails, the list is not ascended.
    if (mode_ == mcifw::kDataPlanar && mmioAscend(mmio_, &data_, 0) != 0)
        return;
    mmioAscend(mmio_, &list_, 0);
}

DWORD TqafReader::DataOffset() const
{
    return parser_ ? static_cast<DWORD>(parser_->dataOffset()) : dataOffset_;
}

LONG TqafReader::ReadChunk(FOURCC name, void* buffer, LONG* size)
{
    if (!parser_)
        return -1;
    // The size passes through a local because LONG and int32_t are distinct types; a null size is
    // handed on as null. In write mode there is no parser and the answer is -1.
    std::int32_t n = size ? *size : 0;
    const std::int32_t result = parser_->readChunk(name, buffer, size ? &n : nullptr);
    if (size)
        *size = n;
    return result;
}

LONG TqafReader::ReadPacket(void* buffer, LONG* size, LONG offset)
{
    if (!parser_ || !size)
        return -1;
    std::int32_t n = *size;
    const std::int32_t result = parser_->readPacket(buffer, &n, offset);
    *size = n;
    return result;
}

LONG TqafReader::IndexEntry(DWORD packet)
{
    if (!parser_)
        return -1;
    const auto entry = parser_->indexEntry(packet);
    // Offsets above 0x7FFFFFFF would turn negative as a LONG and be confused with the -1 for "no
    // entry", so they are answered as missing too.
    return entry && *entry <= 0x7FFFFFFF ? static_cast<LONG>(*entry) : -1;
}
