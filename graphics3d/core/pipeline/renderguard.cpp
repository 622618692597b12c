// What a callback destroys while a render is under way, kept until the
// outermost render returns.
#include "renderguard.h"

#include "base/errorstate.h"
#include "base/growth.h"
#include "geometry/clump.h"
#include "qdlib.h"

namespace {

struct Pending {
    QdDeferred kind;
    void* object;
};

int depth = 0;
Pending* pending = nullptr;
int pendingCount = 0, pendingCapacity = 0;

// A clump on its way is drawn no more (nor is anything below it).
void switchOff(QdClump* clump)
{
    for (QdClump* c = clump; c; c = _qdNextInHierarchy(c, clump))
        c->state = QD_CLUMP_OFF;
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

bool _qdRendering() { return depth > 0; }

QdDestruction _qdDeferDestruction(QdDeferred kind, void* object)
{
    if (depth == 0)
        return QdDestruction::now;
    if (alreadyPending(kind, object))
        return QdDestruction::later;
    if (!_qdGrowToHold(pending, pendingCapacity, pendingCount + 1, 4))
        return QdDestruction::failed;
    pending[pendingCount++] = {kind, object};
    if (kind == QdDeferred::clump)
        switchOff(static_cast<QdClump*>(object));
    return QdDestruction::later;
}

bool _qdRefusedWhileRendering()
{
    if (depth == 0)
        return false;
    _qdSetError(QD_ERR_RENDERING);
    return true;
}
