// The clip chain over polygons of outside camera-space corners, coded as a
// device's vertex transform codes them, for either projection: every vertex
// that reaches the draw function lies on the screen. Corners behind the eye
// are coded by one side bit per axis, which can hide a side plane the
// polygon crosses there; for those the chain is run but not held to that.
#include <cstring>
#include <deque>

#include "pipeline/clip.h"
#include "fuzzinput.h"
#include "base/globals.h"

namespace {

constexpr float kNear = 1.0f, kFar = 100.0f;
constexpr std::int32_t kWidth = 320, kHeight = 200;
constexpr float kSx = kWidth * 65536.0f, kSy = kHeight * 65536.0f;

bool drawnOnScreen = true;

int QDAPI checkDraw(QdPolygonRecord* p, std::int32_t)
{
    for (int i = 0; i < p->sideCount; ++i) {
        const QdVertexRecord& v = *p->vertices[i];
        drawnOnScreen = drawnOnScreen && v.screenX >= 0 && v.screenX <= (kWidth << 16) && v.screenY >= 0 &&
                        v.screenY <= (kHeight << 16);
    }
    return 0;
}

bool never(const QdMaterial*) { return false; }
bool always(const QdMaterial*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Input in(data, size);
    const auto options = in.number<std::uint8_t>();
    const bool perspective = options & 1;
    _qdInstallDefaultMemoryFunctions();
    _qdGlobals.device.maxSides = 3 + (options >> 1) % 6;
    QdCamera camera{};
    camera.projection = perspective ? QD_PROJECTION_PERSPECTIVE : QD_PROJECTION_PARALLEL;
    camera.nearClip = kNear;
    camera.farClip = kFar;
    camera.screenScale[0] = kSx;
    camera.screenScale[1] = kSy;
    camera.zRange[0] = kNear;
    camera.zRange[1] = kFar;
    camera.zScale = 2130706176.0f / (kFar - kNear) * (perspective ? kNear : 1.0f);
    _qdGlobals.currentCamera = &camera;
    _qdSetPolygonDrawFunction(checkDraw);
    _qdSetClipMaterialQueries({never, (options & 0x80) ? always : never});

    // Corners in steps of 1/256 over a range well past the view volume.
    const int sides = 3 + in.number<std::uint8_t>() % (_qdGlobals.device.maxSides - 2);
    std::deque<QdVertexRecord> corners;
    std::vector<unsigned char> block(sizeof(QdPolygonRecord) + sides * sizeof(QdVertexRecord*));
    auto* polygon = reinterpret_cast<QdPolygonRecord*>(block.data());
    polygon->sideCount = static_cast<std::uint8_t>(sides);
    std::uint32_t outcode = 0;
    bool inFrontOfTheEye = true;
    for (int i = 0; i < sides; ++i) {
        QdVertexRecord& v = corners.emplace_back();
        std::memset(&v, 0, sizeof v);
        const float x = in.number<std::int16_t>() / 256.0f, y = in.number<std::int16_t>() / 256.0f;
        const float z = in.number<std::int16_t>() / 256.0f;
        v.cameraPosition = {x, y, z};
        const float w = perspective ? z : 1.0f;
        inFrontOfTheEye = inFrontOfTheEye && w > 0.0f;
        std::uint8_t code = 0;
        code |= x < 0.0f ? QD_CLIP_LEFT : x > w ? QD_CLIP_RIGHT : 0;
        code |= y < 0.0f ? QD_CLIP_TOP : y > w ? QD_CLIP_BOTTOM : 0;
        code |= z < kNear ? QD_CLIP_NEAR : z > kFar ? QD_CLIP_FAR : 0;
        v.flags = code;
        if (code == 0) {
            v.screenX = static_cast<std::int32_t>(kSx * (x / w));
            v.screenY = static_cast<std::int32_t>(kSy * (y / w));
        }
        polygon->vertices[i] = &v;
        outcode |= code;
    }
    drawnOnScreen = true;
    const QdClipStage end = perspective ? _qdProjectPerspective : _qdProjectParallel;
    if (const QdClipStage first = _qdSelectClipper(end, outcode))
        first(polygon);
    fuzzing::require(drawnOnScreen || !inFrontOfTheEye);

    _qdReleaseClipStorage();
    _qdGlobals.currentCamera = nullptr;
    _qdSetPolygonDrawFunction(nullptr);
    QdGetError();
    return 0;
}
