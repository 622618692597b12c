// Settings helpers (see settingsstore.h).
#include "settingsstore.h"

#include "profile.h"

namespace mcistream {

// Answers settings queries from a map in memory, imitating a profile read: text is cut to a buffer
// size and numbers take their leading digits.
bool settingIs(const SettingsStore& store, std::string_view key, std::string_view fallback, std::string_view value)
{
    return equalNoCase(store.text(key, fallback, 64), value);
}

std::string MemorySettings::text(std::string_view key, std::string_view fallback, std::size_t capacity) const
{
    const auto it = values_.find(std::string(key));
    std::string value(it == values_.end() ? fallback : std::string_view(it->second));
    // One place is kept for a terminator: capacity 64 leaves at most 63 characters, and 0 means no
    // cut.
    if (capacity > 0 && value.size() >= capacity)
        value.resize(capacity - 1);
    return value;
}

long MemorySettings::integer(std::string_view key, long fallback) const
{
    const auto it = values_.find(std::string(key));
    if (it == values_.end())
        return fallback;
    const std::string& v = it->second;
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        ++i;
    // Stored text without a digit after the optional sign reads as 0; the fallback serves missing
    // keys only.
    if (i >= v.size() || v[i] < '0' || v[i] > '9')
        return 0;
    return readDecimal(v);
}

void MemorySettings::write(std::string_view key, std::string_view value) { values_[std::string(key)] = value; }

}  // namespace mcistream
