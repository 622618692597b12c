// Inside the scene tree: what its insertion and its first build (a file of
// its own) share.
#pragma once

#include <cfloat>

#include "scene.h"

// Boxes that overlap by less than this along a direction still separate.
inline constexpr float kQdSeparationSlack = -0.01f;

struct QdSeparation {
    int result; // 3: A on side 3, 1: A on side 1, 2: none
    QdVector normal;
    float a, b;
};

inline bool _qdIsContainerNode(const QdSceneNode* n) { return n->flags & kQdNodeContainer; }

inline void _qdEmptyBox(float b[6])
{
    b[0] = b[2] = b[4] = FLT_MAX;
    b[1] = b[3] = b[5] = -FLT_MAX;
}

inline void _qdSetNodeSize(QdSceneNode* n)
{
    for (int axis = 0; axis < 3; ++axis)
        n->size[axis] = n->box[2 * axis + 1] - n->box[2 * axis];
}

// The first plane found between two nodes, or result 2.
QdSeparation _qdChooseSplitPlane(QdSceneNode* A, QdSceneNode* B);
// A node record of the kind, cleared; NULL with error 3.
QdSceneNode* _qdNewSceneNode(QdScene* scene, int kind);
// Back to pending, out of the tree.
void _qdPendSceneNode(QdSceneNode* node);
// Leaves back to pending, arrays and splits freed, without recursion.
void _qdFlattenSubtree(QdSceneNode* top);
// Every list index once more after the list was sorted or compacted.
void _qdRenumberNodeList(QdNodeList& list);
// Clears the node's parent and walk flags for a fresh placement; true when
// it has a box to be placed by (else it joins the unbounded list).
bool _qdReadyToPlace(QdScene* scene, QdSceneNode* x);
// Inserts x into the subtree hanging in `slot` under `parent` (an empty slot
// takes x itself), walking down without recursion; false when a node could
// not be made (error 3). x's world box may be given when it is known.
bool _qdInsertSceneNode(QdScene* scene, QdSceneNode** slot, QdSceneNode* parent, QdSceneNode* x,
                        const float* worldBox = nullptr);
// The pending nodes of a full rebuild into an empty tree, by cuts (more than
// _qdSceneGroupByInsertion of them); nodes without a box join the unbounded
// list, those whose box is not finite stay pending for insertion. False when
// a node could not be made (error 3); short of memory for the working
// lists, everything stays pending.
bool _qdBuildSceneByCuts(QdScene* scene);
