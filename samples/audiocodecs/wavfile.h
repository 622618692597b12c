// Minimal RIFF WAVE writer for the sample's outputs.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes `data` with the format record as it stands (16 bytes for PCM, else
// 18 plus its extra bytes). Returns false when the file cannot be written.
bool writeWav(const std::string& path, const WAVEFORMATEX& format, const std::vector<std::uint8_t>& data);

WAVEFORMATEX pcmFormat(DWORD rate, WORD channels);
