// Rendering and picking a scene. With a z-buffered camera every clump is
// simply processed; otherwise the slab tree is walked back to front into the
// draw list, and clumps the tree could not separate form z-groups drawn
// with the z-buffer inside their own screen area and one common z range.
#include <algorithm>
#include <utility>

#include "base/errorstate.h"
#include "base/globals.h"
#include "base/growth.h"
#include "base/rectlist.h"
#include "base/workstack.h"
#include "camera.h"
#include "geometry/clump.h"
#include "pick.h"
#include "render.h"
#include "renderguard.h"
#include "scene.h"

namespace {

constexpr float kGroupStart[2] = {2147483648.0f, 0.015f};

// The draw list of one render or pick, apart from the pending list: a node
// a callback re-queues while the list is drawn goes to the pending list,
// where the next build finds it. The scene lends its spare storage; a
// render of the same scene from inside a callback grows a list of its own.
class DrawList {
public:
    explicit DrawList(QdScene* scene) : scene_(scene), list_(std::exchange(scene->drawList, {})) {}
    ~DrawList()
    {
        dropGroupRects();
        list_.count = 0;
        if (scene_->drawList.capacity < list_.capacity)
            std::swap(scene_->drawList, list_);
        _qdFreeNodeList(list_);
    }
    DrawList(const DrawList&) = delete;
    DrawList& operator=(const DrawList&) = delete;

    bool append(QdSceneNode* n)
    {
        if (!_qdGrowToHold(list_.items, list_.capacity, list_.count + 1, 16))
            return false;
        list_.items[list_.count++] = n;
        return true;
    }
    int count() const { return list_.count; }
    QdSceneNode* operator[](int i) const { return list_.items[i]; }
    QdSceneNode* last() const { return list_.count ? list_.items[list_.count - 1] : nullptr; }

private:
    // Rectangles of groups a failed walk or a pick left behind.
    void dropGroupRects()
    {
        for (int i = 0; i < list_.count; ++i) {
            _qdFreeRectList(list_.items[i]->groupRects);
            list_.items[i]->groupRects = nullptr;
        }
    }

    QdScene* scene_;
    QdNodeList list_;
};

struct Walk {
    QdScene* scene;
    QdCamera* camera;
    DrawList& list;
    QdSceneNode* group; // the open group's head
    int overlapDepth;
    int side1Count;
    bool short_; // the draw list could not grow
};

void append(Walk& w, QdSceneNode* n)
{
    if (!w.list.append(n))
        w.short_ = true;
}

bool addToGroup(Walk& w, QdSceneNode* head, QdSceneNode* leaf)
{
    QdClump* c = leaf->clump;
    if (c->state == QD_CLUMP_OFF || _qdClumpWithdrawn(c))
        return false;
    QdMatrix m;
    QdRect r;
    float depth[2];
    const std::uint32_t outcode = _qdGetClumpScreenRect(c, &m, w.camera, &r, depth);
    if ((outcode & QD_OUTSIDE_BITS) || r.width == 0 || r.height == 0)
        return false;
    leaf->flags |= kQdNodeGroupMember;
    head->groupNear = std::min(head->groupNear, depth[0]);
    head->groupFar = std::max(head->groupFar, depth[1]);
    // The rectangle's far edges are drawn too.
    const QdRect covered{r.x, r.y, r.width + 1, r.height + 1};
    head->groupRects = _qdInsertRect(head->groupRects, &covered);
    return true;
}

void dropGroupHead(QdSceneNode* head)
{
    _qdFreeRectList(head->groupRects);
    head->groupRects = nullptr;
    head->flags &= ~(kQdNodeGroupHead | kQdNodeGroupMember);
}

void closeGroup(Walk& w)
{
    QdSceneNode* head = w.group;
    if (!head)
        return;
    QdSceneNode* last = w.list.last();
    if (last == head) {
        dropGroupHead(head); // a group of one needs no z pass
    } else if (last) {
        last->flags |= kQdNodeGroupLast;
        last->groupHead = head;
    }
    w.group = nullptr;
}

// A leaf's own part of the walk: its flags, its group; false when it is
// not visible (dropped). A container is appended at once.
bool startLeaf(Walk& w, QdSceneNode* n)
{
    n->flags &= ~(kQdNodeGroupHead | kQdNodeGroupLast);
    if (w.side1Count)
        n->flags |= kQdNodeGroupMember;
    else
        n->flags &= ~kQdNodeGroupMember;
    bool visible = true;
    if (w.group) {
        visible = addToGroup(w, w.group, n);
    } else if (n->flags & (kQdNodeOverlap | kQdNodeGroupMember)) {
        n->flags |= kQdNodeGroupHead;
        n->groupNear = kGroupStart[0];
        n->groupFar = kGroupStart[1];
        // What a walk of the same scene left there (a render inside a render).
        _qdFreeRectList(n->groupRects);
        n->groupRects = nullptr;
        w.group = n;
        visible = addToGroup(w, n, n);
        if (!visible) {
            dropGroupHead(n);
            w.group = nullptr;
        }
    }
    if (visible && (n->flags & kQdNodeContainer))
        append(w, n);
    return visible;
}

bool cameraOnSide3(const QdSceneNode* s, const QdCamera* c)
{
    float side;
    if (c->projection == QD_PROJECTION_PERSPECTIVE) {
        const QdVector p{c->matrix.m[3][0], c->matrix.m[3][1], c->matrix.m[3][2]};
        side = s->normal.x * p.x + s->normal.y * p.y + s->normal.z * p.z + (s->a + s->b) * 0.5f;
    } else if (c->projection == QD_PROJECTION_PARALLEL) {
        const QdVector at{c->matrix.m[2][0], c->matrix.m[2][1], c->matrix.m[2][2]};
        side = -(s->normal.x * at.x + s->normal.y * at.y + s->normal.z * at.z);
    } else {
        return false;
    }
    return side >= 0.0f;
}

// Split visit bits: 1 the second side is being visited (as the Part's walk
// state has it), 2 the contents were walked, 4 the camera is on side 3.
enum : std::uint32_t { kSecondSide = 1, kContentsWalked = 2, kCameraOnSide3 = 4 };

// What is left to do of a node, kept on the walk's own stack: the tree may
// be as deep as it has clumps.
enum class Step { enter, arrayMember, splitSecond, splitEnd, sideLeave, leafClimb };
struct Frame {
    QdSceneNode* node;
    QdSceneNode* other; // sideLeave: the side; leafClimb: where the climb stands
    Step step;
    int index;
};

using WalkStack = QdWorkStack<Frame>;

bool overlapSplit(const QdSceneNode* s) { return s->flags & kQdNodeOverlap; }

// Visits one side of a split: the side-1 count is raised while the side-1
// child of an overlap split is visited.
bool enterSide(Walk& w, WalkStack& stack, QdSceneNode* split, QdSceneNode* child)
{
    w.side1Count += overlapSplit(split) && child == split->side1;
    return stack.push({split, child, Step::sideLeave, 0}) && stack.push({child, nullptr, Step::enter, 0});
}

// The back-to-front walk from `root` into the draw list. A leaf reached
// through the second sides of its enclosing splits walks those splits'
// contents before its own contents (or before it is appended); contents no
// leaf walked are walked when their split ends. False with error 101 for a
// node of no known kind, error 3 when the walk's stack cannot grow.
bool collect(Walk& w, QdSceneNode* root)
{
    WalkStack stack;
    if (!stack.push({root, nullptr, Step::enter, 0}))
        return false;
    while (!stack.empty()) {
        const Frame f = stack.pop();
        QdSceneNode* n = f.node;
        bool ok = true;
        switch (f.step) {
        case Step::enter:
            if (!n)
                break;
            if (n->kind == kQdNodeLeaf) {
                if (startLeaf(w, n))
                    ok = stack.push({n, n, Step::leafClimb, 0});
            } else if (n->kind == kQdNodeArray) {
                ok = stack.push({n, nullptr, Step::arrayMember, 0});
            } else if (n->kind == kQdNodeSplit) {
                const bool side3 = cameraOnSide3(n, w.camera);
                n->visit = side3 ? std::uint32_t{kCameraOnSide3} : 0u;
                w.overlapDepth += overlapSplit(n);
                ok = stack.push({n, nullptr, Step::splitSecond, 0}) && enterSide(w, stack, n, side3 ? n->side1 : n->side3);
            } else {
                return _qdSetError(QD_ERR_INTERNAL), false;
            }
            break;
        case Step::arrayMember:
            if (f.index < n->memberCount) {
                ok = stack.push({n, nullptr, Step::arrayMember, f.index + 1}) &&
                     stack.push({n->members[f.index], nullptr, Step::enter, 0});
                break;
            }
            if (w.overlapDepth == 0)
                closeGroup(w);
            ok = stack.push({n->contents, nullptr, Step::enter, 0});
            break;
        case Step::sideLeave:
            w.side1Count -= overlapSplit(n) && f.other == n->side1;
            break;
        case Step::splitSecond:
            n->visit |= kSecondSide;
            ok = stack.push({n, nullptr, Step::splitEnd, 0}) &&
                 enterSide(w, stack, n, (n->visit & kCameraOnSide3) ? n->side3 : n->side1);
            break;
        case Step::splitEnd:
            w.overlapDepth -= overlapSplit(n);
            if (overlapSplit(n) && w.overlapDepth == 0)
                closeGroup(w);
            if (n->contents && !(n->visit & kContentsWalked)) {
                n->visit |= kContentsWalked;
                ok = stack.push({n->contents, nullptr, Step::enter, 0});
            }
            break;
        case Step::leafClimb: {
            // Up through the splits whose second side holds the leaf.
            QdSceneNode* at = f.other;
            QdSceneNode* p = at->parent;
            while (p && p->kind == kQdNodeSplit && (p->visit & kSecondSide) && p->contents != at &&
                   !(p->contents && !(p->visit & kContentsWalked)))
                at = p, p = p->parent;
            if (p && p->kind == kQdNodeSplit && (p->visit & kSecondSide) && p->contents != at) {
                p->visit |= kContentsWalked;
                ok = stack.push({n, p, Step::leafClimb, 0}) && stack.push({p->contents, nullptr, Step::enter, 0});
            } else if (n->flags & kQdNodeContainer) {
                ok = stack.push({n->contents, nullptr, Step::enter, 0});
            } else {
                append(w, n);
            }
            break;
        }
        }
        if (!ok)
            return false;
    }
    return !w.short_;
}

void beginGroupPass(QdCamera* camera, QdSceneNode* head)
{
    _qdClearZRects(head->groupRects);
    const float range[2] = {head->groupNear, head->groupFar};
    _qdUpdateCameraDepthScale(camera, range);
    _qdFreeRectList(head->groupRects);
    head->groupRects = nullptr;
    _qdBeginZPass();
}

bool buildDrawList(QdScene* scene, QdCamera* camera, DrawList& list)
{
    if (!_qdRebuildSceneTree(scene))
        return false;
    Walk w{scene, camera, list, nullptr, 0, 0, false};
    const bool walked = collect(w, scene->root);
    closeGroup(w);
    if (!walked)
        scene->flags |= kQdSceneRebuild; // the tree is left to a full rebuild
    return walked;
}

QdScene* renderScene(QdScene* scene, QdCamera* camera)
{
    if (camera->zState == QD_Z_STATE_BUFFERED) {
        _qdFlattenSceneTree(scene);
        _qdUpdateSceneLTMs(scene);
        // Drawn from a list of their own: a callback may move a clump out of
        // the pending list, whose last entry then takes its place.
        DrawList list(scene);
        for (int i = 0; i < scene->nodes.count; ++i)
            if (!list.append(scene->nodes.items[i]))
                return nullptr;
        for (int i = 0; i < list.count(); ++i)
            _qdDrawClump(list[i]->clump);
        return scene;
    }
    DrawList list(scene);
    if (!buildDrawList(scene, camera, list))
        return nullptr;
    for (int i = 0; i < list.count(); ++i) {
        QdSceneNode* n = list[i];
        if ((n->flags & kQdNodeGroupMember) && (n->flags & kQdNodeGroupHead)) {
            beginGroupPass(camera, n);
            n->flags &= ~(kQdNodeGroupHead | kQdNodeGroupMember);
        } else if (n->flags & kQdNodeGroupMember) {
            n->flags &= ~kQdNodeGroupLast;
        } else {
            _qdEndZPass();
        }
        _qdDrawClump(n->clump);
    }
    _qdEndZPass();
    return scene;
}

void copyHit(QdPickResult* into, const QdPickResult& hit) { *into = hit; }

QdPickResult* pickZBuffered(QdScene* scene, int x, int y, QdCamera* camera, QdPickResult* result)
{
    const float range[2] = {camera->nearClip, camera->farClip};
    _qdUpdateCameraDepthScale(camera, range);
    _qdBeginZPass();
    _qdGlobals.bestPickDepth = 0;
    _qdFlattenSceneTree(scene);
    _qdUpdateSceneLTMs(scene);
    for (int i = 0; i < scene->nodes.count; ++i) {
        QdPickResult hit{};
        if (!_qdPickClump(scene->nodes.items[i]->clump, x, y, camera, &hit)) {
            _qdEndZPass();
            return nullptr;
        }
        if (hit.picked)
            copyHit(result, hit);
    }
    _qdEndZPass();
    return result;
}

QdPickResult* pickInOrder(QdScene* scene, int x, int y, QdCamera* camera, QdPickResult* result)
{
    DrawList list(scene);
    if (!buildDrawList(scene, camera, list))
        return nullptr;
    bool stopped = false, inGroup = false, failed = false;
    std::int32_t bestZ = 0;
    for (int i = list.count() - 1; i >= 0; --i) {
        QdSceneNode* n = list[i];
        const bool member = n->flags & (kQdNodeGroupMember | kQdNodeOverlap);
        if (!member || (n->flags & kQdNodeGroupLast)) {
            if (inGroup && result->picked)
                stopped = true;
            inGroup = false;
            _qdEndZPass();
        }
        if (n->flags & kQdNodeGroupLast) {
            inGroup = true;
            QdSceneNode* head = n->groupHead;
            if (!stopped) {
                _qdClearZRects(head->groupRects);
                const float range[2] = {head->groupNear, head->groupFar};
                _qdUpdateCameraDepthScale(camera, range);
                _qdBeginZPass();
                bestZ = 0;
            }
            _qdFreeRectList(head->groupRects);
            head->groupRects = nullptr;
            n->flags &= ~kQdNodeGroupLast;
        }
        if (!stopped) {
            QdPickResult hit{};
            if (!_qdPickClump(n->clump, x, y, camera, &hit)) {
                stopped = failed = true;
            } else if (hit.picked) {
                if (!inGroup) {
                    copyHit(result, hit);
                    stopped = true;
                } else if (_qdLastPickDepth() >= bestZ) {
                    bestZ = _qdLastPickDepth();
                    copyHit(result, hit);
                }
            }
        }
        if (n->flags & kQdNodeGroupHead)
            n->flags &= ~(kQdNodeGroupHead | kQdNodeGroupMember);
    }
    _qdEndZPass();
    return failed ? nullptr : result;
}

}  // namespace

extern "C" {

QdScene* QDAPI QdRenderScene(QdScene* scene)
{
    if (!_qdCheckArgument(scene))
        return nullptr;
    // A scene a callback destroyed is drawn no more.
    if (scene->clumpCount == 0 || (scene->flags & kQdSceneGoing))
        return scene;
    QdCamera* camera = _qdGlobals.currentCamera;
    if (!camera)
        return _qdSetError(QD_ERR_NO_CURRENT_CAMERA), nullptr;
    const QdRenderGuard guard;
    _qdupdateViewMatrix(camera);
    return renderScene(scene, camera);
}

QdPickResult* QDAPI QdPickScene(QdScene* scene, int x, int y, QdCamera* camera, QdPickResult* result)
{
    if (!_qdCheckArgument(scene) || !_qdCheckArgument(camera) || !_qdCheckArgument(result))
        return nullptr;
    result->picked = 0;
    if (scene->clumpCount == 0)
        return result;
    QdCamera* previous = _qdGlobals.currentCamera;
    _qdGlobals.currentCamera = camera;
    _qdupdateViewMatrix(camera);
    const bool zWasOn = _qdInZPass();
    QdPickResult* r = camera->zState == QD_Z_STATE_BUFFERED ? pickZBuffered(scene, x, y, camera, result)
                                                            : pickInOrder(scene, x, y, camera, result);
    if (zWasOn)
        _qdBeginZPass();
    _qdGlobals.currentCamera = previous;
    return r;
}

}  // extern "C"
