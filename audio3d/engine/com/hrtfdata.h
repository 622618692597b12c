// The outside HRTF data library and its six resources. Head-related filters
// are made from them once a filter for the data exists; until then, and
// whenever the library or its CONTROL resource is missing, there is none.
#pragma once

#include <windows.h>

#include "spatialfilters.h"

namespace ambio::com {

enum HrtfResource { kMBasis44, kPBasis44, kMwt44, kPwt44, kPTable44, kControl, kHrtfResourceCount };

struct HrtfData {
    HMODULE library = nullptr;
    const void* resources[kHrtfResourceCount] = {};
};

// Loads the library named by "Data" from this DLL's own folder.
void LoadHrtfData(HMODULE self, HrtfData* data);
void FreeHrtfData(HrtfData* data);
// The factory over loaded data, or null.
HrtfFilterFactory* MakeHrtfFactory(const HrtfData& data);

}  // namespace ambio::com
