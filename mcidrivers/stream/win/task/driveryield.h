// The one wait step of every modal wait of the network driver (a play's
// MCI_WAIT, the task's start, its commands and its end): with a device id it
// yields to the MCI; while the nesting depth is below 6 it dispatches at
// most one pending socket, wave or private message of the thread. Whatever
// else the client has queued waits until the command has returned.
#pragma once

#include <windows.h>

void YieldWhileWaiting(UINT deviceId);
int GetYieldDepth();

// The wait step until `done` holds; false when `limitMs` passed first.
template <typename Done>
bool WaitWhileYielding(UINT deviceId, DWORD limitMs, Done done)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start >= limitMs)
            return false;
        YieldWhileWaiting(deviceId);
    }
    return true;
}
