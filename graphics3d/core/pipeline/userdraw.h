// User-draws attached to clumps and queued on cameras (the calls clumps make
// are declared with the clump, geometry/clumplinks.h).
#pragma once

#include <cstdint>

#include "geometry/clumplinks.h"
#include "qddevice.h"

struct QdUserDraw {
    QdUserDrawCallBack callback;
    intptr_t userData;
    std::int32_t offset[2];
    std::int32_t size[2];
    QdRect rect; // of the last placement
    std::int32_t type;
    std::uint32_t alignment;
    std::int32_t anchor; // type 2: the vertex followed; types 3 and 4: the parent alignment
    QdClump* owner;
    QdUserDraw* next;
    QdCamera* camera; // whose queue holds it, during an update
    QdUserDraw* nextQueued;
};

// Empties the camera's queue without calls (the camera is going).
void _qdDropCameraUserDraws(QdCamera* camera);
// Takes the clump's user-draws out of the queues that hold them, uncalled.
void _qdUnqueueClumpUserDraws(QdClump* clump);
// Calls and empties the camera's queue at the end of its update.
void _qdRunCameraUserDraws(QdCamera* camera);
// Places the clump's user-draws for the camera it was drawn through, with
// its screen rectangle and object-to-camera matrix of this draw.
void _qdPlaceUserDraws(QdClump* clump, const QdRect& rect, QdCamera* camera, const QdMatrix& objectToCamera);

bool _qdInitializeUserDrawModule();
void _qdReleaseUserDrawModule();
