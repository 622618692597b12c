// QdRandom: an additive feedback generator of degree 31 and separation 3.
// Before any seeding it holds the state that seed 1 gives, which is the
// generator's standard initial table.
#include <array>
#include <cstdint>

#include "qdlib.h"

namespace {

constexpr int kDegree = 31;
constexpr int kSeparation = 3;
constexpr int kDiscarded = 10 * kDegree;

struct RandomState {
    std::array<std::uint32_t, kDegree> table{};
    int front = kSeparation;
    int rear = 0;

    constexpr std::uint32_t next()
    {
        table[front] += table[rear];
        const std::uint32_t result = (table[front] >> 1) & 0x7FFFFFFF;
        front = (front + 1) % kDegree;
        rear = (rear + 1) % kDegree;
        return result;
    }

    constexpr void seed(std::uint32_t seed)
    {
        table[0] = seed;
        for (int i = 1; i < kDegree; ++i)
            table[i] = 1103515245u * table[i - 1] + 12345u;
        front = kSeparation;
        rear = 0;
        for (int i = 0; i < kDiscarded; ++i)
            next();
    }
};

constexpr RandomState seeded(std::uint32_t seed)
{
    RandomState state;
    state.seed(seed);
    return state;
}

RandomState state = seeded(1);

}  // namespace

extern "C" {

void QDAPI QdSRandom(uint32_t seed) { state.seed(seed); }

int32_t QDAPI QdRandom() { return static_cast<int32_t>(state.next()); }

}  // extern "C"
