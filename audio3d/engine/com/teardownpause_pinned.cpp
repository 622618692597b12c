// The test build of the library pauses for AMBIO_TEST_TEARDOWN_MS
// milliseconds (at most a second) when that is set.
#include <windows.h>

#include <cstdlib>

#include "teardownpause.h"

namespace ambio::com {

void TeardownPause()
{
    char text[16] = {};
    if (!GetEnvironmentVariableA("AMBIO_TEST_TEARDOWN_MS", text, sizeof text))
        return;
    const unsigned long ms = std::strtoul(text, nullptr, 10);
    Sleep(ms < 1000 ? ms : 1000);
}

}  // namespace ambio::com
