// Process-wide state of the ambio DLL: the library-wide lock that every
// method and internal thread works under, the object and server-lock counts,
// the processor record, the conversion tables, the HRTF data and the
// system-wide shared data.
#pragma once

#include <windows.h>

#include "processorprobe.h"
#include "sampleconversion.h"
#include "spatialfilters.h"

namespace ambio::com {

// Re-entrant: a thread holding it may take it again.
class LibraryLock {
public:
    LibraryLock();
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

// Held around the ACM calls that open or close codec drivers (format
// suggestion, stream open and close): the system's list of open drivers is
// not safe against two threads changing it at once (concurrent emitters on
// compressed media were seen to corrupt it and spin for ever). Innermost:
// nothing is locked while it is held.
class AcmDriverLock {
public:
    AcmDriverLock();
    ~AcmDriverLock();
    AcmDriverLock(const AcmDriverLock&) = delete;
    AcmDriverLock& operator=(const AcmDriverLock&) = delete;
};

void ObjectAdded();
void ObjectReleased();
LONG ObjectCount();
void ServerLocked(bool lock);
LONG ServerLockCount();

HMODULE Module();
const ProcessorInfo& Processor();
const SampleTables& Tables();
// Null while no HRTF data (with its CONTROL resource) is loaded.
HrtfFilterFactory* HrtfFactory();

// The "Peripheral" value the system's listeners currently render for.
LONG CurrentPeripheral();
void PublishPeripheral(LONG value);

}  // namespace ambio::com
