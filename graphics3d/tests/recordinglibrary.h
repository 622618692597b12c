// The library started on the recording display device for a test, and
// released after it (natively the recorder is registered first).
#pragma once

#include <gtest/gtest.h>

#include "qddevice.h"
#include "qdlib.h"
#if !defined(_WIN32)
#include "nativedevice.h"
#endif

class RecordingLibrary : public testing::Test {
protected:
    void SetUp() override
    {
#if !defined(_WIN32)
        qddl::registerNativeRecorder();
#endif
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", "depth=32;texture=64,64;flags=0x400");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    QdDevice* device = nullptr;
};
