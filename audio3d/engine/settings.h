// Settings of the 3D-audio library: the values of one machine-wide registry
// key, read with repair of what is missing or out of range. Each function
// opens the key, handles the values whose pointers are given, closes it and
// returns the result of opening the key (0 on success).
#pragma once

#include <cstdint>

#include "renderengine.h"

namespace ambio {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Aldex\\Ambiophony\\2.0";
inline constexpr std::uint32_t kSettingsTextBytes = 260;

// Texts are buffers of kSettingsTextBytes bytes.
std::int32_t ReadOutputSettings(char* deviceType, std::uint32_t* numWaveBuffers,
                                std::uint32_t* peripheral, std::uint32_t* bufferSize,
                                char* toolPath, std::uint32_t* debugLevel);
std::int32_t ReadMediaSettings(std::uint32_t* midiId, std::uint32_t* noKvq,
                               std::uint32_t* cacheTime, std::uint32_t* deviceFormat,
                               std::uint32_t* trayEnabled);
std::int32_t WriteOutputSettings(const char* deviceType, const std::uint32_t* numWaveBuffers,
                                 const std::uint32_t* peripheral, const std::uint32_t* bufferSize,
                                 const char* toolPath, const std::uint32_t* debugLevel);
// Registration: the media defaults where missing, then "True 3D" from the
// processor (identified by the caller) and "Clip", always.
std::int32_t WriteRegistryDefaults(std::uint32_t cpuFamily, std::uint32_t cpuClockMHz);
std::int32_t ReadDataLibraryName(char* text);
std::int32_t ReadClipSetting(std::uint32_t* value);
std::int32_t ReadTrue3DSetting(std::uint32_t* value);

// "True 3D" needs more than a 486 or a Pentium below 95 MHz.
inline std::uint32_t True3DForProcessor(std::uint32_t family, std::uint32_t clockMHz)
{
    return family <= 4 || (family == 5 && clockMHz < 95) ? 0 : 1;
}

// The engine's view of the key.
class RegistryEngineSettings final : public EngineSettings {
public:
    void ReadClipSetting(std::uint32_t* value) const override { ambio::ReadClipSetting(value); }
    void ReadTrue3DSetting(std::uint32_t* value) const override { ambio::ReadTrue3DSetting(value); }
};

}  // namespace ambio
