// The library opened on the recording stand-in device, with a camera being
// updated, and what the device recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "deviceevents.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"

class RecordingDevice : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
        device = QdOpenDisplayDevice("QDDLRecord", parameter());
        ASSERT_NE(device, nullptr);
        camera = QdCreateCamera(width(), height(), nullptr);
        ASSERT_NE(camera, nullptr);
        QdSetCameraViewport(camera, 0, 0, width(), height());
        if (beginsUpdate()) {
            ASSERT_EQ(QdBeginCameraUpdate(camera, nullptr), camera);
        }
        clearEvents();
    }
    void TearDown() override
    {
        QdEndCameraUpdate(camera);
        QdCloseDisplayDevice(device);
        QdRelease();
        QdGetError();
    }
    virtual const char* parameter() const { return "depth=32"; }
    virtual int width() const { return 64; }
    virtual int height() const { return 64; }
    virtual bool beginsUpdate() const { return true; }

    // The 32-bit pixel at (x, y) of the camera's raster.
    uint32_t pixel(int x, int y) const
    {
        const QdRaster* r = camera->raster;
        uint32_t p;
        std::memcpy(&p, r->pixels + y * r->stride + x * 4, 4);
        return p;
    }
    void blank() const
    {
        QdRaster* r = camera->raster;
        std::memset(r->pixels, 0, static_cast<size_t>(r->stride) * r->height);
    }
    // A square facing the camera (which looks down -z from the origin),
    // centred at (x, y) at distance `depth`, side 2h, without hints.
    static QdClump* square(float x, float y, float depth, float h)
    {
        QdClump* c = QdCreateClump(4, 1);
        QdAddVertexToClump(c, x - h, y - h, -depth);
        QdAddVertexToClump(c, x + h, y - h, -depth);
        QdAddVertexToClump(c, x + h, y + h, -depth);
        QdAddVertexToClump(c, x - h, y + h, -depth);
        int indices[] = {1, 2, 3, 4};
        QdAddPolygonToClump(c, 4, indices);
        QdSetClumpHints(c, 0);
        return c;
    }

    QdDevice* device = nullptr;
    QdCamera* camera = nullptr;
};
