// The outside HRTF data library and its six resources, each kept with its
// size so that the head-related filter's checks see every byte they may read.
// When the library, a resource or the checks fail there is no factory and
// the engine pans.
#pragma once

#include <windows.h>

#include "hrtfdata.h"
#include "spatialfilters.h"

namespace ambio::com {

struct HrtfLibrary {
    HMODULE library = nullptr;
    HrtfBlob resources[kHrtfBlobCount] = {};
};

// Loads the library named by "Data" from this DLL's own folder.
void LoadHrtfLibrary(HMODULE self, HrtfLibrary* data);
void FreeHrtfLibrary(HrtfLibrary* data);
// The factory over loaded data that passes the checks, or null.
HrtfFilterFactory* MakeHrtfFactory(const HrtfLibrary& data);

}  // namespace ambio::com
