// Result codes, vectors and constants shared by every module of the render
// engine. The codes carry the platform's HRESULT values, so the COM side of
// the library hands them on unchanged.
#pragma once

#include <cstdint>

namespace ambio {

using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEUnexpected = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);

inline bool Failed(HResult hr) { return hr < 0; }

// Three 32-bit floats, left-handed: x right, y up, z front.
struct Vec3 {
    float x;
    float y;
    float z;
};

// -3 dB: the fold of two channels into one and the level of every source.
inline constexpr float kSqrtHalf = 0.70710677f;

}  // namespace ambio
