// Local playback from a metafile (see localclip.h).
#include "localclip.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace tqctl {
namespace {

using mcistream::ProfileText;

// Reads of the metafile as into the control's buffers.
constexpr std::size_t kValueCapacity = kTextCapacity;

// Turns a downloaded metafile into a local path: localDirectoryOf makes a folder of the URL and
// the media root, pickSourceClip chooses a clip name for the bandwidth, and localClipPath joins
// the two and returns the result only when isSafeLocalPath accepts it. The timeline and the
// save-location helpers stand apart from that path. No state is kept between calls.
std::string upper(std::string_view text)
{
    std::string out(text);
    // toupper is defined only for unsigned char values and EOF, so a negative char has to be cast
    // first.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void replaceAll(std::string& text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
}

// The components of a path split at "\", empty ones dropped.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        if (!part.empty())
            parts.push_back(part);
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

// Windows reserves these names with an extension too, so only the part before the first dot
// counts: "nul.txt" gives NUL and "com1.wav" gives COM1.
bool isDeviceName(std::string_view component)
{
    const std::string base = upper(component.substr(0, component.find('.')));
    static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(kNames.begin(), kNames.end(), base) != kNames.end())
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '0' && base[3] <= '9';
}

// Strictly less leaves room for the terminator: 259 characters fit, 260 do not.
bool fits(const std::string& text)
{
    return text.size() < kTextCapacity;
}

}  // namespace

std::optional<std::string> localDirectoryOf(std::string_view url, std::string_view mediaRootText)
{
    std::string root(mediaRootText);
    replaceAll(root, '/', '\\');
    if (root.starts_with('\\'))
        root.erase(0, 1);
    if (root.ends_with('\\'))
        root.pop_back();

    // url[8] is read next, so at least nine characters are needed.
    if (url.size() <= 8)
        return std::nullopt;
    std::string dir(url.substr(url[8] == '/' ? 7 : 8));
    replaceAll(dir, '|', ':');
    replaceAll(dir, '/', '\\');
    // The last component is the file's own name and is cut off: C:\clips\a.scm leaves C:\clips.
    const std::size_t last = dir.rfind('\\');
    if (last == std::string::npos)
        return std::nullopt;
    dir.resize(last);  // without its trailing "\" while components are applied

    if (root != ".") {
        // With the root "../media" the folder C:\clips becomes C:\media: ".." cuts "\clips", then
        // "\media" is appended.
        for (std::string_view part : components(root)) {
            if (part == ".")
                continue;
            if (part == "..") {
                const std::size_t up = dir.rfind('\\');
                if (up == std::string::npos)
                    return std::nullopt;
                dir.resize(up);
                continue;
            }
            dir += '\\';
            dir += part;
        }
    }
    dir += '\\';
    if (!fits(dir))
        return std::nullopt;
    return dir;
}

bool isSafeLocalPath(std::string_view path)
{
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return false;
    // The drive prefix is left out because its own colon would fail the character test below,
    // where a colon means a stream suffix.
    for (std::string_view part : components(path.substr(3))) {
        if (part == ".." || part == "." || isDeviceName(part))
            return false;
        if (part.find_first_of(":*?\"<>|") != std::string_view::npos)
            return false;
    }
    return true;
}

ClipChoice pickSourceClip(const ProfileText& metafile, int platformCode, long bandwidth, long bestPick)
{
    std::string section = "Source";
    // The platform's own section is used only when it has keys; otherwise Source stays.
    if (const char* own = mcistream::platformSection(platformCode); own && !metafile.keys(own).empty())
        section = own;
    // A best pick of 1 makes the rate 0, which further down becomes the largest long, so the last
    // listed rate is taken.
    long bitrate = bestPick == 1 ? 0 : bandwidth;

    // The default entry is required even when a rate would match: without it the result is an
    // error before any rate is looked at.
    const std::string fallback = metafile.value(section, "default", kValueCapacity);
    if (fallback.empty())
        return {{}, mcistream::metafileErrorText(mcistream::MetafileError::NoDefault)};
    if (bitrate == mcistream::kBandwidthNone)
        return {fallback};
    if (bitrate == 0)
        bitrate = std::numeric_limits<long>::max();

    const std::vector<std::string> keys = metafile.keys(section);
    if (keys.empty())
        return {{}, mcistream::metafileErrorText(mcistream::MetafileError::NoClip)};
    struct Rate {
        long bits;
        const std::string* key;
    };
    // The key pointers stay valid because keys is not changed while rates is in use.
    std::vector<Rate> rates;
    for (const std::string& key : keys)
        if (upper(key) != "DEFAULT")
            rates.push_back({mcistream::readDecimal(key), &key});
    // The search runs from the back and takes the first rate that fits, so the keys are expected
    // in rising order. With 14400 and 28800 listed, a bandwidth of 20000 gives the 14400 entry and
    // 9600 gives the default.
    if (rates.empty() || bitrate < rates.front().bits)
        return {fallback};
    for (auto it = rates.rbegin(); it != rates.rend(); ++it)
        if (it->bits <= bitrate)
            return {metafile.value(section, *it->key, kValueCapacity)};
    return {fallback};
}

std::optional<std::string> localClipPath(std::string_view directory, std::string_view clip)
{
    std::string name(clip);
    replaceAll(name, '/', '\\');
    std::string path = std::string(directory) + name;
    // The joined path is checked, not its halves, so a ".." or a device name is caught whichever
    // text brought it in.
    if (directory.find('\\') == std::string_view::npos || !fits(path) || !isSafeLocalPath(path))
        return std::nullopt;
    return path;
}

std::vector<mcistream::TimelineEntry> loadTimeline(const ProfileText& metafile)
{
    std::vector<mcistream::TimelineEntry> timeline;
    for (const std::string& key : metafile.keys("Timeline")) {
        std::string url = metafile.value("Timeline", key, kValueCapacity);
        const std::int32_t ms = mcistream::parseTimelineTime(key);
        if (url.empty() || ms < 0)
            continue;
        timeline.push_back({ms, std::move(url)});
    }
    return timeline;
}

std::string pathOfFileUrl(std::string_view url)
{
    if (url.size() <= 8)
        return {};
    if (url[8] == '/')
        return std::string(url.substr(7));
    std::string path(url.substr(8));
    if (path.size() > 1)
        path[1] = ':';
    return path;
}

std::string withMetafileExtension(std::string name)
{
    if (name.find('.') != std::string::npos)
        return name;
    // The extension must fit the 260-character name buffer.
    if (name.size() >= kTextCapacity - 5)
        name.resize(kTextCapacity - 5);
    // At most 255 + 4 = 259 characters, which leaves one for the terminator.
    return name + ".SCM";
}

int platformCode(unsigned windowsPlatform, unsigned architecture)
{
    // Platform id 0 decides alone; the architecture counts only for the other ids.
    if (windowsPlatform == 0)
        return mcistream::kPlatformWin32s;
    switch (architecture) {
    case 0: return mcistream::kPlatformX86;
    case 1: return mcistream::kPlatformMips;
    case 2: return mcistream::kPlatformAlpha;
    case 3: return mcistream::kPlatformPowerPc;
    default: return mcistream::kPlatformNone;
    }
}

bool isYes(std::string_view value)
{
    return upper(value) == "YES";
}

}  // namespace tqctl
