// Stereo cameras: each update copies the main camera into two eye cameras,
// moves them apart with view offsets that converge at the focal distance,
// and lets both draw into the main raster, interlaced or side by side.
// Rendering through a stereo camera renders once per eye.
#include "stereocamera.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/pointerarray.h"
#include "camera.h"
#include "qdlib.h"
#include "renderguard.h"
#include "screenrow.h"

namespace {

constexpr float kDefaultSeparation = 0.04f;
constexpr float kDefaultFocalDistance = 10.0f;
constexpr std::uint32_t kFlagRenderOffset = 0x2, kFlagInterlaced = 0x4;

// The raster fields an eye borrows from the main raster for an update.
struct RasterView {
    std::uint8_t* pixels;
    std::int32_t width, height, depth, stride;

    static RasterView of(const QdRaster& r) { return {r.pixels, r.width, r.height, r.depth, r.stride}; }
    void into(QdRaster& r) const
    {
        r.pixels = pixels, r.width = width, r.height = height, r.depth = depth, r.stride = stride;
    }
};

struct Eye {
    QdCamera* camera;
    QdCamera saved; // the record as created
    RasterView raster;
};

struct QdStereoCamera {
    QdCamera* main;
    float separation;
    float focalDistance;
    Eye left, right;
    int mode;
    bool destroyAsked; // by a callback of a render: destroyed once it returns
};

QdPointerArray* registry = nullptr;
QdStereoCamera* current = nullptr;
void* currentWindow = nullptr;

// The stereo camera of a main camera; one whose destruction waits for its
// render to return is gone for the caller already.
QdStereoCamera* find(const QdCamera* main)
{
    if (!main || !registry)
        return nullptr;
    for (int i = 0; i < registry->count; ++i) {
        auto* s = static_cast<QdStereoCamera*>(registry->entries[i]);
        if (s->main == main)
            return s->destroyAsked ? nullptr : s;
    }
    return nullptr;
}

bool interlaced(int mode) { return mode == QD_STEREO_INTERLACED_LEFT_LOWER || mode == QD_STEREO_INTERLACED_LEFT_UPPER; }
bool sideBySide(int mode) { return mode == QD_STEREO_SIDE_LEFT_RIGHT_HALF || mode == QD_STEREO_SIDE_RIGHT_RIGHT_HALF; }

// The device's information record, NULL when it gives none.
const QdDeviceInfo* deviceInfo()
{
    QdDeviceInfo* info = nullptr;
    return QdGetDeviceInfo(QD_INFO_RECORD, &info, sizeof info) ? info : nullptr;
}

// The eye's record back as created, keeping its live link in the camera list.
void restoreEye(Eye& eye)
{
    QdCamera* next = eye.camera->next;
    std::memcpy(eye.camera, &eye.saved, sizeof eye.saved);
    eye.camera->next = next;
    if (eye.camera->raster)
        eye.raster.into(*eye.camera->raster);
}

// Step one of an update: the main camera's settings, the eye's own fields
// kept, the main raster's pixels borrowed.
void copyMainInto(const QdStereoCamera& s, Eye& eye)
{
    QdCamera* e = eye.camera;
    QdCamera* next = e->next;
    QdRaster* raster = e->raster;
    const std::int32_t owns = e->ownsRaster, deviceWord = e->deviceWord, counter = e->changeCounter;
    std::memcpy(e, s.main, sizeof *e);
    e->next = next;
    e->raster = raster;
    e->ownsRaster = owns;
    e->deviceWord = deviceWord;
    e->userDrawQueue = nullptr;
    // A counter of its own: what a clump cached for this eye last time is stale.
    e->changeCounter = counter + 1;
    if (raster && s.main->raster)
        RasterView::of(*s.main->raster).into(*raster);
}

void halveRows(const QdCamera& main, QdCamera* e)
{
    if (!e)
        return;
    e->viewport.y = main.viewport.y >> 1;
    e->viewport.height = main.viewport.height >> 1;
    e->screenScale[1] = static_cast<float>(static_cast<std::int32_t>(main.viewport.height * 65536.0f)) * 0.5f;
    if (e->raster && main.raster)
        e->raster->height = main.raster->height / 2;
    e->flags |= kFlagRenderOffset | kFlagInterlaced;
}

void halveColumns(const QdCamera& main, QdCamera* e)
{
    if (!e)
        return;
    e->viewWindowReciprocal[0] *= 2.0f;
    e->viewport.x = main.viewport.x >> 1;
    e->viewport.width = main.viewport.width >> 1;
    e->screenScale[0] = static_cast<float>(static_cast<std::int32_t>(main.viewport.width * 65536.0f)) * 0.5f;
    e->backdropViewport.width /= 2;
    e->flags |= kFlagRenderOffset;
}

// The eye layouts of one update; the screen row of the viewport's top
// decides which interlaced eye takes the lower field.
void layOutEyes(QdStereoCamera& s, int mode)
{
    QdCamera* main = s.main;
    QdCamera* left = s.left.camera;
    QdCamera* right = s.right.camera;
    if (interlaced(mode)) {
        if (_qdClientRowOnScreen(currentWindow, main->viewport.y) % 2 == 0)
            mode = mode == QD_STEREO_INTERLACED_LEFT_LOWER ? QD_STEREO_INTERLACED_LEFT_UPPER
                                                           : QD_STEREO_INTERLACED_LEFT_LOWER;
        halveRows(*main, left);
        halveRows(*main, right);
        if (QdCamera* shifted = mode == QD_STEREO_INTERLACED_LEFT_LOWER ? left : right) {
            shifted->viewport.y += 1;
            shifted->renderOffset[1] += 1;
        }
    } else if (sideBySide(mode)) {
        halveColumns(*main, left);
        halveColumns(*main, right);
        if (QdCamera* shifted = mode == QD_STEREO_SIDE_LEFT_RIGHT_HALF ? left : right) {
            const int half = main->viewport.width >> 1;
            shifted->viewport.x += half;
            shifted->renderOffset[0] += half;
        }
    }
}

// Both eyes where the main camera is, moved apart along their own x axis,
// their view offsets converging at the focal distance.
void placeEyes(QdStereoCamera& s, QdMatrix* scratch)
{
    QdGetCameraLTM(s.main, scratch);
    const float offset = s.separation / s.focalDistance;
    const float shift = s.separation - offset;
    for (const auto& [eye, sign] : {std::pair{s.right.camera, 1.0f}, std::pair{s.left.camera, -1.0f}}) {
        if (!eye)
            continue;
        QdTransformCamera(eye, scratch, QD_COMBINE_REPLACE);
        QdVCMoveCamera(eye, sign * shift, 0, 0);
        QdSetCameraViewOffset(eye, sign * offset, 0);
    }
}

// Each eye's update in turn, left first. A callback inside may destroy the
// stereo camera or its cameras: that waits until the last eye is done, so
// the records and rasters the eyes draw through stay whole meanwhile. A
// callback's own stereo render draws through the eye drawing already: the
// eye updates are the outer render's to begin and end.
template <typename Work>
void forEachEye(QdStereoCamera& s, Work&& work)
{
    if (_qdRenderUnderWay()) {
        work(_qdGlobals.currentCamera);
        return;
    }
    const QdRenderGuard guard;
    for (Eye* eye : {&s.left, &s.right}) {
        if (!eye->camera)
            continue;
        _qdBeginCameraUpdate(eye->camera, currentWindow);
        work(eye->camera);
        _qdEndCameraUpdate(eye->camera);
    }
}

// Whether the camera is still in the library's list (the device may have
// stopped and taken every camera with it).
bool live(const QdCamera* c)
{
    for (const QdCamera* k = _qdGlobals.cameras; k; k = k->next)
        if (k == c)
            return true;
    return false;
}

// Every eye back to its own record: after an update it still holds the main
// camera's z raster and borrows the main raster's pixels.
void restoreEyes(QdStereoCamera* s)
{
    for (Eye* eye : {&s->left, &s->right})
        if (eye->camera && live(eye->camera))
            restoreEye(*eye);
}

void destroyRecord(QdStereoCamera* s)
{
    restoreEyes(s);
    for (QdCamera* c : {s->left.camera, s->right.camera, s->main})
        if (c && live(c))
            QdDestroyCamera(c);
    if (current == s)
        current = nullptr, currentWindow = nullptr;
    _qdFree(s);
}

void dropStereoCamera(QdStereoCamera* s)
{
    _qdRemoveFromPointerArrayShift(registry, s);
    destroyRecord(s);
}

bool createEye(Eye& eye, int height)
{
    eye.camera = QdCreateCamera(1, height, nullptr);
    if (!eye.camera)
        return false;
    eye.saved = *eye.camera;
    if (eye.camera->raster)
        eye.raster = RasterView::of(*eye.camera->raster);
    return true;
}

bool enregister(QdStereoCamera* s)
{
    if (!registry && !(registry = _qdCreatePointerArray(4)))
        return false;
    QdPointerArray* grown = _qdAppendToPointerArray(registry, s);
    if (!grown)
        return false;
    registry = grown;
    return true;
}

}  // namespace

void _qdDropStereoCamera(QdCamera* main)
{
    for (int i = 0; registry && i < registry->count; ++i) {
        auto* s = static_cast<QdStereoCamera*>(registry->entries[i]);
        if (s->main == main) {
            dropStereoCamera(s);
            return;
        }
    }
}

void _qdForgetStereoCamera(QdCamera* camera)
{
    if (!registry)
        return;
    for (int i = 0; i < registry->count; ++i) {
        auto* s = static_cast<QdStereoCamera*>(registry->entries[i]);
        if (s->main == camera) {
            // The stereo camera goes with its main camera, eyes and all.
            _qdRemoveFromPointerArrayShift(registry, s);
            s->main = nullptr;
            destroyRecord(s);
            return;
        }
        for (Eye* eye : {&s->left, &s->right})
            if (eye->camera == camera) {
                restoreEye(*eye);
                eye->camera = nullptr;
                return;
            }
    }
}

void _qdReleaseStereoCameras()
{
    if (registry) {
        for (int i = 0; i < registry->count; ++i) {
            auto* s = static_cast<QdStereoCamera*>(registry->entries[i]);
            restoreEyes(s);
            _qdFree(s);
        }
        _qdDestroyPointerArray(registry);
    }
    registry = nullptr;
    current = nullptr;
    currentWindow = nullptr;
}

extern "C" {

QdCamera* QDAPI QdCreateStereoCamera(int width, int height, QdRaster* raster)
{
    auto* s = static_cast<QdStereoCamera*>(_qdAllocateCleared(sizeof(QdStereoCamera), 1));
    if (!s)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    s->separation = kDefaultSeparation;
    s->focalDistance = kDefaultFocalDistance;
    s->mode = QD_STEREO_PLAIN;
    s->main = QdCreateCamera(width, height, raster);
    if (!s->main || !createEye(s->left, height) || !createEye(s->right, height) || !enregister(s)) {
        destroyRecord(s);
        return nullptr;
    }
    return s->main;
}

int QDAPI QdDestroyStereoCamera(QdCamera* main)
{
    QdStereoCamera* s = find(main);
    if (!s)
        return 0;
    switch (_qdDeferDestruction(QdDeferred::stereoCamera, main)) {
    case QdDestruction::now:
        dropStereoCamera(s);
        return 1;
    case QdDestruction::later:
        s->destroyAsked = true;
        return 1;
    default:
        return 0;
    }
}

QdCamera* QDAPI QdGetLeftStereoCamera(QdCamera* main)
{
    const QdStereoCamera* s = find(main);
    return s ? s->left.camera : nullptr;
}

QdCamera* QDAPI QdGetRightStereoCamera(QdCamera* main)
{
    const QdStereoCamera* s = find(main);
    return s ? s->right.camera : nullptr;
}

QdCamera* QDAPI QdSetStereoCameraMode(QdCamera* main, int mode)
{
    QdStereoCamera* s = find(main);
    if (!s)
        return nullptr;
    if (interlaced(mode)) {
        const QdDeviceInfo* info = deviceInfo();
        if (!info)
            return nullptr;
        if (!(info->capabilityFlags & QD_DEVICE_STEREO))
            return _qdSetError(QD_ERR_NO_STEREO), nullptr;
    }
    s->mode = mode;
    QdInvalidateCameraViewport(main);
    return main;
}

int QDAPI QdGetStereoCameraMode(QdCamera* main)
{
    const QdStereoCamera* s = find(main);
    return s ? s->mode : 0;
}

QdCamera* QDAPI QdSetStereoCameraEyeSeparation(QdCamera* main, float separation)
{
    QdStereoCamera* s = find(main);
    if (!s)
        return nullptr;
    s->separation = separation;
    return main;
}

float QDAPI QdGetStereoCameraEyeSeparation(QdCamera* main)
{
    const QdStereoCamera* s = find(main);
    return s ? s->separation : 0.0f;
}

QdCamera* QDAPI QdSetStereoCameraFocalDistance(QdCamera* main, float distance)
{
    QdStereoCamera* s = find(main);
    if (!s || distance == 0.0f)
        return nullptr;
    s->focalDistance = distance;
    return main;
}

float QDAPI QdGetStereoCameraFocalDistance(QdCamera* main)
{
    const QdStereoCamera* s = find(main);
    return s ? s->focalDistance : 0.0f;
}

QdCamera* QDAPI QdBeginStereoCameraUpdate(QdCamera* main, void* window)
{
    QdStereoCamera* s = find(main);
    if (!s || _qdRefusedWhileRendering())
        return nullptr;
    current = s;
    currentWindow = window;
    if (s->mode == QD_STEREO_PLAIN)
        return QdBeginCameraUpdate(main, window);
    QdMatrix* scratch = QdPushScratchMatrix();
    if (!scratch)
        return nullptr;
    for (Eye* eye : {&s->left, &s->right})
        if (eye->camera)
            copyMainInto(*s, *eye);
    layOutEyes(*s, s->mode);
    placeEyes(*s, scratch);
    QdPopScratchMatrix();
    return main;
}

QdCamera* QDAPI QdEndStereoCameraUpdate(QdCamera* main)
{
    QdStereoCamera* s = find(main);
    if (!s || _qdRefusedWhileRendering())
        return nullptr;
    if (s->mode != QD_STEREO_PLAIN)
        QdBeginCameraUpdate(main, currentWindow);
    QdEndCameraUpdate(main);
    current = nullptr;
    currentWindow = nullptr;
    return main;
}

QdCamera* QDAPI QdShowStereoCameraImage(QdCamera* main, void* argument)
{
    QdStereoCamera* s = find(main);
    if (!s)
        return nullptr;
    if (s->mode != QD_STEREO_PLAIN)
        QdInvalidateCameraViewport(main);
    return QdShowCameraImage(main, argument);
}

QdClump* QDAPI QdRenderStereoClump(QdClump* clump)
{
    if (!current)
        return nullptr;
    if (current->mode == QD_STEREO_PLAIN)
        return QdRenderClump(clump);
    forEachEye(*current, [&](QdCamera*) { QdRenderClump(clump); });
    return clump;
}

QdScene* QDAPI QdRenderStereoScene(QdScene* scene)
{
    if (!current)
        return nullptr;
    if (current->mode == QD_STEREO_PLAIN)
        return QdRenderScene(scene);
    forEachEye(*current, [&](QdCamera*) { QdRenderScene(scene); });
    return scene;
}

QdCamera* QDAPI QdClearStereoCameraViewport(QdCamera* main)
{
    QdStereoCamera* s = find(main);
    if (!s || !current)
        return nullptr;
    if (s->mode == QD_STEREO_PLAIN)
        return QdClearCameraViewport(main);
    if (interlaced(s->mode)) {
        QdBeginCameraUpdate(main, currentWindow);
        QdClearCameraViewport(main);
        QdEndCameraUpdate(main);
        return main;
    }
    forEachEye(*current, [](QdCamera* eye) { QdClearCameraViewport(eye); });
    return main;
}

}  // extern "C"
