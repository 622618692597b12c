// Reads back what a test process played through waveOut: the harness routes
// the default audio device into files named after the running test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mmtest {

struct Capture {
    unsigned rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    std::string format;  // e.g. "S16_LE", "U8"
    std::vector<std::uint8_t> bytes;
};

// Base name (a Windows path) of this process's captures, or empty when the
// process does not run under the harness.
std::string captureBase();

// Every capture file of this process, in name order. A device opened twice
// with one format appends to one file.
std::vector<Capture> readCaptures();

// Removes this process's capture files, so a test starts from nothing.
void clearCaptures();

}  // namespace mmtest
