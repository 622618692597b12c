// Scenes: the clumps' nodes in the scene they live in (the calls clumps make
// are declared with the clump, geometry/clumplinks.h).
#pragma once

#include "geometry/clumplinks.h"
