// The process's one pending error and the iteration protocol built on it.
#pragma once

#include "qdlib.h"

// Public codes are capped at this value; the internal code keeps the rest.
inline constexpr int kQdMaxPublicError = 98;

// Error codes raised by the modules of this library.
enum QdErrorCode : int {
    QD_ERR_BAD_ARGUMENT = 1,
    QD_ERR_BAD_MODE = 2,
    QD_ERR_OUT_OF_MEMORY = 3,
    QD_ERR_DEGENERATE = 7,
    QD_ERR_OUT_OF_RANGE = 11,
    QD_ERR_DEVICE_ENTRY = 18,
    QD_ERR_STRIDE_CHANGE = 22,
    QD_ERR_BAD_INDEX = 25,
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
    QD_ERR_NO_DEVICE_NAME = 82,
    QD_ERR_NO_DEVICE_FITS = 83,
    QD_ERR_DEVICE_LIST = 84,
    QD_ERR_NOT_INITIALISED = 85,
    QD_ERR_NOT_USER_RASTER = 91,
    QD_ERR_NO_CURRENT_CAMERA = 92,
    QD_ERR_NO_Z_RASTER = 96,
    QD_ERR_MEMORY_FUNCTIONS = 97,
    QD_ERR_POLYGON_COUNT = 99,
    QD_ERR_NO_LIST_CAPACITY = 100,
    QD_ERR_BAD_RENDER_KIND = 103,
    QD_ERR_DEPTH_MISMATCH = 109,
    QD_ERR_TEXTURE_WITHOUT_RASTER = 110,
};

extern "C" {
// Makes `code` pending unless one already is; extra arguments are ignored.
int _qdSetError(int code, ...);
// As _qdSetError, returning the public (capped) value.
int _qdRestoreError(int code);
int _qdPeekError();
}
