// The speech decoder: frames of either form back to 120 samples, concealment
// of erased frames from the state the good ones left, and DTMF tones.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "encoder.h"
#include "lpc.h"
#include "packet.h"
#include "pitchtaps.h"

namespace kv62 {

class Decoder {
public:
    explicit Decoder(const PitchTapCodebooks& books = kPitchTaps) : books_(&books) {}

    // fields null: the frame was lost and is concealed.
    void decodeFrame(const FrameFields* fields, std::span<int16_t, kFrame> out);
    float concealmentGain() const { return concealmentGain_; }
    // Largest magnitude in the excitation history and the filter memories
    // (infinity if any is not finite).
    float largestState() const;
    // What no packet sequence takes largestState() beyond: the synthesis and
    // postfilter outputs are held to kFilterLimit, and the filters they feed
    // (the tilt's residual, the output high-pass) have gains below 120.
    static constexpr float kStateBound = 1e9f;
    // Largest magnitude in the memories of the filters whose outputs are held
    // to kFilterLimit: the synthesis filter and the postfilter's denominator.
    float largestLimitedMemory() const;
    // The excitation of the last kExcitationPast samples, oldest first.
    std::span<const float, kExcitationPast> excitationHistory() const
    {
        return std::span<const float, kExcitationPast>(excitation_.data(), kExcitationPast);
    }

private:
    // A subframe's excitation through the pitch postfilter: the synthesis
    // filter's input. Returns the subframe's filter.
    Lpc excite(int j, const Lsf& current, const FrameFields* fields, std::span<float, kSubframe> s);
    void pitchPostfilter(int lag, float* u) const;
    // The formant postfilter in two parts around its trial run, the
    // denominator filter over r from a copy of its memory.
    struct FormantInput {
        Lpc denominator;
        std::array<float, kSubframe> r;
    };
    FormantInput formantInput(const Lpc& a, std::span<const float, kSubframe> s);
    void formantOutput(const FormantInput& f, std::span<const float, kSubframe> trial, std::span<float, kSubframe> s);
    void emit(std::span<const float, kSubframe> s, std::span<int16_t, kSubframe> out);

    const PitchTapCodebooks* books_;

    Lsf previousLsf_ = initialLsf();
    std::array<float, kExcitationPast + kSubframe> excitation_{};
    FilterMemory synthesis_;
    FilterMemory postNumerator_;
    FilterMemory postDenominator_;
    float tiltPrevious_ = 0.0f; // last residual sample of the tilt filter
    HighPass highPass_;
    // Before any good frame the history is zero, so any lag in range conceals
    // to silence; a lag of 0 would read ahead of the subframe.
    int lastLag_ = kMinLag;
    std::array<float, 3> savedTaps_{};
    float concealmentGain_ = 1.0f;
};

// DTMF digit packets: two cosines of amplitude 8000 whose phase runs on
// across packets, wrapping with the sample counter every second.
class DtmfGenerator {
public:
    void render(int digit, std::span<int16_t, kFrame> out);
    int counter() const { return counter_; }

private:
    int counter_ = 0; // 0..7999
};

} // namespace kv62
