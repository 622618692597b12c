// Standard MIDI File reader: every size is checked against the image before
// it is used, every track is read through its own bounded range.
#include "midifile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace ambio {

namespace {

// Turns the bytes of a MIDI file into one time-ordered event stream. Load copies the image, Parse
// bounds the tracks, and a first full run through NextEvent yields the tempo map and the length
// before Rewind sets the merge back to the start. next_ holds at most one waiting event per track:
// NextEvent pops the earliest, has ReadEventOf decode it and queues that track's following one.
// ReadEvents packs the events into stream records, keeping unfinished long messages in pending_
// and unrecorded time in carriedDelta_ between calls. Once it has reported the end, SeekTo must
// come before another pass.
std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
// RIFF sizes are little-endian, unlike the big-endian numbers of the MIDI chunks.
std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Program change (0xC0) and channel pressure (0xD0) are the channel messages with a single data
// byte.
bool hasTwoDataBytes(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0 || kind == 0xB0 || kind == 0xE0;
}

void putWord(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The "data" chunk of a RIFF "RMID" form, or the whole image.
bool findMidiImage(const std::uint8_t* bytes, std::size_t size, std::size_t* offset, std::size_t* length)
{
    // The size test comes first, so the comparisons stay inside the image. Anything else is handed
    // on whole, and Parse decides whether it is MIDI.
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "RMID", 4) != 0) {
        *offset = 0;
        *length = size;
        return true;
    }
    // The RIFF size counts from byte 8; the minimum keeps an overstated one from reaching past the
    // image.
    const std::size_t end = std::min<std::size_t>(size, 8 + static_cast<std::size_t>(le32(bytes + 4)));
    std::size_t at = 12;
    // Written as a subtraction from end, with end >= 8 tested first, so that neither side can
    // wrap.
    while (end >= 8 && at <= end - 8) {
        const std::size_t chunk = le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            if (chunk > end - at - 8)
                return false;
            *offset = at + 8;
            *length = chunk;
            return true;
        }
        if (chunk > end - at - 8)
            return false;
        // Chunks are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14. The pad
        // may carry at one past end, which the loop condition catches.
        at += 8 + chunk + (chunk & 1);
    }
    return false;
}

}  // namespace

std::int32_t MidiMulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0)
        return -1;
    std::int64_t product = static_cast<std::int64_t>(a) * b;
    // Rounding is done on magnitudes, so halves move away from zero: -7 x 1 / 2 gives (7 + 1) / 2
    // = 4, returned as -4.
    const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -static_cast<std::int64_t>(c) : c);
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<std::int32_t>::max() || result < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(result);
}

std::uint64_t MidiScale(std::uint64_t a, std::uint32_t b, std::uint32_t c)
{
    // a x b = (a / c) x b x c + (a % c) x b: the remainder's product fits.
    const std::uint64_t whole = a / c, rest = a % c;
    // For 100 ticks at tempo 500000 and division 96, c is 96000 and whole is 0: (50000000 + 48000)
    // / 96000 = 521, the nearest to 520.83.
    return whole * b + (rest * b + c / 2) / c;
}

// Seven bits per byte, highest first, with the top bit set on all but the last: 0x81 0x48 is 1 x
// 128 + 72 = 200 in two bytes. *value is written only when the last byte was found.
std::size_t ReadVarLen(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        v = v << 7 | (bytes[i] & 0x7F);
        if (bytes[i] < 0x80) {
            *value = v;
            return i + 1;
        }
    }
    return 0;
}

int MidiFile::Open(const std::string& name)
{
    Close();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!file)
        return kMidiCannotOpen;
    std::vector<std::uint8_t> bytes;
    try {
        std::uint8_t chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    if (std::ferror(file.get()))
        return kMidiInvalid;
    // An empty file arrives here with size 0 and is refused by Parse.
    return Load(bytes.data(), bytes.size());
}

int MidiFile::Load(const std::uint8_t* bytes, std::size_t size)
{
    Close();
    std::size_t offset = 0, length = 0;
    if (!findMidiImage(bytes, size, &offset, &length))
        return kMidiInvalid;
    int result;
    try {
        // The copy has to outlive the parse, because the data pointers of long events and of
        // pending_ point into image_.
        image_.assign(bytes + offset, bytes + offset + length);
        result = Parse();
    } catch (const std::bad_alloc&) {
        result = kMidiNoMemory;
    }
    // Drops tracks and tempo entries that were read before the failure, so no half-parsed file is
    // left behind.
    if (result != kMidiOk)
        Close();
    return result;
}

void MidiFile::Close()
{
    image_.clear();
    // clear alone keeps the capacity; this asks for the memory back.
    image_.shrink_to_fit();
    tracks_.clear();
    tempoMap_.clear();
    currentTick_ = length_ = 0;
    deltaReads_ = 0;
    format_ = division_ = 0;
    endOfTracks_ = false;
    pending_ = {};
    carriedDelta_ = 0;
}

int MidiFile::Parse()
{
    const std::size_t size = image_.size();
    const std::uint8_t* p = image_.data();
    if (size < 8 || std::memcmp(p, "MThd", 4) != 0)
        return kMidiInvalid;
    const std::uint32_t headerLength = be32(p + 4);
    if (headerLength < 6 || headerLength > size - 8)
        return kMidiInvalid;
    format_ = static_cast<int>(be16(p + 8));
    const std::uint32_t trackCount = be16(p + 10);
    division_ = static_cast<int>(be16(p + 12));
    // No tick length can be derived from a division of 0 or of 0 ticks per frame.
    if (division_ == 0 || ((division_ & 0x8000) && (division_ & 0xFF) == 0))
        return kMidiInvalid;
    tracks_.resize(trackCount);
    // The tracks begin after the stated header length, so a header longer than its six used bytes
    // is stepped over.
    std::size_t at = 8 + headerLength;
    for (Track& track : tracks_) {
        // at never passes size, since headerLength and each track length were checked against what
        // remained; size - at therefore cannot wrap.
        if (size - at < 8 || std::memcmp(p + at, "MTrk", 4) != 0)
            return kMidiInvalid;
        const std::uint32_t length = be32(p + at + 4);
        if (length > size - at - 8)
            return kMidiInvalid;
        track.start = track.position = at + 8;
        track.length = length;
        at += 8 + length;
    }
    // Queues the first event of each track; without it NextEvent would find an empty heap and
    // report the end.
    Rewind();
    const int result = BuildTempoMap();
    // The tempo pass has consumed the stream, so readers need it set back to tick 0.
    Rewind();
    return result;
}

int MidiFile::BuildTempoMap()
{
    MidiEvent event;
    int result;
    // With no practical limit this reads every track to its end, so a malformed event anywhere
    // refuses the file at load.
    while ((result = NextEvent(&event, std::numeric_limits<MidiTick>::max())) == kMidiOk) {
        if (event.status != 0xFF || event.data1 != 0x51)
            continue;
        if (event.length != 3)
            return kMidiInvalid;
        const std::uint32_t tempo = static_cast<std::uint32_t>(event.data[0]) << 16 | event.data[1] << 8 | event.data[2];
        // The map has to begin at tick 0, or TicksToMs would have no entry for the ticks before
        // the first change.
        if (tempoMap_.empty() && currentTick_ != 0)
            tempoMap_.push_back({0, 0, kMidiDefaultTempo});
        std::uint64_t ms = 0;
        if (!tempoMap_.empty()) {
            const TempoEntry& last = tempoMap_.back();
            // Each entry stores the time at which it starts. At division 96, a change at tick 192
            // after tempo 500000 starts at 192 x 500000 / 96000 = 1000 ms.
            ms = last.milliseconds + MidiScale(currentTick_ - last.tick, last.tempo, division_ * 1000u);
        }
        tempoMap_.push_back({currentTick_, ms, tempo});
    }
    if (tempoMap_.empty())
        tempoMap_.push_back({0, 0, kMidiDefaultTempo});
    if (result != kMidiEndOfTracks)
        return result;
    length_ = currentTick_;
    return kMidiOk;
}

void MidiFile::Rewind()
{
    next_.clear();
    // Cleared before the loop, because QueueNext may set it again for a track whose first delta is
    // unreadable.
    unreadableDelta_ = false;
    for (std::uint32_t i = 0; i < tracks_.size(); ++i) {
        Track& track = tracks_[i];
        track.position = track.start;
        track.tick = 0;
        track.runningStatus = 0;
        track.ended = false;
        QueueNext(i);
    }
    currentTick_ = 0;
    endOfTracks_ = false;
    pending_ = {};
    carriedDelta_ = 0;
}

// Orders the heap of pending events: the earliest tick on top, on ties the earlier track.
bool MidiFile::Later(const Pending& a, const Pending& b)
{
    // The standard heap keeps the greatest element in front, so the later event has to compare as
    // the smaller one.
    return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
}

// Reads (without consuming) the delta of the track's next event and queues it.
void MidiFile::QueueNext(std::uint32_t index)
{
    const Track& track = tracks_[index];
    if (track.ended)
        return;
    std::uint32_t delta;
    ++deltaReads_;
    const std::size_t used = ReadVarLen(image_.data() + track.position, track.left(), &delta);
    if (used == 0) {
        // Reported by the following NextEvent, so the event just decoded is still delivered. A
        // track that runs out of bytes without an end-of-track event also ends up here.
        unreadableDelta_ = true;
        return;
    }
    // The position still stands on the delta; deltaBytes tells NextEvent how far to skip once this
    // event is taken.
    next_.push_back({track.tick + delta, index, static_cast<std::uint32_t>(used)});
    std::push_heap(next_.begin(), next_.end(), Later);
}

void MidiFile::GetInfo(int* format, int* tracks, int* division, MidiTick* length) const
{
    *format = format_;
    *tracks = static_cast<int>(tracks_.size());
    *division = division_;
    *length = length_;
}

std::uint64_t MidiFile::TicksToMs(MidiTick ticks) const
{
    // The top bit marks frame-based time, where the high byte is the negated frame rate and the
    // low byte the ticks per frame. 0xE728 is 25 frames of 40 ticks, so 500 ticks last 500 ms.
    if (division_ & 0x8000) {
        int framesPerSecond = -static_cast<std::int8_t>(division_ >> 8);
        // 29 denotes 30 drop-frame, counted here as 30 frames per second.
        if (framesPerSecond == 29)
            framesPerSecond = 30;
        return MidiScale(ticks, 1000, static_cast<std::uint32_t>((division_ & 0xFF) * framesPerSecond));
    }
    if (tempoMap_.empty())
        return 0;
    // Finds the first entry after the tick; the one before it applies. Of several changes on one
    // tick, the last read wins.
    auto entry = std::upper_bound(tempoMap_.begin(), tempoMap_.end(), ticks,
                                  [](MidiTick tick, const TempoEntry& e) { return tick < e.tick; });
    if (entry != tempoMap_.begin())
        --entry;
    // If tempo 250000 starts at tick 192 and 1000 ms, tick 288 at division 96 is 1000 + 96 x
    // 250000 / 96000 = 1250 ms.
    return entry->milliseconds + MidiScale(ticks - entry->tick, entry->tempo, division_ * 1000u);
}

int MidiFile::NextEvent(MidiEvent* event, MidiTick limit)
{
    if (endOfTracks_)
        return kMidiEndOfTracks;
    if (unreadableDelta_)
        return kMidiInvalid;
    if (next_.empty()) {
        endOfTracks_ = true;
        return kMidiEndOfTracks;
    }
    const Pending next = next_.front();
    // The limit is exclusive. The event stays queued, so a call with a higher limit can still
    // return it.
    if (next.tick >= limit)
        return kMidiLimitReached;
    std::pop_heap(next_.begin(), next_.end(), Later);
    next_.pop_back();
    Track& track = tracks_[next.track];
    track.position += next.deltaBytes;
    // Even the end-of-track event takes three bytes (FF 2F 00). The check also lets ReadEventOf
    // read a status and two data bytes without testing each.
    if (track.left() < 3)
        return kMidiInvalid;
    track.tick = next.tick;
    *event = MidiEvent{};
    // At most one delta of a track: it fits in 32 bits.
    event->delta = static_cast<std::uint32_t>(track.tick - currentTick_);
    currentTick_ = track.tick;
    const int result = ReadEventOf(track, event);
    // Must follow ReadEventOf, which moves the position to the next delta and marks an ended
    // track.
    if (result == kMidiOk)
        QueueNext(next.track);
    return result;
}

// The event at the track's position, after its delta.
int MidiFile::ReadEventOf(Track& track, MidiEvent* event)
{
    const std::uint8_t* p = image_.data() + track.position;
    const std::size_t left = track.left();
    std::size_t used = 0;
    std::uint8_t status = p[0];
    const auto dataBytes = [&](std::uint8_t s, std::size_t first) {
        event->status = s;
        event->data1 = p[first];
        used = first + 1;
        if (hasTwoDataBytes(s)) {
            event->data2 = p[first + 1];
            used = first + 2;
        }
    };
    // A byte below 0x80 is already the first data byte, under the last channel status: after 90 3C
    // 40, the bytes 3E 40 are another note-on and use two bytes.
    if (status < 0x80) {
        if (track.runningStatus == 0)
            return kMidiInvalid;
        dataBytes(track.runningStatus, 0);
    } else if (status <= 0xEF) {
        track.runningStatus = status;
        dataBytes(status, 1);
    } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
        // System-exclusive and meta events cancel running status, so a data byte straight after
        // one is refused.
        track.runningStatus = 0;
        event->status = status;
        std::size_t at = 1;
        if (status == 0xFF)
            event->data1 = p[at++];
        std::uint32_t length;
        const std::size_t n = ReadVarLen(p + at, left - at, &length);
        // Compared with what is left after the length bytes, so a huge length cannot wrap the sum
        // below.
        if (n == 0 || length > left - at - n)
            return kMidiInvalid;
        event->length = length;
        event->data = p + at + n;
        used = at + n + length;
        if (status == 0xFF && event->data1 == 0x2F)
            track.ended = true;
    } else {
        return kMidiInvalid;
    }
    if (used > left)
        return kMidiInvalid;
    track.position += used;
    return kMidiOk;
}

// The caller must have made sure of twelve bytes of room.
void MidiFile::PutRecord(MidiStreamBuffer& buffer, std::uint32_t delta, std::uint32_t event)
{
    std::uint8_t* p = buffer.data.data() + buffer.recorded;
    putWord(p, delta);
    putWord(p + 4, 0);
    putWord(p + 8, event);
    buffer.recorded += kMidiRecordHead;
}

int MidiFile::WriteLongEvent(std::uint32_t delta, MidiStreamBuffer& buffer)
{
    // Sixteen bytes are a record head and one padded word of data, the least that moves the
    // message on.
    if (buffer.room() < 16)
        return delta != 0 ? kMidiInvalid : kMidiOk;
    // A message too long for the buffer is split: with 64 bytes of room and 100 left, 52 go now
    // and 48 into the next buffer.
    const std::uint32_t n = std::min(buffer.room() - kMidiRecordHead, pending_.left);
    PutRecord(buffer, delta, kMidiEventLong | n);
    std::uint8_t* out = buffer.data.data() + buffer.recorded;
    std::uint32_t copied = 0;
    // The file's data leaves out the F0 status byte, so it is put in front of the first piece;
    // pending_.left already counts it.
    if (pending_.statusPending && n > 0) {
        out[copied++] = 0xF0;
        pending_.statusPending = false;
    }
    std::memcpy(out + copied, pending_.data, n - copied);
    pending_.data += n - copied;
    pending_.left -= n;
    // Records stay on 32-bit words: 5 bytes take 8. Buffer sizes have to be multiples of four, so
    // that this rounding stays within the room.
    const std::uint32_t padded = (n + 3) & ~3u;
    std::fill(out + n, out + padded, 0);
    buffer.recorded += padded;
    return kMidiOk;
}

int MidiFile::ReadEvents(MidiStreamBuffer& buffer, MidiTick endTick)
{
    buffer.recorded = 0;
    if (pending_.left > 0) {
        // The rest of a split message goes first, with delta 0 because its first piece carried the
        // time.
        const int r = WriteLongEvent(0, buffer);
        if (r != kMidiOk)
            return r;
    }
    if (endOfTracks_)
        return kMidiEndOfTracks;
    while (pending_.left == 0 && buffer.room() >= 16) {
        MidiEvent event;
        const int r = NextEvent(&event, endTick);
        if (r == kMidiEndOfTracks || r == kMidiLimitReached) {
            // Keep the time after the last record, so a loop lasts the whole file.
            if (carriedDelta_ > 0)
                PutRecord(buffer, carriedDelta_, kMidiEventNop);
            carriedDelta_ = 0;
            // Reaching endTick counts as the end too; later calls return at once until SeekTo.
            endOfTracks_ = true;
            break;
        }
        if (r != kMidiOk)
            return r;
        // Only a delta of more than four bytes (no file's) could pass 32 bits.
        const auto delta = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(carriedDelta_) + event.delta, UINT32_MAX));
        // Status in the low byte, then the data bytes: note-on 90 3C 40 becomes 0x00403C90.
        if (event.status < 0xF0) {
            PutRecord(buffer, delta,
                      event.status | static_cast<std::uint32_t>(event.data1) << 8 |
                          static_cast<std::uint32_t>(event.data2) << 16);
            carriedDelta_ = 0;
        } else if (event.status == 0xFF && event.data1 == 0x51) {
            if (event.length != 3)
                return kMidiInvalid;
            // The bytes 07 A1 20 (500000) give 0x0107A120.
            PutRecord(buffer, delta,
                      kMidiEventTempo | static_cast<std::uint32_t>(event.data[0]) << 16 | event.data[1] << 8 |
                          event.data[2]);
            carriedDelta_ = 0;
        } else if (event.status == 0xFF) {
            // Other meta events write no record, so their time moves on: a text at delta 10 and a
            // note 5 later give the note delta 15.
            carriedDelta_ = delta;
            // The time carried must fit a record with the next delta added.
            if (carriedDelta_ > UINT32_MAX / 2) {
                PutRecord(buffer, carriedDelta_, kMidiEventNop);
                carriedDelta_ = 0;
            }
        } else {
            pending_.data = event.data;
            pending_.left = event.length + (event.status == 0xF0 ? 1 : 0);
            pending_.statusPending = event.status == 0xF0;
            carriedDelta_ = 0;
            const int w = WriteLongEvent(delta, buffer);
            if (w != kMidiOk)
                return w;
        }
    }
    // The end may be reported together with records in the buffer, so the caller still has to send
    // it.
    return endOfTracks_ ? kMidiEndOfTracks : kMidiOk;
}

int MidiFile::SeekTo(std::uint32_t, MidiStreamBuffer& buffer)
{
    Rewind();
    buffer.recorded = 0;
    return kMidiOk;
}

}  // namespace ambio
