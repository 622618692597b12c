// Matrix product, inversion and normalisation against Eigen's affine
// transforms, and the table square root against sqrtf, with its error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "maths/fastmath.h"
#include "maths/matrix.h"
#include "qddevice.h"
#include "qdlib.h"

#ifdef MM_PEER_EIGEN3
#include <Eigen/Geometry>
#endif

namespace {

constexpr int kCount = 1024;

std::vector<QdMatrix> ourMatrices()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-180, 180), offset(-10, 10);
    std::vector<QdMatrix> out(kCount);
    for (QdMatrix& m : out) {
        _qdIdentityMatrix(&m);
        const QdVector axis{offset(random), offset(random), offset(random) + 0.1f};
        QdVector unit;
        _qdLengthNormaliseVector(&unit, &axis);
        _qdRotateMatrix(&m, &unit, angle(random), QD_COMBINE_REPLACE);
        const QdVector by{offset(random), offset(random), offset(random)};
        _qdTranslateMatrix(&m, &by, QD_COMBINE_POSTCONCAT);
    }
    return out;
}

std::vector<QdVector> vectors()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> v(-1000, 1000);
    std::vector<QdVector> out(kCount);
    for (QdVector& x : out)
        x = {v(random), v(random), v(random)};
    return out;
}

void BM_QdMatrixProduct(benchmark::State& state)
{
    QdInitialize(nullptr);
    const std::vector<QdMatrix> a = ourMatrices();
    QdMatrix result;
    for (auto _ : state)
        for (int i = 0; i + 1 < kCount; ++i) {
            _qdMatrixProduct(&a[i], &a[i + 1], &result);
            benchmark::DoNotOptimize(result);
        }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
    QdRelease();
}

void BM_QdInvertMatrix(benchmark::State& state)
{
    QdInitialize(nullptr);
    const std::vector<QdMatrix> a = ourMatrices();
    QdMatrix result;
    for (auto _ : state)
        for (const QdMatrix& m : a) {
            QdInvertMatrix(&m, &result);
            benchmark::DoNotOptimize(result);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
    QdRelease();
}

// Ours reaches its time only with about six calls in flight at once (one
// call waiting for the one before takes about six times as long), mostly
// integer bit work. In some stretches a core keeps fewer in flight (a state
// of the core that comes and goes within one process): ours then runs at up
// to twice its time, while a chained call and the peer's short call do not
// change. A slow band in this row alone is that, not placement: the stack,
// the vectors and the tables moved in 16-byte steps change it by under 10 %.
void BM_QdNormalise(benchmark::State& state)
{
    QdInitialize(nullptr);
    const std::vector<QdVector> v = vectors();
    QdVector out;
    double worst = 0;
    for (const QdVector& x : v) {
        _qdLengthNormaliseVector(&out, &x);
        worst = std::max(worst, std::fabs(std::sqrt(double(out.x) * out.x + double(out.y) * out.y +
                                                    double(out.z) * out.z) - 1.0));
    }
    for (auto _ : state)
        for (const QdVector& x : v) {
            benchmark::DoNotOptimize(_qdLengthNormaliseVector(&out, &x));
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["max_length_error"] = worst;
    QdRelease();
}

std::vector<float> sqrtInputs()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> exponent(-30, 30);
    std::vector<float> out(kCount);
    for (float& x : out)
        x = std::pow(10.0f, exponent(random));
    return out;
}

void BM_TableSqrt(benchmark::State& state)
{
    QdInitialize(nullptr);
    const std::vector<float> in = sqrtInputs();
    double worst = 0;
    for (float x : in)
        worst = std::max(worst, std::fabs(_qdFastSqrtf(x) / std::sqrt(double(x)) - 1.0));
    for (auto _ : state)
        for (float x : in)
            benchmark::DoNotOptimize(_qdFastSqrtf(x));
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["max_relative_error"] = worst;
    QdRelease();
}

void BM_Sqrtf(benchmark::State& state)
{
    const std::vector<float> in = sqrtInputs();
    for (auto _ : state)
        for (float x : in)
            benchmark::DoNotOptimize(std::sqrt(x));
    state.SetItemsProcessed(state.iterations() * kCount);
}

#ifdef MM_PEER_EIGEN3
// The same transforms for Eigen (column vectors: the transpose).
std::vector<Eigen::Affine3f> eigenMatrices(const std::vector<QdMatrix>& ours)
{
    std::vector<Eigen::Affine3f> out(ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                m(c, r) = ours[i].m[r][c];
        out[i].matrix() = m;
    }
    return out;
}

void BM_EigenAffineProduct(benchmark::State& state)
{
    const std::vector<Eigen::Affine3f> a = eigenMatrices(ourMatrices());
    Eigen::Affine3f result;
    for (auto _ : state)
        for (int i = 0; i + 1 < kCount; ++i) {
            result = a[i + 1] * a[i];
            benchmark::DoNotOptimize(result);
        }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

void BM_EigenAffineInverse(benchmark::State& state)
{
    const std::vector<Eigen::Affine3f> a = eigenMatrices(ourMatrices());
    Eigen::Affine3f result;
    for (auto _ : state)
        for (const Eigen::Affine3f& m : a) {
            result = m.inverse(Eigen::Affine);
            benchmark::DoNotOptimize(result);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_EigenNormalise(benchmark::State& state)
{
    const std::vector<QdVector> v = vectors();
    std::vector<Eigen::Vector3f> e;
    for (const QdVector& x : v)
        e.emplace_back(x.x, x.y, x.z);
    Eigen::Vector3f out;
    for (auto _ : state)
        for (const Eigen::Vector3f& x : e) {
            benchmark::DoNotOptimize(x.norm());
            out = x.normalized();
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}
#endif

}  // namespace

BENCHMARK(BM_QdMatrixProduct)->Name("matrix_product/ours");
BENCHMARK(BM_QdInvertMatrix)->Name("matrix_inverse/ours");
BENCHMARK(BM_QdNormalise)->Name("normalise/ours");
#ifdef MM_PEER_EIGEN3
BENCHMARK(BM_EigenAffineProduct)->Name("matrix_product/peer-eigen");
BENCHMARK(BM_EigenAffineInverse)->Name("matrix_inverse/peer-eigen");
BENCHMARK(BM_EigenNormalise)->Name("normalise/peer-eigen");
#endif
BENCHMARK(BM_TableSqrt)->Name("sqrt/ours");
BENCHMARK(BM_Sqrtf)->Name("sqrt/peer-sqrtf");
BENCHMARK_MAIN();
