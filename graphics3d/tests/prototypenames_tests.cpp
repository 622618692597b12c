// The names of a model's prototypes go with the model: once it ends, or
// the library is released with it open, nothing of its name index is left,
// in memory or in the next model's lookups.
#include <gtest/gtest.h>

#include <string>

#include "countingmemory.h"
#include "qdlib.h"

namespace {

void define(const std::string& name)
{
    ASSERT_EQ(QdProtoBegin(name.c_str()), 1) << name;
    const int a = QdVertex(0, 0, 0);
    QdVertex(1, 0, 0);
    QdVertex(0, 1, 0);
    ASSERT_EQ(QdTriangle(a, a + 1, a + 2), 1);
    ASSERT_EQ(QdProtoEnd(), 1) << name;
}

// 0 when the name is not found, else 1; an instance is made and dropped.
int found(const std::string& name)
{
    if (QdClumpBegin() != 1)
        return -1;
    const int made = QdProtoInstance(name.c_str());
    const int error = made ? 0 : QdGetError();
    if (QdClump* c = QdClumpEnd(nullptr))
        QdDestroyClump(c);
    EXPECT_TRUE(made || error == QD_ERR_PROTOTYPE_NOT_FOUND) << name << ": error " << error;
    return made ? 1 : 0;
}

// Up to and past the index's first table (64 names); the model ended, then
// another begun, or left open at the release: every block the library took
// comes back, whatever a library earlier in the process left.
TEST(PrototypeNames, AModelsNamesGoWithItAndGiveBackTheirMemory)
{
    for (const int count : {1, 63, 64, 200})
        for (const bool ended : {true, false}) {
            SCOPED_TRACE(testing::Message() << count << (ended ? " names, model ended" : " names, model left open"));
            QdGetError();
            trackedmemory::blocks.clear();
            ASSERT_EQ(QdInitialize(&trackedmemory::functions), 1);
            QdDevice* device = QdOpenDisplayDevice("NullDevice", nullptr);
            ASSERT_NE(device, nullptr);
            ASSERT_EQ(QdModelBegin(), 1);
            for (int i = 0; i < count; ++i)
                ASSERT_NO_FATAL_FAILURE(define("old" + std::to_string(i)));
            EXPECT_EQ(found("old" + std::to_string(count - 1)), 1);
            if (ended) {
                ASSERT_EQ(QdModelEnd(), 1);
                ASSERT_EQ(QdModelBegin(), 1);
                ASSERT_NO_FATAL_FAILURE(define("new"));
                for (const int i : {0, count / 2, count - 1})
                    EXPECT_EQ(found("old" + std::to_string(i)), 0) << i;
                EXPECT_EQ(found("new"), 1);
                ASSERT_EQ(QdModelEnd(), 1);
            }
            QdCloseDisplayDevice(device);
            ASSERT_EQ(QdRelease(), 1);
            EXPECT_TRUE(trackedmemory::blocks.empty()) << trackedmemory::blocks.size() << " blocks kept";
        }
    QdGetError();
}

}  // namespace
