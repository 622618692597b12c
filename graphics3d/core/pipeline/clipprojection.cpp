// The end of the clip chain for polygons: projects the vertices that clipping
// created (those on a clip plane snap to the viewport edge or the end of the
// z range), culls back faces and hands the polygon to the draw function.
#include <cstdint>

#include "clip.h"
#include "maths/fastmath.h"

namespace {

template <bool Perspective>
void projectVertex(QdVertexRecord& v, const QdCamera& camera, std::uint8_t code)
{
    const QdVector& c = v.cameraPosition;
    const double divisor = Perspective ? c.z : 1.0;
    const double sx = camera.screenScale[0], sy = camera.screenScale[1];

    switch (code & (QD_CLIP_LEFT | QD_CLIP_RIGHT)) {
    case QD_CLIP_LEFT:
        v.screenX = 0;
        break;
    case QD_CLIP_RIGHT:
        v.screenX = _qdTruncateToInt32(sx);
        break;
    default:
        v.screenX = _qdTruncateToInt32(sx * c.x / divisor);
        break;
    }
    // The y edges snap only for a vertex that lies on no x plane.
    switch (code & kQdClipSideBits) {
    case QD_CLIP_TOP:
        v.screenY = 0;
        break;
    case QD_CLIP_BOTTOM:
        v.screenY = _qdTruncateToInt32(sy);
        break;
    default:
        v.screenY = _qdTruncateToInt32(sy * c.y / divisor);
        break;
    }
    switch (code) {
    case QD_CLIP_NEAR:
        v.zValue = QD_Z_NEAR_VALUE;
        break;
    case QD_CLIP_FAR:
        v.zValue = QD_Z_FAR_VALUE;
        break;
    default:
        v.zValue = _qdTruncateToInt32((double{camera.zRange[1]} - c.z) / divisor * camera.zScale + QD_Z_FAR_VALUE);
        break;
    }
}

// Out of line: most polygons that reach the end of the chain crossed no
// plane, and the projection's frame cost them as much as the rest.
template <bool Perspective>
[[gnu::noinline]] void projectCreated(QdPolygonRecord* polygon, const QdCamera& camera)
{
    for (int i = 0; i < polygon->sideCount; ++i) {
        QdVertexRecord& v = *polygon->vertices[i];
        // Code 0: the device's vertex transform already placed it.
        if (const std::uint8_t code = v.flags & QD_CLIP_CODE_BITS)
            projectVertex<Perspective>(v, camera, code);
    }
}

template <bool Perspective>
std::uint32_t project(QdPolygonRecord* polygon)
{
    const QdClipState& state = _qdClipState();
    const int n = polygon->sideCount;
    std::uint8_t codes = 0;
    for (int i = 0; i < n; ++i)
        codes |= polygon->vertices[i]->flags;
    if (codes & QD_CLIP_CODE_BITS)
        projectCreated<Perspective>(polygon, *state.camera);
    const std::uint32_t flag = n < 3 || _qdFrontFacing(polygon) ? 0 : kQdClipBackFace;
    const bool drawn = flag == 0 || (state.material.doubleSided && state.material.doubleSided(polygon->material));
    if (drawn && state.draw)
        state.draw(polygon, static_cast<std::int32_t>(flag));
    return flag;
}

}  // namespace

std::uint32_t QDAPI _qdProjectParallel(QdPolygonRecord* polygon) { return project<false>(polygon); }
std::uint32_t QDAPI _qdProjectPerspective(QdPolygonRecord* polygon) { return project<true>(polygon); }
