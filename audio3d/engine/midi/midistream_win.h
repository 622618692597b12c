// The platform's MIDI stream output behind the player's seam.
#pragma once

#include <memory>

#include "midiplayer.h"

namespace ambio {

std::unique_ptr<MidiStreamDevice> MakeWinMidiStream();

// The device for the "MidiID" setting: -1 picks the first FM synthesiser,
// or device 0 when there is none; kNoMidiDevice where the machine has no
// MIDI output or not the device configured.
int ChooseMidiDevice(int configured);

}  // namespace ambio
