// Where a clump is placed once its LTM was read: a move made after any
// other change to its matrices is seen at the next read.
#include <gtest/gtest.h>

#include "qddevice.h"
#include "qdlib.h"

namespace {

class Placement : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        identity = QdCreateMatrix();
        step = QdCreateMatrix();
        QdTranslateMatrix(step, 1, 0, 0, QD_COMBINE_REPLACE);
    }
    void TearDown() override
    {
        QdDestroyMatrix(step);
        QdDestroyMatrix(identity);
        QdRelease();
        QdGetError();
    }
    static float originX(QdClump* c)
    {
        QdMatrix ltm;
        EXPECT_NE(QdGetClumpLTM(c, &ltm), nullptr);
        return ltm.m[3][0];
    }
    QdMatrix* identity = nullptr;
    QdMatrix* step = nullptr; // one along x
};

// Combining the identity before or after a matrix that is not one leaves
// the matrix as it was; the move that follows, with nothing else written
// in between, is still seen, by the clump and by its child.
TEST_F(Placement, AMoveAfterCombiningTheIdentityIsSeen)
{
    using Transform = QdClump*(QDAPI*)(QdClump*, const QdMatrix*, int);
    const struct {
        const char* what;
        Transform transform;
        int combine;
    } cases[] = {
        {"modelling, before", QdTransformClump, QD_COMBINE_PRECONCAT},
        {"modelling, after", QdTransformClump, QD_COMBINE_POSTCONCAT},
        {"joint, before", QdTransformClumpJoint, QD_COMBINE_PRECONCAT},
        {"joint, after", QdTransformClumpJoint, QD_COMBINE_POSTCONCAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QdClump* parent = QdCreateClump(0, 0);
        QdClump* child = QdCreateClump(0, 0);
        ASSERT_EQ(QdAddChildToClump(parent, child), parent);
        ASSERT_EQ(c.transform(parent, step, QD_COMBINE_REPLACE), parent);
        EXPECT_EQ(originX(parent), 1.0f);
        EXPECT_EQ(originX(child), 1.0f);
        ASSERT_EQ(c.transform(parent, identity, c.combine), parent);
        EXPECT_EQ(originX(parent), 1.0f);
        ASSERT_EQ(c.transform(parent, step, QD_COMBINE_POSTCONCAT), parent);
        EXPECT_EQ(originX(parent), 2.0f);
        EXPECT_EQ(originX(child), 2.0f);
        QdDestroyClump(parent);
    }
}

}  // namespace
