// Primitive solids: their vertex and polygon counts, where their vertices
// lie, which way their faces point, and that closed solids are sealed.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "modellingfixture.h"

namespace {

// Each test builds its solid through solid(), then reads the clump back by polygon. Vertex
// numbers, and the indices polygons hold, start at 1, so loops over corners pass k + 1 to
// vertexOf.
class Primitives : public ModellingFixture {
protected:
    // The clump one solid becomes in a block of its own.
    static QdClump* solid(const std::function<int()>& make)
    {
        // If the block cannot be opened there is nothing to close, so this returns before
        // QdClumpEnd. After that the block is closed even when make() gave 0, so the next solid
        // can open its own.
        if (QdClumpBegin() != 1)
            return nullptr;
        const int made = make();
        QdClump* c = QdClumpEnd(nullptr);
        return made ? c : nullptr;
    }
    static std::vector<int> indicesOf(QdPolygonRecord* p)
    {
        // The side count must size the buffer first, because QdGetPolygonVertices writes the
        // indices straight into it.
        std::vector<int> out(static_cast<size_t>(QdGetPolygonNumSides(p)));
        QdGetPolygonVertices(p, out.data());
        return out;
    }
    static QdVector normalOf(QdPolygonRecord* p)
    {
        QdVector n{};
        QdGetPolygonNormal(p, &n);
        return n;
    }
    static QdVector centreOf(QdPolygonRecord* p)
    {
        QdVector v{};
        QdGetPolygonCenter(p, &v);
        return v;
    }
    // Polygons whose normal points away from the line or point `from`
    // gives for their centre.
    static int facingAway(QdClump* c, QdVector (*from)(QdVector centre))
    {
        int n = 0;
        for (QdPolygonRecord* p : polygonsOf(c)) {
            // The dot product of the normal with the outward direction decides. A face lying
            // edge-on gives 0 and is not counted, so a result equal to the polygon count means
            // every face points strictly outwards, and 0 means none does.
            const QdVector centre = centreOf(p), normal = normalOf(p), out = from(centre);
            n += normal.x * out.x + normal.y * out.y + normal.z * out.z > 0 ? 1 : 0;
        }
        return n;
    }
    // Every edge of a closed, consistently wound surface runs once each way.
    static testing::AssertionResult sealed(QdClump* c)
    {
        // Counts directed edges: a face {2, 1, 3, 4} adds 2-1, 1-3, 3-4 and, through the modulo,
        // 4-2. A neighbour wound the same way runs along the shared edge backwards.
        std::map<std::pair<int, int>, int> edges;
        for (QdPolygonRecord* p : polygonsOf(c)) {
            const std::vector<int> v = indicesOf(p);
            for (size_t i = 0; i < v.size(); ++i)
                ++edges[{v[i], v[(i + 1) % v.size()]}];
        }
        // A hole leaves an edge without its reverse, and a face wound the wrong way repeats a
        // direction its neighbour already used. The count() test must precede at(), which throws
        // for a missing key.
        for (const auto& [edge, count] : edges)
            if (count != 1 || edges.count({edge.second, edge.first}) != 1 || edges.at({edge.second, edge.first}) != 1)
                return testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " used " << count;
        return testing::AssertionSuccess();
    }
};

QdVector fromOrigin(QdVector centre) { return centre; }
// Dropping y leaves the horizontal direction from the axis, so the height of a face's centre on a
// tube or cone does not affect the result.
QdVector fromYAxis(QdVector centre) { return {centre.x, 0, centre.z}; }

TEST_F(Primitives, VertexAndPolygonCounts)
{
    struct Case {
        const char* what;
        std::function<int()> make;
        int vertices, polygons;
    };
    // Cylinders and cones have no caps: 8 sides give two rings of 8 vertices and 8 faces, and a
    // 4-sided cone its apex plus 4. From level 1 a sphere has 4n² + 2 vertices and 8n² faces, so
    // level 2 gives 18 and 32. A hemisphere has 2n(n + 1) + 1 and 4n², so level 3 gives 25 and 36.
    // Level 0 has the counts of a block.
    const Case cases[] = {
        {"block", [] { return QdBlock(2, 2, 2); }, 8, 6},
        {"cylinder", [] { return QdCylinder(1, 1, 1, 8); }, 16, 8},
        {"flat cylinder", [] { return QdCylinder(0, 1, 2, 3); }, 6, 3},
        {"inside-out cylinder", [] { return QdCylinder(1, -1, -1, 8); }, 16, 8},
        {"cone", [] { return QdCone(2, 1, 4); }, 5, 4},
        {"disc", [] { return QdDisc(0.5f, 1, 6); }, 7, 6},
        {"hemisphere 1", [] { return QdHemisphere(1, 1); }, 5, 4},
        {"hemisphere 3", [] { return QdHemisphere(1, 3); }, 25, 36},
        {"sphere 0", [] { return QdSphere(3, 0); }, 8, 6},
        {"sphere 1", [] { return QdSphere(1, 1); }, 6, 8},
        {"sphere 2", [] { return QdSphere(1, 2); }, 18, 32},
        {"sphere 4", [] { return QdSphere(1, 4); }, 66, 128},
    };
    for (const Case& c : cases) {
        QdClump* clump = solid(c.make);
        ASSERT_NE(clump, nullptr) << c.what;
        EXPECT_EQ(QdGetClumpNumVertices(clump), c.vertices) << c.what;
        EXPECT_EQ(QdGetClumpNumPolygons(clump), c.polygons) << c.what;
        EXPECT_EQ(QdGetError(), 0) << c.what;
        QdDestroyClump(clump);
    }
}

TEST_F(Primitives, ArgumentsOutsideTheirRange)
{
    // All the refused calls share this one block, so the vertex count read after it ends shows
    // whether any of them left something behind.
    ASSERT_EQ(QdClumpBegin(), 1);
    const std::pair<const char*, std::function<int()>> refused[] = {
        {"radii of both signs", [] { return QdCylinder(1, 1, -1, 8); }},
        {"zero radius", [] { return QdCylinder(1, 0, 1, 8); }},
        {"two sides", [] { return QdCylinder(1, 1, 1, 2); }},
        {"flat cone", [] { return QdCone(2, 0, 4); }},
        {"two-sided cone", [] { return QdCone(2, 1, 2); }},
        {"disc", [] { return QdDisc(0, 0, 5); }},
        {"sphere level", [] { return QdSphere(1, -1); }},
        {"sphere radius", [] { return QdSphere(0, 2); }},
        {"hemisphere level", [] { return QdHemisphere(1, 0); }},
    };
    for (const auto& [what, make] : refused) {
        EXPECT_EQ(make(), 0) << what;
        EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_RANGE) << what;
    }
    // A zero extent, negative zero included, makes nothing yet sets no error. The 0 expected from
    // QdGetError below also relies on the loop's last read having cleared the out-of-range error.
    EXPECT_EQ(QdBlock(0, 1, 1), 0);
    EXPECT_EQ(QdBlock(1, -0.0f, 1), 0);
    EXPECT_EQ(QdGetError(), 0) << "a flat box is no error";
    // The level is within range, but 8n² faces would be 80,000,000,000, so the refusal is reported
    // as lack of memory and not as a bad argument.
    EXPECT_EQ(QdSphere(1, 100000), 0);
    EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QdGetClumpNumVertices(c), 0) << "failed solids leave nothing";
}

TEST_F(Primitives, BlockCornersFollowTheBitsOfTheirNumber)
{
    QdClump* c = solid([] { return QdBlock(2, 4, 6); });
    ASSERT_NE(c, nullptr);
    // Bit 0 of k picks the sign of x, bit 1 of y and bit 2 of z, at half the block's size. For k =
    // 5 that is x = 1, y = -2, z = 3, held by vertex 6.
    for (int k = 0; k < 8; ++k)
        expectNear(vertexOf(c, k + 1), {(k & 1) ? 1.0f : -1.0f, (k & 2) ? 2.0f : -2.0f, (k & 4) ? 3.0f : -3.0f}) << k;
    EXPECT_EQ(facingAway(c, fromOrigin), 6);
    EXPECT_TRUE(sealed(c));
    // Vertices 1 to 4 are k = 0 to 3, whose bit 2 is clear, so this face lies at z = -3 here.
    // Going 2, 1, 3, 4 turns its normal towards -z, out of the block.
    EXPECT_EQ(indicesOf(polygonsOf(c)[0]), (std::vector<int>{2, 1, 3, 4})) << "the z = -1 face first";
}

TEST_F(Primitives, SpheresAreSealedAndFaceOutwards)
{
    for (int level = 1; level <= 4; ++level) {
        QdClump* c = solid([level] { return QdSphere(2, level); });
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(facingAway(c, fromOrigin), 8 * level * level) << level;
        EXPECT_TRUE(sealed(c)) << level;
        for (int i = 1; i <= QdGetClumpNumVertices(c); ++i) {
            const QdVector v = vertexOf(c, i);
            EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 2.0f, 1e-4f) << level << " " << i;
        }
        // The poles take the first and last vertex numbers, with the top one first.
        expectNear(vertexOf(c, 1), {0, 2, 0});
        expectNear(vertexOf(c, QdGetClumpNumVertices(c)), {0, -2, 0});
    }
    QdClump* inward = solid([] { return QdSphere(-1, 2); });
    ASSERT_NE(inward, nullptr);
    // A negative radius reverses the winding of the whole surface. Each edge still meets its
    // reverse, so the inward sphere remains sealed.
    EXPECT_EQ(facingAway(inward, fromOrigin), 0);
    EXPECT_TRUE(sealed(inward));
}

TEST_F(Primitives, HemisphereRingsFromThePole)
{
    QdClump* c = solid([] { return QdHemisphere(1, 1); });
    ASSERT_NE(c, nullptr);
    // After the pole, the ring starts at -x and goes on through +z, +x and -z.
    const QdVector expected[] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}};
    for (int i = 0; i < 5; ++i)
        expectNear(vertexOf(c, i + 1), expected[i]) << i;
    QdClump* h3 = solid([] { return QdHemisphere(1, 3); });
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(facingAway(h3, fromOrigin), 36);
    // The small negative bound leaves room for rounding on the ring at y = 0.
    for (int i = 1; i <= QdGetClumpNumVertices(h3); ++i)
        EXPECT_GE(vertexOf(h3, i).y, -1e-6f) << i;
}

TEST_F(Primitives, RingsFaceAwayFromTheirAxis)
{
    QdClump* tube = solid([] { return QdCylinder(2, 1, 0.5f, 8); });
    QdClump* inside = solid([] { return QdCylinder(2, -1, -0.5f, 8); });
    QdClump* cone = solid([] { return QdCone(2, 1, 6); });
    ASSERT_TRUE(tube && inside && cone);
    EXPECT_EQ(facingAway(tube, fromYAxis), 8);
    EXPECT_EQ(facingAway(inside, fromYAxis), 0) << "a negative radius turns the faces in";
    EXPECT_EQ(facingAway(cone, fromYAxis), 6);
    // The two rings interleave: odd numbers lie on the bottom ring of radius 1, even ones on the
    // top ring of radius 0.5 at height 2.
    expectNear(vertexOf(tube, 1), {1, 0, 0});
    expectNear(vertexOf(tube, 2), {0.5f, 2, 0});
    expectNear(vertexOf(cone, 1), {0, 2, 0}) << "apex first";
    // Neighbouring faces share their edge's vertices.
    const std::vector<QdPolygonRecord*> faces = polygonsOf(tube);
    // Face i takes 2i + 1, 2i + 3, 2i + 4 and 2i + 2. For face 7 the second pair would be 17 and
    // 18, which wrap round to 1 and 2 and close the ring.
    EXPECT_EQ(indicesOf(faces[0]), (std::vector<int>{1, 3, 4, 2}));
    EXPECT_EQ(indicesOf(faces[7]), (std::vector<int>{15, 1, 2, 16}));
}

TEST_F(Primitives, DiscLiesInItsPlaneCentreFirst)
{
    QdClump* c = solid([] { return QdDisc(0.5f, 1, 6); });
    ASSERT_NE(c, nullptr);
    expectNear(vertexOf(c, 1), {0, 0.5f, 0});
    for (int i = 1; i <= 7; ++i)
        EXPECT_NEAR(vertexOf(c, i).y, 0.5f, 1e-6f);
    for (QdPolygonRecord* p : polygonsOf(c))
        expectNear(normalOf(p), {0, 1, 0}, 1e-5f);
}

TEST_F(Primitives, SolidsArePlacedByTheCTM)
{
    ASSERT_EQ(QdClumpBegin(), 1);
    QdVertex(0, 0, 0);
    // The later call acts on points first: the apex (0, 2, 0) turns to (0, 0, 2), then moves by 5
    // to (0, 0, 7). In the other order the translation would be turned as well.
    QdTranslateCTM(0, 0, 5);
    QdRotateCTM(1, 0, 0, 90);
    ASSERT_EQ(QdCone(2, 1, 4), 1);
    QdVertex(0, 0, 0);
    QdSetSurfaceColor(1, 0, 0);
    ASSERT_EQ(QdBlock(2, 2, 2), 1);
    QdClump* c = QdClumpEnd(nullptr);
    ASSERT_NE(c, nullptr);
    // Two loose vertices, five of the cone and eight of the block. The second loose vertex is
    // number 2 although the cone was made before it.
    EXPECT_EQ(QdGetClumpNumVertices(c), 2 + 5 + 8);
    // Part 0's vertices first, then each solid's in the order added.
    expectNear(vertexOf(c, 2), {0, 0, 5}) << "the CTM is unchanged by the solid";
    expectNear(vertexOf(c, 3), {0, 0, 7}) << "apex turned from +y to +z";
    const std::vector<QdPolygonRecord*> ps = polygonsOf(c);
    ASSERT_EQ(ps.size(), 10u);
    // The colour was set between the solids, so the cone's faces, which come first, keep the
    // earlier red of 0 and the block's last face has the new one.
    EXPECT_EQ(colourOf(ps[0]).r, 0.0f);
    EXPECT_GT(colourOf(ps[9]).r, 0.9f);
}

}  // namespace
