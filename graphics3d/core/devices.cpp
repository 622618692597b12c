// Display devices: until the device interface exists, the library has no
// device to offer and says so.
#include "devices.h"

#include <cstring>

#include "errorstate.h"
#include "globals.h"

void _qdResetDevice() { std::memset(&_qdGlobals.device, 0, sizeof _qdGlobals.device); }

void _qdFreeDeviceNameCache() {}

extern "C" {

const char* QDAPI QdGetDisplayDevices()
{
    _qdSetError(QD_ERR_DEVICE_LIST);
    return nullptr;
}

int QDAPI QdFindDisplayDevice(const char*, const void*, const char*, void*, int, void*) { return 0; }

const char* QDAPI QdExtract(const char*, int, char*, int) { return nullptr; }

QdDevice* QDAPI QdOpenDisplayDevice(const char*, const char*) { return nullptr; }

int QDAPI QdStartDisplayDeviceExt(QdDevice*, void*, int, void*) { return 0; }

int QDAPI QdStopDisplayDevice(QdDevice*) { return 1; }

int QDAPI QdCloseDisplayDevice(QdDevice*) { return 1; }

}  // extern "C"
