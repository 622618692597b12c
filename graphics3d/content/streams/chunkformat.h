// The chunk format: every chunk type with the record its STRT carries, the
// word layouts of those records, the sizes the flags give vertex and polygon
// records, and the lookup tables of a clump or scene being read or written.
#pragma once

#include <cstdint>
#include <cstring>

#include "qdlib.h"
#include "stream.h"

enum class QdChunkKind { Raw, Record, Composite };

struct QdChunkLayout {
    std::uint32_t type;
    QdChunkKind kind;
    std::int32_t recordBytes; // the STRT record (or table entry) it starts with, 0 for none
};

// The layout of a type; NULL for a type the format does not know.
const QdChunkLayout* _qdFindChunkLayout(std::uint32_t type);
// The record bytes of a type known to have one.
std::int32_t _qdChunkRecordBytes(std::uint32_t type);

// Table headers (count, entry size, flags) and their entries.
inline constexpr std::int32_t kQdTableHeaderBytes = 12;
inline constexpr std::int32_t kQdTextureEntryBytes = 20;
inline constexpr std::int32_t kQdMaterialEntryBytes = 40;
// The count STRT of a scene's lights and clumps.
inline constexpr std::int32_t kQdSceneCountBytes = 4;
inline constexpr std::int32_t kQdPaletteBytes = 1024;
inline constexpr int kQdPaletteEntries = 256;
// A polygon record holds at most this many vertex indices.
inline constexpr int kQdMaxChunkPolygonSides = 256;
// Chunks nest no deeper than this when read (a clump hierarchy one level
// per ATOM), so that a forged stream cannot exhaust the stack.
inline constexpr int kQdMaxChunkDepth = 200;
// ATOM levels a written CLUM or SCEN may hold: with the CLUM around them and
// the two levels of records inside the deepest, a reader enters them all.
inline constexpr int kQdMaxAtomDepth = kQdMaxChunkDepth - 3;
// Lit colours, u and v travel as value / 65536 of their 16.16 form.
inline constexpr float kQdFixedOne = 65536.0f;

// Bytes of a vertex record and the fixed part of a polygon record.
std::int32_t _qdVertexRecordBytes(std::uint32_t flags);
std::int32_t _qdPolygonRecordBytes(std::uint32_t flags);

// Word numbers of the records.
namespace QdAtomWord {
enum { LightSampling = 0, GeometrySampling = 1, Tag = 2, Hints = 8, AxisAlignment = 9, State = 10, Children = 11,
       LightSampleRate = 12, Count = 13 };
}
namespace QdCameraWord {
enum { Projection = 0, BackdropOffset = 1, BackdropViewport = 3, Viewport = 7, RasterWidth = 11, RasterHeight = 12,
       HasBackdrop = 13, NearClip = 14, FarClip = 15, ViewWindow = 18, BackColour = 20, Count = 23 };
}
namespace QdLightWord {
enum { Type = 0, State = 1, Radius = 2, ClumpRadius = 3, ClumpRadius2 = 4, ClumpRadius1024 = 5, ConeCosine = 6,
       Colour = 8, ClumpDirection = 11, Count = 14 };
}
// MATR record and MALT entry alike; the first word differs.
namespace QdMaterialWord {
enum { Texture = 0, RenderKind = 1, Modes = 2, Colour = 3, Opacity = 6, Ambient = 7, Diffuse = 8, Specular = 9,
       Count = 10 };
}
// TEXU record and TELT entry alike; the first two words differ.
namespace QdTextureWord {
enum { Raster = 0, Mipmap = 1, Frames = 2, Frame = 3, FrameStep = 4, Count = 5 };
}
namespace QdRasterWord {
enum { Width = 0, Height = 1, Depth = 2, Stride = 3, Format = 4, Count = 10 };
}
namespace QdTableWord {
enum { Count = 0, EntryBytes = 1, Flags = 2, Words = 3 };
}

// A record of 32-bit words in host order, as it stands on the stream once
// each word is big-endian.
template <int N>
struct QdChunkRecord {
    std::uint32_t words[N] = {};

    std::int32_t integer(int i) const { return static_cast<std::int32_t>(words[i]); }
    float real(int i) const
    {
        float f;
        std::memcpy(&f, &words[i], sizeof f);
        return f;
    }
    // Words first .. first + count - 1 hold finite reals.
    bool finite(int first, int count) const
    {
        for (int i = first; i < first + count; ++i)
            if ((words[i] & 0x7F800000u) == 0x7F800000u)
                return false;
        return true;
    }
    void setInteger(int i, std::int32_t v) { words[i] = static_cast<std::uint32_t>(v); }
    void setReal(int i, float v) { std::memcpy(&words[i], &v, sizeof v); }
    static constexpr int bytes() { return N * 4; }
    // From and to the stream's big-endian bytes.
    void load(const std::uint8_t* p, int available)
    {
        for (int i = 0; i < N && (i + 1) * 4 <= available; ++i)
            words[i] = _qdLoadBig32(p + 4 * i);
    }
    void store(std::uint8_t* p) const
    {
        for (int i = 0; i < N; ++i)
            _qdStoreBig32(p + 4 * i, words[i]);
    }
};

// A list of objects in table order; appending skips one already there.
struct QdObjectList {
    void** items;
    std::int32_t capacity;
    std::int32_t count;
};

struct QdChunkTables {
    QdObjectList* rasters;
    QdObjectList* textures;
    QdObjectList* materials;
    QdObjectList* clumps;
    QdObjectList* lights;
    std::int32_t materialsOwned; // 1 once read: freeing releases the table's references
};

// The tables held in the library-wide slot, or NULL.
QdChunkTables* _qdHeldChunkTables();
// New tables into the empty slot; NULL (1 when one is held, 3) on failure.
QdChunkTables* _qdTakeChunkTables();
bool _qdAppendToObjectList(QdObjectList* list, void* item);
// The entry of a 1-based index; NULL for 0 or beyond the count.
void* _qdObjectListEntry(const QdObjectList* list, std::uint32_t index);
// The 1-based index of an item, 0 when it is not listed.
std::int32_t _qdObjectListIndex(const QdObjectList* list, const void* item);

bool _qdInitStreamModule();
void _qdReleaseStreamModule();
