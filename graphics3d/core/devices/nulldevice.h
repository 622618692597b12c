// The built-in null device: draws nothing, packs colours into 24-bit words
// and reports an 8-bit device, so that the library runs without any device
// library.
#pragma once

#include "qddevice.h"

inline constexpr const char* kQdNullDeviceName = "NullDevice";

// Its open function, installed through the same handshake as any device.
int QDAPI _qdOpenNullDevice(QdDevice* device);
