// The streaming listener's logic: the output formats it accepts, its pose
// (position and unit basis, which the engine reads) and the split of one
// block over the caller's one or two regions.
#pragma once

#include <cstdint>

#include "ambio.h"
#include "renderengine.h"

namespace ambio {

// The fields of a wave format that the library looks at.
struct WaveFormat {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

inline constexpr std::uint16_t kWaveFormatPcm = 1;

// PCM, 1 to 6 channels, 8 or 16 bits, consistent sizes; else AMBIOERR_BADFORMAT.
HResult CheckListenerFormat(const WaveFormat& format);

class ListenerCore {
public:
    explicit ListenerCore(const EngineEnvironment& environment) : environment_(environment) {}

    const ListenerPose& pose() const { return pose_; }
    HResult SetOrientation(const AmbioVector3& front, const AmbioVector3& up);
    void GetOrientation(AmbioVector3* front, AmbioVector3* up) const;
    void SetPosition(const AmbioVector3& position);
    void GetPosition(AmbioVector3* position) const;

private:
    Vec3 FromCaller(const AmbioVector3& v) const;
    AmbioVector3 ToCaller(const Vec3& v) const;

    const EngineEnvironment& environment_;
    ListenerPose pose_{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 storedFront_{0, 0, 1};
    Vec3 storedUp_{0, 1, 0};
    bool geometryChanged_ = true;
};

// Frames of each region for one block; region 2 holds bytes2 bytes.
HResult SplitBlock(int blockFrames, int blockAlign, bool hasBuffer2, std::uint32_t bytes2, int* frames1,
                   int* frames2);

}  // namespace ambio
