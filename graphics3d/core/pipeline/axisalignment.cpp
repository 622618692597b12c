// Axis alignment of clumps towards the camera, and sprites: unit squares
// that always face it.
#include "axisalignment.h"

#include <cmath>

#include "base/errorstate.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "qdlib.h"

namespace {

// Rows 0 to 2 of a matrix are its x, y and z axes; row 3, the position, is never read or written
// by the alignment.
QdVector row(const QdMatrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

void setRow(QdMatrix& m, int r, const QdVector& v)
{
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

float length(const QdVector& v) { return std::sqrt(_qdDot(v, v)); }

// unit(v) and whether v had a length to divide by.
bool unit(const QdVector& v, QdVector& out)
{
    const float n = length(v);
    // Written as a negated test so that a NaN length is refused along with zero; `out` is then
    // left as it was.
    if (!(n > 0.0f))
        return false;
    out = _qdScaled(v, 1.0f / n);
    return true;
}

// The fallback covers a cross product of parallel axes, which has no direction.
QdVector unitOr(const QdVector& v, const QdVector& fallback)
{
    QdVector u;
    return unit(v, u) ? u : fallback;
}

bool validMode(int mode) { return mode >= kQdAlignNone && mode <= kQdAlignXYZ; }

}  // namespace

void _qdSaveClumpLTM(const QdClump* clump, QdMatrix* slot) { *slot = clump->ltm; }

void _qdRestoreClumpLTM(QdClump* clump, const QdMatrix* slot)
{
    clump->ltm = *slot;
    // The inverse was made from the aligned matrix.
    clump->ltm.changed = 1;
}

// Camera rows 0, 1 and 2 are left, up and look direction. The clump's z becomes the negated look
// direction, so it faces the viewer.
QdClump* _qdAlignClumpToCamera(QdClump* clump, const QdCamera* camera)
{
    if (!_qdCheckArgument(clump) || !_qdCheckArgument(camera))
        return nullptr;
    const int mode = clump->axisAlignment;
    if (!validMode(mode))
        return _qdSetError(QD_ERR_BAD_AXIS_ALIGNMENT), nullptr;
    if (mode == kQdAlignNone)
        return clump;
    QdMatrix& m = clump->ltm;
    const QdVector cx = row(camera->matrix, 0), cy = row(camera->matrix, 1), cz = row(camera->matrix, 2);
    const QdVector z = _qdScaled(cz, -1.0f);
    QdVector x = row(m, 0), y = row(m, 1);
    // The lengths are taken before the axes become unit vectors and multiplied back at the end, so
    // the clump's x and y scale survives; z is written with unit length.
    const float sx = length(x), sy = length(y);
    unit(x, x);
    unit(y, y);
    switch (mode) {
    case kQdAlignZAboutX:
        // y is made perpendicular to the new z and the old x, then x is rebuilt from both, so x
        // stays as near its old direction as facing the camera allows.
        y = unitOr(_qdCross(z, x), cy);
        x = unitOr(_qdCross(y, z), x);
        break;
    case kQdAlignZAboutY:
        x = unitOr(_qdCross(y, z), cx);
        y = unitOr(_qdCross(z, x), y);
        break;
    default:
        // The camera's row 0 points left, so its negation gives the clump a right-handed set of
        // axes.
        x = _qdScaled(cx, -1.0f);
        y = cy;
        break;
    }
    setRow(m, 0, _qdScaled(x, sx));
    setRow(m, 1, _qdScaled(y, sy));
    setRow(m, 2, z);
    m.changed = 1;
    m.isIdentity = 0;
    return clump;
}

QdAlignedLTM::QdAlignedLTM(QdClump* clump, const QdCamera* camera) : clump_(clump)
{
    if (clump->axisAlignment == kQdAlignNone)
        return;
    _qdSaveClumpLTM(clump, &saved_);
    // A refused alignment leaves this false, so the destructor puts nothing back.
    aligned_ = _qdAlignClumpToCamera(clump, camera) != nullptr;
}

QdAlignedLTM::~QdAlignedLTM()
{
    if (aligned_)
        _qdRestoreClumpLTM(clump_, &saved_);
}

extern "C" {

QdClump* QDAPI QdSetClumpAxisAlignment(QdClump* clump, int mode)
{
    if (!_qdCheckArgument(clump))
        return nullptr;
    _qdMarkMatrixChanged(&clump->modelling);
    if (!validMode(mode))
        return _qdSetError(QD_ERR_BAD_AXIS_ALIGNMENT), nullptr;
    clump->axisAlignment = mode;
    return clump;
}

int QDAPI QdGetClumpAxisAlignment(const QdClump* clump) { return _qdCheckArgument(clump) ? clump->axisAlignment : 0; }

QdClump* QDAPI QdCreateSprite(QdTexture* texture)
{
    if (!_qdCheckArgument(texture))
        return nullptr;
    QdClump* c = QdCreateClump(4, 1);
    if (!c)
        return nullptr;
    const float corners[4][2] = {{0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    int indices[4];
    bool ok = true;
    // Index 0 means the vertex could not be added, and the loop stops there.
    for (int i = 0; i < 4 && ok; ++i)
        ok = (indices[i] = QdAddVertexToClump(c, corners[i][0], corners[i][1], 0.0f)) != 0;
    QdPolygonRecord* square = ok ? QdAddPolygonToClump(c, 4, indices) : nullptr;
    // One u, v pair per corner in the order above: the top right corner (0.5, 0.5) gets (1, 0), so
    // v grows downwards.
    static constexpr float kCornerUV[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    ok = square && QdSetPolygonUV(square, kCornerUV) && QdSetPolygonTexture(square, texture) &&
         QdSetPolygonTextureModes(square, 0);
    if (!ok || !QdSetClumpAxisAlignment(c, kQdAlignXYZ)) {
        QdDestroyClump(c);
        return nullptr;
    }
    return c;
}

}  // extern "C"
