/* QDLIB: retained-mode 3D graphics library, flat C API.
   Every function returns the object (or a true value) on success and NULL or 0
   on failure, leaving the reason as the pending error (QdGetError). */
#ifndef QDLIB_H
#define QDLIB_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#define QDAPI __stdcall
#else
#define QDAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle in pixels; edges are half-open. */
typedef struct QdRect {
    int32_t x, y, width, height;
} QdRect;

/* Three floats: points, directions and normals. */
typedef struct QdVector {
    float x, y, z;
} QdVector;

/* A colour or a reflectance: three floats in 0 .. 1. */
typedef struct QdRGB {
    float r, g, b;
} QdRGB;

/* Error codes of QdGetError (the internal code may go beyond 98). */
enum {
    QD_ERR_BAD_ARGUMENT = 1,
    QD_ERR_BAD_MODE = 2,
    QD_ERR_OUT_OF_MEMORY = 3,
    QD_ERR_DEGENERATE = 7,
    QD_ERR_WRONG_TYPE = 8,
    QD_ERR_OUT_OF_RANGE = 11,
    QD_ERR_DEVICE_ENTRY = 18,
    QD_ERR_STRIDE_CHANGE = 22,
    QD_ERR_HAS_PARENT = 15,
    QD_ERR_BAD_INDEX = 25,
    QD_ERR_VERTEX_POLYGON_LIMIT = 63, /* a vertex already in 65,535 polygons */
    QD_ERR_DEFAULT_SCENE = 26,
    QD_ERR_BAD_GEOMETRY_SAMPLING = 27,
    QD_ERR_BAD_LIGHT_SAMPLING = 29,
    QD_ERR_ZERO_VECTOR = 32,
    QD_ERR_BAD_PROJECTION = 45,
    QD_ERR_BAD_STATE = 46,
    QD_ERR_BAD_HINTS = 48,
    QD_ERR_USER = 49,
    QD_ERR_UNKNOWN_SYSINFO = 56,
    QD_ERR_BAD_TEXTURE_MODES = 57,
    QD_ERR_BAD_READ_FLAGS = 61,
    QD_ERR_CONTROL_UNSUPPORTED = 65,
    QD_ERR_OPTION_REFUSED = 66,
    QD_ERR_RASTER_OWNED = 67,
    QD_ERR_BUFFER_TOO_SMALL = 71,
    QD_ERR_BAD_MATERIAL_MODES = 72,
    QD_ERR_DEVICE_LOAD = 77,
    QD_ERR_NO_START = 78,
    QD_ERR_START_FAILED = 79,
    QD_ERR_RENDERING = 80, /* not from a callback of a render or an iterator under way */
    QD_ERR_NO_DEVICE_NAME = 82,
    QD_ERR_NO_DEVICE_FITS = 83,
    QD_ERR_DEVICE_LIST = 84,
    QD_ERR_NOT_INITIALISED = 85,
    QD_ERR_NOT_USER_RASTER = 91,
    QD_ERR_NO_CURRENT_CAMERA = 92,
    QD_ERR_NO_DEPTH_CUE = 95,
    QD_ERR_NO_Z_RASTER = 96,
    QD_ERR_MEMORY_FUNCTIONS = 97,
    QD_ERR_POLYGON_COUNT = 99,
    QD_ERR_NO_LIST_CAPACITY = 100,
    QD_ERR_INTERNAL = 101,
    QD_ERR_BAD_RENDER_KIND = 103,
    QD_ERR_DEPTH_MISMATCH = 109,
    QD_ERR_TEXTURE_WITHOUT_RASTER = 110
};
/* Error codes of vertex access, axis alignment, user-draws and immediate mode. */
enum {
    QD_ERR_BAD_AXIS_ALIGNMENT = 50,
    QD_ERR_BAD_USER_DRAW_TYPE = 51,
    QD_ERR_BAD_USER_DRAW_ALIGNMENT = 52,
    QD_ERR_IMM_POLYGON_INDEX = 75,
    QD_ERR_IMM_POLYGONS_SPLIT = 76,
    QD_ERR_NO_STEREO = 95,
    QD_ERR_USER_DRAW_PLACED = 98
};

/* Clump hints (QdClump.hints) and the drawing mode they give: editable draws
   with a z pass of the clump's own, hidden surface in the clump's ordering,
   neither in the order of its polygon list. */
enum {
    QD_HINT_CONTAINER = 1,
    QD_HINT_HS = 2,
    QD_HINT_EDITABLE = 4,
    QD_HINT_BITS = 7
};
enum { QD_DRAWING_MODE_LIST_ORDER = 0, QD_DRAWING_MODE_HIDDEN_SURFACE = 1, QD_DRAWING_MODE_Z_BUFFERED = 2 };
/* A hidden-surface clump above this many polygons is drawn as editable. */
#define QD_HS_POLYGON_LIMIT 1000

/* Light types and states. */
enum { QD_LIGHT_DIRECTIONAL = 1, QD_LIGHT_POINT = 2, QD_LIGHT_SPOT = 3 };
enum { QD_LIGHT_OFF = 1, QD_LIGHT_ON = 2 };
/* The lighting word of QdGlobals that turns the depth-cue fade on. */
#define QD_LIGHTING_DEPTH_CUE 2

/* Clump states (QdSetClumpState): an off clump is not drawn. */
enum { QD_CLUMP_OFF = 1, QD_CLUMP_ON = 2 };

/* Camera projections and z-buffer states. */
enum { QD_PROJECTION_PERSPECTIVE = 1, QD_PROJECTION_PARALLEL = 2 };
enum { QD_Z_STATE_NONE = 1, QD_Z_STATE_BUFFERED = 2 };

/* Outcode bits. A vertex's clip code (low six bits of its flags) and the
   crossing bits of a box name the planes it lies beyond or crosses; a box
   wholly outside a plane also has that plane's bit shifted up by 8. */
enum {
    QD_CLIP_LEFT = 0x01,
    QD_CLIP_RIGHT = 0x02,
    QD_CLIP_TOP = 0x04,
    QD_CLIP_BOTTOM = 0x08,
    QD_CLIP_NEAR = 0x10,
    QD_CLIP_FAR = 0x20,
    QD_CLIP_CODE_BITS = 0x3F
};
#define QD_OUTSIDE_SHIFT 8
enum {
    QD_OUTSIDE_LEFT = QD_CLIP_LEFT << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_RIGHT = QD_CLIP_RIGHT << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_TOP = QD_CLIP_TOP << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_BOTTOM = QD_CLIP_BOTTOM << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_NEAR = QD_CLIP_NEAR << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_FAR = QD_CLIP_FAR << QD_OUTSIDE_SHIFT,
    QD_OUTSIDE_BITS = QD_CLIP_CODE_BITS << QD_OUTSIDE_SHIFT
};

/* Shape search path modes of QdSetShapePath. */
enum { QD_SHAPEPATH_REPLACE = 1, QD_SHAPEPATH_PREPEND = 2, QD_SHAPEPATH_APPEND = 3 };

/* Records shared with display devices (qddevice.h). */
typedef struct QdMatrix QdMatrix;
typedef struct QdDevice QdDevice;
typedef struct QdDeviceInfo QdDeviceInfo;
typedef struct QdPolygonRecord QdPolygonRecord;

/* How a transformation combines with a matrix M: replace (M := T),
   pre-concatenate (M := T . M, T acts first in M's frame) or
   post-concatenate (M := M . T, T acts in the parent's frame). */
enum { QD_COMBINE_REPLACE = 1, QD_COMBINE_PRECONCAT = 2, QD_COMBINE_POSTCONCAT = 3 };

/* A start option for a display device; the device sets QD_OPTION_ACCEPTED in
   the code of each option it takes, and callers' codes leave that bit clear. */
typedef struct QdStartOption {
    uint32_t code;
    int32_t value;
} QdStartOption;
#define QD_OPTION_ACCEPTED 0x80000000u

/* Memory functions: all four set, or all NULL for the run-time library's. */
typedef struct QdMemoryFunctions {
    void* (*allocate)(size_t size);
    void* (*allocateCleared)(size_t size, size_t count);
    void* (*reallocate)(void* block, size_t size);
    void (*free)(void* block);
} QdMemoryFunctions;

/* System-information types of QdGetSystemInfo. */
enum {
    QD_SYSINFO_VERSION_TEXT = 1,
    QD_SYSINFO_MAJOR = 2,
    QD_SYSINFO_MINOR = 3,
    QD_SYSINFO_RELEASE_TEXT = 4,
    QD_SYSINFO_RESERVED5 = 5,
    QD_SYSINFO_RESERVED6 = 6
};

/* Library lifecycle */
int QDAPI QdInitialize(const QdMemoryFunctions* memory);
int QDAPI QdOpen(const char* deviceParameter, void* startParameter);
int QDAPI QdOpenExt(const char* deviceParameter, void* startParameter, int optionCount, QdStartOption* options);
int QDAPI QdClose(void);
int QDAPI QdRelease(void);
int QDAPI QdGetSystemInfo(int type, void* buffer, int size);

/* Debug settings (stored, never acted on) */
int QDAPI QdSetDebugAssertionState(int state);
int QDAPI QdGetDebugAssertionState(void);
int QDAPI QdSetDebugMessageState(int state);
int QDAPI QdGetDebugMessageState(void);
int QDAPI QdSetDebugScriptState(int state);
int QDAPI QdGetDebugScriptState(void);
int QDAPI QdSetDebugTraceState(int state);
int QDAPI QdGetDebugTraceState(void);
int QDAPI QdSetDebugSeverity(int severity);
int QDAPI QdGetDebugSeverity(void);
int QDAPI _qdSetDebugTraceDepth(int depth);
int QDAPI _qdGetDebugTraceDepth(void);
void QDAPI QdSetDebugOutputState(int state);
int QDAPI QdOpenDebugStream(const char* name);
int QDAPI QdSetDebugStream(void* stream);
void QDAPI QdCloseDebugStream(void);

/* Memory through the library's memory functions */
void* QDAPI QdMalloc(size_t size);
void* QDAPI QdCalloc(size_t a, size_t b);
void* QDAPI QdRealloc(void* block, size_t size);
void QDAPI QdFree(void* block);

/* Shape search path (QD_SHAPEPATH_*). The buffer of QdGetShapePath must
   hold 8,192 bytes. */
int QDAPI QdSetShapePath(const char* path, int mode);
char* QDAPI QdGetShapePath(char* buffer);

/* Display devices. The device list is ';'-separated names of QDDL*.dll
   libraries found beside the program, in the system folder and on PATH; the
   name "NullDevice" (as name or device parameter) is the built-in device. */
const char* QDAPI QdGetDisplayDevices(void);
int QDAPI QdExtract(const char* list, int index, char* buffer, int size);
int QDAPI QdFindDisplayDevice(const char* list, const QdDeviceInfo* requirements, const char* deviceParameter,
                              void* startParameter, int optionCount, QdStartOption* options);
QdDevice* QDAPI QdOpenDisplayDevice(const char* name, const char* deviceParameter);
int QDAPI QdCloseDisplayDevice(QdDevice* device);
int QDAPI QdStartDisplayDevice(QdDevice* device, void* startParameter);
int QDAPI QdStartDisplayDeviceExt(QdDevice* device, void* startParameter, int optionCount, QdStartOption* options);
int QDAPI QdCheckStartDisplayDeviceExt(QdDevice* device, void* startParameter, int optionCount,
                                       QdStartOption* options);
int QDAPI QdStopDisplayDevice(QdDevice* device);
int QDAPI QdGetDeviceInfo(int type, void* buffer, int size);
intptr_t QDAPI QdDeviceControl(intptr_t a, intptr_t b, intptr_t c, intptr_t d);

/* Matrices (a NULL matrix is error 1). */
QdMatrix* QDAPI QdCreateMatrix(void);
QdMatrix* QDAPI QdDestroyMatrix(QdMatrix* matrix);
QdMatrix* QDAPI QdDuplicateMatrix(const QdMatrix* matrix);
QdMatrix* QDAPI QdCopyMatrix(const QdMatrix* source, QdMatrix* destination);
QdMatrix* QDAPI QdIdentityMatrix(QdMatrix* matrix);
QdMatrix* QDAPI QdSetMatrixElement(QdMatrix* matrix, int row, int column, float value);
float QDAPI QdGetMatrixElement(const QdMatrix* matrix, int row, int column);
QdMatrix* QDAPI QdSetMatrixElements(QdMatrix* matrix, const float* elements);
QdMatrix* QDAPI QdGetMatrixElements(const QdMatrix* matrix, float* elements);
QdMatrix* QDAPI QdTransformMatrix(QdMatrix* matrix, const QdMatrix* transform, int combine);
QdMatrix* QDAPI QdMultiplyMatrix(const QdMatrix* a, const QdMatrix* b, QdMatrix* result);
QdMatrix* QDAPI QdTranslateMatrix(QdMatrix* matrix, float x, float y, float z, int combine);
QdMatrix* QDAPI QdScaleMatrix(QdMatrix* matrix, float x, float y, float z, int combine);
QdMatrix* QDAPI QdRotateMatrix(QdMatrix* matrix, float x, float y, float z, float degrees, int combine);
QdMatrix* QDAPI QdRotateMatrixCos(QdMatrix* matrix, float x, float y, float z, float cosine, float sineSign,
                                  int combine);
QdMatrix* QDAPI QdQueryRotateMatrix(QdMatrix* matrix, QdVector* axis, float* degrees, QdVector* centre);
QdMatrix* QDAPI QdOrthoNormalizeMatrix(const QdMatrix* source, QdMatrix* destination);
QdMatrix* QDAPI QdInvertMatrix(const QdMatrix* source, QdMatrix* destination);
QdVector* QDAPI QdTransformPoint(QdVector* point, const QdMatrix* matrix);
QdVector* QDAPI QdTransformVector(QdVector* vector, const QdMatrix* matrix);
QdMatrix* QDAPI QdPushScratchMatrix(void);
QdMatrix* QDAPI QdScratchMatrix(void);
QdMatrix* QDAPI QdPopScratchMatrix(void);

/* Vectors (no argument checks; the output may alias an input). */
QdVector* QDAPI QdScaleVector(const QdVector* vector, float s, QdVector* out);
QdVector* QDAPI QdAddVector(const QdVector* a, const QdVector* b, QdVector* out);
QdVector* QDAPI QdSubtractVector(const QdVector* a, const QdVector* b, QdVector* out);
QdVector* QDAPI QdCrossProduct(const QdVector* a, const QdVector* b, QdVector* out);
float QDAPI QdDotProduct(const QdVector* a, const QdVector* b);
QdVector* QDAPI QdNormalize(QdVector* vector);
QdVector* QDAPI _qdAddScaledVector(const QdVector* a, const QdVector* b, float s, QdVector* out);
float QDAPI _qdLengthNormaliseVector(QdVector* out, const QdVector* vector);

/* Fast maths: table square roots (about 11 bits), saturating 16.16 fixed
   point, the screen winding test. */
float QDAPI _qdFastSqrt(const float* value);
int32_t QDAPI _qdlsqrt(uint32_t value);
int32_t QDAPI _qdFixMul(int32_t a, int32_t b);
int32_t QDAPI _qdFixDiv(int32_t a, int32_t b);
int QDAPI _qdScreenWinding(const QdPolygonRecord* polygon);

/* Random numbers: an additive feedback generator of degree 31. */
void QDAPI QdSRandom(uint32_t seed);
int32_t QDAPI QdRandom(void);

/* Objects of the library (opaque to clients). */
typedef struct QdClump QdClump;
typedef struct QdMaterial QdMaterial;
typedef struct QdTexture QdTexture;
typedef struct QdRaster QdRaster;
typedef struct QdCamera QdCamera;
typedef struct QdLight QdLight;
typedef struct QdScene QdScene;
/* A caller's order of a clump's drawing list (a pointer array). */
typedef struct QdPointerArray QdClumpOrder;

/* Materials */
QdMaterial* QDAPI QdCreateMaterial(void);
QdMaterial* QDAPI QdDuplicateMaterial(const QdMaterial* material);
QdMaterial* QDAPI QdCopyMaterial(const QdMaterial* source, QdMaterial* destination);
int QDAPI QdDestroyMaterial(QdMaterial* material);
float QDAPI QdGetMaterialAmbient(const QdMaterial* material);
float QDAPI QdGetMaterialDiffuse(const QdMaterial* material);
float QDAPI QdGetMaterialSpecular(const QdMaterial* material);
QdRGB* QDAPI QdGetMaterialAmbientRGB(const QdMaterial* material, QdRGB* out);
QdRGB* QDAPI QdGetMaterialDiffuseRGB(const QdMaterial* material, QdRGB* out);
QdRGB* QDAPI QdGetMaterialSpecularRGB(const QdMaterial* material, QdRGB* out);
QdRGB* QDAPI QdGetMaterialColor(const QdMaterial* material, QdRGB* out);
float QDAPI QdGetMaterialOpacity(const QdMaterial* material);
QdTexture* QDAPI QdGetMaterialTexture(const QdMaterial* material);
int QDAPI QdGetMaterialTextureModes(const QdMaterial* material);
int QDAPI QdGetMaterialModes(const QdMaterial* material);
int QDAPI QdGetMaterialGeometrySampling(const QdMaterial* material);
int QDAPI QdGetMaterialLightSampling(const QdMaterial* material);
intptr_t QDAPI QdGetMaterialData(const QdMaterial* material);
QdMaterial* QDAPI QdSetMaterialData(QdMaterial* material, intptr_t data);
QdMaterial* QDAPI QdSetMaterialColor(QdMaterial* material, float r, float g, float b);
QdMaterial* QDAPI QdSetMaterialColorStruct(QdMaterial* material, const QdRGB* colour);
QdMaterial* QDAPI QdSetMaterialAmbient(QdMaterial* material, float value);
QdMaterial* QDAPI QdSetMaterialDiffuse(QdMaterial* material, float value);
QdMaterial* QDAPI QdSetMaterialSpecular(QdMaterial* material, float value);
QdMaterial* QDAPI QdSetMaterialAmbientRGB(QdMaterial* material, float r, float g, float b);
QdMaterial* QDAPI QdSetMaterialDiffuseRGB(QdMaterial* material, float r, float g, float b);
QdMaterial* QDAPI QdSetMaterialSpecularRGB(QdMaterial* material, float r, float g, float b);
QdMaterial* QDAPI QdSetMaterialAmbientRGBStruct(QdMaterial* material, const QdRGB* colour);
QdMaterial* QDAPI QdSetMaterialDiffuseRGBStruct(QdMaterial* material, const QdRGB* colour);
QdMaterial* QDAPI QdSetMaterialSpecularRGBStruct(QdMaterial* material, const QdRGB* colour);
QdMaterial* QDAPI QdSetMaterialSurface(QdMaterial* material, float ambient, float diffuse, float specular);
QdMaterial* QDAPI QdSetMaterialOpacity(QdMaterial* material, float opacity);
QdMaterial* QDAPI QdSetMaterialTexture(QdMaterial* material, QdTexture* texture);
QdMaterial* QDAPI QdSetMaterialGeometrySampling(QdMaterial* material, int sampling);
QdMaterial* QDAPI QdSetMaterialLightSampling(QdMaterial* material, int sampling);
QdMaterial* QDAPI QdSetMaterialTextureModes(QdMaterial* material, int modes);
QdMaterial* QDAPI QdAddTextureModeToMaterial(QdMaterial* material, int modes);
QdMaterial* QDAPI QdRemoveTextureModeFromMaterial(QdMaterial* material, int modes);
QdMaterial* QDAPI QdSetMaterialModes(QdMaterial* material, int modes);
QdMaterial* QDAPI QdAddMaterialModeToMaterial(QdMaterial* material, int modes);
QdMaterial* QDAPI QdRemoveMaterialModeFromMaterial(QdMaterial* material, int modes);
QdMaterial* QDAPI QdCurrentMaterial(void);
QdMaterial* QDAPI QdPushCurrentMaterial(void);
QdMaterial* QDAPI QdPopCurrentMaterial(void);

/* Polygons */
QdMaterial* QDAPI QdGetPolygonMaterial(const QdPolygonRecord* polygon);
QdPolygonRecord* QDAPI QdSetPolygonMaterial(QdPolygonRecord* polygon, QdMaterial* material);
int QDAPI QdDestroyPolygon(QdPolygonRecord* polygon);
int QDAPI QdGetPolygonTag(const QdPolygonRecord* polygon);
QdPolygonRecord* QDAPI QdSetPolygonTag(QdPolygonRecord* polygon, int tag);
intptr_t QDAPI QdGetPolygonData(const QdPolygonRecord* polygon);
QdPolygonRecord* QDAPI QdSetPolygonData(QdPolygonRecord* polygon, intptr_t data);
QdClump* QDAPI QdGetPolygonOwner(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonNumSides(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonVertices(const QdPolygonRecord* polygon, int* indices);
QdPolygonRecord* QDAPI QdReversePolygonFace(QdPolygonRecord* polygon);
QdVector* QDAPI QdGetPolygonCenter(const QdPolygonRecord* polygon, QdVector* out);
QdVector* QDAPI QdGetPolygonNormal(const QdPolygonRecord* polygon, QdVector* out);
QdRGB* QDAPI QdGetPolygonAmbientRGB(const QdPolygonRecord* polygon, QdRGB* out);
QdRGB* QDAPI QdGetPolygonDiffuseRGB(const QdPolygonRecord* polygon, QdRGB* out);
QdRGB* QDAPI QdGetPolygonSpecularRGB(const QdPolygonRecord* polygon, QdRGB* out);
QdRGB* QDAPI QdGetPolygonColor(const QdPolygonRecord* polygon, QdRGB* out);
float QDAPI QdGetPolygonAmbient(const QdPolygonRecord* polygon);
float QDAPI QdGetPolygonDiffuse(const QdPolygonRecord* polygon);
float QDAPI QdGetPolygonSpecular(const QdPolygonRecord* polygon);
QdTexture* QDAPI QdGetPolygonTexture(const QdPolygonRecord* polygon);
float QDAPI QdGetPolygonOpacity(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonGeometrySampling(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonLightSampling(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonTextureModes(const QdPolygonRecord* polygon);
int QDAPI QdGetPolygonMaterialModes(const QdPolygonRecord* polygon);
QdPolygonRecord* QDAPI QdSetPolygonAmbientRGBStruct(QdPolygonRecord* polygon, const QdRGB* colour);
QdPolygonRecord* QDAPI QdSetPolygonAmbientRGB(QdPolygonRecord* polygon, float r, float g, float b);
QdPolygonRecord* QDAPI QdSetPolygonAmbient(QdPolygonRecord* polygon, float value);
QdPolygonRecord* QDAPI QdSetPolygonDiffuseRGBStruct(QdPolygonRecord* polygon, const QdRGB* colour);
QdPolygonRecord* QDAPI QdSetPolygonDiffuseRGB(QdPolygonRecord* polygon, float r, float g, float b);
QdPolygonRecord* QDAPI QdSetPolygonDiffuse(QdPolygonRecord* polygon, float value);
QdPolygonRecord* QDAPI QdSetPolygonSpecularRGBStruct(QdPolygonRecord* polygon, const QdRGB* colour);
QdPolygonRecord* QDAPI QdSetPolygonSpecularRGB(QdPolygonRecord* polygon, float r, float g, float b);
QdPolygonRecord* QDAPI QdSetPolygonSpecular(QdPolygonRecord* polygon, float value);
QdPolygonRecord* QDAPI QdSetPolygonSurface(QdPolygonRecord* polygon, float ambient, float diffuse, float specular);
QdPolygonRecord* QDAPI QdSetPolygonColor(QdPolygonRecord* polygon, float r, float g, float b);
QdPolygonRecord* QDAPI QdSetPolygonColorStruct(QdPolygonRecord* polygon, const QdRGB* colour);
QdPolygonRecord* QDAPI QdSetPolygonTexture(QdPolygonRecord* polygon, QdTexture* texture);
QdPolygonRecord* QDAPI QdSetPolygonOpacity(QdPolygonRecord* polygon, float opacity);
QdPolygonRecord* QDAPI QdSetPolygonGeometrySampling(QdPolygonRecord* polygon, int sampling);
QdPolygonRecord* QDAPI QdSetPolygonLightSampling(QdPolygonRecord* polygon, int sampling);
QdPolygonRecord* QDAPI QdSetPolygonTextureModes(QdPolygonRecord* polygon, int modes);
QdPolygonRecord* QDAPI QdAddTextureModeToPolygon(QdPolygonRecord* polygon, int modes);
QdPolygonRecord* QDAPI QdRemoveTextureModeFromPolygon(QdPolygonRecord* polygon, int modes);
QdPolygonRecord* QDAPI QdSetPolygonMaterialModes(QdPolygonRecord* polygon, int modes);
QdPolygonRecord* QDAPI QdAddMaterialModeToPolygon(QdPolygonRecord* polygon, int modes);
QdPolygonRecord* QDAPI QdRemoveMaterialModeFromPolygon(QdPolygonRecord* polygon, int modes);

/* Iterator callbacks: a callback that leaves an error pending stops the walk. */
typedef QdPolygonRecord*(QDAPI* QdPolygonCallBack)(QdPolygonRecord* polygon);
typedef QdPolygonRecord*(QDAPI* QdPolygonCallBackInt)(QdPolygonRecord* polygon, int value);
typedef QdPolygonRecord*(QDAPI* QdPolygonCallBackLong)(QdPolygonRecord* polygon, long value);
typedef QdPolygonRecord*(QDAPI* QdPolygonCallBackReal)(QdPolygonRecord* polygon, float value);
typedef QdPolygonRecord*(QDAPI* QdPolygonCallBackPointer)(QdPolygonRecord* polygon, void* value);
typedef QdClump*(QDAPI* QdClumpCallBack)(QdClump* clump);
typedef QdClump*(QDAPI* QdClumpCallBackInt)(QdClump* clump, int value);
typedef QdClump*(QDAPI* QdClumpCallBackLong)(QdClump* clump, long value);
typedef QdClump*(QDAPI* QdClumpCallBackReal)(QdClump* clump, float value);
typedef QdClump*(QDAPI* QdClumpCallBackPointer)(QdClump* clump, void* value);
typedef int(QDAPI* QdClumpPredicate)(QdClump* clump);
typedef int(QDAPI* QdClumpPredicateInt)(QdClump* clump, int value);
typedef int(QDAPI* QdClumpPredicateLong)(QdClump* clump, long value);
typedef int(QDAPI* QdClumpPredicateReal)(QdClump* clump, float value);
typedef int(QDAPI* QdClumpPredicatePointer)(QdClump* clump, void* value);

/* Clumps */
QdClump* QDAPI QdCreateClump(int vertexHint, int polygonHint);
int QDAPI QdDestroyClump(QdClump* clump);
int QDAPI QdGetClumpNumPolygons(const QdClump* clump);
int QDAPI QdGetClumpNumVertices(const QdClump* clump);
int QDAPI QdGetClumpTag(const QdClump* clump);
QdClump* QDAPI QdSetClumpTag(QdClump* clump, int tag);
QdClump* QDAPI QdAddChildToClump(QdClump* parent, QdClump* child);
QdClump* QDAPI QdRemoveChildFromClump(QdClump* child);
QdMatrix* QDAPI QdGetClumpLTM(QdClump* clump, QdMatrix* out);
QdMatrix* QDAPI QdGetClumpMatrix(const QdClump* clump, QdMatrix* out);
QdClump* QDAPI QdTransformClump(QdClump* clump, const QdMatrix* matrix, int combine);
QdVector* QDAPI QdGetClumpOrigin(QdClump* clump, QdVector* out);
float QDAPI QdClumpDistance(QdClump* clump, const QdVector* point);
int QDAPI QdAddVertexToClump(QdClump* clump, float x, float y, float z);
QdPolygonRecord* QDAPI QdAddPolygonToClump(QdClump* clump, int sides, int* indices);
QdClump* QDAPI QdAddPolygonsToClump(QdClump* clump, QdClump* source);
QdClump* QDAPI QdDuplicateClump(QdClump* clump);
/* Draws the clump through the current camera (between begin and end update). */
QdClump* QDAPI QdRenderClump(QdClump* clump);
float QDAPI QdSetClumpLightSampleRate(QdClump* clump, float rate);
float QDAPI QdGetClumpLightSampleRate(const QdClump* clump);
QdClump* QDAPI QdForAllPolygonsInClump(QdClump* clump, QdPolygonCallBack callback);
QdClump* QDAPI QdForAllPolygonsInClumpInt(QdClump* clump, QdPolygonCallBackInt callback, int value);
QdClump* QDAPI QdForAllPolygonsInClumpLong(QdClump* clump, QdPolygonCallBackLong callback, long value);
QdClump* QDAPI QdForAllPolygonsInClumpReal(QdClump* clump, QdPolygonCallBackReal callback, float value);
QdClump* QDAPI QdForAllPolygonsInClumpPointer(QdClump* clump, QdPolygonCallBackPointer callback, void* value);

/* Clump hierarchy */
QdClump* QDAPI QdGetClumpRoot(QdClump* clump);
QdClump* QDAPI QdGetClumpParent(const QdClump* clump);
QdClump* QDAPI QdGetFirstChildClump(const QdClump* clump);
QdClump* QDAPI QdGetNextClump(const QdClump* clump);
int QDAPI QdGetClumpNumChildren(const QdClump* clump);
QdMatrix* QDAPI QdGetClumpJointMatrix(const QdClump* clump, QdMatrix* out);
QdClump* QDAPI QdTransformClumpJoint(QdClump* clump, const QdMatrix* matrix, int combine);
QdClump* QDAPI QdSetClumpState(QdClump* clump, int state);
int QDAPI QdGetClumpState(const QdClump* clump);
QdClump* QDAPI QdSetClumpData(QdClump* clump, intptr_t data);
intptr_t QDAPI QdGetClumpData(const QdClump* clump);
QdClump* QDAPI QdGetClumpBBox(QdClump* clump, QdVector* min, QdVector* max);
QdClump* QDAPI QdGetClumpLocalBBox(QdClump* clump, QdVector* min, QdVector* max);
QdClump* QDAPI QdSetClumpLocalBBox(QdClump* clump, const QdVector* a, const QdVector* b);
QdClump* QDAPI QdNormalizeClump(QdClump* clump);
QdClump* QDAPI QdForAllClumpsInHierarchy(QdClump* clump, QdClumpCallBack callback);
QdClump* QDAPI QdForAllClumpsInHierarchyInt(QdClump* clump, QdClumpCallBackInt callback, int value);
QdClump* QDAPI QdForAllClumpsInHierarchyLong(QdClump* clump, QdClumpCallBackLong callback, long value);
QdClump* QDAPI QdForAllClumpsInHierarchyReal(QdClump* clump, QdClumpCallBackReal callback, float value);
QdClump* QDAPI QdForAllClumpsInHierarchyPointer(QdClump* clump, QdClumpCallBackPointer callback, void* value);
QdClump* QDAPI QdFindClump(QdClump* clump, QdClumpPredicate predicate);
QdClump* QDAPI QdFindClumpInt(QdClump* clump, QdClumpPredicateInt predicate, int value);
QdClump* QDAPI QdFindClumpLong(QdClump* clump, QdClumpPredicateLong predicate, long value);
QdClump* QDAPI QdFindClumpReal(QdClump* clump, QdClumpPredicateReal predicate, float value);
QdClump* QDAPI QdFindClumpPointer(QdClump* clump, QdClumpPredicatePointer predicate, void* value);
QdClump* QDAPI QdFindTaggedClump(QdClump* clump, int tag);
QdPolygonRecord* QDAPI QdFindTaggedPolygon(QdClump* clump, int tag);

/* Clump hints (QD_HINT_*), caller-given polygon orders, screen extents */
QdClump* QDAPI QdSetClumpHints(QdClump* clump, int hints);
QdClump* QDAPI QdAddHintToClump(QdClump* clump, int hints);
QdClump* QDAPI QdRemoveHintFromClump(QdClump* clump, int hints);
int QDAPI QdGetClumpHints(const QdClump* clump);
/* Entry i of the order is the drawing-list polygon at indices[i]. */
QdClumpOrder* QDAPI QdCreateClumpOrder(QdClump* clump, const int* indices);
/* The previous drawing list, now the caller's; NULL when the order does not fit. */
QdClumpOrder* QDAPI QdSetClumpOrder(QdClump* clump, QdClumpOrder* order);
void QDAPI QdDestroyClumpOrder(QdClumpOrder* order);
QdClump* QDAPI QdGetClumpViewportRect(QdClump* clump, QdCamera* camera, int* x, int* y, int* width, int* height);

/* What picking found under a pixel. */
typedef struct QdPickResult {
    int32_t picked;
    QdClump* clump;
    QdPolygonRecord* polygon; /* the polygon as the API created it */
    int32_t vertexIndex;      /* the polygon's vertex nearest to the pixel */
    int32_t distance;         /* squared, in whole pixels */
    QdVector hitPoint;        /* world space */
} QdPickResult;
QdPickResult* QDAPI QdPickClump(QdClump* clump, int x, int y, QdCamera* camera, QdPickResult* result);

/* Lights (types QD_LIGHT_*, states QD_LIGHT_OFF and QD_LIGHT_ON) */
typedef QdLight*(QDAPI* QdLightCallBack)(QdLight* light);
typedef QdLight*(QDAPI* QdLightCallBackInt)(QdLight* light, int value);
typedef QdLight*(QDAPI* QdLightCallBackLong)(QdLight* light, long value);
typedef QdLight*(QDAPI* QdLightCallBackReal)(QdLight* light, float value);
typedef QdLight*(QDAPI* QdLightCallBackPointer)(QdLight* light, void* value);
QdLight* QDAPI QdCreateLight(int type, float x, float y, float z, float brightness);
int QDAPI QdDestroyLight(QdLight* light);
QdLight* QDAPI QdDuplicateLight(QdLight* light);
int QDAPI QdGetLightType(const QdLight* light);
QdLight* QDAPI QdSetLightState(QdLight* light, int state);
int QDAPI QdGetLightState(const QdLight* light);
QdLight* QDAPI QdSetLightVector(QdLight* light, float x, float y, float z);
QdVector* QDAPI QdGetLightVector(const QdLight* light, QdVector* out);
QdLight* QDAPI QdSetLightPosition(QdLight* light, float x, float y, float z);
QdVector* QDAPI QdGetLightPosition(const QdLight* light, QdVector* out);
QdLight* QDAPI QdSetLightConeAngle(QdLight* light, float degrees);
float QDAPI QdGetLightConeAngle(const QdLight* light);
QdLight* QDAPI QdSetLightColor(QdLight* light, float r, float g, float b);
QdLight* QDAPI QdSetLightColorStruct(QdLight* light, const QdRGB* colour);
QdRGB* QDAPI QdGetLightColor(const QdLight* light, QdRGB* out);
QdLight* QDAPI QdSetLightBrightness(QdLight* light, float brightness);
float QDAPI QdGetLightBrightness(const QdLight* light);
QdLight* QDAPI QdSetLightRadius(QdLight* light, float radius);
float QDAPI QdGetLightRadius(const QdLight* light);
QdMatrix* QDAPI QdGetLightLTM(const QdLight* light, QdMatrix* out);
QdLight* QDAPI QdTransformLight(QdLight* light, const QdMatrix* matrix, int combine);
QdLight* QDAPI QdSetLightData(QdLight* light, intptr_t data);
intptr_t QDAPI QdGetLightData(const QdLight* light);
QdScene* QDAPI QdGetLightOwner(const QdLight* light);
QdScene* QDAPI QdAddLightToScene(QdScene* scene, QdLight* light);
QdLight* QDAPI QdRemoveLightFromScene(QdLight* light);

/* Depth cue, forwarded to the device */
intptr_t QDAPI QdCreateDepthCueColor(float r, float g, float b);
intptr_t QDAPI QdCreateDepthCueColorStruct(const QdRGB* colour);
int QDAPI QdDestroyDepthCueColor(intptr_t handle);
int QDAPI QdSetDepthCueColor(intptr_t handle);
int QDAPI QdSetDepthCueDistance(float distance);
float QDAPI QdGetDepthCueDistance(void);
int QDAPI QdSetDepthCueType(int type);
int QDAPI QdGetDepthCueType(void);

/* Scenes: every clump and light belongs to one; new ones go to the default scene. */
QdScene* QDAPI QdCreateScene(void);
int QDAPI QdDestroyScene(QdScene* scene);
QdScene* QDAPI QdDefaultScene(void);
QdScene* QDAPI QdGetClumpOwner(const QdClump* clump);
QdScene* QDAPI QdAddClumpToScene(QdScene* scene, QdClump* clump);
QdClump* QDAPI QdRemoveClumpFromScene(QdClump* clump);
int QDAPI QdGetSceneNumClumps(QdScene* scene);
int QDAPI QdGetSceneNumLights(const QdScene* scene);
QdScene* QDAPI QdForAllClumpsInScene(QdScene* scene, QdClumpCallBack callback);
QdScene* QDAPI QdForAllClumpsInSceneInt(QdScene* scene, QdClumpCallBackInt callback, int value);
QdScene* QDAPI QdForAllClumpsInSceneLong(QdScene* scene, QdClumpCallBackLong callback, long value);
QdScene* QDAPI QdForAllClumpsInSceneReal(QdScene* scene, QdClumpCallBackReal callback, float value);
QdScene* QDAPI QdForAllClumpsInScenePointer(QdScene* scene, QdClumpCallBackPointer callback, void* value);
QdScene* QDAPI QdForAllLightsInScene(QdScene* scene, QdLightCallBack callback);
QdScene* QDAPI QdForAllLightsInSceneInt(QdScene* scene, QdLightCallBackInt callback, int value);
QdScene* QDAPI QdForAllLightsInSceneLong(QdScene* scene, QdLightCallBackLong callback, long value);
QdScene* QDAPI QdForAllLightsInSceneReal(QdScene* scene, QdLightCallBackReal callback, float value);
QdScene* QDAPI QdForAllLightsInScenePointer(QdScene* scene, QdLightCallBackPointer callback, void* value);
intptr_t QDAPI QdGetSceneData(const QdScene* scene);
QdScene* QDAPI QdSetSceneData(QdScene* scene, intptr_t data);
/* Draws the scene through the current camera, back to front. */
QdScene* QDAPI QdRenderScene(QdScene* scene);
QdPickResult* QDAPI QdPickScene(QdScene* scene, int x, int y, QdCamera* camera, QdPickResult* result);

/* Rasters (QdRasterInfo in qddevice.h) */
typedef struct QdRasterInfo QdRasterInfo;
QdRaster* QDAPI QdCreateRaster(int width, int height);
QdRaster* QDAPI QdCreateUserRaster(int width, int height, int stride, void* pixels);
int QDAPI QdSetUserRasterParameters(QdRaster* raster, int stride, void* pixels);
QdRaster* QDAPI QdDuplicateRaster(QdRaster* raster);
int QDAPI QdDestroyRaster(QdRaster* raster);
void* QDAPI QdGetRasterPixels(QdRaster* raster);
QdRaster* QDAPI QdReleaseRasterPixels(QdRaster* raster);
int QDAPI QdGetRasterWidth(const QdRaster* raster);
int QDAPI QdGetRasterHeight(const QdRaster* raster);
int QDAPI QdGetRasterDepth(const QdRaster* raster);
int QDAPI QdGetRasterStride(const QdRaster* raster);
QdRaster* QDAPI QdSetRasterData(QdRaster* raster, intptr_t data);
intptr_t QDAPI QdGetRasterData(const QdRaster* raster);
QdRaster* QDAPI QdGetRasterInfo(QdRaster* raster, QdRasterInfo* out);
QdRaster* QDAPI QdBitmapRaster(void* bitmap, int flags);

/* Cameras (a NULL camera or out pointer is error 1). Viewport and tiles are
   in pixels; projections QD_PROJECTION_*, z states QD_Z_STATE_*. */
typedef struct QdPaletteEntry QdPaletteEntry;
/* Receives the shown rectangles of a camera on a user raster. */
typedef void(QDAPI* QdShowFunction)(QdCamera* camera, const QdRect* rect);
QdCamera* QDAPI QdCreateCamera(int width, int height, QdRaster* raster);
int QDAPI QdDestroyCamera(QdCamera* camera);
QdCamera* QDAPI QdDuplicateCamera(QdCamera* camera, QdRaster* raster);
QdCamera* QDAPI QdResetCamera(QdCamera* camera);
QdCamera* QDAPI QdSetCameraViewport(QdCamera* camera, int x, int y, int width, int height);
QdCamera* QDAPI QdGetCameraViewport(QdCamera* camera, int* x, int* y, int* width, int* height);
QdCamera* QDAPI QdSetCameraRenderOffset(QdCamera* camera, int x, int y);
QdCamera* QDAPI QdGetCameraRenderOffset(QdCamera* camera, int* x, int* y);
QdCamera* QDAPI QdSetCameraViewwindow(QdCamera* camera, float width, float height);
QdCamera* QDAPI QdGetCameraViewwindow(QdCamera* camera, float* width, float* height);
QdCamera* QDAPI QdSetCameraViewOffset(QdCamera* camera, float x, float y);
QdVector* QDAPI QdGetCameraViewOffset(QdCamera* camera, QdVector* out);
QdCamera* QDAPI QdSetCameraNearClipping(QdCamera* camera, float distance);
float QDAPI QdGetCameraNearClipping(QdCamera* camera);
QdCamera* QDAPI QdSetCameraFarClipping(QdCamera* camera, float distance);
float QDAPI QdGetCameraFarClipping(QdCamera* camera);
QdCamera* QDAPI QdSetCameraZState(QdCamera* camera, int state);
int QDAPI QdGetCameraZState(QdCamera* camera);
float QDAPI QdGetCameraZNear(QdCamera* camera);
float QDAPI QdGetCameraZFar(QdCamera* camera);
QdCamera* QDAPI QdSetCameraProjection(QdCamera* camera, int projection);
int QDAPI QdGetCameraProjection(QdCamera* camera);
QdCamera* QDAPI QdSetCameraBackColor(QdCamera* camera, float r, float g, float b);
QdCamera* QDAPI QdSetCameraBackColorStruct(QdCamera* camera, const QdRGB* colour);
QdRGB* QDAPI QdGetCameraBackColor(QdCamera* camera, QdRGB* out);
QdCamera* QDAPI QdSetCameraBackdrop(QdCamera* camera, QdRaster* backdrop);
QdRaster* QDAPI QdGetCameraBackdrop(QdCamera* camera);
QdCamera* QDAPI QdSetCameraBackdropOffset(QdCamera* camera, int x, int y);
QdCamera* QDAPI QdGetCameraBackdropOffset(QdCamera* camera, int* x, int* y);
QdCamera* QDAPI QdSetCameraBackdropViewportRect(QdCamera* camera, int x, int y, int width, int height);
QdCamera* QDAPI QdGetCameraBackdropViewportRect(QdCamera* camera, int* x, int* y, int* width, int* height);
QdCamera* QDAPI QdSetCameraData(QdCamera* camera, intptr_t data);
intptr_t QDAPI QdGetCameraData(QdCamera* camera);
QdCamera* QDAPI QdSetCameraPosition(QdCamera* camera, float x, float y, float z);
QdVector* QDAPI QdGetCameraPosition(QdCamera* camera, QdVector* out);
QdCamera* QDAPI QdSetCameraLookAt(QdCamera* camera, float x, float y, float z);
QdVector* QDAPI QdGetCameraLookAt(QdCamera* camera, QdVector* out);
QdCamera* QDAPI QdSetCameraLookUp(QdCamera* camera, float x, float y, float z);
QdVector* QDAPI QdGetCameraLookUp(QdCamera* camera, QdVector* out);
QdVector* QDAPI QdGetCameraLookRight(QdCamera* camera, QdVector* out);
QdCamera* QDAPI QdPointCamera(QdCamera* camera, float x, float y, float z);
QdCamera* QDAPI QdPanCamera(QdCamera* camera, float degrees);
QdCamera* QDAPI QdTiltCamera(QdCamera* camera, float degrees);
QdCamera* QDAPI QdRevolveCamera(QdCamera* camera, float degrees);
QdCamera* QDAPI QdVCMoveCamera(QdCamera* camera, float x, float y, float z);
QdCamera* QDAPI QdWCMoveCamera(QdCamera* camera, float x, float y, float z);
QdCamera* QDAPI QdTransformCamera(QdCamera* camera, const QdMatrix* matrix, int combine);
QdCamera* QDAPI QdTransformCameraOrientation(QdCamera* camera, const QdMatrix* matrix);
QdMatrix* QDAPI QdGetCameraLTM(QdCamera* camera, QdMatrix* out);
QdRaster* QDAPI QdGetCameraRaster(QdCamera* camera);
QdRaster* QDAPI QdGetCameraImage(QdCamera* camera);
QdRaster* QDAPI QdGetCameraZRaster(QdCamera* camera);
QdCamera* QDAPI QdDamageCameraViewport(QdCamera* camera, int x, int y, int width, int height);
QdCamera* QDAPI QdUndamageCameraViewport(QdCamera* camera, int x, int y, int width, int height);
QdCamera* QDAPI QdInvalidateCameraViewport(QdCamera* camera);
QdCamera* QDAPI QdClearCameraViewport(QdCamera* camera);
/* On a user raster the argument is a QdShowFunction. */
QdCamera* QDAPI QdShowCameraImage(QdCamera* camera, void* argument);
QdCamera* QDAPI QdBeginCameraUpdate(QdCamera* camera, void* argument);
QdCamera* QDAPI QdEndCameraUpdate(QdCamera* camera);
/* Entries first .. first + count - 1 of the device's 256. */
int QDAPI QdSetPaletteEntries(int first, int count, const QdPaletteEntry* entries);
QdPaletteEntry* QDAPI QdGetPaletteEntries(int first, int count, QdPaletteEntry* entries);

/* Vertex access of built clumps (API indices: 1 .. n vertices, -7 .. 0 the
   box corners). Moving vertices makes the clump editable. */
QdVector* QDAPI QdGetClumpVertex(QdClump* clump, int index, QdVector* out);
QdClump* QDAPI QdSetClumpVertex(QdClump* clump, int index, const QdVector* position);
QdClump* QDAPI QdSetClumpVertices(QdClump* clump, const int* indices, const QdVector* positions, int count);
QdVector* QDAPI QdGetClumpVertexNormal(QdClump* clump, int index, QdVector* out);
QdClump* QDAPI QdSetClumpVertexNormal(QdClump* clump, int index, const QdVector* normal);
QdClump* QDAPI QdCalculateClumpVertexNormal(QdClump* clump, int index);
/* Whole pixels of the viewport; *visible 0 (x and y untouched) when the
   vertex falls outside the viewport or the near .. far range. */
int QDAPI QdGetClumpVertexViewportPosition(QdClump* clump, int index, QdCamera* camera, int* x, int* y,
                                           int* visible);

/* Axis alignment (QD_AXIS_*): an aligned clump turns towards the camera
   whenever it is drawn, picked or measured. A sprite is a textured unit
   square that always faces the camera. */
enum { QD_AXIS_NONE = 1, QD_AXIS_Z_ORIENT_X = 2, QD_AXIS_Z_ORIENT_Y = 3, QD_AXIS_XYZ = 4 };
QdClump* QDAPI QdSetClumpAxisAlignment(QdClump* clump, int mode);
int QDAPI QdGetClumpAxisAlignment(const QdClump* clump);
QdClump* QDAPI QdCreateSprite(QdTexture* texture);

/* User-draws: callbacks that draw into the camera's image over a rectangle
   placed against their clump (QD_USERDRAW_*), called when the camera update
   ends. Alignments QD_ALIGN_*: without left or right centred across,
   without top or bottom centred down. */
typedef struct QdUserDraw QdUserDraw;
typedef QdUserDraw*(QDAPI* QdUserDrawCallBack)(QdUserDraw* userDraw, QdRaster* image, const QdRect* rect,
                                               intptr_t data);
typedef QdUserDraw*(QDAPI* QdUserDrawIterCallBack)(QdUserDraw* userDraw);
typedef QdUserDraw*(QDAPI* QdUserDrawIterCallBackInt)(QdUserDraw* userDraw, int value);
typedef QdUserDraw*(QDAPI* QdUserDrawIterCallBackLong)(QdUserDraw* userDraw, long value);
typedef QdUserDraw*(QDAPI* QdUserDrawIterCallBackReal)(QdUserDraw* userDraw, float value);
typedef QdUserDraw*(QDAPI* QdUserDrawIterCallBackPointer)(QdUserDraw* userDraw, void* value);
enum { QD_USERDRAW_ORIGIN = 1, QD_USERDRAW_VERTEX = 2, QD_USERDRAW_RECTANGLE = 3, QD_USERDRAW_VIEWPORT = 4 };
enum { QD_ALIGN_TOP = 1, QD_ALIGN_BOTTOM = 2, QD_ALIGN_LEFT = 4, QD_ALIGN_RIGHT = 8 };
QdUserDraw* QDAPI QdCreateUserDraw(int type, int alignment, int offsetX, int offsetY, int width, int height,
                                   QdUserDrawCallBack callback);
int QDAPI QdDestroyUserDraw(QdUserDraw* userDraw);
QdUserDraw* QDAPI QdDuplicateUserDraw(QdUserDraw* userDraw);
QdClump* QDAPI QdAddUserDrawToClump(QdClump* clump, QdUserDraw* userDraw);
QdUserDraw* QDAPI QdRemoveUserDrawFromClump(QdUserDraw* userDraw);
QdClump* QDAPI QdGetUserDrawOwner(const QdUserDraw* userDraw);
int QDAPI QdGetUserDrawType(const QdUserDraw* userDraw);
int QDAPI QdGetUserDrawAlignment(const QdUserDraw* userDraw);
QdUserDrawCallBack QDAPI QdGetUserDrawCallback(const QdUserDraw* userDraw);
intptr_t QDAPI QdGetUserDrawData(const QdUserDraw* userDraw);
QdUserDraw* QDAPI QdGetUserDrawOffset(QdUserDraw* userDraw, int* x, int* y);
QdUserDraw* QDAPI QdGetUserDrawSize(QdUserDraw* userDraw, int* width, int* height);
QdUserDraw* QDAPI QdSetUserDrawOffset(QdUserDraw* userDraw, int x, int y);
QdUserDraw* QDAPI QdSetUserDrawSize(QdUserDraw* userDraw, int width, int height);
QdUserDraw* QDAPI QdSetUserDrawData(QdUserDraw* userDraw, intptr_t value);
QdUserDraw* QDAPI QdSetUserDrawCallback(QdUserDraw* userDraw, QdUserDrawCallBack callback);
QdUserDraw* QDAPI QdSetUserDrawType(QdUserDraw* userDraw, int type);
QdUserDraw* QDAPI QdSetUserDrawAlignment(QdUserDraw* userDraw, int alignment);
int QDAPI QdGetUserDrawVertexIndex(const QdUserDraw* userDraw);
QdUserDraw* QDAPI QdSetUserDrawVertexIndex(QdUserDraw* userDraw, int index);
int QDAPI QdGetUserDrawParentAlignment(const QdUserDraw* userDraw);
QdUserDraw* QDAPI QdSetUserDrawParentAlignment(QdUserDraw* userDraw, int alignment);
int QDAPI QdGetClumpNumUserDraws(const QdClump* clump);
QdClump* QDAPI QdForAllUserDrawsInClump(QdClump* clump, QdUserDrawIterCallBack callback);
QdClump* QDAPI QdForAllUserDrawsInClumpInt(QdClump* clump, QdUserDrawIterCallBackInt callback, int value);
QdClump* QDAPI QdForAllUserDrawsInClumpLong(QdClump* clump, QdUserDrawIterCallBackLong callback, long value);
QdClump* QDAPI QdForAllUserDrawsInClumpReal(QdClump* clump, QdUserDrawIterCallBackReal callback, float value);
QdClump* QDAPI QdForAllUserDrawsInClumpPointer(QdClump* clump, QdUserDrawIterCallBackPointer callback,
                                               void* value);

/* Immediate mode (the record QdImmediate is in qddevice.h). Kinds of
   immediate vertices: world space, screen space, or indices into the
   clump being drawn. */
typedef struct QdImmediate QdImmediate;
typedef struct QdVertexRecord QdVertexRecord;
typedef struct QdGlobals QdGlobals;
typedef void(QDAPI* QdImmediateCallBack)(QdGlobals* globals, QdClump* clump);
enum { QD_IMMEDIATE_WORLD = 0, QD_IMMEDIATE_SCREEN = 1, QD_IMMEDIATE_CLUMP = 2 };
QdImmediate* QDAPI QdSetupImmediateTriangle(QdImmediate* record);
QdImmediate* QDAPI QdSetupImmediateLine(QdImmediate* record);
/* The immediate matrix (the current camera's view matrix); with a rectangle
   the device clears z under it and z-buffered drawing is on. */
QdMatrix* QDAPI QdImmediateBegin(const QdRect* rect);
void QDAPI QdImmediateEnd(void);
int QDAPI QdSetImmediateZRange(float nearZ, float farZ);
int QDAPI QdRenderImmediateTriangle(QdImmediate* record);
int QDAPI QdRenderImmediateLine(QdImmediate* record);
/* From inside a clump's immediate callback: the clump's own polygons. */
int QDAPI QdRenderImmediateClump(void);
QdClump* QDAPI QdSetClumpImmediateCallBack(QdClump* clump, QdImmediateCallBack callback);
QdImmediateCallBack QDAPI QdGetClumpImmediateCallBack(const QdClump* clump);
QdVertexRecord* QDAPI QdGetClumpImmVertex(QdClump* clump, int index);
QdPolygonRecord* QDAPI QdGetClumpImmPolygon(QdClump* clump, int index);
QdVertexRecord* QDAPI QdImmVertexPixelSpace(QdVertexRecord* vertex);
int32_t QDAPI QdImmZBufferDepth(QdCamera* camera, float depth);

/* Stereo cameras: a main camera (the handle) and two eyes (QD_STEREO_*:
   plain, interlaced with the left eye on the lower or upper field, side by
   side with the left eye in the right or left half). */
enum {
    QD_STEREO_PLAIN = 1,
    QD_STEREO_INTERLACED_LEFT_LOWER = 2,
    QD_STEREO_INTERLACED_LEFT_UPPER = 3,
    QD_STEREO_SIDE_LEFT_RIGHT_HALF = 4,
    QD_STEREO_SIDE_RIGHT_RIGHT_HALF = 5
};
QdCamera* QDAPI QdCreateStereoCamera(int width, int height, QdRaster* raster);
int QDAPI QdDestroyStereoCamera(QdCamera* camera);
QdCamera* QDAPI QdGetLeftStereoCamera(QdCamera* camera);
QdCamera* QDAPI QdGetRightStereoCamera(QdCamera* camera);
QdCamera* QDAPI QdSetStereoCameraMode(QdCamera* camera, int mode);
int QDAPI QdGetStereoCameraMode(QdCamera* camera);
QdCamera* QDAPI QdSetStereoCameraEyeSeparation(QdCamera* camera, float separation);
float QDAPI QdGetStereoCameraEyeSeparation(QdCamera* camera);
QdCamera* QDAPI QdSetStereoCameraFocalDistance(QdCamera* camera, float distance);
float QDAPI QdGetStereoCameraFocalDistance(QdCamera* camera);
/* The window's client area gives the interlace parity (NULL: as at row 0). */
QdCamera* QDAPI QdBeginStereoCameraUpdate(QdCamera* camera, void* window);
QdCamera* QDAPI QdEndStereoCameraUpdate(QdCamera* camera);
QdCamera* QDAPI QdShowStereoCameraImage(QdCamera* camera, void* argument);
QdClump* QDAPI QdRenderStereoClump(QdClump* clump);
QdScene* QDAPI QdRenderStereoScene(QdScene* scene);
QdCamera* QDAPI QdClearStereoCameraViewport(QdCamera* camera);

/* Errors: one pending code per process; the first error wins. */
int QDAPI QdGetError(void);
int QDAPI QdGetInternalError(void);
int QDAPI QdSetUserError(void);


/* ---- Shape builder (modelling API), primitive solids and splines ---- */

/* Error codes of the modelling API and of splines. */
enum {
    QD_ERR_BAD_SPLINE_KIND = 16,
    QD_ERR_BAD_SPLINE_TYPE = 17,
    QD_ERR_PROTOTYPE_NOT_FOUND = 31,
    QD_ERR_MODEL_OPEN = 33,
    QD_ERR_NOTHING_OPEN = 34,
    QD_ERR_LEFT_OPEN = 35,
    QD_ERR_PROTOTYPE_IN_CLUMP = 36,
    QD_ERR_NO_MODEL = 37,
    QD_ERR_PROTOTYPE_UNFINISHED = 38,
    QD_ERR_NO_CLUMP_BUILT = 39
};

/* Material words the surface calls take: geometry sampling, light sampling,
   texture modes (QD_TEXTURE_MODE_*, within 0x17) and material modes
   (QD_MATERIAL_MODE_*, within 0xC0). */
enum {
    QD_GEOMETRY_POINTCLOUD = 1,
    QD_GEOMETRY_WIREFRAME = 2,
    QD_GEOMETRY_SOLID = 4
};
enum { QD_LIGHT_SAMPLING_FACET = 1, QD_LIGHT_SAMPLING_VERTEX = 2 };
enum {
    QD_TEXTURE_MODE_LIT = 0x01,
    QD_TEXTURE_MODE_FORESHORTEN = 0x02,
    QD_TEXTURE_MODE_FILTER = 0x04,
    QD_TEXTURE_MODE_TRILINEAR = 0x10
};
enum { QD_MATERIAL_MODE_DECAL = 0x40, QD_MATERIAL_MODE_DOUBLE = 0x80 };

/* Models and clump blocks. Vertices and polygons go into the innermost open
   block, placed by the current transformation matrix (CTM); the calls that
   need a block fail with QD_ERR_NO_CLUMP_BUILT outside one. Vertex indices
   are 1-based within the block. */
int QDAPI QdModelBegin(void);
int QDAPI QdModelEnd(void);
int QDAPI QdClumpBegin(void);
QdClump* QDAPI QdClumpEnd(QdClump** clump);
int QDAPI QdProtoBegin(const char* name);
int QDAPI QdProtoEnd(void);
int QDAPI QdProtoInstance(const char* name);
int QDAPI QdProtoInstanceGeometry(const char* name);
int QDAPI QdInclude(QdClump* clump);
int QDAPI QdIncludeGeometry(QdClump* clump);
int QDAPI QdVertex(float x, float y, float z);
/* uv: two floats or NULL; normal or NULL. */
int QDAPI QdVertexExt(float x, float y, float z, const float* uv, const QdVector* normal);
int QDAPI QdPolygon(int count, const int* indices);
int QDAPI QdPolygonExt(int count, const int* indices, int tag);
int QDAPI QdTriangle(int i1, int i2, int i3);
int QDAPI QdTriangleExt(int i1, int i2, int i3, int tag);
int QDAPI QdQuad(int i1, int i2, int i3, int i4);
int QDAPI QdQuadExt(int i1, int i2, int i3, int i4, int tag);
int QDAPI QdSetTag(int tag);
int QDAPI QdSetHints(int hints);
int QDAPI QdAddHint(int hints);
int QDAPI QdRemoveHint(int hints);
int QDAPI QdSetAxisAlignment(int mode);

/* The CTM and the joint transform (rotations in degrees about an axis that
   need not be unit length). */
int QDAPI QdTransformBegin(void);
int QDAPI QdTransformEnd(void);
int QDAPI QdTranslateCTM(float x, float y, float z);
int QDAPI QdScaleCTM(float x, float y, float z);
int QDAPI QdRotateCTM(float ax, float ay, float az, float degrees);
int QDAPI QdIdentityCTM(void);
int QDAPI QdTransformCTM(const QdMatrix* matrix);
int QDAPI QdJointTransformBegin(void);
int QDAPI QdJointTransformEnd(void);
int QDAPI QdRotateJointTM(float ax, float ay, float az, float degrees);
int QDAPI QdIdentityJointTM(void);
int QDAPI QdTransformJointTM(const QdMatrix* matrix);

/* The current material of new polygons. */
int QDAPI QdMaterialBegin(void);
int QDAPI QdMaterialEnd(void);
int QDAPI QdSetSurfaceColor(float r, float g, float b);
int QDAPI QdSetSurfaceAmbient(float value);
int QDAPI QdSetSurfaceAmbientRGB(float r, float g, float b);
int QDAPI QdSetSurfaceDiffuse(float value);
int QDAPI QdSetSurfaceDiffuseRGB(float r, float g, float b);
int QDAPI QdSetSurfaceSpecular(float value);
int QDAPI QdSetSurfaceSpecularRGB(float r, float g, float b);
int QDAPI QdSetSurface(float ambient, float diffuse, float specular);
int QDAPI QdSetSurfaceGeometrySampling(int sampling);
int QDAPI QdSetSurfaceLightSampling(int sampling);
int QDAPI QdSetSurfaceOpacity(float opacity);
int QDAPI QdSetSurfaceTextureModes(int modes);
int QDAPI QdAddTextureModeToSurface(int modes);
int QDAPI QdRemoveTextureModeFromSurface(int modes);
int QDAPI QdSetSurfaceMaterialModes(int modes);
int QDAPI QdAddMaterialModeToSurface(int modes);
int QDAPI QdRemoveMaterialModeFromSurface(int modes);
/* A named texture (NULL removes it), optionally masked by an image file. */
int QDAPI QdSetSurfaceTexture(const char* name);
int QDAPI QdSetSurfaceTextureExt(const char* name, const char* maskName);

/* Primitive solids added to the innermost open block, placed by the CTM.
   Rings run about +y; a negative radius turns the faces inwards. */
int QDAPI QdBlock(float width, float height, float depth);
int QDAPI QdCylinder(float height, float radius1, float radius2, int sides);
int QDAPI QdCone(float height, float radius, int sides);
int QDAPI QdDisc(float offset, float radius, int sides);
int QDAPI QdSphere(float radius, int level);
int QDAPI QdHemisphere(float radius, int level);

/* Splines: interpolating cubic curves through at least four points, open
   (first to last point) or closed; t runs 0 .. 1, uniformly or eased in and
   out. Point indices are 1-based. */
typedef struct QdSpline QdSpline;
enum { QD_SPLINE_OPEN = 1, QD_SPLINE_CLOSED = 2 };
enum { QD_SPLINE_UNIFORM = 1, QD_SPLINE_EASED = 2 };
QdSpline* QDAPI QdCreateSpline(int count, int type, const QdVector* points);
int QDAPI QdDestroySpline(QdSpline* spline);
QdSpline* QDAPI QdDuplicateSpline(const QdSpline* spline);
int QDAPI QdGetSplineNumPoints(const QdSpline* spline);
QdVector* QDAPI QdGetSplinePoint(const QdSpline* spline, int index, QdVector* out);
QdSpline* QDAPI QdSetSplinePoint(QdSpline* spline, int index, const QdVector* point);
QdVector* QDAPI QdSplinePoint(const QdSpline* spline, int kind, float t, QdVector* position, QdVector* tangent);
/* The frame at t (rows right, up, at, position); returns the curvature
   length |second derivative x unit tangent|, 0 on error. */
float QDAPI QdSplineTransform(const QdSpline* spline, int kind, float t, const QdVector* up, QdMatrix* out);
QdSpline* QDAPI QdSetSplineData(QdSpline* spline, intptr_t data);
intptr_t QDAPI QdGetSplineData(const QdSpline* spline);

/* ---- end of shape builder, primitive solids and splines ---- */

/* ---- Files, image reading, textures and texture dictionaries ---- */

/* Error codes of files, images and textures. */
enum {
    QD_ERR_PATH_TOO_LONG = 9,
    QD_ERR_READ = 10,
    QD_ERR_CLOSE = 12,
    QD_ERR_FILE_NOT_FOUND = 13,
    QD_ERR_OPEN = 14,
    QD_ERR_BAD_FRAME = 20,
    QD_ERR_BAD_FRAME_STEP = 21,
    QD_ERR_BAD_TEXTURE_WIDTH = 22,
    QD_ERR_BAD_TEXTURE_HEIGHT = 23,
    QD_ERR_BAD_TEXTURE_DEPTH = 24,
    QD_ERR_BASE_DICTIONARY = 34,
    QD_ERR_IMAGE_NOT_FOUND = 43,
    QD_ERR_BAD_SETTING = 46,
    QD_ERR_BAD_SEARCH_MODE = 47,
    QD_ERR_BAD_DITHERING = 62,
    QD_ERR_UNSUPPORTED_IMAGE = 70,
    QD_ERR_NO_MIPMAPS = 95,
    QD_ERR_MIPMAP_BUILD = 98,
    QD_ERR_NAME_IN_USE = 105,
    QD_ERR_NOT_IN_DICTIONARY = 106,
    QD_ERR_BAD_WORD_SIZE = 108
};

/* Texture read flags (QdReadRaster; the library's own word for textures). */
enum {
    QD_READ_DITHER_AUTO = 0x01,
    QD_READ_DITHER_ALWAYS = 0x02,
    QD_READ_FIT = 0x04,
    QD_READ_KEEP_INDICES = 0x08,
    QD_READ_GAMMA = 0x10,
    QD_READ_OWN_PALETTE = 0x20,
    QD_READ_MIPMAPS = 0x40
};
#define QD_READ_DEFAULT_FLAGS 0x15

/* Settings of QdSetTexture...: colour matching, on/off settings, dithering,
   dictionary search modes. */
enum { QD_COLOR_MATCHING_KEEP_INDICES = 1, QD_COLOR_MATCHING_MATCH = 2 };
enum { QD_SETTING_OFF = 1, QD_SETTING_ON = 2 };
enum { QD_DITHERING_ON = 1, QD_DITHERING_OFF = 2, QD_DITHERING_AUTO = 3 };
enum { QD_DICT_SEARCH_TOP = 1, QD_DICT_SEARCH_ALL = 2 };

/* Files through the run-time library's streams */
FILE* QDAPI QdFopen(const char* name, const char* mode);
int QDAPI QdFclose(FILE* stream);
size_t QDAPI QdFread(void* buffer, size_t size, size_t count, FILE* stream);
size_t QDAPI QdFwrite(const void* buffer, size_t size, size_t count, FILE* stream);

/* Rasters read from BMP and Sun raster files found on the shape path. */
QdRaster* QDAPI QdReadRaster(const char* fileName, int flags);
QdRaster* QDAPI QdReadMaskRaster(const char* fileName);

/* Textures: a raster of the device's texture width holding square frames,
   with an optional raster of packed mipmaps. */
typedef QdTexture*(QDAPI* QdTextureCallBack)(QdTexture* texture);
typedef QdTexture*(QDAPI* QdTextureCallBackInt)(QdTexture* texture, int value);
typedef QdTexture*(QDAPI* QdTextureCallBackLong)(QdTexture* texture, long value);
typedef QdTexture*(QDAPI* QdTextureCallBackReal)(QdTexture* texture, float value);
typedef QdTexture*(QDAPI* QdTextureCallBackPointer)(QdTexture* texture, void* value);
QdTexture* QDAPI QdCreateTexture(QdRaster* raster);
QdTexture* QDAPI QdReadTexture(const char* fileName);
int QDAPI QdDestroyTexture(QdTexture* texture);
QdTexture* QDAPI QdSetTextureRaster(QdTexture* texture, QdRaster* raster);
QdTexture* QDAPI QdSetTextureMipmapRaster(QdTexture* texture, QdRaster* mipmapRaster);
QdRaster* QDAPI QdGetTextureRaster(const QdTexture* texture);
QdRaster* QDAPI QdGetTextureMipmapRaster(const QdTexture* texture);
QdTexture* QDAPI QdSetTextureFrame(QdTexture* texture, int frame);
int QDAPI QdGetTextureFrame(const QdTexture* texture);
int QDAPI QdGetTextureNumFrames(const QdTexture* texture);
QdTexture* QDAPI QdTextureNextFrame(QdTexture* texture);
QdTexture* QDAPI QdSetTextureFrameStep(QdTexture* texture, int step);
int QDAPI QdGetTextureFrameStep(const QdTexture* texture);
QdTexture* QDAPI QdSetTextureData(QdTexture* texture, intptr_t data);
intptr_t QDAPI QdGetTextureData(const QdTexture* texture);
QdTexture* QDAPI QdMaskTexture(QdTexture* texture, QdRaster* maskRaster);
/* Texture coordinates: reals 0 .. 32 of the clump's 1-based vertices. */
QdClump* QDAPI QdSetClumpVertexUV(QdClump* clump, int vertexIndex, float u, float v);
float* QDAPI QdGetClumpVertexUV(QdClump* clump, int vertexIndex, float* out);
QdPolygonRecord* QDAPI QdSetPolygonUV(QdPolygonRecord* polygon, const float* uv);
float* QDAPI QdGetPolygonUV(QdPolygonRecord* polygon, float* out);
QdClump* QDAPI QdCubicTexturizeClump(QdClump* clump);
QdClump* QDAPI QdSphericalTexturizeClump(QdClump* clump);
QdClump* QDAPI QdEnvMapClump(QdClump* clump);

/* Texture dictionaries: named textures, read once and shared. */
int QDAPI QdTextureDictBegin(void);
int QDAPI QdTextureDictEnd(void);
QdTexture* QDAPI QdAddTextureToDict(const char* name, QdTexture* texture);
QdTexture* QDAPI QdFindNamedTexture(const char* name);
QdTexture* QDAPI QdGetNamedTexture(const char* name);
QdTexture* QDAPI QdReadNamedTexture(const char* name);
char* QDAPI QdGetTextureName(const QdTexture* texture, char* buffer, int size);
int QDAPI QdGetNumNamedTextures(void);
int QDAPI QdForAllNamedTextures(QdTextureCallBack callback);
int QDAPI QdForAllNamedTexturesInt(QdTextureCallBackInt callback, int value);
int QDAPI QdForAllNamedTexturesLong(QdTextureCallBackLong callback, long value);
int QDAPI QdForAllNamedTexturesReal(QdTextureCallBackReal callback, float value);
int QDAPI QdForAllNamedTexturesPointer(QdTextureCallBackPointer callback, void* value);
int QDAPI QdSetTextureDictSearchMode(int mode);
int QDAPI QdGetTextureDictSearchMode(void);
/* Read settings (also exported as _Name@4 and _Name@0 for the four colour
   matching and own-palette functions). */
int QDAPI QdSetTextureColorMatching(int type);
int QDAPI QdGetTextureColorMatching(void);
int QDAPI QdSetTextureOwnPalette(int type);
int QDAPI QdGetTextureOwnPalette(void);
int QDAPI QdSetTextureGammaCorrection(int state);
int QDAPI QdGetTextureGammaCorrection(void);
int QDAPI QdSetTextureMipmapState(int state);
int QDAPI QdGetTextureMipmapState(void);
int QDAPI QdSetTextureDithering(int dithering);
int QDAPI QdGetTextureDithering(void);

/* ---- end of files, image reading, textures and texture dictionaries ---- */

/* ---- Shape scripts: reading and writing ---- */

/* Error codes of shape scripts. */
enum {
    QD_ERR_SCRIPT_KEYWORD = 4,        /* unknown keyword or option word */
    QD_ERR_SCRIPT_ARGUMENT = 5,       /* missing or malformed argument, or the end before the script finished */
    QD_ERR_SCRIPT_WRITE = 6,
    QD_ERR_SCRIPT_GEOMETRY_SAMPLING = 28,
    QD_ERR_SCRIPT_LIGHT_SAMPLING = 30,
    QD_ERR_SCRIPT_NO_CLUMP = 40,      /* the script finished without a clump */
    QD_ERR_SCRIPT_FEW_SIDES = 41,
    QD_ERR_SCRIPT_MANY_SIDES = 42,
    QD_ERR_SCRIPT_TOO_DEEP = 64, /* includes or open blocks past their limits below */
    QD_ERR_SCRIPT_TRACE_WORD = 53,
    QD_ERR_SCRIPT_HINT_WORD = 54,
    QD_ERR_SCRIPT_ALIGNMENT_WORD = 55,
    QD_ERR_SCRIPT_TEXTURE_MODE_WORD = 58,
    QD_ERR_SCRIPT_NO_HINTS = 59,
    QD_ERR_SCRIPT_NO_TEXTURE_MODES = 60,
    QD_ERR_SCRIPT_DITHERING_WORD = 68,
    QD_ERR_SCRIPT_ON_OFF_WORD = 69,
    QD_ERR_SCRIPT_MATERIAL_MODE_WORD = 73,
    QD_ERR_SCRIPT_NO_MATERIAL_MODES = 74,
    QD_ERR_BAD_SCAN_FORMAT = 107
};
/* Sides of a polygon command at most. */
#define QD_SCRIPT_MAX_SIDES 256
/* Shape reads nested through include at most, and clump blocks open at once
   in one read with all its includes; beyond either the read fails (error 64). */
#define QD_SCRIPT_MAX_INCLUDE_DEPTH 16
#define QD_SCRIPT_MAX_OPEN_BLOCKS 256
/* Sides of a solid and levels of a sphere a script may ask for (more is
   error 11): beyond them a solid outgrows any model. */
#define QD_SCRIPT_MAX_SOLID_SIDES 8192
#define QD_SCRIPT_MAX_SPHERE_LEVEL 64
/* Vertices one read with all its includes and prototype instances may make
   (more is error 3). */
#define QD_SCRIPT_MAX_VERTICES 4194304

/* The clump a shape script found on the shape path builds, or NULL. */
QdClump* QDAPI QdReadShape(const char* name);
/* Writes the clump and its descendants as a shape script. */
int QDAPI QdWriteShape(const char* name, QdClump* clump);
/* The line at which the last QdReadShape that failed stopped (in the file
   where the failure arose); 0 after one that succeeded. */
int QDAPI QdGetShapeErrorLine(void);

/* ---- end of shape scripts ---- */
/* ---- Streams and chunk streams ---- */

/* Error codes of streams and chunk streams. A chunk read past the end of the
   chunk or stream that holds it is QD_ERR_STREAM_END, one whose values make
   no sense (or nest too deep) QD_ERR_CHUNK_UNREADABLE, one that lacks a
   sub-chunk or table entry it names QD_ERR_CHUNK_NOT_FOUND. */
enum {
    QD_ERR_STREAM_MODE = 86,
    QD_ERR_STREAM_TYPE = 87,
    QD_ERR_STREAM_END = 88,
    QD_ERR_CHUNK_UNREADABLE = 89,
    QD_ERR_CHUNK_NOT_FOUND = 90,
    QD_ERR_TEXTURE_UNNAMED = 93,
    QD_ERR_NAMED_TEXTURE_NOT_FOUND = 94
};

/* Stream types and modes of QdOpenStream. The argument is a FILE* the
   caller opened (and the stream closes), a file name, or a QdMemoryBlock. */
enum { QD_STREAM_FILE = 1, QD_STREAM_NAMED_FILE = 2, QD_STREAM_MEMORY = 3 };
enum { QD_STREAM_READ = 1, QD_STREAM_WRITE = 2, QD_STREAM_APPEND = 3 };
typedef struct QdStream QdStream;
/* Memory given to and handed back by memory streams: the data belongs to
   the library's memory functions (QdMalloc, QdFree). */
typedef struct QdMemoryBlock {
    void* data;
    int32_t length;
} QdMemoryBlock;

QdStream* QDAPI QdOpenStream(int type, int mode, void* argument);
int QDAPI QdCloseStream(QdStream* stream, QdMemoryBlock* out);
int QDAPI QdReadStream(QdStream* stream, void* destination, int count);
int QDAPI QdWriteStream(QdStream* stream, const void* source, int count);
/* Skips forward while reading. */
int QDAPI QdSeekStream(QdStream* stream, int count);
/* 32-bit words in big-endian order; the caller's words end unchanged. */
int QDAPI QdWriteStreamInt(QdStream* stream, int32_t* words, int count);
int QDAPI QdWriteStreamReal(QdStream* stream, const float* reals, int count);
int QDAPI QdReadStreamInt(QdStream* stream, int32_t* words, int count);
int QDAPI QdReadStreamReal(QdStream* stream, float* reals, int count);
/* The next big-endian word, 0 when it cannot be read. */
uint32_t QDAPI QdReadStreamChunkHeader(QdStream* stream);
int QDAPI QdWriteStreamChunkHeader(QdStream* stream, uint32_t type, uint32_t length);

/* Chunk types: four characters as a big-endian word. */
#define QD_CHUNK_ATOM 0x41544F4Du
#define QD_CHUNK_CAME 0x43414D45u
#define QD_CHUNK_CLUM 0x434C554Du
#define QD_CHUNK_DATA 0x44415441u
#define QD_CHUNK_LITE 0x4C495445u
#define QD_CHUNK_MALT 0x4D414C54u
#define QD_CHUNK_MATR 0x4D415452u
#define QD_CHUNK_MATX 0x4D415458u
#define QD_CHUNK_PALL 0x50414C4Cu
#define QD_CHUNK_PLST 0x504C5354u
#define QD_CHUNK_RALT 0x52414C54u
#define QD_CHUNK_RAST 0x52415354u
#define QD_CHUNK_RECT 0x52454354u
#define QD_CHUNK_SCEN 0x5343454Eu
#define QD_CHUNK_STNG 0x53544E47u
#define QD_CHUNK_STRT 0x53545254u
#define QD_CHUNK_TELT 0x54454C54u
#define QD_CHUNK_TEXU 0x54455855u
#define QD_CHUNK_V3D 0x56334420u
#define QD_CHUNK_VLST 0x564C5354u
/* The header before every chunk's payload: type and length words. */
#define QD_CHUNK_HEADER_BYTES 8

/* Flags of the object chunks: what optional data is stored. Without
   QD_CHUNK_TEXTURE_IMAGES textures travel by dictionary name only. */
enum {
    QD_CHUNK_NORMALS = 0x01,
    QD_CHUNK_UV = 0x02,
    QD_CHUNK_LIT_COLOURS = 0x04,
    QD_CHUNK_TEXTURE_IMAGES = 0x08,
    QD_CHUNK_TAGS = 0x10,
    QD_CHUNK_ALL = 0x1F
};

/* Chunk navigation; the type read leaves the stream at the length word. */
int QDAPI QdReadStreamChunkType(QdStream* stream, uint32_t* type);
int QDAPI QdSkipStreamChunk(QdStream* stream);
int QDAPI QdFindStreamChunk(QdStream* stream, uint32_t type);
/* One chunk as a library object (positioned at its length word). The last
   argument is the record size in bytes for QD_CHUNK_STRT, else the flags.
   Out receives a pointer for objects, strings and matrices; a QdVector,
   QdRect, 256 QdPaletteEntry, QdMemoryBlock or record for the others; the
   clump itself for QD_CHUNK_VLST and QD_CHUNK_PLST. */
int QDAPI QdReadStreamChunk(QdStream* stream, uint32_t type, void* out, int flagsOrSize);
int QDAPI QdWriteStreamChunk(QdStream* stream, uint32_t type, void* object, int flagsOrSize);
/* Total bytes the chunk takes, header included; 0 on failure. */
int QDAPI QdGetChunkSize(uint32_t type, void* object, int flagsOrSize);
/* The lookup tables of a clump or scene being read or written. */
int QDAPI _qdCollectChunkTables(void);
int QDAPI _qdFreeChunkTables(void);

/* ---- end of streams and chunk streams ---- */

#ifdef __cplusplus
}
#endif

#endif /* QDLIB_H */
