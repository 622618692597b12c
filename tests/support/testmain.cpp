// Test entry point: no error boxes, and on Windows every dialog is closed by
// the watcher before it can block the run.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "dialogwatcher.h"
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    mmtest::dialogWatcher();
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
