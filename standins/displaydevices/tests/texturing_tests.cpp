// Textured clumps as the library draws them through the recording device: a
// square facing the camera with texture coordinates at its corners shows
// the texel each pixel's coordinates name, from the texture's current frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>


#include "recordingdevice.h"
#ifndef _WIN32
#include "nativedevice.h"
#endif

namespace {

constexpr int kSide = 8;     // texels of a frame's side, the device's texture width
constexpr int kScreen = 48;  // the camera's raster

std::uint32_t texelColour(int i, int j, int frame)
{
    return static_cast<std::uint32_t>(30 * i + 10) << 16 | static_cast<std::uint32_t>(30 * j + 10) << 8 |
           static_cast<std::uint32_t>(60 + 120 * frame);
}

class TexturedClump : public RecordingDevice {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        qddl::registerNativeRecorder();
#endif
        RecordingDevice::SetUp();
    }
    void TearDown() override
    {
        if (clump)
            QdDestroyClump(clump);
        if (texture)
            QdDestroyTexture(texture);
        RecordingDevice::TearDown();
    }
    const char* parameter() const override { return "depth=32;texture=8,8"; }
    int width() const override { return kScreen; }
    int height() const override { return kScreen; }
    bool beginsUpdate() const override { return false; }

    // Two frames of texels of their own colours.
    void makeTexture()
    {
        QdRaster* raster = QdCreateRaster(kSide, 2 * kSide);
        ASSERT_NE(raster, nullptr);
        auto* pixels = static_cast<std::uint8_t*>(QdGetRasterPixels(raster));
        ASSERT_NE(pixels, nullptr);
        const int stride = QdGetRasterStride(raster);
        for (int f = 0; f < 2; ++f)
            for (int j = 0; j < kSide; ++j)
                for (int i = 0; i < kSide; ++i) {
                    const std::uint32_t c = texelColour(i, j, f);
                    std::memcpy(pixels + (f * kSide + j) * stride + 4 * i, &c, 4);
                }
        QdReleaseRasterPixels(raster);
        texture = QdCreateTexture(raster);
        ASSERT_NE(texture, nullptr);
    }

    // A square facing the camera (which looks down -z). Its vertices go
    // counter-clockwise from the bottom left; uv holds the coordinates of the
    // top left, top right and bottom left corners as the camera sees them.
    void makeSquare(const float (*uv)[2])
    {
        clump = QdCreateClump(4, 1);
        ASSERT_NE(clump, nullptr);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
            QdAddVertexToClump(clump, c[0], c[1], -3.0f);
        int indices[] = {1, 2, 3, 4};
        QdPolygonRecord* face = QdAddPolygonToClump(clump, 4, indices);
        ASSERT_NE(face, nullptr);
        QdSetClumpHints(clump, 0);
        ASSERT_NE(QdSetPolygonTexture(face, texture), nullptr);
        ASSERT_NE(QdSetPolygonTextureModes(face, 0), nullptr) << "unlit: the texels as they are";
        const float topLeft[2] = {uv[0][0], uv[0][1]}, topRight[2] = {uv[1][0], uv[1][1]},
                    bottomLeft[2] = {uv[2][0], uv[2][1]};
        const float bottomRight[2] = {topRight[0], bottomLeft[1]};
        const float* byVertex[4] = {bottomLeft, bottomRight, topRight, topLeft};
        for (int k = 0; k < 4; ++k)
            ASSERT_NE(QdSetClumpVertexUV(clump, k + 1, byVertex[k][0], byVertex[k][1]), nullptr);
    }

    // Renders the square; its corners as the device received them.
    std::vector<QddlVertex> render()
    {
        clearEvents();
        QdBeginCameraUpdate(camera, nullptr);
        QdClearCameraViewport(camera);
        EXPECT_EQ(QdRenderClump(clump), clump);
        QdEndCameraUpdate(camera);
        const std::vector<QddlEvent> drawn = events(QDDL_EVENT_RASTERISE);
        if (drawn.empty()) {
            ADD_FAILURE() << "nothing rasterised";
            return {};
        }
        EXPECT_EQ(drawn[0].slot, 20) << "solid, facet-lit, textured";
        return {drawn[0].vertices, drawn[0].vertices + drawn[0].vertexCount};
    }

    // Checks every pixel centre inside the square whose texel is plain (not
    // within a rounding of a texel edge) against the texel the stored
    // coordinates name there; the count of pixels checked.
    int checkTexels(const std::vector<QddlVertex>& corners, const float (*uv)[2], int frame, int repeat)
    {
        if (corners.size() != 4)
            return 0;
        // The library keeps coordinates 1/256 inside the ends.
        const auto stored = [](float c) { return c >= 1.0f ? c - 1.0f / 256 : c + 1.0f / 256; };
        const double left = corners[3].screenX / 65536.0, right = corners[2].screenX / 65536.0;
        const double top = corners[3].screenY / 65536.0, bottom = corners[0].screenY / 65536.0;
        EXPECT_LT(left, right);
        EXPECT_LT(top, bottom) << "up in the world is up on the screen";
        int checked = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                const double s = (x + 0.5 - left) / (right - left), t = (y + 0.5 - top) / (bottom - top);
                if (s <= 0 || s >= 1 || t <= 0 || t >= 1)
                    continue;
                const double u = stored(uv[0][0]) + (stored(uv[1][0]) - stored(uv[0][0])) * s;
                const double v = stored(uv[0][1]) + (stored(uv[2][1]) - stored(uv[0][1])) * t;
                const double ui = u * kSide, vi = v * kSide;
                if (std::fabs(ui - std::round(ui)) < 0.1 || std::fabs(vi - std::round(vi)) < 0.1)
                    continue;
                const int i = static_cast<int>(std::floor(ui)) % kSide, j = static_cast<int>(std::floor(vi)) % kSide;
                EXPECT_EQ(pixel(x, y), texelColour(i, j, frame)) << x << "," << y << " repeat " << repeat;
                ++checked;
            }
        return checked;
    }

    QdTexture* texture = nullptr;
    QdClump* clump = nullptr;
};

TEST_F(TexturedClump, PixelsShowTheTexelsTheirCoordinatesName)
{
    makeTexture();
    const float once[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    makeSquare(once);
    const std::vector<QddlVertex> corners = render();
    EXPECT_GT(checkTexels(corners, once, 0, 1), 200);

    // Coordinates up to 2 repeat the image; the frame chosen is drawn.
    QdDestroyClump(clump);
    const float twice[3][2] = {{0, 0}, {2, 0}, {0, 2}};
    makeSquare(twice);
    ASSERT_NE(QdSetTextureFrame(texture, 1), nullptr);
    EXPECT_GT(checkTexels(render(), twice, 1, 2), 200);
}

}  // namespace
