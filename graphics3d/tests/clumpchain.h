// A chain of clumps, each the only child of the one before; the deep
// hierarchies the walkers, sizers and writers are tried on.
#pragma once

#include "qdlib.h"

inline QdClump* clumpChain(int levels, QdClump** tip = nullptr)
{
    QdClump* root = QdCreateClump(0, 0);
    QdClump* last = root;
    for (int i = 1; i < levels; ++i) {
        QdClump* c = QdCreateClump(0, 0);
        QdAddChildToClump(last, c);
        last = c;
    }
    if (tip)
        *tip = last;
    return root;
}
