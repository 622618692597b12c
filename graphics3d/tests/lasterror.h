// The error a library call left pending, with the internal code behind 98.
#pragma once

#include "qdlib.h"

inline int lastError()
{
    const int code = QdGetError();
    return code == 98 ? QdGetInternalError() : code;
}
