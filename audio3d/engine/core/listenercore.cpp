// Streaming listener: format check, pose and region split.
#include "listenercore.h"

#include "sourcegeometry.h"

namespace ambio {

// Checks output formats, keeps the listener's pose and divides a block between two regions. The
// pose is held in the engine's coordinates, and FromCaller and ToCaller convert at the border by
// flipping z for right-handed callers. SetOrientation builds a full perpendicular basis from two
// vectors and writes it only once all checks have passed.
HResult CheckListenerFormat(const WaveFormat& f)
{
    // The sizes must agree: 16 bit stereo at 44100 needs a blockAlign of 4 and 176400 bytes a
    // second. The product is taken in 64 bits so that a large rate cannot wrap round to a matching
    // value.
    const bool ok = f.tag == kWaveFormatPcm && f.channels >= 1 && f.channels <= 6 && f.rate != 0 &&
                    f.blockAlign != 0 && (f.bits == 8 || f.bits == 16) &&
                    f.bytesPerSecond == static_cast<std::uint64_t>(f.rate) * f.blockAlign &&
                    f.channels * f.bits == f.blockAlign * 8;
    return ok ? kSOk : AMBIOERR_BADFORMAT;
}

Vec3 ListenerCore::FromCaller(const AmbioVector3& v) const
{
    return {v.x, v.y, environment_.rightHanded ? -v.z : v.z};
}

AmbioVector3 ListenerCore::ToCaller(const Vec3& v) const
{
    return {v.x, v.y, environment_.rightHanded ? -v.z : v.z};
}

HResult ListenerCore::SetOrientation(const AmbioVector3& frontIn, const AmbioVector3& upIn)
{
    const Vec3 front = FromCaller(frontIn);
    const Vec3 up = FromCaller(upIn);
    float frontLength, upLength;
    Vec3Length(front, &frontLength);
    Vec3Length(up, &upLength);
    if (frontLength == 0.0f || upLength == 0.0f)
        return AMBIOERR_ZEROVECTOR;
    Vec3 right, upPerp;
    Vec3Cross(front, up, &right);  // up x front
    float rightLength;
    Vec3Length(right, &rightLength);
    // Parallel or opposite vectors span no plane, so they give no right vector and are refused.
    if (rightLength == 0.0f)
        return AMBIOERR_BADORIENTATION;
    // This removes the part of up that lies along front: front (0,0,1) with up (0,1,1) gives right
    // (1,0,0) and up (0,1,0).
    Vec3Cross(right, front, &upPerp);  // front x right
    Vec3Normalize(front, &pose_.front);
    Vec3Normalize(upPerp, &pose_.up);
    Vec3Normalize(right, &pose_.right);
    storedFront_ = front;
    // GetOrientation therefore returns the perpendicular up, not the one passed in.
    storedUp_ = upPerp;
    geometryChanged_ = true;
    return kSOk;
}

void ListenerCore::GetOrientation(AmbioVector3* front, AmbioVector3* up) const
{
    *front = ToCaller(storedFront_);
    *up = ToCaller(storedUp_);
}

void ListenerCore::SetPosition(const AmbioVector3& position)
{
    pose_.position = FromCaller(position);
    geometryChanged_ = true;
}

void ListenerCore::GetPosition(AmbioVector3* position) const { *position = ToCaller(pose_.position); }

HResult SplitBlock(int blockFrames, int blockAlign, bool hasBuffer2, std::uint32_t bytes2, int* frames1,
                   int* frames2)
{
    // Checked first because the remainder and division below use it as divisor.
    if (blockAlign <= 0)
        return kEInvalidArg;
    if (!hasBuffer2) {
        *frames1 = blockFrames;
        *frames2 = 0;
        return kSOk;
    }
    // With 512 frames of 4 bytes, a bytes2 of 512 gives 128 frames in region 2 and 384 in region
    // 1. A bytes2 of 514 cuts a frame and is refused, as is 2052, which is 513 frames.
    if (bytes2 % static_cast<std::uint32_t>(blockAlign) != 0)
        return kEInvalidArg;
    const std::uint32_t second = bytes2 / static_cast<std::uint32_t>(blockAlign);
    // The two regions hold exactly one block: a second region beyond it is refused.
    if (second > static_cast<std::uint32_t>(blockFrames))
        return kEInvalidArg;
    *frames2 = static_cast<int>(second);
    *frames1 = blockFrames - *frames2;
    return kSOk;
}

}  // namespace ambio
