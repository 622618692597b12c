// The library on the null display device with a 16 x 16 camera: enough to
// render a clump and read what the render leaves in its records.
#pragma once

#include <gtest/gtest.h>

#include "qdlib.h"

class NullDeviceCamera : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        ASSERT_NE(QdOpenDisplayDevice("NullDevice", nullptr), nullptr);
        camera = QdCreateCamera(16, 16, nullptr);
        ASSERT_NE(camera, nullptr);
        QdSetCameraViewport(camera, 0, 0, 16, 16);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
    QdCamera* camera = nullptr;
};
