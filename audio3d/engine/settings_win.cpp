// Registry settings of the 3D-audio library under HKLM. Every use reads the
// key again; missing or out-of-range values get their defaults, and the
// output group writes its repairs back.
#include <windows.h>

#include <mmsystem.h>

#include <cstring>

#include "settings.h"

namespace ambio {

namespace {

// A missing value becomes the fallback, while one outside the inclusive limits moves to the nearer
// limit. For Buffersize, missing gives 120, 5 gives 10 and 500 gives 400.
struct NumberRule {
    const char* name;
    std::uint32_t fallback;
    std::uint32_t low;
    std::uint32_t high;
};

constexpr NumberRule kNumWaveBuffers{"NumWaveBuffers", 3, 2, 7};
constexpr NumberRule kPeripheral{"Peripheral", 0, 0, 1};
constexpr NumberRule kBufferSize{"Buffersize", 120, 10, 400};
constexpr NumberRule kDebugLevel{"Debug Level", 0, 0, 6};
// These limits admit every 32-bit number; the real upper bound is the device count, which
// ReadMediaSettings checks at run time.
constexpr NumberRule kMidiId{"MidiID", 0xFFFFFFFFu, 0, 0xFFFFFFFFu};
constexpr NumberRule kNoKvq{"NOKVQ", 0, 0, 1};
constexpr NumberRule kCacheTime{"Cache Time", 3, 1, 0xFFFFFFFFu};
constexpr NumberRule kDeviceFormat{"Device Format", 11, 0, 15};
constexpr NumberRule kTrayEnabled{"Tray Enabled", 1, 0, 1};
constexpr NumberRule kSpeakerHelp{"Speaker Help", 0, 0, 0xFFFFFFFFu};
constexpr NumberRule kClip{"Clip", 1, 0, 1};
constexpr NumberRule kTrue3D{"True 3D", 0, 0, 1};

constexpr const char* kDeviceType = "Device Type";
constexpr const char* kDefaultDeviceType = "directsound";
constexpr const char* kToolPath = "AMBIOTOOLPATH";
constexpr const char* kData = "Data";
constexpr const char* kDefaultData = "ambiodata.dll";

// The key, opened (or created) with full access for one function call.
class SettingsKey {
public:
    // Full access is requested even for reading, so a process without write rights to the key gets
    // a failed status, and the readers then hand out defaults.
    SettingsKey()
        : status_(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr))
    {
    }
    ~SettingsKey()
    {
        if (status_ == ERROR_SUCCESS)
            RegCloseKey(key_);
    }
    // A copy would close the same handle a second time.
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;

    bool open() const { return status_ == ERROR_SUCCESS; }
    LONG status() const { return status_; }

    // A number lands in a variable that already holds its default; data
    // longer than 32 bits counts as missing. The type is not looked at.
    bool queryNumber(const char* name, std::uint32_t* value) const
    {
        // On entry this is the room available, so longer data fails. Shorter data succeeds and
        // replaces only the low bytes: a stored single byte 5 over a default of 0xFFFFFFFF reads
        // as 0xFFFFFF05.
        DWORD bytes = sizeof *value;
        return RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes) ==
               ERROR_SUCCESS;
    }

    // A text of at most kSettingsTextBytes bytes with its terminating zero,
    // which the stored data may lack.
    bool queryText(const char* name, char* text) const
    {
        DWORD bytes = kSettingsTextBytes;
        if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS)
            return false;
        // The call has set bytes to the stored length, so this looks at the last stored byte.
        if (bytes > 0 && text[bytes - 1] == '\0')
            return true;
        // Unterminated data that fills the buffer leaves no room for the zero: 259 bytes are
        // accepted, 260 are refused.
        if (bytes >= kSettingsTextBytes)
            return false;
        // Data of length zero ends up here as well and counts as a found, empty text.
        text[bytes] = '\0';
        return true;
    }

    bool setNumber(const char* name, std::uint32_t value) const
    {
        const DWORD v = value;
        return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
               ERROR_SUCCESS;
    }

    bool setText(const char* name, const char* text) const
    {
        return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
    }

private:
    // Must stay declared before status_: members are initialised in declaration order, and the
    // initialiser of status_ stores the handle here. In the other order the null would overwrite
    // the open handle.
    HKEY key_ = nullptr;
    LONG status_;
};

void copyText(char* to, const char* from)
{
    // strncpy adds no zero when the source fills the space, hence the next line. It also pads with
    // zeros to the end, so the target must really have kSettingsTextBytes bytes.
    std::strncpy(to, from, kSettingsTextBytes - 1);
    to[kSettingsTextBytes - 1] = '\0';
}

// Repairs one number into its range; true when it had to.
bool repair(const NumberRule& rule, std::uint32_t* value, bool found)
{
    // Tested first, because a failed query may have left the variable with unusable contents.
    if (!found) {
        *value = rule.fallback;
        return true;
    }
    if (*value < rule.low) {
        *value = rule.low;
        return true;
    }
    if (*value > rule.high) {
        *value = rule.high;
        return true;
    }
    return false;
}

// Reads and repairs a number; false when the repair should be written back.
bool readNumber(const SettingsKey& key, const NumberRule& rule, std::uint32_t* value)
{
    *value = rule.fallback;
    // The handle is queried only when the key is open; otherwise the value counts as missing and
    // gets the fallback.
    const bool found = key.open() && key.queryNumber(rule.name, value);
    return !repair(rule, value, found);
}

void defaultToolPath(char* path)
{
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    path[0] = '\0';
    // Zero means failure, and a length of MAX_PATH or more means the directory did not fit. The
    // path then stays empty.
    if (length == 0 || length >= MAX_PATH)
        return;
    // The directory has at most 259 characters and the appended name 14, so with the terminating
    // zero 274 bytes are needed.
    char candidate[MAX_PATH + 16];
    std::strcpy(candidate, directory);
    std::strcat(candidate, "\\ambiotool.exe");
    // The candidate is handed out only if it fits the caller's buffer and exists on disk;
    // otherwise the caller gets an empty text.
    if (std::strlen(candidate) < kSettingsTextBytes &&
        GetFileAttributesA(candidate) != INVALID_FILE_ATTRIBUTES)
        std::strcpy(path, candidate);
}

bool isDeviceType(const char* text)
{
    // Case is ignored, so "WAVE" passes and is returned as it was stored.
    return lstrcmpiA(text, "wave") == 0 || lstrcmpiA(text, kDefaultDeviceType) == 0;
}

}  // namespace

std::int32_t ReadOutputSettings(char* deviceType, std::uint32_t* numWaveBuffers,
                                std::uint32_t* peripheral, std::uint32_t* bufferSize,
                                char* toolPath, std::uint32_t* debugLevel)
{
    // Stays open during the whole call; each repair below goes through WriteOutputSettings, which
    // opens the key again for itself.
    const SettingsKey key;
    const bool writable = key.open();
    if (deviceType) {
        copyText(deviceType, kDefaultDeviceType);
        if (!writable || !key.queryText(kDeviceType, deviceType) || !isDeviceType(deviceType)) {
            // The query may have put an unknown type into the buffer, so the default has to be
            // copied again before it is returned and stored.
            copyText(deviceType, kDefaultDeviceType);
            if (writable)
                WriteOutputSettings(deviceType, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Passing null for the other settings leaves their stored values alone. readNumber also
    // returns false when the key is closed, hence the separate test of writable.
    if (numWaveBuffers && !readNumber(key, kNumWaveBuffers, numWaveBuffers) && writable)
        WriteOutputSettings(nullptr, numWaveBuffers, nullptr, nullptr, nullptr, nullptr);
    if (peripheral && !readNumber(key, kPeripheral, peripheral) && writable)
        WriteOutputSettings(nullptr, nullptr, peripheral, nullptr, nullptr, nullptr);
    if (bufferSize && !readNumber(key, kBufferSize, bufferSize) && writable)
        WriteOutputSettings(nullptr, nullptr, nullptr, bufferSize, nullptr, nullptr);
    if (debugLevel && !readNumber(key, kDebugLevel, debugLevel) && writable)
        WriteOutputSettings(nullptr, nullptr, nullptr, nullptr, nullptr, debugLevel);
    // A stored text is taken without checking that the file exists. An empty default is written
    // back too, and later calls accept it as found, so the search is not repeated.
    if (toolPath && (!writable || !key.queryText(kToolPath, toolPath))) {
        defaultToolPath(toolPath);
        if (writable)
            WriteOutputSettings(nullptr, nullptr, nullptr, nullptr, toolPath, nullptr);
    }
    return key.status();
}

std::int32_t ReadMediaSettings(std::uint32_t* midiId, std::uint32_t* noKvq, std::uint32_t* cacheTime,
                               std::uint32_t* deviceFormat, std::uint32_t* trayEnabled)
{
    const SettingsKey key;
    if (midiId) {
        // The result is ignored in this function: repairs reach the caller's variable but not the
        // registry.
        readNumber(key, kMidiId, midiId);
        // Device numbers start at zero, so with two devices 1 is kept and 2 becomes the fallback.
        // With no devices every number does.
        if (*midiId >= midiOutGetNumDevs())
            *midiId = kMidiId.fallback;
    }
    if (noKvq)
        readNumber(key, kNoKvq, noKvq);
    if (cacheTime)
        readNumber(key, kCacheTime, cacheTime);
    if (deviceFormat)
        readNumber(key, kDeviceFormat, deviceFormat);
    if (trayEnabled)
        readNumber(key, kTrayEnabled, trayEnabled);
    return key.status();
}

std::int32_t WriteOutputSettings(const char* deviceType, const std::uint32_t* numWaveBuffers,
                                 const std::uint32_t* peripheral, const std::uint32_t* bufferSize,
                                 const char* toolPath, const std::uint32_t* debugLevel)
{
    const SettingsKey key;
    if (!key.open())
        return key.status();
    // In this order; the first write that fails ends the call.
    (void)((!deviceType || key.setText(kDeviceType, deviceType)) &&
           (!numWaveBuffers || key.setNumber(kNumWaveBuffers.name, *numWaveBuffers)) &&
           (!peripheral || key.setNumber(kPeripheral.name, *peripheral)) &&
           (!debugLevel || key.setNumber(kDebugLevel.name, *debugLevel)) &&
           (!bufferSize || key.setNumber(kBufferSize.name, *bufferSize)) &&
           (!toolPath || key.setText(kToolPath, toolPath)));
    return key.status();
}

std::int32_t WriteRegistryDefaults(std::uint32_t cpuFamily, std::uint32_t cpuClockMHz)
{
    const SettingsKey key;
    if (!key.open())
        return key.status();
    // Only the success of the query counts, so a stored number outside its limits is not missing
    // and stays as it is.
    const auto missingNumber = [&key](const NumberRule& rule) {
        std::uint32_t v;
        return !key.queryNumber(rule.name, &v);
    };
    // True for a value already present, so the chain below goes on; only a failed write stops it.
    const auto defaultNumber = [&](const NumberRule& rule) {
        return !missingNumber(rule) || key.setNumber(rule.name, rule.fallback);
    };
    // Receives the stored name merely to find out whether there is one.
    char text[kSettingsTextBytes];
    (void)(defaultNumber(kMidiId) && defaultNumber(kSpeakerHelp) && defaultNumber(kNoKvq) &&
           defaultNumber(kCacheTime) && defaultNumber(kTrayEnabled) && defaultNumber(kDeviceFormat) &&
           (key.queryText(kData, text) || key.setText(kData, kDefaultData)) &&
           key.setNumber(kTrue3D.name, True3DForProcessor(cpuFamily, cpuClockMHz)) &&
           key.setNumber(kClip.name, 1));
    return key.status();
}

std::int32_t ReadDataLibraryName(char* text)
{
    const SettingsKey key;
    // The default name is not supplied here: a missing or unreadable value gives an empty text.
    if (text && (!key.open() || !key.queryText(kData, text)))
        text[0] = '\0';
    return key.status();
}

std::int32_t ReadClipSetting(std::uint32_t* value)
{
    const SettingsKey key;
    // The variable is set even if the key cannot be opened: it then holds 1, and the returned
    // status tells of the failure.
    if (value)
        readNumber(key, kClip, value);
    return key.status();
}

std::int32_t ReadTrue3DSetting(std::uint32_t* value)
{
    const SettingsKey key;
    if (value)
        readNumber(key, kTrue3D, value);
    return key.status();
}

}  // namespace ambio
