// Creating the temporary PCM wave file of a cached emitter: in the user's
// temporary folder, always a new file, never one that is there already.
#pragma once

#include <windows.h>

#include <string>

namespace ambio {

// Takes the next counter value for each name tried. INVALID_HANDLE_VALUE
// when no new file could be made; path receives the file's full name. The
// handle deletes the file when it closes: others open it sharing delete.
HANDLE CreateTempWaveFile(volatile LONG* counter, std::string* path);

}  // namespace ambio
