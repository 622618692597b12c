// The settings pages' logic (see settingspages.h).
#include "settingspages.h"

#include "profile.h"
#include "settingsids.h"

namespace mcistream {
namespace {

// Moves settings between the store and the state of each settings page. A page has a default, a
// read function that replaces unusable stored values, and a leave function that validates and
// writes. Where a leave function validates, it does so before its first write, so a refused page
// leaves the store unchanged. A refusal names the control at fault and may carry a replacement
// text for it.
const char* oneZero(bool on) { return on ? "1" : "0"; }
const char* yesNo(bool on) { return on ? "Yes" : "No"; }

// An empty replacement means there is no value to suggest, as for the bandwidth and the proxy.
LeaveResult refuse(int field, std::string replacement = {}) { return {false, {field, std::move(replacement)}}; }

}  // namespace

int settingsStartPage(const SettingsStore& store)
{
    const long page = store.integer(key::kStartPage, 0);
    // A stored page number outside 0 to kPageCount - 1 falls back to the first page.
    return page >= 0 && page < kPageCount ? static_cast<int>(page) : 0;
}

BandwidthPageState defaultBandwidthPage() { return {}; }

BandwidthPageState readBandwidthPage(const SettingsStore& store)
{
    BandwidthPageState page;
    const std::string value = store.text(key::kBandwidth, "-1");
    // -1 stands for no bandwidth set, both as the default and when stored, and leaves the page at
    // its defaults.
    if (readDecimal(value) == -1)
        return page;
    // Compares texts, not numbers, so a value written differently from the listed choice ends up
    // as custom.
    for (std::size_t i = 0; i < kBandwidthChoices.size(); ++i)
        if (value == kBandwidthChoices[i]) {
            page.choice = static_cast<int>(i);
            return page;
        }
    page.custom = true;
    // Keeps the stored text as it is, so leaving the page unchanged writes the same text back.
    page.customText = value;
    return page;
}

// Without custom, choice indexes the table unchecked and must be a valid position in
// kBandwidthChoices.
std::string bandwidthLabel(const BandwidthPageState& page)
{
    return (page.custom ? page.customText : std::string(kBandwidthChoices[page.choice])) + " baud";
}

LeaveResult leaveBandwidthPage(const BandwidthPageState& page, SettingsStore& store)
{
    // Negative numbers are refused, which also keeps a custom entry from being stored as the -1
    // that means unset. Zero is accepted.
    if (page.custom && readDecimal(page.customText) < 0)
        return refuse(IDC_BANDWIDTH_EDIT);
    store.write(key::kBandwidth, page.custom ? page.customText : std::string(kBandwidthChoices[page.choice]));
    return {};
}

ConnectionPageState defaultConnectionPage() { return {}; }

ConnectionPageState readConnectionPage(const SettingsStore& store)
{
    ConnectionPageState page;
    page.tcp = settingIs(store, key::kTransport, "UDP", "TCP");
    page.rtp = store.integer(key::kRtp, 0) != 0;
    page.multicast = store.integer(key::kMulticast, 1) != 0;
    const std::string base = store.text(key::kUdpPort, "-1");
    // A port below 1, including the -1 used when none is stored, shows as 13000. Otherwise the
    // stored text is shown unchanged. The range below works the same way with 100.
    page.basePort = readDecimal(base) < 1 ? "13000" : base;
    const std::string range = store.text(key::kUdpPortRange, "-1");
    page.portRange = readDecimal(range) < 1 ? "100" : range;
    return page;
}

LeaveResult leaveConnectionPage(const ConnectionPageState& page, SettingsStore& store)
{
    const long range = readDecimal(page.portRange);
    // Refusals offer the nearest limit: 0 is answered with "1" and 250 with "100". Nothing has
    // been written at this point.
    if (range < 1)
        return refuse(IDC_UDP_RANGE, "1");
    if (range > 100)
        return refuse(IDC_UDP_RANGE, "100");
    if (!page.portRange.empty())
        store.write(key::kUdpPortRange, page.portRange);
    // An empty base port keeps whatever the store already holds.
    if (!page.basePort.empty())
        store.write(key::kUdpPort, page.basePort);
    store.write(key::kRtp, oneZero(page.rtp));
    store.write(key::kMulticast, oneZero(page.multicast));
    store.write(key::kTransport, page.tcp ? "TCP" : "UDP");
    return {};
}

ProxyPageState defaultProxyPage() { return {}; }

ProxyPageState readProxyPage(const SettingsStore& store)
{
    ProxyPageState page;
    page.enabled = store.integer(key::kProxy, 0) != 0;
    page.server = store.text(key::kProxyServer, "", 128);
    page.port = store.text(key::kProxyPort, "", 64);
    return page;
}

LeaveResult leaveProxyPage(const ProxyPageState& page, SettingsStore& store)
{
    // Name and port are required only while the proxy is enabled. A disabled proxy is saved as
    // entered, so its details are still there when it is turned on again.
    if (page.enabled && (page.server.empty() || readDecimal(page.port) <= 0))
        return refuse(IDC_PROXY_NAME);
    store.write(key::kProxy, oneZero(page.enabled));
    store.write(key::kProxyServer, page.server);
    store.write(key::kProxyPort, page.port);
    return {};
}

ClipPageState defaultClipPage() { return {}; }

ClipPageState readClipPage(const SettingsStore& store)
{
    ClipPageState page;
    const long tolerance = store.integer(key::kLossTolerance, 0);
    // Only 1 and 2 are kept; any other stored number becomes 0.
    page.lossTolerance = tolerance == 1 || tolerance == 2 ? static_cast<int>(tolerance) : 0;
    const long latency = store.integer(key::kLatency, 2);
    // Zero and negative values become "2". The upper limit is applied only on leaving: a stored 15
    // is shown as 15 and then refused with "10".
    page.latency = latency > 0 ? std::to_string(latency) : "2";
    page.downloadCodec = settingIs(store, key::kDownloadCodec, "YES", "YES");
    // The store holds the positive setting and the page its opposite, so the value is inverted
    // here and again in leaveClipPage(). Both must change together.
    page.disableTimeline = !settingIs(store, key::kSynchronized, "YES", "YES");
    page.resample = settingIs(store, key::kResample, "NO", "YES");
    return page;
}

LeaveResult leaveClipPage(const ClipPageState& page, SettingsStore& store)
{
    // Latency must lie between 1 and 10, and is checked before any of the page's settings are
    // written.
    const long latency = readDecimal(page.latency);
    if (latency < 1)
        return refuse(IDC_LATENCY, "1");
    if (latency > 10)
        return refuse(IDC_LATENCY, "10");
    if (!page.latency.empty())
        store.write(key::kLatency, page.latency);
    store.write(key::kLossTolerance, std::to_string(page.lossTolerance));
    store.write(key::kResample, yesNo(page.resample));
    store.write(key::kDownloadCodec, yesNo(page.downloadCodec));
    store.write(key::kSynchronized, yesNo(!page.disableTimeline));
    return {};
}

LocalPageState defaultLocalPage() { return {}; }

LocalPageState readLocalPage(const SettingsStore& store)
{
    LocalPageState page;
    // The stored value is a disabling flag in spite of its key's name: nonzero turns local
    // playback off, and the default of 0 leaves it on.
    page.disableLocal = readDecimal(store.text(key::kLocalPlayback, "0")) != 0;
    page.bestPick = readDecimal(store.text(key::kLocalBestPick, "1")) != 0;
    page.tooltipsOff = readDecimal(store.text(key::kTooltipsOff, "0")) != 0;
    return page;
}

// The page holds only switches, so there is nothing to validate and leaving it is not refused.
LeaveResult leaveLocalPage(const LocalPageState& page, SettingsStore& store)
{
    store.write(key::kTooltipsOff, oneZero(page.tooltipsOff));
    store.write(key::kLocalPlayback, oneZero(page.disableLocal));
    store.write(key::kLocalBestPick, oneZero(page.bestPick));
    return {};
}

}  // namespace mcistream
