// What the sample clients of the MCI drivers share: a tune to play, the
// driver registered beside the program as an installer would, and MCI string
// commands whose failures are printed.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Notes of `noteSamples` each, each fading out: 16-bit mono PCM at `rate`.
std::vector<std::uint8_t> FadingNotes(std::initializer_list<double> frequencies, unsigned rate, unsigned noteSamples);

// The folder of this program.
std::string ProgramFolder();

// Maps the device type to `dll` (and, when given, the extension to the type).
bool RegisterMciDriver(const char* deviceType, const std::string& dll, const char* extension);

// One MCI command string; its reply lands in reply(). Failures are printed
// with the program's name.
class MciCommands {
public:
    explicit MciCommands(const char* program) : program_(program) {}
    bool operator()(const std::string& command);
    const char* reply() const { return reply_; }

private:
    const char* program_;
    char reply_[128] = "";
};
