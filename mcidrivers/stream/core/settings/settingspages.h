// The settings sheet's five pages without their dialogs: each page is the
// state of its controls, filled from the settings, reset by "Set Default",
// and checked and written when the page is left. A refused page writes
// nothing; its dialog beeps, puts the focus on the field and stays.
#pragma once

#include <array>
#include <string>

#include "settingsstore.h"

namespace mcistream {

// Page numbers, as "SettingsStartPage" keeps them.
enum SettingsPage { kPageBandwidth = 0, kPageConnection, kPageProxy, kPageClip, kPageLocal, kPageCount };
// The page shown first: the setting when it is a page, else the first.
int settingsStartPage(const SettingsStore& store);

// Why a page refused to be left: the field (a control id of the page) that
// gets the focus and, when not empty, the text put into it.
struct PageRefusal {
    int field = 0;
    std::string replacement;
};
struct LeaveResult {
    bool accepted = true;
    PageRefusal refusal;
};

inline constexpr std::array<const char*, 7> kBandwidthChoices = {"4800",  "9600",  "14400",  "19200",
                                                                 "28800", "64000", "1000000"};
inline constexpr int kBandwidthDefaultChoice = 2;  // "14400"

struct BandwidthPageState {
    int choice = kBandwidthDefaultChoice;  // index into kBandwidthChoices
    bool custom = false;
    std::string customText;
};
BandwidthPageState readBandwidthPage(const SettingsStore& store);
BandwidthPageState defaultBandwidthPage();
// The "Selected bandwidth" line: the active control's text and " baud".
std::string bandwidthLabel(const BandwidthPageState& page);
LeaveResult leaveBandwidthPage(const BandwidthPageState& page, SettingsStore& store);

struct ConnectionPageState {
    std::string basePort = "13000";
    std::string portRange = "100";
    bool rtp = false;
    bool multicast = false;
    bool tcp = false;
};
ConnectionPageState readConnectionPage(const SettingsStore& store);
ConnectionPageState defaultConnectionPage();
LeaveResult leaveConnectionPage(const ConnectionPageState& page, SettingsStore& store);

struct ProxyPageState {
    bool enabled = false;
    std::string server;
    std::string port;
};
ProxyPageState readProxyPage(const SettingsStore& store);
ProxyPageState defaultProxyPage();
LeaveResult leaveProxyPage(const ProxyPageState& page, SettingsStore& store);

struct ClipPageState {
    std::string latency = "2";
    bool disableTimeline = false;
    int lossTolerance = 0;  // 0 High, 1 Moderate, 2 Low
    bool downloadCodec = true;
    bool resample = false;
};
ClipPageState readClipPage(const SettingsStore& store);
ClipPageState defaultClipPage();
LeaveResult leaveClipPage(const ClipPageState& page, SettingsStore& store);

struct LocalPageState {
    bool disableLocal = false;
    bool bestPick = true;
    bool tooltipsOff = false;
};
LocalPageState readLocalPage(const SettingsStore& store);
LocalPageState defaultLocalPage();
LeaveResult leaveLocalPage(const LocalPageState& page, SettingsStore& store);

}  // namespace mcistream
