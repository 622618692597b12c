// The whole render path natively, through the recording device and its
// vertex transform: a clump of outside vertices and polygons (NaNs,
// infinities and huge values included), placed by an outside matrix, drawn
// in list order or z-buffered by either projection.
#include <cstring>

#include "fuzzinput.h"
#include "nativedevice.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Made on the first input and kept for the whole process, so the projection and z state must
    // be set anew on every run.
    static QdCamera* camera = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        if (!QdOpenDisplayDevice("QDDLRecord", "depth=32"))
            return static_cast<QdCamera*>(nullptr);
        QdCamera* c = QdCreateCamera(64, 64, nullptr);
        if (c)
            QdSetCameraViewport(c, 0, 0, 64, 64);
        return c;
    }();
    if (!camera)
        return 0;
    fuzzing::Input in(data, size);
    // Bit 0 picks the projection, bit 1 the z state, bit 2 the clump's hint and bit 3 the matrix:
    // 9 means parallel and placed by a matrix.
    const auto options = in.number<std::uint8_t>();
    QdSetCameraProjection(camera, options & 1 ? QD_PROJECTION_PARALLEL : QD_PROJECTION_PERSPECTIVE);
    QdSetCameraZState(camera, options & 2 ? 2 : 1);
    QdClump* c = QdCreateClump(0, 0);
    if (!c)
        return 0;
    c->hints = options & 4 ? 4 : 0;
    // At least one vertex, or the remainder taken for the indices below would divide by zero.
    const int vertices = 1 + in.number<std::uint8_t>() % 24;
    for (int i = 0; i < vertices; ++i) {
        const float x = in.number<float>(), y = in.number<float>(), z = in.number<float>();
        QdAddVertexToClump(c, x, y, z);
    }
    for (int n = in.number<std::uint8_t>() % 8; n > 0; --n) {
        const int sides = 3 + in.number<std::uint8_t>() % 8;
        std::vector<int> indices(static_cast<std::size_t>(sides));
        // API indices start at 1. Repeats are allowed, so degenerate polygons occur.
        for (int& index : indices)
            index = 1 + in.number<std::uint8_t>() % vertices;
        // A refused polygon takes no mode byte, so the next one reads its side count from there.
        if (QdPolygonRecord* p = QdAddPolygonToClump(c, sides, indices.data()))
            QdSetPolygonMaterialModes(p, in.number<std::uint8_t>() & 0x80);
    }
    if (options & 8) {
        QdMatrix* m = QdCreateMatrix();
        if (m) {
            float v[6];
            for (float& f : v)
                f = in.number<float>();
            // Replacing comes first; done after the scale, it would discard it.
            QdTranslateMatrix(m, v[0], v[1], v[2], QD_COMBINE_REPLACE);
            QdScaleMatrix(m, v[3], v[4], v[5], QD_COMBINE_POSTCONCAT);
            QdTransformClump(c, m, QD_COMBINE_REPLACE);
            QdDestroyMatrix(m);
        }
    }
    // Keeps one run's recorded events from piling up on the next. Nothing is compared afterwards:
    // a run fails only by faulting.
    QdDeviceControl(QDDL_CONTROL_CLEAR_EVENTS, 0, 0, 0);
    // The update is ended only if it began.
    if (QdBeginCameraUpdate(camera, nullptr)) {
        QdRenderClump(c);
        QdEndCameraUpdate(camera);
    }
    QdDestroyClump(c);
    QdGetError();
    return 0;
}
