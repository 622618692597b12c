// Materials: shared, reference-counted appearance records that polygons
// point to, and the stack of current materials the modelling API draws from.
#pragma once

#include <cstdint>

#include "base/pointerarray.h"
#include "qddevice.h"

struct QdMaterial {
    std::uint32_t renderKind; // rasteriser slot, below 64; read first by the pipeline
    std::uint8_t opacity;     // 255 opaque, else 0 .. 252 in steps of 4
    std::uint32_t deviceColour;
    float ambient[3];
    float diffuse[3];
    float specular[3];
    std::uint8_t modes;
    QdTexture* texture; // not counted: it belongs to its dictionary
    std::intptr_t userData;
    QdPointerArray* polygons; // users: the parent polygons holding it
    std::uint32_t refCount;
};

// Mode bits.
enum : std::uint8_t {
    QD_MATERIAL_LIT = 0x01,
    QD_MATERIAL_SECOND_TEXTURE_SIZE = 0x08,
    QD_TEXTURE_MODE_BITS = 0x17,
    QD_MATERIAL_MODE_BITS = 0xC0,
};

inline constexpr std::uint32_t kQdDefaultRenderKind = 12;
inline constexpr std::uint32_t kQdRenderKindLimit = 64;

// Geometry sampling 1 .. 4 of a render kind; 0 with error 103 for 64 or more.
int _qdGeometrySamplingOfKind(std::uint32_t kind);
// Light sampling of a kind: 2 vertex, 1 facet.
inline int _qdLightSamplingOfKind(std::uint32_t kind) { return (kind & 1) ? 2 : 1; }

// The device colour word of a colour in 0 .. 1 (components clamped).
std::uint32_t _qdDeviceColourOf(float r, float g, float b);

QdMaterial* _qdMakeCurrentMaterialUnique();
int _qdCurrentMaterialDepth();
void _qdUpdateClumpMaterialSummary(QdClump* clump);
// The same after polygons were appended to the clump's array from index
// `from` on: only those are looked at while the summary is fresh.
void _qdFoldIntoClumpMaterialSummary(QdClump* clump, int from);
// A material's users learn of a change; the polygon module keeps the lists.
bool _qdAddMaterialUser(QdMaterial* material, QdPolygonRecord* polygon);
void _qdRemoveMaterialUser(QdMaterial* material, QdPolygonRecord* polygon);

// A vertex's average ambient, diffuse and specular colours over the
// materials of its polygons, now (left alone while its links are pending);
// clears the vertex's owed mark for them.
void _qdAverageVertexMaterial(QdVertexRecord* vertex);

// Every live material showing the texture loses it and gets its render kind
// again (the texture is going away).
void _qdForgetTexture(const QdTexture* texture);

int _qdResetMaterials();
bool _qdInitializeMaterialModule();
void _qdReleaseMaterialModule();
