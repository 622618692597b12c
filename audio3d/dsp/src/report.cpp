// The two built-in handlers: the message-box report and the quiet one.
#include "report.h"

#include <cstdio>
#include <cstdlib>

// The formatter turns a raised error into text and caption, and the two handlers below let the
// error mode decide whether the process survives. The box handler formats first and asks the
// platform glue only if there is a report. Whenever execution continues, both hand the status back
// unchanged, and vdxRaiseError returns it to its caller.
bool vdxFormatReport(VdxStatus status, const char* function, const char* message,
                     const char* file, int line, int mode, VdxReportText& out)
{
    // Choosing the closing doubles as the mode check: any other mode returns before out is
    // written, so its contents count only after true.
    const char* closing = nullptr;
    if (mode == VDX_ErrorModeLeaf)
        closing = "\n\nErrMode=VDX_ErrorModeLeaf\n\nTerminate the application?";
    else if (mode == VDX_ErrorModeParent)
        closing = "\n\nErrMode=VDX_ErrorModeParent\n\nContinue?";
    else
        return false;

    // Passing null to %s is undefined, so missing strings get substitutes before formatting.
    if (!function)
        function = "<unknown>";
    if (!message)
        message = "";
    if (!file)
        file = "";
    if (line < 0)
        line = 0;

    if (status == VDX_StatusBacktrace)
        std::snprintf(out.text, sizeof out.text, "called from [%s:%d]:%s():\n %s%s", file, line,
                      function, message, closing);
    else if (status == VDX_StatusAutotrace)
        std::snprintf(out.text, sizeof out.text, "called from [%s:%d]:\n %s(%s)%s", file, line,
                      function, message, closing);
    else
        std::snprintf(out.text, sizeof out.text, "in function [%s:%d]:%s():\n %s%s", file, line,
                      function, message, closing);
    // The stored status, not the argument: after a backtrace it names the cause.
    std::snprintf(out.caption, sizeof out.caption, "KDL Library Error: %s",
                  vdxStatusText(vdxStatusGet()));
    return true;
}

extern "C" {

int vdxReportBox(VdxStatus status, const char* function, const char* message, const char* file,
                 int line)
{
    const int mode = vdxErrorModeGet();
    VdxReportText report;
    if (!vdxFormatReport(status, function, message, file, line, mode, report))
        return status;
    // vdxEndApplication never returns, so the status below means the application continues.
    if (vdxAskToEndApplication(report, mode))
        vdxEndApplication();
    return status;
}

int vdxReportQuiet(VdxStatus status, const char* function, const char* message, const char* file,
                   int line)
{
    // Leaf mode ends the process without printing anything.
    if (vdxErrorModeGet() == VDX_ErrorModeLeaf)
        std::exit(1);
    return status;
}

}  // extern "C"
