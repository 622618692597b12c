// The TQAF file reader over the multimedia file I/O functions: reading goes
// through the bounded chunk walker of the core; write mode creates the form,
// the audio list and, in planar mode, its 'data' chunk.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <memory>

#include "tqafparser.h"

class TqafReader {
public:
    TqafReader();
    ~TqafReader();
    TqafReader(const TqafReader&) = delete;
    TqafReader& operator=(const TqafReader&) = delete;

    // MMIO_DELETE deletes the file; MMIO_WRITE and MMIO_CREATE open it for
    // writing (MMIO_CREATE makes a new form). The mmio handle, or none.
    HMMIO Open(const char* path, DWORD flags, LPARAM value);
    void Close();
    LONG Seek(LONG offset, int origin);
    MMRESULT EnterData(int mode);
    void LeaveData();
    // As the core's readChunk and readPacket.
    LONG ReadChunk(FOURCC name, void* buffer, LONG* size);
    LONG ReadPacket(void* buffer, LONG* size, LONG offset);
    bool SkipPacket() { return parser_ && parser_->skipPacket(); }

    MMRESULT LastError() const;
    HMMIO Handle() const { return mmio_; }
    LPARAM Value() const { return value_; }
    bool WriteMode() const { return write_; }
    DWORD DataOffset() const;
    // Entry `packet` of the 'indx' chunk, or -1.
    LONG IndexEntry(DWORD packet);

private:
    class MmioSource;

    HMMIO mmio_ = nullptr;
    std::unique_ptr<MmioSource> source_;
    std::unique_ptr<mcifw::TqafParser> parser_;
    MMCKINFO form_{};
    MMCKINFO list_{};
    MMCKINFO data_{};
    bool write_ = false;
    int mode_ = 0;
    DWORD dataOffset_ = 0;
    LPARAM value_ = 0;
    MMRESULT lastError_ = 0;
};
