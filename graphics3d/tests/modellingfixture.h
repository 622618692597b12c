// The library on the null device, with helpers to build small models and to
// read back what they became.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qdlib.h"

// Each test gets an initialised library, an open null device and one scratch matrix, set up in
// that order and taken down in reverse. The static builders add to whatever block is open, so they
// belong between a begin and an end; the readers then work on the finished clump. The macro passes
// its arguments on to near, so it compiles where that fixture member is in scope, and an optional
// tolerance goes through with them.
#define expectNear(a, ...) EXPECT_TRUE(near(a, __VA_ARGS__))

class ModellingFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Reading the error also clears it, so one left by an earlier test cannot show up in this
        // one.
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device_ = QdOpenDisplayDevice("NullDevice", nullptr);
        ASSERT_NE(device_, nullptr);
        scratch_ = QdCreateMatrix();
    }
    void TearDown() override
    {
        QdDestroyMatrix(scratch_);
        QdCloseDisplayDevice(device_);
        QdRelease();
        QdGetError();
    }

    QdMatrix* scratch() { return scratch_; }
    QdDevice* device() const { return device_; }

    // A triangle (0,0,0), (1,0,0), (0,1,0) in the open block.
    static void triangle()
    {
        const int a = QdVertex(0, 0, 0);
        QdVertex(1, 0, 0);
        QdVertex(0, 1, 0);
        // A failed ASSERT returns from this helper alone; the calling test carries on.
        ASSERT_EQ(QdTriangle(a, a + 1, a + 2), 1);
    }
    // A unit square facing +z at x = left.
    static void quadOf(float left)
    {
        // Corners run counter-clockwise seen from +z, numbered from the first index returned: if
        // that is 4, the quad is 4, 5, 6, 7.
        const int a = QdVertex(left, 0, 0);
        QdVertex(left + 1, 0, 0);
        QdVertex(left + 1, 1, 0);
        QdVertex(left, 1, 0);
        ASSERT_EQ(QdQuad(a, a + 1, a + 2, a + 3), 1);
    }

    static std::vector<QdPolygonRecord*> polygonsOf(QdClump* c)
    {
        std::vector<QdPolygonRecord*> out;
        QdForAllPolygonsInClumpPointer(c, collect, &out);
        return out;
    }
    static QdVector vertexOf(QdClump* c, int index)
    {
        // NaN compares false with everything, so if the getter writes nothing, near fails instead
        // of matching a plausible zero.
        QdVector v{NAN, NAN, NAN};
        QdGetClumpVertex(c, index, &v);
        return v;
    }
    static QdVector worldOf(QdClump* c, int index)
    {
        QdVector v = vertexOf(c, index);
        QdMatrix* ltm = QdCreateMatrix();
        QdGetClumpLTM(c, ltm);
        QdTransformPoint(&v, ltm);
        QdDestroyMatrix(ltm);
        return v;
    }
    static QdRGB colourOf(const QdPolygonRecord* p)
    {
        QdRGB rgb{NAN, NAN, NAN};
        QdGetPolygonColor(p, &rgb);
        return rgb;
    }
    static testing::AssertionResult near(const QdVector& a, const QdVector& b, float tolerance = 1e-5f)
    {
        if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                           << b.y << ", " << b.z << ")";
    }
private:
    static QdPolygonRecord* QDAPI collect(QdPolygonRecord* p, void* out)
    {
        static_cast<std::vector<QdPolygonRecord*>*>(out)->push_back(p);
        return p;
    }
    QdDevice* device_ = nullptr;
    QdMatrix* scratch_ = nullptr;
};
