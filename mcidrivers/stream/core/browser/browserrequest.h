// What the browser opener sends and starts, without the platform: the item
// of the "WWW_OpenURL" request, and the browser's program, command line and
// DDE service name taken from the command registered for ".htm".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mcistream {

inline constexpr char kOpenUrlTopic[] = "WWW_OpenURL";
inline constexpr char kFallbackService[] = "Corvanta";

// Modes of OpenUrlInBrowser.
inline constexpr int kOpenTimelineUrl = 1;
inline constexpr int kOpenCodecSite = 2;
inline constexpr int kOpenCodecSiteAgain = 3;

// "\"url\",,window,0x0,,," — nothing when the URL holds a quote, which would
// end the quoted field early and shift every field after it.
std::optional<std::string> buildOpenUrlItem(std::string_view url, int mode);

struct BrowserCommand {
    std::string program;      // the executable's path, unquoted
    std::string commandLine;  // the program quoted, then its options
    std::string serviceName;  // the program's file name without extension
};

// From a registered open command such as `C:\BROWSE\VIEW.EXE -h "%1"`: the
// argument placeholder (the last word) is dropped. The program path ends at
// its closing quote, or else at ".exe", so that an unquoted path with blanks
// is still one program. Empty for an empty command.
BrowserCommand parseBrowserCommand(std::string_view registered);

}  // namespace mcistream
