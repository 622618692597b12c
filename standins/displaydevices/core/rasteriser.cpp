// Scan conversion: each pixel row is sampled at its centre, the polygon's
// edge crossings are sorted and the spans between pairs are filled, with
// the z value and the weighted texture coordinates (u w, v w, w) interpolated
// along edges and spans.
#include "rasteriser.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pixels.h"

namespace qddl {

namespace {

// Polygons, lines and points are turned into pixels, with nothing kept between calls. The two
// polygon functions convert their vertices to Varying values and hand them to scan, which finds
// the covered pixels, while lines and points compute their pixels directly. All of them end in
// plot, which clips, tests and updates z, and then writes the colour.
struct Bounds {
    int x0, y0, x1, y1;  // half-open
};

// The drawable area is the clip rectangle cut to the colour raster and, when present, the z
// raster. Without overlap an end is not above its start, and plot then rejects every pixel.
Bounds bounds(const Target& t)
{
    Bounds b{std::max(t.clip.x, 0), std::max(t.clip.y, 0), std::min(t.clip.x + t.clip.width, t.colour->width),
             std::min(t.clip.y + t.clip.height, t.colour->height)};
    if (t.z) {
        b.x1 = std::min(b.x1, t.z->width);
        b.y1 = std::min(b.y1, t.z->height);
    }
    return b;
}

// The pixel comes from `shade` once the depth test has passed.
template <typename Shade>
void plot(const Target& t, const Bounds& b, int x, int y, double z, const Shade& shade)
{
    // Lines and points arrive here unclipped, so this test is what keeps their raster accesses in
    // range.
    if (x < b.x0 || x >= b.x1 || y < b.y0 || y >= b.y1 || !t.colour->pixels)
        return;
    if (t.z && t.z->pixels) {
        // Converting a double outside the int range is undefined, so z is clamped first.
        const auto value = static_cast<std::int32_t>(std::clamp(z, -2147483648.0, 2147483647.0));
        // Stored words compare as signed numbers and a tie keeps the earlier pixel: over a stored
        // 100, 100 is rejected and 101 is drawn.
        if (value <= static_cast<std::int32_t>(readPixel(*t.z, x, y)))
            return;
        writePixel(*t.z, x, y, static_cast<std::uint32_t>(value));
    }
    writePixel(*t.colour, x, y, shade());
}

void plot(const Target& t, const Bounds& b, int x, int y, double z, std::uint32_t pixel)
{
    plot(t, b, x, y, z, [pixel] { return pixel; });
}

// A coordinate to a pixel index, far-away values kept far away.
int pixelIndex(double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); }

// What is interpolated across a polygon besides x.
struct Varying {
    // The products with w and w itself vary linearly on the screen, whereas u and v alone do not
    // under perspective.
    double z, uw, vw, w;

    Varying lerp(const Varying& to, double t) const
    {
        return {z + (to.z - z) * t, uw + (to.uw - uw) * t, vw + (to.vw - vw) * t, w + (to.w - w) * t};
    }
};

struct Crossing {
    double x;
    Varying at;
};

// shade(varying) gives the pixel at a covered pixel centre.
template <typename Shade>
void scan(const Target& target, const ScreenPoint* points, const Varying* varyings, int count, const Shade& shade)
{
    // This also protects the read of the first point below when there are none.
    if (count < 3)
        return;
    const Bounds b = bounds(target);
    double top = points[0].y, bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
        top = std::min(top, points[i].y);
        bottom = std::max(bottom, points[i].y);
    }
    // A row counts when its centre lies from top up to but not including bottom: top 1.5 and
    // bottom 3.5 give rows 1 and 2.
    const int y0 = std::max(b.y0, pixelIndex(std::ceil(top - 0.5)));
    const int y1 = std::min(b.y1, pixelIndex(std::ceil(bottom - 0.5)));
    std::vector<Crossing> crossings;
    for (int y = y0; y < y1; ++y) {
        const double sy = y + 0.5;
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            const int j = (i + 1) % count;
            const ScreenPoint& p = points[i];
            const ScreenPoint& q = points[j];
            // Each edge owns its upper end but not its lower one, so a vertex on the sample line
            // is not counted twice where the outline passes through it. Horizontal edges never
            // match, which keeps the division below from being by zero.
            if ((p.y <= sy && sy < q.y) || (q.y <= sy && sy < p.y)) {
                const double t = (sy - p.y) / (q.y - p.y);
                crossings.push_back({p.x + (q.x - p.x) * t, varyings[i].lerp(varyings[j], t)});
            }
        }
        // Edges are met in vertex order, so crossings must be sorted before pairing. In a concave
        // polygon, crossings at 2, 5, 8 and 11 fill 2 to 5 and 8 to 11.
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& c) { return a.x < c.x; });
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const Crossing& l = crossings[i];
            const Crossing& r = crossings[i + 1];
            // Columns follow the same centre rule as rows: a span from 2.5 to 5.5 covers pixels 2,
            // 3 and 4, and a neighbour starting at 5.5 takes pixel 5 without overlap.
            const int xa = std::max(b.x0, pixelIndex(std::ceil(l.x - 0.5)));
            const int xb = std::min(b.x1, pixelIndex(std::ceil(r.x - 0.5)));
            const double width = r.x - l.x;
            for (int x = xa; x < xb; ++x) {
                const double t = width > 0 ? (x + 0.5 - l.x) / width : 0.0;
                const Varying at = l.at.lerp(r.at, t);
                plot(target, b, x, y, at.z, [&] { return shade(at); });
            }
        }
    }
}

}  // namespace

void fillPolygon(const Target& target, const ScreenPoint* points, int count, std::uint32_t pixel)
{
    std::vector<Varying> varyings;
    // A flat fill needs only z, so the texture terms are constants that its shader ignores.
    for (int i = 0; i < count; ++i)
        varyings.push_back({points[i].z, 0.0, 0.0, 1.0});
    scan(target, points, varyings.data(), count, [pixel](const Varying&) { return pixel; });
}

void fillTexturedPolygon(const Target& target, const ScreenPoint* points, const TexturePoint* coordinates, int count,
                         const TextureShader& shade)
{
    std::vector<Varying> varyings;
    for (int i = 0; i < count; ++i) {
        const TexturePoint& c = coordinates[i];
        // Halfway between u = 0, w = 1 and u = 1, w = 0.25, the sums give 0.125 / 0.625, so u is
        // 0.2 instead of 0.5.
        varyings.push_back({points[i].z, c.u * c.w, c.v * c.w, c.w});
    }
    scan(target, points, varyings.data(), count, [&shade](const Varying& at) {
        return at.w > 0 ? shade(at.uw / at.w, at.vw / at.w) : shade(0.0, 0.0);
    });
}

void drawLine(const Target& target, ScreenPoint a, ScreenPoint c, std::uint32_t pixel)
{
    const Bounds b = bounds(target);
    // One step per pixel along the longer axis leaves no gaps up to the cap, which bounds the loop
    // for far-away end points.
    const double steps = std::min(std::max(std::fabs(c.x - a.x), std::fabs(c.y - a.y)), 65536.0);
    const int n = static_cast<int>(std::ceil(steps));
    // Both ends are drawn, and equal ends give one pixel. From (0, 0) to (4, 2) the pixels are (0,
    // 0), (1, 0), (2, 1), (3, 1) and (4, 2).
    for (int i = 0; i <= n; ++i) {
        const double t = n ? static_cast<double>(i) / n : 0.0;
        plot(target, b, pixelIndex(a.x + (c.x - a.x) * t), pixelIndex(a.y + (c.y - a.y) * t), a.z + (c.z - a.z) * t,
             pixel);
    }
}

void drawPoint(const Target& target, ScreenPoint p, std::uint32_t pixel)
{
    const Bounds b = bounds(target);
    // The pixel containing the point is drawn, so (3.9, 2.1) lands in pixel (3, 2).
    plot(target, b, pixelIndex(p.x), pixelIndex(p.y), p.z, pixel);
}

}  // namespace qddl
