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

// Returns what it ran: steps and LTMs compared.
callmodel::Outcome expectHolds(const SeededRun& r)
{
    SCOPED_TRACE(testing::Message() << "seed " << r.seed);
    callmodel::SeededChoices choices(r.seed);
    const callmodel::Outcome out = callmodel::run(choices, r.steps);
    EXPECT_TRUE(out.failure.empty()) << out.failure << " at step " << out.steps << ", after:\n" << out.recent;
    EXPECT_EQ(out.steps, r.steps);
    if (std::getenv("QD_CALLMODEL_TRACE"))
        std::printf("%s", out.recent.c_str());
    return out;
}

TEST(RandomCalls, FixedSeedsHoldTheModel)
{
    for (const SeededRun r : {SeededRun{11, 1000}, SeededRun{12, 1000}, SeededRun{13, 1000}})
        expectHolds(r);
}

// Seeds whose sequences once broke the model, each run past the step where
// it broke: 1 to 4 rendered through a stereo camera from inside its own
// render, whose callbacks then drew through no camera (before materials,
// textures and placement were modelled); 15 combined the identity into a
// clump's matrix and moved it at once, a move the LTM then left unseen
// (step 37); 18 and 295 made a polygon whose material could not list it
// (steps 49 and 34); 124 destroyed a clump while memory ran short, which
// left its materials referenced (step 620); 298 destroyed a texture under a
// render with no memory for its raster to wait (step 172).
TEST(RandomCalls, SequencesThatOnceFailedHold)
{
    const std::vector<SeededRun> kept = {{1, 300}, {2, 300}, {3, 300}, {4, 300}, {15, 100},
                                         {18, 100}, {295, 100}, {124, 700}, {298, 200}};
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
    long ran = 0, ltms = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const callmodel::Outcome out = expectHolds({seed, steps ? std::atol(steps) : 10000});
        ran += out.steps;
        ltms += out.ltmChecks;
    }
    std::printf("%llu seeds: %ld steps, %ld LTMs compared\n", static_cast<unsigned long long>(count), ran, ltms);
}

}  // namespace
