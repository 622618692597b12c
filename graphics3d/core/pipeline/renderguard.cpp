// What a callback destroys while a render is under way, kept until the
// outermost render returns. Each object has one entry, found through an
// index (or, once the index could not grow, by a search until the render
// returns); an entry whose object an earlier one took with it is dropped as
// that object is freed. The list keeps its block between renders, with room
// for every raster a texture holds.
#include "renderguard.h"

#include "base/errorstate.h"
#include "base/growth.h"
#include "base/iteration.h"
#include "base/positionindex.h"
#include "geometry/clump.h"
#include "qdlib.h"
#include "scene.h"
#include "userdraw.h"

namespace {

constexpr unsigned bit(QdDeferred kind) { return 1u << static_cast<int>(kind); }

struct Pending {
    void* object;  // NULL once dropped
    unsigned kinds; // the destructions asked for it (a main camera: camera, stereo camera)
};

int depth = 0;
Pending* pending = nullptr;
int pendingCount = 0, pendingCapacity = 0;
int roomKept = 0;         // entries kept free for the rasters textures hold
QdPositionIndex entryOf;  // object -> its entry
bool searched = false;    // some entry is not in the index
long long probes = 0;

int entryFor(const void* object)
{
    ++probes;
    if (pendingCount == 0)
        return -1;
    if (!searched)
        return static_cast<int>(entryOf.find(object));
    for (int i = pendingCount; i-- > 0;)
        if (pending[i].object == object)
            return i;
    return -1;
}

unsigned kindsAsked(const void* object)
{
    const int at = entryFor(object);
    return at < 0 ? 0 : pending[at].kinds;
}

bool withdrawnByOwner(const QdClump* c)
{
    return c->parent ? _qdClumpWithdrawn(c->parent) : _qdSceneGoing(_qdClumpScene(c));
}

// What a destruction asked for takes from the render at once: a clump and
// everything below it, a camera's queued user-draws.
void withdraw(QdDeferred kind, void* object)
{
    if (kind == QdDeferred::clump) {
        auto* top = static_cast<QdClump*>(object);
        for (QdClump* c = top; c; c = _qdNextInHierarchy(c, top))
            _qdWithdrawClump(c);
    } else if (kind == QdDeferred::camera) {
        _qdDropCameraUserDraws(static_cast<QdCamera*>(object));
    }
}

void destroy(const Pending& p)
{
    // A stereo camera takes its main camera with it.
    if (p.kinds & bit(QdDeferred::stereoCamera)) {
        _qdDropStereoCamera(static_cast<QdCamera*>(p.object));
    } else if (p.kinds & bit(QdDeferred::camera)) {
        QdDestroyCamera(static_cast<QdCamera*>(p.object));
    } else if (p.kinds & bit(QdDeferred::clump)) {
        QdDestroyClump(static_cast<QdClump*>(p.object));
    } else if (p.kinds & bit(QdDeferred::scene)) {
        QdDestroyScene(static_cast<QdScene*>(p.object));
    } else if (p.kinds & bit(QdDeferred::raster)) {
        QdDestroyRaster(static_cast<QdRaster*>(p.object));
    }
}

// In the order asked; the render is over, so none of them waits again. The
// list stays in place meanwhile: each object freed drops its entry.
void destroyPending()
{
    for (int i = 0; i < pendingCount; ++i)
        if (pending[i].object) {
            const Pending p = pending[i];
            destroy(p);
        }
    pendingCount = 0;
    entryOf.clear();
    searched = false;
}

}  // namespace

QdRenderGuard::QdRenderGuard() { ++depth; }

QdRenderGuard::~QdRenderGuard()
{
    if (--depth == 0 && pendingCount)
        destroyPending();
}

void _qdWithdrawClump(QdClump* clump)
{
    _qdSetClumpWithdrawn(clump, true);
    _qdUnqueueClumpUserDraws(clump);
}

void _qdRecheckWithdrawal(QdClump* top)
{
    if (pendingCount == 0)
        return;
    // Pre-order: each clump's parent is settled before it.
    for (QdClump* c = top; c; c = _qdNextInHierarchy(c, top)) {
        const bool going = (kindsAsked(c) & bit(QdDeferred::clump)) || withdrawnByOwner(c);
        if (going)
            _qdWithdrawClump(c);
        else
            _qdSetClumpWithdrawn(c, false);
    }
}

QdDestruction _qdDeferDestruction(QdDeferred kind, void* object)
{
    if (depth == 0)
        return QdDestruction::now;
    int at = entryFor(object);
    if (at < 0) {
        if (!_qdGrowToHold(pending, pendingCapacity, pendingCount + roomKept + 1, 4))
            return QdDestruction::failed;
        // Without the index the entry is searched for instead.
        if (!searched && !entryOf.set(object, pendingCount))
            searched = true;
        at = pendingCount++;
        pending[at] = {object, 0};
    }
    if (pending[at].kinds & bit(kind))
        return QdDestruction::later;
    pending[at].kinds |= bit(kind);
    withdraw(kind, object);
    return QdDestruction::later;
}

void _qdForgetDestruction(const void* object)
{
    const int at = entryFor(object);
    if (at < 0)
        return;
    pending[at].object = nullptr;
    entryOf.erase(object);
}

bool _qdKeepRoomForDestruction()
{
    if (!_qdGrowToHold(pending, pendingCapacity, pendingCount + roomKept + 1, 4))
        return false;
    ++roomKept;
    return true;
}

void _qdGiveBackRoomForDestruction() { --roomKept; }

int _qdRoomKeptForDestructions() { return roomKept; }

void _qdReleaseDeferredDestructions()
{
    _qdFree(pending);
    pending = nullptr;
    pendingCount = pendingCapacity = roomKept = 0;
    entryOf.clear();
    searched = false;
}

bool _qdRefusedWhileCallingBack()
{
    if (depth == 0 && !_qdClientWalkUnderWay())
        return false;
    _qdSetError(QD_ERR_RENDERING);
    return true;
}

bool _qdRenderUnderWay() { return depth > 0; }

bool _qdRefusedWhileRendering()
{
    if (depth == 0)
        return false;
    _qdSetError(QD_ERR_RENDERING);
    return true;
}

long long _qdDeferredProbes() { return probes; }
