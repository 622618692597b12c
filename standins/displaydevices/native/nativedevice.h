// Natively there are no device libraries to load: this puts the recording
// stand-in device where the library's device search finds it, so that its
// vertex transform, rasteriser and event log serve native tests and fuzzers.
#pragma once

namespace qddl {

// From now on QdOpenDisplayDevice("QDDLRecord", parameter) opens the
// recording device of this process.
void registerNativeRecorder();

}  // namespace qddl
