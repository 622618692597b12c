// The speech encoder: 120 samples in, one long-form frame out. Analysis by
// synthesis in a perceptually weighted domain, two subframes per frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lpc.h"
#include "packet.h"
#include "pitchtaps.h"

namespace kv62 {

// Past samples of residual and excitation kept before the current subframe:
// the 3-tap predictor at the longest lag reaches one sample further back.
constexpr int kResidualPast = kMaxLag;
constexpr int kExcitationPast = kMaxLag + 1;

// What the pitch-tap search of one subframe saw; the codebook trainer
// collects these.
struct TapSearchSample {
    int lag;
    std::array<double, 9> correlations; // <x,y0> <x,y1> <x,y2> <y0,y1> <y1,y2> <y0,y2> <y0,y0> <y1,y1> <y2,y2>
    double targetEnergy;                // <x,x>
};

class TapSearchObserver {
public:
    virtual void observe(const TapSearchSample& sample) = 0;

protected:
    ~TapSearchObserver() = default;
};

class Encoder {
public:
    explicit Encoder(const PitchTapCodebooks& books = kPitchTaps, TapSearchObserver* observer = nullptr)
        : books_(&books), observer_(observer)
    {
    }

    void encodeFrame(std::span<const int16_t, kFrame> samples, std::span<uint8_t, kLongFrameBytes> packet);
    // The fields of the frame encoded last.
    const FrameFields& lastFields() const { return fields_; }
    // Largest magnitude in the signal buffers and filter memories (infinity
    // if any is not finite).
    float largestState() const;
    // The excitation of the last kExcitationPast samples, oldest first.
    std::span<const float, kExcitationPast> excitationHistory() const
    {
        return std::span<const float, kExcitationPast>(excitation_.data() + kSubframe, kExcitationPast);
    }

private:
    struct PitchTracker {
        std::array<float, 3> filter{};      // decimation filter state, newest first
        std::array<float, 45> decimated{};  // 30 past, 15 of the current subframe
        int lag = 0;                         // 0: nothing tracked
        float gain = 0.0f;
        bool firstFrame = true;
    };

    void filterInput(std::span<const int16_t, kFrame> samples);
    Lsf analyseFrame(FrameFields& fields);
    void encodeSubframe(int j, const Lsf& current, FrameFields& fields);
    void decimateResidual();
    double residualCorrelation(int lag) const;
    int bestResidualLag(int from, int to, double& best) const;
    int fullPitchSearch();
    int deltaPitchSearch(int lag0);
    void trackPitch(int lag);
    std::array<float, 3> searchPitchTaps(const Lpc& weighted, const float* target, int lag, uint32_t& index);
    uint32_t searchPulses(const Lpc& weighted, const float* target, float* excitation);

    const PitchTapCodebooks* books_;
    TapSearchObserver* observer_;

    DcRemover dcRemover_;
    HighPass highPass_;
    std::array<float, 280> speech_{}; // 160 kept, 120 new
    Lsf previousLsf_ = initialLsf();
    std::array<float, kResidualPast + kSubframe> residual_{};
    std::array<float, kExcitationPast + kSubframe> excitation_{};
    FilterMemory weightedSpeech_;
    FilterMemory weightedSynthesis_;
    PitchTracker tracker_;
    FrameFields fields_;
};

} // namespace kv62
