// Rectangles from outside: the rectangle list's classification, splitting
// and insertion over any rectangles whose edges are representable, then a
// camera of the recording device given any viewport, render offset,
// backdrop rectangle, backdrop offset and damage, cleared and shown.
#include <algorithm>
#include <climits>

#include "device.h"
#include "fuzzinput.h"
#include "nativedevice.h"
#include "qddevice.h"
#include "qddlcontrol.h"
#include "qdlib.h"
#include "base/rectlist.h"

namespace {

using Area = __int128;

// Braced initialisers are evaluated left to right, so x, y, width and height come off the input in
// that order and a saved input replays the same rectangle.
QdRect takeRect(fuzzing::Input& in)
{
    QdRect r{in.number<std::int32_t>(), in.number<std::int32_t>(), in.number<std::int32_t>(),
             in.number<std::int32_t>()};
    // The list is only ever handed rectangles whose far edges fit.
    const auto fit = [](int at, int& extent) {
        // The sum is taken in 64 bits, where it cannot overflow, and the extent is cut to what
        // still fits: at 2147483000 with extent 1000 becomes extent 647. Negative extents can
        // remain and stand for empty rectangles.
        const std::int64_t edge = std::clamp<std::int64_t>(std::int64_t{at} + extent, INT_MIN, INT_MAX);
        extent = static_cast<int>(edge - at);
    };
    fit(r.x, r.width);
    fit(r.y, r.height);
    return r;
}

// One area can come close to 2^62, so the sums built from these need more than 64 bits.
Area area(const QdRect& r) { return r.width > 0 && r.height > 0 ? Area{r.width} * r.height : 0; }

// Far edges are exclusive: spans 0 to 10 and 10 to 20 give x0 = x1 = 10 and no overlap. A negative
// extent puts x1 below x0, so empty rectangles give 0 here as they do in area().
Area overlap(const QdRect& a, const QdRect& b)
{
    const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    return x1 > x0 && y1 > y0 ? Area{x1 - x0} * (y1 - y0) : 0;
}

void rectangleLists(fuzzing::Input& in)
{
    const QdRect a = takeRect(in), b = takeRect(in);
    // Splitting is asked of rectangles that meet only.
    if (_qdClassifyRects(&a, &b) != QD_RECTS_DISJOINT && area(a) > 0 && area(b) > 0) {
        QdRect pieces[4];
        const int n = _qdSplitRect(&a, &b, pieces);
        Area outside = 0;
        for (int i = 0; i < n; ++i) {
            // Each piece must lie wholly in b and touch nothing of a.
            fuzzing::require(overlap(pieces[i], a) == 0 && overlap(pieces[i], b) == area(pieces[i]));
            outside += area(pieces[i]);
        }
        // With a = (0, 0, 10, 10) and b = (5, 5, 10, 10) the pieces must add up to 100 - 25 = 75.
        fuzzing::require(outside == area(b) - overlap(a, b));
    }

    QdRectNode* list = nullptr;
    std::vector<QdRect> inserted;
    for (int k = in.number<std::uint8_t>() % 12; k > 0; --k) {
        const QdRect r = takeRect(in);
        list = _qdInsertRect(list, &r);
        inserted.push_back(r);
    }
    // Each pair is tried once. The coverage sums below rely on this disjointness, since otherwise
    // a pixel held twice could hide a gap.
    for (const QdRectNode* x = list; x; x = x->next)
        for (const QdRectNode* y = x->next; y; y = y->next)
            fuzzing::require(overlap(x->rect, y->rect) == 0);
    for (const QdRect& r : inserted) {
        Area covered = 0;
        for (const QdRectNode* x = list; x; x = x->next)
            covered += overlap(x->rect, r);
        fuzzing::require(covered == area(r));
    }
    _qdFreeRectList(list);
}

void cameraRectangles(fuzzing::Input& in)
{
    const int width = 1 + in.number<std::uint8_t>(), height = 1 + in.number<std::uint8_t>();
    QdCamera* c = QdCreateCamera(width, height, nullptr);
    if (!c)
        return;
    const int bw = 1 + in.number<std::uint8_t>() % 16, bh = 1 + in.number<std::uint8_t>() % 16;
    QdRaster* backdrop = QdCreateRaster(bw, bh);
    QdSetCameraBackdrop(c, backdrop);
    while (!in.empty()) {
        const auto op = in.number<std::uint8_t>() % 6;
        // Unlike takeRect(), nothing is fitted here, so far edges may lie beyond int. All four
        // numbers are read even for the offset operations, which use two, so every step takes the
        // same fields.
        const QdRect r{in.number<std::int32_t>(), in.number<std::int32_t>(), in.number<std::int32_t>(),
                       in.number<std::int32_t>()};
        switch (op) {
        case 0: QdSetCameraViewport(c, r.x, r.y, r.width, r.height); break;
        case 1: QdSetCameraRenderOffset(c, r.x, r.y); break;
        case 2: QdSetCameraBackdropViewportRect(c, r.x, r.y, r.width, r.height); break;
        case 3: QdSetCameraBackdropOffset(c, r.x, r.y); break;
        case 4: QdDamageCameraViewport(c, r.x, r.y, r.width, r.height); break;
        default: QdUndamageCameraViewport(c, r.x, r.y, r.width, r.height); break;
        }
    }
    QdInvalidateCameraViewport(c);
    // Leaves only the events of the clear and show below for the check.
    QdDeviceControl(QDDL_CONTROL_CLEAR_EVENTS, 0, 0, 0);
    QdClearCameraViewport(c);
    QdShowCameraImage(c, nullptr);
    // A copied source rectangle must be non-empty and inside the backdrop: with bw = 16, x = 10
    // allows a width of 6 but not 7.
    for (const QddlEvent& e : qddl::theDevice().events())
        if (e.kind == QDDL_EVENT_COPY_BACKDROP)
            fuzzing::require(e.values[0] >= 0 && e.values[1] >= 0 && e.values[2] > 0 && e.values[3] > 0 &&
                             e.values[0] + e.values[2] <= bw && e.values[1] + e.values[3] <= bh);
    // Detached before it is destroyed, so the camera is not left pointing at a dead raster.
    QdSetCameraBackdrop(c, nullptr);
    if (backdrop)
        QdDestroyRaster(backdrop);
    QdDestroyCamera(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool opened = [] {
        qddl::registerNativeRecorder();
        QdInitialize(nullptr);
        return QdOpenDisplayDevice("QDDLRecord", "depth=32") != nullptr;
    }();
    fuzzing::Input in(data, size);
    // Needs no open device, and leaves the rest of the input to the camera half.
    rectangleLists(in);
    if (opened)
        cameraRectangles(in);
    QdGetError();
    return 0;
}
