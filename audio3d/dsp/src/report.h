// The default handler's report: the text and caption are formed here, the
// platform glue shows them and carries out the user's answer.
#pragma once

#include "vdx.h"

struct VdxReportText {
    char text[200];
    char caption[100];
};

// Forms the report for `mode`; false when that mode shows none.
bool vdxFormatReport(VdxStatus status, const char* function, const char* message,
                     const char* file, int line, int mode, VdxReportText& out);

// Platform glue: shows the report and returns true when the user chose to end
// the application (Yes in Leaf mode, Cancel in Parent mode).
bool vdxAskToEndApplication(const VdxReportText& report, int mode);
[[noreturn]] void vdxEndApplication();

inline constexpr const char* kVdxTerminatingText = "KDL Library:\nterminating the application";
