// The stand-in device's operations. Cameras get pixels for their raster and
// z raster when they are created; rasterisers draw into the raster of the
// camera being updated, inside its viewport.
#include "device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "bmpwriter.h"
#include "rasteriser.h"
#include "texturing.h"
#include "transform.h"

namespace qddl {

namespace {

// Implements the operations of a device record on one shared Device object and logs calls to them
// as events. Free functions in the interface's calling convention forward to that object; fill
// puts their addresses in the record and leaves null those the settings switch off. configure has
// to come before fill, since it supplies the settings and clears the event list that fill then
// opens. beginUpdate selects the camera that rasterise and clearZRect draw through, and endUpdate
// drops it. control lets a client read the events back.
constexpr std::size_t kMaxEvents = 100000;
constexpr std::int32_t kFullIntensity = 31 << 16;
// Solid textured render kinds: 20 plus the opacity and light sampling bits.
constexpr int kFirstTexturedKind = 20, kTexturedKinds = 4;

Device& dev() { return theDevice(); }

// The record's entries: plain functions of the interface's calling
// convention forwarding to the one device.
int QDAPI createCamera(QdCamera* c, int32_t w, int32_t h) { return dev().createCamera(c, w, h); }
void QDAPI destroyCamera(QdCamera* c) { dev().destroyCamera(c); }
void QDAPI beginUpdate(QdCamera* c, void* a) { dev().beginUpdate(c, a); }
void QDAPI endUpdate(QdCamera* c) { dev().endUpdate(c); }
void QDAPI clearRect(QdCamera* c, const QdRect* r) { dev().clearRect(c, r); }
void QDAPI copyBackdrop(QdCamera* c, const QdRect* r, int32_t x, int32_t y) { dev().copyBackdrop(c, r, x, y); }
void QDAPI clearZRect(const QdRect* r) { dev().clearZRect(r); }
void QDAPI preDraw(QdClump* c) { dev().preDraw(c); }
void QDAPI show(QdCamera* c, const QdRect* r, void* a) { dev().show(c, r, a); }
void QDAPI closeDevice() { dev().close(); }
uint32_t QDAPI colourToDevice(const int32_t* rgb) { return dev().colourToDevice(rgb); }
void QDAPI deviceToColour(uint32_t c, int32_t* rgb) { dev().deviceToColour(c, rgb); }
intptr_t QDAPI unusedOperation(intptr_t a, intptr_t b) { return dev().unusedOperation(a, b); }
int QDAPI information(int32_t t, void* b, int32_t s) { return dev().information(t, b, s); }
intptr_t QDAPI control(intptr_t r, intptr_t a, intptr_t b, intptr_t c) { return dev().control(r, a, b, c); }
int QDAPI createRaster(QdRaster* r) { return dev().createRaster(r); }
void QDAPI destroyRaster(QdRaster* r) { dev().destroyRaster(r); }
int QDAPI lockRaster(QdRaster* r) { return dev().lockRaster(r); }
int QDAPI unlockRaster(QdRaster* r) { return dev().unlockRaster(r); }
QdRaster* QDAPI convertRaster(QdRaster* s, QdRaster* d, int32_t m) { return dev().convertRaster(s, d, m); }
int32_t QDAPI rasterFromBitmap(void* b, int32_t f, QdRaster* r) { return dev().rasterFromBitmap(b, f, r); }
int QDAPI maskRaster(QdRaster* r, QdRaster* m) { return dev().maskRaster(r, m); }
int QDAPI setPalette(int32_t f, int32_t n, const QdPaletteEntry* e) { return dev().setPalette(f, n, e); }
int QDAPI getPalette(int32_t f, int32_t n, QdPaletteEntry* e) { return dev().getPalette(f, n, e); }
void QDAPI paletteChanged(QdCamera* c) { dev().paletteChanged(c); }
int32_t QDAPI backColourPixel(const uint8_t* rgb) { return dev().backColourPixel(rgb); }
int QDAPI start(QdDevice*, void*, int32_t n, QdStartOption* o) { return dev().start(n, o); }
int QDAPI checkStart(QdDevice*, void*, int32_t n, QdStartOption* o) { return dev().checkStart(n, o); }
int QDAPI stop(QdDevice*) { return dev().stop(); }
void QDAPI vertexTransform(QdVertexRecord* v, int32_t n, const QdMatrix* m, QdCamera* c, int32_t mode)
{
    dev().vertexTransform(v, n, m, c, mode);
}
intptr_t QDAPI createDepthCue(const int32_t* rgb) { return dev().createDepthCue(rgb); }
int QDAPI destroyDepthCue(intptr_t h) { return dev().destroyDepthCue(h); }
int QDAPI setDepthCueColour(intptr_t h) { return dev().setDepthCueColour(h); }
int QDAPI setDepthCueType(int32_t t) { return dev().setDepthCueType(t); }
int QDAPI setDepthCueDistance(float d) { return dev().setDepthCueDistance(d); }

// The rasteriser signature has no slot argument, so one function is instantiated per slot and the
// number is fixed in the function itself.
template <int Slot>
int QDAPI rasteriser(QdPolygonRecord* polygon, int32_t backFace)
{
    return dev().rasterise(Slot, polygon, backFace);
}

template <int... Slots>
constexpr std::array<QdRasteriser, sizeof...(Slots)> rasteriserTable(std::integer_sequence<int, Slots...>)
{
    return {rasteriser<Slots>...};
}

// Entry i forwards with slot i, so the position in this table is the slot number that drawPolygon
// later decodes. fill copies the table as a whole.
constexpr auto kRasterisers = rasteriserTable(std::make_integer_sequence<int, QD_RASTERISER_SLOTS>());

std::uint8_t byteOf(std::int32_t component)
{
    // Components span 0 to 0xFFFF and the high byte is kept: 0x8000 gives 0x80, a negative value
    // gives 0 and 70000 gives 255.
    return static_cast<std::uint8_t>(std::clamp(component, 0, 0xFFFF) >> 8);
}

// A 16.16 intensity of 0 .. 31 as a colour channel.
std::uint8_t intensity(std::int32_t lit)
{
    // Full intensity, 31 << 16, gives 255; half of it gives 127, as the division truncates.
    // Clamping first keeps the result inside a byte.
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(std::clamp(lit, 0, kFullIntensity)) * 255 /
                                     kFullIntensity);
}

// Red is in the top byte, then green, then blue, and the lowest byte is ignored: 0x11223300 gives
// 0x11, 0x22, 0x33. This mirrors the packing in colourToDevice.
Rgb fromDeviceColour(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8)};
}

// Where viewport coordinates lie in the camera's raster. A single-buffered
// viewport keeps the client's position; one further off the raster than any
// raster is large shows nothing wherever it is, so it is held there and every
// sum with a viewport coordinate stays in range.
std::pair<int, int> viewportOrigin(const QdCamera& camera)
{
    const auto place = [](int at, int offset) {
        // The sum is made in 64 bits because two large ints could overflow before the clamp sees
        // them.
        return static_cast<int>(
            std::clamp<std::int64_t>(std::int64_t{at} + offset, -2 * kMaxRasterSide, 2 * kMaxRasterSide));
    };
    return {place(camera.viewport.x, camera.renderOffset[0]), place(camera.viewport.y, camera.renderOffset[1])};
}

// Moves the position and passes the size through unclipped, so the result may lie partly or wholly
// outside the raster.
QdRect toRaster(const QdCamera& camera, const QdRect& rect)
{
    const auto [ox, oy] = viewportOrigin(camera);
    return {rect.x + ox, rect.y + oy, rect.width, rect.height};
}

// A null rectangle is accepted and leaves the event's values as they were, so callers can log
// before they check their arguments.
void setRect(QddlEvent& e, const QdRect* rect)
{
    if (rect) {
        e.values[0] = rect->x;
        e.values[1] = rect->y;
        e.values[2] = rect->width;
        e.values[3] = rect->height;
    }
}

// The colour of a polygon from the lighting engine's intensities: per facet
// from the polygon, per vertex (odd render kinds) averaged over its vertices.
Rgb polygonColour(int kind, const QdPolygonRecord& polygon, bool palettised)
{
    // Starts from the facet colour, which also stays in use for an odd kind without vertices. The
    // 64-bit sums leave room for adding up many 32-bit intensities.
    std::int64_t sum[3] = {polygon.litColour[0], polygon.litColour[1], polygon.litColour[2]};
    if ((kind & 1) && polygon.sideCount > 0) {
        sum[0] = sum[1] = sum[2] = 0;
        for (int i = 0; i < polygon.sideCount; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += polygon.vertices[i]->litColour[c];
        // Averaging comes before the clamp in intensity: red values of 0, 10 << 16 and 20 << 16
        // average to 10 << 16. The test on sideCount above rules out a division by zero.
        for (std::int64_t& s : sum)
            s /= polygon.sideCount;
    }
    const Rgb colour{intensity(static_cast<std::int32_t>(sum[0])), intensity(static_cast<std::int32_t>(sum[1])),
                     intensity(static_cast<std::int32_t>(sum[2]))};
    // For a palettised raster the red intensity alone decides the result, as a grey; green and
    // blue are dropped.
    return palettised ? Rgb{colour.r, colour.r, colour.r} : colour;
}

bool isTextured(int kind) { return kind >= kFirstTexturedKind && kind < kFirstTexturedKind + kTexturedKinds; }

// The vertices' texture coordinates, weighted by their inverse depth in a
// perspective view so that they are interpolated correctly on screen.
std::vector<TexturePoint> textureCoordinates(const QdPolygonRecord& polygon, const QdCamera& camera)
{
    const bool perspective = camera.projection != QD_PROJECTION_PARALLEL;
    std::vector<TexturePoint> out;
    for (int i = 0; i < polygon.sideCount; ++i) {
        const QdVertexRecord& v = *polygon.vertices[i];
        const double depth = v.cameraPosition.z;
        // Coordinates are 16.16, so 98304 becomes 1.5. A depth of 4 in a perspective view gives
        // weight 0.25; a depth of zero or less falls back to weight 1, which avoids dividing by
        // zero.
        out.push_back({v.u / 65536.0, v.v / 65536.0, perspective && depth > 0 ? 1.0 / depth : 1.0});
    }
    return out;
}

}  // namespace

// The function-local static is built on the first call, and the forwarding functions all reach the
// same object through it.
Device& theDevice()
{
    static Device device;
    return device;
}

void Device::configure(const QddlSettings& settings, const char* name, QdGlobals* globals)
{
    settings_ = settings;
    globals_ = globals;
    events_.clear();
    store_.releaseAll();
    // While this is false, copyBackdrop and the BMP request pass a null palette instead of
    // palette_.
    paletteSet_ = false;
    current_ = nullptr;
    info_ = QdDeviceInfo{};
    // info_ was reset just above and at most size - 1 bytes are copied, so the last byte remains a
    // terminator and a longer name is cut.
    std::strncpy(info_.name, name, sizeof info_.name - 1);
    info_.infoWord = 1;
    info_.major = 2;
    info_.minor = 1;
    info_.patch = 4;
    std::copy(std::begin(settings.capabilities), std::end(settings.capabilities), info_.capabilities);
    info_.capabilityFlags = settings.capabilityFlags;
    std::copy(std::begin(settings.masksA), std::end(settings.masksA), info_.masksA);
    std::copy(std::begin(settings.masksB), std::end(settings.masksB), info_.masksB);
}

// The parameter is called r because record names the method that logs the event at the end. The
// record receives a pointer to info_, not a copy, so it shows later changes to that member.
void Device::fill(QdDevice& r)
{
    const std::uint32_t without = settings_.without;
    // Yields a null entry when the bit is set in the settings' without mask. Taking op by value
    // turns the function into a pointer, which gives both branches one type.
    auto unless = [without](std::uint32_t bit, auto op) { return (without & bit) ? nullptr : op; };
    r.depth = settings_.depth;
    r.reserved4 = 0;
    r.maxSides = settings_.maxSides;
    r.textureWidth = settings_.textureSize[0];
    r.textureHeight = settings_.textureSize[1];
    r.textureWidth2 = settings_.textureSize[2];
    r.textureHeight2 = settings_.textureSize[3];
    r.info = &info_;
    if (settings_.doubleBuffered)
        r.version |= QD_DEVICE_DOUBLE_BUFFERED;
    // The qddl:: prefix selects the free forwarding function; without it the name would find the
    // Device member, which cannot be stored as a plain function pointer.
    r.createCamera = qddl::createCamera;
    r.destroyCamera = qddl::destroyCamera;
    r.beginCameraUpdate = qddl::beginUpdate;
    r.endCameraUpdate = qddl::endUpdate;
    r.clearRect = qddl::clearRect;
    r.copyBackdrop = qddl::copyBackdrop;
    r.clearZRect = qddl::clearZRect;
    r.preDrawClump = unless(QDDL_WITHOUT_PRE_DRAW, qddl::preDraw);
    r.convertRaster = qddl::convertRaster;
    r.rasterFromBitmap = qddl::rasterFromBitmap;
    std::copy(kRasterisers.begin(), kRasterisers.end(), r.rasterisers);
    r.showImage = qddl::show;
    r.close = qddl::closeDevice;
    r.colourToDevice = qddl::colourToDevice;
    r.deviceToColour = qddl::deviceToColour;
    r.unusedOperation = qddl::unusedOperation;
    r.information = qddl::information;
    r.control = unless(QDDL_WITHOUT_CONTROL, qddl::control);
    r.destroyRaster = qddl::destroyRaster;
    r.setPalette = unless(QDDL_WITHOUT_PALETTE, qddl::setPalette);
    r.getPalette = unless(QDDL_WITHOUT_PALETTE, qddl::getPalette);
    r.paletteChanged = unless(QDDL_WITHOUT_PALETTE, qddl::paletteChanged);
    r.backColourPixel = qddl::backColourPixel;
    r.start = unless(QDDL_WITHOUT_START, qddl::start);
    r.checkStart = unless(QDDL_WITHOUT_CHECK_START, qddl::checkStart);
    r.stop = qddl::stop;
    r.vertexTransform = qddl::vertexTransform;
    r.lockRaster = unless(QDDL_WITHOUT_LOCK, qddl::lockRaster);
    r.unlockRaster = unless(QDDL_WITHOUT_LOCK, qddl::unlockRaster);
    r.createRaster = qddl::createRaster;
    r.maskRaster = qddl::maskRaster;
    r.createDepthCueColour = unless(QDDL_WITHOUT_DEPTH_CUE, qddl::createDepthCue);
    r.destroyDepthCueColour = unless(QDDL_WITHOUT_DEPTH_CUE, qddl::destroyDepthCue);
    r.setDepthCueColour = unless(QDDL_WITHOUT_DEPTH_CUE, qddl::setDepthCueColour);
    r.setDepthCueType = unless(QDDL_WITHOUT_DEPTH_CUE, qddl::setDepthCueType);
    r.setDepthCueDistance = unless(QDDL_WITHOUT_DEPTH_CUE, qddl::setDepthCueDistance);
    record(QDDL_EVENT_OPEN);
}

// The upper 16 bits carry the interface version and the lower 16 are kept in both branches. A
// matching version is answered with zero there, a different one with the device's own. If the own
// version were 0x0500, 0x05001234 would become 0x00001234 and 0x04001234 would become 0x05001234.
void Device::answerHandshake(QdDevice& record)
{
    const std::uint32_t own = QD_DEVICE_INTERFACE_VERSION >> 16;
    if ((record.version >> 16) == own)
        record.version &= 0xFFFF;
    else
        record.version = own << 16 | (record.version & 0xFFFF);
}

// Past kMaxEvents the call is not stored and the caller gets a scratch event, reset each time, so
// it can fill in fields without checking. Use the returned reference before the next call to
// record, because growing the vector may move the events.
QddlEvent& Device::record(int kind, void* object, void* other)
{
    static QddlEvent overflow;
    if (events_.size() >= kMaxEvents)
        return overflow = QddlEvent{};
    QddlEvent& e = events_.emplace_back();
    e.kind = kind;
    e.object = object;
    e.other = other;
    return e;
}

// The camera between beginUpdate and endUpdate wins; outside an update the client's current camera
// is used. The result is null if there is neither, so callers must test it.
QdCamera* Device::drawingCamera() const { return current_ ? current_ : globals_ ? globals_->currentCamera : nullptr; }

bool Device::allocateFor(QdRaster* raster, int width, int height, int depth)
{
    // A missing raster or one marked as the user's counts as success and is left untouched; its
    // pixels are not this device's to provide.
    if (!raster || (raster->flags & QD_RASTER_USER))
        return true;
    return setFormat(*raster, depth) && store_.allocate(*raster, width, height);
}

int Device::createCamera(QdCamera* camera, int width, int height)
{
    QddlEvent& e = record(QDDL_EVENT_CREATE_CAMERA, camera);
    e.values[0] = width;
    e.values[1] = height;
    // A raster that already has pixels keeps them, so several cameras can share one. Colour
    // rasters take the depth from the settings, z rasters pass depth 0 to setFormat.
    if (camera->raster && !camera->raster->pixels && !allocateFor(camera->raster, width, height, settings_.depth))
        return 0;
    if (camera->zRaster && !camera->zRaster->pixels && !allocateFor(camera->zRaster, width, height, 0))
        return 0;
    return 1;
}

void Device::destroyCamera(QdCamera* camera)
{
    record(QDDL_EVENT_DESTROY_CAMERA, camera);
    // Forgets the camera so that later drawing does not go through a pointer to a destroyed one.
    // Its rasters are left alone and go through destroyRaster.
    if (current_ == camera)
        current_ = nullptr;
}

void Device::beginUpdate(QdCamera* camera, void* argument)
{
    record(QDDL_EVENT_BEGIN_UPDATE, camera, argument);
    current_ = camera;
}

void Device::endUpdate(QdCamera* camera)
{
    record(QDDL_EVENT_END_UPDATE, camera);
    // Cleared whichever camera is passed, so updates do not nest: after an inner end, drawing
    // falls back to the client's current camera.
    current_ = nullptr;
}

void Device::clearRect(QdCamera* camera, const QdRect* rect)
{
    // The event is logged before the arguments are checked, so a call that draws nothing still
    // shows up in the list.
    setRect(record(QDDL_EVENT_CLEAR_RECT, camera), rect);
    if (!camera || !rect || !camera->raster)
        return;
    QdRaster& raster = *camera->raster;
    // A palettised raster is filled with the low byte of backPixel, an index; other kinds pack the
    // device colour word into their own format.
    const std::uint32_t pixel = raster.kind == QD_RASTER_PALETTISED
                                    ? static_cast<std::uint32_t>(camera->backPixel & 0xFF)
                                    : packPixel(raster, fromDeviceColour(camera->backColour));
    fillRect(raster, toRaster(*camera, *rect), pixel);
}

void Device::copyBackdrop(QdCamera* camera, const QdRect* source, int x, int y)
{
    QddlEvent& e = record(QDDL_EVENT_COPY_BACKDROP, camera);
    setRect(e, source);
    // The source rectangle fills the four values, so the target position travels in slot and
    // vertexCount for this event kind.
    e.slot = x;
    e.vertexCount = y;
    if (!camera || !source || !camera->raster || !camera->backdrop || !camera->backdrop->pixels)
        return;
    const QdRaster& from = *camera->backdrop;
    QdRaster& to = *camera->raster;
    if (!to.pixels)
        return;
    const QdRect target = toRaster(*camera, {x, y, source->width, source->height});
    for (int row = 0; row < source->height; ++row)
        for (int col = 0; col < source->width; ++col) {
            const int sx = source->x + col, sy = source->y + row, tx = target.x + col, ty = target.y + row;
            // Source and target are tested for each pixel, so a rectangle that is partly outside
            // still copies its overlap. With source x = -2 the first two columns are skipped and
            // the third still lands at target.x + 2.
            if (sx < 0 || sy < 0 || sx >= from.width || sy >= from.height || tx < 0 || ty < 0 || tx >= to.width ||
                ty >= to.height)
                continue;
            const Rgb c = unpackPixel(from, readPixel(from, sx, sy), paletteSet_ ? palette_.data() : nullptr);
            // Equal formats copy the raw pixel, which preserves palette indices exactly; otherwise
            // the pixel goes through RGB and is packed again.
            writePixel(to, tx, ty, to.kind == from.kind && to.bitsPerPixel == from.bitsPerPixel
                                       ? readPixel(from, sx, sy)
                                       : packPixel(to, c));
        }
}

// The interface passes no camera here, so the drawing camera supplies both the z raster and the
// viewport origin.
void Device::clearZRect(const QdRect* rect)
{
    QdCamera* camera = drawingCamera();
    setRect(record(QDDL_EVENT_CLEAR_Z, camera), rect);
    if (camera && rect && camera->zRaster)
        fillRect(*camera->zRaster, toRaster(*camera, *rect), 0);
}

void Device::preDraw(QdClump* clump) { record(QDDL_EVENT_PRE_DRAW, clump); }

int Device::rasterise(int slot, QdPolygonRecord* polygon, std::int32_t backFace)
{
    QddlEvent& e = record(QDDL_EVENT_RASTERISE, polygon);
    e.slot = slot;
    e.values[0] = backFace;
    if (!polygon)
        return 0;
    e.vertexCount = polygon->sideCount;
    // The event holds at most QDDL_EVENT_VERTICES vertices, while vertexCount keeps the polygon's
    // full side count; readers must bound their loop by both.
    for (int i = 0; i < polygon->sideCount && i < QDDL_EVENT_VERTICES; ++i)
        e.vertices[i] = {polygon->vertices[i]->screenX, polygon->vertices[i]->screenY, polygon->vertices[i]->zValue};
    drawPolygon(slot, *polygon);
    return 0;
}

void Device::drawPolygon(int slot, const QdPolygonRecord& polygon)
{
    QdCamera* camera = drawingCamera();
    if (!camera || !camera->raster || !camera->raster->pixels || polygon.sideCount == 0)
        return;
    // Slots from QD_Z_RASTERISER_OFFSET up repeat the render kinds with a z raster: offset + 5 is
    // kind 5 with depth. A camera without a z raster gives the target a null one.
    const bool zBuffered = slot >= QD_Z_RASTERISER_OFFSET;
    const int kind = slot % QD_Z_RASTERISER_OFFSET;
    QdRaster& raster = *camera->raster;
    const auto [ox, oy] = viewportOrigin(*camera);
    const Target target{&raster, zBuffered ? camera->zRaster : nullptr,
                        {ox, oy, camera->viewport.width, camera->viewport.height}};
    std::vector<ScreenPoint> points;
    for (int i = 0; i < polygon.sideCount; ++i) {
        const QdVertexRecord& v = *polygon.vertices[i];
        // Screen positions are 16.16 and relative to the viewport: screenX 98304 with an origin of
        // 10 gives 11.5. The z value is passed on unscaled.
        points.push_back({ox + v.screenX / 65536.0, oy + v.screenY / 65536.0, static_cast<double>(v.zValue)});
    }
    const Rgb colour = polygonColour(kind, polygon, raster.kind == QD_RASTER_PALETTISED);
    const std::uint32_t pixel = packPixel(raster, colour);
    // Kinds 0 to 3 draw the vertices, 4 to 7 the outline, and the rest fill the polygon, with a
    // texture for 20 to 23.
    if (kind < 4) {
        for (const ScreenPoint& p : points)
            drawPoint(target, p, pixel);
    } else if (kind < 8) {
        // The modulo closes the outline: with three points the last edge runs from point 2 back to
        // point 0.
        for (std::size_t i = 0; i < points.size(); ++i)
            drawLine(target, points[i], points[(i + 1) % points.size()], pixel);
    } else if (const auto texture = isTextured(kind) ? TextureFrame::of(polygon) : std::nullopt) {
        // Reached when the kind is textured and TextureFrame::of found a frame; a textured kind
        // without one is filled with the plain lit colour below. The lit colour is also handed to
        // shade for each textured pixel.
        const std::vector<TexturePoint> coordinates = textureCoordinates(polygon, *camera);
        fillTexturedPolygon(target, points.data(), coordinates.data(), static_cast<int>(points.size()),
                            [&](double u, double v) { return texture->shade(raster, u, v, colour); });
    } else {
        fillPolygon(target, points.data(), static_cast<int>(points.size()), pixel);
    }
}

void Device::show(QdCamera* camera, const QdRect* rect, void* argument)
{
    setRect(record(QDDL_EVENT_SHOW, camera, argument), rect);
}

void Device::close()
{
    // Logged before the hook runs, so onClose can already see the close event.
    record(QDDL_EVENT_CLOSE);
    current_ = nullptr;
    if (onClose)
        onClose();
}

std::uint32_t Device::colourToDevice(const std::int32_t* rgb)
{
    // Red is widened to unsigned before the shift, because its top bit lands in bit 31. The
    // components 0xFFFF, 0x8000, 0 give 0xFF800000.
    const std::uint32_t word = std::uint32_t{byteOf(rgb[0])} << 24 | byteOf(rgb[1]) << 16 | byteOf(rgb[2]) << 8;
    QddlEvent& e = record(QDDL_EVENT_COLOUR_TO_DEVICE);
    e.values[0] = rgb[0];
    e.values[1] = rgb[1];
    e.values[2] = rgb[2];
    e.values[3] = static_cast<std::int32_t>(word);
    return word;
}

void Device::deviceToColour(std::uint32_t colour, std::int32_t* rgb)
{
    record(QDDL_EVENT_DEVICE_TO_COLOUR).values[0] = static_cast<std::int32_t>(colour);
    const Rgb c = fromDeviceColour(colour);
    // Repeating the byte spreads it over 16 bits, so 0xFF becomes 0xFFFF and not 0xFF00.
    // colourToDevice takes the high byte back, so a round trip keeps each channel.
    rgb[0] = c.r << 8 | c.r;
    rgb[1] = c.g << 8 | c.g;
    rgb[2] = c.b << 8 | c.b;
}

intptr_t Device::unusedOperation(intptr_t a, intptr_t b)
{
    QddlEvent& e = record(QDDL_EVENT_UNUSED_OPERATION);
    e.values[0] = static_cast<std::int32_t>(a);
    e.values[1] = static_cast<std::int32_t>(b);
    return 0;
}

int Device::information(int type, void* buffer, int size)
{
    QddlEvent& e = record(QDDL_EVENT_INFORMATION);
    e.slot = type;
    e.values[0] = size;
    if (!buffer)
        return 0;
    if (type == QD_INFO_RECORD) {
        // The cast keeps the comparison signed, so a negative size is refused instead of turning
        // into a huge one.
        if (size < static_cast<int>(sizeof(QdDeviceInfo*)))
            return 0;
        QdDeviceInfo* address = &info_;
        // The caller receives the address of the live info record, not its contents. memcpy makes
        // no demand on the buffer's alignment.
        std::memcpy(buffer, &address, sizeof address);
        return 1;
    }
    std::int32_t value;
    switch (type) {
    case QD_INFO_DEPTH:
        value = settings_.depth;
        break;
    case QD_INFO_AVERAGE_REFLECTANCES:
        value = settings_.info2;
        break;
    case QD_INFO_FREE_PALETTE_INDEX:
        value = settings_.info6;
        break;
    case QD_INFO_FREE_PALETTE_COUNT:
        value = settings_.info7;
        break;
    default:
        return 0;
    }
    if (size < 4)
        return 0;
    std::memcpy(buffer, &value, sizeof value);
    return 1;
}

// Requests are not logged themselves, so reading or counting the events does not change them. The
// meaning of a, b and c depends on the request, and an unknown request answers 0.
intptr_t Device::control(intptr_t request, intptr_t a, intptr_t b, intptr_t c)
{
    switch (request) {
    case QDDL_CONTROL_EVENT_COUNT:
        return static_cast<intptr_t>(events_.size());
    case QDDL_CONTROL_COPY_EVENTS: {
        auto* out = reinterpret_cast<QddlEvent*>(a);
        if (!out || b < 0 || c < 0 || static_cast<std::size_t>(b) >= events_.size())
            return 0;
        // b is the first event and c the room in the caller's array. With 10 events, b = 8 and c =
        // 5, two are copied and 2 is returned.
        const std::size_t n = std::min(events_.size() - static_cast<std::size_t>(b), static_cast<std::size_t>(c));
        std::copy_n(events_.begin() + b, n, out);
        return static_cast<intptr_t>(n);
    }
    case QDDL_CONTROL_CLEAR_EVENTS:
        events_.clear();
        return 1;
    case QDDL_CONTROL_SAVE_BMP: {
        const auto* raster = reinterpret_cast<const QdRaster*>(a);
        return raster && writeBmp(reinterpret_cast<const char*>(b), *raster, paletteSet_ ? palette_.data() : nullptr);
    }
    case QDDL_CONTROL_SETTINGS:
        if (!a)
            return 0;
        *reinterpret_cast<QddlSettings*>(a) = settings_;
        return 1;
    case QDDL_CONTROL_PALETTE:
        if (!a)
            return 0;
        // Copies all 256 entries, so the caller's array must have room for them.
        std::copy(palette_.begin(), palette_.end(), reinterpret_cast<QdPaletteEntry*>(a));
        return 1;
    default:
        return 0;
    }
}

// The raster must not be null. Old pixel and stride values are dropped before the new format is
// set, and the depth comes from the raster itself, not from the settings as in createCamera.
int Device::createRaster(QdRaster* raster)
{
    QddlEvent& e = record(QDDL_EVENT_CREATE_RASTER, raster);
    e.values[0] = raster->width;
    e.values[1] = raster->height;
    e.values[2] = raster->depth;
    raster->pixels = nullptr;
    raster->stride = 0;
    return setFormat(*raster, raster->depth) && store_.allocate(*raster, raster->width, raster->height);
}

void Device::destroyRaster(QdRaster* raster)
{
    record(QDDL_EVENT_DESTROY_RASTER, raster);
    // Pixels the store does not own, such as a user's, are left in place. Clearing the pointer
    // after a release stops later drawing and lets createCamera allocate again.
    if (raster && store_.owns(raster)) {
        store_.release(raster);
        raster->pixels = nullptr;
    }
}

// Pixels stay in memory, so locking keeps no state and succeeds for any non-null raster;
// unlockRaster works the same way.
int Device::lockRaster(QdRaster* raster)
{
    record(QDDL_EVENT_LOCK_RASTER, raster);
    return raster != nullptr;
}

int Device::unlockRaster(QdRaster* raster)
{
    record(QDDL_EVENT_UNLOCK_RASTER, raster);
    return raster != nullptr;
}

// Any raster into one of the device's formats; mode 4 turns the image into
// its grey levels (a mask). Palettised sources read through their palette.
QdRaster* Device::convertRaster(QdRaster* source, QdRaster* destination, int mode)
{
    record(QDDL_EVENT_CONVERT_RASTER, source, destination).slot = mode;
    // A source with zero width or height may come without pixels, as the loops below then read
    // nothing.
    if (!source || !destination || (source->width > 0 && source->height > 0 && !source->pixels))
        return nullptr;
    // A destination depth of 0 means the device's own depth.
    const int depth = destination->depth ? destination->depth : settings_.depth;
    if (!setFormat(*destination, depth) || !store_.allocate(*destination, source->width, source->height))
        return nullptr;
    std::array<QdPaletteEntry, 256> sourcePalette{};
    const QdPaletteEntry* palette = nullptr;
    if (source->kind == QD_RASTER_PALETTISED && source->palette) {
        // The source's palette is packed as three bytes per entry, so entry 2 is at bytes 6 to 8;
        // it is widened here to the form unpackPixel takes.
        for (int i = 0; i < 256; ++i)
            sourcePalette[i] = {source->palette[3 * i], source->palette[3 * i + 1], source->palette[3 * i + 2], 0};
        palette = sourcePalette.data();
    }
    for (int y = 0; y < source->height; ++y)
        for (int x = 0; x < source->width; ++x) {
            Rgb c = unpackPixel(*source, readPixel(*source, x, y), palette);
            if (mode == 4) {
                // The weights add up to 256, so white stays 255 after the shift; pure red gives
                // 255 * 77 >> 8 = 76.
                const auto grey = static_cast<std::uint8_t>((c.r * 77u + c.g * 150u + c.b * 29u) >> 8);
                c = {grey, grey, grey};
            }
            writePixel(*destination, x, y, packPixel(*destination, c));
        }
    return destination;
}

// A QddlBitmap copied into the raster at the bitmap's own depth.
int Device::rasterFromBitmap(void* bitmap, int fit, QdRaster* raster)
{
    record(QDDL_EVENT_RASTER_FROM_BITMAP, raster, bitmap).slot = fit;
    const auto* b = static_cast<const QddlBitmap*>(bitmap);
    // The bitmap's stride must cover a full row of pixels, or the row copies below would read
    // beyond it.
    if (!b || !raster || !b->pixels || (b->bits != 8 && b->bits != 24) || b->width <= 0 || b->height <= 0 ||
        b->stride < b->width * b->bits / 8)
        return 0;
    if (!setFormat(*raster, b->bits) || !store_.allocate(*raster, b->width, b->height))
        return 0;
    raster->depth = b->bits;
    const int rowBytes = b->width * b->bits / 8;
    // Copied row by row because the raster's stride may differ from the bitmap's; padding bytes
    // are not copied.
    for (int y = 0; y < b->height; ++y)
        std::memcpy(raster->pixels + static_cast<std::ptrdiff_t>(y) * raster->stride,
                    b->pixels + static_cast<std::ptrdiff_t>(y) * b->stride, static_cast<std::size_t>(rowBytes));
    // The size is packed with the width in the upper half: 64 by 32 gives 4194336. Failure is 0,
    // which no accepted bitmap of ordinary size produces.
    return b->width << 16 | b->height;
}

int Device::maskRaster(QdRaster* raster, QdRaster* mask)
{
    record(QDDL_EVENT_MASK_RASTER, raster, mask);
    return 1;
}

int Device::setPalette(int first, int count, const QdPaletteEntry* entries)
{
    QddlEvent& e = record(QDDL_EVENT_SET_PALETTE);
    e.values[0] = first;
    e.values[1] = count;
    // The range must end within 256 entries: first 250 with count 6 is accepted, with count 7
    // refused. getPalette applies the same test.
    if (!entries || first < 0 || count <= 0 || first + count > 256)
        return 0;
    std::copy_n(entries, count, palette_.begin() + first);
    // Even a partial change puts the whole palette into use; entries outside the range keep their
    // previous values.
    paletteSet_ = true;
    return 1;
}

int Device::getPalette(int first, int count, QdPaletteEntry* entries)
{
    QddlEvent& e = record(QDDL_EVENT_GET_PALETTE);
    e.values[0] = first;
    e.values[1] = count;
    if (!entries || first < 0 || count <= 0 || first + count > 256)
        return 0;
    std::copy_n(palette_.begin() + first, count, entries);
    return 1;
}

void Device::paletteChanged(QdCamera* camera) { record(QDDL_EVENT_PALETTE_CHANGED, camera); }

int Device::backColourPixel(const std::uint8_t* rgb)
{
    // Uses the same grey weights as convertRaster, so pure green gives 255 * 150 >> 8 = 149. The
    // result fits the single byte that clearRect takes from backPixel.
    const int pixel = static_cast<int>((rgb[0] * 77u + rgb[1] * 150u + rgb[2] * 29u) >> 8);
    QddlEvent& e = record(QDDL_EVENT_BACK_PIXEL);
    e.values[0] = rgb[0];
    e.values[1] = rgb[1];
    e.values[2] = rgb[2];
    e.values[3] = pixel;
    return pixel;
}

int Device::markAccepted(int count, QdStartOption* options) const
{
    int accepted = 0;
    for (int i = 0; options && i < count; ++i) {
        // The accepted bit is masked off before the search, so an option marked by an earlier
        // checkStart still matches in start. A null list or a count of zero or less yields 0.
        const std::uint32_t code = options[i].code & ~QD_OPTION_ACCEPTED;
        if (std::find(settings_.accepted, settings_.accepted + settings_.acceptedCount, code) !=
            settings_.accepted + settings_.acceptedCount) {
            options[i].code |= QD_OPTION_ACCEPTED;
            ++accepted;
        }
    }
    return accepted;
}

int Device::start(int count, QdStartOption* options)
{
    QddlEvent& e = record(QDDL_EVENT_START);
    e.values[0] = count;
    // A configured result of zero refuses the start before any option is marked; checkStart marks
    // options whatever its result.
    if (!settings_.startResult)
        return 0;
    e.values[1] = markAccepted(count, options);
    return settings_.startResult;
}

int Device::checkStart(int count, QdStartOption* options)
{
    QddlEvent& e = record(QDDL_EVENT_CHECK_START);
    e.values[0] = count;
    e.values[1] = markAccepted(count, options);
    return settings_.checkResult;
}

int Device::stop()
{
    record(QDDL_EVENT_STOP);
    return 1;
}

void Device::vertexTransform(QdVertexRecord* first, int count, const QdMatrix* matrix, QdCamera* camera, int mode)
{
    // The cast is needed because events hold plain void pointers; the matrix is not written
    // through it here.
    QddlEvent& e = record(QDDL_EVENT_VERTEX_TRANSFORM, camera, const_cast<QdMatrix*>(matrix));
    e.values[0] = count;
    e.values[1] = mode;
    if (first && matrix && camera && count > 0)
        transformVertices(first, count, *matrix, *camera, mode);
}

intptr_t Device::createDepthCue(const std::int32_t* rgb)
{
    QddlEvent& e = record(QDDL_EVENT_DEPTH_CUE_CREATE);
    std::copy_n(rgb, 3, e.values);
    // Handles count up from 1, so the first is not mistaken for zero. Neither destroyDepthCue nor
    // configure resets the counter, so a destroyed handle is not given out again.
    e.values[3] = static_cast<std::int32_t>(nextDepthCue_);
    return nextDepthCue_++;
}

int Device::destroyDepthCue(intptr_t handle)
{
    // Events store 32-bit values, so the handle is narrowed in the log. Depth cue calls are logged
    // here and have no effect on drawPolygon.
    record(QDDL_EVENT_DEPTH_CUE_DESTROY).values[0] = static_cast<std::int32_t>(handle);
    return 1;
}

int Device::setDepthCueColour(intptr_t handle)
{
    record(QDDL_EVENT_DEPTH_CUE_COLOUR).values[0] = static_cast<std::int32_t>(handle);
    return 1;
}

int Device::setDepthCueType(int type)
{
    record(QDDL_EVENT_DEPTH_CUE_TYPE).values[0] = type;
    return 1;
}

int Device::setDepthCueDistance(float distance)
{
    // Logged as 16.16 to fit the integer event values: a distance of 1.5 is recorded as 98304.
    record(QDDL_EVENT_DEPTH_CUE_DISTANCE).values[0] = toInt32(distance * 65536.0);
    return 1;
}

}  // namespace qddl
