// The process-wide list of temporary wave files that cached emitters share:
// one record per source name (letter case ignored), counted by the emitters
// that hold it. Used under the library-wide lock.
#pragma once

#include <functional>
#include <list>
#include <string>

namespace ambio {

struct TempFileRecord {
    std::string sourceName;
    std::string tempName;
    int references = 0;
    bool filled = false;  // the temporary file holds its data
    // The system's handle that deletes the file when it closes, held while
    // the record lives: the file goes with the process however it ends.
    void* deleteOnClose = nullptr;
};

class TempFileList {
public:
    // The record for the source, made when there is none: makeName is asked
    // for the new temporary file's name and may fail (empty name), which
    // fails the call. existed tells whether the file holds its data already.
    TempFileRecord* Acquire(const std::string& sourceName, const std::function<std::string()>& makeName,
                            bool* existed);
    // True when that was the last holder (the record is gone then).
    bool Release(TempFileRecord* record);
    std::size_t size() const { return records_.size(); }

private:
    std::list<TempFileRecord> records_;  // new records at the head
};

// "AM<n>.wav": the temporary file's name for a counter value.
std::string TempWaveFileName(long counter);

}  // namespace ambio
