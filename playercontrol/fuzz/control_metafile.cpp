// A downloaded metafile through the control's local-playback path: the URL
// and media root to a folder, the clip choice, the clip path and the
// timeline with a lookup over it.
#include <cstddef>
#include <cstdint>

#include "localclip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto metafile = mcistream::ProfileText::parse({data, size});
    const auto dir = tqctl::localDirectoryOf(metafile.value("Transport", "URL", tqctl::kTextCapacity),
                                             metafile.value("Transport", "LocalMediaRoot", tqctl::kTextCapacity, "."));
    for (long bandwidth : {-1L, 0L, 20000L}) {
        const auto choice = tqctl::pickSourceClip(metafile, 8, bandwidth, 0);
        if (dir && !choice.error)
            if (const auto path = tqctl::localClipPath(*dir, choice.clip); path && !tqctl::isSafeLocalPath(*path))
                __builtin_trap();
    }
    const auto timeline = tqctl::loadTimeline(metafile);
    mcistream::findTimelineUrl(timeline, 65000);
    return 0;
}
