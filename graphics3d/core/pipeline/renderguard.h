// Renders, camera updates and shows call client code (immediate callbacks,
// user-draws, show functions) while they walk clumps, scenes, cameras and
// rasters. While one is under way, what a callback destroys waits until the
// outermost returns, and the library and its device cannot be stopped,
// closed, released or opened under it (nor under an iterator's callback).
#pragma once

struct QdCamera;
struct QdClump;

enum class QdDeferred { clump, scene, camera, stereoCamera, raster };

// Held by every call that reaches client code from inside such a walk;
// the last one to go destroys what was asked meanwhile, in the order asked.
class QdRenderGuard {
public:
    QdRenderGuard();
    ~QdRenderGuard();
    QdRenderGuard(const QdRenderGuard&) = delete;
    QdRenderGuard& operator=(const QdRenderGuard&) = delete;
};

// What becomes of a destruction asked for: done now (no render under way),
// left to the end of the render, or not noted (error 3: nothing happens).
enum class QdDestruction { now, later, failed };

QdDestruction _qdDeferDestruction(QdDeferred kind, void* object);
// A clump destroyed during a render is drawn no more meanwhile, and its
// queued user-draws are not called.
void _qdWithdrawClump(QdClump* clump);
// True, with error 80 pending, when a render or a client walk (an iterator
// or finder) is under way: the library is calling back.
bool _qdRefusedWhileCallingBack();
// The stereo camera of a main camera, destroyed when a render returns
// (stereocamera.cpp).
void _qdDropStereoCamera(QdCamera* main);
