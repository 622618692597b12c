// A camera's two damage maps: 32 rows of 32 tiles, a bit a tile, each tile
// 32 << tileShift pixels square. Map A is what the next clear redraws, map B
// what the next show copies; double-buffered cameras swap them when shown.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qddevice.h"

inline constexpr int kQdDamageTileUnits = 32;
inline constexpr int kQdDamageMapRows = 32;

inline bool _qdCameraDoubleBuffered(const QdCamera* c) { return c->flags & QD_DEVICE_DOUBLE_BUFFERED; }

// The tile shift that makes a viewport of w x h fit the 32 x 32 tiles.
int _qdDamageTileShift(int width, int height);

// Marks the tiles the rectangle touches (clipped to the viewport).
void _qdDamageCamera(QdCamera* camera, int x, int y, int width, int height);
// Clears the tiles wholly inside the rectangle.
void _qdUndamageCamera(QdCamera* camera, int x, int y, int width, int height);
// Empties the maps and damages the whole viewport.
void _qdInvalidateCamera(QdCamera* camera);

// After map A was cleared: a single-buffered camera still has to show it.
void _qdFinishDamageClear(QdCamera* camera);
// What a show copies (A | B for a single-buffered camera, which forgets B;
// nothing for a double-buffered one, whose maps swap instead).
void _qdTakeShownDamage(QdCamera* camera, std::uint32_t shown[kQdDamageMapRows]);
void _qdFinishDamageShow(QdCamera* camera);

// Turns a map into rectangles: runs of set bits per row, a row's single run
// extended over the following identical rows; each rectangle in viewport
// pixels, cut at the viewport's edges.
template <typename Handle>
void _qdForEachDamageRect(const QdCamera* c, const std::uint32_t* map, Handle&& handle)
{
    constexpr int kUnits = kQdDamageTileUnits;
    const int s = c->tileShift;
    const int vw = c->viewport.width, vh = c->viewport.height;
    for (int r = 0; r < kQdDamageMapRows; ++r) {
        const std::uint32_t row = map[r];
        const int top = r * kUnits;
        bool hadRun = false;
        int k = 0, x = 0;
        while (k < 32) {
            if (!(row & (1u << k))) {
                x += kUnits, ++k;
                continue;
            }
            const int start = k;
            while (k < 32 && (row & (1u << k)))
                ++k;
            const int w = (k - start) * kUnits;
            int height = kUnits;
            const bool nothingFollows = k == 32 || (row >> k) == 0;
            if (!hadRun && nothingFollows) {
                while (r + 1 < kQdDamageMapRows && map[r + 1] == row)
                    height += kUnits, ++r;
            }
            hadRun = true;
            QdRect rect{x << s, top << s, w << s, height << s};
            rect.width = std::min(rect.width, vw - rect.x);
            bool cut = false;
            if (rect.height > vh - rect.y) {
                rect.height = vh - rect.y;
                cut = true;
            }
            if (rect.width > 0 && rect.height > 0)
                handle(rect);
            if (cut)
                return;
            x += w;
        }
    }
}
