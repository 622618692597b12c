// Text of the self-deleting batch file.
#include "selfdelete.h"

namespace ambiounins {

namespace {

constexpr std::string_view kTriesVariable = "AmbioUninsTries";
constexpr std::string_view kAttributesVariable = "AmbioUninsAttributes";

}  // namespace

std::string BatchFileName(unsigned long processId, unsigned attempt)
{
    return "AmbioUnins-" + std::to_string(processId) + "-" + std::to_string(attempt) + ".bat";
}

std::string BatchQuoted(std::string_view path)
{
    std::string quoted = "\"";
    for (char c : path) {
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + "\"";
}

std::string SelfDeleteBatchText(std::string_view programPath, std::string_view batchPath)
{
    const std::string program = BatchQuoted(programPath);
    const std::string tries(kTriesVariable);
    const std::string attributes(kAttributesVariable);
    // The program ends at once after starting the batch; until its file can
    // be deleted the delete is tried again, once a second for a bounded time.
    // The interpreter has no sleep of its own (and under some hosts its clock
    // shows no seconds): a second echo to the local host is one second.
    std::string text = "@echo off\r\n";
    text += "set " + tries + "=0\r\n";
    text += ":Repeat\r\n";
    text += "del " + program + " 2>nul\r\n";
    text += "if not exist " + program + " goto Done\r\n";
    // No wait frees a read-only file ("-r..." is its attribute text).
    text += "for %%F in (" + program + ") do set " + attributes + "=%%~aF\r\n";
    text += "if \"%" + attributes + ":~1,1%\"==\"r\" goto Done\r\n";
    text += "set /a " + tries + "+=1\r\n";
    text += "if %" + tries + "% gtr " + std::to_string(kSelfDeleteSeconds) + " goto Done\r\n";
    text += "ping -n 2 127.0.0.1 >nul 2>nul\r\n";
    text += "goto Repeat\r\n";
    text += ":Done\r\n";
    text += "del " + BatchQuoted(batchPath) + "\r\n";
    return text;
}

}  // namespace ambiounins
