// Polygons from outside (any corner values, any indices, any side count)
// added to a clump for a device that takes 3 to 16 sides: whatever reaches
// the clump's drawing list has no more sides than the device takes.
#include <cstring>

#include "fuzzinput.h"
#include "qddevice.h"
#include "qdlib.h"
#include "base/pointerarray.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QdDevice* device = [] {
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("NullDevice", nullptr);
    }();
    fuzzing::Input in(data, size);
    const int maxSides = 3 + in.number<std::uint8_t>() % 14;
    device->maxSides = maxSides;
    QdClump* c = QdCreateClump(0, 0);
    if (!c)
        return 0;
    const int vertices = in.number<std::uint8_t>() % 32;
    for (int i = 0; i < vertices; ++i) {
        const float x = in.number<float>(), y = in.number<float>(), z = in.number<float>();
        QdAddVertexToClump(c, x, y, z);
    }
    while (!in.empty()) {
        const int sides = in.number<std::uint8_t>();
        std::vector<int> indices(static_cast<std::size_t>(sides));
        for (int& index : indices)
            index = in.number<std::uint8_t>() % (vertices + 8) - 7;
        QdAddPolygonToClump(c, sides, indices.data());
    }
    for (int i = 0; c->polygons && i < c->polygons->count; ++i)
        fuzzing::require(static_cast<const QdPolygonRecord*>(c->polygons->entries[i])->sideCount <= maxSides);
    QdDestroyClump(c);
    QdGetError();
    return 0;
}
