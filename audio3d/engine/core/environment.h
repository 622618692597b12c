// The main object's environment and reverb settings as the application sets
// and reads them through its records.
#pragma once

#include "ambio.h"
#include "renderengine.h"

namespace ambio {

// Null resets handedness, speed of sound and the 3D level.
HResult SetEnvironment(EngineEnvironment& env, const AmbioEnvironment* record);
// Fills the record whatever its size field says.
void GetEnvironment(const EngineEnvironment& env, AmbioEnvironment* record);
HResult SetReverb(EngineEnvironment& env, const AmbioReverbModel* record);
HResult GetReverb(const EngineEnvironment& env, AmbioReverbModel* record);

}  // namespace ambio
