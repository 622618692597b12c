// The platform-free decisions of the cached emitter: what a name stands for,
// and the window of a wave file that three rotating views keep in memory
// (marks, cache time, where each view maps and when a pass ends).
#pragma once

#include <cstdint>
#include <string>

namespace ambio {

// "http:", "ftp:", "gopher:" or "file:" at the start, letter case ignored.
bool IsUrlName(const std::string& name);
// Three or more characters ending in "mid", letter case ignored.
bool IsMidiName(const std::string& name);

// "text number": the first word and a non-zero decimal number after white
// space. A resource only when the text names a loaded module (the caller
// checks); false when there is no such number.
bool SplitResourceName(const std::string& name, std::string* module, int* resource);

// The most a view reads at once, in seconds of sound: a whole-file view of a
// long file would otherwise be a third of it, read in one go.
inline constexpr double kViewReadSeconds = 2.0;

struct ViewPlacement {
    std::uint64_t bytes;       // of the view's data
    bool lastOfPass;
    bool final;                // the pass ending in this view is the last one asked for
};

class CacheWindow {
public:
    CacheWindow(std::uint64_t dataOffset, std::uint64_t dataBytes, std::uint32_t blockAlign,
                std::uint32_t averageBytesPerSecond);

    float length() const { return length_; }
    std::uint32_t blockAlign() const { return blockAlign_; }
    float markBegin() const { return markBegin_; }
    float markEnd() const { return markEnd_; }
    float cacheTime() const { return cacheTime_; }
    std::uint64_t viewBytes() const { return viewBytes_; }
    // What a view holds: the view size, at most kViewReadSeconds.
    std::uint64_t readBytes() const { return readBytes_; }
    std::uint64_t markBeginOffset() const { return markBeginOffset_; }
    std::uint64_t markEndOffset() const { return markEndOffset_; }
    std::uint64_t nextOffset() const { return nextOffset_; }

    // e = 0: the end of the data. The caller has checked the range.
    void SetMarkPosition(float begin, float end);
    // random: the next value (0 .. 32767) of the process's generator.
    void SetCacheTime(float seconds, int random);
    // Where the first view of a pass starts: from `start` seconds when above
    // 0, else at the mark's beginning.
    std::uint64_t StartOffset(float start) const;
    // Places a view at o and moves the next offset on; passesPlaced counts
    // the passes whose last view is placed already, loopsRequested 0 is
    // without end.
    ViewPlacement PlaceView(std::uint64_t offset, std::uint32_t passesPlaced, std::uint32_t loopsRequested);

private:
    std::uint64_t WholeBlocks(double bytes) const;

    std::uint64_t dataOffset_;
    std::uint64_t dataBytes_;
    std::uint32_t blockAlign_;
    std::uint32_t averageBytesPerSecond_;
    float length_;
    float markBegin_ = 0.0f;
    float markEnd_;
    float cacheTime_ = 0.0f;
    std::uint64_t markBeginOffset_;
    std::uint64_t markEndOffset_;
    std::uint64_t viewBytes_ = 0;
    std::uint64_t readBytes_ = 0;
    std::uint64_t nextOffset_ = 0;
};

}  // namespace ambio
