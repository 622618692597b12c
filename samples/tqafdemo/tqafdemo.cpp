// Plays a packetized audio file through the file MCI driver as any MCI
// client would: a short tune is packed into tqafdemo.tqa, opened by its
// extension alone, played to its end with the string interface, and what
// reached the sound device (the harness's capture) is written out as
// tqafdemo.wav.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capturewav.h"
#include "mcisample.h"
#include "mcipack32.h"
#include "tqafwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kRate = 22050;
constexpr unsigned kPacketSamples = 441;  // 20 ms

}  // namespace

int main(int argc, char** argv)
{
    const std::string outFolder = argc > 1 ? argv[1] : ".";
    if (!RegisterMciDriver(MCIPACK32_DEVICE_TYPE, ProgramFolder() + "\\mcipack32.dll", MCIPACK32_EXTENSION)) {
        std::printf("tqafdemo: cannot register the driver\n");
        return 1;
    }

    tqafwriter::TqafContent content = tqafwriter::monoPcmContent(
        FadingNotes({783.99, 659.25, 523.25, 392.00, 329.63, 261.63}, kRate, kRate / 3), kRate, kPacketSamples);
    content.info = {{"INAM", "Arpeggio"}};
    const Bytes file = tqafwriter::buildTqaf(content);
    const std::string clip = outFolder + "\\tqafdemo." MCIPACK32_EXTENSION;
    std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    MciCommands mci("tqafdemo");
    if (!mci("open \"" + clip + "\" alias demo"))
        return 1;
    mci("info demo product");
    std::printf("tqafdemo: %s, %zu packets, through \"%s\"\n", clip.c_str(), content.packets.size(), mci.reply());
    mci("status demo length");
    std::printf("tqafdemo: %s ms\n", mci.reply());
    const bool played = mci("play demo wait");
    mci("close demo");
    if (!played)
        return 1;

    const std::string wav = outFolder + "\\tqafdemo.wav";
    if (!SaveCaptureAsWav(wav, "tqafdemo")) {
        std::printf("tqafdemo: nothing was captured\n");
        return 1;
    }
    std::printf("tqafdemo: the played file is in %s\n", wav.c_str());
    return 0;
}
