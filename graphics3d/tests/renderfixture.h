// What the tests of renders, walks and their callbacks start from: the library on
// the recording display device (natively the recorder is registered first),
// and squares ahead of a camera at the origin, which looks down -z.
#pragma once

#include <gtest/gtest.h>

#include "qddevice.h"
#include "qdlib.h"
#ifndef _WIN32
#include "nativedevice.h"
#endif

// The device opened; a fatal failure when it cannot be.
inline void startOnRecordingDevice(QdDevice** opened = nullptr)
{
#ifndef _WIN32
    qddl::registerNativeRecorder();
#endif
    QdGetError();
    ASSERT_EQ(QdInitialize(nullptr), 1);
    QdDevice* device = QdOpenDisplayDevice("QDDLRecord", "depth=32");
    ASSERT_NE(device, nullptr);
    if (opened)
        *opened = device;
}

// What a callback may try that would stop the library under the walk
// calling it; test tables list them first, in this order.
enum class LibraryStop { close, release, stopDevice, closeDevice, openDevice };

// The call's result, 1 for success.
inline int stopLibrary(LibraryStop stop, QdDevice* device)
{
    switch (stop) {
    case LibraryStop::close:
        return QdClose();
    case LibraryStop::release:
        return QdRelease();
    case LibraryStop::stopDevice:
        return QdStopDisplayDevice(device);
    case LibraryStop::closeDevice:
        return QdCloseDisplayDevice(device);
    case LibraryStop::openDevice:
        return QdOpenDisplayDevice("QDDLRecord", "depth=16") != nullptr;
    }
    return 0;
}

// A 64-pixel camera whose viewport is all of it; NULL when it cannot be made.
inline QdCamera* wholeViewCamera(QdRaster* raster = nullptr)
{
    QdCamera* camera = QdCreateCamera(64, 64, raster);
    if (camera)
        QdSetCameraViewport(camera, 0, 0, 64, 64);
    return camera;
}

// A square of one polygon at z = -5 from x = left to left + width, y -1 to 1.
inline QdClump* squareAhead(float left = -1.0f, float width = 2.0f)
{
    QdClump* square = QdCreateClump(4, 1);
    QdAddVertexToClump(square, left, -1, -5);
    QdAddVertexToClump(square, left + width, -1, -5);
    QdAddVertexToClump(square, left + width, 1, -5);
    QdAddVertexToClump(square, left, 1, -5);
    int indices[] = {1, 2, 3, 4};
    QdAddPolygonToClump(square, 4, indices);
    return square;
}
