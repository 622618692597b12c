// The stand-in display device: fills the library's device record with its
// operations, records every call as an event, keeps its rasters' pixels and
// draws polygons into them with its software rasteriser.
#pragma once

#include <array>
#include <vector>

#include "pixels.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "settings.h"

namespace qddl {

class Device {
public:
    // A fresh device (no events, no rasters) with these settings.
    void configure(const QddlSettings& settings, const char* name, QdGlobals* globals);
    // Fills the record's operations and sizes; the version word is left to
    // the caller's handshake.
    void fill(QdDevice& record);
    // Answers the handshake as a device built for this interface version.
    static void answerHandshake(QdDevice& record);

    const QddlSettings& settings() const { return settings_; }
    const std::vector<QddlEvent>& events() const { return events_; }
    QdDeviceInfo& info() { return info_; }

    // Called once the device is closed (the entry uses it to leave a mark).
    void (*onClose)() = nullptr;

    // The operations (the record's entries forward to these).
    int createCamera(QdCamera* camera, int width, int height);
    void destroyCamera(QdCamera* camera);
    void beginUpdate(QdCamera* camera, void* argument);
    void endUpdate(QdCamera* camera);
    void clearRect(QdCamera* camera, const QdRect* rect);
    void copyBackdrop(QdCamera* camera, const QdRect* source, int x, int y);
    void clearZRect(const QdRect* rect);
    void preDraw(QdClump* clump);
    int rasterise(int slot, QdPolygonRecord* polygon, std::int32_t backFace);
    void show(QdCamera* camera, const QdRect* rect, void* argument);
    void close();
    std::uint32_t colourToDevice(const std::int32_t* rgb);
    void deviceToColour(std::uint32_t colour, std::int32_t* rgb);
    intptr_t unusedOperation(intptr_t a, intptr_t b);
    int information(int type, void* buffer, int size);
    intptr_t control(intptr_t request, intptr_t a, intptr_t b, intptr_t c);
    int createRaster(QdRaster* raster);
    void destroyRaster(QdRaster* raster);
    int lockRaster(QdRaster* raster);
    int unlockRaster(QdRaster* raster);
    QdRaster* convertRaster(QdRaster* source, QdRaster* destination, int mode);
    int rasterFromBitmap(void* bitmap, int fit, QdRaster* raster);
    int maskRaster(QdRaster* raster, QdRaster* mask);
    int setPalette(int first, int count, const QdPaletteEntry* entries);
    int getPalette(int first, int count, QdPaletteEntry* entries);
    void paletteChanged(QdCamera* camera);
    int backColourPixel(const std::uint8_t* rgb);
    int start(int count, QdStartOption* options);
    int checkStart(int count, QdStartOption* options);
    int stop();
    void vertexTransform(QdVertexRecord* first, int count, const QdMatrix* matrix, QdCamera* camera, int mode);
    intptr_t createDepthCue(const std::int32_t* rgb);
    int destroyDepthCue(intptr_t handle);
    int setDepthCueColour(intptr_t handle);
    int setDepthCueType(int type);
    int setDepthCueDistance(float distance);

private:
    QddlEvent& record(int kind, void* object = nullptr, void* other = nullptr);
    int markAccepted(int count, QdStartOption* options) const;
    QdCamera* drawingCamera() const;
    void drawPolygon(int slot, const QdPolygonRecord& polygon);
    bool allocateFor(QdRaster* raster, int width, int height, int depth);

    QddlSettings settings_{};
    QdDeviceInfo info_{};
    QdGlobals* globals_ = nullptr;
    std::vector<QddlEvent> events_;
    RasterStore store_;
    std::array<QdPaletteEntry, 256> palette_{};
    bool paletteSet_ = false;
    QdCamera* current_ = nullptr;
    intptr_t nextDepthCue_ = 1;
};

// The device of this library (one per loaded device library).
Device& theDevice();

}  // namespace qddl
