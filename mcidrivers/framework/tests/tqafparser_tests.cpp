// The TQAF chunk walker on files made by the writer stand-in, whole,
// damaged and cut at every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audioformat.h"
#include "bytereader.h"
#include "tqafparser.h"
#include "tqafwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mcifw::TqafParser;

// Tag 7 is mu-law: one channel at 8000 samples a second and one byte each, hence 8000 bytes a
// second. With cbSize 0 it serializes to the 18 bytes the tests expect of "fmt ".
const mcifw::WaveFormatFields kMulawFields{7, 1, 8000, 8000, 1, 8, 0};

// The odd sizes 101 and 7 bring pad bytes into the file, and the two packets of 100 bytes still
// differ in content. The total of 358 bytes and the largest size of 101 are what the clip
// parameter checks rely on.
std::vector<Bytes> somePackets()
{
    std::vector<Bytes> packets;
    for (std::size_t size : {100, 101, 50, 100, 7}) {
        Bytes p(size);
        // packets.size() is the number of packets already stored, so packet 0 starts at byte value
        // 0, packet 1 at 40 and packet 3 at 120; a packet read from the wrong place shows up as
        // wrong bytes.
        for (std::size_t i = 0; i < size; ++i)
            p[i] = static_cast<std::uint8_t>(packets.size() * 40 + i);
        packets.push_back(p);
    }
    return packets;
}

Bytes packetFile(bool index = true)
{
    tqafwriter::TqafContent c;
    auto format = mcifw::serializeWaveFormat(kMulawFields);
    c.format.assign(format.begin(), format.end());
    c.packets = somePackets();
    // The parameters are computed from the packets, so c.packets must be filled first.
    c.clip = tqafwriter::packetClipParameters(c.packets, 100);
    c.writeIndex = index;
    c.info = {{"INAM", "A clip"}, {"ICOP", "nobody"}};
    return tqafwriter::buildTqaf(c);
}

Bytes planarFile(const Bytes& audio)
{
    tqafwriter::TqafContent c;
    auto format = mcifw::serializeWaveFormat(kMulawFields);
    c.format.assign(format.begin(), format.end());
    // The last field counts whole 600-byte units only: 1500 bytes give 2, although the data chunk
    // holds a further 300 bytes, which the parser must still deliver.
    c.clip = {24, mcifw::kClipFlagPlanar, 600, 600, 600, static_cast<std::uint32_t>(audio.size() / 600)};
    c.planarData = audio;
    c.info = {{"INAM", "planar"}};
    return tqafwriter::buildTqaf(c);
}

// A file in memory with its parser, the form found.
struct Opened {
    // Members are initialized in declaration order, so file must stay declared before source, and
    // source before parser: the source is built on the stored bytes, not on the parameter, which
    // has been moved from by then.
    explicit Opened(Bytes bytes) : file(std::move(bytes)), source(file), parser(source) { opened = parser.openForm(); }
    Bytes file;
    mcifw::MemorySource source;
    TqafParser parser;
    int opened = -1;
};

// Reads every packet the parser gives, as far as it gets.
std::vector<Bytes> readAll(TqafParser& p)
{
    std::vector<Bytes> out;
    // The bound ends the loop even if a parser never reports an error. It is far above the five
    // packets of the fixture, so an extra packet still shows up in the caller's comparison.
    for (int guard = 0; guard < 100; ++guard) {
        Bytes buffer(1000);
        std::int32_t size = 1000;
        const std::int32_t n = p.readPacket(buffer.data(), &size, -1);
        // A negative result covers the normal end as well as damage; callers tell them apart
        // through lastError().
        if (n < 0)
            break;
        buffer.resize(n);
        out.push_back(buffer);
    }
    return out;
}

TEST(TqafParser, ReadsFormatClipParametersAndPacketsInOrder)
{
    Opened f(packetFile());
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);

    std::int32_t size = 0;
    // A null buffer with size 0 asks only for the chunk's length and copies nothing.
    EXPECT_EQ(p.readChunk(mcifw::kChunkFormat, nullptr, &size), 18) << "size query";
    Bytes format(1024);
    size = 1024;
    ASSERT_EQ(p.readChunk(mcifw::kChunkFormat, format.data(), &size), 18);
    EXPECT_TRUE(mcifw::SourceFormat::parse(std::span(format).first(18)));
    // Because a read leaves the position at the start of the form's content, the next readChunk
    // searches from there and not from behind "fmt ".
    EXPECT_EQ(p.position(), p.formContent()) << "back at the form's content";

    Bytes clip(24);
    size = 24;
    ASSERT_EQ(p.readChunk(mcifw::kChunkClipParameters, clip.data(), &size), 24);
    auto params = mcifw::parseClipParameters(clip);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->packetCount, 5u);
    EXPECT_EQ(params->maxPacketBytes, 101u);
    // 358 bytes in 5 packets make 71.6, so the stored average is not cut down to 71.
    EXPECT_EQ(params->avgPacketBytes, 72u);

    // readPacket works on the list that enterData has entered, so this call has to come before the
    // first packet is read.
    ASSERT_EQ(p.enterData(mcifw::kDataPackets), 0);
    EXPECT_EQ(readAll(p), somePackets()) << "odd-sized packets are padded and skipped cleanly";
    EXPECT_EQ(p.lastError(), mcifw::kTqafErrChunkNotFound) << "after the last packet";
}

TEST(TqafParser, ASmallBufferReportsThePacketSizeAndLosesNothing)
{
    Opened f(packetFile());
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);
    ASSERT_EQ(p.enterData(mcifw::kDataPackets), 0);
    Bytes buffer(200);
    // One byte less than packet 0 needs. The call must fail, write the needed 100 into size and
    // stay in front of the packet, so that the retry with 200 gets packet 0 and not packet 1.
    std::int32_t size = 99;
    EXPECT_EQ(p.readPacket(buffer.data(), &size, -1), -1);
    EXPECT_EQ(size, 100);
    size = 200;
    ASSERT_EQ(p.readPacket(buffer.data(), &size, -1), 100);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), somePackets()[0]) << "the same packet, whole";
    size = 200;
    EXPECT_EQ(p.readPacket(buffer.data(), &size, -1), 101);
}

TEST(TqafParser, IndexEntriesLeadToTheirPackets)
{
    Opened f(packetFile());
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);
    ASSERT_EQ(p.enterData(mcifw::kDataPackets), 0);
    const auto packets = somePackets();
    // The order jumps backwards as well as forwards, so an entry that worked only from the current
    // position would fail.
    for (std::uint32_t i : {3u, 0u, 4u, 1u}) {
        auto offset = p.indexEntry(i);
        ASSERT_TRUE(offset) << i;
        Bytes buffer(200);
        std::int32_t size = 200;
        // The third argument is the packet's offset as indexEntry gave it; -1 there means the next
        // packet in order.
        const std::int32_t n = p.readPacket(buffer.data(), &size, static_cast<std::int32_t>(*offset));
        ASSERT_EQ(n, static_cast<std::int32_t>(packets[i].size())) << i;
        buffer.resize(n);
        EXPECT_EQ(buffer, packets[i]) << i;
    }
    EXPECT_FALSE(p.indexEntry(5)) << "past the index";
    std::int32_t size = 200;
    Bytes buffer(200);
    EXPECT_EQ(p.readPacket(buffer.data(), &size, 1 << 30), -1) << "an offset beyond the audio";

    // Without an index, indexEntry gives none even for packet 0, and the failed lookup must not
    // disturb the reading in order that follows.
    Opened plain(packetFile(false));
    TqafParser& q = plain.parser;
    ASSERT_EQ(plain.opened, 0);
    ASSERT_EQ(q.enterData(mcifw::kDataPackets), 0);
    EXPECT_FALSE(q.indexEntry(0));
    EXPECT_EQ(readAll(q), packets) << "a file without an index plays from the start";
}

// The index is trusted no further than itself: an entry must lie inside
// the index chunk (what follows it is another chunk, whatever its bytes
// say) and must point at a packet chunk (a small chunk of another kind in
// the audio list is none).
TEST(TqafParser, IndexEntriesOutsideTheIndexOrAtAnotherChunkGiveNone)
{
    Bytes file = packetFile();
    const std::uint32_t indexId = mcifw::kChunkIndex;
    const auto index = std::search(file.begin(), file.end(), reinterpret_cast<const std::uint8_t*>(&indexId),
                                   reinterpret_cast<const std::uint8_t*>(&indexId) + 4);
    ASSERT_NE(index, file.end());
    const std::size_t at = static_cast<std::size_t>(index - file.begin());
    // The chunk's length stands 4 bytes behind its id and its entries start 8 bytes behind it: 5
    // entries of 4 bytes make 20.
    const std::uint32_t indexBytes = mcifw::loadLe32(&file[at + 4]);
    ASSERT_EQ(indexBytes, 5u * 4);
    // Entry 5, if there were one, would be read exactly here. Planting a copy of entry 2 at this
    // place means that only the check against the index's length can refuse it; the bytes
    // themselves would lead to a real packet.
    const std::size_t after = at + 8 + indexBytes;
    ASSERT_LT(after + 8, file.size()) << "the fixture's index is not the last chunk";
    // The chunk after the index begins with the bytes of a good entry.
    std::copy_n(&file[at + 8 + 2 * 4], 4, &file[after]);
    // Packet 4 (7 bytes) becomes a chunk of another kind.
    const std::uint32_t entry4 = mcifw::loadLe32(&file[at + 8 + 4 * 4]);

    Opened f(file);
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);
    ASSERT_EQ(p.enterData(mcifw::kDataPackets), 0);
    // Index entries count from dataOffset(), not from the start of the file, so the two are added
    // to find the chunk in the file's bytes.
    const std::size_t packet4 = static_cast<std::size_t>(p.dataOffset()) + entry4;
    ASSERT_EQ(mcifw::loadLe32(&f.file[packet4]), mcifw::kChunkPacket);
    ASSERT_EQ(mcifw::loadLe32(&f.file[packet4 + 4]), 7u);
    const std::uint32_t other = mcifw::fourCC('j', 'u', 'n', 'k');
    // Only the id changes, after the parser was opened; the length of 7 stays plausible, so the
    // refusal of entry 4 must come from the id. The parser sees the change because its source
    // reads f.file in place.
    std::memcpy(&f.file[packet4], &other, 4);

    EXPECT_TRUE(p.indexEntry(2)) << "a good entry still leads to its packet";
    EXPECT_FALSE(p.indexEntry(5)) << "one past the index";
    EXPECT_FALSE(p.indexEntry(4)) << "a small chunk that is not a packet";
}

TEST(TqafParser, PlanarReadsStopAtTheEndOfTheDataChunk)
{
    Bytes audio(1500);
    // The pattern repeats only every 256 bytes, and 600 is no multiple of that, so a unit read
    // twice or at a wrong offset does not match.
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<std::uint8_t>(i * 7);
    Opened f(planarFile(audio));
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);
    // Entering with an unknown mode succeeds; it is the read that fails. The mode can then be
    // replaced by a second enterData.
    ASSERT_EQ(p.enterData(3), 0);
    std::int32_t probe = 10;
    Bytes scratch(10);
    EXPECT_EQ(p.readPacket(scratch.data(), &probe, -1), -1) << "no reading in an unknown mode";
    ASSERT_EQ(p.enterData(mcifw::kDataPlanar), 0);
    Bytes got;
    // Five reads for three units: the last two must return 0, not -1. The planar end is an empty
    // read, whereas packet reading ends with an error.
    for (int i = 0; i < 5; ++i) {
        Bytes unit(600);
        std::int32_t size = 600;
        const std::int32_t n = p.readPacket(unit.data(), &size, -1);
        ASSERT_GE(n, 0);
        got.insert(got.end(), unit.begin(), unit.begin() + n);
    }
    EXPECT_EQ(got, audio) << "600 + 600 + 300, then nothing: the INFO list behind is not audio";
    Bytes unit(600);
    std::int32_t size = 600;
    // 900 + 600 is 1500, so this read ends exactly with the chunk and must come back whole.
    EXPECT_EQ(p.readPacket(unit.data(), &size, 900), 600);
    EXPECT_EQ(Bytes(unit.begin(), unit.end()), Bytes(audio.begin() + 900, audio.end()));
}

// Offsets of interesting fields in the packet file, to damage them.
std::size_t findId(const Bytes& file, std::uint32_t id)
{
    // Steps by single bytes, so it finds chunk ids and list types alike, and returns the first
    // match. A missing id gives file.size(), which must not be used as an index.
    for (std::size_t at = 0; at + 4 <= file.size(); ++at)
        if (mcifw::loadLe32(&file[at]) == id)
            return at;
    return file.size();
}

TEST(TqafParser, DamagedFilesGiveErrors)
{
    const Bytes good = packetFile();
    struct Case {
        const char* name;
        Bytes file;
        int open;          // openForm result
        bool format;       // "fmt " readable
        bool data;         // audio list found
    };
    Bytes wave = good;
    // The form type is at offset 8, behind "RIFF" and the form's length at offset 4.
    mcifw::storeLe32(&wave[8], mcifw::fourCC('W', 'A', 'V', 'E'));
    Bytes notRiff = good;
    notRiff[0] = 'X';
    Bytes fmtTooLong = good;
    mcifw::storeLe32(&fmtTooLong[findId(good, mcifw::kChunkFormat) + 4], 100000);
    Bytes fmtHuge = good;
    // In 32-bit arithmetic this length wraps: 0xFFFFFFF0 plus an offset of 20 gives 4, which would
    // look like a chunk that ends inside the form.
    mcifw::storeLe32(&fmtHuge[findId(good, mcifw::kChunkFormat) + 4], 0xFFFFFFF0);
    Bytes noList = good;
    // The list itself stays intact and only its type changes, so "fmt " is still readable while
    // enterData finds no audio.
    mcifw::storeLe32(&noList[findId(good, mcifw::kListAudio)], mcifw::fourCC('x', 'd', 'a', 't'));
    Bytes formTooLong = good;
    // Unlike a chunk that is too long for the form, a form that is too long for the file is
    // accepted, and its chunks stay readable.
    mcifw::storeLe32(&formTooLong[4], 0x7FFFFFFF);
    const Case cases[] = {
        {"form WAVE", wave, mcifw::kTqafErrChunkNotFound, false, false},
        {"not RIFF", notRiff, mcifw::kTqafErrChunkNotFound, false, false},
        {"too short", Bytes(good.begin(), good.begin() + 11), mcifw::kTqafErrCannotRead, false, false},
        {"fmt claims more than the form", fmtTooLong, 0, false, false},
        {"fmt claims 4 GB", fmtHuge, 0, false, false},
        {"no audio list", noList, 0, true, false},
        {"form claims more than the file", formTooLong, 0, true, true},
    };
    for (const Case& c : cases) {
        mcifw::MemorySource source(c.file);
        TqafParser p(source);
        // For a file that does not open, the format and data columns are not looked at.
        ASSERT_EQ(p.openForm(), c.open) << c.name;
        if (c.open != 0)
            continue;
        Bytes format(1024);
        std::int32_t size = 1024;
        EXPECT_EQ(p.readChunk(mcifw::kChunkFormat, format.data(), &size) == 18, c.format) << c.name;
        if (!c.format) {
            EXPECT_NE(p.lastError(), 0) << c.name;
        }
        // The two cases with a damaged "fmt " expect no audio either: its false length covers the
        // list behind it, so the walk cannot get there.
        EXPECT_EQ(p.enterData(mcifw::kDataPackets) == 0, c.data) << c.name;
    }
}

TEST(TqafParser, APacketReachingPastItsListIsNotRead)
{
    // The index and the INFO list follow the audio list, so the bytes a
    // packet claims beyond its list are there in the file: only the list's
    // end can refuse them.
    const Bytes good = packetFile();
    const std::size_t listData = findId(good, mcifw::kListAudio);
    // findId gives the place of the list's type. The list's length stands 4 bytes before it and
    // counts from the type on, so the sum is the end of the list.
    const std::size_t listEnd = listData + mcifw::loadLe32(&good[listData - 4]);
    std::size_t last = listData;
    for (std::size_t at = listData; at + 4 <= listEnd; ++at)
        if (mcifw::loadLe32(&good[at]) == mcifw::kChunkPacket)
            last = at;
    ASSERT_GT(last, listData);
    // The largest overrun tried is 15 bytes, which must still lie within the file; otherwise the
    // end of the file could be what refuses the packet.
    ASSERT_LT(listEnd + 16, good.size()) << "more of the file behind the list";
    const auto packets = somePackets();
    for (std::uint32_t beyond = 0; beyond <= 15; ++beyond) {
        Bytes file = good;
        // With beyond 0 the length covers all from the packet's data to the list's end. A pad byte
        // there then counts as data, which is why only the size is compared below.
        const auto claimed = static_cast<std::uint32_t>(listEnd - (last + 8) + beyond);
        mcifw::storeLe32(&file[last + 4], claimed);
        Opened f(file);
        ASSERT_EQ(f.opened, 0);
        ASSERT_EQ(f.parser.enterData(mcifw::kDataPackets), 0);
        const auto got = readAll(f.parser);
        if (beyond == 0) {
            ASSERT_EQ(got.size(), packets.size()) << "a packet that ends with its list is read";
            EXPECT_EQ(got.back().size(), claimed);
            continue;
        }
        EXPECT_EQ(got.size(), packets.size() - 1) << beyond << " bytes past the list";
        // The error differs from the kTqafErrChunkNotFound of a normal end, so a refused packet
        // can be told from a list that is simply finished.
        EXPECT_EQ(f.parser.lastError(), mcifw::kTqafErrCannotRead) << beyond;
    }
}

TEST(TqafParser, EveryTruncationReadsOnlyWhatIsThere)
{
    const Bytes good = packetFile();
    const auto packets = somePackets();
    for (std::size_t length = 0; length <= good.size(); ++length) {
        // A copy of exactly `length` bytes, so the sanitizer sees any read past it.
        const Bytes file(good.begin(), good.begin() + length);
        mcifw::MemorySource source(file);
        TqafParser p(source);
        if (p.openForm() != 0)
            continue;
        Bytes buffer(24);
        std::int32_t size = 24;
        // The result is not checked, since it depends on the length of the cut; the call is there
        // to run the read on a short file. The same goes for indexEntry below.
        p.readChunk(mcifw::kChunkClipParameters, buffer.data(), &size);
        if (p.enterData(mcifw::kDataPackets) != 0)
            continue;
        // What is read must be a run of whole packets from the first one on; a cut packet must not
        // appear with fewer bytes.
        const auto got = readAll(p);
        ASSERT_LE(got.size(), packets.size()) << length;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], packets[i]) << length << " packet " << i;
        p.indexEntry(2);
    }
}

TEST(TqafParser, AnAudioListCutShortByTheFileGivesTheAudioThatIsThere)
{
    const Bytes good = packetFile(false);
    const auto packets = somePackets();
    const std::size_t listData = findId(good, mcifw::kListAudio);
    // Where each packet's chunk ends in the file.
    std::vector<std::size_t> ends;
    std::size_t at = listData + 4;
    for (const Bytes& p : packets) {
        at += 8 + p.size() + (p.size() & 1);
        // The pad byte is left out: a packet is complete once its last data byte is there. Counted
        // from listData, packet 0 ends at 4 + 8 + 100 = 112 and packet 1, which starts there, at
        // 112 + 8 + 101 = 221, while packet 2 starts at 222.
        ends.push_back(at - (p.size() & 1));
    }
    // Starts with the list's header complete and no audio behind it, and stops one byte before the
    // last packet is whole.
    for (std::size_t length = listData + 4; length < ends.back(); ++length) {
        Opened f(Bytes(good.begin(), good.begin() + length));
        ASSERT_EQ(f.opened, 0) << length;
        ASSERT_EQ(f.parser.enterData(mcifw::kDataPackets), 0) << length;
        const auto got = readAll(f.parser);
        // The packets whose end lies within the cut file, for example 2 for a length of listData +
        // 221 but 1 for listData + 220.
        const auto whole = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= length; }));
        ASSERT_EQ(got.size(), whole) << length;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], packets[i]) << length;
    }

    Bytes audio(1500);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes planar = planarFile(audio);
    const std::size_t data = findId(planar, mcifw::kChunkData) + 8;
    // The cuts lie on and beside the unit borders. With 1000 bytes kept the reads give 600, 400
    // and then 0, although the chunk's header still claims 1500.
    for (std::size_t kept : {0, 1, 599, 600, 1000, 1499}) {
        Opened f(Bytes(planar.begin(), planar.begin() + data + kept));
        ASSERT_EQ(f.parser.enterData(mcifw::kDataPlanar), 0) << kept;
        Bytes got;
        for (int i = 0; i < 5; ++i) {
            Bytes unit(600);
            std::int32_t size = 600;
            const std::int32_t n = f.parser.readPacket(unit.data(), &size, -1);
            ASSERT_GE(n, 0) << kept;
            got.insert(got.end(), unit.begin(), unit.begin() + n);
        }
        EXPECT_EQ(got, Bytes(audio.begin(), audio.begin() + kept)) << kept;
    }
}

TEST(TqafParser, SeekOrigins)
{
    Opened f(packetFile());
    TqafParser& p = f.parser;
    ASSERT_EQ(f.opened, 0);
    const auto end = static_cast<std::int64_t>(f.file.size());
    struct Case {
        std::int64_t offset;
        int origin;
        std::int64_t result;
    };
    // The cases run on one parser and depend on their order: 20 from the start, then 5 from there
    // gives 25, then -25 gives 0. Origins 0, 1 and 2 are start, current position and end. The end
    // itself can be reached; a place before the start or past the end gives -1, as does origin 3.
    for (Case c : {Case{20, 0, 20}, Case{5, 1, 25}, Case{-25, 1, 0}, Case{-4, 2, end - 4}, Case{0, 2, end},
                   Case{-1, 0, -1}, Case{1, 2, -1}, Case{0, 3, -1}}) {
        EXPECT_EQ(p.seek(c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
    }
}

}  // namespace
