// The null device's operations. Beside what every device must offer it has
// raster-creation and mask-raster operations that succeed without pixels,
// since the library calls those without a NULL test.
#include "nulldevice.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errorstate.h"

namespace {

constexpr std::uint32_t kOwnVersion = QD_DEVICE_INTERFACE_VERSION >> 16;

// Fields not set here stay zero, including all masks and flags. Without requirements the device
// scores 0, because 1 / 8 and 1 / 128 both round down to 0.
QdDeviceInfo makeInfo()
{
    QdDeviceInfo info{};
    std::strcpy(info.name, kQdNullDeviceName);
    info.infoWord = 1;
    info.major = 2;
    info.minor = 1;
    info.patch = 4;
    info.capabilities[0] = 1;
    info.capabilities[2] = 1;
    return info;
}

// Kept for the whole run because information() and the device record hand out its address.
QdDeviceInfo nullInfo = makeInfo();

// Gives the camera's raster the requested size but no pixels. A camera without a raster is
// accepted as well.
int QDAPI createCamera(QdCamera* camera, int32_t width, int32_t height)
{
    if (QdRaster* raster = camera->raster) {
        raster->width = width;
        raster->height = height;
        raster->pixels = nullptr;
        raster->depth = 0;
        raster->stride = 0;
    }
    return 1;
}

void QDAPI cameraHook(QdCamera*) {}
void QDAPI beginUpdate(QdCamera*, void*) {}
void QDAPI clearRect(QdCamera*, const QdRect*) {}
void QDAPI copyBackdrop(QdCamera*, const QdRect*, int32_t, int32_t) {}
void QDAPI clearZRect(const QdRect*) {}
void QDAPI preDraw(QdClump*) {}
void QDAPI showImage(QdCamera*, const QdRect*, void*) {}
void QDAPI closeDevice() {}
void QDAPI rasterHook(QdRaster*) {}

// Only the size is carried over; the destination's pixels and format stay as they are. Both
// rasters must exist.
QdRaster* QDAPI convertRaster(QdRaster* source, QdRaster* destination, int32_t)
{
    destination->width = source->width;
    destination->height = source->height;
    return destination;
}

int32_t QDAPI rasterFromBitmap(void*, int32_t, QdRaster*) { return 0; }

int QDAPI drawNothing(QdPolygonRecord*, int32_t) { return 0; }

// The high byte of each 16.16 component's fraction: 1.0 itself packs as 0.
uint32_t QDAPI colourToDevice(const int32_t* rgb)
{
    // For example 0.5 is 0x8000 and gives 0x80. The colour (0.5, 0.25, 1.0) packs as 0x80400000,
    // with the lowest byte unused. The unsigned cast keeps the shift from spreading the sign bit
    // of a negative value.
    auto byte = [](int32_t c) { return (static_cast<std::uint32_t>(c) >> 8) & 0xFF; };
    return byte(rgb[0]) << 24 | byte(rgb[1]) << 16 | byte(rgb[2]) << 8;
}

// Reverses the packing except for the low eight bits lost there: 0x1234 comes back as 0x1200. The
// largest result is 0xFF00, just below 1.0.
void QDAPI deviceToColour(uint32_t colour, int32_t* rgb)
{
    rgb[0] = static_cast<int32_t>(((colour >> 24) & 0xFF) << 8);
    rgb[1] = static_cast<int32_t>(((colour >> 16) & 0xFF) << 8);
    rgb[2] = static_cast<int32_t>(((colour >> 8) & 0xFF) << 8);
}

intptr_t QDAPI sum(intptr_t a, intptr_t b) { return a + b; }

// Answers with the address of the information record or with one 32-bit value, 8 for the depth and
// 0 for the other known types. An unknown type returns 0 without an error.
int QDAPI information(int32_t type, void* buffer, int32_t size)
{
    if (!buffer)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (type == QD_INFO_RECORD) {
        if (size < static_cast<int32_t>(sizeof(QdDeviceInfo*)))
            return 0;
        QdDeviceInfo* record = &nullInfo;
        std::memcpy(buffer, &record, sizeof record);
        return 1;
    }
    if (type < QD_INFO_DEPTH || type > 3)
        return 0;
    if (size < 4)
        return _qdSetError(QD_ERR_BUFFER_TOO_SMALL), 0;
    const std::int32_t value = type == QD_INFO_DEPTH ? 8 : 0;
    // Copied bytewise, since the caller's buffer need not be aligned for an integer.
    std::memcpy(buffer, &value, sizeof value);
    return 1;
}

intptr_t QDAPI control(intptr_t, intptr_t, intptr_t, intptr_t)
{
    return _qdSetError(QD_ERR_CONTROL_UNSUPPORTED), 0;
}

int QDAPI setPalette(int32_t, int32_t, const QdPaletteEntry*) { return 1; }
int QDAPI getPalette(int32_t, int32_t, QdPaletteEntry*) { return 1; }
int32_t QDAPI backColourPixel(const uint8_t*) { return 1; }

// Accepts only options whose code is exactly 1, which is also the code of the default option. Any
// other stays unmarked, and QdStartDisplayDeviceExt then stops the device and reports the refusal.
int QDAPI start(QdDevice*, void*, int32_t count, QdStartOption* options)
{
    for (int32_t i = 0; options && i < count; ++i)
        if (options[i].code == 1)
            options[i].code |= QD_OPTION_ACCEPTED;
    return 1;
}

int QDAPI checkStart(QdDevice*, void*, int32_t, QdStartOption*) { return 1; }
int QDAPI stop(QdDevice*) { return 1; }

// The far end of the camera's z range, clamped into the valid z values.
std::int32_t farZValue(const QdCamera* camera)
{
    // The distance beyond 1.0 times the scale: a far end of 11 with a scale of 100 gives 1000
    // steps above QD_Z_FAR_VALUE.
    const double scaled = (static_cast<double>(camera->zRange[1]) - 1.0) * camera->zScale;
    const double limit = QD_Z_NEAR_VALUE - QD_Z_FAR_VALUE;
    // Written as a negated test so that a NaN also ends here and never reaches the integer cast.
    if (!(scaled > 0.0))
        return QD_Z_FAR_VALUE;
    // The limit is applied before the cast, because converting a double too large for the integer
    // is undefined.
    return QD_Z_FAR_VALUE + static_cast<std::int32_t>(scaled < limit ? std::trunc(scaled) : limit);
}

// Ignores the matrix and puts every vertex at the same point and depth, so later steps find
// defined values. The camera is read even when the count is 0.
void QDAPI vertexTransform(QdVertexRecord* first, int32_t count, const QdMatrix*, QdCamera* camera, int32_t)
{
    const std::int32_t z = farZValue(camera);
    for (int32_t i = 0; i < count; ++i) {
        QdVertexRecord& v = first[i];
        v.cameraPosition = QdVector{0.0f, 0.0f, 1.0f};
        v.screenX = v.screenY = 0;
        // Clears only the clip code, so no vertex counts as outside the view; the other flag bits
        // are kept.
        v.flags &= static_cast<std::uint8_t>(~QD_CLIP_CODE_BITS);
        v.zValue = z;
    }
}

// A depth of 0 selects a direct-colour raster with 32 bits per pixel, any other depth a palettised
// one with 8.
int QDAPI createRaster(QdRaster* raster)
{
    raster->kind = raster->depth == 0 ? QD_RASTER_DIRECT : QD_RASTER_PALETTISED;
    raster->bitsPerPixel = raster->depth == 0 ? 32 : 8;
    raster->redMask = raster->greenMask = raster->blueMask = raster->alphaMask = 0;
    raster->pixels = nullptr;
    raster->stride = 0;
    return 1;
}

int QDAPI maskRaster(QdRaster*, QdRaster*) { return 1; }

// Render kinds that exist (point, wire frame, solid and textured, facet or
// vertex lit) get the null rasteriser in both the plain and z-buffered slots.
constexpr int kDrawnKinds[] = {0, 1, 4, 5, 8, 9, 12, 13, 14, 15, 20, 21, 22, 23};

}  // namespace

// Overwrites the defaults that _qdInstallDevice has just set. Fields not assigned here keep them,
// such as the rasteriser slots of kinds missing from kDrawnKinds.
int QDAPI _qdOpenNullDevice(QdDevice* device)
{
    device->depth = 8;
    device->reserved4 = 255;
    device->maxSides = 32;
    device->textureWidth = device->textureHeight = 1;
    device->info = &nullInfo;
    device->createCamera = createCamera;
    device->destroyCamera = device->endCameraUpdate = device->paletteChanged = cameraHook;
    device->beginCameraUpdate = beginUpdate;
    device->clearRect = clearRect;
    device->copyBackdrop = copyBackdrop;
    device->clearZRect = clearZRect;
    device->preDrawClump = preDraw;
    device->convertRaster = convertRaster;
    device->rasterFromBitmap = rasterFromBitmap;
    for (int kind : kDrawnKinds)
        device->rasterisers[kind] = device->rasterisers[kind + QD_Z_RASTERISER_OFFSET] = drawNothing;
    device->showImage = showImage;
    device->close = closeDevice;
    device->colourToDevice = colourToDevice;
    device->deviceToColour = deviceToColour;
    device->unusedOperation = sum;
    device->information = information;
    device->control = control;
    device->destroyRaster = rasterHook;
    device->setPalette = setPalette;
    device->getPalette = getPalette;
    device->backColourPixel = backColourPixel;
    device->start = start;
    device->checkStart = checkStart;
    device->stop = stop;
    device->vertexTransform = vertexTransform;
    device->createRaster = createRaster;
    device->maskRaster = maskRaster;

    // Clearing the upper half tells _qdInstallDevice that the versions agree. On a mismatch the
    // device's own version goes there instead, and the installation fails. The lower half survives
    // either way.
    if ((device->version >> 16) == kOwnVersion)
        device->version &= 0xFFFF;
    else
        device->version = kOwnVersion << 16 | (device->version & 0xFFFF);
    return 1;
}
