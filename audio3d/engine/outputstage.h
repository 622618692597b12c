// The last step of every rendered block: a post-processor over the planar
// mix, then the PCM writers that interleave it as 8- or 16-bit samples of 1 to
// 6 channels into one or two regions of the caller's (possibly ring) buffer.
#pragma once

#include <cstdint>

#include "enginetypes.h"

namespace ambio {

class OutputStage {
public:
    virtual ~OutputStage() = default;
    virtual HResult Process(void* input, void** out) = 0;
};

class PassThroughStage final : public OutputStage {
public:
    explicit PassThroughStage(HResult* result) { *result = kSOk; }
    HResult Process(void* input, void** out) override
    {
        *out = input;
        return kSOk;
    }
};

struct PcmOutputFormat {
    enum Kind : std::int32_t { kMixInt16 = 2, kMixFloat = 3 };

    PcmOutputFormat(std::int32_t kind, std::int32_t bytes, std::int32_t outputChannels)
        : mixKind(kind), bytesPerSample(bytes), channels(outputChannels), int16Mix(kind == kMixInt16)
    {
    }

    std::int32_t mixKind;
    std::int32_t bytesPerSample;
    std::int32_t channels;
    std::int32_t int16Mix;
};

// The mix holds one plane for mono output and two otherwise, each
// frames1 + frames2 long. No mix writes silence. Region 2 may be absent.
HResult WriteOutputPcm(const PcmOutputFormat& format, const void* mix, void* buffer1, int frames1,
                       void* buffer2, int frames2);

// Float-mix writers: samples outside the 16-bit range are held at its ends.
// Multi-channel writers take channel k from plane k and keep channels beyond
// the mix's planes silent.
void WriteMono16Float(const float* mix, std::int16_t* out, int frames);
void WriteStereo16Float(const float* left, const float* right, std::int16_t* out, int frames);
void WriteMulti16Float(const float* mix, int planeStride, int planes, int channels,
                       std::int16_t* out, int frames);
void WriteMono8Float(const float* mix, std::uint8_t* out, int frames);
void WriteStereo8Float(const float* left, const float* right, std::uint8_t* out, int frames);
void WriteMulti8Float(const float* mix, int planeStride, int planes, int channels,
                      std::uint8_t* out, int frames);
// 16-bit-mix writers for 3 to 6 channels (the others are SIMD kernels).
void WriteMulti16Int16(const std::int16_t* mix, int planeStride, int planes, int channels,
                       std::int16_t* out, int frames);
void WriteMulti8Int16(const std::int16_t* mix, int planeStride, int planes, int channels,
                      std::uint8_t* out, int frames);

}  // namespace ambio
