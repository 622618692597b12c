// Splines: interpolating uniform cubic B-splines. The control points are
// solved once per change so that the curve passes through every point;
// positions, tangents and frames then come from tables of the basis
// functions, built on the first spline and kept until release.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "maths/vector.h"
#include "spline.h"

// One block holds this header and the control points, while the caller's points sit in a second
// block owned by the spline. controlPoints[i + 1] belongs to points[i]; the entries outside that
// range repeat others, so that each segment finds its four control points.
struct QdSpline {
    std::int32_t controlCount; // N + 2 open, N + 3 closed
    std::int32_t type;
    intptr_t userData;
    QdVector* points; // a copy of the caller's N points
    QdVector controlPoints[];
};

namespace {

// One entry more than the steps, because interpolation reads the entry after the sample's index.
constexpr int kTableEntries = kQdSplineTableSteps + 1;
constexpr int kWindow = 10; // the longest solved exactly; longer splines use its weights
constexpr int kFirstSolverSize = 4;
constexpr float kTableScale = 32.0f;
// More points than any memory holds: refused before their sizes overflow.
constexpr int kMaxPoints = 1 << 24;

// 12 tables of 32 x a basis value at d = i / 256: position (0 .. 3),
// first derivative (4 .. 7), second derivative (8 .. 11).
float* basisTables = nullptr;
// For sizes 4 .. 10, 6 x the inverse of the end-weighted tridiagonal matrix.
float* solverMatrices[kWindow + 1] = {};

// The four weights of each group belong to consecutive control points, the lowest table to the
// last of them. At d = 0 tables 0 to 3 give 0, 1/6, 4/6 and 1/6, so a segment starts at (c[s] + 4
// c[s+1] + c[s+2]) / 6.
double basisValue(int table, double d)
{
    switch (table) {
    case 0: return d * d * d / 6;
    case 1: return (-3 * d * d * d + 3 * d * d + 3 * d + 1) / 6;
    case 2: return (3 * d * d * d - 6 * d * d + 4) / 6;
    case 3: return (1 - d) * (1 - d) * (1 - d) / 6;
    case 4: return d * d / 2;
    case 5: return (-3 * d * d + 2 * d + 1) / 2;
    case 6: return (3 * d * d - 4 * d) / 2;
    case 7: return -(1 - d) * (1 - d) / 2;
    case 8: return d;
    case 9: return 1 - 3 * d;
    case 10: return 3 * d - 2;
    default: return 1 - d;
    }
}

// Gauss-Jordan on rows (4, 2, 0 ...), (... 1, 4, 1 ...), (... 0, 2, 4).
void invertTridiagonal(int a, float* out)
{
    // The left half starts as the matrix and the right half as the identity; once the left is
    // reduced to the identity, the right holds the inverse.
    double m[kWindow][2 * kWindow] = {};
    for (int r = 0; r < a; ++r) {
        m[r][r] = 4;
        // The end rows carry a 2 because finishOpenEnds mirrors the outer control points: with
        // c[0] = c[2], c[0] + 4 c[1] + c[2] becomes 4 c[1] + 2 c[2]. The two places must change
        // together.
        if (r > 0)
            m[r][r - 1] = r == a - 1 ? 2 : 1;
        if (r < a - 1)
            m[r][r + 1] = r == 0 ? 2 : 1;
        m[r][a + r] = 1;
    }
    for (int col = 0; col < a; ++col) {
        const double pivot = m[col][col]; // diagonally dominant: never zero
        for (int k = 0; k < 2 * a; ++k)
            m[col][k] /= pivot;
        for (int r = 0; r < a; ++r) {
            // The factor is copied before the row is touched, since the loop below overwrites
            // m[r][col] with zero on its way.
            const double f = r == col ? 0 : m[r][col];
            for (int k = 0; f != 0 && k < 2 * a; ++k)
                m[r][k] -= f * m[col][k];
        }
    }
    // The curve passes through p where c[i] + 4 c[i+1] + c[i+2] = 6p, hence the factor 6 on the
    // inverse.
    for (int r = 0; r < a; ++r)
        for (int k = 0; k < a; ++k)
            out[r * a + k] = static_cast<float>(6 * m[r][a + k]);
}

// A non-null basisTables stands for the whole set being built. That is why a failure part way
// through releases everything: otherwise the next call would return true with solver matrices
// missing.
bool buildTables()
{
    if (basisTables)
        return true;
    basisTables = static_cast<float*>(_qdAllocate(sizeof(float) * kQdSplineTables * kTableEntries));
    if (!basisTables)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    for (int t = 0; t < kQdSplineTables; ++t)
        for (int i = 0; i < kTableEntries; ++i)
            basisTables[t * kTableEntries + i] =
                static_cast<float>(kTableScale * basisValue(t, static_cast<double>(i) / kQdSplineTableSteps));
    for (int a = kFirstSolverSize; a <= kWindow; ++a) {
        solverMatrices[a] = static_cast<float*>(_qdAllocate(sizeof(float) * a * a));
        if (!solverMatrices[a]) {
            _qdReleaseSplineModule();
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        }
        invertTridiagonal(a, solverMatrices[a]);
    }
    return true;
}

int pointCount(const QdSpline* s) { return s->controlCount - (s->type == QD_SPLINE_OPEN ? 2 : 3); }

QdVector weighted(const QdVector& sum, float w, const QdVector& p) { return _qdAdded(sum, _qdScaled(p, w)); }

// Control point i + 1 of an open spline from the m points of its window.
void solveOpenAt(QdSpline* s, int i)
{
    // The window is centred on the point where it fits and pushed inwards near the ends, with the
    // row moved to match. For n = 20 (m = 10, h = 5), point 2 uses row 2 of points 0 to 9, point
    // 12 row 5 of points 7 to 16, and point 17 row 7 of points 10 to 19.
    const int n = pointCount(s);
    const int m = n < kWindow ? n : kWindow;
    const int h = m / 2;
    const float* w = solverMatrices[m];
    int row = h, first = i - h;
    if (i < h)
        row = i, first = 0;
    else if (i >= n - h)
        row = m - n + i, first = n - m;
    QdVector sum{0, 0, 0};
    for (int k = 0; k < m; ++k)
        sum = weighted(sum, w[row * m + k], s->points[first + k]);
    s->controlPoints[i + 1] = sum;
}

void finishOpenEnds(QdSpline* s)
{
    const int n = pointCount(s);
    QdVector* c = s->controlPoints;
    // The mirrored ends satisfy the end rows of the solver matrix. They also make the first
    // derivative zero at both ends of an open spline, where unitOr then supplies its fallback
    // direction.
    c[0] = c[2];
    c[n + 1] = c[n - 1];
}

void solveOpen(QdSpline* s)
{
    for (int i = 0; i < pointCount(s); ++i)
        solveOpenAt(s, i);
    finishOpenEnds(s);
}

// The weights of a closed spline: 6 x a row of the inverse circulant
// (4 on the diagonal, 1 beside it), from two integer sequences.
void closedWeights(int f, float* l, float* divisor)
{
    const int g = f / 2;
    const bool even = f % 2 == 0;
    // Divisors: 1, 4, 15, 56 ... (even) or 1, 3, 11, 41 ... (odd).
    double o0 = 1, o1 = even ? 4 : 3;
    for (int i = 1; i < (even ? g - 1 : g); ++i) {
        const double next = 4 * o1 - o0;
        o0 = o1;
        o1 = next;
    }
    *divisor = static_cast<float>(even ? (g == 1 ? o0 : o1) : (g == 0 ? o0 : o1));
    // Weights: 1, 2, 7, 26 ... (even) or 1, 5, 19, 71 ... (odd).
    double w0 = 1, w1 = even ? 2 : 5;
    // l[0] is the weight of the farthest point and l[g] that of the point itself. For f = 4 the
    // result is 1, -2, 7 with divisor 4: the point gets 7, its two neighbours -2 each and the
    // opposite point 1, which add up to the divisor.
    l[0] = 1;
    for (int i = 1; i <= g; ++i) {
        l[i] = static_cast<float>(w1);
        const double next = 4 * w1 - w0;
        w0 = w1;
        w1 = next;
    }
    // Signs alternate outwards from the centre, so the flipping starts next to l[g], which stays
    // positive.
    for (int i = g - 1; i >= 0; i -= 2)
        l[i] = -l[i];
}

// Control point i + 1 of a closed spline from the points round point i.
void solveClosedAt(QdSpline* s, int i)
{
    const int n = pointCount(s);
    const int f = n < kWindow ? n : kWindow;
    const int g = f / 2;
    float l[kWindow / 2 + 1] = {};
    float divisor = 1;
    closedWeights(f, l, &divisor);
    QdVector sum = weighted({0, 0, 0}, l[g], s->points[i]);
    // With an even f the point g steps away is the same one in both directions, so it is taken
    // here and the backward loop stops one short. With an odd f both loops run to g.
    for (int j = 1; j <= g; ++j)
        sum = weighted(sum, l[g - j], s->points[(i + j) % n]);
    // The remainder of a negative number is negative in C++, hence the added n: for i = 0, j = 1
    // and n = 12 this gives 11.
    for (int j = 1; j <= (f + 1) / 2 - 1; ++j)
        sum = weighted(sum, l[g - j], s->points[((i - j) % n + n) % n]);
    s->controlPoints[i + 1] = {sum.x / divisor, sum.y / divisor, sum.z / divisor};
}

void finishClosedEnds(QdSpline* s)
{
    const int n = pointCount(s);
    QdVector* c = s->controlPoints;
    // The copies wrap the ring, so that the last segment, from c[n - 1] to c[n + 2], joins the
    // first one smoothly.
    c[0] = c[n];
    c[n + 1] = c[1];
    c[n + 2] = c[2];
}

void solveClosed(QdSpline* s)
{
    for (int i = 0; i < pointCount(s); ++i)
        solveClosedAt(s, i);
    finishClosedEnds(s);
}

void solve(QdSpline* s) { s->type == QD_SPLINE_OPEN ? solveOpen(s) : solveClosed(s); }

// Only the control points whose window holds point `changed` move: those
// within a window's length of it (round the ends of a closed spline).
void solveAround(QdSpline* s, int changed)
{
    // Up to 21 points, the range below would cover the whole spline or meet points twice, so
    // everything is solved again. A full window's length is needed each way because near an open
    // end the window is lopsided: point 0 depends on points 0 to 9.
    const int n = pointCount(s);
    if (n <= 2 * kWindow + 1)
        return solve(s);
    const bool open = s->type == QD_SPLINE_OPEN;
    for (int k = changed - kWindow; k <= changed + kWindow; ++k) {
        if (open && (k < 0 || k >= n))
            continue;
        open ? solveOpenAt(s, k) : solveClosedAt(s, (k % n + n) % n);
    }
    // The end entries are copies of control points that may just have moved.
    open ? finishOpenEnds(s) : finishClosedEnds(s);
}

// Both blocks are obtained or neither is kept. The points and control points are left unset for
// the caller to fill.
QdSpline* allocateSpline(int n, int type)
{
    const int controls = n + (type == QD_SPLINE_OPEN ? 2 : 3);
    auto* s = static_cast<QdSpline*>(_qdAllocate(sizeof(QdSpline) + sizeof(QdVector) * controls));
    QdVector* points = s ? static_cast<QdVector*>(_qdAllocate(sizeof(QdVector) * n)) : nullptr;
    if (!points) {
        if (s)
            _qdFree(s);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    s->controlCount = controls;
    s->type = type;
    s->userData = 0;
    s->points = points;
    return s;
}

// Rejecting other types here matters because pointCount and solve treat whatever is not open as
// closed.
bool checkSpline(const QdSpline* s)
{
    if (!_qdCheckArgument(s))
        return false;
    if (s->type != QD_SPLINE_OPEN && s->type != QD_SPLINE_CLOSED)
        return _qdSetError(QD_ERR_BAD_SPLINE_TYPE), false;
    return true;
}

QdVector unitOr(const QdVector& v, const QdVector& fallback)
{
    float length = 0;
    const QdVector unit = _qdUnitExactly(v, &length);
    return length > 0.0f ? unit : fallback;
}

}  // namespace

// Turns t into a segment, a table index and a fraction between two entries. With 6 controls and a
// uniform t of 0.5 there are 3 segments, u is 1.5, and the sample is segment 1, index 128,
// fraction 0.
bool _qdMapSplineParameter(int controlCount, int type, int kind, float t, QdSplineSample* out)
{
    if (kind != QD_SPLINE_UNIFORM && kind != QD_SPLINE_EASED)
        return _qdSetError(QD_ERR_BAD_SPLINE_KIND), false;
    if (!std::isfinite(t))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), false;
    // A negative t counts as its absolute value. Whole turns are then dropped, but exactly 1
    // survives on an open spline as its end, while on a closed one it becomes 0, the same place.
    t = std::fabs(t);
    if (type == QD_SPLINE_CLOSED || t > 1.0f)
        t -= std::trunc(t);
    // Two parabolas that meet at 0.5 with equal slope, starting and ending with slope zero: 0.25
    // maps to 0.125 and 0.75 to 0.875.
    if (kind == QD_SPLINE_EASED)
        t = t <= 0.5f ? 2 * t * t : -2 * t * t + 4 * t - 1;
    const int segments = controlCount - 3;
    const float u = t * static_cast<float>(segments);
    const int s = static_cast<int>(u);
    // The end itself, and a product that rounded up to it, read the last entry.
    if (t == 1.0f || s >= segments) {
        *out = {segments - 1, kQdSplineTableSteps - 1, 1.0f};
        return true;
    }
    const float e = (u - static_cast<float>(s)) * kQdSplineTableSteps;
    int index = static_cast<int>(e);
    if (index > kQdSplineTableSteps - 1)
        index = kQdSplineTableSteps - 1;
    *out = {s, index, e - static_cast<float>(index)};
    return true;
}

// Interpolates linearly between neighbouring entries. The tables must be built and at.index must
// stay below the last entry; the result still carries the factor kTableScale, which blend takes
// out.
float _qdSplineBasis(int table, const QdSplineSample& at)
{
    const float* row = basisTables + table * kTableEntries;
    return row[at.index] + at.fraction * (row[at.index + 1] - row[at.index]);
}

// Works on a partly built set, as buildTables needs, and may be called twice. Only QdCreateSpline
// builds the tables again, so a spline kept past this call must not be evaluated before another
// has been created.
void _qdReleaseSplineModule()
{
    if (basisTables)
        _qdFree(basisTables);
    basisTables = nullptr;
    for (float*& m : solverMatrices) {
        if (m)
            _qdFree(m);
        m = nullptr;
    }
}

namespace {

// c[s] .. c[s+3] weighted by four tables, the first table for c[s+3].
QdVector blend(const QdSpline* s, const QdSplineSample& at, int firstTable)
{
    QdVector sum{0, 0, 0};
    for (int k = 0; k < 4; ++k)
        sum = weighted(sum, _qdSplineBasis(firstTable + 3 - k, at), s->controlPoints[at.segment + k]);
    return _qdScaled(sum, 1.0f / kTableScale);
}

}  // namespace

extern "C" {

QdSpline* QDAPI QdCreateSpline(int count, int type, const QdVector* points)
{
    if (count < kQdMinSplinePoints)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    if (type != QD_SPLINE_OPEN && type != QD_SPLINE_CLOSED)
        return _qdSetError(QD_ERR_BAD_SPLINE_TYPE), nullptr;
    if (!_qdCheckArgument(points) || !buildTables())
        return nullptr;
    if (count > kMaxPoints)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    QdSpline* s = allocateSpline(count, type);
    if (!s)
        return nullptr;
    // The points must be copied before solve, which reads them from the spline. The caller keeps
    // its own array.
    std::memcpy(s->points, points, sizeof(QdVector) * count);
    solve(s);
    return s;
}

int QDAPI QdDestroySpline(QdSpline* s)
{
    if (!_qdCheckArgument(s))
        return 0;
    // The points go first, since their address is in the block freed next. userData is left to the
    // caller.
    _qdFree(s->points);
    _qdFree(s);
    return 1;
}

QdSpline* QDAPI QdDuplicateSpline(const QdSpline* s)
{
    if (!checkSpline(s))
        return nullptr;
    const int n = pointCount(s);
    QdSpline* copy = allocateSpline(n, s->type);
    if (!copy)
        return nullptr;
    // Only the value is copied, so both splines refer to the same user data. The control points
    // are copied too rather than solved again.
    copy->userData = s->userData;
    std::memcpy(copy->points, s->points, sizeof(QdVector) * n);
    std::memcpy(copy->controlPoints, s->controlPoints, sizeof(QdVector) * s->controlCount);
    return copy;
}

int QDAPI QdGetSplineNumPoints(const QdSpline* s) { return checkSpline(s) ? pointCount(s) : 0; }

QdVector* QDAPI QdGetSplinePoint(const QdSpline* s, int index, QdVector* out)
{
    if (!checkSpline(s) || !_qdCheckArgument(out))
        return nullptr;
    if (index < 1 || index > pointCount(s))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    *out = s->points[index - 1];
    return out;
}

// Indices are 1-based here, as in QdGetSplinePoint, and 0-based inside. The curve is brought up to
// date before returning.
QdSpline* QDAPI QdSetSplinePoint(QdSpline* s, int index, const QdVector* point)
{
    if (!checkSpline(s) || !_qdCheckArgument(point))
        return nullptr;
    if (index < 1 || index > pointCount(s))
        return _qdSetError(QD_ERR_OUT_OF_RANGE), nullptr;
    s->points[index - 1] = *point;
    solveAround(s, index - 1);
    return s;
}

QdVector* QDAPI QdSplinePoint(const QdSpline* s, int kind, float t, QdVector* position, QdVector* tangent)
{
    QdSplineSample at;
    if (!checkSpline(s) || !_qdCheckArgument(position) || !_qdMapSplineParameter(s->controlCount, s->type, kind, t, &at))
        return nullptr;
    *position = blend(s, at, 0);
    if (tangent)
        *tangent = unitOr(blend(s, at, 4), {0, 1, 0});
    return position;
}

// The result is the length of the second derivative's part across the path, per unit of segment
// parameter and not divided by speed. It is 0 on a straight stretch and also on failure, so only
// the pending error tells these apart.
float QDAPI QdSplineTransform(const QdSpline* s, int kind, float t, const QdVector* up, QdMatrix* out)
{
    QdSplineSample at;
    if (!checkSpline(s) || !_qdCheckArgument(out) || !_qdMapSplineParameter(s->controlCount, s->type, kind, t, &at))
        return 0.0f;
    const QdVector position = blend(s, at, 0);
    const QdVector forward = unitOr(blend(s, at, 4), {0, 0, 1});
    float curvature = 0;
    const QdVector unitBend = _qdUnitExactly(_qdCross(blend(s, at, 8), forward), &curvature);
    // Without a given up, the frame takes the normal of the plane the curve bends in, which turns
    // over where the bend changes sides.
    const QdVector upward = up ? unitOr(*up, {0, 1, 0}) : (curvature > 0.0f ? unitBend : QdVector{0, 1, 0});
    const QdVector right = unitOr(_qdCross(upward, forward), {1, 0, 0});
    // Up again from right and forward, so that the frame stays orthonormal
    // whatever up was given (or assumed on a straight stretch).
    const QdVector trueUp = unitOr(_qdCross(forward, right), {0, 1, 0});
    // Vectors are rows here: the axes fill the first three rows and the position the fourth.
    const QdVector rows[4] = {right, trueUp, forward, position};
    for (int r = 0; r < 4; ++r) {
        out->m[r][0] = rows[r].x;
        out->m[r][1] = rows[r].y;
        out->m[r][2] = rows[r].z;
        out->m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    // Code such as writeMatrix goes by isIdentity without looking at the elements, so it must be
    // cleared.
    out->isIdentity = 0;
    out->changed = 1;
    return curvature;
}

QdSpline* QDAPI QdSetSplineData(QdSpline* s, intptr_t data)
{
    if (!checkSpline(s))
        return nullptr;
    s->userData = data;
    return s;
}

// A stored 0 and a failed check look the same to the caller, apart from the pending error.
intptr_t QDAPI QdGetSplineData(const QdSpline* s) { return checkSpline(s) ? s->userData : 0; }

}  // extern "C"
