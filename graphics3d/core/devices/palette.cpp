// The device's palette: setting entries redraws every camera in full (its
// pixels may have changed colour), getting them asks the device.
#include <cstdint>

#include "base/errorstate.h"
#include "base/globals.h"
#include "qddevice.h"

namespace {

constexpr int kPaletteEntries = 256;

bool paletteRange(int first, int count, const void* entries)
{
    if (!_qdCheckArgument(entries))
        return false;
    // Subtracting from the table size avoids the overflow that first + count could cause. Starting
    // at 250, a count of 6 passes, but 7 fails because 250 > 249.
    if (count <= 0 || first < 0 || first > kPaletteEntries - count)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), false;
    return true;
}

}  // namespace

extern "C" {

int QDAPI QdSetPaletteEntries(int first, int count, const QdPaletteEntry* entries)
{
    if (!paletteRange(first, count, entries))
        return 0;
    QdDevice& device = _qdDevice();
    if (!device.setPalette || !device.setPalette(first, count, entries))
        return 0;
    // Reached only once the device has taken the entries, so a refused change leaves the cameras
    // alone.
    for (QdCamera* c = _qdGlobals.cameras; c; c = c->next) {
        QdInvalidateCameraViewport(c);
        if (device.paletteChanged)
            device.paletteChanged(c);
    }
    // Never 0 here, since paletteRange refuses an empty range, so callers can tell success from
    // failure.
    return count;
}

// Returns the caller's own buffer on success, so nothing has to be freed.
QdPaletteEntry* QDAPI QdGetPaletteEntries(int first, int count, QdPaletteEntry* entries)
{
    if (!paletteRange(first, count, entries))
        return nullptr;
    QdDevice& device = _qdDevice();
    if (!device.getPalette || !device.getPalette(first, count, entries))
        return nullptr;
    return entries;
}

}  // extern "C"
