// The clip controller's decisions without the platform: the session error
// table, the INFO list with its checked sizes, the lower-bitrate offer, the
// packet range of a play, the port choice and the URLs the browser may get.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bitrateoffer.h"
#include "clipmath.h"
#include "errorreport.h"
#include "infolist.h"
#include "mcistream.h"
#include "metafile.h"

namespace {

using namespace mcistream;

// Checks the controller's decision functions against tables of inputs and expected results, with
// no window, socket or server. Session error codes become a report kind, a text id and a result,
// which asMciResult then fits to what a client may receive. INFO lists and metafiles are built as
// raw bytes in memory, so their sizes and entries can be wrong on purpose. Time, packet, size and
// port arithmetic is tried at its limits. The tests share only small byte builders and no state,
// so they can run in any order.
TEST(SessionErrorReport, EveryCodeGivesItsTextAndAFailure)
{
    struct Case {
        int code;
        ReportKind kind;
        unsigned text;
        unsigned result;
    } cases[] = {
        {1, ReportKind::Text, 1523, 275},  {2, ReportKind::Text, 1514, 1514},  {3, ReportKind::Text, 1515, 1515},
        {4, ReportKind::Text, 1516, 1516}, {5, ReportKind::Text, 1517, 1517},  {6, ReportKind::CodecOffer, 0, 275},
        {7, ReportKind::Text, 1519, 1519}, {8, ReportKind::Text, 1520, 1520},  {9, ReportKind::Text, 1522, 1522},
        {17, ReportKind::Text, 1518, 1518}, {18, ReportKind::Text, 1521, 1521}, {19, ReportKind::Text, 1521, 1521},
        {23, ReportKind::Text, 1513, 1513}, {24, ReportKind::Text, 1524, 275},
        // No text: the clip stops quietly, and the open still fails.
        {11, ReportKind::Silent, 0, 275}, {10, ReportKind::Silent, 0, 278}, {16, ReportKind::Silent, 0, 278},
        {20, ReportKind::Silent, 0, 278}, {22, ReportKind::Silent, 0, 278}, {0, ReportKind::Silent, 0, 278},
        {99, ReportKind::Silent, 0, 278},
    };
    for (const Case& c : cases) {
        const SessionErrorReport r = reportForSessionError(c.code);
        EXPECT_EQ(r.kind, c.kind) << c.code;
        EXPECT_EQ(r.textId, c.text) << c.code;
        EXPECT_EQ(r.result, c.result) << c.code;
        // A result of 0 would tell the client that the open succeeded, so even code 0 and the
        // unknown 99 must give a failure, here 278.
        EXPECT_NE(r.result, 0u) << c.code;
    }
}

// Builds one subchunk: a four-character id, a little-endian 32-bit size, the data, and a pad byte
// after odd data. The default claimed value means the true size, so 0xFFFFFFFF itself can't be
// given as a false one.
std::vector<std::uint8_t> chunk(const char* id, std::string data, std::uint32_t claimed = 0xFFFFFFFF)
{
    std::vector<std::uint8_t> out(id, id + 4);
    const std::uint32_t size = claimed == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : claimed;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    // The pad follows the real length, not the claimed one, and isn't counted in the size: 5 data
    // bytes are written as 4 + 4 + 5 + 1 = 14.
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

// MCI error numbers start at 256, so nonzero results below that are replaced by kMciDriverError; 0
// and values from 256 up pass unchanged.
TEST(SessionErrorReport, AClientOnlyEverGetsSuccessOrAnMciError)
{
    struct Case {
        unsigned result, client;
    } cases[] = {{0, 0}, {1, kMciDriverError}, {7, kMciDriverError}, {255, kMciDriverError},
                 {256, 256}, {275, 275}, {296, 296}, {1513, 1513}};
    for (const Case& c : cases)
        EXPECT_EQ(asMciResult(c.result), c.client) << c.result;
}

TEST(InfoList, ItemsComeNewestFirstAndLyingSizesEndTheList)
{
    // The explicit length 5 keeps the terminating zero in the data. The odd size also means the
    // next subchunk is found only if the pad is skipped, and the zero must not appear in the
    // item's text.
    std::vector<std::uint8_t> data = chunk("INAM", std::string("Wire\0", 5));
    const auto copyright = chunk("ICOP", "(c) us");
    data.insert(data.end(), copyright.begin(), copyright.end());
    auto items = parseInfoList(data);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "ICOP");
    EXPECT_EQ(items[0].text, "(c) us");
    EXPECT_EQ(items[1].text, "Wire");
    ASSERT_NE(findInfoItem(items, "INAM"), nullptr);
    EXPECT_EQ(findInfoItem(items, "IURL"), nullptr);

    // A size reaching past the data, one reaching to 4 GiB, a short header.
    const auto lying = chunk("IART", "abc", 200);
    // The good item comes first, so this shows that a bad size ends the list without losing what
    // was already read.
    std::vector<std::uint8_t> bad = chunk("INAM", "ok");
    bad.insert(bad.end(), lying.begin(), lying.end());
    items = parseInfoList(bad);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "ok");
    EXPECT_TRUE(parseInfoList(chunk("IART", "abc", 0xFFFFFFF0)).empty());
    // Five bytes can't hold the 8-byte header, so nothing is read from them.
    EXPECT_TRUE(parseInfoList(std::vector<std::uint8_t>{'I', 'N', 'A', 'M', 1}).empty());
    // An odd last chunk without its pad byte still counts.
    auto odd = chunk("IGNR", "x");
    odd.pop_back();
    ASSERT_EQ(parseInfoList(odd).size(), 1u);

    // A list of 100,000 items keeps its order: the last subchunk first.
    std::vector<std::uint8_t> many;
    // Each text is its index, so the order can be checked from the ends of the list.
    for (int i = 0; i < 100000; ++i) {
        const auto c = chunk("ICMT", std::to_string(i));
        many.insert(many.end(), c.begin(), c.end());
    }
    items = parseInfoList(many);
    ASSERT_EQ(items.size(), 100000u);
    EXPECT_EQ(items.front().text, "99999");
    EXPECT_EQ(items[1].text, "99998");
    EXPECT_EQ(items.back().text, "0");
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The override is one below the bitrate of the current clip's entry, which rules that entry out on
// the next choice: c at 28800 gives 28799. The default clip doesn't count as a lower bitrate, so b
// at 14400 gives NoLower.
TEST(BitrateOffer, LowerWhileAnEntryBelowIsLeftElseNoLowerOrNothing)
{
    const auto three = bytes("[Server]\naddress=h\n[Source]\ndefault=a\n14400=b\n28800=c\n");
    struct Case {
        std::vector<std::uint8_t> file;
        long bandwidth;
        std::string current;
        BitrateOfferKind kind;
        long override;
    } cases[] = {
        {three, 30000, "c", BitrateOfferKind::Lower, 28799},
        {three, 20000, "b", BitrateOfferKind::NoLower, 0},   // already at the first entry
        {three, 9600, "a", BitrateOfferKind::NoLower, 0},    // the first bitrate is above the link
        {three, 14400, "c", BitrateOfferKind::Lower, 28799},  // the link just reaches the first
        {three, 14399, "c", BitrateOfferKind::NoLower, 0},
        {three, -1, "a", BitrateOfferKind::NoLower, 0},
        {three, 0, "c", BitrateOfferKind::Lower, 28799},     // 0 is unlimited
        {three, 30000, "z", BitrateOfferKind::Nothing, 0},   // no entry names the clip
        {bytes("[Source]\ndefault=a\n"), 30000, "a", BitrateOfferKind::NoLower, 0},
        {bytes("[Source]\n14400=b\n"), 30000, "b", BitrateOfferKind::Nothing, 0},  // no default
        {bytes("[Source]\ndefault=a\n14400=b\n28800=b\n"), 30000, "b", BitrateOfferKind::NoLower, 0},
        // A platform section with keys is used in its place.
        {bytes("[Source]\ndefault=a\n[WIN32ALDEX]\ndefault=p\n8000=q\n16000=r\n"), 20000, "r",
         BitrateOfferKind::Lower, 15999},
    };
    for (const Case& c : cases) {
        const BitrateOffer offer = decideBitrateOffer(c.file, kPlatformX86, c.bandwidth, c.current);
        EXPECT_EQ(offer.kind, c.kind) << c.bandwidth << " " << c.current;
        // The override has a meaning only for Lower, so it isn't compared for the other kinds.
        if (c.kind == BitrateOfferKind::Lower) {
            EXPECT_EQ(offer.bandwidthOverride, c.override);
        }
    }
}

TEST(ClipMath, ConversionsRangesPortsAndTimeouts)
{
    // Halves round away from zero: 21 / 2 = 10.5 gives 11, and the negative gives -11. A zero
    // divisor returns -1 instead of dividing.
    EXPECT_EQ(mulDiv(7, 3, 2), 11);
    EXPECT_EQ(mulDiv(-7, 3, 2), -11);
    EXPECT_EQ(mulDiv(1, 1, 0), -1);
    EXPECT_EQ(bytesForMs(22050, 1000), 22050u);
    EXPECT_EQ(bytesForMs(22050, 1), 22u);
    EXPECT_EQ(msForBytes(22050, 22050), 1000u);
    EXPECT_EQ(msForBytes(0, 22050), 0u);
    // No overflow for long clips: 2 hours at 176400 bytes/s.
    EXPECT_EQ(msForBytes(176400, 176400u * 7200), 7200000u);

    const PlayRange all = playRange(0, 0, 22400, 560);
    EXPECT_EQ(all.first, 0u);
    EXPECT_EQ(all.last, 0u);
    // The range is in whole packets: 11200 / 560 = 20 and (11200 + 5600) / 560 = 30.
    const PlayRange part = playRange(11200, 5600, 22400, 560);
    EXPECT_EQ(part.first, 20u);
    EXPECT_EQ(part.last, 30u);
    EXPECT_EQ(playRange(100, 0, 0, 560).first, 0u) << "live or empty";

    EXPECT_EQ(clipTotalBytes({24, 0, 256, 512, 512, 100}), 51200u);
    // The largest total allowed is 0x7FFFFFFF; one byte more gives no value.
    EXPECT_EQ(clipTotalBytes({24, 0, 256, 1, 1, 0x7FFFFFFF}), 0x7FFFFFFFu);
    EXPECT_EQ(clipTotalBytes({24, 0, 256, 1, 1, 0x80000000}), std::nullopt);
    EXPECT_EQ(clipTotalBytes({24, 0, 256, 512, 512, 4194303}), 0x7FFFFE00u);
    EXPECT_EQ(clipTotalBytes({24, 0, 256, 512, 512, 8388609}), std::nullopt) << "2^32 + 512 does not wrap to 512";
    // 65536 * 65536 is 2^32, which would become 0 in 32 bits and pass for an empty clip.
    EXPECT_EQ(clipTotalBytes({24, 0, 256, 65536, 65536, 65536}), std::nullopt);

    EXPECT_EQ(clampDataTimeout(0), 2);
    EXPECT_EQ(clampDataTimeout(10), 10);
    EXPECT_EQ(clampDataTimeout(31), 30);
}

// A range outside 1 to 100 counts as 100, and a negative base as 13000. The base is held within 1
// to 65535 and the range is cut at the top: 65500 with 100 leaves 36 ports.
TEST(ClipMath, TheUdpPortIsAlwaysOneOfTheUsersRangeThatFitsSixteenBits)
{
    struct Case {
        long base, range;
        int low, high;  // every draw lands in [low, high], and both ends are drawn
    } cases[] = {
        {-1, -1, 13000, 13099},   {20000, 10, 20000, 20009}, {20000, 101, 20000, 20099},
        {20000, 0, 20000, 20099}, {65500, 100, 65500, 65535}, {65535, 100, 65535, 65535},
        {70000, 5, 65535, 65535}, {0, 100, 1, 100},
    };
    for (const Case& c : cases) {
        // Both start outside the possible ports, so the first draw replaces them.
        int low = 65536, high = -1;
        for (unsigned draw = 0; draw < 1000; ++draw) {
            // 7919 is prime and divides none of the range sizes, so 1000 multiples of it reach
            // every remainder and both ends must appear.
            const int port = chooseUdpPort(c.base, c.range, draw * 7919u);
            low = std::min(low, port);
            high = std::max(high, port);
        }
        EXPECT_EQ(low, c.low) << c.base << " " << c.range;
        EXPECT_EQ(high, c.high) << c.base << " " << c.range;
    }
    EXPECT_EQ(chooseUdpPort(-1, -1, 7), 13007);
    EXPECT_EQ(chooseUdpPort(20000, 10, 25), 20005);
    // The unsigned remainder is 3, giving 65503; taken as a signed -1, the draw would give 65499,
    // below the range.
    EXPECT_EQ(chooseUdpPort(65500, 100, 0xFFFFFFFFu), 65500 + 0xFFFFFFFFu % 36) << "a large draw is no negative one";
}

TEST(ClipMath, OnlyWebUrlsGoToTheBrowser)
{
    for (const char* url : {"http://example.com/", "HTTPS://example.com/a?b", "http://x"})
        EXPECT_TRUE(isWebUrl(url)) << url;
    for (const char* url : {"file:///c:/windows/system32/calc.exe", "c:\\tools\\run.bat", "javascript:alert(1)",
                            "ftp://host/x", "http://", "", "mailto:a@b", " http://x"})
        EXPECT_FALSE(isWebUrl(url)) << url;
}

}  // namespace
