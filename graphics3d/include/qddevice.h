/* The records QDLIB shares with display-device libraries. A device library
   receives the address of QdGlobals when it is entered and fills the device
   record inside it. On i686 the byte layout is fixed; elsewhere it is natural. */
#ifndef QDDEVICE_H
#define QDDEVICE_H

#include "qdlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QdCamera QdCamera;
typedef struct QdClump QdClump;
typedef struct QdMatrix QdMatrix;
typedef struct QdRect QdRect;

/* The display-device record with its operations. */
typedef struct QdDevice {
    uint32_t reserved[173];
} QdDevice;

typedef struct QdGlobals {
    int32_t reserved0[3];
    QdCamera* cameras;
    QdCamera* currentCamera;
    QdDevice device;
    int32_t buildingClump;
    int32_t debugAssertion;
    int32_t debugMessage;
    int32_t debugScript;
    int32_t debugTrace;
    int32_t debugTraceDepth;
    int32_t reserved736;
    int32_t bestPickDepth;
    int32_t debugSeverity;
    int32_t lightingWord;
    int32_t outcode;
    int32_t clipFunction;
    int32_t reserved760[4];
    int32_t reserved776[6];
    int32_t reserved800[4];
    uint8_t reserved816[4];
    int32_t reserved820[2];
    QdClump* drawClump;
    QdMatrix* drawMatrix;
    QdRect* drawRect;
    int32_t immediateZ;
    void* (*allocate)(size_t size);
    void* (*allocateCleared)(size_t size, size_t count);
    void* (*reallocate)(void* block, size_t size);
    void (*free)(void* block);
} QdGlobals;

#ifdef __cplusplus
}
#endif

#endif /* QDDEVICE_H */
