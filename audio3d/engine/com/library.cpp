// Process-wide state of the library, made at attach and undone at detach.
#include "library.h"

#include "attach.h"

namespace ambio::com {

namespace {

CRITICAL_SECTION g_lock;
CRITICAL_SECTION g_acmLock;
LONG g_objects = 0;
LONG g_serverLocks = 0;

}  // namespace

LibraryState g_library;

void InitLibraryLock()
{
    // Must run before the first LibraryLock or AcmDriverLock is made, since entering a critical
    // section that is not initialised is undefined.
    InitializeCriticalSection(&g_lock);
    InitializeCriticalSection(&g_acmLock);
}
void DeleteLibraryLock()
{
    DeleteCriticalSection(&g_acmLock);
    DeleteCriticalSection(&g_lock);
}

LibraryLock::LibraryLock() { EnterCriticalSection(&g_lock); }
LibraryLock::~LibraryLock() { LeaveCriticalSection(&g_lock); }

AcmDriverLock::AcmDriverLock() { EnterCriticalSection(&g_acmLock); }
AcmDriverLock::~AcmDriverLock() { LeaveCriticalSection(&g_acmLock); }

// MainObject calls this from each AddRef, not once per object, so the total follows references:
// two more references to one object raise it by two.
void ObjectAdded() { InterlockedIncrement(&g_objects); }
void ObjectReleased() { InterlockedDecrement(&g_objects); }
// Exchanging 0 for 0 changes nothing; it is used as an atomic read of the counter.
LONG ObjectCount() { return InterlockedCompareExchange(&g_objects, 0, 0); }
void ServerLocked(bool lock)
{
    if (lock)
        InterlockedIncrement(&g_serverLocks);
    else
        InterlockedDecrement(&g_serverLocks);
}
LONG ServerLockCount() { return InterlockedCompareExchange(&g_serverLocks, 0, 0); }

// HeldThreadMain gives this handle to FreeLibraryAndExitThread, so it must be the same module that
// StartHeldThread pinned.
HMODULE Module() { return g_library.module; }
const ProcessorInfo& Processor() { return g_library.processor; }
const SampleTables& Tables() { return g_library.tables; }
HrtfFilterFactory* HrtfFactory() { return g_library.hrtfFactory; }

LONG CurrentPeripheral() { return InterlockedCompareExchange(&SharedData().currentPeripheral, 0, 0); }
void PublishPeripheral(LONG value) { InterlockedExchange(&SharedData().currentPeripheral, value); }

}  // namespace ambio::com
