// What a render callback destroys or lets go of while memory runs out, one
// failing allocation at a time: either the call fails and leaves what it was
// given as it was, or what it let go of is destroyed once the render
// returns. Nothing is left behind for the library's release to find.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "countingmemory.h"
#include "deviceevents.h"
#include "nativedevice.h"
#include "renderfixture.h"

namespace {

bool deviceDestroyed(const QdRaster* r)
{
    const auto log = events(QDDL_EVENT_DESTROY_RASTER);
    return std::any_of(log.begin(), log.end(), [r](const QddlEvent& e) { return e.object == r; });
}

// The library on counting memory and the recording device, a camera and a
// clump whose immediate callback runs the case's action once, with the
// allocation `failing` calls after the action starts made to fail.
class DeferredMemory : public testing::Test {
protected:
    void start()
    {
        countingmemory::reset();
        qddl::registerNativeRecorder();
        ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
        ASSERT_NE(QdOpenDisplayDevice("QDDLRecord", "depth=32"), nullptr);
        camera = wholeViewCamera();
        ASSERT_NE(camera, nullptr);
        clump = squareAhead();
        ASSERT_NE(clump, nullptr);
        QdSetClumpImmediateCallBack(clump, onDraw);
        the = this;
    }
    void stop()
    {
        countingmemory::failAt = -1;
        EXPECT_EQ(QdRelease(), 1);
        QdGetError();
        EXPECT_EQ(countingmemory::live, 0);
        the = nullptr;
    }

    static void QDAPI onDraw(QdGlobals*, QdClump*)
    {
        if (auto act = std::exchange(the->action, nullptr)) {
            QdGetError();
            countingmemory::failAt = countingmemory::calls + the->failing;
            act();
            the->reached = countingmemory::calls > countingmemory::failAt;
            countingmemory::failAt = -1;
        }
    }

    // One update with `act` run in the callback; true once no allocation of
    // it failed (the failing one lay beyond what it asked for).
    bool renderWith(int failingCall, std::function<void()> act)
    {
        failing = failingCall;
        reached = false;
        action = std::move(act);
        clearEvents();
        EXPECT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        EXPECT_EQ(QdRenderClump(clump), clump);
        EXPECT_EQ(QdEndCameraUpdate(camera), camera);
        EXPECT_EQ(action, nullptr) << "the callback ran";
        return !reached;
    }

    QdTexture* texture()
    {
        QdTexture* t = QdCreateTexture(QdCreateRaster(64, 64));
        EXPECT_NE(t, nullptr);
        return t;
    }

    static inline DeferredMemory* the = nullptr;
    QdCamera* camera = nullptr;
    QdClump* clump = nullptr;
    std::function<void()> action;
    int failing = -1;
    bool reached = false;
};

// A texture let go of its raster under the render: the raster is destroyed
// when the render returns, or the call failed and the texture still holds it.
TEST_F(DeferredMemory, ARasterATextureLetsGoOfUnderARenderIsDestroyedWhenItReturns)
{
    enum class LetGo { destroyTexture, replaceRaster, popDictionary };
    const std::pair<LetGo, const char*> rows[] = {
        {LetGo::destroyTexture, "the texture destroyed"},
        {LetGo::replaceRaster, "the texture given another raster"},
        {LetGo::popDictionary, "the dictionary holding the texture popped"},
    };
    for (const auto& [letGo, name] : rows) {
        bool done = false;
        for (int k = 0; k < 64 && !done; ++k) {
            SCOPED_TRACE(testing::Message() << name << ", allocation " << k << " fails");
            ASSERT_NO_FATAL_FAILURE(start());
            if (letGo == LetGo::popDictionary) {
                ASSERT_EQ(QdTextureDictBegin(), 1);
            }
            QdTexture* t = texture();
            QdRaster* other = QdCreateRaster(64, 64);
            ASSERT_NE(other, nullptr);
            if (letGo == LetGo::popDictionary) {
                ASSERT_EQ(QdAddTextureToDict("stone", t), t);
            }
            QdRaster* held = QdGetTextureRaster(t);
            bool keeps = false; // the texture still holds `held`
            done = renderWith(k, [&] {
                switch (letGo) {
                case LetGo::destroyTexture:
                    EXPECT_EQ(QdDestroyTexture(t), 1);
                    break;
                case LetGo::replaceRaster:
                    if (!QdSetTextureRaster(t, other)) {
                        EXPECT_EQ(QdGetError(), QD_ERR_OUT_OF_MEMORY);
                        keeps = true;
                    }
                    break;
                case LetGo::popDictionary:
                    QdTextureDictEnd();
                    break;
                }
                EXPECT_FALSE(deviceDestroyed(held)) << "not under the render";
            });
            if (keeps) {
                EXPECT_EQ(QdGetTextureRaster(t), held);
                EXPECT_FALSE(deviceDestroyed(held));
            } else {
                EXPECT_TRUE(deviceDestroyed(held)) << "the raster let go of is destroyed when the render returns";
            }
            stop();
        }
        EXPECT_TRUE(done) << name << ": some allocation count lets the call through";
    }
}

}  // namespace
