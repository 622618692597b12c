// The clip chain: stages that cut a clump's polygons against the planes of the
// view volume, chosen once per clump from its box outcode, ending in the
// projection stage (or another end function: face extents, picking).
#pragma once

#include <cstdint>

#include "qddevice.h"

// A stage of the chain, or its end function: (polygon) -> result word.
// Result bits: the QD_CLIP_* planes the polygon crossed here and further down
// the chain; as QD_OUTSIDE_* bits, the AND of the codes that entered a stage
// (wholly outside one plane, nothing drawn); kQdClipBackFace from the
// projection stage.
using QdClipStage = std::uint32_t(QDAPI*)(QdPolygonRecord* polygon);

inline constexpr std::uint32_t kQdClipBackFace = QD_BACK_FACE;
// The stage could not hold the polygon (more sides than the device accepts,
// or codes that no convex polygon has); it was not drawn and error 11 is set.
inline constexpr std::uint32_t kQdClipRefused = 0x20000;

inline constexpr int kQdClipTableSlots = 16;
inline constexpr std::uint8_t kQdClipSideBits = QD_CLIP_LEFT | QD_CLIP_RIGHT | QD_CLIP_TOP | QD_CLIP_BOTTOM;
inline constexpr std::uint8_t kQdClipDepthBits = QD_CLIP_NEAR | QD_CLIP_FAR;

// Indexed by the side bits of a code; slot 0 is the end function of the
// chain, overwritten at every selection.
extern QdClipStage _qdParallelClipTable[kQdClipTableSlots];
extern QdClipStage _qdPerspectiveClipTable[kQdClipTableSlots];

// Chooses the table of the current camera's projection, stores `end` in its
// slot 0 and returns the first stage for `outcode` (`end` itself when no
// plane is crossed). NULL with error 1 without a current camera or end
// function, with error 3 when the stage storage cannot be sized for the
// device's maximum sides.
QdClipStage QDAPI _qdSelectClipper(QdClipStage end, std::uint32_t outcode);

std::uint32_t QDAPI _qdClipXMin(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipXMaxParallel(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipXMaxPerspective(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipXBothParallel(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipXBothPerspective(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipYMin(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipYMaxParallel(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipYMaxPerspective(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipYBothParallel(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipYBothPerspective(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipNear(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipFar(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdClipNearFar(QdPolygonRecord* polygon);

// The projection stages: project the vertices clipping created, cull back
// faces, hand the polygon to the polygon draw function; 0 or kQdClipBackFace.
std::uint32_t QDAPI _qdProjectParallel(QdPolygonRecord* polygon);
std::uint32_t QDAPI _qdProjectPerspective(QdPolygonRecord* polygon);
// The projection stage of the camera's projection.
inline QdClipStage _qdProjectionStage(const QdCamera* camera)
{
    return camera->projection == QD_PROJECTION_PERSPECTIVE ? _qdProjectPerspective : _qdProjectParallel;
}

// The function the projection stage draws with (NULL: none).
void _qdSetPolygonDrawFunction(QdRasteriser draw);
QdRasteriser _qdGetPolygonDrawFunction();
// Slot 0 of the current table; no effect (or NULL) before any selection.
void _qdSetClipEndFunction(QdClipStage end);
QdClipStage _qdGetClipEndFunction();

// What clipping must know of a polygon's material: whether it has a texture
// (u and v are interpolated) and whether it is double-sided (back faces are
// drawn). Unset queries answer no.
struct QdClipMaterialQueries {
    bool (*textured)(const QdMaterial* material);
    bool (*doubleSided)(const QdMaterial* material);
};
void _qdSetClipMaterialQueries(const QdClipMaterialQueries& queries);

// The chain's library-wide state, shared by the clip stages, the projection
// stages and the face-extent end function: what the last selection chose
// and what to draw with.
struct QdClipState {
    QdCamera* camera = nullptr;     // the current camera at the last selection
    QdClipStage* table = nullptr;   // the current clip table
    bool perspective = false;       // of that camera
    QdRasteriser draw = nullptr;    // the polygon draw function
    QdClipMaterialQueries material{};
};
QdClipState& _qdClipState();

// A measurement or a pick through a camera of its own (from inside an
// immediate callback, say) selects the chain for that camera: the chain of
// whoever called it is put back afterwards, with the camera that was current.
class QdOwnCameraScope {
public:
    explicit QdOwnCameraScope(QdCamera* camera);
    ~QdOwnCameraScope();
    QdOwnCameraScope(const QdOwnCameraScope&) = delete;
    QdOwnCameraScope& operator=(const QdOwnCameraScope&) = delete;

private:
    QdCamera* previous_;
    QdClipState state_;
    QdClipStage end_;
};

// The most sides a polygon entering the chain may have: the device's maximum
// at the last selection (at least 3). 0 before any selection.
int _qdClipSidesAccepted();
// Gives back the stage storage (library release).
void _qdReleaseClipStorage();
