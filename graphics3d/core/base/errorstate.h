// The process's one pending error and the iteration protocol built on it.
#pragma once

#include "qdlib.h"

// Public codes are capped at this value; the internal code keeps the rest.
inline constexpr int kQdMaxPublicError = 98;

extern "C" {
// Makes `code` pending unless one already is; extra arguments are ignored.
int _qdSetError(int code, ...);
// As _qdSetError, returning the public (capped) value.
int _qdRestoreError(int code);
int _qdPeekError();
}

// The one argument check of the library: a NULL argument is error 1.
inline bool _qdCheckArgument(const void* p) { return p || (_qdSetError(QD_ERR_BAD_ARGUMENT), false); }
