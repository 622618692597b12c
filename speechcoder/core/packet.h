// Packet format: the class of a packet by its first byte, the fields of a
// speech frame in either form, and the mixed-radix pulse index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tables.h"

namespace kv62 {

constexpr int kLongFrameBytes = 16;
constexpr int kShortFrameBytes = 14;
constexpr int kSilenceBytes = 2;

enum class PacketClass { ShortFrame, LongFrame, Dtmf, Erased, Silence, Invalid };

struct PacketInfo {
    PacketClass kind;
    int bytes;      // consumed by the decoder
    int dtmfDigit;  // for Dtmf packets
};

PacketInfo classifyPacket(uint8_t first);

struct SubframeFields {
    uint32_t lagCode = 0;    // subframe 0: lag - 15 (7 bits); subframe 1: lag - lag0 + 2 (2 bits)
    uint32_t tapIndex = 0;   // pitch-tap codebook entry
    uint32_t pulseIndex = 0; // 31-bit mixed-radix pulse index

    bool operator==(const SubframeFields&) const = default;
};

struct FrameFields {
    std::array<uint8_t, kLsfSections> lsf{};
    std::array<SubframeFields, 2> sub{};

    bool operator==(const FrameFields&) const = default;
};

// The encoder's form: header 010 and the parity fields.
void writeLongFrame(const FrameFields& fields, std::span<uint8_t, kLongFrameBytes> out);
// The short form, header 00 and no parity.
void writeShortFrame(const FrameFields& fields, std::span<uint8_t, kShortFrameBytes> out);
// Reads a frame of the form its header names; parity is not checked.
FrameFields readFrame(std::span<const uint8_t> packet);

// One pulse of a track: position within the subframe and sign.
struct Pulse {
    int position;
    int sign;
};

struct PulseCode {
    int gainIndex = 0;                           // 0..24
    std::array<int, kTrackCount> digits{};       // per track, 0 = no pulse
};

uint32_t packPulseIndex(const PulseCode& code);
PulseCode unpackPulseIndex(uint32_t index);
// Digit of track t for a pulse (sign +1 or -1) at a position of that track.
int pulseDigit(int position, int sign);
// The pulse a track digit stands for; digits beyond 20 (only a corrupt index
// has them) stand for no pulse, as 0 does.
std::optional<Pulse> pulseOfDigit(int track, int digit);

} // namespace kv62
