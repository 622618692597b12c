// Lights: directional, point and spot lights, each held by one scene in its
// on-list or off-list, with the working values the lighting engine fills in
// the space of the clump being lit.
#pragma once

#include <cstdint>

#include "qddevice.h"

struct QdScene;

struct QdLight {
    QdLight* next;
    std::int32_t type;
    QdMatrix matrix; // z-axis row: where the light shines; translation row: position
    QdVector clumpPosition;
    QdVector clumpDirection; // unit vector towards the light
    float radius;
    float clumpRadius, clumpRadius2, clumpRadius1024;
    float coneCosine;
    float colour[3]; // components in 0 .. 1 times 31
    std::int32_t state;
    intptr_t userData;
    QdScene* owner;
    QdLight** link; // what points at it in its scene's list: unlinked without a search
};

inline constexpr int kQdSpecularEntries = 258;
// x^16 for x = i / 256, the last value repeated twice.
const float* _qdSpecularTable();

// Takes the light out of its scene (the scene's stamp advances when it is on).
void _qdUnlinkLight(QdLight* light);
void _qdLinkLight(QdScene* scene, QdLight* light);

bool _qdInitializeLightModule();
void _qdReleaseLightModule();
