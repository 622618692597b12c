// Rectangle lists keep the union of what was inserted as non-overlapping
// rectangles, splitting an insertion around what is already listed.
#include "rectlist.h"

#include "errorstate.h"
#include "freelist.h"

#if defined(_WIN32) && !defined(_WIN64)
// Insertion walks a singly linked list and compares the new rectangle with one node after another,
// dropping, splitting or shrinking until what is left overlaps nothing and goes on the end.
// Classification picks the action and splitting supplies the pieces. Nodes come from one shared
// free list, so _qdInitRectLists has to run before the first insertion and _qdReleaseRectLists
// after the last use.
static_assert(sizeof(QdRectNode) == 20);
#endif

namespace {

QdFreeList* metaRectList = nullptr;

int right(const QdRect& r) { return r.x + r.width; }
int bottom(const QdRect& r) { return r.y + r.height; }
bool isEmpty(const QdRect& r) { return r.width <= 0 || r.height <= 0; }

// `link` is the pointer that leads to the current node, so a node can be unlinked or appended
// without tracking its predecessor. An empty `r` ends the walk with nothing added.
bool insertAt(QdRectNode** link, QdRect r)
{
    while (!isEmpty(r)) {
        QdRectNode* node = *link;
        if (!node) {
            node = _qdAllocFrom<QdRectNode>(metaRectList);
            if (!node)
                return false;
            *node = QdRectNode{nullptr, r};
            *link = node;
            return true;
        }
        switch (_qdClassifyRects(&node->rect, &r)) {
        case QD_RECTS_DISJOINT:
            link = &node->next;
            break;
        case QD_RECT_A_CONTAINS_B:
            return true;
        case QD_RECT_B_CONTAINS_A:
            *link = node->next;
            // `link` already leads to the following node, so the walk goes on with the same `r`.
            _qdReturnToFreeList(metaRectList, node);
            break;
        default: {
            QdRect pieces[4];
            const int n = _qdSplitRect(&node->rect, &r, pieces);
            if (n <= 2) {
                // The pieces are clear of this node and of those before it, so they start at the
                // next one. The last piece continues in this loop instead of recursing.
                for (int i = 0; i + 1 < n; ++i)
                    if (!insertAt(&node->next, pieces[i]))
                        return false;
                r = n > 0 ? pieces[n - 1] : QdRect{};
            } else {
                // r would leave three pieces: shrink the listed one instead.
                QdRect outside[4];
                // Listed {0,4,6,2} and new {4,0,10,10}: the new one would leave three pieces,
                // while the listed one sticks out on one side only and shrinks to {0,4,4,2}. `r`
                // goes on whole.
                _qdSplitRect(&r, &node->rect, outside);
                node->rect = outside[0];
            }
            link = &node->next;
            break;
        }
        }
    }
    return true;
}

}  // namespace

int _qdClassifyRects(const QdRect* a, const QdRect* b)
{
    // Right and bottom edges are exclusive, so {0,0,4,4} and {4,0,4,4} merely touch and count as
    // disjoint.
    if (a->x >= right(*b) || a->y >= bottom(*b) || b->x >= right(*a) || b->y >= bottom(*a))
        return QD_RECTS_DISJOINT;
    // Tested before the reverse case, so equal rectangles give this answer and inserting a
    // duplicate changes nothing.
    if (b->x >= a->x && right(*a) >= right(*b) && b->y >= a->y && bottom(*a) >= bottom(*b))
        return QD_RECT_A_CONTAINS_B;
    if (a->x < b->x || right(*b) < right(*a) || a->y < b->y || bottom(*b) < bottom(*a))
        return QD_RECTS_OVERLAP;
    return QD_RECT_B_CONTAINS_A;
}

int _qdSplitRect(const QdRect* a, const QdRect* bIn, QdRect out[4])
{
    // The rectangles must overlap, or the heights and widths below go negative. Bands above and
    // below `a` take the full width and are cut off first; the side pieces then span only the rows
    // left, so no two pieces overlap.
    QdRect b = *bIn;
    int n = 0;
    if (b.y < a->y) {
        out[n++] = {b.x, b.y, b.width, a->y - b.y};
        b.height -= a->y - b.y;
        b.y = a->y;
    }
    if (bottom(*a) < bottom(b)) {
        out[n++] = {b.x, bottom(*a), b.width, bottom(b) - bottom(*a)};
        b.height = bottom(*a) - b.y;
    }
    if (b.x < a->x) {
        out[n++] = {b.x, b.y, a->x - b.x, b.height};
        b.width -= a->x - b.x;
        b.x = a->x;
    }
    if (right(*a) < right(b))
        out[n++] = {right(*a), b.y, right(b) - right(*a), b.height};
    return n;
}

QdRectNode* _qdInsertRect(QdRectNode* list, const QdRect* r)
{
    // The head itself may be replaced or dropped, so the caller must keep the returned pointer.
    insertAt(&list, *r);
    return list;
}

void _qdFreeRectList(QdRectNode* list)
{
    while (list) {
        QdRectNode* next = list->next;
        _qdReturnToFreeList(metaRectList, list);
        list = next;
    }
}

bool _qdInitRectLists()
{
    metaRectList = _qdCreateFreeListOf<QdRectNode>("metarectlist");
    return metaRectList != nullptr;
}

void _qdReleaseRectLists()
{
    _qdDestroyFreeList(metaRectList);
    metaRectList = nullptr;
}
