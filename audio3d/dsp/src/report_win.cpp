// Windows glue of the default report: a system-modal message box, and the
// platform's own way of ending the application.
#include <windows.h>

#include "report.h"

bool vdxAskToEndApplication(const VdxReportText& report, int mode)
{
    const bool parent = mode == VDX_ErrorModeParent;
    const int answer = MessageBoxA(nullptr, report.text, report.caption,
                                   MB_SYSTEMMODAL | (parent ? MB_OKCANCEL : MB_YESNO));
    return parent ? answer == IDCANCEL : answer == IDYES;
}

void vdxEndApplication()
{
    // The top bit of the version word marks the Win32s and Windows 95 family.
    if (GetVersion() & 0x80000000u) {
        MessageBoxA(nullptr, kVdxTerminatingText, "Win32S: Application exit",
                    MB_SYSTEMMODAL | MB_OK);
        ExitProcess(1);
    }
    FatalAppExitA(0, kVdxTerminatingText);
    ExitProcess(1);
}
