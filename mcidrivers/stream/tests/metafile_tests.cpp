// The metafile: server and port, clip choice by bandwidth and platform,
// transport and latency, timeline times and lookup.
#include <gtest/gtest.h>

#include <string>

#include "metafile.h"
#include "profile.h"

namespace mcistream {
namespace {

// Runs metafile and profile texts built in memory through the parser and checks the parsed fields
// or the error. The metafile cases go through this helper, which views the string as bytes and by
// default names neither a bandwidth nor a platform. It takes the bandwidth before the platform,
// while readMetafile takes them the other way round. The timeline cases also call the time parser
// and the URL lookup directly, and the profile cases exercise the section and key reader on its
// own.
MetafileResult read(const std::string& text, long bandwidth = kBandwidthNone, int platform = kPlatformNone)
{
    return readMetafile(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), platform,
                        bandwidth);
}

// The smallest server section that passes the address check. It names no port and ends inside
// [Server], so a test can append a "port=" line straight after it.
const std::string kServer = "[Server]\naddress=127.0.0.1\n";

TEST(Metafile, PortZeroOrMissingIsTheDefaultPort)
{
    EXPECT_EQ(read(kServer + "port=0\n[Source]\ndefault=a\n").content.port, 5483);
    EXPECT_EQ(read(kServer + "[Source]\ndefault=a\n").content.port, 5483);
    // CRLF line ends, odd letter case and blanks around the equals sign must not hide a key or
    // spoil its value. The next check adds that quotes around a value are stripped while the blank
    // inside them stays.
    EXPECT_EQ(read("[server]\r\nADDRESS = host\r\nPort= 7000 \r\n[source]\r\ndefault=\"a b\"\r\n").content.port, 7000);
    EXPECT_EQ(read("[server]\r\nADDRESS = host\r\n[source]\r\ndefault=\"a b\"\r\n").content.clipFile, "a b");
}

TEST(Metafile, APortOutsideOneTo65535IsRefusedNotWrapped)
{
    // The refused values are ones that a cast to 16 bits would turn into plausible ports: 109052
    // would become 43516 and -22660 would become 42876. The twenty nines do not fit 64 bits
    // either.
    struct Case {
        const char* port;
        MetafileError error;
        std::uint16_t value;
    } cases[] = {
        {"1", MetafileError::None, 1},         {"65535", MetafileError::None, 65535},
        {"0", MetafileError::None, 5483},      {"65536", MetafileError::BadPort, 0},
        {"109052", MetafileError::BadPort, 0}, {"-22660", MetafileError::BadPort, 0},
        {"-1", MetafileError::BadPort, 0},     {"99999999999999999999", MetafileError::BadPort, 0},
    };
    for (const Case& c : cases) {
        const MetafileResult r = read(kServer + "port=" + c.port + "\n[Source]\ndefault=a\n");
        EXPECT_EQ(r.error, c.error) << c.port;
        // The value column of a refused row is only a filler, so the port is compared just for
        // accepted rows.
        if (c.error == MetafileError::None) {
            EXPECT_EQ(r.content.port, c.value) << c.port;
        }
    }
    EXPECT_NE(metafileErrorText(MetafileError::BadPort), nullptr);
}

TEST(Metafile, ALongFileIsReadWholeUpToItsLimitAndRefusedPastIt)
{
    // The server section after 70 KB of a long source section: read, not
    // reported missing.
    std::string file = "[Source]\ndefault=a\n";
    // The loop ends on the size reached; the counter only makes each padding line different.
    for (int i = 0; file.size() < 70000; ++i)
        file += "; padding line " + std::to_string(i) + "\n";
    file += kServer;
    const MetafileResult r = read(file);
    EXPECT_EQ(r.error, MetafileError::None);
    EXPECT_EQ(r.content.address, "127.0.0.1");

    std::string atLimit = kServer + "[Source]\ndefault=a\n;";
    // Resizing lengthens the final line, which begins with a semicolon, so the text stays valid
    // and is exactly kMetafileMaxBytes long. One more byte must then be refused.
    atLimit.resize(kMetafileMaxBytes, 'x');
    EXPECT_EQ(read(atLimit).error, MetafileError::None);
    EXPECT_EQ(read(atLimit + "x").error, MetafileError::TooLarge);
    EXPECT_NE(metafileErrorText(MetafileError::TooLarge), nullptr);
    // A file that is too long must not be reported with the message for a missing address.
    EXPECT_STRNE(metafileErrorText(MetafileError::TooLarge), metafileErrorText(MetafileError::NoAddress));
}

TEST(Metafile, MissingPiecesGiveTheirErrors)
{
    EXPECT_EQ(read("[Source]\ndefault=a\n").error, MetafileError::NoAddress);
    // A bitrate key does not stand in for the default clip. The next check repeats this with a
    // bandwidth of 9600, which is below the only bitrate offered.
    EXPECT_EQ(read(kServer + "[Source]\n14400=b\n").error, MetafileError::NoDefault);
    EXPECT_EQ(read(kServer + "[Source]\n14400=b\n", 9600).error, MetafileError::NoDefault);
    EXPECT_STREQ(metafileErrorText(MetafileError::NoAddress),
                 "Error in the metafile. Corvanta Castpoint IP address is not specified");
}

TEST(Metafile, BandwidthChoosesTheHighestBitrateItAllows)
{
    const std::string file = kServer + "[Source]\ndefault=a\n14400=b\n28800=c\n";
    // A bitrate equal to the bandwidth still qualifies: 14400 gives b, 14399 falls back to the
    // default a. A bandwidth of 0 sets no limit and gives the highest, c, while kBandwidthNone
    // keeps the default.
    const std::pair<long, const char*> cases[] = {
        {20000, "b"}, {9600, "a"}, {kBandwidthNone, "a"}, {0, "c"}, {14400, "b"}, {14399, "a"}, {28800, "c"},
    };
    for (auto [bandwidth, clip] : cases)
        EXPECT_EQ(read(file, bandwidth).content.clipFile, clip) << bandwidth;
    EXPECT_EQ(read(kServer + "[Source]\ndefault=a\n", 20000).content.clipFile, "a") << "one key";
    EXPECT_EQ(read(kServer + "[Source]\ndefault=a\nfast=z\n", 20000).content.clipFile, "z")
        << "a non-numeric key counts as 0 and names its own clip";
}

TEST(Metafile, APlatformSectionWithKeysReplacesSource)
{
    const std::string file = kServer + "[Source]\ndefault=a\n[WIN32ALDEX]\ndefault=x86\n[WIN32MIPS]\n";
    EXPECT_EQ(read(file, kBandwidthNone, kPlatformX86).content.clipFile, "x86");
    EXPECT_EQ(read(file, kBandwidthNone, kPlatformMips).content.clipFile, "a") << "empty section ignored";
    EXPECT_EQ(read(file, kBandwidthNone, kPlatformNone).content.clipFile, "a");
}

TEST(Metafile, EachPlatformCodeComesFromItsOwnArchitecture)
{
    // Architecture 0 appears twice because the win32s flag decides between WIN16 and WIN32ALDEX.
    // Values without a section of their own must give kPlatformNone and a null section name.
    struct Case {
        bool win32s;
        unsigned architecture;
        int code;
        const char* section;
    } cases[] = {
        {true, 0, kPlatformWin32s, "WIN16"},     {false, 0, kPlatformX86, "WIN32ALDEX"},
        {false, 1, kPlatformMips, "WIN32MIPS"},  {false, 2, kPlatformAlpha, "WIN32ALPHA"},
        {false, 3, kPlatformPowerPc, "WIN32PPC"}, {false, 9, kPlatformNone, nullptr},  // x64
        {false, 12, kPlatformNone, nullptr},      {false, 0xFFFF, kPlatformNone, nullptr},
    };
    for (const Case& c : cases) {
        const int code = platformCodeFor(c.win32s, c.architecture);
        EXPECT_EQ(code, c.code) << c.win32s << " " << c.architecture;
        const char* section = platformSection(code);
        // A null name is turned into an empty string first, since building a std::string from a
        // null pointer is undefined.
        EXPECT_EQ(section ? std::string(section) : "", c.section ? std::string(c.section) : "") << code;
    }
}

TEST(Metafile, TransportAndLatency)
{
    const std::string base = kServer + "[Source]\ndefault=a\n[Transport]\n";
    // Without the key the optional stays empty, which differs from a key that is present and says
    // false.
    EXPECT_FALSE(read(kServer + "[Source]\ndefault=a\n").content.useTcp.has_value());
    EXPECT_EQ(read(base + "Reliable=yes\n").content.useTcp, true);
    EXPECT_EQ(read(base + "Reliable=True\n").content.useTcp, true);
    // A value of 1 is not taken as a yes, so the key is present but asks for no TCP.
    EXPECT_EQ(read(base + "Reliable=1\n").content.useTcp, false);
    // Latency is clamped to 1 to 300 seconds: 0 is raised to 1 and 1000 is lowered to 300.
    const std::pair<const char*, int> latencies[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"299", 299}, {"300", 300}, {"1000", 300}};
    for (auto [text, seconds] : latencies) {
        const auto r = read(base + "Latency=" + text + "\n");
        EXPECT_TRUE(r.content.latencyGiven);
        EXPECT_EQ(r.content.latencySeconds, seconds) << text;
    }
    EXPECT_FALSE(read(base).content.latencyGiven);
}

TEST(Timeline, TimeSyntax)
{
    // A bare number is seconds and 59 passes where 130 does not, but fields joined by colons may
    // exceed 59: 99:99:99 is 356400 + 5940 + 99 seconds. A field that is not a number counts as 0,
    // so x:5 is five seconds. Refused times give -1.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"5", 5000},        {"59", 59000},          {"1:30", 90000},     {"130", -1},
        {"1:02:03", 3723000}, {"123456789", -1},    {"", -1},            {"10:00", 600000},
        {"100000", -1},     {"x:5", 5000},          {"99:99:99", 362439000}, {"9999:9:9", -1},
    };
    for (auto [key, ms] : cases)
        EXPECT_EQ(parseTimelineTime(key), ms) << key;
}

TEST(Timeline, EntriesKeepFileOrderAndDropInvalidOnes)
{
    // Of the five entries, two have times that do not parse and 1:30 has no URL, which leaves the
    // first and the last.
    const auto r = read(kServer + "[Source]\ndefault=a\n[Timeline]\n5=http://a/\n123456789=http://x/\n130=http://y/\n"
                                  "1:30=\n1:02:03=http://c/\n");
    ASSERT_EQ(r.content.timeline.size(), 2u);
    EXPECT_EQ(r.content.timeline[0].timeMs, 5000);
    EXPECT_EQ(r.content.timeline[1].url, "http://c/");
    // An overlong URL is cut to 255 characters; its entry is kept.
    const std::string longUrl(400, 'u');
    EXPECT_EQ(read(kServer + "[Source]\ndefault=a\n[Timeline]\n1=" + longUrl + "\n").content.timeline[0].url.size(),
              255u);
}

TEST(Timeline, LookupFindsTheIntervalOfThePosition)
{
    // An entry holds from its own time up to the next one's, so 9999 is still first and 10000 is
    // already second. The last entry has no end.
    const std::vector<TimelineEntry> timeline{{0, "first"}, {10000, "second"}, {20000, "third"}};
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "first"}, {9999, "first"}, {10000, "second"}, {19999, "second"}, {20000, "third"}, {1 << 30, "third"},
    };
    // The result can be dereferenced because the first entry starts at 0; a position before the
    // first entry gives null, as checked below.
    for (auto [position, url] : cases)
        EXPECT_EQ(*findTimelineUrl(timeline, position), url) << position;
    EXPECT_EQ(findTimelineUrl({{5000, "late"}}, 4999), nullptr);
}

TEST(Profile, EachKeyIsListedOnceAtItsFirstPlaceWithTheValueThatWins)
{
    // Sections of one name count as one; keys match without regard to case.
    const std::string text = "[A]\nb=1\nC=2\n[x]\nb=9\n[a]\nB=3\nd=4\nc=5\n";
    const ProfileText profile = ProfileText::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const auto entries = profile.entries("a");
    ASSERT_EQ(entries.size(), 3u);
    // The first value wins: B=3 loses to b=1 and c=5 to C=2, and each key keeps its first
    // spelling. Only d is new in the second section.
    const std::pair<const char*, const char*> expected[] = {{"b", "1"}, {"C", "2"}, {"d", "4"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key, expected[i].first);
        EXPECT_EQ(entries[i].value, expected[i].second);
        EXPECT_EQ(profile.value("a", entries[i].key, 64), entries[i].value);
    }
    EXPECT_EQ(profile.keys("A"), (std::vector<std::string>{"b", "C", "d"}));

    // 20,000 keys, each twice in another case: 10,000 in file order.
    std::string many = "[T]\n";
    for (int i = 0; i < 10000; ++i)
        many += "k" + std::to_string(i) + "=v\n";
    for (int i = 0; i < 10000; ++i)
        many += "K" + std::to_string(i) + "=w\n";
    const auto keys = ProfileText::parse(std::span(reinterpret_cast<const std::uint8_t*>(many.data()), many.size())).keys("t");
    ASSERT_EQ(keys.size(), 10000u);
    EXPECT_EQ(keys.front(), "k0");
    EXPECT_EQ(keys.back(), "k9999");
}

TEST(Profile, DecimalReadingSaturates)
{
    // Leading blanks are skipped, the sign is honoured and reading stops at the first character
    // that is not a digit.
    EXPECT_EQ(readDecimal(" -42x"), -42);
    EXPECT_EQ(readDecimal("abc"), 0);
    // Forty nines must stay positive; wrapping could give a negative number or a small one that
    // looks valid.
    EXPECT_GT(readDecimal(std::string(40, '9')), 0);
}

}  // namespace
}  // namespace mcistream
