// The player's failures as MCI errors (see playererror.h).
#include "playererror.h"

namespace mcifw {

unsigned mciErrorForPlayerOpen(unsigned code)
{
    switch (code) {
    case kMciErrInvalidFile: return kMciErrInvalidFile;
    case 2:   // MMSYSERR_BADDEVICEID
    case 6:   // MMSYSERR_NODRIVER
    case 32:  // WAVERR_BADFORMAT
        return kMciErrOutputsUnsuitable;
    case 4: return kMciErrOutputsInUse;  // MMSYSERR_ALLOCATED
    case 7: return kMciErrOutOfMemory;   // MMSYSERR_NOMEM
    case 0:
    case 1:  // MMSYSERR_ERROR: the task itself
        return kMciErrDriverInternal;
    default:
        // The codec manager cannot convert the clip (ACMERR_*): no handler
        // for its format.
        if (code >= 512 && code < 516)
            return kMciErrInvalidFile;
        return kMciErrHardware;
    }
}

}  // namespace mcifw
