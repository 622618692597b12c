// QdInitialize/QdRelease run the modules' set-up and release in their fixed
// orders from one table; QdOpenExt/QdClose add choosing and starting a device,
// and stopping a device lets go of the cameras and colours made with it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "base/rectlist.h"
#include "base/shapepath.h"
#include "devices/devices.h"
#include "dictionaries/texturedict.h"
#include "geometry/clump.h"
#include "geometry/polygon.h"
#include "geometry/polygonorder.h"
#include "geometry/vertextable.h"
#include "materials/material.h"
#include "maths/fastmath.h"
#include "maths/matrix.h"
#include "modelling/modelling.h"
#include "pipeline/camera.h"
#include "pipeline/clip.h"
#include "pipeline/light.h"
#include "pipeline/render.h"
#include "pipeline/renderguard.h"
#include "pipeline/scene.h"
#include "pipeline/stereocamera.h"
#include "pipeline/userdraw.h"
#include "rasters/raster.h"
#include "splines/spline.h"
// streams
#include "streams/chunkformat.h"

namespace {

// A module of the library. Table order is the order of set-up; `releaseRank`
// the order of release. Modules without a set-up step are always released.
struct QdModule {
    const char* name;
    bool (*initialise)();
    void (*release)();
    int releaseRank;
};

constexpr QdModule kModules[] = {
    {"debug settings", nullptr, nullptr, 99},
    {"table square roots", _qdInitSqrtTables, _qdReleaseSqrtTables, 20},
    // streams: the free lists of the chunk lookup tables
    {"streams", _qdInitStreamModule, _qdReleaseStreamModule, 19},
    {"matrices", _qdInitMatrices, _qdReleaseMatrices, 18},
    {"single-word pool", _qdInitSingleWordPool, _qdReleaseSingleWordPool, 17},
    {"pointer arrays", _qdInitPointerArrays, _qdReleasePointerArrays, 16},
    {"materials", _qdInitializeMaterialModule, _qdReleaseMaterialModule, 15},
    {"polygons", _qdInitPolygons, _qdReleasePolygons, 14},
    {"rasters", _qdInitializeRasterModule, _qdReleaseRasterModule, 12},
    // Textures go before the rasters they own, while materials still exist.
    {"textures", _qdInitializeTextureModule, _qdReleaseTextureModule, 11},
    {"vectors", nullptr, nullptr, 99},
    {"rectangle lists", _qdInitRectLists, _qdReleaseRectLists, 8},
    {"clumps", _qdInitClumps, _qdReleaseClumps, 7},
    {"cameras", _qdInitCameras, _qdReleaseCameras, 6},
    {"clipping", nullptr, _qdReleaseClipStorage, 5},
    {"vertex tables", _qdInitVertexTables, _qdReleaseVertexTables, 2},
    {"plane records", _qdInitializePlaneModule, _qdReleasePlaneModule, 3},
    {"lights", _qdInitializeLightModule, _qdReleaseLightModule, 1},
    // The builder goes before the scenes that hold its open parts; splines,
    // set up on first use, go first of all.
    {"shape builder", _qdInitializeBuilderModule, _qdReleaseBuilderModule, -1},
    {"splines", nullptr, _qdReleaseSplineModule, -2},
    {"scenes", _qdInitializeSceneModule, _qdReleaseSceneModule, 0},
    {"user-draws", _qdInitializeUserDrawModule, _qdReleaseUserDrawModule, 4},
    {"stereo cameras", nullptr, _qdReleaseStereoCameras, 4},
    // The list of destructions waiting for a render keeps room for the
    // rasters textures hold until the textures are gone.
    {"deferred destructions", nullptr, _qdReleaseDeferredDestructions, 97},
    {"free lists", nullptr, _qdReleaseAllFreeLists, 98},
};
constexpr int kModuleCount = sizeof kModules / sizeof kModules[0];
constexpr int kFirstReleaseRank = -2;

QdDevice* openedDevice = nullptr;

// Releases, in release order, the modules whose set-up ran (the first
// `setUpCount` rows) and those that have none.
void releaseModules(int setUpCount)
{
    for (int rank = kFirstReleaseRank; rank <= 99; ++rank)
        for (int i = 0; i < kModuleCount; ++i) {
            const QdModule& m = kModules[i];
            if (m.releaseRank == rank && m.release && (i < setUpCount || !m.initialise))
                m.release();
        }
}

// How many of the four memory functions are given: 0 or 4 are valid.
int memoryFunctionsGiven(const QdMemoryFunctions* memory)
{
    if (!memory)
        return 0;
    return (memory->allocate != nullptr) + (memory->allocateCleared != nullptr) +
           (memory->reallocate != nullptr) + (memory->free != nullptr);
}

void installMemoryFunctions(const QdMemoryFunctions* memory)
{
    _qdInstallDefaultMemoryFunctions();
    if (memoryFunctionsGiven(memory) == 0)
        return;
    _qdGlobals.allocate = memory->allocate;
    _qdGlobals.allocateCleared = memory->allocateCleared;
    _qdGlobals.reallocate = memory->reallocate;
    _qdGlobals.free = memory->free;
}

void seedShapePath()
{
    _qdClearShapePath();
    if (const char* path = std::getenv("QDSHAPEPATH"))
        QdSetShapePath(path, QD_SHAPEPATH_REPLACE);
}

// Copies text into a buffer of `size` bytes, cutting it and always ending it with 0.
void copyText(const char* text, char* buffer, int size)
{
    std::strncpy(buffer, text, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
}

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 1;
constexpr int kVersionRevision = 4;
constexpr const char* kReleaseName = "RC2";

}  // namespace

extern "C" {

int QDAPI QdInitialize(const QdMemoryFunctions* memory)
{
    const int given = memoryFunctionsGiven(memory);
    if (given != 0 && given != 4)
        return _qdSetError(QD_ERR_MEMORY_FUNCTIONS), 0;
    if (_qdIsInitialised())
        return 1;
    installMemoryFunctions(memory);
    _qdResetDevice();
    _qdInitRenderPipeline();
    for (int i = 0; i < kModuleCount; ++i) {
        if (kModules[i].initialise && !kModules[i].initialise()) {
            _qdSetError(QD_ERR_OUT_OF_MEMORY);
            releaseModules(i);
            return 0;
        }
    }
    seedShapePath();
    _qdSetInitialised(true);
    return 1;
}

int QDAPI QdRelease()
{
    if (!_qdIsInitialised())
        return _qdSetError(QD_ERR_NOT_INITIALISED), 0;
    if (_qdRefusedWhileCallingBack())
        return 0;
    _qdFreeDeviceNameCache();
    releaseModules(kModuleCount);
    _qdSetInitialised(false);
    return 1;
}

int QDAPI QdOpenExt(const char* deviceParameter, void* startParameter, int optionCount, QdStartOption* options)
{
    if (_qdRefusedWhileCallingBack() || !QdInitialize(nullptr))
        return 0;
    const char* names = QdGetDisplayDevices();
    if (!names)
        return 0;
    const int chosen = QdFindDisplayDevice(names, nullptr, deviceParameter, startParameter, optionCount, options);
    if (!chosen)
        return _qdSetError(QD_ERR_NO_DEVICE_FITS), 0;
    char name[kQdMaxListedName + 1];
    QdExtract(names, chosen, name, sizeof name);
    openedDevice = QdOpenDisplayDevice(name, deviceParameter);
    if (!openedDevice)
        return 0;
    return QdStartDisplayDeviceExt(openedDevice, startParameter, optionCount, options) ? 1 : 0;
}

int QDAPI QdOpen(const char* deviceParameter, void* startParameter)
{
    return QdOpenExt(deviceParameter, startParameter, 0, nullptr);
}

int QDAPI QdClose()
{
    if (_qdRefusedWhileCallingBack())
        return 0;
    if (openedDevice) {
        QdStopDisplayDevice(openedDevice);
        QdCloseDisplayDevice(openedDevice);
        openedDevice = nullptr;
    }
    return QdRelease();
}

int QDAPI QdStopDisplayDevice(QdDevice* device)
{
    if (!_qdCheckDevice(device) || _qdRefusedWhileCallingBack())
        return 0;
    // The default scene's clumps were decomposed for this device's side
    // limit. The device's texture dictionary goes while the device can still
    // destroy its rasters, and the material stack is rebuilt while it can
    // still give its colours. Open clump blocks hold clumps of that scene.
    _qdCloseEveryModel();
    _qdEmptyDefaultScene();
    _qdReleaseStereoCameras();
    _qdDestroyAllCameras();
    _qdPopDeviceDictionary();
    _qdResetMaterials();
    if (device->stop)
        device->stop(device);
    return 1;
}

int QDAPI QdGetSystemInfo(int type, void* buffer, int size)
{
    if (!buffer)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (size <= 0)
        return _qdSetError(QD_ERR_BUFFER_TOO_SMALL), 0;
    auto* text = static_cast<char*>(buffer);
    auto putInteger = [&](std::int32_t value) {
        if (size < 4)
            return _qdSetError(QD_ERR_BUFFER_TOO_SMALL), 0;
        std::memcpy(buffer, &value, sizeof value);
        return 1;
    };
    switch (type) {
    case QD_SYSINFO_VERSION_TEXT: {
        char version[32];
        std::snprintf(version, sizeof version, "%d.%d.%02d %s", kVersionMajor, kVersionMinor, kVersionRevision,
                      kReleaseName);
        copyText(version, text, size);
        return 1;
    }
    case QD_SYSINFO_RELEASE_TEXT:
        copyText(kReleaseName, text, size);
        return 1;
    case QD_SYSINFO_MAJOR:
        return putInteger(kVersionMajor);
    case QD_SYSINFO_MINOR:
        return putInteger(kVersionMinor);
    case QD_SYSINFO_RESERVED5:
    case QD_SYSINFO_RESERVED6:
        return putInteger(0);
    default:
        return _qdSetError(QD_ERR_UNKNOWN_SYSINFO), 0;
    }
}

}  // extern "C"
