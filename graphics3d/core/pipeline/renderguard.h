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
// Every raster a texture holds has room kept in the list of destructions
// waiting for a render, so that the texture can always let go of it, even
// under a render with no memory left. Taken before a texture takes a raster
// (false, error 3: no room could be had) and given back as it lets go, just
// before the raster's destruction takes the room.
bool _qdKeepRoomForDestruction();
void _qdGiveBackRoomForDestruction();
// The list and its room, at library release.
void _qdReleaseDeferredDestructions();
// The entries kept free for rasters textures hold: what checks count.
int _qdRoomKeptForDestructions();
// Called as a clump, scene, camera or raster is freed: a destruction still
// waiting for it is dropped, so what an owner took with it is not destroyed
// again when its own turn comes.
void _qdForgetDestruction(const void* object);
// A clump whose destruction waits (its own, an ancestor's or its scene's) is
// withdrawn: drawn and picked no more meanwhile, its queued user-draws not
// called.
void _qdWithdrawClump(QdClump* clump);
// After `top` moved (to another parent or scene) while destructions wait:
// its subtree is withdrawn exactly when it will go with them.
void _qdRecheckWithdrawal(QdClump* top);
// True, with error 80 pending, when a render or a client walk (an iterator
// or finder) is under way: the library is calling back.
bool _qdRefusedWhileCallingBack();
// The same while a render, camera update or show calls back.
bool _qdRefusedWhileRendering();
bool _qdRenderUnderWay();
// The stereo camera of a main camera, destroyed when a render returns
// (stereocamera.cpp).
void _qdDropStereoCamera(QdCamera* main);
// How many pending entries destructions asked for have looked at since the
// library started: each request costs a few, however many wait.
long long _qdDeferredProbes();
