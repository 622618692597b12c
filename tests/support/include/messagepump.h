// Bounded message pumping for tests whose windows live on the test thread.
#pragma once

#include <windows.h>

#include <functional>

namespace mmtest {

// Dispatches this thread's messages until done() holds or `ms` have passed;
// false when the time ran out.
bool PumpUntil(const std::function<bool()>& done, DWORD ms);

// Dispatches this thread's messages for `ms`.
void PumpFor(DWORD ms);

}  // namespace mmtest
