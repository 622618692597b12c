// The user's settings: the WIN.INI section "mcistream" behind a small
// interface, so that the pages' reading, validation and writing run without
// the platform. The key names live here once.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace mcistream {

inline constexpr char kSettingsSection[] = "mcistream";

namespace key {
inline constexpr char kProxy[] = "Proxy";
inline constexpr char kProxyServer[] = "Proxy Server";
inline constexpr char kProxyPort[] = "Proxy Port";
inline constexpr char kMulticast[] = "Multicast";
inline constexpr char kRtp[] = "RTP";
inline constexpr char kUdpPort[] = "UDP port";
inline constexpr char kUdpPortRange[] = "UDP port range";
inline constexpr char kTransport[] = "Transport";
inline constexpr char kDataTimeout[] = "DataTimeout";
inline constexpr char kSynchronized[] = "Synchronized Multimedia";
inline constexpr char kLatency[] = "latency";
inline constexpr char kLossTolerance[] = "Loss Tolerance";
inline constexpr char kResample[] = "ResampleNon11x";
inline constexpr char kDownloadCodec[] = "Download Codec";
inline constexpr char kBandwidth[] = "bandwidth";
inline constexpr char kStartPage[] = "SettingsStartPage";
inline constexpr char kLocalPlayback[] = "LocalPlayback";
inline constexpr char kLocalBestPick[] = "LocalBestPick";
inline constexpr char kTooltipsOff[] = "TooltipsOff";
inline constexpr char kVolume[] = "volume";
}  // namespace key

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The value cut to `capacity` - 1 characters, as a profile read would.
    virtual std::string text(std::string_view key, std::string_view fallback, std::size_t capacity = 256) const = 0;
    // The profile's integer reading (leading digits with a sign; else the fallback).
    virtual long integer(std::string_view key, long fallback) const = 0;
    virtual void write(std::string_view key, std::string_view value) = 0;
};

// Case-insensitive compare of an upper-cased setting.
bool settingIs(const SettingsStore& store, std::string_view key, std::string_view fallback, std::string_view value);

// Settings in memory, for tests and for code that has no WIN.INI.
class MemorySettings : public SettingsStore {
public:
    std::string text(std::string_view key, std::string_view fallback, std::size_t capacity = 256) const override;
    long integer(std::string_view key, long fallback) const override;
    void write(std::string_view key, std::string_view value) override;
    bool has(std::string_view key) const { return values_.count(std::string(key)) != 0; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace mcistream
