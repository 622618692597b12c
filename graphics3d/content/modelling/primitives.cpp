// Primitive solids: a box, an open cylinder, a cone, a disc and octahedral
// spheres and hemispheres, each made as a small clump placed by the CTM and
// appended as a part of the innermost open block. Faces wind outwards for
// positive sizes; rings run about +y (about -y for a negative radius).
#include <cstdint>
#include <initializer_list>

#include "base/errorstate.h"
#include "geometry/clump.h"
#include "maths/matrix.h"
#include "maths/vector.h"
#include "modelling.h"

namespace {

// Beyond this many vertices a solid is refused as too large for memory.
constexpr std::int64_t kMaxSolidVertices = 1 << 24;

// One solid under construction: its clump, and the CTM pushed until the
// vertices are placed. Whatever is not handed over goes when it ends, and the
// CTM is back at its depth on entry.
class Solid {
public:
    Solid(std::int64_t vertices, std::int64_t polygons) : ctmDepth_(_qdGetCTMDepth())
    {
        if (vertices > kMaxSolidVertices) {
            _qdSetError(QD_ERR_OUT_OF_MEMORY);
            return;
        }
        clump_ = _qdCreateBuildClump(static_cast<int>(vertices), static_cast<int>(polygons));
        if (!clump_)
            return;
        ++clump_->busy;
        if (!_qdPushCTM()) {
            QdDestroyClump(clump_);
            clump_ = nullptr;
        }
    }
    ~Solid()
    {
        _qdPopStacksTo(ctmDepth_, -1, -1);
        if (clump_)
            QdDestroyClump(clump_);
    }
    Solid(const Solid&) = delete;
    Solid& operator=(const Solid&) = delete;

    bool ready() const { return clump_ != nullptr; }
    void scale(float x, float y, float z)
    {
        const QdVector by{x, y, z};
        _qdScaleMatrix(_qdGetCTM(), &by, QD_COMBINE_PRECONCAT);
    }
    bool point(QdVector p)
    {
        QdTransformPoint(&p, _qdGetCTM());
        return _qdAddVertexToClump(clump_, p.x, p.y, p.z) != 0;
    }
    void endPoints() { _qdPopStacksTo(ctmDepth_, -1, -1); }
    bool polygon(std::initializer_list<int> indices)
    {
        int copy[4];
        int n = 0;
        for (int i : indices)
            copy[n++] = i;
        return _qdAddPolygonByIndices(clump_, n, copy) || _qdPeekError() == 0;
    }
    int append()
    {
        QdClump* done = clump_;
        clump_ = nullptr;
        return _qdAppendClumpPart(done) ? 1 : 0;
    }

private:
    int ctmDepth_;
    QdClump* clump_ = nullptr;
};

// Point i of a ring of `sides` about (0, sign, 0), from the base point.
QdVector ringPoint(QdVector base, float sign, int i, int sides)
{
    QdMatrix turn;
    _qdIdentityMatrix(&turn);
    const QdVector axis{0.0f, sign, 0.0f};
    _qdRotateMatrix(&turn, &axis, static_cast<float>(i) * (360.0f / static_cast<float>(sides)), QD_COMBINE_REPLACE);
    QdTransformPoint(&base, &turn);
    return base;
}

float signOf(float v) { return v < 0.0f ? -1.0f : 1.0f; }

bool badCount(int sides) { return sides < 3 ? (_qdSetError(QD_ERR_OUT_OF_RANGE), true) : false; }

// The rings of an octahedral sphere, from the top: ring 0 the pole, rings
// 1 .. n down to the equator, then (sphere only) n - 1 rings and the south
// pole. Ring r has 4 m points, m = min(r, 2n - r), in four runs of m.
class OctaRings {
public:
    explicit OctaRings(int level) : n_(level) {}
    int size(int r) const
    {
        const int m = r < 2 * n_ - r ? r : 2 * n_ - r;
        return m == 0 ? 1 : 4 * m;
    }
    // The 1-based clump index of point i (wrapping) of ring r.
    int at(int r, int i) const { return start(r) + i % size(r); }
    // Lattice point i of ring r on the octahedron |x| + |y| + |z| = 1.
    QdVector lattice(int r, int i) const
    {
        const float d = 1.0f / static_cast<float>(n_);
        const float y = 1.0f - static_cast<float>(r) * d;
        const int m = size(r) == 1 ? 0 : size(r) / 4;
        if (m == 0)
            return {0.0f, y, 0.0f};
        const float e = static_cast<float>(m) * d;
        const int run = i / m;
        const float j = static_cast<float>(i % m) * d;
        switch (run) {
        case 0: return {-e + j, y, j};
        case 1: return {j, y, e - j};
        case 2: return {e - j, y, -j};
        default: return {-j, y, -e + j};
        }
    }
    int level() const { return n_; }

private:
    int start(int r) const
    {
        int s = 1;
        for (int k = 0; k < r; ++k)
            s += size(k);
        return s;
    }
    int n_;
};

bool addOctaPoints(Solid& solid, const OctaRings& rings, int lastRing)
{
    for (int r = 0; r <= lastRing; ++r)
        for (int i = 0; i < rings.size(r); ++i) {
            if (!solid.point(_qdUnitExactly(rings.lattice(r, i))))
                return false;
        }
    return true;
}

// Band from ring k - 1 (inner) out to ring k, four sectors of k - 1 pairs
// and a closing triangle.
bool upperBand(Solid& solid, const OctaRings& rings, int k)
{
    const int in = k - 1, out = k;
    int p = 0, q = 0;
    for (int sector = 0; sector < 4; ++sector) {
        for (int pair = 0; pair < k - 1; ++pair, ++p, ++q)
            if (!solid.polygon({rings.at(in, p), rings.at(out, q), rings.at(out, q + 1)}) ||
                !solid.polygon({rings.at(in, p + 1), rings.at(in, p), rings.at(out, q + 1)}))
                return false;
        if (!solid.polygon({rings.at(in, p), rings.at(out, q), rings.at(out, q + 1)}))
            return false;
        ++q;
    }
    return true;
}

// Band j below the equator, from ring n + j - 1 (larger) in to ring n + j.
bool lowerBand(Solid& solid, const OctaRings& rings, int j)
{
    const int n = rings.level();
    const int large = n + j - 1, small = n + j;
    int f = 0, p = 0;
    for (int sector = 0; sector < 4; ++sector) {
        for (int pair = 0; pair < n - j; ++pair, ++p, ++f)
            if (!solid.polygon({rings.at(large, f), rings.at(small, p), rings.at(large, f + 1)}) ||
                !solid.polygon({rings.at(large, f + 1), rings.at(small, p), rings.at(small, p + 1)}))
                return false;
        if (!solid.polygon({rings.at(large, f), rings.at(small, p), rings.at(large, f + 1)}))
            return false;
        ++f;
    }
    return true;
}

int octaSolid(float radius, int level, bool whole)
{
    const std::int64_t n = level;
    Solid solid(whole ? 4 * n * n + 2 : 2 * n * n + 2 * n + 1, whole ? 8 * n * n : 4 * n * n);
    if (!solid.ready())
        return 0;
    solid.scale(radius, radius, radius);
    const OctaRings rings(level);
    if (!addOctaPoints(solid, rings, whole ? 2 * level : level))
        return 0;
    solid.endPoints();
    for (int k = 1; k <= level; ++k)
        if (!upperBand(solid, rings, k))
            return 0;
    for (int j = 1; whole && j <= level; ++j)
        if (!lowerBand(solid, rings, j))
            return 0;
    return solid.append();
}

}  // namespace

extern "C" {

int QDAPI QdBlock(float width, float height, float depth)
{
    if (!_qdBuildPart())
        return 0;
    if (width == 0.0f || height == 0.0f || depth == 0.0f)
        return 0;
    Solid solid(8, 6);
    if (!solid.ready())
        return 0;
    solid.scale(width / 2, height / 2, depth / 2);
    for (int k = 0; k < 8; ++k)
        if (!solid.point({(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f}))
            return 0;
    solid.endPoints();
    // Corner k is index k + 1; each face winds outwards.
    static constexpr int kFaces[6][4] = {{1, 0, 2, 3}, {4, 5, 7, 6}, {2, 6, 7, 3},
                                         {0, 1, 5, 4}, {0, 4, 6, 2}, {5, 1, 3, 7}};
    for (const auto& f : kFaces)
        if (!solid.polygon({f[0] + 1, f[1] + 1, f[2] + 1, f[3] + 1}))
            return 0;
    return solid.append();
}

int QDAPI QdCylinder(float height, float radius1, float radius2, int sides)
{
    if (!_qdBuildPart() || badCount(sides))
        return 0;
    const bool sameSign = (radius1 > 0.0f && radius2 > 0.0f) || (radius1 < 0.0f && radius2 < 0.0f);
    if (!sameSign)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), 0;
    Solid solid(2 * static_cast<std::int64_t>(sides), sides);
    if (!solid.ready())
        return 0;
    const float s = signOf(radius1);
    for (int i = 0; i < sides; ++i)
        if (!solid.point(ringPoint({radius1, 0.0f, 0.0f}, s, i, sides)) ||
            !solid.point(ringPoint({radius2, height, 0.0f}, s, i, sides)))
            return 0;
    solid.endPoints();
    // Bottom vertex b(i) = 2i + 1, top t(i) = 2i + 2.
    for (int i = 0; i < sides; ++i) {
        const int next = (i + 1) % sides;
        if (!solid.polygon({2 * i + 1, 2 * next + 1, 2 * next + 2, 2 * i + 2}))
            return 0;
    }
    return solid.append();
}

int QDAPI QdCone(float height, float radius, int sides)
{
    if (!_qdBuildPart() || badCount(sides))
        return 0;
    if (radius == 0.0f)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), 0;
    Solid solid(static_cast<std::int64_t>(sides) + 1, sides);
    if (!solid.ready() || !solid.point({0.0f, height, 0.0f}))
        return 0;
    for (int i = 0; i < sides; ++i)
        if (!solid.point(ringPoint({radius, 0.0f, 0.0f}, signOf(radius), i, sides)))
            return 0;
    solid.endPoints();
    for (int i = 0; i < sides; ++i)
        if (!solid.polygon({1, i + 2, (i + 1) % sides + 2}))
            return 0;
    return solid.append();
}

int QDAPI QdDisc(float offset, float radius, int sides)
{
    const int depth = _qdGetCTMDepth();
    if (!_qdPushCTM())
        return 0;
    const QdVector by{0.0f, offset, 0.0f};
    _qdTranslateMatrix(_qdGetCTM(), &by, QD_COMBINE_PRECONCAT);
    const int result = QdCone(0.0f, radius, sides);
    _qdPopStacksTo(depth, -1, -1);
    return result;
}

int QDAPI QdSphere(float radius, int level)
{
    if (!_qdBuildPart())
        return 0;
    if (level < 0 || radius == 0.0f)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), 0;
    return level == 0 ? QdBlock(radius, radius, radius) : octaSolid(radius, level, true);
}

int QDAPI QdHemisphere(float radius, int level)
{
    if (!_qdBuildPart())
        return 0;
    if (level < 1 || radius == 0.0f)
        return _qdSetError(QD_ERR_OUT_OF_RANGE), 0;
    return octaSolid(radius, level, false);
}

}  // extern "C"
