// Screen positions of single clump vertices, for user-draws that follow a
// vertex and for clients asking where a vertex appears through a camera.
#include "vertexposition.h"

#include "axisalignment.h"
#include "base/errorstate.h"
#include "base/globals.h"
#include "camera.h"
#include "geometry/clump.h"
#include "geometry/vertextable.h"
#include "maths/matrix.h"
#include "qdlib.h"

namespace {

// Finds where one vertex lands on screen in two ways. The internal function reads what the clump's
// last render left in its records and projects again only when the clump was partly clipped; the
// public one transforms a copy of the vertex afresh for the camera it is given. Both take indices
// from 1, but only the public one checks them.
bool validIndex(const QdClump* c, int index) { return index >= 1 && index <= _qdVertexCount(c->vertexTable); }

}  // namespace

// The index must already be in range. On a 0 return x and y are left unwritten.
int _qdGetClumpVertexScreenPosition(const QdClump* clump, int index, int* x, int* y)
{
    const auto outcode = static_cast<std::uint32_t>(clump->outcode);
    if (outcode & QD_OUTSIDE_BITS)
        return 0;
    // Vertex 1 is in slot 8 of the records.
    const QdVertexRecord& v = clump->vertexTable->records[index + 7];
    // No clip bits means the whole clump was inside, so the stored screen position can be used as
    // it is.
    if (outcode == 0) {
        *x = v.screenX >> 16;
        *y = v.screenY >> 16;
        return 1;
    }
    const QdCamera* camera = clump->cachedCamera ? clump->cachedCamera : _qdGlobals.currentCamera;
    if (!camera)
        return 0;
    const QdVector& c = v.cameraPosition;
    // The range is half open: a vertex on the near plane passes, one on the far plane does not.
    if ((outcode & (QD_CLIP_NEAR | QD_CLIP_FAR)) && !(c.z >= camera->nearClip && c.z < camera->farClip))
        return 0;
    const bool perspective = camera->projection == QD_PROJECTION_PERSPECTIVE;
    // With x 2, z 4 and a scale of 640 * 65536, the quotient 0.5 gives pixel 320 after the shift.
    const double px = perspective ? double{c.x} / c.z : c.x;
    const double py = perspective ? double{c.y} / c.z : c.y;
    *x = static_cast<int>(static_cast<std::int64_t>(px * camera->screenScale[0]) >> 16);
    *y = static_cast<int>(static_cast<std::int64_t>(py * camera->screenScale[1]) >> 16);
    return 1;
}

extern "C" int QDAPI QdGetClumpVertexViewportPosition(QdClump* clump, int index, QdCamera* camera, int* x, int* y,
                                                      int* visible)
{
    if (!_qdCheckArgument(clump) || !_qdCheckArgument(camera) || !_qdCheckArgument(x) || !_qdCheckArgument(y) ||
        !_qdCheckArgument(visible))
        return 0;
    if (!validIndex(clump, index))
        return _qdSetError(QD_ERR_BAD_INDEX), 0;
    _qdBringLTMsUpToDate(clump);
    _qdupdateViewMatrix(camera);
    QdMatrix m;
    {
        // The product must be taken while this object lives; the block ends it straight
        // afterwards.
        const QdAlignedLTM aligned(clump, camera);
        _qdMatrixProduct(&clump->ltm, &camera->viewMatrix, &m);
    }
    // A copy is transformed, so the clump's cached camera-space and screen
    // fields stay as the last render left them.
    QdVertexRecord* record = _qdGetVertexByIndex(clump->vertexTable, index);
    _qdSettleVertex(record);
    QdVertexRecord v = *record;
    _qdGlobals.device.vertexTransform(&v, 1, &m, camera, QD_TRANSFORM_PROJECT);
    const int sx = v.screenX >> 16, sy = v.screenY >> 16;
    const float z = v.cameraPosition.z;
    *visible = sx >= 0 && sy >= 0 && sx < camera->viewport.width && sy < camera->viewport.height &&
               z >= camera->nearClip && z < camera->farClip;
    if (*visible) {
        *x = sx;
        *y = sy;
    }
    // Returns 1 for an invisible vertex as well, with x and y untouched, so callers must look at
    // visible first.
    return 1;
}
