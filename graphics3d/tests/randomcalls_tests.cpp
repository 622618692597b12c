// Random call sequences against the model of what must exist (callmodel.h):
// a few fixed seeds for a bounded number of steps, and the seeds of
// sequences that once failed, kept as regressions. QD_CALLMODEL_SEEDS
// (first:count) and QD_CALLMODEL_STEPS run others for longer;
// QD_CALLMODEL_TRACE prints each call as it is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "callmodel.h"

namespace {

struct SeededRun {
    std::uint64_t seed;
    long steps;
};

void expectHolds(const SeededRun& r)
{
    SCOPED_TRACE(testing::Message() << "seed " << r.seed);
    callmodel::SeededChoices choices(r.seed);
    const callmodel::Outcome out = callmodel::run(choices, r.steps);
    EXPECT_TRUE(out.failure.empty()) << out.failure << " at step " << out.steps << ", after:\n" << out.recent;
    EXPECT_EQ(out.steps, r.steps);
    if (std::getenv("QD_CALLMODEL_TRACE"))
        std::printf("%s", out.recent.c_str());
}

TEST(RandomCalls, FixedSeedsHoldTheModel)
{
    for (const SeededRun r : {SeededRun{11, 2000}, SeededRun{12, 2000}, SeededRun{13, 2000}})
        expectHolds(r);
}

// Seeds whose sequences once broke the model: 1 to 4 rendered through a
// stereo camera from inside its own render, whose callbacks then drew
// through no camera.
TEST(RandomCalls, SequencesThatOnceFailedHold)
{
    const std::vector<SeededRun> kept = {{1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}};
    for (const SeededRun& r : kept)
        expectHolds(r);
}

TEST(RandomCalls, SeedsFromTheEnvironment)
{
    const char* seeds = std::getenv("QD_CALLMODEL_SEEDS");
    if (!seeds)
        GTEST_SKIP() << "QD_CALLMODEL_SEEDS=first:count runs more seeds";
    const char* steps = std::getenv("QD_CALLMODEL_STEPS");
    const std::string s(seeds);
    const std::uint64_t first = std::stoull(s.substr(0, s.find(':')));
    const std::uint64_t count = s.find(':') == std::string::npos ? 1 : std::stoull(s.substr(s.find(':') + 1));
    for (std::uint64_t seed = first; seed < first + count; ++seed)
        expectHolds({seed, steps ? std::atol(steps) : 10000});
}

}  // namespace
