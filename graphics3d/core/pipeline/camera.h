// Cameras: the library's camera list, the view matrix and depth scale that
// projection reads, and the damage maps that decide what is cleared and shown.
#pragma once

#include "base/rectlist.h"
#include "qddevice.h"

extern "C" void QDAPI _qdupdateViewMatrix(QdCamera* camera);

void _qdUpdateCameraDepthScale(QdCamera* camera, const float range[2]);
// The ray through pixel (x, y) of the viewport; the direction, or NULL with
// error 103 for an unknown projection.
QdVector* _qdGetCameraPixelRay(const QdCamera* camera, int x, int y, QdVector* origin, QdVector* direction);
QdMatrix* _qdGetCameraMatrix(QdCamera* camera);
void _qdUnlinkCamera(QdCamera* camera);
// Copies the backdrop region `source` (taken modulo the backdrop's size) to
// (x, y) of the viewport in pieces that never cross the backdrop's edges.
void _qdTileCameraBackdrop(QdCamera* camera, const QdRect& source, int x, int y);

// Set while a z-buffered camera is being updated.
void _qdBeginZPass();
void _qdEndZPass();
bool _qdInZPass();
// The device's clear-z for every rectangle of the list.
void _qdClearZRects(const QdRectNode* list);

// A camera update begun and ended inside the library (a stereo camera's
// eyes), also while a render is under way.
QdCamera* _qdBeginCameraUpdate(QdCamera* camera, void* argument);
QdCamera* _qdEndCameraUpdate(QdCamera* camera);

// Destroys every camera through the API (the device is stopping).
void _qdDestroyAllCameras();

bool _qdInitCameras();
void _qdReleaseCameras();
