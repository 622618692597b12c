// The display-device layer as the rest of the library uses it; the API is
// declared in qdlib.h and the shared records in qddevice.h.
#pragma once

#include "devicelist.h"
#include "qddevice.h"

// Puts the device record back to its defaults with no device.
void _qdResetDevice();
// A device handle the API handed out (the record), else error 1.
bool _qdCheckDevice(const QdDevice* device);
