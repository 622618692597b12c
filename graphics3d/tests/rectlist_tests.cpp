/*
 * Checks the rectangle list that holds a region as pieces which never overlap. Two tests take the
 * helpers alone: one classifies how a pair of rectangles lies, the other cuts away from one
 * rectangle what another covers. The remaining tests insert through a fixture that owns the list
 * and must store the head each insertion returns, as it may change. They look at the exact pieces
 * for simple cases, then compare random insertions with a bitmap painted cell by cell.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

#include "base/errorstate.h"
#include "base/rectlist.h"

// This stands outside the unnamed namespace so that argument-dependent lookup finds it when
// std::vector and the EXPECT_EQ machinery compare rectangles from within their own namespaces.
static bool operator==(const QdRect& a, const QdRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace {

std::vector<QdRect> rectsOf(const QdRectNode* list)
{
    std::vector<QdRect> rects;
    for (; list; list = list->next)
        rects.push_back(list->rect);
    return rects;
}

class RectList : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QdInitialize(nullptr), 1); }
    void TearDown() override
    {
        // The nodes are freed while the library is still initialised; releasing it comes after.
        _qdFreeRectList(list);
        QdRelease();
    }
    void insert(QdRect r) { list = _qdInsertRect(list, &r); }
    QdRectNode* list = nullptr;
};

TEST(RectClassify, Relations)
{
    struct Case {
        QdRect a, b;
        int relation;
    };
    // A rectangle at x = 0 of width 10 covers columns 0 to 9, so one starting at 10 is disjoint
    // and one starting at 9 shares a column. Equal rectangles count as A containing B. The last
    // row crosses A from side to side with neither containing the other, which is an overlap.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, QD_RECTS_DISJOINT},  // edges are half-open
        {{0, 0, 10, 10}, {0, 10, 5, 5}, QD_RECTS_DISJOINT},
        {{10, 0, 5, 5}, {0, 0, 10, 10}, QD_RECTS_DISJOINT},  // the same edges, the other order
        {{0, 10, 5, 5}, {0, 0, 10, 10}, QD_RECTS_DISJOINT},
        {{0, 0, 10, 10}, {9, 0, 5, 5}, QD_RECTS_OVERLAP},    // one column in common
        {{9, 0, 5, 5}, {0, 0, 10, 10}, QD_RECTS_OVERLAP},
        {{0, 0, 10, 10}, {0, 9, 5, 5}, QD_RECTS_OVERLAP},    // one row in common
        {{0, 9, 5, 5}, {0, 0, 10, 10}, QD_RECTS_OVERLAP},
        {{0, 0, 10, 10}, {2, 2, 3, 3}, QD_RECT_A_CONTAINS_B},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, QD_RECT_A_CONTAINS_B},
        {{2, 2, 3, 3}, {0, 0, 10, 10}, QD_RECT_B_CONTAINS_A},
        {{0, 0, 10, 10}, {5, 5, 10, 10}, QD_RECTS_OVERLAP},
        {{0, 0, 10, 10}, {-5, 2, 30, 3}, QD_RECTS_OVERLAP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_qdClassifyRects(&c.a, &c.b), c.relation)
            << c.a.x << "," << c.a.y << " vs " << c.b.x << "," << c.b.y;
}

TEST(RectSplit, PiecesComeAboveBelowLeftRightInThatOrder)
{
    const QdRect a{10, 10, 10, 10};
    const QdRect b{0, 0, 30, 30};
    QdRect out[4];
    // The pieces are what is left of b outside a. Above and below take b's full width, and left
    // and right only the rows of a, so no corner is covered twice: 300 + 300 + 100 + 100 = 900 -
    // 100.
    ASSERT_EQ(_qdSplitRect(&a, &b, out), 4);
    EXPECT_EQ(out[0], (QdRect{0, 0, 30, 10}));
    EXPECT_EQ(out[1], (QdRect{0, 20, 30, 10}));
    EXPECT_EQ(out[2], (QdRect{0, 10, 10, 10}));
    EXPECT_EQ(out[3], (QdRect{20, 10, 10, 10}));
    const QdRect inside{12, 12, 2, 2};
    EXPECT_EQ(_qdSplitRect(&a, &inside, out), 0);
}

TEST_F(RectList, EqualAndEmptyInsertionsChangeNothing)
{
    insert({0, 0, 10, 10});
    insert({0, 0, 10, 10});
    // A width of 0 or a negative height makes a rectangle empty, and neither may add a node.
    insert({3, 3, 0, 5});
    insert({3, 3, 5, -1});
    EXPECT_EQ(rectsOf(list), (std::vector<QdRect>{{0, 0, 10, 10}}));
}

TEST_F(RectList, ACoveringRectangleReplacesWhatItCovers)
{
    insert({0, 0, 10, 10});
    insert({20, 0, 10, 10});
    insert({100, 100, 1, 1});
    // This spans x from -5 to 34 and y from -5 to 14, so it swallows the first two rectangles but
    // not the one at (100, 100). The survivor keeps its place and the new one goes to the end.
    insert({-5, -5, 40, 20});
    EXPECT_EQ(rectsOf(list), (std::vector<QdRect>{{100, 100, 1, 1}, {-5, -5, 40, 20}}));
}

// Random insertions: the list covers exactly the union of what was inserted,
// and no two of its rectangles overlap.
TEST_F(RectList, RandomInsertionsKeepTheUnionWithoutOverlap)
{
    constexpr int kSize = 48;
    using Grid = std::bitset<kSize * kSize>;
    auto paint = [](Grid& g, const QdRect& r, int& overlaps) {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                // The cell is read before it is set, so each cell painted a second time adds one
                // to overlaps.
                overlaps += g[y * kSize + x];
                g[y * kSize + x] = true;
            }
    };
    std::mt19937 random(1234);
    for (int round = 0; round < 40; ++round) {
        _qdFreeRectList(list);
        list = nullptr;
        Grid inserted;
        int ignored = 0;
        for (int i = 0; i < 30; ++i) {
            std::uniform_int_distribution<int> pos(0, kSize - 1);
            QdRect r{pos(random), pos(random), 0, 0};
            // The size is limited by the position to stay within the grid: at x = 40 the width is
            // at most 8, ending at column 47. Zero is possible, so empty rectangles are tried too.
            r.width = std::uniform_int_distribution<int>(0, kSize - r.x)(random);
            r.height = std::uniform_int_distribution<int>(0, kSize - r.y)(random);
            insert(r);
            paint(inserted, r, ignored);
            // Painted afresh after each insertion, so a failure names the first insertion that
            // broke the list.
            Grid covered;
            int overlaps = 0;
            for (const QdRect& piece : rectsOf(list)) {
                EXPECT_GT(piece.width, 0);
                EXPECT_GT(piece.height, 0);
                paint(covered, piece, overlaps);
            }
            ASSERT_EQ(overlaps, 0) << "round " << round << " insertion " << i;
            ASSERT_EQ(covered, inserted) << "round " << round << " insertion " << i;
        }
    }
    EXPECT_EQ(QdGetError(), 0);
}

}  // namespace
