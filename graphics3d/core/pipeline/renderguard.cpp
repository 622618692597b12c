// What a callback destroys while a render is under way, kept until the
// outermost render returns.
#include "renderguard.h"

#include "base/errorstate.h"
#include "base/growth.h"
#include "base/iteration.h"
#include "geometry/clump.h"
#include "qdlib.h"
#include "userdraw.h"

namespace {

struct Pending {
    QdDeferred kind;
    void* object;
};

int depth = 0;
Pending* pending = nullptr;
int pendingCount = 0, pendingCapacity = 0;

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
    switch (p.kind) {
    case QdDeferred::clump:
        QdDestroyClump(static_cast<QdClump*>(p.object));
        break;
    case QdDeferred::scene:
        QdDestroyScene(static_cast<QdScene*>(p.object));
        break;
    case QdDeferred::camera:
        QdDestroyCamera(static_cast<QdCamera*>(p.object));
        break;
    case QdDeferred::stereoCamera:
        _qdDropStereoCamera(static_cast<QdCamera*>(p.object));
        break;
    case QdDeferred::raster:
        QdDestroyRaster(static_cast<QdRaster*>(p.object));
        break;
    }
}

// In the order asked; the render is over, so none of them waits again.
void destroyPending()
{
    Pending* list = pending;
    const int count = pendingCount;
    pending = nullptr;
    pendingCount = pendingCapacity = 0;
    for (int i = 0; i < count; ++i)
        destroy(list[i]);
    _qdFree(list);
}

bool alreadyPending(QdDeferred kind, const void* object)
{
    for (int i = 0; i < pendingCount; ++i)
        if (pending[i].kind == kind && pending[i].object == object)
            return true;
    return false;
}

}  // namespace

QdRenderGuard::QdRenderGuard() { ++depth; }

QdRenderGuard::~QdRenderGuard()
{
    if (--depth == 0 && pendingCount > 0)
        destroyPending();
}

void _qdWithdrawClump(QdClump* clump)
{
    clump->state = QD_CLUMP_OFF;
    _qdUnqueueClumpUserDraws(clump);
}

QdDestruction _qdDeferDestruction(QdDeferred kind, void* object)
{
    if (depth == 0)
        return QdDestruction::now;
    if (alreadyPending(kind, object))
        return QdDestruction::later;
    if (!_qdGrowToHold(pending, pendingCapacity, pendingCount + 1, 4))
        return QdDestruction::failed;
    pending[pendingCount++] = {kind, object};
    withdraw(kind, object);
    return QdDestruction::later;
}

bool _qdRefusedWhileCallingBack()
{
    if (depth == 0 && !_qdClientWalkUnderWay())
        return false;
    _qdSetError(QD_ERR_RENDERING);
    return true;
}
