// The browser request item and command (see browserrequest.h).
#include "browserrequest.h"

#include <cctype>

namespace mcistream {
namespace {

// Strips blanks only, not tabs. The result is a view into the caller's text and must not outlive
// it.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Where the program path ends in an unquoted command: after ".exe" followed
// by a blank or the end; else at the first blank.
std::size_t unquotedProgramEnd(std::string_view command)
{
    for (std::size_t i = 0; i + 4 <= command.size(); ++i) {
        std::string ext(command.substr(i, 4));
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // In `C:\My Apps\VIEW.EXE -h "%1"` the match is at 15, so the path ends at 19 despite its
        // blank. The size test comes first, so the following character is read only if there is
        // one.
        if (ext == ".exe" && (i + 4 == command.size() || command[i + 4] == ' '))
            return i + 4;
    }
    const std::size_t blank = command.find(' ');
    return blank == std::string_view::npos ? command.size() : blank;
}

std::string serviceNameOf(std::string_view program)
{
    const std::size_t slash = program.find_last_of("\\/");
    if (slash == std::string_view::npos)
        return {};
    // Takes what lies between the last slash of either kind and the last dot after it:
    // `C:\BROWSE\VIEW.EXE` gives VIEW.
    std::string_view name = program.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

}  // namespace

std::optional<std::string> buildOpenUrlItem(std::string_view url, int mode)
{
    if (url.find('"') != std::string_view::npos)
        return std::nullopt;
    const char* window = mode == kOpenCodecSite ? "0x0" : "0xFFFFFFFF";
    std::string item = "\"";
    item += url;
    item += "\",,";
    item += window;
    item += ",0x0,,,";
    return item;
}

BrowserCommand parseBrowserCommand(std::string_view registered)
{
    std::string_view command = trim(registered);
    BrowserCommand out;
    // Must precede front(), which is undefined on an empty view.
    if (command.empty())
        return out;
    std::string_view rest;
    if (command.front() == '"') {
        const std::size_t close = command.find('"', 1);
        // Without a closing quote, everything after the opening one is the program and no options
        // remain.
        out.program = std::string(command.substr(1, close == std::string_view::npos ? close : close - 1));
        rest = close == std::string_view::npos ? std::string_view() : command.substr(close + 1);
    } else {
        const std::size_t end = unquotedProgramEnd(command);
        out.program = std::string(command.substr(0, end));
        rest = command.substr(end);
    }
    rest = trim(rest);
    // The last word is the argument placeholder.
    const std::size_t blank = rest.rfind(' ');
    // `-h "%1"` becomes `-h`; a single word is dropped whole, leaving no options.
    rest = blank == std::string_view::npos ? std::string_view() : trim(rest.substr(0, blank));
    // Quoted again even if it was registered without quotes, so a path with blanks stays one
    // argument.
    out.commandLine = "\"" + out.program + "\"";
    if (!rest.empty()) {
        out.commandLine += ' ';
        out.commandLine += rest;
    }
    out.serviceName = serviceNameOf(out.program);
    return out;
}

}  // namespace mcistream
