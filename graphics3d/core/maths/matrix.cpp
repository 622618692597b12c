// Affine matrices for row vectors: the internal operations that cameras,
// lights, clumps and the shape builder build on, and the matrix API.
#include "matrix.h"

#include <cmath>
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "fastmath.h"
#include "vector.h"

#if defined(_WIN32) && !defined(_WIN64)
// The 16 floats take 64 of the 68 bytes, which leaves four for the flags and reserved bytes; a
// stack is one 4-byte pointer and two 32-bit counts. A new field in either record stops this
// build.
static_assert(sizeof(QdMatrix) == 68);
static_assert(sizeof(QdMatrixStack) == 12);
#endif

namespace {

// Both lists are null until _qdInitMatrices and again after _qdReleaseMatrices; _qdNewMatrix,
// _qdFreeMatrix and _qdCreateMatrixStack test for that.
QdFreeList* matrixList = nullptr;
QdFreeList* stackList = nullptr;
// The CTM functions use this pointer without a test, so they need a successful _qdInitMatrices
// first. The scratch stack is tested in onScratchStack.
QdMatrixStack* ctmStack = nullptr;
QdMatrixStack* scratchStack = nullptr;

// A starting size, not a limit: _qdPushMatrixStack grows a full stack.
constexpr int kLibraryStackCapacity = 16;
constexpr float kDegreesPerRadian = 57.29577951f;
// Three orthonormal rows in right-handed order have a determinant near 1, and rows that collapsed
// have one near 0. The gap below 1 leaves room for the rounding of the table-based normalisation.
constexpr float kRigidDeterminant = 0.9f;

QdVector row(const QdMatrix* m, int r) { return {m->m[r][0], m->m[r][1], m->m[r][2]}; }

// Writes three floats and nothing else. Column 3 and the flags are stale until the caller ends
// with touched().
void setRow(QdMatrix* m, int r, const QdVector& v)
{
    m->m[r][0] = v.x;
    m->m[r][1] = v.y;
    m->m[r][2] = v.z;
}


// Unit vector and length through the fast normalisation.
float normalised(const QdVector& v, QdVector& out) { return _qdLengthNormaliseVector(&out, &v); }

// An exact test: a tiny vector passes as non-zero, so callers that need a direction also look at
// the length that normalised() returns.
bool isZero(const QdVector& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Marks a matrix as written: not known to be the identity, changed.
void touched(QdMatrix* m)
{
    m->isIdentity = 0;
    _qdMarkMatrixChanged(m);
    // Column 3 is put back to 0, 0, 0, 1 here, so other values stored there by QdSetMatrixElement
    // or QdSetMatrixElements last until the next operation that ends in touched().
    m->m[0][3] = m->m[1][3] = m->m[2][3] = 0.0f;
    m->m[3][3] = 1.0f;
}

// Relies on REPLACE having the lowest value of the combine types and POSTCONCAT the highest.
bool validCombine(int combine) { return combine >= QD_COMBINE_REPLACE && combine <= QD_COMBINE_POSTCONCAT; }

// (v . R) + t for the 3 x 3 part R and, with the translation, t.
QdVector timesMatrix(const QdVector& v, const QdMatrix* m, bool withTranslation)
{
    // With row vectors each result component is the dot product of v with a column. The result is
    // built apart from v, so a caller may assign it back to the vector it passed.
    QdVector out{v.x * m->m[0][0] + v.y * m->m[1][0] + v.z * m->m[2][0],
                 v.x * m->m[0][1] + v.y * m->m[1][1] + v.z * m->m[2][1],
                 v.x * m->m[0][2] + v.y * m->m[1][2] + v.z * m->m[2][2]};
    return withTranslation ? _qdAdded(out, row(m, 3)) : out;
}

// The 3 x 3 adjugate of the upper left of `a` in `out` (rows of the
// transposed cofactors) and the determinant.
template <typename Rows>
[[gnu::always_inline]] inline float adjugate(const Rows& a, float out[3][3])
{
    out[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    out[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    out[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    out[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    out[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    out[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    out[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    out[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    out[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Expands along row 0 of a, using the cofactors already in column 0 of out. For the diagonal
    // 2, 3, 4 the adjugate diagonal is 12, 8, 6 and the determinant 2 * 12 = 24, so the inverse
    // starts with 12 / 24 = 0.5.
    return a[0][0] * out[0][0] + a[0][1] * out[1][0] + a[0][2] * out[2][0];
}

// Inverse of the upper left 3 x 3 of `a`; the adjugate is left unscaled when
// singular. Inlined, the inverse stays in registers: read back from memory,
// its 4-byte stores held up the 8-byte loads of two elements.
template <typename Rows>
[[gnu::always_inline]] inline void inverse3(const Rows& a, float out[3][3], bool absoluteDeterminant)
{
    float det = adjugate(a, out);
    if (absoluteDeterminant)
        det = std::fabs(det);
    if (det == 0.0f)
        return;
    const float reciprocal = 1.0f / det;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] *= reciprocal;
}

// v . L for a 3 x 3 matrix L.
QdVector timesLinear(const QdVector& v, const float l[3][3])
{
    return {v.x * l[0][0] + v.y * l[1][0] + v.z * l[2][0], v.x * l[0][1] + v.y * l[1][1] + v.z * l[2][1],
            v.x * l[0][2] + v.y * l[1][2] + v.z * l[2][2]};
}

// Rows 0-2 from `l` and row 3 from `t`, straight into the result: building it
// in a stack copy and copying that over cost more than the arithmetic, since
// the copy's wide loads waited on the narrow stores before them. The reserved
// bytes are cleared as a copy of a fresh matrix would.
void storeAffine(QdMatrix* result, const float l[3][3], const QdVector& t)
{
    for (int r = 0; r < 3; ++r)
        setRow(result, r, {l[r][0], l[r][1], l[r][2]});
    // The caller has taken l and t out of its source by value, so result may be the very matrix
    // they came from.
    setRow(result, 3, t);
    result->reserved[0] = result->reserved[1] = 0;
    touched(result);
}

// The source is read in full before the destination is written, so the two
// may be one matrix. The columns of the adjugate are the cross products of
// the rows (the same products as adjugate()); kept as vectors, nothing of
// the inverse goes through memory before its store.
void invert(const QdMatrix* source, QdMatrix* destination, bool absoluteDeterminant)
{
    // The copy carries the identity flag along, so later combines with the inverse keep their
    // shortcuts too.
    if (source->isIdentity) {
        _qdCopyMatrix(source, destination);
        return;
    }
    const QdVector r0 = row(source, 0), r1 = row(source, 1), r2 = row(source, 2), t = row(source, 3);
    QdVector c0 = _qdCross(r1, r2), c1 = _qdCross(r2, r0), c2 = _qdCross(r0, r1);
    float det = _qdDot(r0, c0);
    // For the mirror with diagonal -1, 1, 1 the cofactors are 1, -1, -1 and the determinant is -1.
    // Dividing by +1 leaves 1, -1, -1, the negated inverse; dividing by -1 gives the true one, -1,
    // 1, 1.
    if (absoluteDeterminant)
        det = std::fabs(det);
    // A singular matrix skips the division: the destination then gets the plain adjugate, and the
    // translation below is worked out with it as well.
    if (det != 0.0f) {
        const float reciprocal = 1.0f / det;
        c0 = _qdScaled(c0, reciprocal);
        c1 = _qdScaled(c1, reciprocal);
        c2 = _qdScaled(c2, reciprocal);
    }
    // Undoing p . R + t needs the translation -(t . inverse R). With scale 2 and t = (4, 0, 0) the
    // inverse has scale 0.5 and translation -2: x = 1 goes to 6, and 6 * 0.5 - 2 is 1 again.
    const QdVector moved = _qdScaled({_qdDot(t, c0), _qdDot(t, c1), _qdDot(t, c2)}, -1.0f);
    // c0, c1 and c2 are columns of the inverse, so each row collects one component from all three.
    setRow(destination, 0, {c0.x, c1.x, c2.x});
    setRow(destination, 1, {c0.y, c1.y, c2.y});
    setRow(destination, 2, {c0.z, c1.z, c2.z});
    setRow(destination, 3, moved);
    destination->reserved[0] = destination->reserved[1] = 0;
    touched(destination);
}

// The rotation about a unit axis with t = 1 - cos and s = sin.
QdMatrix rotation(const QdVector& axis, float t, float s)
{
    const float x = axis.x, y = axis.y, z = axis.z;
    // The cleared record supplies the zero translation and zero reserved bytes. Its changed flag
    // is clear as well, so touched() adds one to the write count even for this temporary.
    QdMatrix r{};
    // A quarter turn about z has t = 1 and s = 1: row 0 becomes (0, 1, 0) and row 1 becomes (-1,
    // 0, 0), so x turns towards y.
    setRow(&r, 0, {1 - t * (1 - x * x), t * x * y + s * z, t * x * z - s * y});
    setRow(&r, 1, {t * x * y - s * z, 1 - t * (1 - y * y), t * y * z + s * x});
    setRow(&r, 2, {t * x * z + s * y, t * y * z - s * x, 1 - t * (1 - z * z)});
    touched(&r);
    return r;
}

// The rotation axis from the antisymmetric part, or near a half turn from the
// symmetric part around the largest diagonal element.
QdVector rotationAxis(const QdMatrix* m, float& degrees)
{
    // In the matrix that rotation() builds, the symmetric terms cancel in these differences and
    // leave 2 * sin times the axis.
    const QdVector v{m->m[1][2] - m->m[2][1], m->m[2][0] - m->m[0][2], m->m[0][1] - m->m[1][0]};
    QdVector axis;
    const float length = normalised(v, axis);
    const float traceLessOne = m->m[0][0] + m->m[1][1] + m->m[2][2] - 1.0f;
    // The length is 2 * sin and the trace less one is 2 * cos, so atan2 needs no division by two.
    // As the length is not negative, the angle lies in 0 to 180 degrees: a turn of -90 about z
    // reads back as 90 about -z.
    degrees = std::atan2(length, traceLessOne) * kDegreesPerRadian;
    // The sine is small near no turn as well as near a half turn; the trace tells them apart,
    // since 2 * cos is close to 2 in the first case and to -2 in the second.
    if (length <= 0.01f && traceLessOne < 1.0f) {
        // At a half turn c comes out as 4 * n[k] * n for the axis n. Taking the largest diagonal
        // element takes the largest |n[k]|, which keeps c well away from zero. The diagonal -1,
        // -1, 1 gives k = 2, c = (0, 0, 4) and the axis (0, 0, 1).
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (m->m[i][i] > m->m[k][k])
                k = i;
        float c[3];
        for (int j = 0; j < 3; ++j)
            c[j] = j == k ? 2.0f * (m->m[k][k] + 1.0f) : m->m[k][j] + m->m[j][k];
        normalised(QdVector{c[0], c[1], c[2]}, axis);
    }
    return axis;
}

// The point on the axis nearest the origin: c . (I - R) = t restricted to the
// plane perpendicular to the axis n, where I - R is invertible. Adding n (x) n
// makes the whole matrix invertible without changing that plane.
QdVector rotationCentre(const QdMatrix* m, const QdVector& n)
{
    const QdVector t = row(m, 3);
    // The part of t along the axis is a slide that no centre can account for, so it is removed
    // before solving.
    const QdVector inPlane = _qdAdded(t, _qdScaled(n, -_qdDot(t, n)));
    const float axis[3] = {n.x, n.y, n.z};
    float a[3][3], inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = (r == c ? 1.0f : 0.0f) - m->m[r][c] + axis[r] * axis[c];
    // A quarter turn about z with t = (2, 0, 0) gives the rows (1, -1, 0), (1, 1, 0), (0, 0, 1)
    // and the centre (1, 1, 0). The turn takes that point to (-1, 1, 0), and t brings it back.
    inverse3(a, inv, false);
    return timesLinear(inPlane, inv);
}

// Chooses which pair of rows orthonormalising trusts: anchor a keeps the direction of row a and
// uses row a + 1 (cyclic), and the remaining row is rebuilt from those two. A zero row is
// therefore made the remaining one: if row 0 is zero, the anchor is 1 and the pair is rows 1 and
// 2.
int anchorRow(const float lengths[3], const QdVector rows[3])
{
    if (lengths[0] == 0.0f)
        return 1;
    if (lengths[1] == 0.0f)
        return 2;
    if (lengths[2] == 0.0f)
        return 0;
    // The rows are unit vectors here, so the smallest |dot| marks the pair nearest to a right
    // angle, whose cross product is the best conditioned. With d01 = 0.5, d12 = 0.1 and d20 = 0.3
    // the pair is rows 1 and 2, hence anchor 1.
    const float d12 = std::fabs(_qdDot(rows[1], rows[2]));
    const float d20 = std::fabs(_qdDot(rows[2], rows[0]));
    const float d01 = std::fabs(_qdDot(rows[0], rows[1]));
    if (d20 > d12)
        return d12 < d01 ? 1 : 0;
    return d20 >= d01 ? 0 : 2;
}


// The comma expression sets the error and then yields false, so a caller just has to return.
bool checkCombine(int combine) { return validCombine(combine) || (_qdSetError(QD_ERR_BAD_MODE), false); }

// Gives rotation() the unit axis its formula needs, whatever the length passed in: (0, 0, 5) and
// (0, 0, 1) describe the same turn.
bool checkAxis(const QdVector& axis, QdVector& unit)
{
    if (isZero(axis))
        return _qdSetError(QD_ERR_ZERO_VECTOR), false;
    normalised(axis, unit);
    return true;
}

QdMatrix* combineByVector(QdMatrix* matrix, QdVector by, int combine,
                          bool (*operation)(QdMatrix*, const QdVector*, int))
{
    if (!_qdCheckArgument(matrix) || !checkCombine(combine))
        return nullptr;
    // The result can be ignored: these operations return false for an unknown combine type, which
    // checkCombine has already turned away.
    operation(matrix, &by, combine);
    return matrix;
}

// Guards the three scratch calls, so that before start-up or after release they report an error
// instead of following a null stack.
template <typename Operation>
QdMatrix* onScratchStack(Operation operation)
{
    if (!scratchStack)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    return operation(scratchStack);
}

}  // namespace

QdMatrix* _qdNewMatrix()
{
    if (!matrixList)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    auto* matrix = _qdAllocFrom<QdMatrix>(matrixList);
    if (!matrix)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // The whole record is written here, so nothing depends on what the free list left in it.
    _qdIdentityMatrix(matrix);
    return matrix;
}

// Null is ignored, and so is a matrix handed back after release, when its list is gone.
void _qdFreeMatrix(QdMatrix* matrix)
{
    if (matrixList && matrix)
        _qdReturnToFreeList(matrixList, matrix);
}

void _qdIdentityMatrix(QdMatrix* matrix)
{
    // This clears the changed flag too, so the mark below counts a write on each call, even when
    // the flag was set before.
    std::memset(matrix, 0, sizeof *matrix);
    for (int i = 0; i < 4; ++i)
        matrix->m[i][i] = 1.0f;
    matrix->isIdentity = 1;
    _qdMarkMatrixChanged(matrix);
}

// Only a flag that was clear is counted: a matrix read into again and again
// (an LTM handed out) moves nothing.
std::uint64_t qdmatrix::writes = 0;

void _qdCopyMatrix(const QdMatrix* source, QdMatrix* destination)
{
    // memcpy must not be given overlapping blocks, so a copy onto itself is left out; it still
    // counts as a write.
    if (source == destination) {
        _qdMarkMatrixChanged(destination);
        return;
    }
    std::memcpy(destination->m, source->m, sizeof source->m);
    // The flag must travel with the values: a stale 1 would make later combines treat the new
    // contents as the identity.
    destination->isIdentity = source->isIdentity;
    _qdMarkMatrixChanged(destination);
}

// Both arguments are read in full before the first write, so the result may
// be either of them without a copy in memory: stores to a stack copy held up
// the next reads of an argument at the same offset in its page (a parent's
// LTM read for each child ran a third slower, depending on where the stack
// lay).
void _qdMatrixProduct(const QdMatrix* a, const QdMatrix* b, QdMatrix* result)
{
    const QdVector r0 = timesMatrix(row(a, 0), b, false);
    const QdVector r1 = timesMatrix(row(a, 1), b, false);
    const QdVector r2 = timesMatrix(row(a, 2), b, false);
    // Row 3 is a point, so it also takes the translation of b; rows 0 to 2 are directions. If a
    // moves x by 1 and b scales by 2, row 3 becomes (2, 0, 0): with row vectors a acts first, then
    // b.
    const QdVector r3 = timesMatrix(row(a, 3), b, true);
    setRow(result, 0, r0);
    setRow(result, 1, r1);
    setRow(result, 2, r2);
    setRow(result, 3, r3);
    result->reserved[0] = result->reserved[1] = 0;
    touched(result);
}

bool _qdTransformMatrix(QdMatrix* matrix, const QdMatrix* transform, int combine)
{
    switch (combine) {
    case QD_COMBINE_REPLACE:
        _qdCopyMatrix(transform, matrix);
        return true;
    case QD_COMBINE_PRECONCAT:
    case QD_COMBINE_POSTCONCAT:
        // An identity on either side makes the order irrelevant. When transform is the identity
        // nothing is written, so the changed flag stays as it was. The test reads the flag, not
        // the values: an identity without the flag goes through the full product.
        if (matrix->isIdentity)
            _qdCopyMatrix(transform, matrix);
        else if (!transform->isIdentity) {
            if (combine == QD_COMBINE_PRECONCAT)
                _qdMatrixProduct(transform, matrix, matrix);
            else
                _qdMatrixProduct(matrix, transform, matrix);
        }
        return true;
    default:
        return false;
    }
}

bool _qdTranslateMatrix(QdMatrix* matrix, const QdVector* by, int combine)
{
    switch (combine) {
    case QD_COMBINE_REPLACE:
        _qdIdentityMatrix(matrix);
        setRow(matrix, 3, *by);
        break;
    case QD_COMBINE_PRECONCAT: {
        // The offset is measured along the matrix's own rows, as it acts before them. With scale
        // 2, an offset of 1 in x moves row 3 by 2 here but by 1 under POSTCONCAT.
        QdVector t = row(matrix, 3);
        t = _qdAdded(t, _qdScaled(row(matrix, 0), by->x));
        t = _qdAdded(t, _qdScaled(row(matrix, 1), by->y));
        t = _qdAdded(t, _qdScaled(row(matrix, 2), by->z));
        setRow(matrix, 3, t);
        break;
    }
    case QD_COMBINE_POSTCONCAT:
        setRow(matrix, 3, _qdAdded(row(matrix, 3), *by));
        break;
    default:
        return false;
    }
    // After REPLACE this also takes back the identity flag that _qdIdentityMatrix set; left set,
    // later combines would drop the translation.
    touched(matrix);
    return true;
}

bool _qdScaleMatrix(QdMatrix* matrix, const QdVector* by, int combine)
{
    const float s[3] = {by->x, by->y, by->z};
    switch (combine) {
    case QD_COMBINE_REPLACE:
        _qdIdentityMatrix(matrix);
        for (int i = 0; i < 3; ++i)
            matrix->m[i][i] = s[i];
        break;
    // Scaling first multiplies whole rows and leaves the translation alone; scaling last
    // multiplies columns, row 3 included. With x translation 5 and scale 2 it stays 5 here and
    // becomes 10 under POSTCONCAT.
    case QD_COMBINE_PRECONCAT:
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                matrix->m[r][c] *= s[r];
        break;
    case QD_COMBINE_POSTCONCAT:
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                matrix->m[r][c] *= s[c];
        break;
    default:
        return false;
    }
    touched(matrix);
    return true;
}

bool _qdRotateMatrixSinCos(QdMatrix* matrix, const QdVector* axis, float oneMinusCos, float sine, int combine)
{
    // The temporary has a clear identity flag, so even a turn of zero degrees leaves matrix marked
    // as not the identity.
    const QdMatrix r = rotation(*axis, oneMinusCos, sine);
    return _qdTransformMatrix(matrix, &r, combine);
}

bool _qdRotateMatrix(QdMatrix* matrix, const QdVector* axis, float degrees, int combine)
{
    return _qdRotateMatrixSinCos(matrix, axis, 1.0f - _qdDegreeCos(degrees), _qdDegreeSin(degrees), combine);
}

void _qdInvertMatrix(const QdMatrix* source, QdMatrix* destination) { invert(source, destination, true); }

void _qdOrthonormaliseMatrix(const QdMatrix* source, QdMatrix* destination)
{
    if (source->isIdentity) {
        _qdCopyMatrix(source, destination);
        return;
    }
    QdVector rows[3];
    float lengths[3];
    for (int r = 0; r < 3; ++r)
        lengths[r] = normalised(row(source, r), rows[r]);
    const int anchor = anchorRow(lengths, rows);
    // Rebuild the row after the anchor's successor, then that successor, in
    // the cyclic order row0 = row1 x row2, row1 = row2 x row0, row2 = row0 x row1.
    const int third = (anchor + 2) % 3;
    const int second = (anchor + 1) % 3;
    // The order matters: the third row needs both trusted directions, and the second is then
    // replaced by one normal to the other two. For anchor 0 this is row2 = row0 x row1, then row1
    // = row2 x row0.
    normalised(_qdCross(rows[(third + 1) % 3], rows[(third + 2) % 3]), rows[third]);
    normalised(_qdCross(rows[(second + 1) % 3], rows[(second + 2) % 3]), rows[second]);
    const float l[3][3] = {{rows[0].x, rows[0].y, rows[0].z}, {rows[1].x, rows[1].y, rows[1].z},
                           {rows[2].x, rows[2].y, rows[2].z}};
    // Scale and shear are gone from the rows, but the translation passes through unchanged.
    storeAffine(destination, l, row(source, 3));
}

QdVector* _qdTransformNormal(QdVector* normal, const QdMatrix* matrix)
{
    QdVector n = *normal;
    if (!matrix->isIdentity) {
        const QdVector r0 = row(matrix, 0), r1 = row(matrix, 1), r2 = row(matrix, 2);
        // Cofactors keep a normal perpendicular to its surface under uneven scale and need no
        // division, so a singular matrix is no special case. With scale (2, 1, 1) the normal (1,
        // 1, 0) turns into (1, 2, 0), still at right angles to the tangent (1, -1, 0), which turns
        // into (2, -1, 0).
        n = _qdAdded(_qdAdded(_qdScaled(_qdCross(r1, r2), normal->x), _qdScaled(_qdCross(r2, r0), normal->y)),
                  _qdScaled(_qdCross(r0, r1), normal->z));
    }
    if (normalised(n, *normal) == 0.0f)
        return nullptr;
    return normal;
}

float _qdMatrixDeterminant(const QdMatrix* matrix)
{
    if (matrix->isIdentity)
        return 1.0f;
    // The triple product of the rows: negative for a mirror and zero when the rows lie in one
    // plane, which _qdRigidTransformMatrix relies on.
    return _qdDot(row(matrix, 0), _qdCross(row(matrix, 1), row(matrix, 2)));
}

void _qdSetMatrixPosition(QdMatrix* matrix, const QdVector* position)
{
    setRow(matrix, 3, *position);
    touched(matrix);
}

void _qdGetMatrixPosition(const QdMatrix* matrix, QdVector* position) { *position = row(matrix, 3); }
// The row is handed out as stored, so in a scaled matrix its length is the scale and not 1.
void _qdGetMatrixLookAt(const QdMatrix* matrix, QdVector* at) { *at = row(matrix, 2); }
void _qdGetMatrixLookUp(const QdMatrix* matrix, QdVector* up) { *up = row(matrix, 1); }

bool _qdSetMatrixLookAt(QdMatrix* matrix, const QdVector* direction)
{
    if (isZero(*direction))
        return _qdSetError(QD_ERR_ZERO_VECTOR), false;
    QdVector at, left = row(matrix, 0), up;
    // A direction that is not exactly zero can still come back with length zero; it gets a
    // different error from the zero vector.
    if (normalised(*direction, at) == 0.0f)
        return _qdSetError(QD_ERR_DEGENERATE), false;
    QdVector candidate;
    // When the direction is parallel to the old up row the cross product vanishes, and the old
    // left row serves instead. Starting from the identity, the direction (0, 1, 0) keeps left =
    // (1, 0, 0) and gets up = (0, 0, -1).
    if (normalised(_qdCross(row(matrix, 1), at), candidate) != 0.0f)
        left = candidate;
    if (normalised(_qdCross(at, left), up) == 0.0f)
        return _qdSetError(QD_ERR_DEGENERATE), false;
    setRow(matrix, 0, left);
    setRow(matrix, 1, up);
    setRow(matrix, 2, at);
    touched(matrix);
    return true;
}

bool _qdSetMatrixLookUp(QdMatrix* matrix, const QdVector* direction)
{
    if (isZero(*direction))
        return _qdSetError(QD_ERR_ZERO_VECTOR), false;
    QdVector up, left = row(matrix, 0), at = row(matrix, 2);
    if (normalised(*direction, up) == 0.0f)
        return _qdSetError(QD_ERR_DEGENERATE), false;
    QdVector candidate;
    // Normally row 2 keeps its direction and left follows from it. If the new up is parallel to
    // row 2, left is kept and row 2 is rebuilt from left and up.
    if (normalised(_qdCross(up, at), candidate) != 0.0f)
        left = candidate;
    else if (normalised(_qdCross(left, up), at) == 0.0f)
        return _qdSetError(QD_ERR_DEGENERATE), false;
    // Up is made perpendicular to row 2 again, so it may differ from the direction given: from the
    // identity, (0, 1, 1) ends as (0, 1, 0).
    if (normalised(_qdCross(at, left), up) == 0.0f)
        return _qdSetError(QD_ERR_DEGENERATE), false;
    setRow(matrix, 0, left);
    setRow(matrix, 1, up);
    setRow(matrix, 2, at);
    touched(matrix);
    return true;
}

// Orthonormalising always gives a right-handed frame, so a mirror is told by
// the sign of the combined matrix before it.
bool _qdRigidTransformMatrix(QdMatrix* target, const QdMatrix* transform, int combine)
{
    // All work is done on a copy, so a refused combine leaves target as it was.
    QdMatrix combined = *target;
    if (!_qdTransformMatrix(&combined, transform, combine))
        return _qdSetError(QD_ERR_BAD_MODE), false;
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // determinants. A uniform scale of 2 passes with determinant 8, and orthonormalising then
    // removes the scale.
    const bool mirrored = !(_qdMatrixDeterminant(&combined) > 0.0f);
    _qdOrthonormaliseMatrix(&combined, &combined);
    if (mirrored || !(_qdMatrixDeterminant(&combined) > kRigidDeterminant))
        return _qdSetError(QD_ERR_DEGENERATE), false;
    _qdCopyMatrix(&combined, target);
    return true;
}

QdMatrixStack* _qdCreateMatrixStack(int capacity)
{
    if (!stackList)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    if (capacity < 1)
        capacity = 1;
    auto* stack = _qdAllocFrom<QdMatrixStack>(stackList);
    if (!stack)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    // The cleared slots matter: a null slot tells a push to allocate, and tells
    // _qdDestroyMatrixStack where to stop.
    stack->items = static_cast<QdMatrix**>(_qdAllocateCleared(sizeof(QdMatrix*), static_cast<size_t>(capacity)));
    stack->capacity = capacity;
    stack->top = 0;
    if (stack->items)
        stack->items[0] = _qdNewMatrix();
    // One exit for both failures: the array is freed if it exists, and the record goes back to its
    // list.
    if (!stack->items || !stack->items[0]) {
        if (stack->items)
            _qdFree(stack->items);
        _qdReturnToFreeList(stackList, stack);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    return stack;
}

QdMatrixStack* _qdDestroyMatrixStack(QdMatrixStack* stack)
{
    if (!stack)
        return nullptr;
    // Pushes fill slots from the bottom and pops leave them filled, so the first null ends the
    // matrices in use and kept.
    for (int i = 0; i < stack->capacity && stack->items[i]; ++i)
        _qdFreeMatrix(stack->items[i]);
    _qdFree(stack->items);
    _qdReturnToFreeList(stackList, stack);
    // The record is already back in its list; the pointer serves as a sign of success and must not
    // be followed.
    return stack;
}

// Slots above the top keep their matrices for the next push; a full stack
// grows by half (at least one slot).
QdMatrix* _qdPushMatrixStack(QdMatrixStack* stack)
{
    const int top = stack->top + 1;
    if (top >= stack->capacity) {
        // A capacity of 16 grows to 24 and then 36; a capacity of 1 grows to 2, as half of it
        // rounds down to nothing. Only the array of pointers is resized, so matrices handed out
        // earlier keep their addresses.
        const int grown = stack->capacity + (stack->capacity / 2 > 0 ? stack->capacity / 2 : 1);
        auto* items = static_cast<QdMatrix**>(_qdReallocate(stack->items, sizeof(QdMatrix*) * static_cast<size_t>(grown)));
        if (!items)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
        // Slots added by growing must read as null, just like those of a new stack.
        for (int i = stack->capacity; i < grown; ++i)
            items[i] = nullptr;
        stack->items = items;
        stack->capacity = grown;
    }
    const QdMatrix* previous = stack->items[top - 1];
    if (stack->items[top]) {
        _qdCopyMatrix(previous, stack->items[top]);
    } else {
        QdMatrix* copy = _qdNewMatrix();
        if (!copy)
            return nullptr;
        _qdCopyMatrix(previous, copy);
        stack->items[top] = copy;
    }
    // The depth moves last, so a push that runs out of memory leaves the old top in force.
    stack->top = top;
    return stack->items[top];
}

// At the bottom nothing is removed and the bottom matrix is returned, so a surplus pop is harmless
// to the stack. A popped matrix stays allocated, but the next push overwrites it.
QdMatrix* _qdPopMatrixStack(QdMatrixStack* stack)
{
    if (stack->top > 0)
        --stack->top;
    return stack->items[stack->top];
}

QdMatrix* _qdGetMatrixStackTop(const QdMatrixStack* stack) { return stack->items[stack->top]; }
// Counts pushes above the bottom matrix, so a new stack has depth 0 though it holds one matrix.
int _qdGetMatrixStackDepth(const QdMatrixStack* stack) { return stack->top; }

QdMatrix* _qdPushCTM() { return _qdPushMatrixStack(ctmStack); }
QdMatrix* _qdPopCTM() { return _qdPopMatrixStack(ctmStack); }
QdMatrix* _qdGetCTM() { return _qdGetMatrixStackTop(ctmStack); }
int _qdGetCTMDepth() { return _qdGetMatrixStackDepth(ctmStack); }

bool _qdInitMatrices()
{
    matrixList = _qdCreateFreeListOf<QdMatrix>("matrixlist");
    stackList = _qdCreateFreeListOf<QdMatrixStack>("matrixstacklist");
    if (!matrixList || !stackList)
        return false;
    // The stacks need both lists, as their records and matrices come from them. The second stack
    // is tried after the first succeeds, so one test of scratchStack covers both.
    ctmStack = _qdCreateMatrixStack(kLibraryStackCapacity);
    scratchStack = ctmStack ? _qdCreateMatrixStack(kLibraryStackCapacity) : nullptr;
    if (!scratchStack) {
        _qdReleaseMatrices();
        return false;
    }
    return true;
}

void _qdReleaseMatrices()
{
    // The stacks go first, because they return their records and matrices to the lists destroyed
    // below.
    _qdDestroyMatrixStack(ctmStack);
    _qdDestroyMatrixStack(scratchStack);
    ctmStack = scratchStack = nullptr;
    _qdDestroyFreeList(matrixList);
    _qdDestroyFreeList(stackList);
    matrixList = stackList = nullptr;
}

extern "C" {

QdMatrix* QDAPI QdCreateMatrix() { return _qdNewMatrix(); }

QdMatrix* QDAPI QdDestroyMatrix(QdMatrix* matrix)
{
    if (!_qdCheckArgument(matrix))
        return nullptr;
    _qdFreeMatrix(matrix);
    // The matrix has gone back to its list: the returned address means success and is not for
    // further use.
    return matrix;
}

QdMatrix* QDAPI QdDuplicateMatrix(const QdMatrix* matrix)
{
    if (!_qdCheckArgument(matrix))
        return nullptr;
    QdMatrix* copy = _qdNewMatrix();
    if (copy)
        _qdCopyMatrix(matrix, copy);
    return copy;
}

QdMatrix* QDAPI QdCopyMatrix(const QdMatrix* source, QdMatrix* destination)
{
    if (!_qdCheckArgument(source) || !_qdCheckArgument(destination))
        return nullptr;
    _qdCopyMatrix(source, destination);
    return destination;
}

QdMatrix* QDAPI QdIdentityMatrix(QdMatrix* matrix)
{
    if (!_qdCheckArgument(matrix))
        return nullptr;
    _qdIdentityMatrix(matrix);
    return matrix;
}

QdMatrix* QDAPI QdSetMatrixElement(QdMatrix* matrix, int row, int column, float value)
{
    if (!_qdCheckArgument(matrix))
        return nullptr;
    if (row < 0 || row > 3 || column < 0 || column > 3)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    // Any value clears the identity flag, even one that changes nothing. Column 3 is stored as
    // given, although QdGetMatrixElement does not read it back.
    matrix->m[row][column] = value;
    matrix->isIdentity = 0;
    _qdMarkMatrixChanged(matrix);
    return matrix;
}

float QDAPI QdGetMatrixElement(const QdMatrix* matrix, int row, int column)
{
    if (!_qdCheckArgument(matrix))
        return 0.0f;
    if (row < 0 || row > 3 || column < 0 || column > 3)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), 0.0f;
    // Column 3 is answered as the affine constants whatever is stored, whereas QdGetMatrixElements
    // copies the stored floats.
    if (column == 3)
        return row == 3 ? 1.0f : 0.0f;
    return matrix->m[row][column];
}

QdMatrix* QDAPI QdSetMatrixElements(QdMatrix* matrix, const float* elements)
{
    if (!_qdCheckArgument(matrix) || !_qdCheckArgument(elements))
        return nullptr;
    std::memcpy(matrix->m, elements, sizeof matrix->m);
    matrix->isIdentity = 0;
    _qdMarkMatrixChanged(matrix);
    return matrix;
}

QdMatrix* QDAPI QdGetMatrixElements(const QdMatrix* matrix, float* elements)
{
    if (!_qdCheckArgument(matrix) || !_qdCheckArgument(elements))
        return nullptr;
    std::memcpy(elements, matrix->m, sizeof matrix->m);
    return const_cast<QdMatrix*>(matrix);
}

QdMatrix* QDAPI QdTransformMatrix(QdMatrix* matrix, const QdMatrix* transform, int combine)
{
    if (!_qdCheckArgument(matrix) || !_qdCheckArgument(transform) || !checkCombine(combine))
        return nullptr;
    _qdTransformMatrix(matrix, transform, combine);
    return matrix;
}

QdMatrix* QDAPI QdMultiplyMatrix(const QdMatrix* a, const QdMatrix* b, QdMatrix* result)
{
    if (!_qdCheckArgument(a) || !_qdCheckArgument(b) || !_qdCheckArgument(result))
        return nullptr;
    // The shortcuts go through the copy, so the product of two flagged identities keeps its flag.
    if (a->isIdentity)
        _qdCopyMatrix(b, result);
    else if (b->isIdentity)
        _qdCopyMatrix(a, result);
    else
        _qdMatrixProduct(a, b, result);
    return result;
}

QdMatrix* QDAPI QdTranslateMatrix(QdMatrix* matrix, float x, float y, float z, int combine)
{
    return combineByVector(matrix, {x, y, z}, combine, _qdTranslateMatrix);
}

QdMatrix* QDAPI QdScaleMatrix(QdMatrix* matrix, float x, float y, float z, int combine)
{
    return combineByVector(matrix, {x, y, z}, combine, _qdScaleMatrix);
}

QdMatrix* QDAPI QdRotateMatrix(QdMatrix* matrix, float x, float y, float z, float degrees, int combine)
{
    QdVector axis;
    if (!_qdCheckArgument(matrix) || !checkCombine(combine) || !checkAxis({x, y, z}, axis))
        return nullptr;
    _qdRotateMatrix(matrix, &axis, degrees, combine);
    return matrix;
}

QdMatrix* QDAPI QdRotateMatrixCos(QdMatrix* matrix, float x, float y, float z, float cosine, float sineSign,
                                  int combine)
{
    if (!_qdCheckArgument(matrix) || !checkCombine(combine))
        return nullptr;
    // The form of the test also refuses NaN. Beyond 1 in size the square root below would have a
    // negative argument.
    if (!(cosine >= -1.0f && cosine <= 1.0f))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    QdVector axis;
    if (!checkAxis({x, y, z}, axis))
        return nullptr;
    // A cosine fixes the size of the sine but not its sign, which the caller supplies: cosine 0.6
    // with sineSign -1 gives -0.8. A sineSign of zero counts as positive.
    float sine = std::sqrt(1.0f - cosine * cosine);
    if (sineSign < 0.0f)
        sine = -sine;
    _qdRotateMatrixSinCos(matrix, &axis, 1.0f - cosine, sine, combine);
    return matrix;
}

QdMatrix* QDAPI QdQueryRotateMatrix(QdMatrix* matrix, QdVector* axis, float* degrees, QdVector* centre)
{
    if (!_qdCheckArgument(matrix))
        return nullptr;
    float angle;
    // The axis is computed even if the caller does not want it, since the centre depends on it.
    // The three outputs are optional.
    const QdVector unit = rotationAxis(matrix, angle);
    if (axis)
        *axis = unit;
    if (degrees)
        *degrees = angle;
    if (centre)
        *centre = rotationCentre(matrix, unit);
    return matrix;
}

QdMatrix* QDAPI QdOrthoNormalizeMatrix(const QdMatrix* source, QdMatrix* destination)
{
    if (!_qdCheckArgument(source) || !_qdCheckArgument(destination))
        return nullptr;
    _qdOrthonormaliseMatrix(source, destination);
    return destination;
}

QdMatrix* QDAPI QdInvertMatrix(const QdMatrix* source, QdMatrix* destination)
{
    if (!_qdCheckArgument(source) || !_qdCheckArgument(destination))
        return nullptr;
    // Uses the signed determinant, unlike _qdInvertMatrix, so a mirroring matrix gets its true
    // inverse.
    invert(source, destination, false);
    return destination;
}

QdVector* QDAPI QdTransformPoint(QdVector* point, const QdMatrix* matrix)
{
    if (!_qdCheckArgument(point) || !_qdCheckArgument(matrix))
        return nullptr;
    *point = timesMatrix(*point, matrix, true);
    return point;
}

// Row 3 is left out, as a direction has no position. The length is not restored afterwards, unlike
// in _qdTransformNormal.
QdVector* QDAPI QdTransformVector(QdVector* vector, const QdMatrix* matrix)
{
    if (!_qdCheckArgument(vector) || !_qdCheckArgument(matrix))
        return nullptr;
    *vector = timesMatrix(*vector, matrix, false);
    return vector;
}

QdMatrix* QDAPI QdPushScratchMatrix() { return onScratchStack(_qdPushMatrixStack); }
QdMatrix* QDAPI QdScratchMatrix() { return onScratchStack(_qdGetMatrixStackTop); }
QdMatrix* QDAPI QdPopScratchMatrix() { return onScratchStack(_qdPopMatrixStack); }

}  // extern "C"
