// The display-device layer as the library's lifecycle uses it.
#pragma once

#include "qddevice.h"

// Puts the device record back to its defaults with no device.
void _qdResetDevice();
// Frees the cached list of device names.
void _qdFreeDeviceNameCache();

extern "C" {
const char* QDAPI QdGetDisplayDevices(void);
int QDAPI QdFindDisplayDevice(const char* list, const void* requirements, const char* deviceParameter,
                              void* startParameter, int optionCount, void* options);
const char* QDAPI QdExtract(const char* list, int index, char* buffer, int size);
QdDevice* QDAPI QdOpenDisplayDevice(const char* name, const char* deviceParameter);
int QDAPI QdStartDisplayDeviceExt(QdDevice* device, void* startParameter, int optionCount, void* options);
int QDAPI QdStopDisplayDevice(QdDevice* device);
int QDAPI QdCloseDisplayDevice(QdDevice* device);
}
