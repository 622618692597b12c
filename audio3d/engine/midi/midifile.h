// Standard MIDI Files (also inside a RIFF "RMID" form): the image is read
// through one bounded reader, its tracks merged into one time-ordered event
// stream, a tempo map built, and the events written as MIDI stream records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambio {

// Results of the reader.
enum MidiFileResult : int {
    kMidiOk = 0,
    kMidiInvalid = 1,
    kMidiNoMemory = 2,
    kMidiCannotOpen = 3,
    kMidiEndOfTracks = 11,
    kMidiLimitReached = 12,
};

// Stream records: 32-bit little-endian words {delta, stream id 0, event}.
inline constexpr std::uint32_t kMidiEventTempo = 0x01000000u;
inline constexpr std::uint32_t kMidiEventNop = 0x02000000u;
inline constexpr std::uint32_t kMidiEventLong = 0x80000000u;
inline constexpr std::uint32_t kMidiRecordHead = 12;
inline constexpr std::uint32_t kMidiDefaultTempo = 500000;  // microseconds per quarter note

// One buffer of stream records.
struct MidiStreamBuffer {
    std::vector<std::uint8_t> data;
    std::uint32_t recorded = 0;
    // Owned by the player and its device.
    bool prepared = false;
    MidiStreamBuffer* next = nullptr;
    void* device = nullptr;

    std::uint32_t room() const { return static_cast<std::uint32_t>(data.size()) - recorded; }
};

struct MidiEvent {
    std::uint32_t delta = 0;
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint32_t length = 0;  // system-exclusive and meta events
    const std::uint8_t* data = nullptr;
};

// Ticks and times from the start of the file: 64-bit, since deltas of 28
// bits pass 2^32 after sixteen events.
using MidiTick = std::uint64_t;

struct TempoEntry {
    MidiTick tick;
    std::uint64_t milliseconds;
    std::uint32_t tempo;
};

// a x b / c rounded to nearest, for times from ticks: c is non-zero and
// below 2^32, b below 2^32.
std::uint64_t MidiScale(std::uint64_t a, std::uint32_t b, std::uint32_t c);

// The platform's multiply-divide: a x b / c rounded, -1 when c is 0 or the
// result does not fit in 32 bits.
std::int32_t MidiMulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Reads a variable-length number; the bytes used, 0 when it ran out.
std::size_t ReadVarLen(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value);

class MidiFile {
public:
    // Reads the file into memory and parses it.
    int Open(const std::string& name);
    // The same from an image in memory (copied).
    int Load(const std::uint8_t* bytes, std::size_t size);
    void Close();

    void GetInfo(int* format, int* tracks, int* division, MidiTick* length) const;
    std::uint64_t TicksToMs(MidiTick ticks) const;
    int NextEvent(MidiEvent* event, MidiTick limit);
    int ReadEvents(MidiStreamBuffer& buffer, MidiTick endTick);
    int SeekTo(std::uint32_t tick, MidiStreamBuffer& buffer);

    int division() const { return division_; }
    // Track deltas read to find the next event since the file was loaded:
    // the work of merging the tracks.
    std::uint64_t deltaReads() const { return deltaReads_; }
    MidiTick length() const { return length_; }
    const std::vector<TempoEntry>& tempoMap() const { return tempoMap_; }

private:
    struct Track {
        std::size_t start = 0;
        std::size_t length = 0;
        std::size_t position = 0;
        MidiTick tick = 0;
        std::uint8_t runningStatus = 0;
        bool ended = false;
        std::size_t left() const { return length - (position - start); }
    };
    // A track's next event, in a heap ordered by tick, then track.
    struct Pending {
        MidiTick tick;
        std::uint32_t track;
        std::uint32_t deltaBytes;
    };
    struct LongMessage {
        std::uint32_t left = 0;
        const std::uint8_t* data = nullptr;
        bool statusPending = false;  // the F0 byte is still to be written
    };

    int Parse();
    int BuildTempoMap();
    void Rewind();
    void QueueNext(std::uint32_t track);
    static bool Later(const Pending& a, const Pending& b);
    int ReadEventOf(Track& track, MidiEvent* event);
    int WriteLongEvent(std::uint32_t delta, MidiStreamBuffer& buffer);
    static void PutRecord(MidiStreamBuffer& buffer, std::uint32_t delta, std::uint32_t event);

    std::vector<std::uint8_t> image_;
    MidiTick currentTick_ = 0;
    MidiTick length_ = 0;
    int format_ = 0;
    int division_ = 0;
    bool endOfTracks_ = false;
    std::vector<TempoEntry> tempoMap_;
    LongMessage pending_;
    // Ticks of events that wrote no record, carried to the next record.
    std::uint32_t carriedDelta_ = 0;
    std::vector<Track> tracks_;
    std::vector<Pending> next_;
    bool unreadableDelta_ = false;  // a track's next delta runs past its end
    std::uint64_t deltaReads_ = 0;
};

}  // namespace ambio
