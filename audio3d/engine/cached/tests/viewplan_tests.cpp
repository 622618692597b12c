// A cached emitter's views as planned and laid out: the views played one
// after another are the file from the start to the mark's end, then the
// range over and over, for as many passes as asked; and a refill reads or
// copies each byte its view holds once, a view holding what it reads at
// most and a pass, whatever the file's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "viewplan.h"

namespace ambio {
namespace {

constexpr std::uint32_t kHeader = 44;

// A refill as the emitter makes it: the plan, the read, the layout.
struct Refilled {
    PlannedView view;
    std::uint64_t work = 0;  // bytes read and copied
    std::uint32_t copies = 0;
};

Refilled Refill(CacheWindow& w, std::uint64_t offset, std::uint32_t loops, PassesPlaced& placed,
                const std::vector<std::uint8_t>* file, std::vector<std::uint8_t>& bytes)
{
    Refilled r;
    r.view = PlanView(w, offset, loops, placed);
    const ViewPlan& plan = r.view.plan;
    bytes.assign(std::max(plan.total, plan.readAt + plan.length), 0);
    if (file)
        std::copy_n(file->begin() + static_cast<std::ptrdiff_t>(plan.from), plan.length, bytes.begin() + plan.readAt);
    const LayoutWork laid = LayOutView(plan, bytes.data());
    r.work = plan.length + laid.bytes;
    r.copies = laid.copies;
    return r;
}

TEST(ViewPlan, ViewsPlayTheFileToTheMarkThenTheRangeForEachPass)
{
    // 10 s of 22050 Hz 16-bit stereo, whole-file views (a third of it, each
    // reading 2 s), bytes that never repeat within a pass.
    const std::uint32_t rate = 88200, dataBytes = 10 * rate;
    std::vector<std::uint8_t> file(kHeader + dataBytes);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    struct Case {
        float begin, end, start;
        std::uint32_t loops;
    };
    const Case cases[] = {
        {1.0f, 1.0001f, 0.0f, 3},      // a range of two frames, played from the file's start
        {1.0f, 1.0001f, 0.0f, 0},      // the same without end
        {1.0f, 1.5f, 1.25f, 4},        // from inside the range: the first bytes are a pass's tail
        {2.0f, 2.3f, 2.0f, 0},         // from the mark's beginning
        {0.0f, 0.0f, 0.0f, 2},         // the whole file, views as read
        {3.0f, 9.0f, 8.5f, 2},         // a range longer than a view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << " to " << c.end << " from " << c.start << ", loops " << c.loops);
        CacheWindow w(kHeader, dataBytes, 4, rate);
        w.SetCacheTime(w.length(), 0);
        w.SetMarkPosition(c.begin, c.end);
        // What playback is: from the start to the mark's end, then whole passes.
        const std::uint64_t begin = w.markBeginOffset(), end = w.markEndOffset();
        const std::uint64_t most = 3 * dataBytes;
        std::vector<std::uint8_t> expected;
        std::uint32_t passes = 0;
        for (std::uint64_t at = w.StartOffset(c.start); (c.loops == 0 || passes < c.loops) && expected.size() < most;) {
            expected.push_back(file[at]);
            if (++at == end) {
                at = begin;
                ++passes;
            }
        }
        std::vector<std::uint8_t> played, bytes;
        PassesPlaced placed;
        std::uint64_t offset = w.StartOffset(c.start);
        for (bool ended = false; !ended && played.size() < most; offset = w.nextOffset()) {
            const Refilled r = Refill(w, offset, c.loops, placed, &file, bytes);
            played.insert(played.end(), bytes.begin(), bytes.begin() + r.view.plan.total);
            ended = r.view.endsPlay;
            EXPECT_EQ(ended, placed.final);
        }
        played.resize(std::min(played.size(), expected.size()));
        EXPECT_EQ(played.size(), expected.size());
        EXPECT_TRUE(played == expected) << "first difference at byte "
                                        << std::mismatch(played.begin(), played.end(), expected.begin()).first - played.begin();
        if (c.loops != 0) {
            EXPECT_EQ(placed.count, c.loops);
        }
    }
}

TEST(ViewPlan, RefillCostFollowsTheViewAndTheRangeNotTheFile)
{
    // Whole-file emitters (views of a third of the file) on 44.1 kHz 16-bit
    // stereo, a range of a few frames and one of half a second, and the
    // whole range; one and ten minutes.
    const std::uint32_t rate = 176400;
    const std::uint64_t viewReads = static_cast<std::uint64_t>(kViewReadSeconds * rate);
    struct Range {
        float begin, end;
    };
    const Range ranges[] = {{1.0f, 1.0001f}, {1.0f, 1.5f}, {0.0f, 0.0f}};
    for (const Range& range : ranges) {
        std::uint64_t worst[2] = {};
        for (const int minutes : {1, 10}) {
            SCOPED_TRACE(testing::Message() << range.begin << " to " << range.end << " s of " << minutes << " min");
            CacheWindow w(kHeader, static_cast<std::uint64_t>(minutes) * 60 * rate, 4, rate);
            w.SetCacheTime(w.length(), 0);
            w.SetMarkPosition(range.begin, range.end);
            const std::uint64_t pass = w.markEndOffset() - w.markBeginOffset();
            const std::uint32_t mostCopies =
                pass >= viewReads ? 0 : static_cast<std::uint32_t>(std::ceil(std::log2(static_cast<double>(viewReads) / pass))) + 2;
            std::vector<std::uint8_t> bytes;
            PassesPlaced placed;
            std::uint64_t offset = w.StartOffset(0.0f);
            for (int refill = 0; refill < 40; ++refill, offset = w.nextOffset()) {
                const Refilled r = Refill(w, offset, 0, placed, nullptr, bytes);
                EXPECT_LE(r.work, r.view.plan.total) << "each byte of a view read or copied once, refill " << refill;
                EXPECT_LE(r.view.plan.total, viewReads + pass) << "refill " << refill;
                EXPECT_LE(r.copies, mostCopies) << "passes copied by doubling, refill " << refill;
                worst[minutes == 10] = std::max(worst[minutes == 10], r.work);
            }
        }
        EXPECT_EQ(worst[0], worst[1]) << range.begin << " to " << range.end << " s: the file's length costs nothing";
    }
}

}  // namespace
}  // namespace ambio
