// The MCI sample clients' shared pieces (see mcisample.h).
#include "mcisample.h"

#include <cmath>
#include <cstdio>

// The notes follow one another without a gap. Each restarts its sine at phase zero, and the result
// holds two bytes per sample.
std::vector<std::uint8_t> FadingNotes(std::initializer_list<double> frequencies, unsigned rate, unsigned noteSamples)
{
    std::vector<std::uint8_t> pcm;
    for (double f : frequencies)
        for (unsigned i = 0; i < noteSamples; ++i) {
            // Falls linearly from 1 towards 0: four samples per note give 1, 0.75, 0.5 and 0.25.
            // The peak of 12000 therefore stays well inside 16 bits.
            const double envelope = 1.0 - static_cast<double>(i) / noteSamples;
            const auto s = static_cast<std::int16_t>(12000 * envelope * std::sin(2 * 3.141592653589793 * f * i / rate));
            // Low byte first, the order of 16-bit PCM on Windows: -2 is stored as FE FF.
            pcm.push_back(static_cast<std::uint8_t>(s));
            pcm.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return pcm;
}

std::string ProgramFolder()
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    const std::string path = exe;
    // The result has no trailing backslash, so callers add their own.
    return path.substr(0, path.find_last_of('\\'));
}

namespace {

bool SetValue(const char* key, const char* name, const std::string& value)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value includes its terminating null, hence the extra byte.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return true;
}

}  // namespace

bool RegisterMciDriver(const char* deviceType, const std::string& dll, const char* extension)
{
    // The extension names the device type and the type names the DLL, so the type is written first
    // and a failure there leaves the extension alone.
    return SetValue("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI", deviceType, dll) &&
           (!extension ||
            SetValue("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions", extension, deviceType));
}

bool MciCommands::operator()(const std::string& command)
{
    // Emptied first, so that reply() does not show the previous command's answer after a failure.
    reply_[0] = 0;
    const MCIERROR r = mciSendStringA(command.c_str(), reply_, sizeof reply_, nullptr);
    if (r) {
        char text[256] = "";
        mciGetErrorStringA(r, text, sizeof text);
        std::printf("%s: \"%s\" failed: %lu %s\n", program_, command.c_str(), static_cast<unsigned long>(r), text);
    }
    return r == 0;
}
