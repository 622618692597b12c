// The one library globals record and the memory functions it carries.
#pragma once

#include "qddevice.h"

extern "C" QdGlobals _qdGlobals;

// The device record inside the globals.
inline QdDevice& _qdDevice() { return _qdGlobals.device; }

inline void* _qdAllocate(size_t size) { return _qdGlobals.allocate(size); }
inline void* _qdAllocateCleared(size_t size, size_t count) { return _qdGlobals.allocateCleared(size, count); }
inline void* _qdReallocate(void* block, size_t size) { return _qdGlobals.reallocate(block, size); }
inline void _qdFree(void* block) { _qdGlobals.free(block); }
// A copy of a text in the library's memory: NULL for NULL, and NULL with
// error 3 when there is no memory for it.
char* _qdCopyString(const char* text);

// Whether QdInitialize has run (and QdRelease not since).
bool _qdIsInitialised();
void _qdSetInitialised(bool initialised);

// Installs the run-time library's allocation functions.
void _qdInstallDefaultMemoryFunctions();
