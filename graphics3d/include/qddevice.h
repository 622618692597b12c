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
typedef struct QdMaterial QdMaterial;
typedef struct QdTexture QdTexture;
typedef struct QdPolygonRecord QdPolygonRecord;
typedef struct QdVertexRecord QdVertexRecord;
typedef struct QdRaster QdRaster;
typedef struct QdDevice QdDevice;
typedef struct QdGlobals QdGlobals;
typedef struct QdVertexTable QdVertexTable;
typedef struct QdPointerArray QdPointerArray;

/* An affine 4 x 4 matrix for row vectors (p' = p . M): rows 0-2 are the
   images of the axes, row 3 the translation; column 3 is always (0, 0, 0, 1). */
struct QdMatrix {
    float m[4][4];
    uint8_t isIdentity; /* known to be the identity */
    uint8_t changed;    /* written since the hierarchy last looked */
    uint8_t reserved[2];
};

/* Depth values: far end and near end of a camera's z range. */
#define QD_Z_FAR_VALUE 0x01000000
#define QD_Z_NEAR_VALUE 0x7FFFFF00

/* One vertex of a clump's vertex table (records 0-7 are the box corners). */
struct QdVertexRecord {
    QdVector position;       /* modelling space */
    QdVector cameraPosition; /* written by the device's vertex transform */
    int32_t screenX;         /* 16.16 pixels, viewport-relative */
    int32_t screenY;
    int32_t zValue; /* QD_Z_FAR_VALUE .. QD_Z_NEAR_VALUE */
    float averageAmbient[3];
    float averageDiffuse[3];
    float averageSpecular[3];
    uint8_t flags; /* clip code (QD_CLIP_*) in bits 0-5; bits 6 and 7 belong to the vertex */
    uint8_t libraryFlags; /* the library's own marks, apart from the clip code */
    uint8_t reserved[2];
    QdVector normal;
    int32_t litColour[3]; /* 16.16 intensities 0 .. 31 */
    int32_t u, v;         /* 16.16 */
    uint16_t polygonCount;
    uint16_t polygonCapacity;
    QdPolygonRecord** polygonList;
};

/* A face as the rasterisers receive it. */
struct QdPolygonRecord {
    QdMaterial* material; /* its first word is the render kind */
    int32_t litColour[3]; /* 16.16 intensities 0 .. 31 */
    QdVector normal;
    QdVector centre;
    intptr_t userData;
    QdPolygonRecord* parent;
    QdPolygonRecord* nextSub;
    QdClump* owner;
    int16_t tag;
    uint8_t sideCount;
    uint8_t reserved;
    QdVertexRecord* vertices[]; /* sideCount entries, in winding order */
};

/* Vertex flag bits besides the clip code, and the library's own marks. */
enum {
    QD_VERTEX_NORMAL_SET = 0x40,
    QD_VERTEX_UV_SET = 0x80,
    QD_VERTEX_LINKS_PENDING = 0x01, /* in libraryFlags: added while its clump was being built */
    QD_VERTEX_MOVING = 0x02,        /* in libraryFlags: during one move of vertices */
    /* In libraryFlags: the normal or the material averages are yet to be
       derived from the polygon list; the library settles them before they
       are read or handed to a device. */
    QD_VERTEX_NORMAL_OWED = 0x04,
    QD_VERTEX_MATERIAL_OWED = 0x08,
    QD_VERTEX_OWED = QD_VERTEX_NORMAL_OWED | QD_VERTEX_MATERIAL_OWED
};

/* A clump: a polygon mesh with its vertex table, its place in a hierarchy
   and a scene, and the caches the render pipeline keeps between frames. */
struct QdClump {
    QdMatrix ltm; /* clump space to world space */
    QdMatrix inverseLtm;
    QdVertexTable* vertexTable;
    int32_t lightSampling;    /* union of its polygons' light samplings */
    int32_t geometrySampling; /* of the shared render kind */
    int32_t parentCount;      /* polygons the API created */
    QdPointerArray* polygons;     /* undivided polygons and sub-polygons */
    QdPointerArray* splitParents; /* parents that were split */
    int32_t busy;
    void* orderData[3];
    intptr_t userData;
    int32_t ltmStamp; /* the library's own: when its LTM was last known current */
    void* sceneNode; /* the clump itself while it is being destroyed */
    int32_t outcode; /* of the last draw: QD_CLIP_* and QD_OUTSIDE_* bits */
    int32_t lightStamp; /* 0: light again */
    QdCamera* cachedCamera;
    int32_t cachedChange;
    float cachedZNear;
    float cachedZFar;
    float cachedZScale;
    int32_t summaryStale;
    int32_t singleKind;
    uint32_t sharedKind;
    void* userDraws;
    int32_t tag;
    QdMatrix modelling;
    QdMatrix joint;
    QdClump* parent;
    QdClump* firstChild;
    QdClump* lastChild;
    QdClump* prevSibling;
    QdClump* nextSibling;
    uint32_t hints; /* QD_HINT_* */
    int32_t axisAlignment;
    int32_t state; /* QD_CLUMP_OFF or QD_CLUMP_ON */
    void* immediateCallback;
    uint16_t lightPeriod; /* 0x3FFF: never relight on a schedule */
    uint8_t lightCounter;
    uint8_t forceRelight;
};

/* Raster flags. */
enum {
    QD_RASTER_ACCESSED = 0x01,
    QD_RASTER_DEVICE_MANAGED = 0x02,
    QD_RASTER_USER = 0x04,
    QD_RASTER_USER_PARAMETERS = 0x08
};

/* The pixel format at the head of every raster. */
typedef struct QdRasterInfo {
    int32_t kind;
    int32_t bitsPerPixel;
    uint32_t redMask, greenMask, blueMask, alphaMask;
} QdRasterInfo;

/* Raster pixel kinds. */
enum { QD_RASTER_PALETTISED = 1, QD_RASTER_DIRECT = 2 };

/* A rectangle of pixels in the device's format; the first six words are the
   pixel format (QdRasterInfo). */
struct QdRaster {
    int32_t kind;
    int32_t bitsPerPixel;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t depth; /* 0: a z raster */
    int32_t stride;
    intptr_t deviceData;
    intptr_t userData;
    uint8_t* palette; /* 256 entries of red, green, blue */
    int32_t paletteSize;
    QdTexture* owner;
    uint32_t flags;
};

/* A camera as devices see it (rows of `matrix`: left, up, at, position). */
struct QdCamera {
    QdCamera* next;
    QdMatrix matrix;
    float viewOffset[3];
    QdRect viewport;
    int32_t renderOffset[2];
    float screenScale[2]; /* viewport width and height times 65536 */
    float nearClip;
    float farClip;
    float savedZScale;
    float zRange[2]; /* near and far depth of the current z range */
    float zScale;
    int32_t zState; /* QD_Z_STATE_NONE or QD_Z_STATE_BUFFERED */
    float viewWindowReciprocal[2];
    uint32_t backColour; /* device colour word */
    int32_t backPixel;
    QdRaster* backdrop;
    QdRect backdropViewport;
    int32_t backdropOffset[2];
    QdMatrix viewMatrix;
    QdRaster* raster;
    QdRaster* zRaster;
    QdRaster* imageRaster;
    int32_t ownsRaster;
    void* userDrawQueue;
    int32_t tileShift;
    uint32_t damageA[32];
    uint32_t damageB[32];
    int32_t projection; /* QD_PROJECTION_* */
    intptr_t userData;
    int32_t deviceWord;
    int32_t changeCounter;
    uint32_t flags; /* bit 0 double-buffered */
};

/* One palette entry of the device's palette. */
typedef struct QdPaletteEntry {
    uint8_t red, green, blue, flags;
} QdPaletteEntry;

/* Device information; the same layout is the caller's requirement record of
   QdFindDisplayDevice. */
struct QdDeviceInfo {
    char name[80];
    int32_t infoWord;
    int32_t major, minor, patch; /* interface version the device was built for */
    uint32_t capabilities[4];
    int32_t reserved112[2];
    uint32_t capabilityFlags;
    uint32_t masksA[6];
    uint32_t masksB[6];
};

/* Capability flags. */
enum {
    QD_DEVICE_STEREO = 0x100,
    QD_DEVICE_MIPMAPS = 0x400,
    QD_DEVICE_WEIGHTED = 0x2000
};

/* Interface version offered to devices, packed major << 24 | minor << 20 |
   patch << 16; the low 16 bits of the version word are the device's. */
#define QD_DEVICE_INTERFACE_VERSION 0x02140000u
#define QD_DEVICE_DOUBLE_BUFFERED 0x1u

/* Information types the library asks for. */
enum {
    QD_INFO_DEPTH = 1,
    QD_INFO_AVERAGE_REFLECTANCES = 2,
    QD_INFO_FREE_PALETTE_INDEX = 6,
    QD_INFO_FREE_PALETTE_COUNT = 7,
    QD_INFO_RECORD = 12 /* the address of the QdDeviceInfo (pointer-sized) */
};

typedef int(QDAPI* QdRasteriser)(QdPolygonRecord* polygon, int32_t backFace);
#define QD_BACK_FACE 0x10000
#define QD_RASTERISER_SLOTS 128
#define QD_Z_RASTERISER_OFFSET 64

/* The device record: a table of the device's operations at a fixed place in
   QdGlobals. Operations marked "may be NULL" are tested before every call. */
struct QdDevice {
    int32_t depth; /* bits per pixel of device rasters; 8 = palettised */
    int32_t reserved4;
    int32_t maxSides;
    int32_t textureWidth;
    int32_t textureHeight;
    uint32_t version; /* handshake, then bit 0: cameras are double-buffered */
    int(QDAPI* createCamera)(QdCamera* camera, int32_t width, int32_t height);
    void(QDAPI* destroyCamera)(QdCamera* camera);
    void(QDAPI* beginCameraUpdate)(QdCamera* camera, void* argument);
    void(QDAPI* clearRect)(QdCamera* camera, const QdRect* rect);
    void(QDAPI* copyBackdrop)(QdCamera* camera, const QdRect* source, int32_t x, int32_t y);
    void(QDAPI* clearZRect)(const QdRect* rect);
    void(QDAPI* preDrawClump)(QdClump* clump); /* may be NULL */
    QdRaster*(QDAPI* convertRaster)(QdRaster* source, QdRaster* destination, int32_t mode);
    int32_t(QDAPI* rasterFromBitmap)(void* bitmap, int32_t fit, QdRaster* raster);
    void* reserved60;
    QdRasteriser rasterisers[QD_RASTERISER_SLOTS];
    void(QDAPI* endCameraUpdate)(QdCamera* camera);
    void(QDAPI* showImage)(QdCamera* camera, const QdRect* rect, void* argument);
    void(QDAPI* close)(void);
    uint32_t(QDAPI* colourToDevice)(const int32_t* rgb);
    void(QDAPI* deviceToColour)(uint32_t colour, int32_t* rgb);
    intptr_t(QDAPI* unusedOperation)(intptr_t a, intptr_t b);
    int(QDAPI* information)(int32_t type, void* buffer, int32_t size);
    intptr_t(QDAPI* control)(intptr_t a, intptr_t b, intptr_t c, intptr_t d); /* may be NULL */
    void(QDAPI* destroyRaster)(QdRaster* raster);
    int(QDAPI* setPalette)(int32_t first, int32_t count, const QdPaletteEntry* entries); /* may be NULL */
    int(QDAPI* getPalette)(int32_t first, int32_t count, QdPaletteEntry* entries);       /* may be NULL */
    void(QDAPI* paletteChanged)(QdCamera* camera);                                       /* may be NULL */
    int32_t(QDAPI* backColourPixel)(const uint8_t* rgb);
    int(QDAPI* start)(QdDevice* device, void* startParameter, int32_t count, QdStartOption* options);
    int(QDAPI* checkStart)(QdDevice* device, void* startParameter, int32_t count, QdStartOption* options);
    int(QDAPI* stop)(QdDevice* device);
    void(QDAPI* vertexTransform)(QdVertexRecord* first, int32_t count, const QdMatrix* matrix, QdCamera* camera,
                                 int32_t mode);
    int(QDAPI* lockRaster)(QdRaster* raster);   /* may be NULL */
    int(QDAPI* unlockRaster)(QdRaster* raster); /* may be NULL */
    int(QDAPI* createRaster)(QdRaster* raster);
    int(QDAPI* maskRaster)(QdRaster* raster, QdRaster* mask);
    intptr_t(QDAPI* createDepthCueColour)(const int32_t* rgb); /* NULL: no depth cue */
    int(QDAPI* destroyDepthCueColour)(intptr_t handle);
    int(QDAPI* setDepthCueColour)(intptr_t handle);
    int(QDAPI* setDepthCueType)(int32_t type);
    int(QDAPI* setDepthCueDistance)(float distance);
    int32_t textureWidth2;
    int32_t textureHeight2;
    QdDeviceInfo* info;
};

/* Vertex transform modes: project only, or also compute clip codes. */
enum { QD_TRANSFORM_PROJECT = 1, QD_TRANSFORM_CLIP = 2 };

/* A device's open function fills the record; non-zero on success. */
typedef int(QDAPI* QdDeviceOpenFunction)(QdDevice* device);
/* The export "_qddev" of a device library. */
typedef QdDeviceOpenFunction(QDAPI* QdDeviceEntry)(const char* deviceParameter, int32_t reserved,
                                                   QdGlobals* globals);

/* The mark the clump module leaves in QdGlobals.clumpsStarted. */
#define QD_CLUMPS_STARTED_MARK 3

struct QdGlobals {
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
    intptr_t clipFunction; /* the clip chain's first stage for immediate callbacks */
    int32_t reserved760[4];
    int32_t reserved776[6];
    int32_t reserved800[4];
    uint8_t reserved816[2];
    uint8_t clumpsStarted; /* QD_CLUMPS_STARTED_MARK once the clump module has started */
    uint8_t reserved819;
    int32_t reserved820[2];
    QdClump* drawClump;
    QdMatrix* drawMatrix;
    QdRect* drawRect;
    int32_t immediateZ;
    void* (*allocate)(size_t size);
    void* (*allocateCleared)(size_t size, size_t count);
    void* (*reallocate)(void* block, size_t size);
    void (*free)(void* block);
};

/* An immediate triangle or line, owned by the caller: three vertex records
   and a polygon record with room for three vertex pointers (its fields are
   those of QdPolygonRecord). For kind QD_IMMEDIATE_CLUMP the 32-bit word at
   polygonCount of each vertex record holds the vertex's API index. */
typedef struct QdImmediatePolygon {
    QdMaterial* material; /* NULL: the current material */
    int32_t litColour[3];
    QdVector normal;
    QdVector centre;
    intptr_t userData;
    QdPolygonRecord* parent;
    QdPolygonRecord* nextSub;
    QdClump* owner;
    int16_t tag;
    uint8_t sideCount; /* 3 triangle, 2 line */
    uint8_t reserved;
    QdVertexRecord* vertices[3];
} QdImmediatePolygon;

struct QdImmediate {
    int32_t kind; /* QD_IMMEDIATE_* */
    int32_t useZ;
    QdVertexRecord vertices[3];
    QdImmediatePolygon polygon;
};

/* Installs a device's open function into the record (NULL: defaults, no
   device) and runs the version handshake; 1 or 0. */
int QDAPI _qdInstallDevice(QdDeviceOpenFunction open);

#ifdef __cplusplus
}
#endif

#endif /* QDDEVICE_H */
