/* The stand-in display devices (QDDL*.dll): what a test reads back through
   QdDeviceControl. Every call the library makes into the device is kept as
   one event; rasters can be saved as BMP files. */
#ifndef QDDLCONTROL_H
#define QDDLCONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Control requests: QdDeviceControl(request, a, b, c). */
enum {
    QDDL_CONTROL_EVENT_COUNT = 1,  /* -> number of events kept */
    QDDL_CONTROL_COPY_EVENTS = 2,  /* a: QddlEvent buffer, b: first index, c: capacity -> copied */
    QDDL_CONTROL_CLEAR_EVENTS = 3, /* -> 1 */
    QDDL_CONTROL_SAVE_BMP = 4,     /* a: QdRaster*, b: file name -> 1 or 0 */
    QDDL_CONTROL_SETTINGS = 5,     /* a: QddlSettings out -> 1 */
    QDDL_CONTROL_PALETTE = 6       /* a: 256 QdPaletteEntry out -> 1 */
};

/* What an event records. */
enum QddlEventKind {
    QDDL_EVENT_OPEN = 1,
    QDDL_EVENT_CLOSE,
    QDDL_EVENT_START,             /* values: option count, options accepted */
    QDDL_EVENT_CHECK_START,       /* values: option count, options accepted */
    QDDL_EVENT_STOP,
    QDDL_EVENT_CREATE_CAMERA,     /* object: camera; values: width, height */
    QDDL_EVENT_DESTROY_CAMERA,    /* object: camera */
    QDDL_EVENT_BEGIN_UPDATE,      /* object: camera; other: argument */
    QDDL_EVENT_END_UPDATE,        /* object: camera */
    QDDL_EVENT_CLEAR_RECT,        /* object: camera; values: rectangle */
    QDDL_EVENT_COPY_BACKDROP,     /* object: camera; values: source rectangle; slot: x; vertexCount: y */
    QDDL_EVENT_CLEAR_Z,           /* object: current camera; values: rectangle */
    QDDL_EVENT_PRE_DRAW,          /* object: clump */
    QDDL_EVENT_RASTERISE,         /* slot; object: polygon; values[0]: back-face flag; vertices */
    QDDL_EVENT_SHOW,              /* object: camera; other: argument; values: rectangle */
    QDDL_EVENT_VERTEX_TRANSFORM,  /* object: camera; other: matrix; values: count, mode */
    QDDL_EVENT_SET_PALETTE,       /* values: first, count */
    QDDL_EVENT_GET_PALETTE,       /* values: first, count */
    QDDL_EVENT_PALETTE_CHANGED,   /* object: camera */
    QDDL_EVENT_BACK_PIXEL,        /* values: red, green, blue, result */
    QDDL_EVENT_COLOUR_TO_DEVICE,  /* values: red, green, blue (16.16), result */
    QDDL_EVENT_DEVICE_TO_COLOUR,  /* values[0]: device colour */
    QDDL_EVENT_CREATE_RASTER,     /* object: raster; values: width, height, depth */
    QDDL_EVENT_DESTROY_RASTER,    /* object: raster */
    QDDL_EVENT_LOCK_RASTER,       /* object: raster */
    QDDL_EVENT_UNLOCK_RASTER,     /* object: raster */
    QDDL_EVENT_CONVERT_RASTER,    /* object: source; other: destination; slot: mode */
    QDDL_EVENT_RASTER_FROM_BITMAP, /* other: bitmap; slot: fit */
    QDDL_EVENT_MASK_RASTER,       /* object: raster; other: mask */
    QDDL_EVENT_DEPTH_CUE_CREATE,  /* values: red, green, blue, handle */
    QDDL_EVENT_DEPTH_CUE_DESTROY, /* values[0]: handle */
    QDDL_EVENT_DEPTH_CUE_COLOUR,  /* values[0]: handle */
    QDDL_EVENT_DEPTH_CUE_TYPE,    /* values[0]: type */
    QDDL_EVENT_DEPTH_CUE_DISTANCE, /* values[0]: distance times 65536 */
    QDDL_EVENT_INFORMATION,       /* slot: type; values[0]: size */
    QDDL_EVENT_UNUSED_OPERATION   /* values: both arguments */
};

#define QDDL_EVENT_VERTICES 8

typedef struct QddlVertex {
    int32_t screenX, screenY, zValue;
} QddlVertex;

typedef struct QddlEvent {
    int32_t kind;
    int32_t slot;
    void* object;
    void* other;
    int32_t values[4];
    int32_t vertexCount; /* polygons: sides (only the first QDDL_EVENT_VERTICES are kept) */
    QddlVertex vertices[QDDL_EVENT_VERTICES];
} QddlEvent;

/* Optional operations a device can be configured without. */
enum {
    QDDL_WITHOUT_CONTROL = 0x01,
    QDDL_WITHOUT_PRE_DRAW = 0x02,
    QDDL_WITHOUT_PALETTE = 0x04, /* set, get and palette-changed */
    QDDL_WITHOUT_LOCK = 0x08,    /* lock and unlock raster */
    QDDL_WITHOUT_DEPTH_CUE = 0x10,
    QDDL_WITHOUT_CHECK_START = 0x20,
    QDDL_WITHOUT_START = 0x40
};

/* The device bitmap the stand-in's raster-from-bitmap operation reads: rows
   of `bits` (8 or 24) bits, `stride` bytes apart, 24-bit pixels red first. */
typedef struct QddlBitmap {
    int32_t width, height, bits, stride;
    const uint8_t* pixels;
} QddlBitmap;

#define QDDL_MAX_ACCEPTED 8

/* A device's settings, from its built-in defaults and the device parameter:
   "key=value;key=value" with keys depth (8, 16, 24, 32), sides, flags,
   caps (four values), texture (two or four values), accept (option codes),
   without (control, predraw, palette, lock, depthcue, check, start), double,
   startresult, checkresult, info2, info6, info7. */
typedef struct QddlSettings {
    int32_t depth;
    int32_t maxSides;
    uint32_t capabilityFlags;
    uint32_t capabilities[4];
    uint32_t masksA[6];
    uint32_t masksB[6];
    int32_t textureSize[4];
    uint32_t accepted[QDDL_MAX_ACCEPTED];
    int32_t acceptedCount;
    uint32_t without;
    int32_t doubleBuffered;
    int32_t startResult;
    int32_t checkResult;
    int32_t info2, info6, info7;
} QddlSettings;

#ifdef __cplusplus
}
#endif

#endif /* QDDLCONTROL_H */
