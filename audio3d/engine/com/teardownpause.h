// A pause inside an emitter's teardown, once it has let go of its inner
// emitter and its MIDI player: none in the shipped library; the test build of the library pauses
// as long as the test asks, so that a test can land calls of other threads
// in the middle of a teardown instead of hoping to.
#pragma once

namespace ambio::com {

void TeardownPause();

}  // namespace ambio::com
