// Chunk streams of outside bytes: the input is a stream whose first word
// names the chunk type; it is read as that type with and without embedded
// texture images, and whatever it made is destroyed again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nativedevice.h"
#include "qdlib.h"

namespace {

std::uint32_t big32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether a camera record at the head of the input claims more pixels than
// the fuzzer spends its time on: making and clearing rasters of millions of
// pixels teaches it nothing about the reader, and the limit is tested elsewhere.
bool claimsManyPixels(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t kMostPixels = 1 << 18;
    constexpr std::size_t kWidthAt = 16 + 11 * 4;
    if (size < kWidthAt + 8 || big32(data) != QD_CHUNK_CAME)
        return false;
    const std::uint64_t width = big32(data + kWidthAt), height = big32(data + kWidthAt + 4);
    return width * height > kMostPixels;
}

void destroyResult(std::uint32_t type, void* object)
{
    switch (type) {
    case QD_CHUNK_CLUM:
    case QD_CHUNK_ATOM:
        QdDestroyClump(static_cast<QdClump*>(object));
        break;
    case QD_CHUNK_SCEN:
        QdDestroyScene(static_cast<QdScene*>(object));
        break;
    case QD_CHUNK_CAME:
        QdDestroyCamera(static_cast<QdCamera*>(object));
        break;
    case QD_CHUNK_LITE:
        QdDestroyLight(static_cast<QdLight*>(object));
        break;
    case QD_CHUNK_MATR:
        QdDestroyMaterial(static_cast<QdMaterial*>(object));
        break;
    case QD_CHUNK_RAST:
        QdDestroyRaster(static_cast<QdRaster*>(object));
        break;
    case QD_CHUNK_MATX:
        QdDestroyMatrix(static_cast<QdMatrix*>(object));
        break;
    case QD_CHUNK_STNG:
    case QD_CHUNK_DATA:
        QdFree(object);
        break;
    default:
        break; // textures go with the dictionary
    }
}

void readOnce(const std::uint8_t* data, std::size_t size, int flags)
{
    QdMemoryBlock block{QdMalloc(size ? size : 1), static_cast<std::int32_t>(size)};
    if (size)
        std::memcpy(block.data, data, size);
    QdStream* stream = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block);
    std::uint32_t type = 0;
    alignas(16) std::uint8_t out[1024] = {};
    QdTextureDictBegin();
    if (stream && QdReadStreamChunkType(stream, &type)) {
        const int argument = type == QD_CHUNK_STRT ? static_cast<int>(sizeof out) : flags;
        void* target = out;
        QdClump* lists = nullptr;
        if (type == QD_CHUNK_VLST || type == QD_CHUNK_PLST)
            target = lists = QdCreateClump(0, 0);
        if (target && QdReadStreamChunk(stream, type, target, argument) && !lists) {
            void* object;
            std::memcpy(&object, out, sizeof object);
            if (type == QD_CHUNK_DATA)
                object = reinterpret_cast<QdMemoryBlock*>(out)->data;
            destroyResult(type, object);
        }
        if (lists)
            QdDestroyClump(lists);
    }
    QdTextureDictEnd();
    QdCloseStream(stream, nullptr);
    QdFree(block.data);
    QdGetError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("QDDLRecord", "depth=32;texture=64,64;flags=0x400") != nullptr;
    }();
    if (!ready || claimsManyPixels(data, size))
        return 0;
    readOnce(data, size, 0);
    readOnce(data, size, QD_CHUNK_TEXTURE_IMAGES);
    return 0;
}
