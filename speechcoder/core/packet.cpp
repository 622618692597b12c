// Packet classes, frame fields and pulse index of speech packets.
#include "packet.h"

#include "bitstream.h"

namespace kv62 {

namespace {

// Sorts packets by the leading bits of their first byte and turns frame fields into packet bits
// and back. Both writers share one field routine, and readFrame takes the same widths in the same
// order, so a change to one side needs the same change to the other. The pulse index is a
// mixed-radix number whose track digits convert to and from pulse positions and signs.
constexpr int kLag0Bits = 7;
constexpr int kLag1Bits = 2;
constexpr int kTapBits = 5;
constexpr int kPulseLowBits = 15;
constexpr int kPulseMiddleBits = 15;
constexpr int kPulseTopBits = 1;
constexpr int kParityFields = 5;
constexpr int kParityBits = 3;

// The widths fill both forms exactly: 29 bits of frequencies and 81 of subframes make 110, so the
// short form has 2 + 110 = 112 bits (14 bytes) and the long one 3 + 15 + 110 = 128 bits (16
// bytes).
void writeFields(BitWriter& w, const FrameFields& f, bool parity)
{
    for (int k = 0; k < kLsfSections; ++k)
        w.put(f.lsf[k], lsfIndexBits(k));
    if (parity)
        for (int i = 0; i < kParityFields; ++i)
            w.put(static_cast<uint32_t>(f.lsf[i] ^ f.lsf[i + 5]), kParityBits);
    for (int j = 0; j < 2; ++j) {
        const SubframeFields& s = f.sub[j];
        w.put(s.lagCode, j == 0 ? kLag0Bits : kLag1Bits);
        w.put(s.tapIndex, kTapBits);
        w.put(s.pulseIndex, kPulseLowBits);
        w.put(s.pulseIndex >> kPulseLowBits, kPulseMiddleBits);
        w.put(s.pulseIndex >> (kPulseLowBits + kPulseMiddleBits), kPulseTopBits);
    }
}

} // namespace

PacketInfo classifyPacket(uint8_t b)
{
    switch (b >> 6) {
    case 0:
        return {PacketClass::ShortFrame, kShortFrameBytes, 0};
    case 2:
        return {PacketClass::Silence, kSilenceBytes, 0};
    case 3:
        return {PacketClass::Invalid, 1, 0};
    default:
        break;
    }
    // Leading bits 01 split further: 0x40-0x5F is a long frame, 0x60-0x6F a DTMF digit in the low
    // four bits (0x65 gives 5), and 0x70 alone an erased frame.
    if ((b & 0xE0) == 0x40)
        return {PacketClass::LongFrame, kLongFrameBytes, 0};
    if ((b & 0xF0) == 0x60)
        return {PacketClass::Dtmf, 1, b & 0x0F};
    if (b == 0x70)
        return {PacketClass::Erased, 1, 0};
    return {PacketClass::Invalid, 1, 0};
}

void writeLongFrame(const FrameFields& fields, std::span<uint8_t, kLongFrameBytes> out)
{
    BitWriter w(out);
    w.put(0b010, 3);
    writeFields(w, fields, true);
}

void writeShortFrame(const FrameFields& fields, std::span<uint8_t, kShortFrameBytes> out)
{
    BitWriter w(out);
    w.put(0b00, 2);
    writeFields(w, fields, false);
}

FrameFields readFrame(std::span<const uint8_t> packet)
{
    BitReader r(packet);
    const bool isLong = !packet.empty() && classifyPacket(packet[0]).kind == PacketClass::LongFrame;
    r.skip(isLong ? 3 : 2);
    FrameFields f;
    for (int k = 0; k < kLsfSections; ++k)
        f.lsf[k] = static_cast<uint8_t>(r.get(lsfIndexBits(k)));
    if (isLong)
        r.skip(kParityFields * kParityBits);
    for (int j = 0; j < 2; ++j) {
        SubframeFields& s = f.sub[j];
        s.lagCode = r.get(j == 0 ? kLag0Bits : kLag1Bits);
        s.tapIndex = r.get(kTapBits);
        const uint32_t low = r.get(kPulseLowBits);
        const uint32_t middle = r.get(kPulseMiddleBits);
        const uint32_t top = r.get(kPulseTopBits);
        s.pulseIndex = low | (middle << kPulseLowBits) | (top << (kPulseLowBits + kPulseMiddleBits));
    }
    return f;
}

// Track 0 becomes the most significant digit and the gain the least. The largest value, 25 * 21^6
// - 1 = 2144153024, just fits in 31 bits.
uint32_t packPulseIndex(const PulseCode& code)
{
    uint32_t tracks = 0;
    for (int d : code.digits)
        tracks = tracks * kTrackDigits + static_cast<uint32_t>(d);
    return static_cast<uint32_t>(code.gainIndex) + kGainLevelCount * tracks;
}

PulseCode unpackPulseIndex(uint32_t index)
{
    PulseCode code;
    code.gainIndex = static_cast<int>(index % kGainLevelCount);
    uint32_t tracks = index / kGainLevelCount;
    for (int t = kTrackCount - 1; t > 0; --t) {
        code.digits[t] = static_cast<int>(tracks % kTrackDigits);
        tracks /= kTrackDigits;
    }
    // The largest 31-bit index, 2147483647, leaves 21 here, which pulseOfDigit turns into no
    // pulse.
    code.digits[0] = static_cast<int>(tracks); // the top digit can exceed 20
    return code;
}

// Position 14 on track 2 has place 14 / 6 = 2, so it gives digit 3 when positive and 13 when
// negative; pulseOfDigit(2, 13) leads back to (13 - 11) * 6 + 2 = 14.
int pulseDigit(int position, int sign)
{
    return position / kTrackCount + (sign > 0 ? 1 : 11);
}

std::optional<Pulse> pulseOfDigit(int track, int digit)
{
    if (digit >= 1 && digit <= 10)
        return Pulse{(digit - 1) * kTrackCount + track, +1};
    if (digit >= 11 && digit <= 20)
        return Pulse{(digit - 11) * kTrackCount + track, -1};
    return std::nullopt;
}

} // namespace kv62
