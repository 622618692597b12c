// User-draws: callbacks that draw into a camera's image over a rectangle
// placed against the clump they belong to (its origin, a vertex, its screen
// rectangle) or against the viewport, called once all 3D drawing of the
// camera update is done.
#include "userdraw.h"

#include <utility>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/iteration.h"
#include "geometry/vertextable.h"
#include "qdlib.h"
#include "vertexposition.h"

namespace {

// Keeps each user-draw in up to two singly linked lists: the one of its owning clump, through
// next, and the queue of one camera, through nextQueued. Drawing a clump runs _qdPlaceUserDraws,
// which computes a rectangle for each entry and queues those that touch the viewport;
// _qdRunCameraUserDraws later empties that queue and makes the calls. The public functions create,
// attach, change and walk the records, which come from the free list here, so the module must be
// initialised before the first is created. The anchor field changes meaning with the type, which
// is why several functions test the type first.
QdFreeList* userDrawList = nullptr;
// The camera whose queue is being called: its 3D drawing is over, so what
// a callback renders through it places no user-draw (it would be called in
// the same batch, and so on without end).
QdCamera* calling = nullptr;

// Signed arguments are cast to match these unsigned masks before their bits are tested.
constexpr std::uint32_t kTop = QD_ALIGN_TOP, kBottom = QD_ALIGN_BOTTOM, kLeft = QD_ALIGN_LEFT,
                        kRight = QD_ALIGN_RIGHT;

QdUserDraw* head(const QdClump* c) { return static_cast<QdUserDraw*>(c->userDraws); }
QdUserDraw* queueHead(const QdCamera* c) { return static_cast<QdUserDraw*>(c->userDrawQueue); }

bool validType(int type) { return type >= QD_USERDRAW_ORIGIN && type <= QD_USERDRAW_VIEWPORT; }

// Opposite edges exclude each other on each axis. Neither bit of a pair is valid too and means
// centred on that axis.
bool validAlignment(std::uint32_t a)
{
    return !((a & kTop) && (a & kBottom)) && !((a & kLeft) && (a & kRight));
}

// Vertex indices count from 1, so a vertex user-draw starts on the first vertex. For the
// parent-aligned types 0 has no edge bit set and so means centred.
int anchorForType(int type) { return type == QD_USERDRAW_VERTEX ? 1 : 0; }

// Leaves the camera queue alone: a user-draw taken off its clump while queued is still called at
// the end of that update.
void unlinkFromOwner(QdUserDraw* u)
{
    QdClump* owner = u->owner;
    if (!owner)
        return;
    // Walks the links rather than the records, so removing the first entry rewrites the clump's
    // own field with no special case.
    for (QdUserDraw** link = reinterpret_cast<QdUserDraw**>(&owner->userDraws); *link; link = &(*link)->next)
        if (*link == u) {
            *link = u->next;
            break;
        }
    u->owner = nullptr;
    u->next = nullptr;
}

// The counterpart for the camera queue; the owner's list is untouched. A null camera means it is
// in no queue, and the call does nothing.
void unqueue(QdUserDraw* u)
{
    QdCamera* camera = u->camera;
    if (!camera)
        return;
    for (QdUserDraw** link = reinterpret_cast<QdUserDraw**>(&camera->userDrawQueue); *link;
         link = &(*link)->nextQueued)
        if (*link == u) {
            *link = u->nextQueued;
            break;
        }
    u->camera = nullptr;
    u->nextQueued = nullptr;
}

// Adds at the front without looking at an earlier owner, so the user-draw must be in no clump's
// list when this is called.
void linkToOwner(QdClump* c, QdUserDraw* u)
{
    u->owner = c;
    u->next = head(c);
    c->userDraws = u;
}

QdUserDraw* copyOf(const QdUserDraw* s)
{
    auto* u = _qdAllocFrom<QdUserDraw>(userDrawList);
    if (!u)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    *u = *s;
    // The assignment above also copied the source's links. They are cleared because the copy is in
    // neither list yet, and a stale owner or camera would make a later unlink search a list that
    // does not hold it.
    u->rect = {};
    u->owner = nullptr;
    u->next = nullptr;
    u->camera = nullptr;
    u->nextQueued = nullptr;
    return u;
}

// Where a rectangle of size w, h goes against an anchor point by its own
// alignment: left or top at the anchor, right or bottom ending there, else
// centred on it.
int alignedStart(int anchor, int extent, std::uint32_t alignment, std::uint32_t low, std::uint32_t high)
{
    if (alignment & low)
        return anchor;
    if (alignment & high)
        return anchor - extent;
    // With the anchor at 100 and an extent of 30, low alignment starts at 100, high at 70 and
    // centred at 85.
    return anchor - (extent >> 1);
}

// The anchor point in a parent rectangle chosen by the parent alignment.
int parentAnchor(int at, int extent, std::uint32_t parent, std::uint32_t low, std::uint32_t high)
{
    if (parent & low)
        return at;
    if (parent & high)
        return at + extent;
    // A parent starting at 20 with an extent of 100 gives 20 for low, 120 for high and 70 for
    // centred.
    return at + (extent >> 1);
}

// The offset is added after alignment, so a positive one moves right or down whichever edge is
// aligned. A width of 40, right-aligned at 100 with offset 5, starts at 100 - 40 + 5 = 65.
void placeAgainst(QdUserDraw* u, int ax, int ay)
{
    u->rect.x = alignedStart(ax, u->size[0], u->alignment, kLeft, kRight) + u->offset[0];
    u->rect.y = alignedStart(ay, u->size[1], u->alignment, kTop, kBottom) + u->offset[1];
}

// Two alignments combine: the anchor field picks the point in the parent, the user-draw's own
// alignment says how it lies against that point. For a parent at x 10, 200 wide, parent right
// gives 210; a width of 50 then starts at 160 if right-aligned itself, but at 210, outside the
// parent, if left-aligned.
void placeInParent(QdUserDraw* u, const QdRect& parent)
{
    const auto p = static_cast<std::uint32_t>(u->anchor);
    placeAgainst(u, parentAnchor(parent.x, parent.width, p, kLeft, kRight),
                 parentAnchor(parent.y, parent.height, p, kTop, kBottom));
}

// The clump's origin on screen, through the device's vertex transform.
void placeAtOrigin(QdUserDraw* u, QdCamera* camera, const QdMatrix& m)
{
    // A zeroed record stands at the object-space origin, so transforming it yields the clump's own
    // position.
    QdVertexRecord origin{};
    _qdGlobals.device.vertexTransform(&origin, 1, &m, camera, QD_TRANSFORM_PROJECT);
    // Screen coordinates carry 16 fraction bits, which the shift drops. Alignment plays no part
    // for this type: the rectangle's top left goes at the origin plus the offset.
    u->rect.x = u->offset[0] + (origin.screenX >> 16);
    u->rect.y = u->offset[1] + (origin.screenY >> 16);
}

// False when the user-draw has no place this time (its vertex has no
// position: it is not drawn).
bool place(QdUserDraw* u, QdClump* c, const QdRect& clumpRect, QdCamera* camera, const QdMatrix& m)
{
    u->rect.width = u->size[0];
    u->rect.height = u->size[1];
    switch (u->type) {
    case QD_USERDRAW_ORIGIN:
        placeAtOrigin(u, camera, m);
        return true;
    case QD_USERDRAW_VERTEX: {
        int x = 0, y = 0;
        // The index is tested on every draw because the setter accepts any value and the vertex
        // count depends on the clump. It must come before the position call, which indexes the
        // records unchecked.
        if (u->anchor < 1 || u->anchor > _qdVertexCount(c->vertexTable) ||
            !_qdGetClumpVertexScreenPosition(c, u->anchor, &x, &y))
            return false;
        placeAgainst(u, x, y);
        return true;
    }
    case QD_USERDRAW_RECTANGLE:
        placeInParent(u, clumpRect);
        return true;
    default:
        // Rectangles are relative to the viewport, so as a parent it starts at 0, 0 and not at its
        // place in the raster.
        placeInParent(u, {0, 0, camera->viewport.width, camera->viewport.height});
        return true;
    }
}

bool overlapsViewport(const QdRect& r, const QdCamera* camera)
{
    // Widened to 64 bits so that adding the size to a large offset cannot overflow. Touching an
    // edge is no overlap: x -50 with width 50 ends at 0 and is rejected.
    const std::int64_t x = r.x, y = r.y;
    return x < camera->viewport.width && x + r.width > 0 && y < camera->viewport.height && y + r.height > 0;
}

QdUserDraw* checked(QdUserDraw* u) { return _qdCheckArgument(u) ? u : nullptr; }

// The five forms of the iterator differ only in the value passed on.
template <typename Call>
QdClump* forAllUserDraws(QdClump* c, const void* callback, Call call)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(callback))
        return nullptr;
    int n = 0;
    for (QdUserDraw* u = head(c); u; u = u->next)
        ++n;
    // The walk runs over a copy of the list, so a callback may unlink or destroy user-draws
    // without breaking it; those it adds are not visited. The array is sized up front because the
    // loop below fills the entries directly. An empty list still asks for one slot.
    QdPointerArray* snapshot = _qdCreatePointerArray(n > 0 ? n : 1);
    if (!snapshot)
        return nullptr;
    for (QdUserDraw* u = head(c); u; u = u->next)
        snapshot->entries[snapshot->count++] = u;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::userDraw, snapshot, [&](void* u) {
        call(static_cast<QdUserDraw*>(u));
        return false;
    });
    return r.completed ? c : nullptr;
}

}  // namespace

void _qdDestroyClumpUserDraws(QdClump* clump)
{
    // Ends because each destruction unlinks the head it was given.
    while (QdUserDraw* u = head(clump))
        QdDestroyUserDraw(u);
}

// On failure the copies made so far stay linked to the new clump, whose owner can release them
// with _qdDestroyClumpUserDraws.
bool _qdDuplicateClumpUserDraws(const QdClump* source, QdClump* copy)
{
    // Newest first in both lists: copies are appended behind each other.
    QdUserDraw** tail = reinterpret_cast<QdUserDraw**>(&copy->userDraws);
    // Starts from the end of whatever the copy already holds, so its own entries stay in front.
    while (*tail)
        tail = &(*tail)->next;
    for (const QdUserDraw* s = head(source); s; s = s->next) {
        QdUserDraw* u = copyOf(s);
        if (!u)
            return false;
        u->owner = copy;
        *tail = u;
        tail = &u->next;
    }
    return true;
}

void _qdPlaceUserDraws(QdClump* clump, const QdRect& rect, QdCamera* camera, const QdMatrix& objectToCamera)
{
    if (camera == calling)
        return;
    for (QdUserDraw* u = head(clump); u; u = u->next) {
        // There is only one nextQueued link, so a user-draw can wait in a single queue at a time.
        // Meeting one already queued sets the error and ends the placement; entries queued earlier
        // in this loop stay queued.
        if (u->camera) {
            _qdSetError(QD_ERR_USER_DRAW_PLACED);
            return;
        }
        // One that is skipped keeps a null camera and can still be placed by a later draw.
        if (!place(u, clump, rect, camera, objectToCamera) || !overlapsViewport(u->rect, camera))
            continue;
        u->camera = camera;
        // Queued at the front, which reverses the clump's order: attached as A, B, C, the list
        // reads C, B, A and the queue A, B, C, so the oldest is called first.
        u->nextQueued = queueHead(camera);
        camera->userDrawQueue = u;
    }
}

void _qdUnqueueClumpUserDraws(QdClump* clump)
{
    // Stepping by next is sound here because unqueue changes only the queue links.
    for (QdUserDraw* u = head(clump); u; u = u->next)
        unqueue(u);
}

void _qdDropCameraUserDraws(QdCamera* camera)
{
    while (QdUserDraw* u = queueHead(camera))
        unqueue(u);
}

void _qdRunCameraUserDraws(QdCamera* camera)
{
    // The previous value is kept because a callback can end another camera's update and so run
    // this function again inside the loop.
    QdCamera* const outer = std::exchange(calling, camera);
    // Each leaves the queue before it is called: a callback may destroy it,
    // its clump (and so others still queued) or end another camera's update.
    while (QdUserDraw* u = queueHead(camera)) {
        camera->userDrawQueue = u->nextQueued;
        u->camera = nullptr;
        u->nextQueued = nullptr;
        // The rectangle is copied because the callback may destroy the user-draw; after the call
        // nothing is read from the record.
        const QdRect r = u->rect;
        u->callback(u, camera->imageRaster, &r, u->userData);
        QdDamageCameraViewport(camera, r.x, r.y, r.width, r.height);
    }
    calling = outer;
}

bool _qdInitializeUserDrawModule()
{
    userDrawList = _qdCreateFreeListOf<QdUserDraw>("userdrawlist");
    return userDrawList != nullptr;
}

void _qdReleaseUserDrawModule()
{
    _qdDestroyFreeList(userDrawList);
    userDrawList = nullptr;
}

extern "C" {

QdUserDraw* QDAPI QdCreateUserDraw(int type, int alignment, int offsetX, int offsetY, int width, int height,
                                   QdUserDrawCallBack callback)
{
    if (!_qdCheckArgument(reinterpret_cast<const void*>(callback)))
        return nullptr;
    if (!validType(type))
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), nullptr;
    if (!validAlignment(static_cast<std::uint32_t>(alignment)))
        return _qdSetError(QD_ERR_BAD_USER_DRAW_ALIGNMENT), nullptr;
    // All arguments are checked before allocating, so no failure path has a record to give back.
    auto* u = _qdAllocFrom<QdUserDraw>(userDrawList);
    if (!u)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    *u = QdUserDraw{};
    u->callback = callback;
    u->offset[0] = offsetX;
    u->offset[1] = offsetY;
    u->size[0] = width;
    u->size[1] = height;
    u->type = type;
    u->alignment = static_cast<std::uint32_t>(alignment);
    u->anchor = anchorForType(type);
    return u;
}

int QDAPI QdDestroyUserDraw(QdUserDraw* u)
{
    if (!checked(u))
        return 0;
    // The record must be out of its clump, its camera queue and any running walk before it returns
    // to the free list, since each of them would otherwise keep a pointer to memory that can be
    // handed out again.
    unlinkFromOwner(u);
    unqueue(u);
    _qdStrikeFromWalks(QdWalked::userDraw, u);
    _qdReturnToFreeList(userDrawList, u);
    return 1;
}

QdUserDraw* QDAPI QdDuplicateUserDraw(QdUserDraw* u)
{
    if (!checked(u))
        return nullptr;
    // The copy joins the front of the same clump's list but no camera queue, even if the original
    // is queued. Without an owner it stays unattached.
    QdUserDraw* copy = copyOf(u);
    if (copy && u->owner)
        linkToOwner(u->owner, copy);
    return copy;
}

QdClump* QDAPI QdAddUserDrawToClump(QdClump* c, QdUserDraw* u)
{
    if (!_qdCheckArgument(c) || !checked(u))
        return nullptr;
    // Adding it again to the same clump keeps its place in the list; coming from another clump, it
    // moves to the front of this one.
    if (u->owner == c)
        return c;
    unlinkFromOwner(u);
    linkToOwner(c, u);
    return c;
}

QdUserDraw* QDAPI QdRemoveUserDrawFromClump(QdUserDraw* u)
{
    if (!checked(u))
        return nullptr;
    unlinkFromOwner(u);
    return u;
}

QdClump* QDAPI QdGetUserDrawOwner(const QdUserDraw* u) { return _qdCheckArgument(u) ? u->owner : nullptr; }
int QDAPI QdGetUserDrawType(const QdUserDraw* u) { return _qdCheckArgument(u) ? u->type : 0; }
int QDAPI QdGetUserDrawAlignment(const QdUserDraw* u)
{
    return _qdCheckArgument(u) ? static_cast<int>(u->alignment) : 0;
}
QdUserDrawCallBack QDAPI QdGetUserDrawCallback(const QdUserDraw* u) { return _qdCheckArgument(u) ? u->callback : nullptr; }
intptr_t QDAPI QdGetUserDrawData(const QdUserDraw* u) { return _qdCheckArgument(u) ? u->userData : 0; }

QdUserDraw* QDAPI QdGetUserDrawOffset(QdUserDraw* u, int* x, int* y)
{
    if (!checked(u))
        return nullptr;
    if (x) *x = u->offset[0];
    if (y) *y = u->offset[1];
    return u;
}

QdUserDraw* QDAPI QdGetUserDrawSize(QdUserDraw* u, int* width, int* height)
{
    if (!checked(u))
        return nullptr;
    if (width) *width = u->size[0];
    if (height) *height = u->size[1];
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawOffset(QdUserDraw* u, int x, int y)
{
    if (!checked(u))
        return nullptr;
    // The rectangle is worked out at placement, so a new offset or size has no effect on one
    // already queued.
    u->offset[0] = x;
    u->offset[1] = y;
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawSize(QdUserDraw* u, int width, int height)
{
    if (!checked(u))
        return nullptr;
    u->size[0] = width;
    u->size[1] = height;
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawData(QdUserDraw* u, intptr_t value)
{
    if (!checked(u))
        return nullptr;
    u->userData = value;
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawCallback(QdUserDraw* u, QdUserDrawCallBack callback)
{
    if (!checked(u) || !_qdCheckArgument(reinterpret_cast<const void*>(callback)))
        return nullptr;
    // Read when the call is made, so unlike offset and size a change reaches a user-draw already
    // queued, as does new user data.
    u->callback = callback;
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawType(QdUserDraw* u, int type)
{
    if (!checked(u))
        return nullptr;
    if (!validType(type))
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), nullptr;
    u->type = type;
    // The old anchor is dropped because its meaning goes with the type: vertex index 5 would
    // otherwise be read as alignment bits.
    u->anchor = anchorForType(type);
    return u;
}

QdUserDraw* QDAPI QdSetUserDrawAlignment(QdUserDraw* u, int alignment)
{
    if (!checked(u))
        return nullptr;
    if (!validAlignment(static_cast<std::uint32_t>(alignment)))
        return _qdSetError(QD_ERR_BAD_USER_DRAW_ALIGNMENT), nullptr;
    u->alignment = static_cast<std::uint32_t>(alignment);
    return u;
}

int QDAPI QdGetUserDrawVertexIndex(const QdUserDraw* u)
{
    if (!_qdCheckArgument(u))
        return 0;
    if (u->type != QD_USERDRAW_VERTEX)
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), 0;
    return u->anchor;
}

QdUserDraw* QDAPI QdSetUserDrawVertexIndex(QdUserDraw* u, int index)
{
    if (!checked(u))
        return nullptr;
    if (u->type != QD_USERDRAW_VERTEX)
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), nullptr;
    // No range check here, as the user-draw may have no clump yet; an index outside the table just
    // leaves it undrawn.
    u->anchor = index;
    return u;
}

int QDAPI QdGetUserDrawParentAlignment(const QdUserDraw* u)
{
    if (!_qdCheckArgument(u))
        return 0;
    if (u->type != QD_USERDRAW_RECTANGLE && u->type != QD_USERDRAW_VIEWPORT)
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), 0;
    return u->anchor;
}

QdUserDraw* QDAPI QdSetUserDrawParentAlignment(QdUserDraw* u, int alignment)
{
    if (!checked(u))
        return nullptr;
    if (u->type != QD_USERDRAW_RECTANGLE && u->type != QD_USERDRAW_VIEWPORT)
        return _qdSetError(QD_ERR_BAD_USER_DRAW_TYPE), nullptr;
    u->anchor = alignment;
    return u;
}

int QDAPI QdGetClumpNumUserDraws(const QdClump* c)
{
    // -1 tells a null clump from one with no user-draws, which gives 0.
    if (!_qdCheckArgument(c))
        return -1;
    int n = 0;
    for (const QdUserDraw* u = head(c); u; u = u->next)
        ++n;
    return n;
}

QdClump* QDAPI QdForAllUserDrawsInClump(QdClump* c, QdUserDrawIterCallBack f)
{
    // The cast serves only the null check; the call goes through the typed f.
    return forAllUserDraws(c, reinterpret_cast<const void*>(f), [&](QdUserDraw* u) { f(u); });
}
QdClump* QDAPI QdForAllUserDrawsInClumpInt(QdClump* c, QdUserDrawIterCallBackInt f, int v)
{
    return forAllUserDraws(c, reinterpret_cast<const void*>(f), [&](QdUserDraw* u) { f(u, v); });
}
QdClump* QDAPI QdForAllUserDrawsInClumpLong(QdClump* c, QdUserDrawIterCallBackLong f, long v)
{
    return forAllUserDraws(c, reinterpret_cast<const void*>(f), [&](QdUserDraw* u) { f(u, v); });
}
QdClump* QDAPI QdForAllUserDrawsInClumpReal(QdClump* c, QdUserDrawIterCallBackReal f, float v)
{
    return forAllUserDraws(c, reinterpret_cast<const void*>(f), [&](QdUserDraw* u) { f(u, v); });
}
QdClump* QDAPI QdForAllUserDrawsInClumpPointer(QdClump* c, QdUserDrawIterCallBackPointer f, void* v)
{
    return forAllUserDraws(c, reinterpret_cast<const void*>(f), [&](QdUserDraw* u) { f(u, v); });
}

}  // extern "C"
