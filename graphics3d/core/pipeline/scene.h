// Scenes: the clumps and lights they hold, and the slab tree that orders the
// clumps back to front for rendering without a full z-buffer. Changes only
// queue nodes as pending; the next render or pick places them.
#pragma once

#include <cstdint>

#include "base/rectlist.h"
#include "geometry/clumplinks.h"
#include "qddevice.h"

struct QdLight;

// Scene flags.
enum : std::uint32_t {
    kQdSceneRebuild = 0x1,    // a full rebuild is asked for
    kQdSceneRebuilding = 0x2, // a full rebuild is running
    kQdSceneOverlaps = 0x4,   // the tree holds overlap nodes
    kQdSceneGoing = 0x8,      // destroyed once the render under way returns
};

// Node flags.
enum : std::uint32_t {
    kQdNodePlaced = 0x01,
    kQdNodeBoxStale = 0x02,
    kQdNodeContainer = 0x04,
    kQdNodeNoBox = 0x08,
    kQdNodeOverlap = 0x10,
    kQdNodeGroupMember = 0x20,
    kQdNodeGroupHead = 0x40,
    kQdNodeGroupLast = 0x80,
    kQdNodeWalkFlags = 0xF0,
    kQdNodeWithdrawn = 0x100, // its clump goes once the render under way returns
};

enum : int { kQdNodeLeaf = 1, kQdNodeArray = 2, kQdNodeSplit = 3 };

struct QdScene;

struct QdSceneNode {
    // Together: all that an LTM walk reads of every clump's node.
    std::uint32_t flags;
    QdScene* scene;
    QdSceneNode** unboundedLink; // the link that holds it in the unbounded list
    float groupNear, groupFar;   // z range of a z-group, on its head
    QdRectNode* groupRects;      // screen area of a z-group, on its head
    QdSceneNode* groupHead;      // on a group's last member
    QdSceneNode* contents;       // subtree inside a container, or the unbounded-list link
    QdSceneNode* parent;
    float box[6];                // min x, max x, min y, max y, min z, max z
    float size[3];
    float sortKey;
    int kind;
    QdClump* clump;              // leaf
    int memberCount;             // array
    int memberCapacity;
    QdSceneNode** members;
    std::uint32_t visit;         // split: bit 0 while the second side is visited
    QdVector normal;             // split: side 3 is n.x > -a, side 1 n.x < -b
    float a, b;
    QdSceneNode* side3;
    QdSceneNode* side1;
    // Its place in the scene's node list, -1 when in none (kept exact); where
    // it was last put in an array's members (a hint, checked before use).
    int listIndex;
    int memberIndex;
};

// A growable array of node references (library memory).
struct QdNodeList {
    QdSceneNode** items;
    int count;
    int capacity;
};

struct QdScene {
    std::uint32_t flags;
    QdSceneNode* root;
    QdSceneNode* unbounded;
    QdNodeList nodes;    // the pending nodes
    QdNodeList drawList; // storage of the draw list of a render or pick, kept between them
    QdLight* offLights;
    QdLight* onLights;
    std::int32_t lightStamp;
    std::int32_t clumpCount;
    intptr_t userData;
    QdScene* nextScene; // every scene, for release
};

inline constexpr std::int32_t kQdFreshLightStamp = 999999;

inline QdSceneNode* _qdClumpNode(const QdClump* clump)
{
    return clump->sceneNode == clump ? nullptr : static_cast<QdSceneNode*>(clump->sceneNode);
}
inline QdScene* _qdClumpScene(const QdClump* clump)
{
    const QdSceneNode* node = _qdClumpNode(clump);
    return node ? node->scene : nullptr;
}

inline bool _qdClumpWithdrawn(const QdClump* clump)
{
    const QdSceneNode* node = _qdClumpNode(clump);
    return node && (node->flags & kQdNodeWithdrawn);
}
inline void _qdSetClumpWithdrawn(QdClump* clump, bool withdrawn)
{
    if (QdSceneNode* node = _qdClumpNode(clump))
        node->flags = withdrawn ? node->flags | kQdNodeWithdrawn : node->flags & ~kQdNodeWithdrawn;
}
inline bool _qdSceneGoing(const QdScene* scene) { return scene && (scene->flags & kQdSceneGoing); }

QdScene* _qdDefaultScene();
void _qdTouchSceneLights(QdScene* scene);
// Brings the tree up to date: changed LTMs, then the pending nodes; false
// when a node could not be placed (error 3).
bool _qdRebuildSceneTree(QdScene* scene);
void _qdFlattenSceneTree(QdScene* scene);
void _qdDetachSceneNode(QdSceneNode* node);
inline bool _qdSceneNodeUnbounded(const QdSceneNode* n) { return n->unboundedLink != nullptr; }
// In the tree or in the unbounded list: a node that must leave its place
// when its clump moves (most moves find it waiting already).
inline bool _qdSceneNodeHeld(const QdSceneNode* n)
{
    return ((n->flags & kQdNodePlaced) || _qdSceneNodeUnbounded(n)) && n->scene;
}
// A moved clump's node leaves the place it held; inline, since every LTM
// walk asks it of every clump it passes.
inline void _qdRequeueClumpSceneNode(QdClump* clump)
{
    QdSceneNode* n = _qdClumpNode(clump);
    if (n && _qdSceneNodeHeld(n))
        _qdDetachSceneNode(n);
}
// Recomputes the LTMs of every root clump of the scene whose placement changed.
void _qdUpdateSceneLTMs(QdScene* scene);
bool _qdAppendSceneNode(QdNodeList& list, QdSceneNode* node);
void _qdFreeNodeList(QdNodeList& list);
// The order of the pending list: smaller sort key first, NaN before all.
bool _qdSceneNodeSmaller(const QdSceneNode* p, const QdSceneNode* q);
// Hull of a node's box in world space.
void _qdNodeWorldBox(const QdSceneNode* node, float out[6]);
// Destroys every clump and light of the default scene (the device stops).
void _qdEmptyDefaultScene();

// The first build inserts groups of at most this many clumps one by one,
// largest first, rather than cutting them (tests raise it to compare a cut
// build with insertion alone).
extern int _qdSceneGroupByInsertion;

bool _qdInitializeSceneModule();
void _qdReleaseSceneModule();
