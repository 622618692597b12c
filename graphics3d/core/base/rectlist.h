// Lists of non-overlapping rectangles: damage areas and scene grouping.
#pragma once

#include "qdlib.h"

struct QdRectNode {
    QdRectNode* next;
    QdRect rect;
};

enum QdRectRelation : int {
    QD_RECTS_DISJOINT = 1,
    QD_RECT_A_CONTAINS_B = 2,
    QD_RECT_B_CONTAINS_A = 3,
    QD_RECTS_OVERLAP = 4,
};

int _qdClassifyRects(const QdRect* a, const QdRect* b);
// The pieces (0 to 4) of b that lie outside a.
int _qdSplitRect(const QdRect* a, const QdRect* b, QdRect out[4]);
// Adds r to the covered area and returns the new head. When a node cannot be
// had, error 3 is pending and the list returned still covers all it covered.
QdRectNode* _qdInsertRect(QdRectNode* list, const QdRect* r);
void _qdFreeRectList(QdRectNode* list);

bool _qdInitRectLists();
void _qdReleaseRectLists();
