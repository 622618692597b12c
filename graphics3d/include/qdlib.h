/* QDLIB: retained-mode 3D graphics library, flat C API.
   Every function returns the object (or a true value) on success and NULL or 0
   on failure, leaving the reason as the pending error (QdGetError). */
#ifndef QDLIB_H
#define QDLIB_H

#include <stddef.h>
#include <stdint.h>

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

/* Shape search path: mode 1 replaces, 2 prepends, 3 appends. The buffer of
   QdGetShapePath must hold 8,192 bytes. */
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

/* Errors: one pending code per process; the first error wins. */
int QDAPI QdGetError(void);
int QDAPI QdGetInternalError(void);
int QDAPI QdSetUserError(void);

#ifdef __cplusplus
}
#endif

#endif /* QDLIB_H */
