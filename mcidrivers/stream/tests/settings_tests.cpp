// The settings pages and the clip information texts without their dialogs:
// what each page shows for the stored settings, what leaving it refuses,
// what it writes, and the lines of the statistics and technical pages.
#include <gtest/gtest.h>

#include <string>

#include "clipinfo.h"
#include "settingsids.h"
#include "settingspages.h"

namespace {

using namespace mcistream;

// A stored value found in the list selects its entry, and another one, even 0, becomes a custom
// value while the list stays at 2. Nothing stored and "-1" both give the default, so "-1" is not
// shown as a custom text.
TEST(BandwidthPage, ShowsTheStoredChoiceOrACustomValue)
{
    struct Case {
        const char* stored;
        int choice;
        bool custom;
        const char* label;
    } cases[] = {
        {nullptr, 2, false, "14400 baud"}, {"-1", 2, false, "14400 baud"}, {"28800", 4, false, "28800 baud"},
        {"20000", 2, true, "20000 baud"},  {"0", 2, true, "0 baud"},
    };
    for (const Case& c : cases) {
        MemorySettings store;
        // Without a stored value the key is left out altogether, which is not the same as storing
        // an empty text.
        if (c.stored)
            store.write(key::kBandwidth, c.stored);
        const BandwidthPageState page = readBandwidthPage(store);
        EXPECT_EQ(page.choice, c.choice) << (c.stored ? c.stored : "none");
        EXPECT_EQ(page.custom, c.custom);
        EXPECT_EQ(bandwidthLabel(page), c.label);
        if (c.custom) {
            EXPECT_EQ(page.customText, c.stored);
        }
    }
}

// The custom switch decides which control is written: once it is on, the list choice, still 5, no
// longer counts. The same page state is changed step by step, so each check depends on the ones
// before it.
TEST(BandwidthPage, LeavingWritesTheActiveControlAndRefusesNegativeCustomValues)
{
    MemorySettings store;
    BandwidthPageState page = readBandwidthPage(store);
    page.choice = 5;
    EXPECT_TRUE(leaveBandwidthPage(page, store).accepted);
    EXPECT_EQ(store.text(key::kBandwidth, ""), "64000");
    page.custom = true;
    page.customText = "-5";
    const LeaveResult refused = leaveBandwidthPage(page, store);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.refusal.field, IDC_BANDWIDTH_EDIT);
    EXPECT_EQ(store.text(key::kBandwidth, ""), "64000") << "a refused page writes nothing";
    page.customText = "33600";
    EXPECT_TRUE(leaveBandwidthPage(page, store).accepted);
    EXPECT_EQ(store.text(key::kBandwidth, ""), "33600");
    // The default page is built without the store, so the 33600 just written does not show in it.
    EXPECT_EQ(bandwidthLabel(defaultBandwidthPage()), "14400 baud");
}

TEST(ConnectionPage, RangeOutsideOneToHundredIsReplacedAndRefused)
{
    // An empty store gives the defaults, which the cases below use as their starting page.
    MemorySettings store;
    const ConnectionPageState shown = readConnectionPage(store);
    EXPECT_EQ(shown.basePort, "13000");
    EXPECT_EQ(shown.portRange, "100");
    EXPECT_TRUE(shown.multicast);
    EXPECT_FALSE(shown.tcp);

    // The replacement is the nearest allowed value, 1 for "0" and 100 for "101", and an empty text
    // counts as 0. An accepted page has an empty replacement.
    struct Case {
        const char* range;
        bool accepted;
        const char* replacement;
    } cases[] = {{"0", false, "1"}, {"101", false, "100"}, {"1", true, ""}, {"100", true, ""}, {"", false, "1"}};
    for (const Case& c : cases) {
        // A fresh store for each case, so the presence of the transport key shows whether the page
        // was written at all.
        MemorySettings s;
        ConnectionPageState page = shown;
        page.portRange = c.range;
        const LeaveResult r = leaveConnectionPage(page, s);
        EXPECT_EQ(r.accepted, c.accepted) << c.range;
        EXPECT_EQ(r.refusal.replacement, c.replacement) << c.range;
        EXPECT_EQ(s.has(key::kTransport), c.accepted) << c.range;
        if (!c.accepted) {
            EXPECT_EQ(r.refusal.field, IDC_UDP_RANGE);
        }
    }

    // The options are written independently of each other: choosing TCP clears neither multicast
    // nor RTP, and the UDP port is stored even though TCP is in use.
    ConnectionPageState page = shown;
    page.tcp = true;
    page.rtp = true;
    page.basePort = "14000";
    EXPECT_TRUE(leaveConnectionPage(page, store).accepted);
    EXPECT_EQ(store.text(key::kTransport, ""), "TCP");
    EXPECT_EQ(store.text(key::kRtp, ""), "1");
    EXPECT_EQ(store.text(key::kMulticast, ""), "1");
    EXPECT_EQ(store.text(key::kUdpPort, ""), "14000");
    store.write(key::kTransport, "tcp");
    EXPECT_TRUE(readConnectionPage(store).tcp) << "any case";
}

TEST(ProxyPage, AnEnabledProxyNeedsANameAndAPortAboveZero)
{
    // All cases share this store, and the last one, accepted with the proxy off, leaves the "0"
    // checked after the loop. Reordering the cases would break that check.
    MemorySettings store;
    struct Case {
        bool on;
        const char* name;
        const char* port;
        bool accepted;
    } cases[] = {{true, "", "8080", false}, {true, "proxy", "0", false}, {true, "proxy", "x", false},
                 {true, "proxy", "8080", true}, {false, "", "", true}};
    for (const Case& c : cases) {
        // A port that is not a number, such as "x", is refused like 0. With the proxy off, name
        // and port are not checked and may be empty.
        const LeaveResult r = leaveProxyPage({c.on, c.name, c.port}, store);
        EXPECT_EQ(r.accepted, c.accepted) << c.name << ":" << c.port;
        if (!c.accepted) {
            EXPECT_EQ(r.refusal.field, IDC_PROXY_NAME) << "the focus goes to the name";
        }
    }
    EXPECT_EQ(store.text(key::kProxy, ""), "0");
    leaveProxyPage({true, "proxy", "8080"}, store);
    const ProxyPageState back = readProxyPage(store);
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.server, "proxy");
    EXPECT_EQ(back.port, "8080");
}

// Reading and leaving treat a bad latency differently. A stored "0" is shown as 2, but a "0" on
// the page being left is replaced by 1, the nearest allowed value, just as "11" becomes 10.
TEST(ClipPage, LatencyOutsideOneToTenIsReplacedAndRefused)
{
    MemorySettings store;
    store.write(key::kLatency, "0");
    store.write(key::kLossTolerance, "2");
    // The key and the page have opposite senses: "no" for synchronized shows as a disabled
    // timeline, and clearing that box below writes "Yes". Lower case is accepted when read, while
    // the page writes a capital first letter.
    store.write(key::kSynchronized, "no");
    store.write(key::kResample, "yes");
    ClipPageState page = readClipPage(store);
    EXPECT_EQ(page.latency, "2") << "a stored latency below 1 shows as 2";
    EXPECT_EQ(page.lossTolerance, 2);
    EXPECT_TRUE(page.disableTimeline);
    EXPECT_TRUE(page.resample);
    // Nothing was stored for this one, so it is on by default.
    EXPECT_TRUE(page.downloadCodec);

    for (auto [latency, replacement] : {std::pair{"0", "1"}, std::pair{"11", "10"}}) {
        page.latency = latency;
        const LeaveResult r = leaveClipPage(page, store);
        EXPECT_FALSE(r.accepted) << latency;
        EXPECT_EQ(r.refusal.field, IDC_LATENCY);
        EXPECT_EQ(r.refusal.replacement, replacement);
    }
    // The whole page is held back by one bad field, so the stored text is still the one from the
    // start.
    EXPECT_EQ(store.text(key::kLatency, ""), "0") << "nothing written while refused";
    page.latency = "10";
    page.lossTolerance = 1;
    page.disableTimeline = false;
    page.downloadCodec = false;
    EXPECT_TRUE(leaveClipPage(page, store).accepted);
    EXPECT_EQ(store.text(key::kLatency, ""), "10");
    EXPECT_EQ(store.text(key::kLossTolerance, ""), "1");
    EXPECT_EQ(store.text(key::kSynchronized, ""), "Yes");
    EXPECT_EQ(store.text(key::kDownloadCodec, ""), "No");
    EXPECT_EQ(store.text(key::kResample, ""), "Yes");
}

TEST(LocalPageAndStartPage, RoundTrip)
{
    MemorySettings store;
    const LocalPageState page = readLocalPage(store);
    EXPECT_FALSE(page.disableLocal);
    EXPECT_TRUE(page.bestPick);
    EXPECT_FALSE(page.tooltipsOff);
    // The values stand for local playback disabled, best pick off and tooltips off, each the
    // opposite of its default. Note that the local playback key holds "1" when playback is
    // disabled.
    leaveLocalPage({true, false, true}, store);
    EXPECT_EQ(store.text(key::kLocalPlayback, ""), "1");
    EXPECT_EQ(store.text(key::kLocalBestPick, ""), "0");
    EXPECT_EQ(store.text(key::kTooltipsOff, ""), "1");
    EXPECT_EQ(settingsStartPage(store), 0);
    // Only 0 to 4 count as start pages. A number outside is not moved to the nearest page but
    // falls back to the first: 5 gives 0, not 4.
    for (auto [stored, page] : {std::pair{"4", 4}, std::pair{"5", 0}, std::pair{"-1", 0}, std::pair{"3", 3}}) {
        store.write(key::kStartPage, stored);
        EXPECT_EQ(settingsStartPage(store), page) << stored;
    }
}

TEST(ClipInfoTexts, PlayTimeAndTotals)
{
    EXPECT_EQ(playTimeText(false, 59), "59 sec");
    EXPECT_EQ(playTimeText(false, 61), "1 min 1 sec");
    // 3700 seconds are 3600 + 60 + 40. The word "hours" stays plural for one hour, and parts that
    // would lead with zero are left out, as with 59 seconds.
    EXPECT_EQ(playTimeText(false, 3700), "1 hours 1 min 40 sec");
    EXPECT_EQ(playTimeText(true, 3700), "N/A (Live Feed)");

    // A packetized clip already counts packets, so its 40 is used as it is and the packet size is
    // ignored. A planar clip has to be divided: 22400 bytes in packets of 560 give 40, and a
    // packet size of 0 gives 0 instead of a division by zero.
    mcifw::ClipParameters packetized{24, 0, 280, 600, 560, 40};
    EXPECT_EQ(totalPackets(packetized, 0), 40u);
    mcifw::ClipParameters planar{24, mcifw::kClipFlagPlanar, 0, 0, 1, 22400};
    EXPECT_EQ(totalPackets(planar, 560), 40u);
    EXPECT_EQ(totalPackets(planar, 0), 0u);
    // A count of zero reads as not available, the same as no count at all.
    EXPECT_EQ(countText(0u), "N/A");
    EXPECT_EQ(countText(std::nullopt), "N/A");
    EXPECT_EQ(countText(38u), "38");
}

TEST(ClipInfoTexts, TechnicalInfoListsItemsServerClipTransportAndFormat)
{
    TechnicalInfo info;
    info.items = {{"ICOP", "(c) us"}, {"INAM", "Wire"}, {"IXYZ", "odd"}};
    info.server = "127.0.0.1";
    info.port = 5483;
    info.file = "clips/wire.tqa";
    info.version = 3;
    info.clip = mcifw::ClipParameters{24, 0, 280, 600, 560, 40};
    info.format = {1, 1, 11025, 22050, 2, 16, 0};
    info.udpPort = 13042;
    info.formatTagName = "PCM";
    const std::string text = technicalInfoText(info);
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the text. Known item ids get a readable label, while an unknown one such as
    // IXYZ is its own label.
    EXPECT_EQ(text.rfind("Copyright:\r\n(c) us\r\nIXYZ:\r\nodd\r\n\r\nGeneral Technical Information:\r\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find("Wire"), std::string::npos) << "the name is on the statistics page only";
    // The bit rate is rounded down to whole bytes before it is turned into bits: 590 * 11025 / 280
    // is 23231.25, and 23231 * 8 gives 185848. Multiplying by 8 first would give 185850 and fail
    // here.
    for (const char* line :
         {"Server:\t\t127.0.0.1\r\n", "Port:\t\t5483\r\n", "File:\t\tclips/wire.tqa\r\n", "Version:\t\t3\r\n",
          // (560 + 30) bytes per 280 samples at 11025 Hz.
          "Bitrate\t\t185848 bits/sec\r\n", "Packetized format\r\n", "Samples/packet:\t280\r\n",
          "Average packet:\t590\r\n", "Audio type:\tprerecorded clip\r\n", "RTP framing:\toptional\r\n",
          "Transport: \tUDP\r\nPort:\t\t13042\r\n", "Unicast:\t\tavailable\r\n", "Format tag:\t1\r\n",
          "Format name:\tPCM\r\n", "Sample rate:\t11025\r\n", "Extra bytes:\t0\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Attributes:"), std::string::npos) << "left out when the ACM has no description";

    info.multicastInUse = true;
    // On a little-endian machine this number lies in memory as EF FF 2A 2A, which are the address
    // bytes in the order they are printed.
    info.multicastGroup = 0x2A2AFFEF;  // 239.255.42.42 in network order
    info.multicastPort = 24242;
    info.unicastNotAvailable = true;
    info.live = true;
    const std::string multicast = technicalInfoText(info);
    EXPECT_NE(multicast.find("Transport: \tMulticast IP\r\nMulticast port:\t24242\r\nMulticast group:\t239.255.42.42\r\n"),
              std::string::npos);
    EXPECT_NE(multicast.find("Unicast:\t\tnot available\r\n"), std::string::npos);
    EXPECT_NE(multicast.find("Audio type:\tlive feed\r\n"), std::string::npos);
}

TEST(ClipInfoTexts, ServerTextsAreCutToTheirLineBuffer)
{
    TechnicalInfo info;
    info.server = std::string(4000, 's');
    info.items = {{"ICMT", std::string(3000, 'c')}};
    const std::string text = technicalInfoText(info);
    const auto server = text.find("Server:\t\t");
    ASSERT_NE(server, std::string::npos);
    const auto serverEnd = text.find("Port:", server);
    // The limit covers the label too: of the 511 characters "Server:" and its two tabs take 9, so
    // at most 502 of the 4000 are left.
    EXPECT_EQ(serverEnd - server, kInfoLineBytes - 1) << "one 512-byte line, its end cut";
    // No run of 512 is left from the 3000 characters, so item texts are cut to the same buffer.
    EXPECT_EQ(text.find(std::string(kInfoLineBytes, 'c')), std::string::npos);
}

}  // namespace
