// The shipped library tears down without a pause.
#include "teardownpause.h"

namespace ambio::com {

void TeardownPause() {}

}  // namespace ambio::com
