// Fuzz entry for the MIDI file reader: parse any image (plain or RMID), then
// write its whole event stream into small buffers twice, as a looping player does.
#include <cstddef>
#include <cstdint>

#include "midifile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ambio::MidiFile file;
    if (file.Load(data, size) != ambio::kMidiOk)
        return 0;
    ambio::MidiStreamBuffer buffer;
    buffer.data.assign(64, 0);
    for (int pass = 0; pass < 2; ++pass) {
        file.SeekTo(0, buffer);
        for (int i = 0; i < 100000; ++i)
            if (file.ReadEvents(buffer, file.length() + 1) != ambio::kMidiOk)
                break;
    }
    file.TicksToMs(file.length());
    file.TicksToMs(0xFFFFFFFFu);
    return 0;
}
