// The batch file that deletes the program after it has ended, and then
// itself: its name, its text and the command line that starts it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ambiounins {

// How long the batch goes on trying, about a second between tries, before it
// gives up on a program file that cannot be deleted (read-only, say), so that
// it always ends. Bounded by time: a count of tries alone passes in under a
// second on a fast machine, while a scanner may still hold the file.
inline constexpr unsigned kSelfDeleteSeconds = 60;

// A name of its own for each process and attempt; the file is created only
// when no file of that name exists.
std::string BatchFileName(unsigned long processId, unsigned attempt);

// A path as the interpreter reads it inside a batch file: "%" doubled, so
// that no part of the path is taken for a variable.
std::string BatchQuoted(std::string_view path);

// The batch text for the program's and the batch's own full paths, both
// given in the code page the interpreter reads the file in; lines end with
// CR LF. It echoes nothing: it runs after the program, unseen.
std::string SelfDeleteBatchText(std::string_view programPath, std::string_view batchPath);

// The interpreter's command line has no escape for "%" inside quotes: a
// batch path holding one (or a quote) cannot be named there safely.
template <typename Char>
bool NameableOnCommandLine(std::basic_string_view<Char> path)
{
    return !path.empty() && path.find(Char('%')) == path.npos && path.find(Char('"')) == path.npos;
}

// "cmd.exe /d /v:off /c ""<batch>""": no AutoRun commands, no delayed
// expansion (so "!" in a path stays itself), and the outer quotes are the
// ones the interpreter strips, keeping the path's own.
// The line is sized once and filled: three appends made the compiler see a
// write past the first allocation that the growth in between never allows.
template <typename Char>
std::basic_string<Char> InterpreterCommandLine(std::basic_string_view<Char> batchPath)
{
    constexpr std::string_view head = "cmd.exe /d /v:off /c \"\"";
    constexpr std::string_view tail = "\"\"";
    std::basic_string<Char> line(head.size() + batchPath.size() + tail.size(), Char());
    auto at = std::copy(head.begin(), head.end(), line.begin());
    at = std::copy(batchPath.begin(), batchPath.end(), at);
    std::copy(tail.begin(), tail.end(), at);
    return line;
}

}  // namespace ambiounins
