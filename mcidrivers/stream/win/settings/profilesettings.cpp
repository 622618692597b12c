// WIN.INI settings (see profilesettings.h).
#include "profilesettings.h"

#include <windows.h>

#include <vector>

// Reads and writes one WIN.INI section, copying every view into a string first because the profile
// calls need terminated text.
std::string ProfileSettings::text(std::string_view key, std::string_view fallback, std::size_t capacity) const
{
    std::vector<char> buffer(capacity ? capacity : 1);
    const std::string k(key), f(fallback);
    GetProfileStringA(mcistream::kSettingsSection, k.c_str(), f.c_str(), buffer.data(),
                      static_cast<DWORD>(buffer.size()));
    return buffer.data();
}

long ProfileSettings::integer(std::string_view key, long fallback) const
{
    const std::string k(key);
    // The call returns an unsigned value: a stored -1 arrives as 4294967295, and the cast to int
    // makes it -1 again.
    return static_cast<long>(static_cast<int>(GetProfileIntA(mcistream::kSettingsSection, k.c_str(), static_cast<INT>(fallback))));
}

void ProfileSettings::write(std::string_view key, std::string_view value)
{
    const std::string k(key), v(value);
    WriteProfileStringA(mcistream::kSettingsSection, k.c_str(), v.c_str());
}
