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
int QDAPI QdOpenExt(const char* deviceParameter, void* startParameter, int optionCount, void* options);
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

/* Errors: one pending code per process; the first error wins. */
int QDAPI QdGetError(void);
int QDAPI QdGetInternalError(void);
int QDAPI QdSetUserError(void);

#ifdef __cplusplus
}
#endif

#endif /* QDLIB_H */
