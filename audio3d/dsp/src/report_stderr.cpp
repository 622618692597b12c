// Native glue of the default report: there is nobody to ask, so the report
// goes to stderr and the caller goes on as if the user had chosen to continue.
#include <cstdio>
#include <cstdlib>

#include "report.h"

bool vdxAskToEndApplication(const VdxReportText& report, int mode)
{
    std::fprintf(stderr, "%s\n%s\n", report.caption, report.text);
    return false;
}

void vdxEndApplication()
{
    std::fprintf(stderr, "%s\n", kVdxTerminatingText);
    std::exit(1);
}
