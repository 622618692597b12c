// The sample clients' output: what reached the sound device (the harness's
// capture of this process) written out as a WAV file.
#pragma once

#include <string>

// False when nothing was captured; `program` prefixes the printed summary.
bool SaveCaptureAsWav(const std::string& wavPath, const char* program);
