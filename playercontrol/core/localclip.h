// A metafile that points into the local file system: the folder its URL and
// media root name, the clip chosen for the bandwidth and platform, the
// timeline, and the checks that keep a downloaded file from choosing an
// unsafe path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metafile.h"
#include "profile.h"

namespace tqctl {

// The control's texts are 260-character buffers: a text that does not fit
// (with its terminator) is refused rather than cut to another name.
inline constexpr std::size_t kTextCapacity = 260;

// The folder of the [Transport] URL, with the media root applied; ends in
// "\". Nothing when the URL names no folder, a ".." climbs above the drive,
// or the result would not fit.
std::optional<std::string> localDirectoryOf(std::string_view url, std::string_view mediaRoot);

// A drive-letter path of plain components: no UNC or device namespace, no
// "..", no device names, no stream suffix.
bool isSafeLocalPath(std::string_view path);

struct ClipChoice {
    std::string clip;           // the file name from the metafile
    const char* error = nullptr;  // message text when no clip is named
};
// The [Source] (or platform section) entry for the "bandwidth" and
// "LocalBestPick" settings.
ClipChoice pickSourceClip(const mcistream::ProfileText& metafile, int platformCode, long bandwidth, long bestPick);

// directory + clip name with "/" turned into "\"; nothing when it is unsafe
// or too long.
std::optional<std::string> localClipPath(std::string_view directory, std::string_view clip);

// The [Timeline] entries in file order; invalid ones skipped.
std::vector<mcistream::TimelineEntry> loadTimeline(const mcistream::ProfileText& metafile);

// The path "Save Location As..." copies for a local clip: the URL made a path.
std::string pathOfFileUrl(std::string_view url);

// "Save Location As..." adds ".SCM" to a name without a dot.
std::string withMetafileExtension(std::string name);

// The platform code of a Windows platform id and processor architecture:
// Win32s, then x86, MIPS, Alpha, PowerPC; 0 for any other.
int platformCode(unsigned windowsPlatform, unsigned architecture);

// Whether the host's text is the "YES" of "Synchronized Multimedia".
bool isYes(std::string_view value);

}  // namespace tqctl
