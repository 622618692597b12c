// Which spatial filter the library's engine uses, heard at the listener: with
// the HRTF data library beside ambio.dll a source on the right reaches the
// right ear earlier than the left; without it the source is panned, both
// ears carrying the same signal at two levels.
#include <gtest/gtest.h>

#include "comclient.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace ambiotest;

namespace {

constexpr std::uint32_t kRate = 44100;

class Spatial : public ::testing::Test {
protected:
    // The data library is found at attach: "Data" is set before ambio.dll loads.
    void Load(const char* dataLibrary)
    {
        SetSetting("Data", dataLibrary);
        client = std::make_unique<Client>();
        SetSetting("True 3D", 1u);
        SetSetting("Peripheral", 1u);  // headphones: no crosstalk stage
        MakeMain(main);
    }
    void TearDown() override
    {
        main.reset();
        client.reset();
        SetSetting("Data", "ambiodata.dll");
        SetSetting("Peripheral", 0u);
        SetSetting("True 3D", 0u);
    }

    // Interleaved stereo heard from a noise source at the position, after
    // the gain ramps and the first filter hops.
    std::vector<std::int16_t> Hear(AmbioVector3 position)
    {
        std::vector<std::int16_t> noise(4410);
        std::uint32_t seed = 12345;
        for (auto& s : noise) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768) / 4;
        }
        AmbioBufferHeader header;
        Ptr<IAmbioStreamingEmitter> emitter;
        MakeLoopingEmitter(main.get(), kRate, noise, header, emitter,
                           AMBIO_EMITTER_NOREVERB | AMBIO_EMITTER_NODOPPLER);
        Ptr<IAmbioStreamingListener> listener;
        const DWORD bytes = MakeListener(main.get(), Pcm(kRate, 2, 16), 0, listener);
        EXPECT_EQ(emitter->SetPosition(&position), S_OK);
        std::vector<std::int16_t> pcm(bytes / 2);
        std::vector<std::int16_t> heard;
        for (int b = 0; b < 6; ++b) {
            EXPECT_EQ(listener->RequestBuffer(pcm.data(), nullptr, 0), S_OK);
            if (b >= 3)
                heard.insert(heard.end(), pcm.begin(), pcm.end());
        }
        return heard;
    }

    std::unique_ptr<Client> client;
    Ptr<IAmbio20> main;
};

std::vector<double> Channel(const std::vector<std::int16_t>& pcm, int channel)
{
    std::vector<double> out;
    for (std::size_t i = static_cast<std::size_t>(channel); i < pcm.size(); i += 2)
        out.push_back(pcm[i]);
    return out;
}

double Energy(const std::vector<double>& x)
{
    double e = 0;
    for (double v : x)
        e += v * v;
    return e;
}

// The lag (frames) by which `later` follows `earlier` at the peak of their
// cross-correlation, and that peak normalised (1 for scaled copies).
struct Alignment {
    int lag;
    double correlation;
};

Alignment Align(const std::vector<double>& earlier, const std::vector<double>& later)
{
    constexpr int kMaxLag = 80;
    Alignment best{0, -2.0};
    const double norm = std::sqrt(Energy(earlier) * Energy(later));
    for (int lag = -kMaxLag; lag <= kMaxLag; ++lag) {
        double s = 0;
        for (std::size_t i = kMaxLag; i + kMaxLag < earlier.size(); ++i)
            s += earlier[i] * later[i + lag];
        if (norm > 0 && s / norm > best.correlation)
            best = {lag, s / norm};
    }
    return best;
}

TEST_F(Spatial, WithTheDataLibraryASourceOnTheRightIsEarlierInTheRightEar)
{
    ASSERT_NO_FATAL_FAILURE(Load("ambiodata.dll"));
    const std::vector<std::int16_t> right = Hear({3, 0, 0});
    const std::vector<double> l = Channel(right, 0), r = Channel(right, 1);
    EXPECT_GT(Energy(r), 2.0 * Energy(l));
    const Alignment a = Align(r, l);
    const double lagMs = 1000.0 * a.lag / kRate;
    EXPECT_GE(lagMs, 0.3) << "the left ear hears the source later";
    EXPECT_LE(lagMs, 1.0);

    const std::vector<std::int16_t> ahead = Hear({0, 0, 3});
    EXPECT_EQ(Channel(ahead, 0), Channel(ahead, 1));
    EXPECT_GT(Energy(Channel(ahead, 0)), 0.0);
}

TEST_F(Spatial, WithoutTheDataLibraryASourceOnTheRightIsPanned)
{
    ASSERT_NO_FATAL_FAILURE(Load("absentdata.dll"));
    const std::vector<std::int16_t> right = Hear({3, 0, 0});
    const std::vector<double> l = Channel(right, 0), r = Channel(right, 1);
    EXPECT_GT(Energy(r), 2.0 * Energy(l));
    const Alignment a = Align(r, l);
    EXPECT_EQ(a.lag, 0) << "both ears at once";
    EXPECT_GT(a.correlation, 0.99) << "the left ear is a scaled copy";
}

}  // namespace
